// Card mixer: addressing and dispatch of every destination, the lock, the change path, the
// driver words and the control tables, against simulated cards of each line kind.
#include "mixer_fixture.h"

using mixer_test::Card;
using mixer_test::Change;
using mixer_test::Config;

namespace {

// The values index the expected columns of Route, and kKinds, being last, gives their number and
// ends the loops over the kinds.
enum Kind { kFour, kEleven, kSixteen, kBridge3, kKinds };

// The caller owns the card. Firmware is part of the choice, not only the model: 0x24 is given 24
// to get eleven-register lines, and 0x28 is given 14 because below 8 it would have eleven-register
// lines too.
Card* MakeCard(Kind kind) {
  switch (kind) {
    case kFour: return new Card(Config(0x20));            // Pentra-A, 16 outputs
    case kEleven: return new Card(Config(0x24, 24));      // Digra from firmware 24
    case kSixteen: return new Card(Config(0x28, 14, 16)); // Digrae, 16 outputs mirrored
    default: return new Card(Config(0x16));               // KC-TB3: no mixer lines
  }
}

// One row is an address and the status wanted from each kind of card, in the order of Kind. A new
// kind needs a new column in both tables; a row left short still compiles, with zero in the
// missing place.
struct Route {
  USHORT d, s, c;
  HalStatus expected[kKinds];
};

// LINE means that the destination and source pair is refused, NS that the control is not served
// there. The difference matters to callers, so the tables keep the two apart.
constexpr HalStatus OK = HAL_SUCCESS, LINE = HAL_BAD_LINE, NS = HAL_NOT_SUPPORTED;

TEST(MixerRouting, GetByDestinationSourceAndControl) {
  // The mix inputs show the line kinds apart: the four-register line stops at LINE_PLAYMIX_4, the
  // eleven-register line goes on, and the sixteen-register line takes the LINE_SRC_ pairs instead.
  // Play devices are reached through LINE_OUT_1 alone, so the same source under LINE_OUT_2 is a
  // bad line.
  const Route routes[] = {
      {LINE_OUT_1, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {OK, OK, OK, LINE}},
      {LINE_OUT_1, LINE_NO_SOURCE, 99, {NS, NS, NS, LINE}},
      {LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_NUMCHANNELS, {OK, OK, LINE, LINE}},
      {LINE_OUT_1, LINE_PLAYMIX_4, CONTROL_PHASE, {OK, NS, LINE, LINE}},
      {LINE_OUT_1, LINE_PLAYMIX_5, CONTROL_NUMCHANNELS, {LINE, OK, LINE, LINE}},
      {LINE_OUT_1, LINE_SRC_RECORD_0, CONTROL_NUMCHANNELS, {LINE, LINE, OK, LINE}},
      {LINE_OUT_1, LINE_PLAY_0, CONTROL_NUMCHANNELS, {OK, OK, OK, LINE}},
      {LINE_OUT_1, LINE_PLAY_0, CONTROL_VOLUME, {OK, OK, NS, LINE}},
      {LINE_OUT_1, LINE_PLAY_0, CONTROL_MUTE, {NS, NS, NS, LINE}},
      {LINE_OUT_1, LINE_PLAY_7, CONTROL_SAMPLE_FORMAT, {OK, OK, OK, LINE}},
      {LINE_OUT_1, LINE_PLAY_8, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},  // 8 play devices
      {LINE_OUT_2, LINE_PLAY_0, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},
      {LINE_OUT_6, LINE_PLAY_0, CONTROL_VOLUME, {LINE, LINE, LINE, LINE}},
      {LINE_OUT_21, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},  // beyond 16 outputs
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {OK, OK, OK, OK}},
      {LINE_RECORD_7, LINE_NO_SOURCE, CONTROL_MUTE, {OK, OK, OK, NS}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, {OK, OK, OK, NS}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_PEAKMETER, {OK, OK, OK, NS}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_DITHER_DEPTH, {OK, OK, OK, NS}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_OVERRUN_COUNT, {OK, OK, OK, OK}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_VOLUME, {NS, NS, NS, NS}},
      {LINE_RECORD_8, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},
      {LINE_RECORD_0, LINE_SRC_RECORD_0, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {OK, OK, OK, OK}},
      {LINE_ADAPTER, LINE_SRC_RECORD_0, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},
      {LINE_ADAPTER, LINE_NO_SOURCE, 261, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SAMPLE_COUNT, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MFGDATE, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DA_DEEMPHASIS, {OK, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_AIN34_HPF, {OK, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_AIN56_HPF, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SYNCIN_NTSC, {OK, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_VLINK_DUAL_INTERNAL, {OK, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_ADHPF0_DISABLE, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCI_LATENCY, {NS, NS, OK, OK}},
      {LINE_VLINK, LINE_NO_SOURCE, CONTROL_VL1_OUTSEL, {OK, NS, NS, LINE}},  // port 0 reads refused on the digital cards
      {LINE_VLINK, LINE_SRC_RECORD_0, CONTROL_VL1_OUTSEL, {LINE, LINE, LINE, LINE}},
      {LINE_VESTRA, LINE_ANALOGIN_1, CONTROL_VOLUME, {LINE, LINE, NS, LINE}},  // bridges: no converter channels
      {LINE_NO_SOURCE, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},
      {200, LINE_NO_SOURCE, CONTROL_NUMCHANNELS, {LINE, LINE, LINE, LINE}},
  };
  // The rows of one kind share a card, so a row must not rely on state that an earlier row may
  // have changed.
  for (int kind = 0; kind < kKinds; ++kind) {
    std::unique_ptr<Card> card(MakeCard(Kind(kind)));
    for (const Route& r : routes) {
      ULONG out = 0xDEADBEEF;
      EXPECT_EQ(r.expected[kind], card->Get(r.d, r.s, r.c, &out))
          << "kind " << kind << ": " << vorn::ids::LineName(r.d) << " / " << vorn::ids::LineName(r.s) << " / " << r.c;
      if (r.expected[kind] != HAL_SUCCESS) {
        // This proves only that the marker was overwritten; the test of the closed mixer checks
        // for the 0 itself.
        EXPECT_NE(0xDEADBEEFu, out) << "a refused get still clears the value";
      }
    }
  }
}

TEST(MixerRouting, SetByDestinationSourceAndControl) {
  // On the bridge, record sets are refused by control before the line is looked at: LINE_RECORD_8
  // gives NS there and LINE on the other cards. The get table has LINE for that destination on all
  // four.
  const Route routes[] = {
      {LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, {OK, OK, OK, LINE}},
      {LINE_OUT_1, LINE_NO_SOURCE, CONTROL_PEAKMETER, {NS, NS, NS, LINE}},
      {LINE_OUT_1, LINE_PLAY_0, CONTROL_VOLUME, {OK, OK, NS, LINE}},
      {LINE_OUT_1, LINE_PLAY_0, CONTROL_MUTE, {NS, NS, NS, LINE}},
      {LINE_OUT_1, LINE_SRC_PLAY_0, CONTROL_MUTE, {LINE, LINE, OK, LINE}},
      {LINE_OUT_1, LINE_PLAYMIX_21, CONTROL_VOLUME, {LINE, OK, LINE, LINE}},
      {LINE_OUT_4, LINE_PLAY_0, CONTROL_VOLUME, {LINE, LINE, LINE, LINE}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_MUTE, {OK, OK, OK, NS}},
      {LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_PEAKMETER, {NS, NS, NS, NS}},
      {LINE_RECORD_8, LINE_NO_SOURCE, CONTROL_MUTE, {LINE, LINE, LINE, NS}},
      {LINE_RECORD_0, LINE_SRC_PLAY_0, CONTROL_MUTE, {LINE, LINE, LINE, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO, {OK, OK, OK, OK}},
      {LINE_ADAPTER, LINE_SRC_PLAY_0, CONTROL_DRV_PCIE_PAYLOADSIZE_AUTO, {LINE, LINE, LINE, LINE}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SAMPLE_COUNT, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DEVICEID, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FWPGM_MISTAT, {NS, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MTC_SOURCE, {OK, NS, NS, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_VLINK_DUAL_INTERNAL, {OK, OK, OK, NS}},
      {LINE_ADAPTER, LINE_NO_SOURCE, 300, {NS, NS, NS, NS}},
      {LINE_VLINK, LINE_NO_SOURCE, CONTROL_VL1_OUTSEL, {OK, OK, OK, LINE}},  // sets are not refused by model
      {LINE_VESTRA, LINE_NO_SOURCE, CONTROL_IDENTIFY, {LINE, LINE, OK, OK}},
      {LINE_NO_SOURCE, LINE_NO_SOURCE, CONTROL_VOLUME, {LINE, LINE, LINE, LINE}},
  };
  for (int kind = 0; kind < kKinds; ++kind) {
    std::unique_ptr<Card> card(MakeCard(Kind(kind)));
    // The value set is 0 in each row, so OK can stand only where 0 is accepted.
    // CONTROL_MIXER_SAVE_SCENE, for example, would answer HAL_OUT_OF_RANGE. It also means that no
    // row can lock the mixer for the rows after it.
    for (const Route& r : routes) {
      // The card is shared between rows, so changes reported for an earlier row have to go before
      // this one is judged.
      card->changes.clear();
      EXPECT_EQ(r.expected[kind], card->Set(r.d, r.s, r.c, 0))
          << "kind " << kind << ": " << vorn::ids::LineName(r.d) << " / " << vorn::ids::LineName(r.s) << " / " << r.c;
      // Only a set that succeeded on a card line reports a change.
      if (r.expected[kind] != HAL_SUCCESS) {
        EXPECT_TRUE(card->changes.empty()) << "kind " << kind << " control " << r.c;
      }
    }
  }
}

// A wrong area is a different case from a refused control. A refused control still clears the
// caller's value, but with a wrong size even that clearing could run past the end, so the size has
// to be checked first.
TEST(MixerRouting, GetAreaIsCheckedBeforeAnythingIsWritten) {
  Card card(Config(0x24, 24));
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.mixer->GetControl(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0, nullptr, 4));
  // The area really has four bytes while the call claims three, so a stray four-byte write would
  // show in the last byte without harming the test.
  UCHAR small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.mixer->GetControl(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0, small, 3));
  EXPECT_EQ(0xAA, small[0]);
  EXPECT_EQ(0xAA, small[3]);
  // The block controls answer 0 to a 4-byte area and refuse other sizes.
  ULONG block[2] = {7, 7};
  EXPECT_EQ(HAL_SUCCESS, card.mixer->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, block, 4));
  EXPECT_EQ(0u, block[0]);
  EXPECT_EQ(HAL_BAD_ARGUMENT,
            card.mixer->GetControl(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS, 0, block, 8));
}

// Builds its own adapter because the fixture's Card stays open until its destructor. The mixer
// pointer is still handed out after Close, so a late caller must get a status from it.
TEST(MixerRouting, ClosedMixerAnswersNotOpen) {
  vorn::haltesting::TestServices services;
  vorn::sim::SimCard sim(Config(0x20));
  CHalAdapter adapter(services.For(sim), 0);
  ASSERT_EQ(HAL_SUCCESS, adapter.Open(false));
  ASSERT_EQ(HAL_SUCCESS, adapter.Close(false));
  CHalCardMixer* mixer = adapter.GetMixer();
  // The flag is cleared after the close, so the last check covers just the three refused calls:
  // neither a set nor a reported change may mark a closed mixer dirty.
  mixer->ClearDirty();
  ULONG out = 5;
  EXPECT_EQ(HAL_NOT_OPEN, mixer->GetControl(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0, &out, 4));
  // The 5 put in beforehand is gone: a get clears the value before it finds the mixer closed.
  EXPECT_EQ(0u, out);
  EXPECT_EQ(HAL_NOT_OPEN, mixer->SetControl(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 0, 1));
  EXPECT_EQ(HAL_NOT_OPEN, mixer->ControlChanged(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME));
  EXPECT_FALSE(mixer->IsDirty());
}

TEST(MixerLock, RefusesSetsButTheSceneAndLockControls) {
  Card card(Config(0x20));
  card.mixer->ClearDirty();
  // A nonzero value is stored as 1, so setting 3 reads back as 1.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 3));
  EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK));
  // The lock set has itself marked the mixer dirty; without this the check after the refusals
  // would fail.
  card.mixer->ClearDirty();
  EXPECT_EQ(HAL_LOCKED, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 5));
  // The lock covers driver words on the adapter line as well as the output lines.
  EXPECT_EQ(HAL_LOCKED, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 64));
  EXPECT_FALSE(card.mixer->IsDirty()) << "a lock refusal changes nothing, not even the dirty flag";
  EXPECT_EQ(65535u, card.Value(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME));

