// The remote program's build of the driver client: the short control signatures and the MIDI
// requests with their per-adapter claim flags.
#include <cstring>
#include <vector>

#include "client_test_support.h"

using RemoteControl = ClientTest;

// The short signatures take no source or channel, so the client fills them in. A record is a
// 16-byte little-endian header followed by the value, 20 bytes in all; source 51 sits at byte 4
// and channel 0 at byte 8.
TEST_F(RemoteControl, RequestsAlwaysNameNoSourceAndChannel0) {
  AddCard(2, 0x3114);
  SetValue(2, LINE_ADAPTER, CONTROL_FIRMWAREREV, 0x0A0B0C0D);
  ULONG value = 0;
  ASSERT_EQ(api.GetControl(2, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value), 0);
  EXPECT_EQ(value, 0x0A0B0C0Du);
  ASSERT_EQ(api.SetControl(2, LINE_VESTRA, CONTROL_IDENTIFY, 0x01020304), 0);

  std::vector<FakeMixerDevice::Request> log = device->Log();
  ASSERT_EQ(log.size(), 2u);
  const std::vector<UCHAR> get = {2, 0, 48, 0, 51, 0, 242, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(log[0].code, IOCTL_MIXER_GET_CONTROL);
  EXPECT_EQ(log[0].input, get);
  EXPECT_EQ(log[0].outLength, 20u);
  // A set leaves the size at byte 12 zero, where the get above carries 4, and sends the value low
  // byte first, so 0x01020304 goes out as 4, 3, 2, 1.
  const std::vector<UCHAR> set = {2, 0, 50, 0, 51, 0, 205, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1};
  EXPECT_EQ(log[1].code, IOCTL_MIXER_SET_CONTROL);
  EXPECT_EQ(log[1].input, set);
  EXPECT_EQ(log[1].outLength, 0u);
}

TEST_F(RemoteControl, FailedReadLeavesZero) {
  AddCard(2, 0x3114);
  // Starting at 99 tells a cleared result from an untouched one: no value was stored for this
  // control, so the read fails and the caller must find 0.
  ULONG value = 99;
  EXPECT_EQ(api.GetControl(2, LINE_ADAPTER, CONTROL_FIRMWAREREV, &value), 1);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(api.GetControl(2, LINE_ADAPTER, CONTROL_FIRMWAREREV, nullptr), 1);
}

using RemoteMidi = ClientTest;

TEST_F(RemoteMidi, ReadAndWriteAreRefusedWhileTheAdapterIsNotClaimed) {
  AddCard(1, 0x3114);
  // Queued input means that a read which got past the claim check would have two bytes to return.
  device->QueueMidiInput(1, {0xF0, 0x7F});
  UCHAR data[16] = {};
  ULONG received = 77;
  EXPECT_FALSE(api.IsMidiOpen(1));
  EXPECT_FALSE(api.MidiRead(1, data, sizeof data, &received));
  EXPECT_EQ(received, 0u);
  EXPECT_FALSE(api.MidiWrite(1, data, 2));
  EXPECT_TRUE(api.MidiClose(1));  // nothing to release
  EXPECT_EQ(device->RequestCount(), 0u);
}

TEST_F(RemoteMidi, ClaimSetsTheFlagOnlyWhenGranted) {
  AddCard(0, 0x28);    // a PCI card has no converter MIDI port
  AddCard(1, 0x3114);  // Kest behind a Thunderbolt bridge
  AddCard(2, 0x6016);

  EXPECT_FALSE(api.MidiOpen(0));
  EXPECT_FALSE(api.IsMidiOpen(0));

  // Another program holds adapter 2's ports.
  CMixerAPI other;
  ASSERT_EQ(other.Open(), 0);
  ASSERT_TRUE(other.MidiOpen(2));
  EXPECT_FALSE(api.MidiOpen(2));
  EXPECT_FALSE(api.IsMidiOpen(2));

  EXPECT_TRUE(api.MidiOpen(1));
  EXPECT_TRUE(api.IsMidiOpen(1));
  EXPECT_TRUE(device->MidiClaimed(1));
  EXPECT_TRUE(api.MidiOpen(1));  // already claimed: no second request
  // The four requests are the refused one for adapter 0, the other client's for adapter 2, this
  // client's refused one for adapter 2 and the granted one for adapter 1. So the PCI card is
  // turned down by the driver's answer, not by a check in the client.
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_OPEN), 4u);

  FakeMixerDevice::Request claim = device->Log().back();
  EXPECT_EQ(claim.input, (std::vector<UCHAR>{1, 0, 0, 0}));
  EXPECT_EQ(claim.outLength, 0u);
}

TEST_F(RemoteMidi, ReleaseClearsTheFlagAndSendsOneRequest) {
  AddCard(3, 0x3116);
  ASSERT_TRUE(api.MidiOpen(3));
  EXPECT_TRUE(api.MidiClose(3));
  EXPECT_FALSE(api.IsMidiOpen(3));
  EXPECT_FALSE(device->MidiClaimed(3));
  EXPECT_TRUE(api.MidiClose(3));
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_CLOSE), 1u);
  UCHAR byte = 0xF8;
  EXPECT_FALSE(api.MidiWrite(3, &byte, 1));
}

