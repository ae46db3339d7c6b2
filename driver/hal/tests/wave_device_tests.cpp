// Buffer-list wave devices: format checks, start and stop per family (register images, stop
// masks, the mixer reports), multichannel claims, bitstream routing on the analog outputs and
// the interrupt service's events.
#include <gtest/gtest.h>
#include <vorn_ids.h>

#include "HalOutputLine.h"
#include "HalRecordChannel.h"
#include "HalSampleClock.h"
#include "irq_support.h"
#include "mixer_fixture.h"

using haltest::Fw;
using haltest::HostBuffer;
using haltest::LastWrite;
using mixer_test::Change;
using mixer_test::Config;

namespace {

// Model codes handed to Config. The family table below pairs kPentraA with PCI analog, kDigra with
// PCI digital and kDigrae with PCIe digital.
constexpr USHORT kPentraA = 0x20, kDigra = 0x24, kDigrae = 0x28;

// Fixture for one simulated card. Device(i) counts over record and play devices together, Play(i)
// over play devices alone, so on the PCI analog card Play(0) is Device(8).
struct WaveCard : mixer_test::Card {
  explicit WaveCard(const vorn::sim::CardConfig& c) : Card(c) {}
  CHalWaveDevice* Device(ULONG i) { return adapter.GetWaveDevice(i); }
  CHalWaveDevice* Play(ULONG i) { return adapter.GetPlayDevice(i); }
  // One pending host buffer, so that a play start finds its first data.
  void Feed(CHalWaveDevice* d) { ASSERT_EQ(HAL_SUCCESS, d->GetBufferList()->AddEntry(buffer.physical, 64, true)); }
  // Each Feed queues this same start address, so two feeds give two pending entries over one piece
  // of memory. The tests count entries and never look at the data.
  HostBuffer buffer{256};
};

// One row of format arguments and the status expected for it. With rateLocked set, the clock is
// locked at its initial 44100 before the check.
struct FormatCase {
  const char* what;
  USHORT model;
  USHORT firmware;
  bool rateLocked;
  USHORT tag;
  LONG channels, rate, bits, align;
  HalStatus expected;
};

}  // namespace