  // Restoring a scene unlocks first, then hands the scene to the driver layer.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 4));
  EXPECT_EQ(std::vector<ULONG>{4}, card.restored);
  // The fixture took this value inside the callback. If the mixer were still locked then, the sets
  // that a driver layer makes to load the scene would be refused with HAL_LOCKED.
  EXPECT_FALSE(card.lockedDuringRestore);
  EXPECT_FALSE(card.mixer->IsLocked());

  card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 1);
  // The mixer is locked again, yet the answer is the range error and not HAL_LOCKED, so the save
  // control does pass the lock. Scene 0 cannot be saved: on a restore that number stands for the
  // defaults.
  EXPECT_EQ(HAL_OUT_OF_RANGE, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_SAVE_SCENE, 0));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_SAVE_SCENE, 9));
  EXPECT_EQ(std::vector<ULONG>{9}, card.saved);
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 0));
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_NO_SOURCE, CONTROL_VOLUME, 5));
  // Scene 4 was restored above, but the control reads 0: it starts an action and does not keep the
  // number.
  EXPECT_EQ(0u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE));
}

// Moves settings of an output line, a record device and the adapter away from their defaults, then
// restores scene 0 and reads them back.
TEST(MixerDefaults, RestoreDefaultsPutsLinesAndChannelsBack) {
  Card card(Config(0x20));
  card.Set(LINE_OUT_2, LINE_NO_SOURCE, CONTROL_VOLUME, 100);
  card.Set(LINE_OUT_2, LINE_PLAYMIX_3, CONTROL_SOURCE, 6);
  card.Set(LINE_OUT_2, LINE_NO_SOURCE, CONTROL_DITHER, 1);
  card.Set(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE, 1);
  card.Set(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_DITHER, 0);
  card.Set(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT, 9);
  card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 64);
  card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE, 1);
  // The lock has to come last, since it would refuse the sets above. It also shows that restoring
  // the defaults works on a locked mixer and leaves it unlocked.
  card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 1);
  // Drops the reports of the sets above, so that the last check sees only what the restore itself
  // reports.
  card.changes.clear();
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 0));
  // Scene 0 is handled in the mixer; the driver layer's callback is not called as it is for scene
  // 4.
  EXPECT_TRUE(card.restored.empty());
  EXPECT_FALSE(card.mixer->IsLocked());
  EXPECT_EQ(65535u, card.Value(LINE_OUT_2, LINE_NO_SOURCE, CONTROL_VOLUME));
  EXPECT_EQ(0u, card.Value(LINE_OUT_2, LINE_NO_SOURCE, CONTROL_DITHER));
  // 0xFF reads as no source: input 3 is not connected by default, so the 6 set above must go.
  EXPECT_EQ(0xFFu, card.Value(LINE_OUT_2, LINE_PLAYMIX_3, CONTROL_SOURCE));
  EXPECT_EQ(0u, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_MUTE));
  // The dither defaults differ: on for a record device, off for an output line. That is why the
  // test set them to opposite values first.
  EXPECT_EQ(1u, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_DITHER));
  EXPECT_EQ(2u, card.Value(LINE_RECORD_1, LINE_NO_SOURCE, CONTROL_SOURCE_LEFT));
  EXPECT_EQ(256u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE));
  EXPECT_EQ(0u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE));
  EXPECT_EQ(0x40u, card.sim.Peek(256) & 0xC0) << "dither type 0 on record channel 0's register";
  // Nothing above changed this control, so the line checks its value after a restore and not that
  // a change was undone.
  EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SYNCSTART));
  // The disconnected inputs were reported (two lines' inputs 3 and 4, three controls each, ...).
  EXPECT_FALSE(card.changes.empty());
}

