// Line LINE_VESTRA through the card mixer against a simulated converter: the clock per kind,
// rates, trims, the converter's output mixer, meters and overloads, refusals and the shared block.
#include <gtest/gtest.h>

#include <vorn_ids.h>

#include <cstring>

#include "link_fixture.h"

using haltest::Fw;
using linktest::LinkRig;

namespace {

// Drives the converter's controls mostly through the card mixer, using Set and Get, and checks the
// effect on the far side of the link. There r.unit exposes the clock byte and r.face the
// registers, trim byte, levels and counts. The clock byte recurs throughout: its low three bits
// select the source and bits 4 to 6 hold the rate code. Changes made on the converter itself reach
// the adapter through r.link->Poll, which records its notifications in r.changes.
HalStatus Set(LinkRig& r, USHORT s, USHORT c, ULONG v) {
  return r.rig.adapter.GetMixer()->SetControl(LINE_VESTRA, s, c, 0, v);
}
// Fills the result with a marker first, so a call that leaves it untouched cannot pass for one
// that returned 0 or an earlier value.
HalStatus Get(LinkRig& r, USHORT s, USHORT c, ULONG* v) {
  *v = 0xDEADBEEF;
  return r.rig.adapter.GetMixer()->GetControl(LINE_VESTRA, s, c, 0, v, sizeof *v);
}

struct Kind {
  const char* name;
  USHORT model;
  UCHAR converter;
  USHORT firmware;
};
const Kind kKest{"KC-TB Kest", 0x14, 0x31, Fw(4, 6)};
const Kind kVestraN{"KC-TB3 Vestra(n)", 0x16, 0x60, 0xFFFF};
const Kind kVestra{"Digrae Vestra 16", 0x28, 0x26, 0xFFFF};

}  // namespace

TEST(ConverterControls, ClockSourcePerKind) {
  struct Case {
    const Kind* kind;
    // Indexed by the control value; each entry is the code expected in the low three bits. Value
    // 2, for example, becomes 2 on the Kest, 7 on the Vestra(n) and 3 on the Vestra.
    ULONG codes[8];  // per value 0..7; 0xFF refused
  } cases[] = {
      {&kKest, {5, 4, 2, 7, 0, 0xFF, 0xFF, 0xFF}},
      {&kVestraN, {5, 4, 7, 1, 2, 0, 3, 0xFF}},
      {&kVestra, {5, 4, 3, 2, 1, 0, 6, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind->name);
    LinkRig r(c.kind->model, c.kind->converter, c.kind->firmware);
    r.link->Poll();
    for (ULONG value = 0; value < 8; ++value) {
      SCOPED_TRACE(value);
      // Read afresh for each value, because every accepted value changes the byte that the next
      // one starts from.
      const UCHAR before = r.unit.ClockByte();
      if (c.codes[value] == 0xFF) {
        EXPECT_EQ(HAL_OUT_OF_RANGE, Set(r, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE, value));
        EXPECT_EQ(before, r.unit.ClockByte());
        continue;
      }
      EXPECT_EQ(HAL_SUCCESS, Set(r, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE, value));
      EXPECT_EQ(c.codes[value], r.unit.ClockByte() & 7u);
      // Selecting a source must merge into the byte; overwriting it would also change the rate
      // code in bits 4 to 6.
      EXPECT_EQ(before & ~7u, r.unit.ClockByte() & ~7u);
      // The Vestra(n)'s read-back codes are not the inverse of its set codes beyond value 2.
      if (c.kind != &kVestraN || value < 3) {
        ULONG back = 99;
        // Read through the link because the mixer refuses to read CONTROL_CLOCKSOURCE on the Kest
        // and Vestra(n), as RefusalsByKind shows. The initial 99 matches no valid value.
        r.link->GetClockSource(&back);
        EXPECT_EQ(value, back);
      }
    }
  }
}

TEST(ConverterControls, RateCodesAndRatesWithoutOne) {
  LinkRig r(0x28, 0x26);
  r.link->Poll();
  const struct {
    ULONG rate;
    // Code 3, for example, appears as 0x30 in the clock byte. 44100 comes last so that its code 0
    // has to replace code 5, and so that the refused 64 kHz below starts from 44.1 kHz.
    ULONG code;
  } rates[] = {{48000, 1}, {88200, 2}, {96000, 3}, {176400, 4}, {192000, 5}, {44100, 0}};
  for (const auto& c : rates) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(HAL_SUCCESS, Set(r, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, c.rate));
    EXPECT_EQ(c.code, (r.unit.ClockByte() >> 4) & 7u);
    ULONG v = 0;
    EXPECT_EQ(HAL_SUCCESS, Get(r, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, &v));
    EXPECT_EQ(c.rate, v);
  }
  // No code for 64 kHz: refused, and the converter keeps running (and reading) 44.1 kHz.
  EXPECT_EQ(HAL_OUT_OF_RANGE, Set(r, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, 64000));
  ULONG v = 0;
  Get(r, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, &v);
  EXPECT_EQ(44100u, v);
  EXPECT_EQ(0u, (r.unit.ClockByte() >> 4) & 7u);
}

