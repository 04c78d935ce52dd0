// The LZMA section format of firmware volumes: a 13-byte header (the properties byte lc/lp/pb,
// the 32-bit dictionary size, the 64-bit uncompressed size), then the raw LZMA stream. The codec
// is liblzma's; this file only speaks the header and holds the decoder to what a firmware
// decompressor expects: exactly the header's uncompressed size, and nothing after the stream.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ByteIo.h"

namespace fv {

using image::Bytes;

// The GUID of the GUID-defined section that holds LZMA data.
extern const char* const kLzmaSectionGuid;

constexpr uint32_t kLzmaHeaderSize = 13;

struct LzmaHeader {
  uint8_t properties = 0;
  uint32_t dictionarySize = 0;
  uint64_t uncompressedSize = 0;
};

// The decompressed data, or nullopt and a message (bad header, corrupt stream, a size other than
// the header's, trailing bytes). Sizes above `limit` are refused before anything is allocated.
std::optional<Bytes> LzmaDecompress(const uint8_t* data, size_t size, uint64_t limit, std::string& error,
                                    LzmaHeader* header = nullptr);

// Compresses with the properties and dictionary size of `like` (the section being replaced; the
// encoder's own dictionary at most 16 MiB, which a decoder sizing its by the header still fits), the
// header carrying the real uncompressed size and the stream no end marker; the result is decoded
// again and compared before it is returned.
std::optional<Bytes> LzmaCompress(const Bytes& data, const LzmaHeader& like, std::string& error);

}  // namespace fv