// A play volume has no register of its own here: the mixer looks for the mix input whose source is
// the play channel and sets that input. The source number is 16 + 2 * device + channel.
TEST(MixerPlayDevices, PlayVolumeReachesTheMixInputThatPlaysTheChannel) {
  Card card(Config(0x24, 24));
  // Play device 0 channel 0 (source 16) is input 1 of line 0 after the defaults.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAY_0, CONTROL_VOLUME, 300));
  // The eleven-register line caps the value at 254, so 300 is accepted and reads back as 254.
  EXPECT_EQ(254u, card.Value(LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_VOLUME));
  // Two reports, in this order: the control the caller named, then the mix input that really
  // changed, so that a view of either one can be refreshed.
  std::vector<Change> expected = {{LINE_OUT_1, LINE_PLAY_0, CONTROL_VOLUME},
                                  {LINE_OUT_1, LINE_PLAYMIX_1, CONTROL_VOLUME}};
  EXPECT_EQ(expected, card.changes);
  // Channel 1 of play device 2 (source 21) is input 1 of line 5.
  card.changes.clear();
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_1, LINE_PLAY_2, CONTROL_VOLUME, 12, 1));
  EXPECT_EQ(12u, card.Value(LINE_OUT_6, LINE_PLAYMIX_1, CONTROL_VOLUME));
  EXPECT_EQ(12u, card.Value(LINE_OUT_1, LINE_PLAY_2, CONTROL_VOLUME, 1));
  expected = {{LINE_OUT_1, LINE_PLAY_2, CONTROL_VOLUME}, {LINE_OUT_6, LINE_PLAYMIX_1, CONTROL_VOLUME}};
  EXPECT_EQ(expected, card.changes);
  // A channel beyond the device's two would name the next device.
  ULONG out;
  // Channel 2 of device 2 would work out as 16 + 4 + 2 = 22, which is channel 0 of device 3.
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.Set(LINE_OUT_1, LINE_PLAY_2, CONTROL_VOLUME, 12, 2));
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.Get(LINE_OUT_1, LINE_PLAY_2, CONTROL_VOLUME, &out, 2));

  // Once no mix input carries a play channel, its play volume is not served.
  card.Set(LINE_OUT_3, LINE_PLAYMIX_1, CONTROL_SOURCE, 40);  // line 2 carried source 18
  ULONG line;
  USHORT input;
  EXPECT_EQ(HAL_BAD_LINE, card.mixer->FindMixSource(18, &line, &input));
  // The search answers HAL_BAD_LINE, but the control answers HAL_NOT_SUPPORTED: the play device
  // still exists and only its volume has nowhere to act.
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Get(LINE_OUT_1, LINE_PLAY_1, CONTROL_VOLUME, &out));
  card.changes.clear();
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_OUT_1, LINE_PLAY_1, CONTROL_VOLUME, 5));
  EXPECT_TRUE(card.changes.empty());
}