TEST(WaveDevice, ValidateFormatChecksInOrder) {
  const USHORT kOld = Fw(20);  // a PCI analog card before its multichannel firmware
  // Rows named "x before y" break two rules at once, and the status shows which is tested first.
  // Tag 3 at rate 1 gives HAL_FORMAT_NOT_SUPPORTED, so the tag wins over the rate; rate 215001
  // with align 3 gives HAL_RATE_NOT_POSSIBLE, so the rate wins over the align. Block align is
  // channels * bits / 8: 24-bit stereo needs 2 * 24 / 8 = 6, and 8 is refused.
  const FormatCase cases[] = {
      {"pcm", kPentraA, 0xFFFF, false, 1, 2, 48000, 16, 4, HAL_SUCCESS},
      {"tag 0x92", kPentraA, 0xFFFF, false, 0x92, 2, 48000, 16, 4, HAL_SUCCESS},
      {"tag 0x164", kPentraA, 0xFFFF, false, 0x164, 2, 48000, 16, 4, HAL_SUCCESS},
      {"tag 3", kPentraA, 0xFFFF, false, 3, 2, 48000, 16, 4, HAL_FORMAT_NOT_SUPPORTED},
      {"tag before rate", kPentraA, 0xFFFF, false, 3, 2, 1, 16, 4, HAL_FORMAT_NOT_SUPPORTED},
      {"8 bits", kPentraA, 0xFFFF, false, 1, 2, 48000, 8, 2, HAL_SUCCESS},
      {"20 bits", kPentraA, 0xFFFF, false, 1, 2, 48000, 20, 5, HAL_FORMAT_NOT_SUPPORTED},
      {"0 channels", kPentraA, 0xFFFF, false, 1, 0, 48000, 16, 0, HAL_FORMAT_NOT_SUPPORTED},
      {"6 channels, multichannel", kPentraA, 0xFFFF, false, 1, 6, 48000, 16, 12, HAL_SUCCESS},
      {"16 channels, multichannel", kPentraA, 0xFFFF, false, 1, 16, 48000, 32, 64, HAL_SUCCESS},
      {"17 channels", kPentraA, 0xFFFF, false, 1, 17, 48000, 32, 68, HAL_FORMAT_NOT_SUPPORTED},
      {"6 channels, no multichannel", kPentraA, kOld, false, 1, 6, 48000, 16, 12, HAL_FORMAT_NOT_SUPPORTED},
      {"2 channels, no multichannel", kPentraA, kOld, false, 1, 2, 48000, 16, 4, HAL_SUCCESS},
      {"channels before rate", kPentraA, kOld, false, 1, 6, 1, 16, 12, HAL_FORMAT_NOT_SUPPORTED},
      {"7999", kPentraA, 0xFFFF, false, 1, 2, 7999, 16, 4, HAL_RATE_NOT_POSSIBLE},
      {"8000", kPentraA, 0xFFFF, false, 1, 2, 8000, 16, 4, HAL_SUCCESS},
      {"215000", kPentraA, 0xFFFF, false, 1, 2, 215000, 16, 4, HAL_SUCCESS},
      {"215001", kPentraA, 0xFFFF, false, 1, 2, 215001, 16, 4, HAL_RATE_NOT_POSSIBLE},
      {"below the digital clock", kDigra, 0xFFFF, false, 1, 2, 31999, 16, 4, HAL_RATE_NOT_POSSIBLE},
      {"above the digital clock", kDigra, 0xFFFF, false, 1, 2, 192001, 16, 4, HAL_RATE_NOT_POSSIBLE},
      {"lowest digital rate", kDigra, 0xFFFF, false, 1, 2, 32000, 16, 4, HAL_SUCCESS},
      {"rate locked, other rate", kPentraA, 0xFFFF, true, 1, 2, 48000, 16, 4, HAL_RATE_NOT_POSSIBLE},
      {"rate locked, same rate", kPentraA, 0xFFFF, true, 1, 2, 44100, 16, 4, HAL_SUCCESS},
      {"rate before block align", kPentraA, 0xFFFF, false, 1, 2, 215001, 16, 3, HAL_RATE_NOT_POSSIBLE},
      {"24-bit stereo, align 6", kPentraA, 0xFFFF, false, 1, 2, 48000, 24, 6, HAL_SUCCESS},
      {"24-bit stereo, align 8", kPentraA, 0xFFFF, false, 1, 2, 48000, 24, 8, HAL_FORMAT_NOT_SUPPORTED},
  };
  // Each row builds its own card, so a locked clock cannot leak into the next row.
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    WaveCard card(Config(c.model, c.firmware));
    CHalSampleClock* clock = card.adapter.GetSampleClock();
    // The locked rows depend on this starting rate: under the lock 48000 must fail and 44100 must
    // pass.
    ASSERT_EQ(44100, clock->GetRate());
    if (c.rateLocked) {
      ASSERT_EQ(HAL_SUCCESS, clock->SetControl(CONTROL_CLOCKRATE_LOCK, 1));
    }
    // Validation looks at the card, not at what this device may carry. Limits that depend on the
    // device number show up only in Start, as the multichannel tests below check.
    EXPECT_EQ(c.expected, card.Device(0)->ValidateFormat(c.tag, c.channels, c.rate, c.bits, c.align));
  }
}

