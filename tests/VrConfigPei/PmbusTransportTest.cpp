// The PMBus transport called directly on the host build, against the standard board's bus.
#include "HostBackend/HostMachine.h"
#include "Platform/PiGuids.h"
#include "Library/IoDelayLib.h"
#include "PmbusTransport.h"
#include "Support/Rig.h"

namespace sim::test {
namespace {

constexpr uint8_t kVr0 = 0xC0;

// The tests call the transport functions without the module's entry point, passing the host
// interface that the board installed. The pointer is looked up once, after the installation, since
// the lookup result is dereferenced without a check.
class Transport : public ::testing::Test {
 protected:
  Transport() : rig("host") {
    AddStandardRegulators(rig.board);
    rig.Boot();
    rig.board.InstallSmbusHost();
    host = reinterpret_cast<const SMBUS_HOST_PPI*>(*rig.board.pei.FindPpi(BytesOf(gSmbusHostPpiGuid)));
  }
  // Runs `body` as module code would run: a halt or an error of the run unwinds out of it.
  template <class F>
  std::optional<Status> Run(F body) {
    // The closure itself is passed as the context, which lets a lambda with captures run behind a
    // plain function pointer. It is a parameter of Run, so it outlives the call.
    auto thunk = [](void* ctx) -> EFI_STATUS { return (*static_cast<F*>(ctx))(); };
    return static_cast<HostMachine&>(rig.machine()).RunHost(thunk, &body);
  }
  VoltageRegulator& vr() { return rig.Regulator(kVr0); }

