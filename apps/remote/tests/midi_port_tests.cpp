// The USB MIDI transport against units and decoys on the machine's MIDI ports.
#include <atomic>
#include <set>
#include <thread>

#include <platform/midiports.h>
#include <platform/registry.h>
#include <sim/kest/KestUsbUnit.h>

#include "MidiPort.h"
#include "RemoteClock.h"
#include "TransportSet.h"
#include "remote_test_support.h"

namespace {

using vorn::midiports::PortDevice;

// A device whose output answers each probe with what `reply` makes of the probed register.
struct Responder {
  std::function<std::vector<Bytes>(int reg)> reply;
  PortDevice device;
  std::atomic<int> messages{0};
  void Start(const std::string& name, bool in, bool out) {
    ASSERT_TRUE(device.Create(name, in, out, nullptr)) << name;
    device.Start([this](const uint8_t* m, size_t n) {
      ++messages;
      if (!reply || n != 8) return;
      int reg = ((m[4] & 0x07) << 5) | ((m[5] >> 2) & 0x1F);
      for (const Bytes& r : reply(reg)) device.Send(r.data(), r.size());
    });
  }
};

class MidiPortTest : public VirtualTimeTest {
 protected:
  vorn::registry::ScopedTestRoot root;
  LogCapture log;
};

TEST_F(MidiPortTest, PairsTheUnitsInputAndOutputAmongDecoysAndNamesItAfterItsOutput) {
  // Inputs sorted: "Alpha Synth", "Kest Decoy", "Kest USB"; outputs: "Alpha Synth", "Kest USB".
  Responder synth;
  synth.Start("Alpha Synth", true, true);
  Responder silent;
  silent.Start("Kest Decoy", true, false);
  vorn::sim::KestUsbUnit unit;
  std::string error;
  ASSERT_TRUE(unit.Start("Kest USB", &error)) << error;

  CMidiPort port;
  port.SetDeviceFilter("Kest");
  ASSERT_EQ(port.GetNumberOfConnections(), 1);
  EXPECT_EQ(port.PairInput(0), 2);
  EXPECT_EQ(port.PairOutput(0), 1);
  char name[64];
  EXPECT_TRUE(port.GetConnectionName(0, name, sizeof name));
  EXPECT_STREQ(name, "Kest USB");
  // The probe of output 1 read register 65; the filtered-out synth saw nothing, and no port is
  // left open after discovery.
  ASSERT_FALSE(unit.Face().WireLog().empty());
  EXPECT_EQ(unit.Face().WireLog()[0].rfind("> F0 00 56 4B 6A 04 00 F7", 0), 0u) << unit.Face().WireLog()[0];
  EXPECT_EQ(synth.messages.load(), 0);
  EXPECT_FALSE(port.IsOpen(0));
  // A second call answers from what discovery found.
  EXPECT_EQ(port.GetNumberOfConnections(), 1);
  EXPECT_FALSE(port.GetConnectionName(1, name, sizeof name));
  EXPECT_STREQ(name, "getDevices Error");
}

TEST_F(MidiPortTest, OnlyAFirstReplyToAProbedOutputPairs) {
  auto reply = [](int reg) { return DataReply(static_cast<uint32_t>(reg), {0x31}, false); };
  struct Case {
    const char* what;
    std::function<std::vector<Bytes>(int)> replies;
    uint16_t connections;
    const char* logged;
  };
  const Case cases[] = {
      {"register 63 is below the probes", [&](int) { return std::vector<Bytes>{reply(63)}; }, 0, "register 63"},
      {"output 9 was never probed", [&](int) { return std::vector<Bytes>{reply(64 + 9)}; }, 0, "register 73"},
      {"a second reply of one unit", [&](int r) { return std::vector<Bytes>{reply(r), reply(r)}; }, 1,
       "a second answer"},
      {"a write, not a data reply", [&](int r) {
         Bytes m = reply(r);
         m[4] &= 0x07;
         return std::vector<Bytes>{m};
       }, 0, nullptr},
      {"eleven bytes", [&](int r) {
         Bytes m = reply(r);
         m.insert(m.end() - 1, 0x00);
         return std::vector<Bytes>{m};
       }, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture caseLog;
    Responder liar;
    liar.reply = c.replies;
    liar.Start("Kest Liar", true, true);
    // An input that never answers keeps discovery listening for its whole bound, so every reply
    // the liar sends arrives while it does.
    Responder quiet;
    quiet.Start("Kest Quiet", true, false);
    CMidiPort port;
    port.SetDeviceFilter("Kest");
    EXPECT_EQ(port.GetNumberOfConnections(), c.connections);
    if (c.connections != 0) {
      EXPECT_EQ(port.PairInput(0), 0);
      EXPECT_EQ(port.PairOutput(0), 0);
      EXPECT_EQ(port.PairInput(1), -1);
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(caseLog.Has(c.logged));
    }
  }
}

TEST_F(MidiPortTest, TwoUnitsPairCrosswiseByTheirReplies) {
  // Each unit's output index differs from its input index once a decoy output sorts between.
  vorn::sim::KestUsbUnit a, b;
  Responder decoy;
  decoy.Start("Kest B-decoy", false, true);
  ASSERT_TRUE(a.Start("Kest A", nullptr));
  ASSERT_TRUE(b.Start("Kest C", nullptr));
  CMidiPort port;
  port.SetDeviceFilter("Kest");
  ASSERT_EQ(port.GetNumberOfConnections(), 2);
  std::set<std::pair<int, int>> pairs = {{port.PairInput(0), port.PairOutput(0)},
                                         {port.PairInput(1), port.PairOutput(1)}};
  EXPECT_EQ(pairs, (std::set<std::pair<int, int>>{{0, 0}, {1, 2}}));
  // Probed (the probe reaches it on the decoy's own thread), never answered.
  for (int spins = 0; decoy.messages.load() == 0 && spins < 1000000; ++spins) std::this_thread::yield();
  EXPECT_EQ(decoy.messages.load(), 1);
}

TEST_F(MidiPortTest, NoPortsOrNoAnswerFindNothing) {
  CMidiPort none;
  EXPECT_EQ(none.GetNumberOfConnections(), 0);
  Responder mute;
  mute.Start("Kest Mute", true, true);
  CMidiPort port;
  uint32_t before = RemoteNow();
  EXPECT_EQ(port.GetNumberOfConnections(), 0);
  EXPECT_GT(RemoteNow() - before, CMidiPort::kDiscoveryWaitMs);  // waited its bound, no longer
  EXPECT_LE(RemoteNow() - before, CMidiPort::kDiscoveryWaitMs + 2);
  EXPECT_EQ(mute.messages.load(), 1);
}

TEST_F(MidiPortTest, OpenWriteServiceAndClose) {
  vorn::sim::KestUsbUnit unit;
  ASSERT_TRUE(unit.Start("Kest USB", nullptr));
  CMidiPort port;
  port.SetDeviceFilter("Kest");
  ASSERT_EQ(port.GetNumberOfConnections(), 1);
  uint8_t request[8];
  size_t n = kest::BuildShortMessage(request, kest::SYSEX_READ_REQUEST, 1, 0, false);
  uint32_t received = 0;
  uint8_t buffer[64];
  // Closed: nothing goes out and nothing can be received.
  EXPECT_FALSE(port.Write(0, request, static_cast<uint32_t>(n)));
  EXPECT_FALSE(port.Service(0, buffer, sizeof buffer, &received));
  size_t heard = unit.Face().MessagesReceived();

  ASSERT_TRUE(port.Open(0));
  EXPECT_TRUE(port.IsOpen(0));
  ASSERT_TRUE(port.Write(0, request, static_cast<uint32_t>(n)));
  Bytes got;
  for (int spins = 0; got.size() < 10 && spins < 100000; ++spins) {
    ASSERT_TRUE(port.Service(0, buffer, 4, &received));
    got.insert(got.end(), buffer, buffer + received);
    if (received == 0) std::this_thread::yield();
  }
  EXPECT_EQ(got, DataReply(1, {0x31}, false));
  EXPECT_EQ(unit.Face().MessagesReceived(), heard + 1);

  EXPECT_TRUE(port.Close(0));
  EXPECT_TRUE(port.Close(0));
  EXPECT_FALSE(port.IsOpen(0));
  EXPECT_FALSE(port.Write(0, request, static_cast<uint32_t>(n)));
  // A unit that went away: its output cannot be opened again.
  unit.Stop();
  EXPECT_FALSE(port.Open(0));
  EXPECT_FALSE(port.IsOpen(0));
}

// Input keeps arriving on the input's thread while the message thread opens, reads and closes the
// connection (run under ThreadSanitizer by scripts/tsan-stress).
TEST_F(MidiPortTest, InputRacingCloseNeverReachesAFreedRing) {
  Responder chatter;
  std::atomic<bool> stop{false};
  ASSERT_TRUE(chatter.device.Create("Kest Chatter", true, true, nullptr));
  Bytes meter = DataReply(128, Ramp(16), false);
  chatter.device.Start(
      [&](const uint8_t* m, size_t n) {
        if (n == 8) {
          int reg = ((m[4] & 0x07) << 5) | ((m[5] >> 2) & 0x1F);
          Bytes r = DataReply(static_cast<uint32_t>(reg), {1}, false);
          chatter.device.Send(r.data(), r.size());
        }
      },
      [&] {
        for (int k = 0; k < 8 && !stop; ++k) chatter.device.Send(meter.data(), meter.size());
      },
      1);
  CMidiPort port;
  ASSERT_EQ(port.GetNumberOfConnections(), 1);
  uint8_t buffer[256];
  uint32_t received;
  size_t total = 0;
  for (int round = 0; round < 100; ++round) {
    ASSERT_TRUE(port.Open(0));
    for (int k = 0; k < 20; ++k) {
      ASSERT_TRUE(port.Service(0, buffer, sizeof buffer, &received));
      total += received;
    }
    port.Close(0);
  }
  stop = true;
  chatter.device.Close();
  SUCCEED() << total << " bytes taken";
}

TEST_F(MidiPortTest, AScanAttachesTheUsbUnitLikeAnyOther) {
  // The unit answers on its own thread: the engine's waits run on the real clock.
  vorn::clock::SetMode(vorn::clock::Mode::Real);
  vorn::sim::KestUsbUnit unit;
  ASSERT_TRUE(unit.Start("Kest USB 1", nullptr));
  TransportSet set;
  std::vector<std::unique_ptr<CMidiDevice>> devices;
  EXPECT_EQ(set.Scan(kTransportMaskUsb, devices, {}), 1);
  ASSERT_EQ(devices.size(), 1u);
  ASSERT_NE(set.Usb(), nullptr);
  EXPECT_TRUE(set.Usb()->IsOpen(0));
  EXPECT_GT(devices[0]->GetReplyCount(), 0u);
  EXPECT_EQ(devices[0]->GetRegister(1), 0x31);
  devices.clear();
}

}  // namespace
