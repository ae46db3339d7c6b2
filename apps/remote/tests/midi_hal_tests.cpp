// The driver MIDI transport against the test mixer device, whose converter MIDI ports are wired
// to simulated units.
#include <map>
#include <memory>
#include <string>

#include <client/MixerAPI.h>
#include <platform/win32/devices.h>

#include "kest_mixer_device.h"
#include "MidiHal.h"
#include "TransportSet.h"
#include "remote_test_support.h"
#include "SimTransport.h"

namespace {

const std::vector<uint16_t> kAcceptedKest = {0x0031, 0x3114, 0x3116};

// Registers an empty mixer device before each test; cards are added afterwards, which works
// because a CMidiHal looks for adapters only once a test creates it. The fixture keeps its own
// reference to the device to add cards, inject failures and count requests. `registration` is
// declared last, so it is destroyed first.
class DriverTransport : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    registration = std::make_unique<vorn::win32::ScopedInProcessDevice>("PxMixer0", device);
    ASSERT_EQ(registration->status(), STATUS_SUCCESS);
  }
  // Null `knobs` leaves the card with nothing plugged in, while an empty string still plugs in a
  // unit, with the setup the parser yields for no knobs.
  void Card(USHORT adapter, USHORT model, const char* knobs = nullptr) {
    device->AddCard(adapter, {model, 0, 0, 0});
    if (knobs != nullptr) {
      vorn::sim::KestSetup setup;
      std::string error;
      ASSERT_TRUE(vorn::sim::ParseKestKnobs(knobs, &setup, &error)) << error;
      device->Plug(adapter, setup);
    }
  }
  std::shared_ptr<KestMixerDevice> device = std::make_shared<KestMixerDevice>();
  std::unique_ptr<vorn::win32::ScopedInProcessDevice> registration;
};

TEST_F(DriverTransport, FindsTheAcceptedAdaptersAndNamesThem) {
  Card(0, 0x3114, "module=20");
  Card(1, 0x0028);
  Card(2, 0x3116, "module=20");
  Card(3, 0x2614);
  Card(4, 0x0031);
  // Connections are numbered without gaps over the accepted adapters: 0, 1 and 2 stand for
  // adapters 0, 2 and 4. Adapter 4 counts although no unit is plugged in, since the model decides.
  CMidiHal hal(kAcceptedKest);
  ASSERT_EQ(hal.GetNumberOfConnections(), 3);
  EXPECT_EQ(hal.GetAdapterNumber(0), 0);
  EXPECT_EQ(hal.GetAdapterNumber(1), 2);
  EXPECT_EQ(hal.GetAdapterNumber(2), 4);
  EXPECT_EQ(hal.GetType(), kTransportDriver);
  const char* names[] = {"Thunderbolt", "Thunderbolt 3", "Unknown!"};
  for (uint16_t c = 0; c < 3; ++c) {
    char text[32];
    ASSERT_TRUE(hal.GetConnectionName(c, text, sizeof text));
    EXPECT_STREQ(text, names[c]);
  }
  char cut[6];
  hal.GetConnectionName(1, cut, sizeof cut);
  EXPECT_STREQ(cut, "Thund");

  // Attached by Thunderbolt: the adapter number names each.
  CMidiDevice first, second;
  first.Attach(&hal, 0);
  // The number shown is the adapter's plus one, not the connection's: connection 1 is on adapter
  // 2, hence "3: Kest-TB".
  second.Attach(&hal, 1);
  char text[256];
  first.GetDisplayName(text, nullptr);
  EXPECT_STREQ(text, "1: Kest-TB");
  second.GetDisplayName(text, nullptr);
  EXPECT_STREQ(text, "3: Kest-TB");
}

TEST_F(DriverTransport, WithoutAListEveryThunderboltConverterIsTaken) {
  Card(0, 0x0014);
  Card(1, 0x2714);
  Card(2, 0x0028);
  Card(5, 0x6016);
  FakeMixerDevice::Match match;
  match.code = IOCTL_MIXER_GET_ADAPTER_INFO;
  match.adapter = 1;
  device->Fail(match, STATUS_INVALID_PARAMETER, 1);
  CMidiHal hal({});
  // Adapters 3 and 4 do not exist, so finding adapter 5 shows that neither a failed request nor a
  // gap ends the search.
  ASSERT_EQ(hal.GetNumberOfConnections(), 2);  // adapter 1's request failed: skipped
  EXPECT_EQ(hal.GetAdapterNumber(0), 0);
  EXPECT_EQ(hal.GetAdapterNumber(1), 5);
}

TEST_F(DriverTransport, NoMixerDeviceNoConnections) {
  registration.reset();
  CMidiHal hal(kAcceptedKest);
  EXPECT_EQ(hal.GetNumberOfConnections(), 0);
  TransportSet set;
  std::vector<std::unique_ptr<CMidiDevice>> devices;
  EXPECT_EQ(set.Scan(1, devices, kAcceptedKest), 0);
  EXPECT_EQ(set.Driver(), nullptr);
}