TEST(WaveDevice, DefaultsSetFormatAndBufferSize) {
  WaveCard card(Config(kPentraA));
  CHalWaveDevice* rec = card.Device(3);
  CHalWaveDevice* play = card.Play(2);
  // Destination and source together name a device in mixer reports. A record device has a record
  // line of its own and no source; a play device reports under LINE_OUT_1 and is told apart by its
  // play line.
  EXPECT_EQ(LINE_RECORD_0 + 3, rec->GetMixerDestination());
  EXPECT_EQ(LINE_NO_SOURCE, rec->GetMixerSource());
  EXPECT_EQ(LINE_OUT_1, play->GetMixerDestination());
  EXPECT_EQ(LINE_PLAY_0 + 2, play->GetMixerSource());
  EXPECT_EQ(0x00040220u, card.mixer->GetSampleFormatWord(true, 3));  // PCM, 2 channels, 32 bits

  // A refused format must leave the old one whole, so the width still reads 32 afterwards.
  EXPECT_EQ(HAL_FORMAT_NOT_SUPPORTED, rec->SetFormat(1, 2, 48000, 24, 8));
  EXPECT_EQ(32, rec->GetBitsPerSample());
  EXPECT_EQ(HAL_SUCCESS, rec->SetFormat(1, 1, 48000, 24, 3));
  EXPECT_EQ(24, rec->GetBitsPerSample());
  EXPECT_EQ(1, rec->GetChannels());

  // The request for 4096 reads back as 2048, so the size is capped. The second call goes through
  // the device but is read from the adapter, which shows that the size belongs to the card and not
  // to one device.
  rec->SetBufferSize(4096);
  EXPECT_EQ(2048u, rec->GetBufferSize());
  rec->SetBufferSize(512);
  EXPECT_EQ(512u, card.adapter.GetBufferSize());

  // A record device starts with nothing queued. While it runs even a valid format is refused, and
  // the mono setting made above stays.
  ASSERT_EQ(HAL_SUCCESS, rec->Start());
  EXPECT_EQ(HAL_NOT_AVAILABLE, rec->SetFormat(1, 2, 48000, 16, 4));
  EXPECT_EQ(1, rec->GetChannels());
  rec->Stop();
}

// Expected register values for one card family. The images hold the full control word of a running
// device, except for bits 22 to 25, which the test masks out.
struct FamilyCase {
  const char* what;
  USHORT model;
  USHORT firmware;
  ULONG recordImage;  // record device 0 running, 24-bit stereo
  ULONG playImage;    // first play device running, 16-bit mono
  ULONG prefetch;     // bits of the play list's prefetch step
  ULONG stopMask;
};