TEST(ConverterControls, BridgeSampleClockRefusesARateTheConverterCannotRun) {
  LinkRig r(0x14, 0x31, Fw(4, 6));
  CHalSampleClock* clock = r.rig.adapter.GetSampleClock();
  const LONG before = clock->GetRate();
  // The refusal must come before the sample clock takes the new rate, or card and converter would
  // run at different rates.
  EXPECT_EQ(HAL_OUT_OF_RANGE, clock->SetRate(64000, true));
  EXPECT_EQ(before, clock->GetRate());
  EXPECT_EQ(HAL_SUCCESS, clock->SetRate(96000, true));
  EXPECT_EQ(3u, (r.unit.ClockByte() >> 4) & 7u);
}

TEST(ConverterControls, TrimsOnAVestra8) {
  LinkRig r(0x28, 0x27);
  r.link->Poll();
  ULONG v = 0;
  for (USHORT c : {CONTROL_TRIM_AIN_9_12, CONTROL_TRIM_AIN_13_16, CONTROL_TRIM_AOUT_9_12, CONTROL_TRIM_AOUT_13_16}) {
    EXPECT_EQ(HAL_NOT_SUPPORTED, Get(r, LINE_NO_SOURCE, c, &v)) << c;
  }
  // The trim bit is inverted: control value 1 clears bit 0x02 and value 0 sets it.
  EXPECT_EQ(HAL_SUCCESS, Set(r, LINE_NO_SOURCE, CONTROL_TRIM_AIN_5_8, 1));
  EXPECT_EQ(0u, r.face.TrimByte() & 0x02u);
  EXPECT_EQ(HAL_SUCCESS, Get(r, LINE_NO_SOURCE, CONTROL_TRIM_AIN_5_8, &v));
  EXPECT_EQ(1u, v);
  EXPECT_EQ(HAL_SUCCESS, Set(r, LINE_NO_SOURCE, CONTROL_TRIM_AIN_5_8, 0));
  EXPECT_EQ(0x02u, r.face.TrimByte() & 0x02u);
}

TEST(ConverterControls, MixVolumeMuteAndSource) {
  LinkRig r(0x28, 0x26);
  // Index 3 counts from zero. Each output has four registers starting at 128, so this one begins
  // at 128 + 4 * 3 = 140.
  const USHORT out3 = LINE_ANALOGOUT_1 + 3;
  // Volume stops at 254 because the register value 255 means mute; 300 is therefore cut to 254,
  // not refused.
  EXPECT_EQ(HAL_SUCCESS, Set(r, out3, CONTROL_VOLUMEA, 300));
  EXPECT_EQ(254, r.face.LinkRegister(128 + 12));
  EXPECT_EQ(HAL_SUCCESS, Set(r, out3, CONTROL_MUTEA, 1));
  EXPECT_EQ(255, r.face.LinkRegister(128 + 12));
  ULONG v = 0;
  // The register now holds 255, so the volume must come from the kept value, which unmuting then
  // writes back.
  Get(r, out3, CONTROL_VOLUMEA, &v);
  EXPECT_EQ(254u, v);
  EXPECT_EQ(HAL_SUCCESS, Set(r, out3, CONTROL_MUTEA, 0));
  EXPECT_EQ(254, r.face.LinkRegister(128 + 12));
  // Source B is the fourth register of the group, 131 + 12. Bit 6 of 0x47 is dropped, which leaves
  // 0x07.
  EXPECT_EQ(HAL_SUCCESS, Set(r, out3, CONTROL_SOURCEB, 0x47));
  EXPECT_EQ(0x07, r.face.LinkRegister(131 + 12));
  // Bridges keep the values and write nothing.
  LinkRig bridge(0x14, 0x26, Fw(4, 6));
  EXPECT_EQ(HAL_SUCCESS, Set(bridge, out3, CONTROL_VOLUMEA, 100));
  EXPECT_TRUE(bridge.face.WriteLog().empty());
  // The bridge accepts the volume but refuses to read it back here; the kept value shows up in the
  // slow shared block instead.
  EXPECT_EQ(HAL_BAD_LINE, Get(bridge, out3, CONTROL_VOLUMEA, &v));
}

