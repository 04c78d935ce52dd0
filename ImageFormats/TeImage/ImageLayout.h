// The on-disk layouts the image tools read and write: the parts of PE32 (i386) they use, the TE
// header, base relocation blocks, the debug directory entry and the port-I/O site table. Offsets
// are from the start of each structure; all fields little-endian.
#pragma once

#include <cstdint>

namespace image {

// DOS header: "MZ" and the file offset of the PE signature.
constexpr uint16_t kDosSignature = 0x5A4D;
constexpr uint32_t kDosPeOffsetField = 0x3C;

// "PE\0\0", then the COFF file header (20 bytes).
constexpr uint32_t kPeSignature = 0x00004550;
constexpr uint32_t kCoffHeaderSize = 20;
constexpr uint32_t kCoffMachine = 0x00;           // u16
constexpr uint32_t kCoffNumberOfSections = 0x02;  // u16
constexpr uint32_t kCoffSizeOfOptionalHeader = 0x10;  // u16
constexpr uint32_t kCoffCharacteristics = 0x12;   // u16
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kFileRelocsStripped = 0x0001;

// PE32 optional header (magic 0x10B), offsets from its start.
constexpr uint16_t kPe32Magic = 0x010B;
constexpr uint32_t kOptMagic = 0x00;                 // u16
constexpr uint32_t kOptAddressOfEntryPoint = 0x10;   // u32
constexpr uint32_t kOptBaseOfCode = 0x14;            // u32
constexpr uint32_t kOptImageBase = 0x1C;             // u32 in PE32
constexpr uint32_t kOptSectionAlignment = 0x20;      // u32
constexpr uint32_t kOptFileAlignment = 0x24;         // u32
constexpr uint32_t kOptSizeOfImage = 0x38;           // u32
constexpr uint32_t kOptSizeOfHeaders = 0x3C;         // u32
constexpr uint32_t kOptSubsystem = 0x44;             // u16
constexpr uint32_t kOptNumberOfRvaAndSizes = 0x5C;   // u32
constexpr uint32_t kOptDataDirectories = 0x60;       // {u32 rva, u32 size} each
constexpr uint32_t kDirBaseRelocation = 5;
constexpr uint32_t kDirDebug = 6;
constexpr uint16_t kSubsystemEfiBootServiceDriver = 0x0B;

// Section header (40 bytes), the same in PE32 and TE.
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kSecName = 0x00;              // 8 bytes
constexpr uint32_t kSecVirtualSize = 0x08;       // u32
constexpr uint32_t kSecVirtualAddress = 0x0C;    // u32
constexpr uint32_t kSecSizeOfRawData = 0x10;     // u32
constexpr uint32_t kSecPointerToRawData = 0x14;  // u32
constexpr uint32_t kSecCharacteristics = 0x24;   // u32
constexpr uint32_t kSecCode = 0x00000020;
constexpr uint32_t kSecInitializedData = 0x00000040;
constexpr uint32_t kSecUninitializedData = 0x00000080;
constexpr uint32_t kSecExecute = 0x20000000;
constexpr uint32_t kSecWrite = 0x80000000;

// TE header (40 bytes). The PE headers up to the section table are stripped; StrippedSize is
// their length, less the few bytes (kept as zeros between the section table and the first
// section) that place the image as below. With D = StrippedSize - 40, TE file offset = RVA - D.
//
// A TE image is carried in a firmware file as the data of a TE section whose 4-byte header is the
// first thing in the file's data, which a volume aligns to 8 bytes: a platform's file builder
// accepts a section stream for a PEIM only when it starts with the image's section. The image
// (TE header - D) is then 8-byte aligned exactly when D is 4 more than a multiple of 8.
constexpr uint32_t kTeSectionHeaderSize = 4;
constexpr uint32_t kTeFileDataAlignment = 8;
constexpr uint16_t kTeSignature = 0x5A56;  // "VZ"
constexpr uint32_t kTeHeaderSize = 40;
constexpr uint32_t kTeSignatureField = 0x00;        // u16
constexpr uint32_t kTeMachine = 0x02;               // u16
constexpr uint32_t kTeNumberOfSections = 0x04;      // u8
constexpr uint32_t kTeSubsystem = 0x05;             // u8
constexpr uint32_t kTeStrippedSize = 0x06;          // u16
constexpr uint32_t kTeAddressOfEntryPoint = 0x08;   // u32
constexpr uint32_t kTeBaseOfCode = 0x0C;            // u32
constexpr uint32_t kTeImageBase = 0x10;             // u64
constexpr uint32_t kTeRelocationDirectory = 0x18;   // {u32 rva, u32 size}
constexpr uint32_t kTeDebugDirectory = 0x20;        // {u32 rva, u32 size}

// Base relocation block: {u32 page RVA, u32 block size}, then u16 entries (type << 12 | offset).
constexpr uint32_t kRelocBlockHeaderSize = 8;
constexpr uint16_t kRelocAbsolute = 0;  // padding entry
constexpr uint16_t kRelocHighLow = 3;   // 32-bit address

// Debug directory entry (28 bytes). The images carry one empty entry (all zero).
constexpr uint32_t kDebugDirectoryEntrySize = 28;

// Port-I/O site table, directly after the debug directory entry.
constexpr uint32_t kSiteTableHeaderSize = 0x18;
constexpr uint32_t kSiteTableTag = 0x80028002;
constexpr uint32_t kSiteHeaderSizeField = 0x00;
constexpr uint32_t kSiteTagField = 0x04;
constexpr uint32_t kSiteRegionListRva = 0x08;
constexpr uint32_t kSiteRegionListSize = 0x0C;
constexpr uint32_t kSiteCodeRangeRva = 0x10;
constexpr uint32_t kSiteCodeRangeSize = 0x14;
constexpr uint32_t kSiteRegionEntrySize = 8;   // start RVA, end RVA
constexpr uint32_t kSiteCodeRangeRecordSize = 8;  // first RVA, length

}  // namespace image
