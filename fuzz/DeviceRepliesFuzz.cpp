// Both modules on a bus whose devices answer with the fuzzer's bytes and whose transfers fail
// where the fuzzer says: every read at 0xC0, 0xC6 and 0xD2 takes its data from the input, and up
// to eight transfers fail with a chosen status, leaving garbage or nothing in the buffer. A
// consumer also calls VR_VOLTAGE_PPI with arguments from the input.
//   byte 0: number of failed transfers (low 3 bits); per failure: occurrence (1-based), status
//   (device error, timeout, CRC error, not ready), whether garbage is left; then the
//   SetRailVoltage arguments (slave, page, VoutCommand, OffsetMode, Offset); then the reply bytes.
#include <memory>

#include "FuzzSupport.h"
#include "Platform/Bus/SmbusDevice.h"

namespace {

// The bytes every device reply is taken from, shared by the devices of one run.
struct ReplyStream {
  std::vector<uint8_t> bytes;
  size_t at = 0;
};

class ScriptedDevice : public sim::SmbusDevice {
 public:
  explicit ScriptedDevice(std::shared_ptr<ReplyStream> stream) : stream_(std::move(stream)) {}
  std::string Kind() const override { return "scripted"; }
  bool Read(uint8_t, uint8_t* data, size_t length) override {
    for (size_t i = 0; i < length; i++) data[i] = stream_->at < stream_->bytes.size() ? stream_->bytes[stream_->at++] : 0;
    return true;
  }
  bool Write(uint8_t, const uint8_t*, size_t) override { return true; }
  std::string CommandName(uint8_t) const override { return ""; }
  void Snapshot(sim::DeviceState&) const override {}

 private:
  std::shared_ptr<ReplyStream> stream_;
};

constexpr sim::Status kStatuses[] = {sim::kDeviceError, sim::kTimeout, sim::kErrorBit | 27, sim::kNotReady};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::fuzz::FuzzInput in(data, size);
  sim::Scenario& s = sim::fuzz::FreshDefaultScenario();
  const unsigned failures = in.U8() & 7;
  for (unsigned i = 0; i < failures; i++) {
    sim::SmbusFault f;
    f.occurrence = in.U8();
    f.status = kStatuses[in.U8() % 4];
    if (in.U8() & 1) f.dataLeft.assign(32, 0xA5);
    s.smbusFaults.push_back(f);
  }
  sim::ScenarioAction call;
  call.kind = sim::ScenarioAction::Kind::SetRailVoltage;
  call.slaveAddress = in.U8();
  call.page = in.U16();
  call.voutCommand = in.U16();
  call.offsetMode = in.U8();
  call.offset = in.U16();
  s.actions.insert(s.actions.end() - 1, call);  // before End-of-PEI
  auto stream = std::make_shared<ReplyStream>();
  stream->bytes = in.Rest();
  s.devices.clear();
  for (uint8_t address : {0xC0, 0xC6, 0xD2})
    s.devices[address] = [stream] { return std::make_shared<ScriptedDevice>(stream); };
  sim::fuzz::RunAndCheck(s);
  return 0;
}