TEST(WaveDevice, StartAndStopPerFamily) {
  // The play images use width code 1 for 16 bits: 1 << 14 is 0x4000 on PCI and 1 << 2 is 0x4 on
  // PCIe, with the stereo bit clear for mono. The stop masks cover the start and list running bits
  // but not the width and stereo bits, so those may stay set after a stop.
  const FamilyCase cases[] = {
      // width 2 << 14, stereo bit 16, list running bit 20, start bit 12
      {"PCI analog", kPentraA, 0xFFFF, 0x8000 | 0x10000 | 0x100000 | 0x1000, 0x4000 | 0x100000 | 0x1000, 0x10300000, 0x163FFF},
      {"PCI digital", kDigra, 0xFFFF, 0x8000 | 0x10000 | 0x100000 | 0x1000, 0x4000 | 0x100000 | 0x1000, 0x10300000, 0x163FFF},
      // width 2 << 2, stereo bit 4, list running bit 8, start bit 0
      {"PCIe digital, buffer lists", kDigrae, Fw(12, 11), 0x8 | 0x10 | 0x100 | 0x1, 0x4 | 0x100 | 0x1, 0x700, 0x103},
  };
  for (const FamilyCase& c : cases) {
    SCOPED_TRACE(c.what);
    WaveCard card(Config(c.model, c.firmware));
    CHalWaveDevice* rec = card.Device(0);
    CHalWaveDevice* play = card.Play(0);
    ASSERT_EQ(HAL_SUCCESS, rec->SetFormat(1, 2, 48000, 24, 6));
    card.changes.clear();
    ASSERT_EQ(HAL_SUCCESS, play->SetFormat(1, 1, 48000, 16, 2));
    card.Feed(rec);
    card.Feed(play);

    ASSERT_EQ(HAL_SUCCESS, rec->Start());
    EXPECT_TRUE(rec->IsRunning());
    // The start moves the sample clock to the rate of the format; setting the format is not what
    // the test relies on.
    EXPECT_EQ(48000, card.adapter.GetSampleClock()->GetRate());
    const ULONG recReg = 128 + rec->GetSlot();
    EXPECT_EQ(c.recordImage, card.sim.Peek(recReg) & ~0x03C00000u);
    // A record list starts at once: the composed word, then the start, no prefetch.
    const auto recWrites = card.sim.WritesTo(recReg);
    ASSERT_EQ(2u, recWrites.size());
    // The first write is the final image without its list running and start bits. On PCI 0x119000
    // loses 0x101000 and leaves 0x18000; on PCIe 0x119 loses 0x101 and leaves 0x18.
    EXPECT_EQ(c.recordImage & ~(c.model == kDigrae ? 0x101u : 0x101000u), recWrites[0]);
    // The low byte is the sample width and the next one the channel count, so 0x218 is 2 channels
    // of 0x18 = 24 bits. 0x80000 is the active flag, which the stop must clear again.
    EXPECT_EQ(0x00040000u | 0x80000 | 0x218, card.mixer->GetSampleFormatWord(true, 0));  // active, 2 x 24 bits
    // Dither is checked only on cards whose mixer has inputs. Stereo device 0 feeds record
    // channels 0 and 1, and both must take the width of the format.
    if (card.adapter.GetMixer()->GetNumInputs() > 0) {
      EXPECT_EQ(24u, card.mixer->GetRecordChannel(0)->GetDitherWidth());
      EXPECT_EQ(24u, card.mixer->GetRecordChannel(1)->GetDitherWidth());
    }
    // Each report is searched for instead of comparing the whole list, because the log also spans
    // the play device's SetFormat and the clock change.
    for (const Change& ch : {Change{LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_OVERRUN_COUNT},
                             Change{LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT}}) {
      EXPECT_NE(card.changes.end(), std::find(card.changes.begin(), card.changes.end(), ch));
    }

    // A play list starts only once the card has taken its first descriptor.
    ASSERT_EQ(HAL_SUCCESS, play->Start());
    const ULONG playReg = 128 + play->GetSlot();
    EXPECT_EQ(c.playImage, card.sim.Peek(playReg) & ~0x03C00000u);
    const auto playWrites = card.sim.WritesTo(playReg);
    ASSERT_EQ(3u, playWrites.size());  // composed word, prefetch, start
    // Every prefetch bit must be set in the second write. The other bits of that word are not
    // compared here.
    EXPECT_EQ(c.prefetch, playWrites[1] & c.prefetch);
    // 0x101001 joins PCI bits 20 and 12 with PCIe bit 0, so one mask serves all rows.
    EXPECT_EQ(c.playImage & 0x101001u, playWrites[2] & 0x101001u);
    // The start bit, bit 12 on PCI or bit 0 on PCIe, must still be clear during the prefetch.
    EXPECT_EQ(0u, playWrites[1] & 0x1001u);

    // Cleared so that the stop's reports can be compared exactly: the sample format is the only
    // one.
    card.changes.clear();
    EXPECT_EQ(HAL_SUCCESS, rec->Stop());
    EXPECT_FALSE(rec->IsRunning());
    EXPECT_EQ(0u, card.sim.Peek(recReg) & c.stopMask);
    EXPECT_EQ(0u, card.mixer->GetSampleFormatWord(true, 0) & 0x80000);
    EXPECT_EQ((std::vector<Change>{{LINE_RECORD_0, LINE_NO_SOURCE, CONTROL_SAMPLE_FORMAT}}), card.changes);
    EXPECT_EQ(HAL_SUCCESS, play->Stop());
    EXPECT_EQ(0u, card.sim.Peek(playReg) & c.stopMask);
  }
}

