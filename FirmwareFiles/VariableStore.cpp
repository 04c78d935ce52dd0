#include "VariableStore.h"

#include <algorithm>
#include <cstdio>

namespace fv {

namespace {

// EFI_SYSTEM_NV_DATA_FV_GUID, the authenticated and the plain variable-store signatures.
const Guid kNvDataFileSystem = *Guid::Parse("FFF12B8D-7696-4C8B-A985-2747075B4F50");
const Guid kAuthenticatedStore = *Guid::Parse("AAF32C78-947B-439A-A180-2E144EC37792");
const Guid kPlainStore = *Guid::Parse("DDCF3616-3275-4164-98B6-FE85707FFE7D");

constexpr size_t kVolumeSignatureAt = 0x28, kVolumeHeaderLengthAt = 0x30, kVolumeFileSystemAt = 0x10;
constexpr size_t kVolumeLengthAt = 0x20, kMinVolumeHeader = 0x48;
constexpr size_t kStoreHeaderSize = 28, kStoreSizeAt = 16, kStoreFormatAt = 20, kStoreStateAt = 21;
constexpr uint8_t kStoreFormatted = 0x5A, kStoreHealthy = 0xFE;
constexpr size_t kHeaderSize = 60;  // the authenticated variable header
constexpr size_t kStateAt = 2, kAttributesAt = 4, kNameSizeAt = 36, kDataSizeAt = 40, kVendorAt = 44;
constexpr uint16_t kStartId = 0x55AA;
constexpr uint8_t kAdded = 0x3F, kDeletedMask = 0xFD, kInDeletedTransition = 0xFE;

uint32_t Get(const std::vector<uint8_t>& b, size_t at, unsigned bytes) {
  uint32_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = v << 8 | b[at + i];
  return v;
}

void Put(std::vector<uint8_t>& b, size_t at, uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; i++) b[at + i] = uint8_t(v >> (8 * i));
}

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", (unsigned long long)v);
  return text;
}

size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

}  // namespace

