// Thunderbolt bridges by (device id, configuration word): the wave-device count the word asks
// for, the output lines the converter really has, and a sample rate that can be set whether or
// not the firmware reaches the converter over the link.
#include <gtest/gtest.h>

#include <vorn_ids.h>
#include <vorn_shared_controls.h>

#include "test_support.h"

using haltest::Card;
using haltest::Fw;

namespace {

struct BridgeCase {
  const char* name;
  USHORT bridge;
  UCHAR converter;
  USHORT firmware;
  ULONG configWord;  // adapter 0, device count in bits 8-15
  // expected
  USHORT deviceId;
  ULONG waves;
  ULONG outputs;
  bool link;
};

constexpr ULONG Word(ULONG devices) { return devices << 8; }

const BridgeCase kBridges[] = {
    {"Vestra 8, 24 devices, no link", 0x14, 0x27, Fw(4, 2), Word(24), 0x2714, 24, 16, false},
    {"Vestra 8, 32 devices, no link", 0x14, 0x27, Fw(4, 5), Word(32), 0x2714, 32, 16, false},
    {"Vestra 8, 24 devices, link", 0x14, 0x27, Fw(6, 4), Word(24), 0x2714, 24, 16, true},
    {"Vestra 8, 32 devices, link", 0x14, 0x27, Fw(4, 6), Word(32), 0x2714, 32, 16, true},
    {"Vestra 8, 16 devices", 0x14, 0x27, Fw(6, 4), Word(16), 0x2714, 16, 16, true},
    {"Vestra 8, 8 devices", 0x14, 0x27, Fw(4, 2), Word(8), 0x2714, 8, 8, false},
    {"Vestra 16, 32 devices, no link", 0x14, 0x26, Fw(4, 2), Word(32), 0x2614, 32, 32, false},
    {"no converter, 16 devices, no link", 0x14, 0x00, Fw(4, 5), Word(16), 0x0014, 16, 16, false},
};

ULONG Get(CHalCardMixer* mixer, USHORT d, USHORT s, USHORT c, HalStatus* status) {
  ULONG v = 0xDEADBEEF;
  *status = mixer->GetControl(d, s, c, 0, &v, sizeof v);
  return v;
}

}  // namespace

TEST(Bridges, OutputLinesAndSampleRateByDeviceIdAndConfigWord) {
  for (const BridgeCase& b : kBridges) {
    SCOPED_TRACE(b.name);
    vorn::sim::CardConfig config = Card(b.bridge, b.firmware);
    config.converterId = b.converter;
    config.configWord = b.configWord;
    haltest::Rig rig(config);
    // Open applies the mixer defaults to every output line: with a line missing this is where
    // the machine went down.
    ASSERT_EQ(HAL_SUCCESS, rig.adapter.Open(false));
    CHalAdapter& a = rig.adapter;
    CHalCardMixer* mixer = a.GetMixer();
    EXPECT_EQ(b.deviceId, a.GetDeviceId());
    EXPECT_EQ(b.waves, a.GetNumWaveDevices());
    EXPECT_EQ(b.link, a.GetConverterLink() != nullptr);

    HalStatus status;
    EXPECT_EQ(b.outputs, Get(mixer, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_NUMBER_OF_OUTPUTS, &status));
    EXPECT_EQ(HAL_SUCCESS, status);
    // The last line there is answers; no request reaches a line past it.
    Get(mixer, static_cast<USHORT>(LINE_OUT_1 + b.outputs - 1), LINE_NO_SOURCE, CONTROL_NUMCHANNELS, &status);
    EXPECT_EQ(HAL_SUCCESS, status);
    for (ULONG d = b.outputs; d < HAL_MIXER_MAX_LINES; ++d) {
      Get(mixer, static_cast<USHORT>(LINE_OUT_1 + d), LINE_NO_SOURCE, CONTROL_NUMCHANNELS, &status);
      EXPECT_EQ(HAL_BAD_LINE, status) << "line " << d;
      EXPECT_EQ(HAL_BAD_LINE, mixer->SetControl(static_cast<USHORT>(LINE_OUT_1 + d), LINE_NO_SOURCE, CONTROL_MUTE,
                                                0, 1))
          << "line " << d;
    }
    SharedControlsBlock block;
    for (USHORT channel : {USHORT(14), USHORT(15), USHORT(16), USHORT(30)}) {
      EXPECT_EQ(HAL_SUCCESS, mixer->FillSharedControls(CONTROL_SLOW_SHARED_CONTROLS, channel, &block));
    }
    EXPECT_EQ(HAL_SUCCESS, mixer->SetDefaults(false));

    // The rate: through the converter with the link, on the bridge's own 40 MHz oscillator
    // without it.
    EXPECT_EQ(HAL_SUCCESS, a.GetSampleClock()->SetRate(48000, false));
    EXPECT_EQ(48000u, Get(mixer, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, &status));
    EXPECT_EQ(0u, Get(mixer, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE, &status));
    const std::vector<ULONG> clockWrites = rig.card.WritesTo(HAL_REG_CLOCK);
    if (b.link) {
      EXPECT_TRUE(clockWrites.empty());
    } else {
      ASSERT_FALSE(clockWrites.empty());
      // Table B at 48000: M 118, N 145, P 1; source code 0; speed 0.
      const ULONG v = clockWrites.back();
      EXPECT_EQ(118u, v & 0x7FF);
      EXPECT_EQ(145u, (v >> 12) & 0x7FF);
      EXPECT_EQ(1u, (v >> 23) & 3);
      EXPECT_EQ(0u, (v >> 25) & 0xF);
      // A converter source cannot be reached: the preference is kept, the oscillator runs.
      EXPECT_EQ(HAL_SUCCESS, a.GetSampleClock()->SetPreferredSource(1));
      EXPECT_EQ(0x200, a.GetSampleClock()->GetCurrentSource());
      EXPECT_EQ(1u, Get(mixer, LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED, &status));
      EXPECT_EQ(HAL_SUCCESS, a.GetSampleClock()->SetRate(96000, false));
      EXPECT_EQ(96000, a.GetSampleClock()->GetRate());
    }
    EXPECT_EQ(HAL_SUCCESS, a.Close(false));
  }
}
