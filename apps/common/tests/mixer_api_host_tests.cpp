// The driver client against the driver itself: vornhost with simulated cards in a fresh machine
// root, reached through the host transport of the device I/O calls. Built once per build of the
// client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <client/MixerAPI.h>
#include <platform/registry.h>
#include <vorn_ids.h>

#include "host_process.h"

#if VORN_REMOTE_BUILD
#define SUITE(name) RemoteOnHost##name
#else
#define SUITE(name) MixerOnHost##name
#endif

namespace {

constexpr ULONG kUntouched = 0xA5A5A5A5;
constexpr ULONG kMasterGain = 0xFFFFFF88;  // -120, well inside the master gain's range

class ClientOnHost : public ::testing::Test {
 protected:
  void TearDown() override {
    api.Close();
    if (host.Running()) {
      EXPECT_EQ(host.Stop(), 0);
    }
  }

  // Starts the machine with these cards (vornhost --card specs).
  void StartHost(const std::vector<std::string>& cards) {
    std::vector<std::string> args;
    for (const std::string& card : cards) args.insert(args.end(), {"--card", card});
    ASSERT_TRUE(host.Start(root.Path(), args));
  }

  // One 32-bit control of the destination itself (no source line, channel 0).
  static USHORT Read(CMixerAPI& client, USHORT adapter, USHORT line, USHORT control, ULONG* value) {
#if VORN_REMOTE_BUILD
    return client.GetControl(adapter, line, control, value);
#else
    return client.GetControl(adapter, line, LINE_NO_SOURCE, control, 0, value, sizeof *value);
#endif
  }
  static USHORT Write(CMixerAPI& client, USHORT adapter, USHORT line, USHORT control, ULONG value) {
#if VORN_REMOTE_BUILD
    return client.SetControl(adapter, line, control, value);
#else
    return client.SetControl(adapter, line, LINE_NO_SOURCE, control, 0, value);
#endif
  }

  vorn::registry::ScopedTestRoot root;  // VORN_ROOT: where the client finds the host's devices
  vornhost::test::HostProcess host;
  CMixerAPI api;
};

using SUITE(Open) = ClientOnHost;
using SUITE(Names) = ClientOnHost;
using SUITE(Controls) = ClientOnHost;
using SUITE(Queries) = ClientOnHost;

}  // namespace

TEST_F(SUITE(Open), NoMachineNoDeviceThenTheFirstCardsDevice) {
  EXPECT_EQ(api.Open(), 1);
  ULONG value = kUntouched;
  EXPECT_EQ(Read(api, 0, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value), 1);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(api.GetDeviceId(0), 0);

  // The only card is adapter 3 (its configuration word says so): the search passes the missing
  // \\.\PxMixer0 to 2 and opens \\.\PxMixer3.
  StartHost({"Digrae,config=0x1003"});
  ASSERT_EQ(api.Open(), 0);
  EXPECT_EQ(api.GetDeviceId(3), 0x28);
  EXPECT_EQ(api.GetDeviceId(0), 0);
  EXPECT_EQ(Read(api, 3, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value), 0);
  EXPECT_EQ(value & 0xFF, 14u);
}