// Stop may be called without a start. It still sends its report, and register 128 + 9 of Play(1),
// which is device 9, must be untouched or zero.
TEST(WaveDevice, StopOfANeverStartedDeviceStillReportsTheFormat) {
  WaveCard card(Config(kPentraA));
  card.Play(1)->Stop();
  EXPECT_EQ((std::vector<Change>{{LINE_OUT_1, LINE_PLAY_0 + 1, CONTROL_SAMPLE_FORMAT}}), card.changes);
  EXPECT_TRUE(card.sim.WritesTo(128 + 9).empty() || card.sim.Peek(128 + 9) == 0);
}

// SetFormat accepts six channels on device 1 and only Start refuses them. The transfer then stays
// active although nothing runs and the control register was never written, so a caller must call
// Stop after a failed start too.
TEST(WaveDevice, FailedStartLeavesTheTransferActiveUntilStop) {
  WaveCard card(Config(kPentraA));
  CHalWaveDevice* d = card.Device(1);
  ASSERT_EQ(HAL_SUCCESS, d->SetFormat(1, 6, 48000, 16, 12));
  EXPECT_EQ(HAL_FORMAT_NOT_SUPPORTED, d->Start());  // only device 0 records multichannel
  EXPECT_FALSE(d->IsRunning());
  EXPECT_TRUE(d->IsTransferActive());
  EXPECT_TRUE(card.sim.WritesTo(128 + 1).empty());
  d->Stop();
  EXPECT_FALSE(d->IsTransferActive());
}

// The claim field holds channels - 1, at bit 16 for record and at bit 20 for play. Six channels
// give 5 << 16 or 5 << 20, sixteen give 15 << 16.
struct ClaimCase {
  const char* what;
  ULONG device;  // index; 8 is the first play device of a PCI card
  LONG channels;
  HalStatus expected;
  ULONG register68;  // claim field after the start (bits 16-23)
};

TEST(WaveDevice, MultichannelClaims) {
  // All these formats pass SetFormat, so the expected status is that of Start. Five channels on
  // device 0 end in HAL_BUSY, while a device that is not the first of its direction gets
  // HAL_FORMAT_NOT_SUPPORTED.
  const ClaimCase cases[] = {
      {"6 on record device 0", 0, 6, HAL_SUCCESS, 5u << 16},
      {"6 on the first play device", 8, 6, HAL_SUCCESS, 5u << 20},
      {"16 on record device 0", 0, 16, HAL_SUCCESS, 15u << 16},
      {"6 on record device 1", 1, 6, HAL_FORMAT_NOT_SUPPORTED, 0},
      {"6 on play device 9", 9, 6, HAL_FORMAT_NOT_SUPPORTED, 0},
      {"5 on record device 0", 0, 5, HAL_BUSY, 0},
  };
  for (const ClaimCase& c : cases) {
    SCOPED_TRACE(c.what);
    WaveCard card(Config(kPentraA));
    CHalWaveDevice* d = card.Device(c.device);
    ASSERT_EQ(HAL_SUCCESS, d->SetFormat(1, c.channels, 48000, 16, 2 * c.channels));
    card.Feed(d);
    EXPECT_EQ(c.expected, d->Start());
    // The mask spans the record and the play half, so a claim made for the wrong direction would
    // fail here as well.
    EXPECT_EQ(c.register68, card.sim.Peek(68) & 0xFF0000);
    // A refused start must leave no trace: no control word written and no neighbour claimed.
    if (c.expected != HAL_SUCCESS) {
      EXPECT_TRUE(card.sim.WritesTo(128 + c.device).empty());
      EXPECT_FALSE(card.Device(c.device + 1)->IsClaimed());
      continue;
    }
    // The other devices of the direction are taken, and given back at stop.
    EXPECT_TRUE(card.Device(c.device + 1)->IsClaimed());
    // A claimed neighbour cannot be opened, which keeps a second stream off channels the first one
    // uses.
    EXPECT_EQ(HAL_BUSY, card.Device(c.device + 1)->Open());
    d->Stop();
    EXPECT_EQ(0u, card.sim.Peek(68) & 0xFF0000);
    EXPECT_FALSE(card.Device(c.device + 1)->IsClaimed());
  }
}