TEST_F(DriverTransport, ARefusedClaimLeavesTheConnectionClosed) {
  Card(0, 0x3114, "");
  CMixerAPI other;
  // Another client claims adapter 0's MIDI port first. The connection is still counted below,
  // because only Open needs the claim.
  ASSERT_EQ(other.Open(), 0);
  ASSERT_TRUE(other.MidiOpen(0));

  CMidiHal hal(kAcceptedKest);
  ASSERT_EQ(hal.GetNumberOfConnections(), 1);
  EXPECT_FALSE(hal.Open(0));
  EXPECT_FALSE(hal.IsOpen(0));
  uint8_t buffer[16];
  uint32_t received = 7;
  EXPECT_FALSE(hal.Service(0, buffer, sizeof buffer, &received));
  EXPECT_EQ(received, 0u);
  EXPECT_FALSE(hal.Write(0, buffer, 8));

  CMidiDevice d;
  d.Attach(&hal, 0);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_WRITE), 0u);
  EXPECT_EQ(d.GetRegister(1), 0);
  EXPECT_FALSE(d.Service());  // dropped at once, not after a silence
}

TEST_F(DriverTransport, CloseReleasesOnceAndTheDestructorReleasesTheRest) {
  Card(0, 0x3114, "");
  Card(1, 0x3116, "");
  {
    CMidiHal hal(kAcceptedKest);
    ASSERT_TRUE(hal.Open(0));
    ASSERT_TRUE(hal.Open(1));
    EXPECT_TRUE(hal.Close(0));
    // The second Close succeeds without sending another request, so the count below stays at 1.
    EXPECT_TRUE(hal.Close(0));
    EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_CLOSE), 1u);
    EXPECT_TRUE(hal.Close(7));  // no such connection: nothing to release
    EXPECT_TRUE(device->MidiClaimed(1));
  }
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_CLOSE), 2u);
  EXPECT_FALSE(device->MidiClaimed(1));
  EXPECT_EQ(device->OpenFiles(), 0);
}

TEST_F(DriverTransport, BytesBeyondTheCallersCapacityAreKept) {
  Card(0, 0x3114);
  CMidiHal hal(kAcceptedKest);
  ASSERT_TRUE(hal.Open(0));
  Bytes sent(300);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i);
  device->QueueMidiInput(0, sent);
  Bytes got;
  uint8_t buffer[100];
  uint32_t received = 0;
  // The first pass reads all 300 bytes from the device and returns 100; the next two passes hand
  // out the kept 200 without a request. The fourth finds nothing kept, asks the device again and
  // gets 0.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(hal.Service(0, buffer, sizeof buffer, &received));
    got.insert(got.end(), buffer, buffer + received);
  }
  EXPECT_EQ(got, sent);
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_READ), 2u);  // one delivered 300, one found nothing

  Bytes tooLong(2049, 0);
  EXPECT_FALSE(hal.Write(0, tooLong.data(), 2049));
  EXPECT_TRUE(hal.Write(0, tooLong.data(), 2048));

  // Nothing is kept by now, so this Service has to go to the device and meets the injected
  // failure.
  FakeMixerDevice::Match match;
  match.code = IOCTL_MIXER_MIDI_READ;
  device->Fail(match, STATUS_INVALID_PARAMETER, 1);
  EXPECT_FALSE(hal.Service(0, buffer, sizeof buffer, &received));
}

TEST_F(DriverTransport, AKestBehindACardWorksThroughTheMixerDevice) {
  Card(1, 0x3114, "model=Kest,kestfw=7.0,module=20");
  TransportSet set;
  std::vector<std::unique_ptr<CMidiDevice>> devices;
  ASSERT_EQ(set.Scan(7, devices, kAcceptedKest), 1);
  CMidiDevice& kest = *devices[0];
  EXPECT_TRUE(kest.IsKest());
  EXPECT_TRUE(kest.IsLongForm());
  EXPECT_EQ(kest.GetRegister(1024), 24);  // read through the long form
  char text[256];
  kest.GetDisplayName(text, nullptr);
  EXPECT_STREQ(text, "Kest-TB");

  int changes = 0;
  kest.SetWatchedRegisters(128, 640);
  // The first callback argument carries the address of `changes`, because the lambda captures
  // nothing; the counter must stay alive while the device can report.
  kest.SetChangeCallback([](uintptr_t c, uintptr_t) { ++*reinterpret_cast<int*>(c); },
                         reinterpret_cast<uintptr_t>(&changes), 0);
  ASSERT_TRUE(kest.WriteRegister(27, 10));
  for (int tick = 0; tick < 62; ++tick) {  // about a second
    AdvanceMs(16);
    ASSERT_TRUE(kest.Service());
  }
  // 62 ticks of 16 ms make 992 ms, or about 19.8 periods of 50 ms; with two reports in each that
  // is roughly 40 changes.
  EXPECT_GE(changes, 36);  // levels and bands every 50 ms
  EXPECT_LE(changes, 42);
  EXPECT_TRUE(kest.SetMixerGain(0, 1, -60));
  EXPECT_EQ(device->Converter(1).Peek(1025), 36);

  // Destroying the device must end remote mode and release the claim, so it happens before the
  // checks, while the set still exists.
  devices.clear();
  EXPECT_EQ(device->Converter(1).RemoteMode(), 0);
  EXPECT_FALSE(device->MidiClaimed(1));
}

}  // namespace