TEST(MixerPlayDevices, PlayMeters) {
  // Four-register card: the peak of the line that plays the channel, then reset.
  Card four(Config(0x20));
  four.sim.SetLinePeak(0, 0x12345);
  // The peak is shifted down by 4 bits, so 0x12345 reads as 0x1234. The read also resets it, so a
  // second get would not see the same peak.
  EXPECT_EQ(0x1234u, four.Value(LINE_OUT_1, LINE_PLAY_0, CONTROL_PEAKMETER));
  EXPECT_EQ(0u, four.sim.LinePeak(0));
  // Cards with meter registers read them.
  Card meters(Config(0x33));
  meters.sim.SetPlayMeter(3, 0x90000);
  // The meter stops at 0x7FFFF before the shift, so 0x90000 gives 0x7FFF and not 0x9000.
  EXPECT_EQ(0x7FFFFu >> 4, meters.Value(LINE_OUT_1, LINE_PLAY_3, CONTROL_PEAKMETER));
  // Sixteen-register card without meter registers has no play meter.
  Card none(Config(0x28, 8));
  ULONG out;
  EXPECT_EQ(HAL_NOT_SUPPORTED, none.Get(LINE_OUT_1, LINE_PLAY_0, CONTROL_PEAKMETER, &out));
}

TEST(MixerChanges, ReportedOnceForSuccessOnlyAndTheMixerIsDirty) {
  Card card(Config(0x28, 14, 16));
  card.mixer->ClearDirty();
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_3, LINE_SRC_RECORD_0, CONTROL_VOLUME, 0));
  EXPECT_EQ((std::vector<Change>{{LINE_OUT_3, LINE_SRC_RECORD_0, CONTROL_VOLUME}}), card.changes)
      << "the mirrored line 19 is not reported separately";
  EXPECT_TRUE(card.mixer->IsDirty());
  card.changes.clear();
  card.mixer->ClearDirty();
  // Sixteen-register lines have no phase control, so this set passes the lock and fails at the
  // line. The dirty flag is set before the line is asked, and a failed set therefore leaves it on;
  // a lock refusal comes earlier and does not.
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_OUT_3, LINE_NO_SOURCE, CONTROL_PHASE, 1));
  EXPECT_TRUE(card.changes.empty());
  EXPECT_TRUE(card.mixer->IsDirty()) << "a set that passed the lock marks the mixer dirty";
  card.mixer->ClearDirty();
  // For a change made elsewhere than through SetControl: reporting it is enough to mark the mixer
  // dirty.
  EXPECT_EQ(HAL_SUCCESS, card.mixer->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE));
  EXPECT_TRUE(card.mixer->IsDirty());
}