TEST(ConverterControls, PeakAndOverloadCounters) {
  LinkRig r(0x28, 0x26);
  const USHORT in2 = LINE_ANALOGIN_1 + 1;      // channel 2: high byte of word 160
  const USHORT dout1 = LINE_DIGITALOUT_1;      // low byte of word 184
  r.face.SetLevel(1, 0x80);
  ULONG v = 0;
  EXPECT_EQ(HAL_SUCCESS, Get(r, in2, CONTROL_PEAKMETER, &v));
  EXPECT_EQ(0x80u, v);
  r.face.SetLevel(1, 255);
  // Two channels share a word, so channel index 48 is the low byte of word 160 + 24 = 184.
  r.face.SetLevel(48, 255);
  // At level 255 the peak reads 0 and the overload counter advances with the peak reads. Twelve
  // reads run past its ceiling of 9.
  for (int i = 0; i < 12; ++i) {
    Get(r, in2, CONTROL_PEAKMETER, &v);
    EXPECT_EQ(0u, v);
    Get(r, dout1, CONTROL_PEAKMETER, &v);
  }
  Get(r, in2, CONTROL_OVERLOAD, &v);
  EXPECT_EQ(9u, v);
  Get(r, dout1, CONTROL_OVERLOAD, &v);
  EXPECT_EQ(9u, v);
  EXPECT_EQ(HAL_SUCCESS, Set(r, in2, CONTROL_OVERLOAD, 0));
  // The level is still 255, so the 0 also shows that reading the counter does not advance it.
  Get(r, in2, CONTROL_OVERLOAD, &v);
  EXPECT_EQ(0u, v);
  EXPECT_EQ(HAL_NOT_SUPPORTED, Set(r, dout1, CONTROL_OVERLOAD, 0));
  Get(r, dout1, CONTROL_OVERLOAD, &v);
  EXPECT_EQ(9u, v);
  EXPECT_EQ(HAL_BAD_LINE, Set(r, LINE_OUT_1, CONTROL_OVERLOAD, 0));
}

TEST(ConverterControls, RefusalsByKind) {
  struct Case {
    USHORT control;
    HalStatus kest, vestraN, vestra;
  } cases[] = {
      {CONTROL_CLOCKSOURCE, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_DIGITALIN_STATUS, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_WIDEWIREIN, HAL_SUCCESS, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_VL1_DEVICEID, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_FP_METER_SOURCE, HAL_SUCCESS, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_TRIM_ORIGIN, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_INT_TEMP, HAL_SUCCESS, HAL_SUCCESS, HAL_NOT_SUPPORTED},
      {CONTROL_SETTINGS_STORE_COUNT, HAL_SUCCESS, HAL_SUCCESS, HAL_NOT_SUPPORTED},
      {CONTROL_N_INFO, HAL_SUCCESS, HAL_SUCCESS, HAL_NOT_SUPPORTED},
      {CONTROL_CADENZO_ENABLE, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, HAL_SUCCESS},
      {CONTROL_DEVICEID, HAL_SUCCESS, HAL_SUCCESS, HAL_SUCCESS},
      {CONTROL_MUTE, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED, HAL_NOT_SUPPORTED},
  };
  LinkRig kest(kKest.model, kKest.converter, kKest.firmware);
  LinkRig vestraN(kVestraN.model, kVestraN.converter, kVestraN.firmware);
  LinkRig vestra(kVestra.model, kVestra.converter, kVestra.firmware);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ULONG v = 0;
    // Only reads are made, so one rig per kind can serve all rows without one row affecting the
    // next.
    EXPECT_EQ(c.kest, Get(kest, LINE_NO_SOURCE, c.control, &v));
    EXPECT_EQ(c.vestraN, Get(vestraN, LINE_NO_SOURCE, c.control, &v));
    EXPECT_EQ(c.vestra, Get(vestra, LINE_NO_SOURCE, c.control, &v));
  }
  // Counts and temperature as the converter stores them.
  kest.face.SetCounts(255, 4, 0xFFFF);
  kest.face.SetTemperature(151);
  ULONG v = 0;
  Get(kest, LINE_NO_SOURCE, CONTROL_FW_ERASE_COUNT, &v);
  EXPECT_EQ(0u, v);
  Get(kest, LINE_NO_SOURCE, CONTROL_FW_COMPLETE_COUNT, &v);
  EXPECT_EQ(5u, v);
  Get(kest, LINE_NO_SOURCE, CONTROL_SETTINGS_STORE_COUNT, &v);
  EXPECT_EQ(0u, v);
  // A stored 151 is reported as 0 and not passed on as a temperature.
  Get(kest, LINE_NO_SOURCE, CONTROL_INT_TEMP, &v);
  EXPECT_EQ(0u, v);
}

