// Building "Setup" variable contents: fields of SETUP_DATA by name over a zeroed or given record,
// at any size (shorter or longer than the record), or raw bytes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SetupField {
  const char* name;
  uint32_t offset;
  uint8_t width;  // bytes
};

// Every SETUP_DATA field the modules use, in record order.
const std::vector<SetupField>& SetupFields();
const SetupField* FindSetupField(const std::string& name);
constexpr size_t kSetupDataSize = 0x1362;

class SetupRecord {
 public:
  // A zeroed record of the full size.
  SetupRecord() : bytes_(kSetupDataSize, 0) {}
  explicit SetupRecord(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Sets a field; false if the name is unknown, the value does not fit the field, or the record
  // is too short to hold it.
  bool Set(const std::string& field, uint32_t value);
  std::optional<uint32_t> Get(const std::string& field) const;
  // Shortens or extends (with zeros) the record.
  void Resize(size_t size) { bytes_.resize(size, 0); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
