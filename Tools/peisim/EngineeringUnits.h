// A device register's word in engineering units, where the scenario declared the register's data
// format (the initial state's "scenario"/"dataFormats", as the trace records it): "1.8 V",
// "25 A". Without a declaration the word stays a raw word.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace peisim {

class EngineeringUnits {
 public:
  EngineeringUnits() = default;
  // From an initial state event (any other event declares nothing).
  explicit EngineeringUnits(const nlohmann::ordered_json& initial);

  // "4.4922 V"; "" when the register of the device at `address` has no declared format.
  std::string Text(uint8_t address, const std::string& reg, uint64_t word) const;
  bool Empty() const { return formats_.empty(); }

 private:
  struct Format {
    std::string format;
    uint8_t voutMode = 0;
    std::string unit;
  };
  std::map<std::pair<uint8_t, std::string>, Format> formats_;
};

}  // namespace peisim