TEST(ConverterControls, SharedBlockFastAndSlow) {
  LinkRig r(0x14, 0x31, Fw(4, 6));
  r.link->Poll();
  r.face.SetLevel(0, 0x9A);   // analog in 1
  r.face.SetLevel(17, 0x5C);  // analog out 2
  r.face.SetLinkRegister(128 + 4 * 2, 255);  // output 2, input A muted
  r.face.SetLinkRegister(129 + 4 * 2, 0x0B);
  r.face.SetDigitalInStatus(0x21);
  // A bridge keeps this volume without writing it, so the converter's register stays at 255,
  // muted, and the two can be told apart in the slow block.
  ASSERT_EQ(HAL_SUCCESS, Set(r, LINE_ANALOGOUT_1 + 2, CONTROL_VOLUMEA, 100));
  UCHAR block[450];
  CHalCardMixer* mixer = r.rig.adapter.GetMixer();
  ASSERT_EQ(HAL_SUCCESS, mixer->GetControl(LINE_VESTRA, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, block, 450));
  EXPECT_EQ(1, block[8]);
  // Levels are split into nibbles: the high one goes to 12 + channel and the low one to 76 +
  // channel, with outputs starting 16 after inputs. 0x9A becomes 9 and 0xA.
  EXPECT_EQ(0x9, block[12]);
  EXPECT_EQ(0xA, block[76]);
  EXPECT_EQ(0x5, block[12 + 16 + 1]);
  EXPECT_EQ(0xC, block[76 + 16 + 1]);
  // The buffer starts uninitialised, so these zeros have to come from the fast fill itself.
  for (int i = 140; i < 450; ++i) ASSERT_EQ(0, block[i]) << i;

  // The converter's clock moves to 96 kHz between two polls, and a slow fill comes first.
  r.unit.Write(3, 0x35, 0);
  ASSERT_EQ(HAL_SUCCESS, mixer->GetControl(LINE_VESTRA, LINE_NO_SOURCE, CONTROL_SLOW_SHARED_CONTROLS, 0, block, 450));
  // Copies the bytes because offsets such as 174 and 182 are not multiples of four.
  auto u32 = [&](int o) { ULONG v; std::memcpy(&v, block + o, 4); return v; };
  EXPECT_EQ(3u, u32(8));
  EXPECT_EQ(0x31, block[140]);
  EXPECT_EQ(0u, u32(174));  // internal
  EXPECT_EQ(96000u, u32(182));
  EXPECT_EQ(0x21u, u32(218));
  // The tables hold two entries per output, so input A of output 2 is at 2 * 2 = 4.
  EXPECT_EQ(0x0B, block[226 + 4]);
  EXPECT_EQ(1, block[354 + 4]);
  EXPECT_EQ(100, block[290 + 4]);  // the last volume before the mute
  // The fill did not take the change from the poll: it is still reported and followed.
  r.changes.clear();
  r.link->Poll();
  EXPECT_EQ(1u, r.Count(LINE_ADAPTER, CONTROL_CLOCKRATE_SELECT));
  EXPECT_EQ(96000, r.rig.adapter.GetSampleClock()->GetRate());

  ULONG small = 7;
  EXPECT_EQ(HAL_SUCCESS, mixer->GetControl(LINE_VESTRA, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, &small, 4));
  // One byte short of the full 450 is refused, although a 4-byte request succeeds.
  EXPECT_EQ(HAL_BAD_ARGUMENT, mixer->GetControl(LINE_VESTRA, LINE_NO_SOURCE, CONTROL_FAST_SHARED_CONTROLS, 0, block, 449));
}