TEST(WaveDevice, MultichannelBeyondTheDevicesOfTheDirectionIsRefused) {
  // Two record devices carry four channels; a stream of more would claim devices that are not there.
  vorn::sim::CardConfig config = Config(kDigrae, Fw(12, 11), 4);
  WaveCard card(config);
  ASSERT_EQ(2u, card.adapter.GetNumRecordDevices());
  ASSERT_TRUE(card.adapter.HasMultichannel());
  CHalWaveDevice* d = card.Device(0);
  // The card has multichannel, so SetFormat takes 16 channels, and Start has to compare them with
  // the two devices present. Register 68 stays unwritten, so the refusal comes before any claim.
  ASSERT_EQ(HAL_SUCCESS, d->SetFormat(1, 16, 48000, 16, 32));
  EXPECT_EQ(HAL_FORMAT_NOT_SUPPORTED, d->Start());
  EXPECT_TRUE(card.sim.WritesTo(68).empty());
  d->Stop();
  // Four channels are exactly what two stereo devices hold, and the field reads 4 - 1 = 3.
  ASSERT_EQ(HAL_SUCCESS, d->SetFormat(1, 4, 48000, 16, 8));
  card.Feed(d);
  EXPECT_EQ(HAL_SUCCESS, d->Start());
  EXPECT_EQ(3u << 16, card.sim.Peek(68) & 0xFF0000);
  d->Stop();
}

// With the user's lock set first, a start must still set the dither width and route a bitstream,
// since these are the driver's own changes.
TEST(WaveDevice, OwnChangesPassAUsersMixerLock) {
  WaveCard card(Config(kPentraA));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_LOCK, 1));
  CHalWaveDevice* rec = card.Device(0);
  ASSERT_EQ(HAL_SUCCESS, rec->SetFormat(1, 2, 48000, 16, 4));
  card.Feed(rec);
  ASSERT_EQ(HAL_SUCCESS, rec->Start());
  EXPECT_EQ(16u, card.mixer->GetRecordChannel(0)->GetDitherWidth());
  EXPECT_EQ(16u, card.mixer->GetRecordChannel(1)->GetDitherWidth());

  CHalWaveDevice* play = card.Play(0);  // device 8: left channel 16, right 17
  ASSERT_EQ(HAL_SUCCESS, play->SetFormat(0x92, 2, 48000, 16, 4));
  card.Feed(play);
  ASSERT_EQ(HAL_SUCCESS, play->Start());
  CHalOutputLine4* line7 = card.mixer->GetOutputLine4(LINE_OUT_7);
  // Input 2 counts from zero and is the third mix. Device 8 has left channel 2 * 8 = 16.
  EXPECT_EQ(16u, line7->GetInputSource(2));
  EXPECT_EQ(0xFFFFu, line7->GetInputVolume(2));
  // The lock must still be on: the driver's changes go past it without releasing it.
  EXPECT_TRUE(card.mixer->IsLocked());
}

