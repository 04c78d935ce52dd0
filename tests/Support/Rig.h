// A board on one backend, for tests: "this board, this request, this bus traffic".
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Machines/MachineFactory.h"
#include "Platform/Board.h"
#include "Platform/Bus/VoltageRegulator.h"
#include "Platform/Io/RtcCmos.h"
#include "Platform/Io/SimplePorts.h"
#include "Platform/Scenario/ScenarioReader.h"

namespace sim::test {

class Rig {
 public:
  explicit Rig(const std::string& backend) : machine_(MakeMachine(backend)) {
    AddStandardPorts(board);
  }
  Board board;

  void Boot() { board.Boot(*machine_); }
  Machine& machine() { return *machine_; }

  VoltageRegulator& Regulator(uint8_t address) { return *board.smbus.Get<VoltageRegulator>(address); }
  RtcCmos& Cmos() { return *board.ports.Get<RtcCmos>(); }
  std::vector<uint8_t> PostCodes() { return board.ports.Get<PostCodePort>()->Codes(); }
  unsigned DelayWrites() { return board.ports.Get<DelayPort>()->Writes(); }

  // The SMBus transfers to `address` since the trace mark, one line each:
  //   "rd PAGE 0x00", "wr VOUT_COMMAND 0x0100", "rd MFR_EXT_DATA 08 C0 07 04",
  // with " !EFI_DEVICE_ERROR" appended when the transfer failed.
  std::vector<std::string> Traffic(uint8_t address) const;
  std::vector<std::string> Traffic(uint8_t address, size_t fromEvent) const;
  // Every event of a kind since a mark.
  std::vector<TraceEvent> Events(EventKind kind, size_t fromEvent = 0) const;
  size_t Mark() const { return board.trace().Events().size(); }

 private:
  std::unique_ptr<Machine> machine_;
};

// Backends to run every board test on.
inline std::vector<std::string> Backends() { return AvailableBackends(); }

// A scenario from its text (as the file t.json); the test fails, and the scenario is empty, when
// it is refused.
inline Scenario ReadScenario(const std::string& text) {
  ScenarioRead r = ParseScenario(text, "t.json");
  EXPECT_TRUE(r.scenario) << r.error;
  return r.scenario ? *r.scenario : Scenario{};
}

}  // namespace sim::test
