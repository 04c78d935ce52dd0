#include "Lzma.h"

#include <lzma.h>

#include <algorithm>

#include "Platform/Hex.h"

namespace fv {

namespace {

using sim::Hex;

constexpr uint32_t kMaxEncoderDictionary = 16u << 20;

// lc, lp, pb from the properties byte (props = (pb * 5 + lp) * 9 + lc).
bool DecodeProperties(uint8_t props, lzma_options_lzma& options) {
  if (props >= 9 * 5 * 5) return false;
  options.lc = props % 9;
  options.lp = (props / 9) % 5;
  options.pb = props / 45;
  return true;
}

// The dictionary the codec needs: never more than the data (no match reaches further back), and
// the header's value is kept as it is (a decoder sizing its dictionary by it still fits).
uint32_t DictionaryFor(uint32_t declared, uint64_t dataSize) {
  uint64_t size = declared;
  if (size > dataSize) size = dataSize;
  return size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : uint32_t(size);
}

}  // namespace

const char* const kLzmaSectionGuid = "EE4E5898-3914-4259-9D6E-DC7BD79403CF";

std::optional<Bytes> LzmaDecompress(const uint8_t* data, size_t size, uint64_t limit, std::string& error,
                                    LzmaHeader* headerOut) {
  if (size < kLzmaHeaderSize) {
    error = "the LZMA data is " + std::to_string(size) + " bytes, shorter than its 13-byte header";
    return std::nullopt;
  }
  LzmaHeader header;
  header.properties = data[0];
  header.dictionarySize = data[1] | data[2] << 8 | data[3] << 16 | uint32_t(data[4]) << 24;
  for (int i = 0; i < 8; i++) header.uncompressedSize |= uint64_t(data[5 + i]) << (8 * i);
  lzma_options_lzma options{};
  if (!DecodeProperties(header.properties, options) || options.lc + options.lp > 4) {
    error = "the LZMA properties byte " + Hex(header.properties) + " is not valid";
    return std::nullopt;
  }
  if (header.uncompressedSize > limit) {
    error = "the LZMA header gives an uncompressed size of " + Hex(header.uncompressedSize) +
            (header.uncompressedSize == UINT64_MAX ? " (unknown), which a firmware decompressor cannot use"
                                                   : ", more than the " + Hex(limit) + " bytes allowed");
    return std::nullopt;
  }
  options.dict_size = DictionaryFor(header.dictionarySize, header.uncompressedSize);
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = uint32_t(header.uncompressedSize);
  options.ext_size_high = uint32_t(header.uncompressedSize >> 32);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) {
    error = "liblzma refused the LZMA parameters";
    return std::nullopt;
  }
  Bytes out(size_t(header.uncompressedSize));
  stream.next_in = data + kLzmaHeaderSize;
  stream.avail_in = size - kLzmaHeaderSize;
  stream.next_out = out.data();
  stream.avail_out = out.size();
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    ret = lzma_code(&stream, LZMA_FINISH);
    if (ret == LZMA_OK && stream.avail_out == 0 && stream.avail_in == 0) break;
    if (ret == LZMA_OK && stream.avail_in == 0) ret = LZMA_BUF_ERROR;
  }
  const size_t produced = out.size() - stream.avail_out;
  const size_t left = stream.avail_in;
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END && ret != LZMA_OK) {
    error = "the LZMA stream does not decompress (" +
            std::string(ret == LZMA_DATA_ERROR ? "corrupt data" : ret == LZMA_BUF_ERROR ? "it ends too early" : "decoder error") +
            " after " + Hex(produced) + " of " + Hex(header.uncompressedSize) + " bytes)";
    return std::nullopt;
  }
  if (produced != header.uncompressedSize) {
    error = "the LZMA stream gives " + Hex(produced) + " bytes, its header promises " + Hex(header.uncompressedSize);
    return std::nullopt;
  }
  if (left != 0) {
    error = "the LZMA stream ends " + Hex(left) + " bytes before its section does";
    return std::nullopt;
  }
  if (headerOut) *headerOut = header;
  return out;
}

std::optional<Bytes> LzmaCompress(const Bytes& data, const LzmaHeader& like, std::string& error) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 6);
  if (!DecodeProperties(like.properties, options)) {
    error = "the LZMA properties byte " + Hex(like.properties) + " is not valid";
    return std::nullopt;
  }
  // The encoder needs about 11 times its dictionary: at most 16 MiB of it (a whole firmware volume
  // unpacks to about 13 MiB), so that compressing takes at most ~200 MiB whatever a header says.
  options.dict_size = std::min<uint32_t>(DictionaryFor(like.dictionarySize, data.size()), kMaxEncoderDictionary);
  options.ext_flags = 0;  // no end marker: the header carries the size
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) {
    error = "liblzma refused the LZMA parameters of the section being replaced";
    return std::nullopt;
  }
  Bytes out(kLzmaHeaderSize);
  out[0] = like.properties;
  for (int i = 0; i < 4; i++) out[1 + i] = uint8_t(like.dictionarySize >> (8 * i));
  for (int i = 0; i < 8; i++) out[5 + i] = uint8_t(uint64_t(data.size()) >> (8 * i));
  stream.next_in = data.data();
  stream.avail_in = data.size();
  lzma_ret ret = LZMA_OK;
  uint8_t buffer[1 << 16];
  while (ret == LZMA_OK) {
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    ret = lzma_code(&stream, LZMA_FINISH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
  }
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) {
    error = "liblzma failed to compress " + Hex(data.size()) + " bytes";
    return std::nullopt;
  }
  LzmaHeader check;
  std::optional<Bytes> again = LzmaDecompress(out.data(), out.size(), data.size(), error, &check);
  if (!again || *again != data) {
    error = "the recompressed section does not decompress to its contents" + (again ? std::string() : ": " + error);
    return std::nullopt;
  }
  return out;
}

}  // namespace fv
