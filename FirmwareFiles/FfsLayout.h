// The PI firmware file system layouts the packaging tools read and write: the firmware volume
// header with its block map, the FFS2 file header, the common section header and the section
// kinds a PEIM file carries. Offsets are from the start of each structure; all fields
// little-endian. Written from the published UEFI PI volume 3 layouts.
#pragma once

#include <cstdint>

namespace fv {

// --- Firmware volume header (EFI_FIRMWARE_VOLUME_HEADER) ---
constexpr uint32_t kFvZeroVector = 0x00;     // 16 bytes of zero
constexpr uint32_t kFvFileSystemGuid = 0x10;  // 16 bytes
constexpr uint32_t kFvLength = 0x20;          // u64, the whole volume including this header
constexpr uint32_t kFvSignature = 0x28;       // u32 "_FVH"
constexpr uint32_t kFvAttributes = 0x2C;      // u32
constexpr uint32_t kFvHeaderLength = 0x30;    // u16, up to the end of the block map
constexpr uint32_t kFvChecksum = 0x32;        // u16: the header's 16-bit words sum to 0
constexpr uint32_t kFvExtHeaderOffset = 0x34;  // u16, 0: no extended header
constexpr uint32_t kFvReserved = 0x36;        // u8
constexpr uint32_t kFvRevision = 0x37;        // u8
constexpr uint32_t kFvBlockMap = 0x38;        // {u32 number of blocks, u32 block length}..., then {0, 0}
constexpr uint32_t kFvBlockMapEntrySize = 8;
constexpr uint32_t kFvSignatureValue = 0x4856465F;  // "_FVH"
constexpr uint8_t kFvRevisionValue = 2;

// Volume attributes (EFI_FVB2_*).
constexpr uint32_t kFvbReadDisabledCap = 0x00000001;
constexpr uint32_t kFvbReadEnabledCap = 0x00000002;
constexpr uint32_t kFvbReadStatus = 0x00000004;
constexpr uint32_t kFvbStickyWrite = 0x00000200;
constexpr uint32_t kFvbMemoryMapped = 0x00000400;
constexpr uint32_t kFvbErasePolarity = 0x00000800;
constexpr uint32_t kFvbAlignmentShift = 16;  // bits 16..20: the volume's alignment as a power of two
constexpr uint32_t kFvbAlignmentMask = 0x001F0000;

// --- FFS file header (EFI_FFS_FILE_HEADER, 24 bytes) ---
constexpr uint32_t kFileHeaderSize = 24;
constexpr uint32_t kFileName = 0x00;             // 16-byte GUID
constexpr uint32_t kFileHeaderChecksum = 0x10;   // u8: the header sums to 0 (State and file checksum as 0)
constexpr uint32_t kFileDataChecksum = 0x11;     // u8: the data sums to 0, or kFixedChecksum
constexpr uint32_t kFileType = 0x12;             // u8
constexpr uint32_t kFileAttributes = 0x13;       // u8
constexpr uint32_t kFileSize = 0x14;             // 24-bit, header included
constexpr uint32_t kFileState = 0x17;            // u8
constexpr uint32_t kMaxFileSize = 0x00FFFFFF;    // larger files need the extended header, not used here
constexpr uint32_t kFileAlignmentInVolume = 8;   // every file header starts 8-byte aligned
constexpr uint8_t kFixedChecksum = 0xAA;         // file checksum when the data is not checksummed

// File types.
constexpr uint8_t kFileTypeRaw = 0x01;
constexpr uint8_t kFileTypePeim = 0x06;
constexpr uint8_t kFileTypePad = 0xF0;

// File attributes.
constexpr uint8_t kAttribLargeFile = 0x01;
constexpr uint8_t kAttribDataAlignment2 = 0x02;
constexpr uint8_t kAttribFixed = 0x04;
constexpr uint8_t kAttribDataAlignmentShift = 3;  // bits 3..5
constexpr uint8_t kAttribDataAlignmentMask = 0x38;
constexpr uint8_t kAttribChecksum = 0x40;

// The data alignments bits 3..5 of the attributes select (without kAttribDataAlignment2).
constexpr uint32_t kDataAlignments[8] = {1, 16, 128, 512, 1024, 4096, 32768, 65536};

// File state bits, as set one by one while a file is written. With the erase polarity set (our
// volumes), a volume holds the complement: a complete, valid file reads 0xF8.
constexpr uint8_t kStateHeaderConstruction = 0x01;
constexpr uint8_t kStateHeaderValid = 0x02;
constexpr uint8_t kStateDataValid = 0x04;
constexpr uint8_t kStateMarkedForUpdate = 0x08;
constexpr uint8_t kStateDeleted = 0x10;
constexpr uint8_t kStateHeaderInvalid = 0x20;
constexpr uint8_t kStateValidFile = kStateHeaderConstruction | kStateHeaderValid | kStateDataValid;
constexpr uint8_t kStateValidFileErased1 = uint8_t(~kStateValidFile);  // 0xF8

// --- Sections (EFI_COMMON_SECTION_HEADER, 4 bytes: 24-bit size with the header, u8 type) ---
constexpr uint32_t kSectionHeaderSize = 4;
constexpr uint32_t kSectionAlignment = 4;  // every section header starts 4-byte aligned in the file
constexpr uint32_t kMaxSectionSize = 0x00FFFFFF;
constexpr uint8_t kSectionTe = 0x12;
constexpr uint8_t kSectionVersion = 0x14;         // u16 build number, then a NUL-terminated UTF-16 string
constexpr uint8_t kSectionUserInterface = 0x15;   // a NUL-terminated UTF-16 string
constexpr uint8_t kSectionRaw = 0x19;
constexpr uint8_t kSectionPeiDepex = 0x1B;

// Dependency expression opcodes.
constexpr uint8_t kDepexPush = 0x02;
constexpr uint8_t kDepexAnd = 0x03;
constexpr uint8_t kDepexOr = 0x04;
constexpr uint8_t kDepexNot = 0x05;
constexpr uint8_t kDepexTrue = 0x06;
constexpr uint8_t kDepexFalse = 0x07;
constexpr uint8_t kDepexEnd = 0x08;

}  // namespace fv