  Rig rig;
  const SMBUS_HOST_PPI* host = nullptr;
};

TEST_F(Transport, LengthZeroMakesNoTransferAndLeavesTheValue) {
  UINT16 value = 0x1234;
  EXPECT_EQ(Run([&] { return PmbusRead(host, kVr0, 0x21, 0, &value, nullptr); }), kSuccess);
  EXPECT_EQ(Run([&] { return PmbusWrite(host, kVr0, 0x21, 0, 0xBEEF, nullptr); }), kSuccess);
  EXPECT_EQ(value, 0x1234);
  EXPECT_TRUE(rig.Events(EventKind::Smbus).empty());
}

TEST_F(Transport, PacksBytesAndWordsLowByteFirst) {
  vr().SetExtEnable(0xAB);
  vr().Set(0, pmbus::kVoutMax, 0x08FC);
  UINT16 byte = 0, word = 0;
  Run([&] { return PmbusRead(host, kVr0, 0xF3, 1, &byte, nullptr); });
  Run([&] { return PmbusRead(host, kVr0, 0x24, 2, &word, nullptr); });
  // With length 1 only the low byte is sent: 0x08FC leaves as 0xFC. With length 2 the same value
  // goes out whole.
  Run([&] { return PmbusWrite(host, kVr0, 0xF3, 1, 0x08FC, nullptr); });
  Run([&] { return PmbusWrite(host, kVr0, 0x28, 2, 0x08FC, nullptr); });
  EXPECT_EQ(byte, 0x00AB);
  EXPECT_EQ(word, 0x08FC);
  EXPECT_EQ(rig.Traffic(kVr0), (std::vector<std::string>{"rd MFR_EXT_ENABLE 0xAB", "rd VOUT_MAX 0x08FC",
                                                         "wr MFR_EXT_ENABLE 0xFC", "wr VOUT_DROOP 0x08FC"}));
  const auto ops = rig.Events(EventKind::Smbus);
  // The recorded operation has bit 0x80 set for the two reads and clear for the two writes, with 2
  // for a byte and 3 for a word below it.
  EXPECT_EQ(ops[0].op, 0x82u);
  EXPECT_EQ(ops[1].op, 0x83u);
  EXPECT_EQ(ops[2].op, 0x02u);
  EXPECT_EQ(ops[3].op, 0x03u);
}

TEST_F(Transport, FailedReadReturnsTheHostStatusAndWhatTheBufferHolds) {
  vr().Set(0, pmbus::kVoutMax, 0x08FC);
  rig.board.smbus.Faults().Add({kVr0, pmbus::kVoutMax, smbus::kReadWord, 1, kTimeout});
  // This fault also delivers one byte before failing. The result is 0x0034, not 0xFF34, so the
  // caller's old contents are gone even when the transfer fails. The first fault delivers nothing
  // and leaves 0x0000.
  rig.board.smbus.Faults().Add({kVr0, pmbus::kVoutMax, smbus::kReadWord, 2, kNotReady, {0x34}});
  UINT16 first = 0xFFFF, second = 0xFFFF;
  EXPECT_EQ(Run([&] { return PmbusRead(host, kVr0, 0x24, 2, &first, nullptr); }), kTimeout);
  EXPECT_EQ(Run([&] { return PmbusRead(host, kVr0, 0x24, 2, &second, nullptr); }), kNotReady);
  EXPECT_EQ(first, 0x0000);
  EXPECT_EQ(second, 0x0034);
}

TEST_F(Transport, DeviceErrorOnAVoltageControlCommandHalts) {
  struct Case {
    uint8_t command, operation, length;
    bool write;
  };
  // The rows mix reads and writes of byte, word and block size, since the halt depends on the
  // command and the status and not on the kind of transfer.
  const Case halting[] = {{0x21, smbus::kWriteWord, 2, true}, {0xF0, smbus::kReadWord, 2, false},
                          {0x23, smbus::kWriteBlock, 4, true}, {0x23, smbus::kReadByte, 1, false}};
  for (const Case& c : halting) {
    // A halt stops the board for good as far as a case is concerned, so each row gets a new rig
    // instead of the fixture's.
    Rig local("host");
    AddStandardRegulators(local.board);
    local.Boot();
    local.board.InstallSmbusHost();
    auto* h = reinterpret_cast<const SMBUS_HOST_PPI*>(*local.board.pei.FindPpi(BytesOf(gSmbusHostPpiGuid)));
    local.board.smbus.Faults().Add({kVr0, c.command, c.operation, 1, kDeviceError});
    UINT8 block[4] = {1, 2, 3, 4};
    UINT16 value = 0;
    auto body = [&]() -> EFI_STATUS {
      return c.write ? PmbusWrite(h, kVr0, c.command, c.length, 0x0100, block)
                     : PmbusRead(h, kVr0, c.command, c.length, &value, block);
    };
    auto thunk = [](void* ctx) -> EFI_STATUS { return (*static_cast<decltype(body)*>(ctx))(); };
    // An empty result means that control never came back from the transport function; a returned
    // device error would appear here as a status.
    EXPECT_EQ(static_cast<HostMachine&>(local.machine()).RunHost(thunk, &body), std::nullopt);
    EXPECT_EQ(local.board.stopReason(), StopReason::Halt);
    EXPECT_EQ(local.PostCodes(), std::vector<uint8_t>{0xCD}) << "command " << int(c.command);
  }
}

TEST_F(Transport, OtherFailuresOnVoltageCommandsAndDeviceErrorsElsewhereAreReturned) {
  // A halt needs both conditions. The first two faults have the device error but on other
  // commands, and the third is on a voltage command but with a timeout, so all three statuses
  // reach the caller and no POST code is sent.
  rig.board.smbus.Faults().Add({kVr0, 0x00, {}, 0, kDeviceError});
  rig.board.smbus.Faults().Add({kVr0, 0xF3, {}, 0, kDeviceError});
  rig.board.smbus.Faults().Add({kVr0, 0x21, {}, 0, kTimeout});
  UINT16 v = 0;
  EXPECT_EQ(Run([&] { return PmbusWrite(host, kVr0, 0x00, 1, 1, nullptr); }), kDeviceError);
  EXPECT_EQ(Run([&] { return PmbusRead(host, kVr0, 0xF3, 1, &v, nullptr); }), kDeviceError);
  EXPECT_EQ(Run([&] { return PmbusWrite(host, kVr0, 0x21, 2, 0x100, nullptr); }), kTimeout);
  EXPECT_TRUE(rig.PostCodes().empty());
}

TEST_F(Transport, PresenceCheckMakesAtMostThreeAttempts) {
  struct Case {
    const char* name;
    std::vector<SmbusFault> faults;
    uint8_t revision;
    Status expected;
    size_t reads;
  };
  // Only 0xFF counts as a missing answer; 0x00 is accepted on the first read. A failed transfer is
  // retried like an 0xFF, and after the third attempt the result is a device error even if the bus
  // reported a timeout.
  const Case cases[] = {
      {"answers 0xFF three times", {}, 0xFF, kDeviceError, 3},
      {"fails once then answers", {{kVr0, 0x98, {}, 1, kTimeout}}, 0x22, kSuccess, 2},
      {"answers 0x00", {}, 0x00, kSuccess, 1},
      {"device error every time", {{kVr0, 0x98, {}, 0, kDeviceError}}, 0x22, kDeviceError, 3},
      {"timeout every time", {{kVr0, 0x98, {}, 0, kTimeout}}, 0x22, kDeviceError, 3},
  };
  for (const Case& c : cases) {
    // The rows share one rig, so faults left from the previous row would otherwise add to the new
    // ones and change the number of reads.
    rig.board.smbus.Faults().Clear();
    for (const auto& f : c.faults) rig.board.smbus.Faults().Add(f);
    vr().SetRevision(c.revision);
    const size_t mark = rig.Mark();
    EXPECT_EQ(Run([&] { return PmbusDeviceReady(host, kVr0); }), c.expected) << c.name;
    EXPECT_EQ(rig.Traffic(kVr0, mark).size(), c.reads) << c.name;
  }
  // Repeated device errors on the revision command do not halt, which is what allows the check to
  // probe for an absent regulator.
  EXPECT_FALSE(rig.board.Stopped());
}

TEST_F(Transport, ExtendedReadOpensTheWindowAndRestoresTheOtherEnableBits) {
  vr().SetExt(0xEA0B, 0x0407C008);
  // Bit 0 opens the window and is cleared afterwards, even if it was set before: 0x02 goes to 0x03
  // and back to 0x02, while 0x05 stays 0x05 and ends as 0x04. The other bits keep their values.
  for (auto [enable, opened, closed] : {std::tuple{0x02, "0x03", "0x02"}, std::tuple{0x05, "0x05", "0x04"}}) {
    vr().SetExtEnable(uint8_t(enable));
    const size_t mark = rig.Mark();
    UINT32 value = 0xFFFFFFFF;
    Run([&] {
      PmbusExtRead(host, kVr0, 0xEA0B, &value);
      return EFI_SUCCESS;
    });
    EXPECT_EQ(value, 0x0407C008u);
    EXPECT_EQ(rig.Traffic(kVr0, mark),
              (std::vector<std::string>{std::string("rd MFR_EXT_ENABLE 0x0") + char('0' + enable),
                                        std::string("wr MFR_EXT_ENABLE ") + opened, "wr MFR_EXT_ADDRESS 0xEA0B",
                                        "rd MFR_EXT_DATA 08 C0 07 04", std::string("wr MFR_EXT_ENABLE ") + closed}));
  }
}

TEST_F(Transport, ExtendedWriteSendsTheValueLeastSignificantByteFirstAfterTheDelay) {
  const size_t mark = rig.Mark();
  Run([&] {
    PmbusExtWrite(host, kVr0, 0xEA1D, 0x80003800);
    return EFI_SUCCESS;
  });
  EXPECT_EQ(vr().Ext(0xEA1D), 0x80003800u);
  EXPECT_EQ(vr().ExtEnable(), 0x00);
  // The order of bus and delay-port events: enable, enable, address, 50 delay writes, data, 50, enable.
  std::vector<std::string> order;
  const auto& events = rig.board.trace().Events();
  // Consecutive port writes collapse into one "delay" entry, so this list checks the position of
  // the delays and the count at the end checks their length. Traffic starting at event i has that
  // event as its first line, because only this regulator is addressed.
  for (size_t i = mark; i < events.size(); i++) {
    if (events[i].kind == EventKind::Smbus) order.push_back(rig.Traffic(kVr0, i).front());
    if (events[i].kind == EventKind::Io && (order.empty() || order.back() != "delay")) order.push_back("delay");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"rd MFR_EXT_ENABLE 0x00", "wr MFR_EXT_ENABLE 0x01",
                                             "wr MFR_EXT_ADDRESS 0xEA1D", "delay", "wr MFR_EXT_DATA 00 38 00 80",
                                             "delay", "wr MFR_EXT_ENABLE 0x00"}));
  // Two delays of 50 writes each, one before the data block and one after it. At two writes per
  // count, each matches IoDelay(25).
  EXPECT_EQ(rig.DelayWrites(), 100u);
}