// Statuses must come through unaltered because the serving objects differ in them: a bad dither
// type is HAL_BAD_ARGUMENT, while a bad MTC source on the analog card is HAL_OUT_OF_RANGE.
TEST(MixerAdapter, RowsPassTheServingObjectsStatusBack) {
  Card pci(Config(0x24, 24));
  EXPECT_EQ(HAL_BAD_ARGUMENT, pci.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE, 2));
  EXPECT_EQ(HAL_SUCCESS, pci.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE, 1));
  // Type 1 sets both bits 6 and 7, where type 0 leaves only bit 6 (0x40). This model keeps them in
  // register 448, the analog card in register 256.
  EXPECT_EQ(0xC0u, pci.sim.Peek(448) & 0xC0);
  EXPECT_EQ(1u, pci.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE));
  EXPECT_EQ(HAL_NOT_SUPPORTED, pci.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MTC_SOURCE, 1));
  EXPECT_EQ(HAL_SUCCESS, pci.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_VLINK_DUAL_INTERNAL, 1));
  ULONG dual = 0;
  EXPECT_EQ(HAL_NOT_SUPPORTED, pci.Get(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_VLINK_DUAL_INTERNAL, &dual))
      << "the digital cards set the mode but do not read it back";

  Card sixteen(Config(0x28, 14, 16));
  EXPECT_EQ(HAL_SUCCESS, sixteen.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DITHER_TYPE, 1));
  EXPECT_EQ(0x3000u, sixteen.sim.Peek(1600) & 0x3000) << "bits 12-13 on sixteen-register models";

  Card analog(Config(0x20));
  EXPECT_EQ(HAL_OUT_OF_RANGE, analog.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MTC_SOURCE, 7));
  EXPECT_EQ(HAL_SUCCESS, analog.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MTC_SOURCE, 2));
  EXPECT_EQ(2u, analog.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MTC_SOURCE));
}

