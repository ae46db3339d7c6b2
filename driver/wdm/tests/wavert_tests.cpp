// The WaveRT wave filters: formats and intersections, buffers and their segments, states, the
// interrupt service, power, and streams end to end through pins of the filter on simulated cards
// (the card's loopback sends what a play stream played back into the record stream).
#include <platform/portcls.h>

#include <cstring>
#include <functional>

#include <vorn_ids.h>

#include "HalSampleClock.h"
#include "HalWaveDevice.h"
#include "HalWaveDmaDevice.h"
#include "VornMixer.h"
#include "VornMixerCore.h"
#include "VornMixerDescription.h"
#include "VornWaveRT.h"
#include "driver_fixture.h"
#include "wave_fixture.h"
#include "sim/PluggedCard.h"
#include "sim/SimStreamPump.h"

using namespace wdmtest;

namespace {

// Fixture for the tests below. It adds typed access to a wave filter's miniport and to the mixer's
// change counter, so that a test can send requests through a pin and then compare them with the
// stream and HAL objects behind it.
class WaveRTTest : public WaveTest {
 protected:
  // Finds the filter by name on the given card, so with two cards started the caller's card
  // decides which miniport comes back.
  CMiniportWaveRT* Miniport(Plugged& p, const char16_t* name = u"Wave1") {
    return MiniportOf<CMiniportWaveRT, IMiniportWaveRT>(p, name);
  }
  // Reads the running count of mixer changes. The loopback test takes it before and after starting
  // its streams and looks at the difference, so the absolute value does not matter.
  static ULONGLONG Counter(CVornAdapter* a) { return a->GetMixer()->GetCore()->GetChanges().GetCounter(); }
};

// ---- Formats ------------------------------------------------------------------------------------

TEST_F(WaveRTTest, ValidateFormatTable) {
  Plugged& p = StartCard(Card(kDigrae));  // PCIe digital clock: 32 to 192 kHz
  CMiniportWaveRT* m = Miniport(p);
  struct Row {
    const char* what;
    // Edits one aspect of a format that is otherwise accepted, so a refusal can be traced to that
    // single change.
    std::function<void(Format&)> change;
    bool extensible;
    NTSTATUS expected;
  };
  // Several rows sit one step past a limit. A plain format needs 64 bytes of header plus 18 of
  // WAVEFORMATEX, 82 in all, so 81 fails. An extensible one needs 64 + 40 = 104, so 103 fails, and
  // its cbSize must cover the 22 extra bytes, so 21 fails. Channels are tried on both sides of the
  // limit, at 16 and 17.
  const Row rows[] = {
      {"16-bit stereo", [](Format&) {}, false, STATUS_SUCCESS},
      {"32-bit extensible", [](Format& f) { f.Wave().wBitsPerSample = 32; }, true, STATUS_SUCCESS},
      {"24 bits", [](Format& f) { f.Wave().wBitsPerSample = 24; }, false, STATUS_INVALID_PARAMETER},
      {"no channels", [](Format& f) { f.Wave().nChannels = 0; }, false, STATUS_INVALID_PARAMETER},
      {"17 channels", [](Format& f) { f.Wave().nChannels = 17; }, false, STATUS_INVALID_PARAMETER},
      {"16 channels", [](Format& f) { f.Wave().nChannels = 16; }, false, STATUS_SUCCESS},
      {"below the clock", [](Format& f) { f.Wave().nSamplesPerSec = 22050; }, false, STATUS_INVALID_PARAMETER},
      {"above the clock", [](Format& f) { f.Wave().nSamplesPerSec = 200000; }, false, STATUS_INVALID_PARAMETER},
      {"not audio", [](Format& f) { f.f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_MUSIC; }, false,
       STATUS_INVALID_PARAMETER},
      {"analog subtype", [](Format& f) { f.f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG; }, false,
       STATUS_INVALID_PARAMETER},
      {"wildcard subtype", [](Format& f) { f.f.DataFormat.SubFormat = GUID_NULL; }, false, STATUS_SUCCESS},
      {"no specifier", [](Format& f) { f.f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_NONE; }, false,
       STATUS_INVALID_PARAMETER},
      {"short", [](Format& f) { f.f.DataFormat.FormatSize = 81; }, false, STATUS_INVALID_PARAMETER},
      {"tag 3", [](Format& f) { f.Wave().wFormatTag = 3; }, false, STATUS_INVALID_PARAMETER},
      {"AC-3 tag", [](Format& f) { f.Wave().wFormatTag = 0x92; }, false, STATUS_SUCCESS},
      {"extensible too short", [](Format& f) { f.f.DataFormat.FormatSize = 103; }, true, STATUS_INVALID_PARAMETER},
      {"extensible cbSize", [](Format& f) { f.Wave().cbSize = 21; }, true, STATUS_INVALID_PARAMETER},
      {"extensible analog", [](Format& f) { f.f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG; }, true,
       STATUS_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    // Built anew for each row, so a change made by one row cannot leak into the next.
    Format f(2, 16, 48000, row.extensible);
    row.change(f);
    EXPECT_EQ(m->ValidateFormat(f.Get()), row.expected) << row.what;
  }

  // A DirectSound format carries its wave format behind the buffer description, at 72.
  KSDATAFORMAT_DSOUND ds = {};
  ds.DataFormat.FormatSize = sizeof ds;
  ds.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  ds.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  ds.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
  ds.BufferDesc.WaveFormatEx = Format(2, 16, 48000).Wave();
  EXPECT_EQ(m->ValidateFormat(&ds.DataFormat), STATUS_SUCCESS);
  // One byte less than the 72 + 18 = 90 bytes that hold the whole wave format.
  ds.DataFormat.FormatSize = 89;
  EXPECT_EQ(m->ValidateFormat(&ds.DataFormat), STATUS_INVALID_PARAMETER);
}

TEST_F(WaveRTTest, AFixedClockTakesOnlyItsOwnRate) {
  Plugged& p = StartCard(Card(kDigrae));
  CMiniportWaveRT* m = Miniport(p);
  CHalSampleClock* clock = Adapter(0)->GetHalAdapter()->GetSampleClock();
  {
    CVornHalLock lock(Adapter(0));
    // The rate is set before the rate lock goes on, so 48000 is the value that the lock then
    // holds. Both steps run under the HAL lock, whose scope ends before the miniport is asked.
    ASSERT_EQ(clock->SetRate(48000, false), HAL_SUCCESS);
    clock->SetControl(CONTROL_CLOCKRATE_LOCK, 1);
  }
  // 44100 lies within this card's 32 to 192 kHz, so the refusal comes from the locked clock and
  // not from the range.
  EXPECT_EQ(m->ValidateFormat(Format(2, 16, 44100).Get()), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(m->ValidateFormat(Format(2, 16, 48000).Get()), STATUS_SUCCESS);
  // Intersection offers the clock's rate whatever the program asked.
  auto client = ClientRange(2, 32, 44100, 44100);
  // The filter's side of the intersection is kept wide, so it does not restrict the rate and the
  // locked clock alone decides the outcome.
  KSDATARANGE_AUDIO own = ClientRange(8, 32, 8000, 215000);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE out = {};
  ULONG size = 0;
  ASSERT_EQ(m->DataRangeIntersection(0, &client.DataRange, &own.DataRange, sizeof out, &out, &size), STATUS_SUCCESS);
  // The client's range holds nothing but 44100, yet the answer succeeds with 48000. A caller has
  // to read the rate out of the returned format and cannot assume the one it asked for.
  EXPECT_EQ(out.WaveFormatExt.Format.nSamplesPerSec, 48000u);
  CVornHalLock lock(Adapter(0));
  clock->SetControl(CONTROL_CLOCKRATE_LOCK, 0);
}

TEST_F(WaveRTTest, IntersectionTable) {
  Plugged& p = StartCard(Card(kDigrae));
  CMiniportWaveRT* m = Miniport(p, u"Wave2");
  {
    CVornHalLock lock(Adapter(0));
    // 96000 differs from the fixed rates in the table, so a result shows whether its rate came
    // from the clock or from the client.
    ASSERT_EQ(Adapter(0)->GetHalAdapter()->GetSampleClock()->SetRate(96000, false), HAL_SUCCESS);
  }
  // The filter's own range caps the results: a client that allows eight channels still gets two.
  KSDATARANGE_AUDIO own = ClientRange(2, 32, 32000, 192000);
  struct Row {
    const char* what;
    KSDATARANGE_AUDIO client;
    NTSTATUS status;
    WORD channels, bits, valid;
    DWORD rate;
    DWORD mask;
  };
  // The clock's 96000 is used when the client's range contains it. A client that accepts only
  // 44100 gets 44100, because this clock is not locked. 200000 is above the filter's 192000, and
  // 8000 to 22050 ends below its 32000, so both meet nothing. Asking for up to 24 bits gives 24
  // valid bits in a 32-bit container, while 16 stays 16 in 16.
  const Row rows[] = {
      {"a wide range: the clock's rate, 32 bits holding 24", ClientRange(8, 32, 8000, 384000), STATUS_SUCCESS, 2, 32,
       24, 96000, 3},
      {"up to 24 bits: 32-bit container", ClientRange(2, 24, 8000, 384000), STATUS_SUCCESS, 2, 32, 24, 96000, 3},
      {"16 bits", ClientRange(2, 16, 8000, 384000), STATUS_SUCCESS, 2, 16, 16, 96000, 3},
      {"one fixed rate", ClientRange(2, 32, 44100, 44100), STATUS_SUCCESS, 2, 32, 24, 44100, 3},
      {"a fixed rate above the clock is clamped", ClientRange(2, 32, 200000, 200000), STATUS_NO_MATCH, 0, 0, 0, 0, 0},
      {"one channel rounds down to none", ClientRange(1, 32, 8000, 384000), STATUS_NO_MATCH, 0, 0, 0, 0, 0},
      {"rates all below the clock's", ClientRange(2, 32, 8000, 22050), STATUS_NO_MATCH, 0, 0, 0, 0, 0},
  };
  for (const Row& row : rows) {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE out = {};
    ULONG size = 0;
    // The call takes a pointer to a modifiable range and the rows are const, so it works on a
    // copy.
    KSDATARANGE_AUDIO client = row.client;
    NTSTATUS s = m->DataRangeIntersection(0, &client.DataRange, &own.DataRange, sizeof out, &out, &size);
    EXPECT_EQ(s, row.status) << row.what;
    // A row without a match has zeros in its remaining columns, which are not expectations about
    // the output.
    if (s != STATUS_SUCCESS) continue;
    // 64 bytes of KSDATAFORMAT and 40 of WAVEFORMATEXTENSIBLE.
    EXPECT_EQ(size, 104u) << row.what;
    const WAVEFORMATEX& w = out.WaveFormatExt.Format;
    EXPECT_EQ(w.wFormatTag, WAVE_FORMAT_EXTENSIBLE) << row.what;
    EXPECT_EQ(w.nChannels, row.channels) << row.what;
    EXPECT_EQ(w.wBitsPerSample, row.bits) << row.what;
    EXPECT_EQ(out.WaveFormatExt.Samples.wValidBitsPerSample, row.valid) << row.what;
    EXPECT_EQ(w.nSamplesPerSec, row.rate) << row.what;
    EXPECT_EQ(out.WaveFormatExt.dwChannelMask, row.mask) << row.what;
    // The frame follows the container and not the valid bits: 2 channels of 32 bits are 8 bytes
    // although only 24 bits carry sound, and 2 of 16 bits are 4.
    EXPECT_EQ(w.nBlockAlign, row.channels * row.bits / 8) << row.what;
    EXPECT_EQ(out.DataFormat.SampleSize, w.nBlockAlign) << row.what;
  }

  // Sizes: a query, a short buffer; a range too short to carry audio fields meets nothing.
  KSDATARANGE_AUDIO client = ClientRange(2, 32, 8000, 384000);
  ULONG size = 0;
  // A zero-length output is a size query. It returns STATUS_BUFFER_OVERFLOW, which is a warning,
  // together with the needed size, while the 100-byte buffer below is a real but too short output
  // and gets an error.
  EXPECT_EQ(m->DataRangeIntersection(0, &client.DataRange, &own.DataRange, 0, nullptr, &size), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 104u);
  uint8_t small[100];
  EXPECT_EQ(m->DataRangeIntersection(0, &client.DataRange, &own.DataRange, sizeof small, small, &size),
            STATUS_BUFFER_TOO_SMALL);
  KSDATARANGE bare = client.DataRange;
  // Only the plain header is left, and its FormatSize says so. The audio fields must not be read
  // from such a range even though its GUIDs still name audio.
  bare.FormatSize = sizeof bare;
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE out = {};
  EXPECT_EQ(m->DataRangeIntersection(0, &bare, &own.DataRange, sizeof out, &out, &size), STATUS_NO_MATCH);

  // DirectSound: a 90-byte format with the wave format at 72.
  client.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
  // The client's specifier selects the layout of the answer. The 104-byte output has room to spare
  // for the shorter DirectSound format.
  ASSERT_EQ(m->DataRangeIntersection(0, &client.DataRange, &own.DataRange, sizeof out, &out, &size), STATUS_SUCCESS);
  EXPECT_EQ(size, 90u);
  KSDATAFORMAT_DSOUND ds;
  // The answer was written into a variable of the extensible type, so its bytes are copied out to
  // be read through the other layout.
  std::memcpy(&ds, &out, sizeof ds);
  EXPECT_EQ(ds.DataFormat.Specifier, KSDATAFORMAT_SPECIFIER_DSOUND);
  EXPECT_EQ(ds.BufferDesc.WaveFormatEx.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(ds.BufferDesc.WaveFormatEx.nChannels, 2);
  EXPECT_EQ(ds.BufferDesc.WaveFormatEx.cbSize, 0);
  // The DirectSound format it offers is one a stream takes.
  EXPECT_EQ(m->ValidateFormat(&ds.DataFormat), STATUS_SUCCESS);
}

TEST_F(WaveRTTest, Wave1CaptureFollowsTheMultichannelPlayDevice) {
  Plugged& p = StartCard(Card(kDigrae));
  CMiniportWaveRT* m = Miniport(p);
  CVornAdapter* a = Adapter(0);
  KSDATARANGE_AUDIO own = ClientRange(8, 32, 32000, 192000);
  KSDATARANGE_AUDIO client = ClientRange(2, 32, 8000, 384000);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE out = {};
  ULONG size = 0;
  ASSERT_EQ(a->SetDev1Channels(8), STATUS_SUCCESS);
  {
    CVornHalLock lock(a);
    // The play device gets a rate and a channel count that the capture client below does not ask
    // for, so finding them in the capture format shows where they came from.
    a->GetHalAdapter()->GetPlayDmaDevice(0)->SetFormat(1, 2, 88200, 32, 8);
  }
  // Pin 1 is the capture side. The client allows at most two channels, but the answer has the play
  // device's eight at 88200 Hz.
  ASSERT_EQ(m->DataRangeIntersection(1, &client.DataRange, &own.DataRange, sizeof out, &out, &size), STATUS_SUCCESS);
  EXPECT_EQ(out.WaveFormatExt.Format.nChannels, 8);
  EXPECT_EQ(out.WaveFormatExt.Format.nSamplesPerSec, 88200u);
  // Eight bits for eight channels: the low six and bits 9 and 10, which are the side speakers.
  EXPECT_EQ(out.WaveFormatExt.dwChannelMask, 0x63Fu);
  // The render pin, and two channels on the card: the smaller of the two ranges.
  ASSERT_EQ(m->DataRangeIntersection(0, &client.DataRange, &own.DataRange, sizeof out, &out, &size), STATUS_SUCCESS);
  EXPECT_EQ(out.WaveFormatExt.Format.nChannels, 2);
  // The test changes only the card's channel setting here and does not set the device format
  // again. At two channels the capture pin goes back to the client's two.
  ASSERT_EQ(a->SetDev1Channels(2), STATUS_SUCCESS);
  ASSERT_EQ(m->DataRangeIntersection(1, &client.DataRange, &own.DataRange, sizeof out, &out, &size), STATUS_SUCCESS);
  EXPECT_EQ(out.WaveFormatExt.Format.nChannels, 2);
}

// Each card's filters advertise their own card's rates.
TEST_F(WaveRTTest, RangesBelongToTheirCard) {
  Plugged& digrae = StartCard(Card(kDigrae));
  // Both cards are up at the same time, so a range table shared between them would show one card's
  // rates in the other's filter.
  Plugged& dezu = StartCard(Card(kDezu2));
  auto range = [&](Plugged& p) {
    KSDATARANGE_AUDIO r;
    // The descriptor holds pointers to the generic range header, and the audio fields with the two
    // frequencies follow it. The copy takes in the longer structure.
    std::memcpy(&r, Filter(p).description->Pins[0].KsPinDescriptor.DataRanges[0], sizeof r);
    return std::make_pair(r.MinimumSampleFrequency, r.MaximumSampleFrequency);
  };
  EXPECT_EQ(range(digrae), std::make_pair(32000u, 192000u));
  EXPECT_EQ(range(dezu).second, 215000u);
  EXPECT_NE(range(dezu).first, 32000u);
}

TEST_F(WaveRTTest, FilterPropertiesAndModes) {
  Plugged& p = StartCard(Card(kDigrae));
  CVornAdapter* a = Adapter(0);
  PUNKNOWN wave1 = Filter(p).port;
  PUNKNOWN wave2 = Filter(p, u"Wave2").port;

  // Proposed format: Wave1 follows the card's channel setting, Wave2 is always stereo.
  ASSERT_EQ(a->SetDev1Channels(4), STATUS_SUCCESS);
  KSDATAFORMAT_WAVEFORMATEXTENSIBLE f = {};
  ULONG size = sizeof f;
  ASSERT_EQ(vp::SendPropertyRequest(wave1, PCFILTER_NODE, KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT,
                                    KSPROPERTY_TYPE_GET, nullptr, 0, &f, &size),
            STATUS_SUCCESS);
  // The proposal is not the setting itself: a card set to four channels is proposed with eight and
  // the full 0xFF mask.
  EXPECT_EQ(f.WaveFormatExt.Format.nChannels, 8);
  EXPECT_EQ(f.WaveFormatExt.dwChannelMask, 0xFFu);
  ASSERT_EQ(vp::SendPropertyRequest(wave2, PCFILTER_NODE, KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT,
                                    KSPROPERTY_TYPE_GET, nullptr, 0, &f, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(f.WaveFormatExt.Format.nChannels, 2);
  EXPECT_EQ(f.WaveFormatExt.dwChannelMask, 3u);
  // Setting it: stereo 16-bit is taken, six channels are more than Wave2 offers.
  Format offer(2, 16, 48000, true);
  size = sizeof offer.f;
  {
    CVornHalLock lock(a);
    // The clock is brought to the rate of the offer, so between the two requests below only the
    // channel count differs.
    a->GetHalAdapter()->GetSampleClock()->SetRate(48000, false);
  }
  EXPECT_EQ(vp::SendPropertyRequest(wave2, PCFILTER_NODE, KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT,
                                    KSPROPERTY_TYPE_SET, nullptr, 0, &offer.f, &size),
            STATUS_SUCCESS);
  offer.Wave().nChannels = 6;
  EXPECT_EQ(vp::SendPropertyRequest(wave2, PCFILTER_NODE, KSPROPSETID_Pin, KSPROPERTY_PIN_PROPOSEDATAFORMAT,
                                    KSPROPERTY_TYPE_SET, nullptr, 0, &offer.f, &size),
            STATUS_INVALID_DEVICE_REQUEST);

  // Channel configuration on Wave1's DAC node: a refused mask still sets the card to two.
  ULONG mask = 0x3F;
  size = sizeof mask;
  EXPECT_EQ(vp::SendPropertyRequest(wave1, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET,
                                    nullptr, 0, &mask, &size),
            STATUS_SUCCESS);
  ULONG channels = 0;
  a->GetDev1Channels(&channels);
  // Mask 0x3F has six bits set, and the card's channel setting becomes six.
  EXPECT_EQ(channels, 6u);
  mask = 0x07;
  EXPECT_EQ(vp::SendPropertyRequest(wave1, 0, KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG, KSPROPERTY_TYPE_SET,
                                    nullptr, 0, &mask, &size),
            STATUS_INVALID_PARAMETER);
  a->GetDev1Channels(&channels);
  EXPECT_EQ(channels, 2u);
  // After the refusal the miniport reports the new mask although the card is at two channels. The
  // mask and the channel count therefore need not agree, and one cannot be derived from the other.
  EXPECT_EQ(Miniport(p)->GetChannelMask(), 0x07u);

  // Component id: the model, index and adapter in the product, the card's name GUID.
  KSCOMPONENTID id = {};
  size = sizeof id;
  ASSERT_EQ(vp::SendPropertyRequest(wave2, PCFILTER_NODE, KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                                    KSPROPERTY_TYPE_GET, nullptr, 0, &id, &size),
            STATUS_SUCCESS);
  EXPECT_EQ(id.Name.Data2, 0x2802);
  // With the base constant taken off, the low byte is the model number and the index starts at bit
  // 8, where this filter has 1.
  EXPECT_EQ(id.Product.Data1 - 0xE36DC2ACu, (VornMixerModelNumber(0x28) & 0xFFu) | (1u << 8));
  EXPECT_EQ(id.Version, 2u);
  EXPECT_EQ(id.Revision, 24u);

  // Modes: the two streaming pins offer the raw mode, the bridge pins none.
  CMiniportWaveRT* m = Miniport(p);
  ULONG count = 0;
  GUID mode = {};
  // The count goes in as the room available and comes out as the number of modes. With 0 the call
  // fails but leaves 1 in count, which makes the same call succeed the second time.
  EXPECT_EQ(m->GetModes(0, &mode, &count), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(m->GetModes(0, &mode, &count), STATUS_SUCCESS);
  EXPECT_EQ(mode, AUDIO_SIGNALPROCESSINGMODE_RAW);
  EXPECT_EQ(m->GetModes(2, &mode, &count), STATUS_INVALID_PARAMETER);
  auto filter = OpenFilter(p);
  // The same question sent as a property request through the filter's handle, this time for pin 1,
  // so the other streaming pin is covered as well.
  KSP_PIN request = {{KSPROPSETID_AudioSignalProcessing, KSPROPERTY_AUDIOSIGNALPROCESSING_MODES, KSPROPERTY_TYPE_GET},
                     1, 0};
  // The answer is a multiple-item header followed by its entries. There is room for one GUID, 8 +
  // 16 = 24 bytes, which is enough for the single raw mode.
  struct {
    KSMULTIPLE_ITEM header;
    GUID mode;
  } modes = {};
  auto r = filter->Submit(IOCTL_KS_PROPERTY, &request, sizeof request, sizeof modes);
  ASSERT_EQ(r->Wait(), STATUS_SUCCESS);
  std::memcpy(&modes, r->Output().data(), sizeof modes);
  EXPECT_EQ(modes.header.Count, 1u);
  EXPECT_EQ(modes.mode, AUDIO_SIGNALPROCESSINGMODE_RAW);
  filter->Close();
}

// ---- Buffers ------------------------------------------------------------------------------------

TEST_F(WaveRTTest, BufferLaddersAndSegments) {
  struct Row {
    const char* what;
    USHORT model, firmware;
    WORD channels, bits;
    ULONG requested;
    NTSTATUS status;
    ULONG size, segment;
  };
  // The size goes up to the next step, so 1000 bytes become 1024, and is held between 256 bytes
  // and 1 MiB. With buffer lists it is also 16 equal segments of whole frames: six 32-bit channels
  // make a 24-byte frame, 21 of them make 504 bytes, and 16 x 504 = 8064. At the smallest step,
  // 256 / 16 = 16 bytes hold two 8-byte frames.
  const Row rows[] = {
      {"DMA engine, 1000 bytes of 16-bit stereo", kDigrae, Fw(13), 2, 16, 1000, STATUS_SUCCESS, 1024, 0},
      {"buffer lists, 4800 bytes of six 32-bit channels", kDigrae, Fw(12), 6, 32, 4800, STATUS_SUCCESS, 8064, 504},
      {"second layout, six channels", kDigrae, Fw(14), 6, 32, 4800, STATUS_SUCCESS, 6144, 0},
      {"nothing asked: the smallest step", kDigrae, Fw(13), 2, 16, 0, STATUS_SUCCESS, 256, 0},
      {"above the top step", kDigrae, Fw(13), 2, 32, 4u << 20, STATUS_SUCCESS, 1u << 20, 0},
      {"first layout, a 24-byte frame splits at the ring's end", kDigrae, Fw(13), 6, 32, 4800, STATUS_UNSUCCESSFUL, 0, 0},
      {"buffer lists, the smallest step", kDigrae, Fw(12), 2, 32, 0, STATUS_SUCCESS, 256, 16},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Plugged& p = StartCard(Card(row.model, row.firmware));
    auto filter = OpenFilter(p);
    Pin pin = CreatePin(*filter, 0, Format(row.channels, row.bits, 48000));
    // The pin opens in the refused row too. The frame size is turned down only when a buffer is
    // requested.
    ASSERT_EQ(pin.status, STATUS_SUCCESS);
    KSRTAUDIO_BUFFER buffer = {};
    EXPECT_EQ(pin.Buffer(row.requested, 0, &buffer), row.status);
    if (row.status == STATUS_SUCCESS) {
      EXPECT_EQ(buffer.ActualBufferSize, row.size);
      EXPECT_NE(buffer.BufferAddress, nullptr);
      CMiniportWaveRTStream* s = Miniport(p)->GetStream(0);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->GetSegmentSize(), row.segment);
      // The segment count tells the two kinds of card apart: 16 with buffer lists, none with a DMA
      // engine, which runs over the buffer as a whole.
      EXPECT_EQ(s->GetSegmentCount(), row.segment ? 16u : 0u);
      if (row.segment) {
        // Segment addresses follow each other without gaps: with 504-byte segments the last one
        // starts 15 x 504 = 7560 bytes after the first.
        EXPECT_EQ(s->GetSegmentAddress(15) - s->GetSegmentAddress(0), 15ull * row.segment);
        EXPECT_EQ(s->GetSegmentLength(15), row.segment);
      }
      EXPECT_EQ(vp::WaveRTPageSets(), 1u);
    }
    pin.file->Close();
    filter->Close();
    // This also runs for the row whose buffer was refused, so a failed request must leave no pages
    // behind.
    EXPECT_EQ(vp::WaveRTPageSets(), 0u);
    Remove(p);
  }
}

TEST_F(WaveRTTest, WithoutThePortsPagesTheStreamUsesItsOwnBuffer) {
  Plugged& p = StartCard(Card(kDigrae, Fw(12)));
  auto filter = OpenFilter(p);
  Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  ASSERT_EQ(pin.status, STATUS_SUCCESS);
  // Makes one page allocation fail, so the next request has to fall back on memory of the stream's
  // own.
  vp::FailWaveRTPageAllocations(1);
  KSRTAUDIO_BUFFER buffer = {};
  ASSERT_EQ(pin.Buffer(4096, 1, &buffer), STATUS_SUCCESS);
  // No page set is held by the port, although the request succeeded and the buffer has its full
  // size and segments.
  EXPECT_EQ(vp::WaveRTPageSets(), 0u);
  EXPECT_EQ(buffer.ActualBufferSize, 4096u);
  EXPECT_EQ(Miniport(p)->GetStream(0)->GetSegmentCount(), 16u);
  // A second buffer replaces the first (own memory freed), then the close frees the port's.
  ASSERT_EQ(pin.Buffer(8192, 2, &buffer), STATUS_SUCCESS);
  EXPECT_EQ(vp::WaveRTPageSets(), 1u);
  // No memory at all.
  vk::SetContiguousMemoryLimit(1);
  // The single failure armed earlier is used up and has to be set again. With contiguous memory
  // limited as well, both sources of a buffer fail.
  vp::FailWaveRTPageAllocations(1);
  EXPECT_EQ(pin.Buffer(8192, 2, &buffer), STATUS_NO_MEMORY);
  vk::SetContiguousMemoryLimit(0);
  // Both simulated shortages are lifted before the pin closes, so they cannot reach whatever
  // allocates next.
  vp::FailWaveRTPageAllocations(0);
  pin.file->Close();
  filter->Close();
}

// The buffer goes with its segments: a start without one is refused, on both kinds of card.
TEST_F(WaveRTTest, ARunWithoutBufferIsRefused) {
  // One card with buffer lists and one with a DMA engine, since the two start a stream in
  // different ways.
  for (USHORT fw : {Fw(12), Fw(14)}) {
    Plugged& p = StartCard(Card(kDigrae, fw));
    CVornAdapter* a = Adapter(0);
    auto filter = OpenFilter(p);
    Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
    ASSERT_EQ(pin.status, STATUS_SUCCESS);
    EXPECT_EQ(pin.SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL) << fw;
    // A change to RUN passes through the states before it. Only the last step is refused, so the
    // pin stays in PAUSE and does not return to STOP.
    EXPECT_EQ(pin.State(), static_cast<ULONG>(KSSTATE_PAUSE));
    // A running stream suspends the watchdog. A refused start must leave the count balanced, or
    // the watchdog would stay off with no stream to turn it on again.
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
    // A buffer taken and given back again (the port frees it when a new one is asked for; here
    // the failed request of a buffer while paused leaves the old one): still no start.
    EXPECT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    KSRTAUDIO_BUFFER buffer = {};
    ASSERT_EQ(pin.Buffer(4096, 0, &buffer), STATUS_SUCCESS);
    CMiniportWaveRTStream* s = Miniport(p)->GetStream(0);
    ASSERT_NE(s, nullptr);
    // The port's pages and the stream's own memory both fail here, otherwise the fallback would
    // supply a buffer.
    vp::FailWaveRTPageAllocations(1);
    vk::SetContiguousMemoryLimit(1);
    EXPECT_EQ(pin.Buffer(4096, 0, &buffer), STATUS_NO_MEMORY);
    vk::SetContiguousMemoryLimit(0);
    // The old buffer is gone by the time the new request fails. Segment count and size both drop
    // to 0, so the following RUN is refused and cannot start on memory that was given back.
    EXPECT_EQ(s->GetSegmentCount(), 0u);
    EXPECT_EQ(s->GetBufferSize(), 0u);
    EXPECT_EQ(pin.SetState(KSSTATE_RUN), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(s->IsRunning());
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
    pin.file->Close();
    filter->Close();
    Remove(p);
  }
}

TEST_F(WaveRTTest, OneStreamPerHalDevice) {
  Plugged& p = StartCard(Card(kDigrae));
  CVornAdapter* a = Adapter(0);
  {
    CVornHalLock lock(a);
    ASSERT_EQ(a->GetHalAdapter()->GetPlayDmaDevice(0)->Open(), HAL_SUCCESS);  // another claim (ASIO, host play)
  }
  auto filter = OpenFilter(p);
  Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  // The claim belongs to the HAL device and not to the filter, so it keeps a pin out even if the
  // other user never opened one.
  EXPECT_EQ(pin.status, STATUS_DEVICE_BUSY);
  {
    CVornHalLock lock(a);
    a->GetHalAdapter()->GetPlayDmaDevice(0)->Close();
  }
  // The same request succeeds once the other claim is given back, so the refused attempt left
  // nothing behind.
  pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  EXPECT_EQ(pin.status, STATUS_SUCCESS);
  {
    CVornHalLock lock(a);
    EXPECT_TRUE(a->GetHalAdapter()->GetPlayDmaDevice(0)->IsClaimed());
  }
  pin.file->Close();
  {
    CVornHalLock lock(a);
    // Closing the pin gives up the claim at once, while the filter handle is still open.
    EXPECT_FALSE(a->GetHalAdapter()->GetPlayDmaDevice(0)->IsClaimed());
  }
  filter->Close();
}

// ---- Interrupt service ----------------------------------------------------------------------------

TEST_F(WaveRTTest, ServiceBuffersRequeuesFinishedSegmentsAndCountsOverruns) {
  Plugged& p = StartCard(Card(kDigrae, Fw(12)));
  CVornAdapter* a = Adapter(0);
  auto filter = OpenFilter(p);
  Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  ASSERT_EQ(pin.status, STATUS_SUCCESS);
  KSRTAUDIO_BUFFER buffer = {};
  ASSERT_EQ(pin.Buffer(4096, 2, &buffer), STATUS_SUCCESS);  // 16 segments of 256 bytes
  Event event(u"\\BaseNamedObjects\\WaveRTTestService");
  // The event is registered while the stream is stopped, so the first segment already finds it.
  ASSERT_EQ(pin.Event(event.handle, true), STATUS_SUCCESS);
  ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  CMiniportWaveRTStream* s = Miniport(p)->GetStream(0);
  CHalWaveDevice* device = a->GetHalAdapter()->GetPlayDevice(0);
  const ULONG slot = device->GetSlot();
  EXPECT_EQ(a->GetWatchdogSuspendCount(), 1);

  // One segment at a time: no overrun, a notification after segment 0.
  p.card->RunBufferList(slot, 64);
  EXPECT_EQ(s->GetBytesDone(), 256u);
  EXPECT_EQ(s->GetNextSegment(), 1u);
  EXPECT_TRUE(event.TakeSignal());
  EXPECT_EQ(device->GetOverrunCount(), 0u);

  // Three segments finish while the DPC cannot run: the service finds all three, counts two
  // overruns and queues them again; the interrupts it already covered change nothing.
  {
    KIRQL old;
    // DPCs do not run on this processor at DISPATCH_LEVEL, so three finished segments pile up and
    // are handled together once the level is lowered.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    p.card->RunBufferList(slot, 3 * 64);
    KeLowerIrql(old);
  }
  EXPECT_EQ(s->GetBytesDone(), 4u * 256);
  EXPECT_EQ(s->GetNextSegment(), 4u);
  // All 16 segments are queued again. If finished ones were not put back, the list would run dry
  // and playback would stop.
  EXPECT_EQ(device->GetBufferList()->GetPending(), 16u);
  // Segments 1, 2 and 3 finished, and with a count of two only segments 0 and 7 notify.
  EXPECT_FALSE(event.TakeSignal());

  // Notification count 2: after segments 0 and 7.
  std::vector<ULONG> signalled;
  // Four segments are already done, so the loop goes on at 4 and makes one full turn: 4 to 15,
  // then 0 to 3. The signal after 7 therefore comes before the one after 0.
  for (ULONG i = 4; i < 20; ++i) {
    p.card->RunBufferList(slot, 64);
    if (event.TakeSignal()) signalled.push_back(i % 16);
  }
  EXPECT_EQ(signalled, (std::vector<ULONG>{7, 0}));
  EXPECT_EQ(device->GetOverrunCount(), 0u);  // the PCIe generation counts the card's own overruns

  // Position: counts from the start, reduced to the buffer by the port.
  const KSAUDIO_POSITION pos = pin.Position();
  // 5120 bytes played leave 1024 after one turn of the 4096-byte buffer. The write offset is one
  // segment further on, at 1280.
  EXPECT_EQ(pos.PlayOffset, (20u * 256) % 4096);
  EXPECT_EQ(pos.WriteOffset, (21u * 256) % 4096);

  // Paused keeps the place, stopped starts again at 0.
  ASSERT_EQ(pin.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(s->GetBytesDone(), 20u * 256);
  // 20 segments done, modulo 16, is 4. The byte count keeps growing over the wraps while the
  // segment index stays within the ring.
  EXPECT_EQ(s->GetNextSegment(), 4u);
  // Pausing already gives the watchdog back, without waiting for STOP.
  EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
  ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  ASSERT_EQ(pin.SetState(KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(s->GetBytesDone(), 0u);
  EXPECT_EQ(s->GetNextSegment(), 0u);
  EXPECT_EQ(pin.Event(event.handle, false), STATUS_SUCCESS);
  // The first call removed the event, so there is nothing left to unregister.
  EXPECT_EQ(pin.Event(event.handle, false), STATUS_NOT_FOUND);
  pin.file->Close();
  filter->Close();
}

// On the PCI cards the overruns are the driver's count: segments beyond the first that finished
// between two services.
TEST_F(WaveRTTest, SegmentsMissedBetweenServicesAreOverruns) {
  Plugged& p = StartCard(Card(kDigra));
  CVornAdapter* a = Adapter(0);
  auto filter = OpenFilter(p);
  Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  ASSERT_EQ(pin.status, STATUS_SUCCESS);
  KSRTAUDIO_BUFFER buffer = {};
  ASSERT_EQ(pin.Buffer(4096, 1, &buffer), STATUS_SUCCESS);
  ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  CMiniportWaveRTStream* s = Miniport(p)->GetStream(0);
  CHalWaveDevice* device = a->GetHalAdapter()->GetPlayDevice(0);
  {
    KIRQL old;
    // Holds off DPCs, so the three segments count as finished between two services.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    p.card->RunBufferList(device->GetSlot(), 3 * 64);
    KeLowerIrql(old);
  }
  // Whatever interrupt serviced them first found all three.
  {
    // The service routine is called directly here, with the HAL lock held.
    CVornHalLock lock(a);
    s->ServiceBuffers();  // nothing new: no segment counted twice
  }
  EXPECT_EQ(s->GetBytesDone(), 3u * 256);
  // One finished segment per service is normal. Three at once make 3 - 1 = 2 overruns, and the
  // extra call above must not add to them.
  EXPECT_EQ(device->GetOverrunCount(), 2u);
  pin.file->Close();
  filter->Close();
}

TEST_F(WaveRTTest, TheDmaEngineSignalsEachHalfAndReportsItsPosition) {
  Plugged& p = StartCard(Card(kDezu2));
  auto filter = OpenFilter(p);
  Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  ASSERT_EQ(pin.status, STATUS_SUCCESS);
  KSRTAUDIO_BUFFER buffer = {};
  // With two notifications the 8192-byte buffer signals at 4096 and at its end.
  ASSERT_EQ(pin.Buffer(8192, 2, &buffer), STATUS_SUCCESS);
  ASSERT_EQ(buffer.ActualBufferSize, 8192u);
  Event event(u"\\BaseNamedObjects\\WaveRTTestDma");
  ASSERT_EQ(pin.Event(event.handle, true), STATUS_SUCCESS);
  ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  CHalWaveDmaDevice* device = Adapter(0)->GetHalAdapter()->GetPlayDmaDevice(0);
  const ULONG slot = device->GetSlot();
  p.card->AdvanceDevice(slot, 1500);  // 6000 bytes: past the first half
  EXPECT_TRUE(event.TakeSignal());
  const KSAUDIO_POSITION pos = pin.Position();
  EXPECT_EQ(pos.PlayOffset, 6000u);
  // The write offset is half a buffer ahead of the play position: 6000 + 4096 = 10096, which wraps
  // at 8192 to 1904.
  EXPECT_EQ(pos.WriteOffset, 1904u);
  // Another 4000 bytes bring the total to 10000, beyond the end at 8192, so the second half
  // signals.
  p.card->AdvanceDevice(slot, 1000);  // past the end
  EXPECT_TRUE(event.TakeSignal());
  // Unregistered: the interrupts set nothing.
  EXPECT_EQ(pin.Event(event.handle, false), STATUS_SUCCESS);
  // 2048 words are 8192 bytes, one full turn past both signal points. Without the unregistering at
  // least one of them would have set the event.
  p.card->AdvanceDevice(slot, 2048);
  EXPECT_FALSE(event.TakeSignal());
  pin.file->Close();
  filter->Close();
}

// ---- Latency --------------------------------------------------------------------------------------

TEST_F(WaveRTTest, CodecDelayByFamilyRateAndConverter) {
  struct Row {
    const char* what;
    vorn::sim::CardConfig card;
    DWORD rate;
    ULONG render, capture;
  };
  auto bridge = Card(kKcTb);
  bridge.converterId = 0x27;
  const Row rows[] = {
      {"PCIe digital", Card(kDigrae), 48000, 3, 2},
      {"PCIe analog, low rates", Card(kDezu2), 48000, 12, 14},
      {"PCIe analog, high rates", Card(kDezu2), 192000, 8, 10},
      {"a bridge with its converter", bridge, 48000, 16, 17},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Plugged& p = StartCard(row.card);
    auto filter = OpenFilter(p);
    // A local copy, because a clock that cannot change its rate replaces the row's value below.
    // The pin is then opened at a rate which that clock really runs at.
    DWORD rate = row.rate;
    {
      // A bridge's clock follows its converter: its own rate.
      CVornHalLock lock(Adapter(0));
      CHalSampleClock* clock = Adapter(0)->GetHalAdapter()->GetSampleClock();
      if (!clock->CanChangeRate()) rate = static_cast<DWORD>(clock->GetRate());
    }
    // Render first, then capture. Each pin is closed before the next one opens, so the two delays
    // are read independently.
    for (ULONG pinId : {0u, 1u}) {
      Pin pin = CreatePin(*filter, pinId, Format(2, 32, rate));
      ASSERT_EQ(pin.status, STATUS_SUCCESS);
      KSRTAUDIO_HWLATENCY latency = {};
      ASSERT_EQ(pin.Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_HWLATENCY, KSPROPERTY_TYPE_GET, nullptr, 0,
                             &latency, sizeof latency),
                STATUS_SUCCESS);
      EXPECT_EQ(latency.CodecDelay, pinId == 0 ? row.render : row.capture);
      EXPECT_EQ(latency.FifoSize, 0u);
      // The stream offers no position register that could be mapped, so a client has to ask for
      // the position through the pin.
      KSRTAUDIO_HWREGISTER reg = {};
      EXPECT_EQ(pin.Property(KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_POSITIONREGISTER, KSPROPERTY_TYPE_GET, nullptr,
                             0, &reg, sizeof reg),
                STATUS_NOT_IMPLEMENTED);
      pin.file->Close();
    }
    filter->Close();
    Remove(p);
  }
}

// ---- Power and removal ----------------------------------------------------------------------------

TEST_F(WaveRTTest, APowerCycleRestartsOnlyARunningStream) {
  // The power cycle is run on buffer lists and on a DMA engine, as the two rebuild different
  // hardware state.
  for (USHORT fw : {Fw(12), Fw(14)}) {
    SCOPED_TRACE(fw);
    Plugged& p = StartCard(Card(kDigrae, fw));
    CVornAdapter* a = Adapter(0);
    auto filter = OpenFilter(p);
    Pin play = CreatePin(*filter, 0, Format(2, 32, 48000));
    Pin record = CreatePin(*filter, 1, Format(2, 32, 48000));
    ASSERT_EQ(play.status, STATUS_SUCCESS);
    ASSERT_EQ(record.status, STATUS_SUCCESS);
    KSRTAUDIO_BUFFER buffer = {};
    ASSERT_EQ(play.Buffer(4096, 1, &buffer), STATUS_SUCCESS);
    ASSERT_EQ(record.Buffer(4096, 1, &buffer), STATUS_SUCCESS);
    ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    // The record stream has a buffer and a claimed device but is not running, which separates
    // restoring a stream from restarting it.
    ASSERT_EQ(record.SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    CMiniportWaveRT* m = Miniport(p);
    CMiniportWaveRTStream* out = m->GetStream(0);
    CMiniportWaveRTStream* in = m->GetStream(1);
    EXPECT_TRUE(out->IsRunning());
    // Only the running play stream holds the watchdog off. The paused one adds nothing.
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 1);

    ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_FALSE(out->IsRunning());
    EXPECT_EQ(m->GetPowerState(), static_cast<ULONG>(PowerDeviceD3));
    ASSERT_EQ(vk::SetDevicePowerState(p.pdo, PowerDeviceD0), STATUS_SUCCESS);
    // The stream runs again by itself: nothing calls SetState on the pin between the sleep and
    // this point.
    EXPECT_TRUE(out->IsRunning());
    EXPECT_FALSE(in->IsRunning());  // paused before the sleep: stays paused
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 1);
    {
      // Claimed again, called back again.
      CVornHalLock lock(a);
      EXPECT_TRUE(out->GetHalDevice()->IsClaimed());
      EXPECT_TRUE(in->GetHalDevice()->IsClaimed());
      EXPECT_TRUE(out->GetHalDevice()->IsRunning());
    }
    if (fw == Fw(12)) {
      // Only the growth after waking is checked, so the test does not depend on where the position
      // stands after the restart.
      const ULONGLONG before = out->GetBytesDone();
      p.card->RunBufferList(out->GetHalDevice()->GetSlot(), 64);
      // One segment of 64 words adds 256 bytes only if the card's interrupt still reaches the
      // stream's service after the cycle.
      EXPECT_EQ(out->GetBytesDone(), before + 256);
    }
    EXPECT_EQ(record.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_TRUE(in->IsRunning());
    play.file->Close();
    record.file->Close();
    filter->Close();
    // The play pin was closed while running and the record pin too, so the close itself must stop
    // a stream and give the watchdog back.
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
    Remove(p);
  }
}

TEST_F(WaveRTTest, ACardRemovedUnderAnOpenPinStopsItsStream) {
  Plugged& p = StartCard(Card(kDigrae));
  auto filter = OpenFilter(p);
  Pin pin = CreatePin(*filter, 0, Format(2, 32, 48000));
  ASSERT_EQ(pin.status, STATUS_SUCCESS);
  KSRTAUDIO_BUFFER buffer = {};
  ASSERT_EQ(pin.Buffer(4096, 0, &buffer), STATUS_SUCCESS);
  ASSERT_EQ(pin.SetState(KSSTATE_RUN), STATUS_SUCCESS);
  // The stream is looked up before the removal. The open pin keeps it alive, so its state can
  // still be read afterwards.
  CMiniportWaveRTStream* s = Miniport(p)->GetStream(0);
  CVornAdapter* a = Adapter(0);
  EXPECT_EQ(a->GetWatchdogSuspendCount(), 1);
  vk::SurpriseRemoveDevice(p.pdo);
  EXPECT_FALSE(s->IsRunning());
  // The removal itself stops the stream and releases the watchdog, without waiting for the client
  // to close the pin.
  EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
  EXPECT_EQ(pin.State(), static_cast<ULONG>(KSSTATE_STOP));
  // Requests on the orphaned pin fail with STATUS_NO_SUCH_DEVICE and do not restart anything, but
  // closing it still has to work.
  EXPECT_EQ(pin.SetState(KSSTATE_RUN), STATUS_NO_SUCH_DEVICE);
  KSRTAUDIO_BUFFER again = {};
  EXPECT_EQ(pin.Buffer(4096, 0, &again), STATUS_NO_SUCH_DEVICE);
  pin.file->Close();
  filter->Close();
  Remove(p);
}

// ---- End to end -----------------------------------------------------------------------------------

// A 48 kHz ramp played through Wave1 reaches the card word for word and comes back through the
// card's loopback into Wave1's recording, on a DMA-engine card and on a buffer-list card.
TEST_F(WaveRTTest, ARampPlaysAndRecordsThroughTheLoopback) {
  for (USHORT fw : {Fw(14), Fw(12)}) {
    SCOPED_TRACE(fw);
    Plugged& p = StartCard(Card(kDigrae, fw));
    CVornAdapter* a = Adapter(0);
    p.card->SetLoopback(true);
    vorn::sim::SimStreamPump pump({p.card.get()});
    auto filter = OpenFilter(p);
    Pin play = CreatePin(*filter, 0, Format(2, 32, 48000));
    Pin record = CreatePin(*filter, 1, Format(2, 32, 48000));
    ASSERT_EQ(play.status, STATUS_SUCCESS);
    ASSERT_EQ(record.status, STATUS_SUCCESS);
    KSRTAUDIO_BUFFER out = {}, in = {};
    // 10 ms at 48 kHz are 480 frames of 8 bytes, 3840 bytes, and the next step up is 4096.
    ASSERT_EQ(play.Buffer(3840, 2, &out), STATUS_SUCCESS);  // 10 ms asked, 4096 bytes given
    ASSERT_EQ(record.Buffer(3840, 2, &in), STATUS_SUCCESS);
    Event played(u"\\BaseNamedObjects\\WaveRTTestPlay");
    Event recorded(u"\\BaseNamedObjects\\WaveRTTestRecord");
    ASSERT_EQ(play.Event(played.handle, true), STATUS_SUCCESS);
    ASSERT_EQ(record.Event(recorded.handle, true), STATUS_SUCCESS);
    const ULONG outWords = out.ActualBufferSize / 4, inWords = in.ActualBufferSize / 4;
    auto* outRing = static_cast<ULONG*>(out.BufferAddress);
    const auto* inRing = static_cast<const ULONG*>(in.BufferAddress);

    // The whole buffer ahead, then as the play position moves on.
    ULONGLONG written = 0, playedWords = 0, readWords = 0;
    ULONG lastPlay = 0, lastRecord = 0;
    auto write = [&] {
      // Keeps the ring full but never writes past one whole buffer beyond the play position, as
      // that would overwrite words not played yet.
      while (written < playedWords + outWords) {
        outRing[written % outWords] = static_cast<ULONG>(written);
        ++written;
      }
    };
    // The ring must be filled before RUN, otherwise the first words played would not belong to the
    // ramp.
    write();
    const LONGLONG changes = Counter(a);
    // Recording starts first, and the pump is not running yet, so no word is played before the
    // record stream is ready. The comparison below relies on this: recorded word n must be played
    // word n, with no offset searched for.
    ASSERT_EQ(record.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    ASSERT_EQ(play.SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 2);
    EXPECT_GE(Counter(a), changes + 2);  // both lines changed
    pump.Start();
    int playSignals = 0, recordSignals = 0;
    ULONG mismatches = 0;
    // One step moves 48 frames, 384 bytes, far less than the 4096-byte ring. The position thus
    // cannot make a whole turn unseen between two readings.
    for (int ms = 0; ms < 200; ++ms) {
      vorn::clock::Advance(kMs);
      playSignals += played.TakeSignal();
      recordSignals += recorded.TakeSignal();
      const ULONG pos = static_cast<ULONG>(play.Position().PlayOffset);
      // Adding the buffer size before the remainder handles the wrap: from 3968 to 256 it is (256
      // + 4096 - 3968) % 4096 = 384 bytes, or 96 words.
      playedWords += ((pos + out.ActualBufferSize - lastPlay) % out.ActualBufferSize) / 4;
      lastPlay = pos;
      write();
      const ULONG rpos = static_cast<ULONG>(record.Position().PlayOffset);
      // Only words behind the record position are compared. The rest of the ring is still old or
      // unwritten.
      ULONG fresh = ((rpos + in.ActualBufferSize - lastRecord) % in.ActualBufferSize) / 4;
      lastRecord = rpos;
      for (ULONG i = 0; i < fresh; ++i, ++readWords) {
        mismatches += inRing[readWords % inWords] != static_cast<ULONG>(readWords);
      }
    }
    pump.Stop();
    // 200 ms of stereo are 19200 words. The floor is 9600, half of that, which also keeps the
    // mismatch check from passing on an empty recording.
    EXPECT_GT(readWords, 48000u * 2 / 10);  // most of 200 ms came back
    EXPECT_EQ(mismatches, 0u);
    // A 4096-byte ring lasts about 10.7 ms and signals twice a turn, so roughly 37 signals fit
    // into 200 ms. The bound leaves wide room and only shows that they keep coming.
    EXPECT_GT(playSignals, 10);
    EXPECT_GT(recordSignals, 10);
    // What the card played is the ramp, word for word.
    const ULONG slot = play.file ? a->GetHalAdapter()->IsPcieGeneration() ? 16u : 0u : 0u;
    // The card keeps the played words in order from the start, so this checks the play side by
    // itself: a fault in recording alone would leave it at zero.
    std::vector<ULONG> heard = p.card->PlayedWords(slot);
    ASSERT_GT(heard.size(), 48000u * 2 / 10);
    ULONG wrong = 0;
    for (size_t i = 0; i < heard.size(); ++i) wrong += heard[i] != static_cast<ULONG>(i);
    EXPECT_EQ(wrong, 0u);

    ASSERT_EQ(play.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    ASSERT_EQ(record.SetState(KSSTATE_STOP), STATUS_SUCCESS);
    EXPECT_EQ(a->GetWatchdogSuspendCount(), 0);
    play.file->Close();
    record.file->Close();
    filter->Close();
    // Both buffers came from the port's pages, and closing the pins must have returned them.
    EXPECT_EQ(vp::WaveRTPageSets(), 0u);
    Remove(p);
  }
}

}  // namespace