TEST(WaveDevice, NonPcmRoutingOnAnAnalogPlayDevice) {
  WaveCard card(Config(kPentraA));
  CHalWaveDevice* play = card.Play(0);  // device 8
  const ULONG left = 2 * play->GetDeviceNumber();
  // Line 2 plays the device's right channel on its second mix, line 5 its left on the fourth;
  // line 3 plays another device.
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_2, LINE_PLAYMIX_2, CONTROL_SOURCE, left + 1));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_5, LINE_PLAYMIX_4, CONTROL_SOURCE, left));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_3, LINE_PLAYMIX_1, CONTROL_SOURCE, left + 2));
  // Any other analog mix that reads 16 or 17 is moved to source 0. Otherwise it would be muted at
  // the start too and add reports to the exact list below.
  for (USHORT d : {LINE_OUT_1, LINE_OUT_2, LINE_OUT_3, LINE_OUT_4, LINE_OUT_5, LINE_OUT_6}) {
    for (USHORT m = LINE_PLAYMIX_1; m <= LINE_PLAYMIX_4; ++m) {
      ULONG s = 0;
      card.Get(d, m, CONTROL_SOURCE, &s);
      if ((s == left || s == left + 1) && !(d == LINE_OUT_2 && m == LINE_PLAYMIX_2) && !(d == LINE_OUT_5 && m == LINE_PLAYMIX_4)) {
        ASSERT_EQ(HAL_SUCCESS, card.Set(d, m, CONTROL_SOURCE, 0));  // keep the fixture to the two lines above
      }
    }
  }
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_7, LINE_PLAYMIX_3, CONTROL_PHASE, 1));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_OUT_8, LINE_NO_SOURCE, CONTROL_DITHER, 1));
  ASSERT_EQ(HAL_SUCCESS, play->SetFormat(0x164, 2, 48000, 16, 4));
  card.Feed(play);
  // The clock is put at the format's rate before the log is cleared, so the start has no rate
  // change to report.
  ASSERT_EQ(HAL_SUCCESS, card.adapter.GetSampleClock()->SetRate(48000, false));
  card.changes.clear();
  ASSERT_EQ(HAL_SUCCESS, play->Start());

  const USHORT src = LINE_PLAY_0;
  const std::vector<Change> expected = {
      {LINE_OUT_1, src, CONTROL_OVERRUN_COUNT},   {LINE_OUT_1, src, CONTROL_SAMPLE_FORMAT},
      {LINE_OUT_2, LINE_PLAYMIX_2, CONTROL_MUTE}, {LINE_OUT_5, LINE_PLAYMIX_4, CONTROL_MUTE},
      {LINE_OUT_7, LINE_PLAYMIX_1, CONTROL_MUTE}, {LINE_OUT_8, LINE_PLAYMIX_1, CONTROL_MUTE},
      {LINE_OUT_7, LINE_PLAYMIX_2, CONTROL_MUTE}, {LINE_OUT_8, LINE_PLAYMIX_2, CONTROL_MUTE},
      {LINE_OUT_7, LINE_PLAYMIX_3, CONTROL_MUTE}, {LINE_OUT_8, LINE_PLAYMIX_3, CONTROL_MUTE},
      {LINE_OUT_7, LINE_PLAYMIX_4, CONTROL_MUTE}, {LINE_OUT_8, LINE_PLAYMIX_4, CONTROL_MUTE},
      {LINE_OUT_7, LINE_PLAYMIX_3, CONTROL_SOURCE}, {LINE_OUT_8, LINE_PLAYMIX_3, CONTROL_SOURCE},
      {LINE_OUT_7, LINE_PLAYMIX_3, CONTROL_VOLUME}, {LINE_OUT_8, LINE_PLAYMIX_3, CONTROL_VOLUME},
      {LINE_OUT_7, LINE_NO_SOURCE, CONTROL_VOLUME}, {LINE_OUT_8, LINE_NO_SOURCE, CONTROL_VOLUME},
      {LINE_OUT_7, LINE_NO_SOURCE, CONTROL_DITHER}, {LINE_OUT_8, LINE_NO_SOURCE, CONTROL_DITHER},
      {LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT_STATUS},
  };
  EXPECT_EQ(expected, card.changes);

  EXPECT_EQ(1u, card.Value(LINE_OUT_2, LINE_PLAYMIX_2, CONTROL_MUTE));
  EXPECT_EQ(1u, card.Value(LINE_OUT_5, LINE_PLAYMIX_4, CONTROL_MUTE));
  EXPECT_EQ(0u, card.Value(LINE_OUT_3, LINE_PLAYMIX_1, CONTROL_MUTE));
  for (USHORT k = 0; k < 2; ++k) {
    const USHORT d = LINE_OUT_7 + k;
    SCOPED_TRACE(d);
    for (USHORT m = LINE_PLAYMIX_1; m <= LINE_PLAYMIX_4; ++m) {
      // The third mix is the one left open, so nothing else is added to the bitstream.
      EXPECT_EQ(m == LINE_PLAYMIX_3 ? 0u : 1u, card.Value(d, m, CONTROL_MUTE));
    }
    EXPECT_EQ(left + k, card.Value(d, LINE_PLAYMIX_3, CONTROL_SOURCE));
    // Volumes at full scale, phase off and dither off let the samples through unaltered; a changed
    // bit would spoil the encoded data.
    EXPECT_EQ(0xFFFFu, card.Value(d, LINE_PLAYMIX_3, CONTROL_VOLUME));
    EXPECT_EQ(0xFFFFu, card.Value(d, LINE_NO_SOURCE, CONTROL_VOLUME));
    EXPECT_EQ(0u, card.Value(d, LINE_PLAYMIX_3, CONTROL_PHASE));
    EXPECT_EQ(0u, card.Value(d, LINE_NO_SOURCE, CONTROL_DITHER));
  }
  play->Stop();

  // PCM on the same device, and a bitstream on a record device, route nothing.
  for (auto [device, tag] : {std::pair<ULONG, USHORT>{8, 1}, std::pair<ULONG, USHORT>{0, 0x92}}) {
    CHalWaveDevice* d = card.Device(device);
    ASSERT_EQ(HAL_SUCCESS, d->SetFormat(tag, 2, 48000, 16, 4));
    card.Feed(d);
    card.changes.clear();
    ASSERT_EQ(HAL_SUCCESS, d->Start());
    EXPECT_EQ(2u, card.changes.size());
    d->Stop();
  }
}