// The refusal depends on a device being marked as running and on the channel argument of the set.
TEST(MixerAdapter, DriverWordsAreRefusedWhileStreamsRun) {
  Card card(Config(0x24, 24));
  EXPECT_EQ(256u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE));
  EXPECT_EQ(2u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DEV1_NUMCHANNELS));
  // Set while nothing runs, so the read further down can show that gets are still served during a
  // stream.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_BOOLEAN_1, 1));
  // Marks the device as running without starting a stream, which is all that the check looks at.
  card.adapter.GetRecordDevice(0)->SetRunning();
  EXPECT_EQ(HAL_NOT_AVAILABLE, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 64));
  EXPECT_EQ(HAL_NOT_AVAILABLE, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_CARDID, 0x1000));
  // The same set with channel 1 passes while the device runs. The channel is a flag here and does
  // not select a second word: the next line reads the 64 back through channel 0.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE, 64, 1));
  EXPECT_EQ(64u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_ASIO_BUFFERSIZE));
  EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_BOOLEAN_1));
  card.adapter.GetRecordDevice(0)->SetStopped();
  // Accepted again as soon as the device is stopped; the earlier refusals leave nothing behind.
  EXPECT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DEV1_NUMCHANNELS, 8));
  EXPECT_EQ(8u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DEV1_NUMCHANNELS));
}