TEST_F(RemoteMidi, ClaimsEndWithTheDevice) {
  AddCard(1, 0x3114);
  ASSERT_TRUE(api.MidiOpen(1));
  // Close has to drop the flags. One left set would make the MidiOpen after the reopen return true
  // without a request, and the count would stay at 1.
  api.Close();
  EXPECT_FALSE(api.IsMidiOpen(1));
  // Open again, a claim is asked of the driver anew.
  ASSERT_EQ(api.Open(), 0);
  ASSERT_TRUE(api.MidiOpen(1));
  EXPECT_EQ(device->CountOf(IOCTL_MIXER_MIDI_OPEN), 2u);
}

TEST_F(RemoteMidi, ReadCopiesWhatFitsAndWriteSendsTheMessage) {
  AddCard(4, 0x3114);
  ASSERT_TRUE(api.MidiOpen(4));

  std::vector<UCHAR> incoming(300);
  for (size_t i = 0; i < incoming.size(); ++i) incoming[i] = static_cast<UCHAR>(i);
  device->QueueMidiInput(4, incoming);
  UCHAR data[100];
  ULONG received = 0;
  ASSERT_TRUE(api.MidiRead(4, data, sizeof data, &received));
  EXPECT_EQ(received, 100u);
  EXPECT_EQ(std::memcmp(data, incoming.data(), 100), 0);
  // The rest of that request's bytes are gone; the next read finds nothing.
  ASSERT_TRUE(api.MidiRead(4, data, sizeof data, &received));
  EXPECT_EQ(received, 0u);

  FakeMixerDevice::Request read = device->Log().back();
  EXPECT_EQ(read.code, IOCTL_MIXER_MIDI_READ);
  // The client asks for 2048 bytes whatever the caller's buffer holds, and 8 bytes of adapter and
  // count bring the record to 2056. The size is asserted first so that the memcpy below stays
  // inside the vector.
  ASSERT_EQ(read.input.size(), 2056u);
  EXPECT_EQ(read.outLength, 2056u);
  MidiPortRequest sent;
  std::memcpy(&sent, read.input.data(), sizeof sent);
  EXPECT_EQ(sent.adapter, 4u);
  EXPECT_EQ(sent.count, 2048u);

  const UCHAR message[] = {0xF0, 0x00, 0x21, 0x33, 0xF7};
  ASSERT_TRUE(api.MidiWrite(4, message, sizeof message));
  EXPECT_EQ(device->MidiOutput(4), std::vector<UCHAR>(message, message + sizeof message));
  FakeMixerDevice::Request write = device->Log().back();
  EXPECT_EQ(write.code, IOCTL_MIXER_MIDI_WRITE);
  ASSERT_EQ(write.input.size(), 2056u);
  EXPECT_EQ(write.outLength, 0u);
  std::memcpy(&sent, write.input.data(), sizeof sent);
  EXPECT_EQ(sent.count, 5u);
  // A write also sends the full fixed record, so bytes 5 to the end must be zero and not remains
  // of other messages.
  for (size_t i = 5; i < MIDI_PORT_DATA_SIZE; ++i) ASSERT_EQ(sent.data[i], 0) << i;

  std::vector<UCHAR> tooLong(2049, 0xF8);
  EXPECT_FALSE(api.MidiWrite(4, tooLong.data(), 2049));
  EXPECT_TRUE(api.MidiWrite(4, tooLong.data(), 2048));
}

TEST_F(RemoteMidi, FailedReadReportsFailure) {
  AddCard(4, 0x3114);
  ASSERT_TRUE(api.MidiOpen(4));
  FakeMixerDevice::Match match;
  match.code = IOCTL_MIXER_MIDI_READ;
  device->Fail(match, STATUS_NO_SUCH_DEVICE, 1);
  UCHAR data[8];
  ULONG received = 5;
  EXPECT_FALSE(api.MidiRead(4, data, sizeof data, &received));
  EXPECT_EQ(received, 0u);
}

TEST_F(RemoteMidi, AdapterNumbersAbove7AreRefused) {
  for (USHORT adapter : {8, 200, 0xFFFF}) {
    UCHAR byte = 0;
    ULONG received = 0;
    EXPECT_FALSE(api.MidiOpen(adapter));
    // An unclaimed adapter from 0 to 7 gives true here, but a number outside that range gives
    // false.
    EXPECT_FALSE(api.MidiClose(adapter));
    EXPECT_FALSE(api.IsMidiOpen(adapter));
    EXPECT_FALSE(api.MidiRead(adapter, &byte, 1, &received));
    EXPECT_FALSE(api.MidiWrite(adapter, &byte, 1));
  }
  EXPECT_EQ(device->RequestCount(), 0u);
}