TEST_F(SUITE(Names), EveryCardsModelNameAndBus) {
  // Adapters 0-4 in plug order; PCI slots come from the plug position unless a card names its own.
  StartHost({"Digrae", "KC-TB,converter=0x26,slot=0", "KC-TB,converter=0x60,slot=0", "Dezu2,slot=0",
             "KC-TB3,converter=0x31"});
  ASSERT_EQ(api.Open(), 0);
  struct Case {
    USHORT adapter;
    USHORT model;
    const char* name;
    const char* bus;
  };
  const Case cases[] = {
      {0, 0x28, "Vorn Digrae", "PCI Slot 1"},
      {1, 0x2614, "Vestra 16", "Thunderbolt (1)"},
#if VORN_REMOTE_BUILD
      {2, 0x6014, "Vestra(n)", "Thunderbolt (1)"},
#else
      {2, 0x6014, "Vestra(n)-TB", "Thunderbolt (1)"},
#endif
      {3, 0x34, "Vorn Dezu2", "PCIe (1)"},
  // A bridge that reports a slot: the remote program names the bus by the model first.
#if VORN_REMOTE_BUILD
      {4, 0x3116, "Kest-TB3", "Thunderbolt (1)"},
#else
      {4, 0x3116, "Kest-TB3", "PCI Slot 5"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    EXPECT_EQ(api.GetDeviceId(c.adapter), c.model);
    char name[CMixerAPI::kNameBufferSize] = {};
    char bus[CMixerAPI::kNameBufferSize] = {};
    ASSERT_EQ(api.GetAdapterName(c.adapter, name, nullptr, bus), 0);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(bus, c.bus);
#if !VORN_REMOTE_BUILD
    char label[64] = {};
    ASSERT_EQ(api.GetAdapterLabel(c.adapter, label, sizeof label), 0);
    EXPECT_EQ(std::string(label), std::to_string(c.adapter + 1) + ": " + c.name);
#endif
  }

  // No card under adapter 5: nothing named, nothing written.
  EXPECT_EQ(api.GetDeviceId(5), 0);
  char name[CMixerAPI::kNameBufferSize] = "keep";
  char bus[CMixerAPI::kNameBufferSize] = "keep";
  EXPECT_EQ(api.GetAdapterName(5, name, nullptr, bus), 1);
  EXPECT_STREQ(name, "keep");
  EXPECT_STREQ(bus, "keep");
#if !VORN_REMOTE_BUILD
  EXPECT_EQ(api.GetAdapterLabel(5, name, sizeof name), 1);
  EXPECT_STREQ(name, "keep");
#endif
}

TEST_F(SUITE(Controls), SetValuesReadBackAndRefusalsLeaveZero) {
  StartHost({"Digrae", "KC-TB3,converter=0x60"});
  ASSERT_EQ(api.Open(), 0);

  // Output 1's master gain and mute: a set value reads back, also through another client.
  ASSERT_EQ(Write(api, 0, LINE_OUT_1, CONTROL_VOLUME, kMasterGain), 0);
  ASSERT_EQ(Write(api, 0, LINE_OUT_1, CONTROL_MUTE, 1), 0);
  CMixerAPI other;
  ASSERT_EQ(other.Open(), 0);
  ULONG value = 0;
  ASSERT_EQ(Read(other, 0, LINE_OUT_1, CONTROL_VOLUME, &value), 0);
  EXPECT_EQ(value, kMasterGain);
  ASSERT_EQ(Read(other, 0, LINE_OUT_1, CONTROL_MUTE, &value), 0);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(Write(other, 0, LINE_OUT_1, CONTROL_MUTE, 0), 0);
  ASSERT_EQ(Read(api, 0, LINE_OUT_1, CONTROL_MUTE, &value), 0);
  EXPECT_EQ(value, 0u);

  // Refused: a converter control the Digrae's converter link does not serve, an output of a Thunderbolt 3
  // bridge (it has no output mix lines), a card that is not there.
  struct Refused {
    USHORT adapter, line, control;
  };
  for (const Refused& r : {Refused{0, LINE_VESTRA, CONTROL_INT_TEMP}, Refused{1, LINE_OUT_1, CONTROL_VOLUME},
                           Refused{5, LINE_OUT_1, CONTROL_MUTE}}) {
    SCOPED_TRACE(r.adapter);
    value = kUntouched;
    EXPECT_EQ(Read(api, r.adapter, r.line, r.control, &value), 1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Write(api, r.adapter, r.line, r.control, 1), 1);
  }

#if !VORN_REMOTE_BUILD
  // A source line and a channel: the gain of the first playback pair's right side.
  ASSERT_EQ(api.SetControl(0, LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_VOLUME, 1, kMasterGain), 0);
  ASSERT_EQ(api.GetControl(0, LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_VOLUME, 1, &value, sizeof value), 0);
  EXPECT_EQ(value, kMasterGain);
  ASSERT_EQ(api.GetControl(0, LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_VOLUME, 0, &value, sizeof value), 0);
  EXPECT_NE(value, kMasterGain);

  // The shared block the mixer program polls; a failed read of it clears only the first value.
  std::vector<UCHAR> block(1728, 0xA5);
  EXPECT_EQ(api.GetControl(0, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, block.data(),
                           block.size()),
            0);
  std::fill(block.begin(), block.end(), 0xA5);
  EXPECT_EQ(api.GetControl(6, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, block.data(),
                           block.size()),
            1);
  EXPECT_EQ(std::vector<UCHAR>(block.begin(), block.begin() + 4), std::vector<UCHAR>(4, 0));
  EXPECT_EQ(std::vector<UCHAR>(block.begin() + 4, block.end()), std::vector<UCHAR>(1724, 0xA5));
#endif
}

TEST_F(SUITE(Queries), AnswersFromTheCardsModelAndControls) {
  // 0: a current Digrae without converter or Vlink module; 1: one with old firmware; 2: Vestra 8
  // and 3: Vestra(n) behind Thunderbolt bridges; 4: a Dezu2; 5: a Rovide-50.
  StartHost({"Digrae", "Digrae,fw=13.0", "KC-TB,converter=0x27", "KC-TB,converter=0x60", "Dezu2", "Rovide-50"});
  ASSERT_EQ(api.Open(), 0);
  struct Case {
    USHORT adapter;
    bool vestra;
    bool firmwareSupported;
#if !VORN_REMOTE_BUILD
    bool vestra8;
    bool vestraN;
    bool digrae50;
    bool analogTrim;
    USHORT outputs;
    USHORT vestraNChannels;
#endif
  };
  const Case cases[] = {
#if VORN_REMOTE_BUILD
      {0, false, true}, {1, false, false}, {2, true, true}, {3, true, true}, {4, false, true}, {5, false, true},
#else
      {0, false, true, false, false, false, true, 16, 0},
      {1, false, false, false, false, false, true, 16, 0},
      {2, true, true, true, false, false, true, 16, 0},
      // The converter's information word reports 8 channels.
      {3, true, true, false, true, false, false, 8, 8},
      {4, false, true, false, false, false, true, 8, 0},
      {5, false, true, false, false, true, true, 16, 0},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    EXPECT_EQ(api.IsVestra(c.adapter), c.vestra);
    EXPECT_EQ(api.IsFirmwareSupported(c.adapter), c.firmwareSupported);
#if !VORN_REMOTE_BUILD
    EXPECT_EQ(api.IsVestra8(c.adapter), c.vestra8);
    EXPECT_FALSE(api.IsVestra16(c.adapter));
    EXPECT_EQ(api.IsVestraN(c.adapter), c.vestraN);
    EXPECT_EQ(api.IsDigrae50(c.adapter), c.digrae50);
    EXPECT_EQ(api.HasAnalogTrim(c.adapter), c.analogTrim);
    EXPECT_EQ(api.GetNumberOfOutputs(c.adapter), c.outputs);
    EXPECT_EQ(api.GetVestraNChannels(c.adapter), c.vestraNChannels);
    // The bridges' converters answer on the link; no Vlink module is plugged into the simulated
    // cards, but the PCIe digital cards (0, 1, 5) have the ports and answer port 2's device id.
    EXPECT_EQ(api.GetVestraDeviceId(c.adapter), c.adapter == 2 ? 39 : c.adapter == 3 ? 96 : 0);
    EXPECT_FALSE(api.IsSorelModel(c.adapter));
    EXPECT_FALSE(api.IsNInfoBit10Set(c.adapter));
    EXPECT_FALSE(api.HasVlAdat(c.adapter));
    EXPECT_EQ(api.ProbeVlinkPort2(c.adapter), c.adapter == 0 || c.adapter == 1 || c.adapter == 5);
#endif
  }
  // No card: every answer is its failure value.
  EXPECT_FALSE(api.IsVestra(7));
  EXPECT_FALSE(api.IsFirmwareSupported(7));
#if !VORN_REMOTE_BUILD
  EXPECT_EQ(api.GetNumberOfOutputs(7), 16);
  EXPECT_TRUE(api.HasAnalogTrim(7));
#endif
}

#if VORN_REMOTE_BUILD
using SUITE(Midi) = ClientOnHost;

TEST_F(SUITE(Midi), OneClaimAtATimeThroughTheDriver) {
  StartHost({"Digrae", "KC-TB,converter=0x31"});
  ASSERT_EQ(api.Open(), 0);
  CMixerAPI other;
  ASSERT_EQ(other.Open(), 0);

  EXPECT_FALSE(api.MidiOpen(0));  // a PCI card has no converter MIDI port
  EXPECT_FALSE(api.MidiOpen(6));  // no card

  ASSERT_TRUE(api.MidiOpen(1));
  EXPECT_FALSE(other.MidiOpen(1));  // the driver says busy
  EXPECT_FALSE(other.IsMidiOpen(1));
  UCHAR data[64];
  ULONG received = 7;
  EXPECT_FALSE(other.MidiRead(1, data, sizeof data, &received));

  const UCHAR message[] = {0x90, 0x3C, 0x64};
  EXPECT_TRUE(api.MidiWrite(1, message, sizeof message));
  ASSERT_TRUE(api.MidiRead(1, data, sizeof data, &received));
  EXPECT_EQ(received, 0u);  // nothing arrives on the simulated port

  // Released: the other client claims it, and now the first one is refused.
  ASSERT_TRUE(api.MidiClose(1));
  EXPECT_FALSE(api.IsMidiOpen(1));
  ASSERT_TRUE(other.MidiOpen(1));
  EXPECT_FALSE(api.MidiOpen(1));

  // Closing a client's device releases its claim in the driver.
  other.Close();
  EXPECT_TRUE(api.MidiOpen(1));
}

TEST_F(SUITE(Midi), ClaimsDoNotOutliveTheDeviceTheyWereMadeOn) {
  StartHost({"KC-TB,converter=0x31"});
  ASSERT_EQ(api.Open(), 0);
  ASSERT_TRUE(api.MidiOpen(0));
  api.Close();
  EXPECT_FALSE(api.IsMidiOpen(0));

  // The driver released the claim with the handle: another client takes it, and the first one,
  // open again, must ask the driver and be refused.
  CMixerAPI other;
  ASSERT_EQ(other.Open(), 0);
  ASSERT_TRUE(other.MidiOpen(0));
  ASSERT_EQ(api.Open(), 0);
  EXPECT_FALSE(api.MidiOpen(0));
  UCHAR byte = 0xF8;
  EXPECT_FALSE(api.MidiWrite(0, &byte, 1));
}
#endif