TEST(MixerAdapter, IdentityAndDriverWords) {
  Card card(Config(0x33));
  EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMCHANNELS));
  EXPECT_EQ(16u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMBER_OF_OUTPUTS));
  EXPECT_EQ(16u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMBER_OF_INPUTS));
  EXPECT_EQ(0x33u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DEVICEID));
  // Compared with the adapter's own answer, because the fixture passes 0xFFFF when a test names no
  // firmware.
  EXPECT_EQ(ULONG(card.adapter.GetFirmwareRevision()), card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREREV));
  EXPECT_EQ(0x1234u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FIRMWAREDATE));
  EXPECT_EQ(card.adapter.GetSerialNumber(), card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_SERIALNUMBER));
  const ULONG version = card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_VERSION);
  // The major version is the top byte. Only that is fixed, so a new minor version does not break
  // the test.
  EXPECT_EQ(2u, version >> 24);
  EXPECT_LT(version, 0x3000000u);
  const ULONG date = card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_DATE);
  // The date is packed as in MS-DOS: the year since 1980 from bit 9, the month in bits 5-8. A
  // build in 2024 gives 44 here.
  EXPECT_GE(date >> 9, 2024u - 1980u);
  EXPECT_GE((date >> 5) & 0xF, 1u);
  EXPECT_LE((date >> 5) & 0xF, 12u);
  EXPECT_EQ(card.adapter.GetControlRegister()->GetShadow(), card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_PCICTL));
  EXPECT_EQ(0x1000u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DRV_CARDID));
}

// Reading register 66 acknowledges what is pending, so a get that touched it would lose
// interrupts. The control has to answer with the status that the interrupt path read last.
TEST(MixerAdapter, FirmwareStatusDoesNotReadTheInterruptStatusRegister) {
  Card card(Config(0x28, 14, 16));
  card.sim.RaiseInterrupt(0x10, 0);  // pending, nobody connected
  // The order matters: 0x10 must be pending before this call, so that the interrupt path reads it
  // and it becomes the remembered status.
  card.adapter.EnableInterrupts();   // the interrupt path reads register 66
  // Counted after the interrupt path's own reads, so that any further read comes from the get.
  const ULONG reads = card.sim.ReadCount(66);
  card.sim.RaiseInterrupt(0x20, 0);
  // 0x10 is the remembered status. 0x20 was raised later and would show here if the register had
  // been read.
  EXPECT_EQ(0x10u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_FWPGM_MISTAT) & 0xFF);
  EXPECT_EQ(reads, card.sim.ReadCount(66)) << "a user get must not acknowledge interrupts";
  // This read goes straight to the card and has to come last, as it acknowledges the interrupt
  // itself.
  EXPECT_EQ(0x20u, card.sim.BusRead(66) & 0xFF) << "the pending interrupt is still there";
}