std::optional<std::vector<uint8_t>> SetVariable(const std::vector<uint8_t>& image, const Variable& variable,
                                                uint32_t maxVariableSize, std::string& error) {
  if (image.size() < kMinVolumeHeader + kStoreHeaderSize || Get(image, kVolumeSignatureAt, 4) != 0x4856465F) {
    error = "not a firmware volume (no \"_FVH\" signature at 0x28)";
    return std::nullopt;
  }
  const size_t headerLength = Get(image, kVolumeHeaderLengthAt, 2);
  const uint64_t volumeLength = uint64_t(Get(image, kVolumeLengthAt, 4)) | uint64_t(Get(image, kVolumeLengthAt + 4, 4)) << 32;
  if (headerLength < kMinVolumeHeader || headerLength % 2 != 0 || headerLength + kStoreHeaderSize > image.size() ||
      volumeLength > image.size() || volumeLength < headerLength + kStoreHeaderSize) {
    error = "the volume header at 0x0 gives a header length of " + Hex(headerLength) + " and a volume length of " +
            Hex(volumeLength) + ", which do not fit the " + Hex(image.size()) + " bytes of the image";
    return std::nullopt;
  }
  uint16_t sum = 0;
  for (size_t i = 0; i < headerLength; i += 2) sum = uint16_t(sum + Get(image, i, 2));
  if (sum != 0) {
    error = "the volume header at 0x0 has a bad checksum";
    return std::nullopt;
  }
  if (Guid::FromBytes(&image[kVolumeFileSystemAt]) != kNvDataFileSystem) {
    error = "the volume at 0x0 is of file system " + Guid::FromBytes(&image[kVolumeFileSystemAt]).ToString() +
            ", not a non-volatile data volume (" + kNvDataFileSystem.ToString() + ")";
    return std::nullopt;
  }
  const size_t store = headerLength;
  const Guid signature = Guid::FromBytes(&image[store]);
  if (signature == kPlainStore) {
    error = "the variable store at " + Hex(store) + " is a store of plain variables (" + kPlainStore.ToString() +
            "); this command writes authenticated-variable stores (" + kAuthenticatedStore.ToString() + ")";
    return std::nullopt;
  }
  if (signature != kAuthenticatedStore) {
    error = "no variable store at " + Hex(store) + " (signature " + signature.ToString() + ")";
    return std::nullopt;
  }
  const size_t storeSize = Get(image, store + kStoreSizeAt, 4);
  if (storeSize < kStoreHeaderSize || storeSize > volumeLength - store) {
    error = "the variable store at " + Hex(store) + " gives a size of " + Hex(storeSize) + ", beyond the volume";
    return std::nullopt;
  }
  if (image[store + kStoreFormatAt] != kStoreFormatted || image[store + kStoreStateAt] != kStoreHealthy) {
    error = "the variable store at " + Hex(store) + " is not marked formatted and healthy (format " +
            Hex(image[store + kStoreFormatAt]) + ", state " + Hex(image[store + kStoreStateAt]) + ")";
    return std::nullopt;
  }
  const size_t end = store + storeSize;

  // The name as UCS-2 with its terminating zero.
  std::vector<uint8_t> name;
  for (char c : variable.name) {
    if (c <= 0 || c > 0x7E) {
      error = "the variable name \"" + variable.name + "\" is not printable ASCII";
      return std::nullopt;
    }
    name.push_back(uint8_t(c)), name.push_back(0);
  }
  if (name.empty()) {
    error = "the variable name is empty";
    return std::nullopt;
  }
  name.push_back(0), name.push_back(0);
  const size_t size = kHeaderSize + name.size() + variable.data.size();
  if (variable.data.empty() || size > maxVariableSize) {
    error = variable.data.empty() ? "the variable has no data (an empty variable is a deleted one)"
                                  : "the variable takes " + Hex(size) + " bytes (header, name and data), more than the " +
                                        Hex(maxVariableSize) + " one variable may take";
    return std::nullopt;
  }

  std::vector<uint8_t> out = image;
  size_t at = Align4(store + kStoreHeaderSize);
  while (at + kHeaderSize <= end && Get(out, at, 2) == kStartId) {
    const size_t nameSize = Get(out, at + kNameSizeAt, 4), dataSize = Get(out, at + kDataSizeAt, 4);
    if (nameSize > end - at - kHeaderSize || dataSize > end - at - kHeaderSize - nameSize) {
      error = "the variable at " + Hex(at) + " runs past the end of the store at " + Hex(end);
      return std::nullopt;
    }
    const uint8_t state = out[at + kStateAt];
    const bool live = state == kAdded || state == (kAdded & kInDeletedTransition);
    if (live && nameSize == name.size() && Guid::FromBytes(&out[at + kVendorAt]) == variable.vendor &&
        std::equal(name.begin(), name.end(), out.begin() + long(at + kHeaderSize)))
      out[at + kStateAt] = uint8_t(state & kDeletedMask);
    at = Align4(at + kHeaderSize + nameSize + dataSize);
  }
  for (size_t i = at; i < end; i++)
    if (out[i] != 0xFF) {
      error = "the free space of the variable store holds data at " + Hex(i) + " (a damaged store)";
      return std::nullopt;
    }
  if (at > end || end - at < size) {
    error = "the variable store is full: " + Hex(at > end ? 0 : end - at) + " bytes free at " + Hex(at) + ", the variable takes " +
            Hex(size);
    return std::nullopt;
  }
  Put(out, at, kStartId, 2);
  out[at + kStateAt] = kAdded;
  out[at + 3] = 0;
  Put(out, at + kAttributesAt, variable.attributes, 4);
  for (size_t i = 8; i < kNameSizeAt; i++) out[at + i] = 0;  // monotonic count, time stamp, public-key index
  Put(out, at + kNameSizeAt, name.size(), 4);
  Put(out, at + kDataSizeAt, variable.data.size(), 4);
  std::copy(variable.vendor.bytes.begin(), variable.vendor.bytes.end(), out.begin() + long(at + kVendorAt));
  std::copy(name.begin(), name.end(), out.begin() + long(at + kHeaderSize));
  std::copy(variable.data.begin(), variable.data.end(), out.begin() + long(at + kHeaderSize + name.size()));
  return out;
}

}  // namespace fv