// One interrupt: the status flags and limit argument going in, the event expected, and whether the
// finished entry leaves the list.
struct ServiceCase {
  const char* what;
  ULONG status;  // PCI status register flags set by the card
  bool limit;
  ULONG event;
  bool retired;
};

TEST(WaveDevice, ServiceEvents) {
  // The combined rows fix the priority: overrun beats limit, and limit beats ran empty. With no
  // flag and no limit the event is a plain buffer done. An overrun retires nothing.
  const ServiceCase cases[] = {
      {"done", 0, false, HAL_EVENT_BUFFER_DONE, true},
      {"limit", 0, true, HAL_EVENT_LIMIT, true},
      {"ran empty", 1u << 15, false, HAL_EVENT_LIST_EMPTY, true},
      {"limit over ran empty", 1u << 15, true, HAL_EVENT_LIMIT, true},
      {"overrun", 1u << 16, false, HAL_EVENT_OVERRUN, false},
      {"overrun over limit", 1u << 16, true, HAL_EVENT_OVERRUN, false},
  };
  for (const ServiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    WaveCard card(Config(kPentraA));
    CHalWaveDevice* d = card.Device(2);
    haltest::Recorder recorder;
    recorder.Listen(d);
    // Two entries make retirement measurable: one left means exactly one was taken, even when the
    // card reports that it ran empty, and two left means none was.
    card.Feed(d);
    card.Feed(d);
    // Register 144 + 2 is the status of device 2. The handler copies the flags, so it does not
    // depend on the loop variable.
    card.sim.SetReadHandler(144 + 2, [s = c.status] { return s; });
    EXPECT_EQ(HAL_SUCCESS, d->Service(c.limit));
    // Comparing the whole vector also proves that one service call sends a single event, even when
    // two conditions hold.
    EXPECT_EQ((std::vector<haltest::Event>{{2, c.event}}), recorder.events);
    EXPECT_EQ(c.retired ? 1u : 2u, d->GetBufferList()->GetPending());
    EXPECT_EQ(c.event == HAL_EVENT_OVERRUN ? 1u : 0u, d->GetOverrunCount());
  }
}