TEST(MixerWaveDevices, SampleFormatWords) {
  Card pci(Config(0x24, 24));
  // Default format: PCM, 2 channels, 32 bits; not running.
  EXPECT_EQ(0x40220u, pci.Value(LINE_RECORD_3, LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT));
  EXPECT_EQ(0x40220u, pci.Value(LINE_OUT_1, LINE_PLAY_3, CONTROL_SAMPLE_FORMAT));
  EXPECT_EQ(0u, pci.Value(LINE_OUT_1, LINE_PLAY_3, CONTROL_OVERRUN_COUNT));
  Card dma(Config(0x33));
  // Mode 2 adds 2 << 20, or 0x200000, so the whole word is 0x240220.
  EXPECT_EQ(0x40220u | (2u << 20), dma.Value(LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT))
      << "DMA-engine devices report their mode in bits 20-21";
}

// Whether a control is saved cannot be told from its kind: CONTROL_DITHER and
// CONTROL_AD_RECALIBRATE are both switches, and only the first is saved. The last two rows use
// numbers without an entry of their own, which count as a saved number, so a new control that must
// not be saved needs its own entry.
TEST(MixerTables, ControlKindsAndSavedControls) {
  struct Case { USHORT control; USHORT kind; bool saved; };
  const Case cases[] = {
      {CONTROL_NUMCHANNELS, HAL_CONTROL_KIND_NUMBER, true},
      {CONTROL_VOLUME, HAL_CONTROL_KIND_LEVEL, true},
      {CONTROL_PEAKMETER, HAL_CONTROL_KIND_METER, false},
      {CONTROL_MUTE, HAL_CONTROL_KIND_MUTE, true},
      {CONTROL_MUTEB, HAL_CONTROL_KIND_MUTE, true},
      {CONTROL_SOURCE, HAL_CONTROL_KIND_LIST, true},
      {CONTROL_DITHER_DEPTH, HAL_CONTROL_KIND_LIST, false},
      {CONTROL_DITHER, HAL_CONTROL_KIND_SWITCH, true},
      {CONTROL_CLOCKSOURCE, HAL_CONTROL_KIND_LIST, false},
      {CONTROL_FREQUENCY_COUNTER_1, HAL_CONTROL_KIND_NUMBER, false},
      {CONTROL_TRIM_AOUT_13_16, HAL_CONTROL_KIND_LIST, true},
      {CONTROL_INT_TEMP, HAL_CONTROL_KIND_NUMBER, false},
      {CONTROL_FWPGM_MISTAT, HAL_CONTROL_KIND_NUMBER, false},
      {CONTROL_AD_RECALIBRATE, HAL_CONTROL_KIND_SWITCH, false},
      {CONTROL_DRV_BOOLEAN_2, HAL_CONTROL_KIND_SWITCH, true},
      {CONTROL_DRV_CARDID, HAL_CONTROL_KIND_NUMBER, false},
      {CONTROL_MIXER_RESTORE_SCENE, HAL_CONTROL_KIND_NUMBER, false},
      {CONTROL_MIXER_LOCK, HAL_CONTROL_KIND_SWITCH, true},
      {261, HAL_CONTROL_KIND_NUMBER, true},
      {0xFFFF, HAL_CONTROL_KIND_NUMBER, true},
  };
  // Both lookups are static, so no card is opened here.
  for (const Case& k : cases) {
    EXPECT_EQ(k.kind, CHalCardMixer::GetControlType(k.control)) << k.control;
    EXPECT_EQ(k.saved, CHalCardMixer::IsControlSaved(k.control)) << k.control;
  }
}

}  // namespace