TEST_F(Transport, FailedExtendedDataReadLeavesZero) {
  vr().SetExt(0xE422, 0x12345678);
  rig.board.smbus.Faults().Add({kVr0, 0xC5, smbus::kReadBlock, 1, kDeviceError});
  // All ones lets the test tell a result cleared to zero from one that was never touched. The
  // final enable check shows that the window is closed even though the data read failed.
  UINT32 value = 0xFFFFFFFF;
  Run([&] {
    PmbusExtRead(host, kVr0, 0xE422, &value);
    return EFI_SUCCESS;
  });
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(vr().ExtEnable() & 1, 0);
}

TEST_F(Transport, IoDelayWritesTwicePerCount) {
  for (auto [count, writes] : {std::pair{25u, 50u}, std::pair{1u, 2u}}) {
    const size_t mark = rig.Mark();
    // The count is copied by an explicit capture because a C++17 lambda cannot capture a
    // structured binding by name.
    Run([&, count = count] {
      IoDelay(count);
      return EFI_SUCCESS;
    });
    const auto io = rig.Events(EventKind::Io, mark);
    EXPECT_EQ(io.size(), writes);
    for (const auto& e : io) {
      EXPECT_TRUE(e.write);
      EXPECT_EQ(e.addr, 0xEBu);
      EXPECT_EQ(e.value, 0xFFu);
    }
  }
}

}  // namespace
}  // namespace sim::test
