// Sample clock: the clock register for each source and reference, fall-back and pick-up,
// locks, preferred sources, clock recovery and the clock controls.
#include <gtest/gtest.h>

#include <vector>
#include <vorn_ids.h>

#include "sim/SimClock.h"
#include "test_support.h"

using haltest::Card;
using haltest::Fw;

namespace {

// Joins the opened adapter with the simulated card behind it: a test sets signals and reads
// registers through sim(), and drives the code under test through clock(). Both return references
// into the rig, so they must not outlive it.
struct ClockRig : haltest::OpenRig {
  using OpenRig::OpenRig;
  CHalSampleClock& clock() { return *adapter.GetSampleClock(); }
  vorn::sim::SimClock& sim() { return card.Clock(); }
  ULONG Get(USHORT control) {
    // The odd start value makes a control that reports success without writing its answer show up
    // as a wrong number.
    ULONG v = 0xDEADBEEF;
    EXPECT_EQ(HAL_SUCCESS, clock().GetControl(control, &v)) << control;
    return v;
  }
  // Starts one wave device of whichever kind the model uses.
  void RunDevice() {
    // Running devices are what make the clock busy. Play device 0 stands for any of them, and
    // StopDevice has to pick the same kind, or the clock would stay busy.
    if (adapter.HasDmaEngine()) {
      adapter.GetPlayDmaDevice(0)->SetRunning();
    } else {
      adapter.GetPlayDevice(0)->SetRunning();
    }
  }
  void StopDevice() {
    if (adapter.HasDmaEngine()) {
      adapter.GetPlayDmaDevice(0)->SetStopped();
    } else {
      adapter.GetPlayDevice(0)->SetStopped();
    }
  }
};

// One simulated input signal: the frequency counter it appears on and its rate. The counter number
// is not the source number: on the digital cards input 1 is source 4 but counter 5, while word
// clock is 1 on both.
struct Counter {
  ULONG k;
  ULONG hz;
};

}  // namespace

TEST(SampleClock, OpenRunsInternalAt44100) {
  for (USHORT model : {0x20, 0x24, 0x28, 0x33}) {
    SCOPED_TRACE(model);
    ClockRig rig(Card(model));
    EXPECT_EQ(44100, rig.clock().GetRate());
    // GetCurrentSource answers with the family offset included, the control without it: internal
    // is 0x100 on model 0x28 but 0 through CONTROL_CLOCKSOURCE.
    EXPECT_EQ(rig.clock().FamilyOffset(), rig.clock().GetCurrentSource());
    EXPECT_EQ(0u, rig.Get(CONTROL_CLOCKSOURCE));
    EXPECT_EQ(44100u, rig.Get(CONTROL_CLOCKRATE_SELECT));
    // The card's own clock measures what was set.
    EXPECT_EQ(44100u, rig.Get(CONTROL_CLOCKRATE));
  }
}

// (model, source, reference, rate) -> register 69.
TEST(SampleClock, ClockRegisterPerSourceAndReference) {
  struct Case {
    const char* what;
    USHORT model;
    USHORT pcb;
    LONG preferred;  // family-relative
    std::vector<Counter> counters;
    bool wideWireIn;
    LONG request;
    // The source code starts at bit 25. For input 1 on the PCI digital card, 0x18C00801 >> 25 is
    // 12, and its low three bits give 4. The 44100 and 11025 rows of the PCI analog card differ in
    // bit 24 alone.
    ULONG reg69;
    // The rate the card ends up at, which with an external source can differ from the request:
    // 44100 is asked for, but a 12288000 Hz reference at 256 fs gives 12288000 / 256 = 48000.
    LONG rate;
    LONG source;
  } cases[] = {
      {"PCIe analog internal 96000", 0x33, 1, 0, {}, false, 96000, 0x40091076, 96000, 0x300},
      {"PCIe analog derived 50500", 0x33, 1, 0, {}, false, 50500, 0x4006509C, 50500, 0x300},
      {"PCI analog internal 44100", 0x20, 1, 0, {}, false, 44100, 0x0089706B, 44100, 0},
      {"PCI analog 11025 low-rate row", 0x20, 1, 0, {}, false, 11025, 0x0189706B, 11025, 0},
      {"PCIe digital internal 48000", 0x28, 1, 0, {}, false, 48000, 0x00B2B339, 48000, 0x100},
      {"PCIe digital internal 192000", 0x28, 1, 0, {}, false, 192000, 0x8032B339, 192000, 0x100},
      {"PCI digital input 1 bypass", 0x24, 1, 4, {{5, 48000}}, false, 44100, 0x18C00801, 48000, 0x104},
      {"PCI digital input 1 wide wire", 0x24, 1, 4, {{5, 48000}}, true, 44100, 0x38400801, 96000, 0x104},
      {"PCI digital word clock 96000", 0x24, 1, 1, {{1, 96000}}, false, 44100, 0x32200801, 96000, 0x101},
      {"PCI analog 13.5 MHz reference", 0x20, 1, 2, {{2, 13500000}}, false, 48000, 0x04A930B5, 48000, 2},
      {"PCI analog 27 MHz reference", 0x20, 1, 3, {{3, 27000000}}, false, 44100, 0x069DB11C, 44100, 3},
      {"PCI analog 256 fs reference", 0x20, 1, 2, {{2, 12288000}}, false, 44100, 0x04860018, 48000, 2},
      {"PCI analog source 4 standard", 0x20, 1, 4, {{4, 15625}}, false, 48000, 0x08C001F4, 48000, 4},
      {"PCI analog source 4 alternative", 0x22, 1, 4, {{4, 15625}}, false, 48000, 0x08A9316A, 48000, 4},
      {"PCI analog direct clock", 0x20, 1, 1, {}, false, 48000, 0x12C00801, 48000, 1},
      {"PCIe analog digital input 1", 0x33, 1, 3, {{5, 48000}}, false, 44100, 0x26C00801, 48000, 0x303},
      {"AES50 port", 0x30, 1, 12, {{13, 96000}}, false, 44100, 0x78200801, 96000, 0x10C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClockRig rig(Card(c.model, 0xFFFF, c.pcb));
    // Signals come before the source is chosen, since a source whose counter shows nothing would
    // make the clock fall back to internal.
    for (const Counter& k : c.counters) rig.sim().SetCounterRate(k.k, k.hz);
    // Wide wire doubles what the counter shows: 48000 on input 1 becomes a sample rate of 96000.
    if (c.wideWireIn) {
      EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_WIDEWIREIN, 1));
    }
    EXPECT_EQ(HAL_SUCCESS, rig.clock().SetPreferredSource(c.preferred));
    // Forced, so the register is programmed even where choosing the source has already brought the
    // card to this rate.
    EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(c.request, true));
    EXPECT_EQ(c.reg69, rig.sim().ClockRegister()) << std::hex << rig.sim().ClockRegister();
    EXPECT_EQ(c.rate, rig.clock().GetRate());
    EXPECT_EQ(c.source, rig.clock().GetCurrentSource());
  }
}

TEST(SampleClock, RegisterWrittenEvenWhenUnchangedOnlyWhenForced) {
  ClockRig rig(Card(0x33));
  // Opening the card already programmed register 69 for 44100. Those writes are dropped so that
  // the next checks count what SetRate does by itself.
  rig.card.ClearLog();
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(44100, false));
  EXPECT_TRUE(rig.card.WritesTo(69).empty());
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(44100, true));
  EXPECT_EQ(1u, rig.card.WritesTo(69).size());
}

TEST(SampleClock, RefusalsOfSetRate) {
  {
    SCOPED_TRACE("Corla has no house-sync input: source 4 finds no signal and falls back");
    ClockRig rig(Card(0x23));
    rig.sim().SetCounterRate(4, 15625);
    rig.clock().SetPreferredSource(4);
    // Falling back is not an error: the call succeeds on the internal clock, and the preferred
    // source stays 4 for a later pick-up.
    EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(48000, true));
    EXPECT_EQ(0, rig.clock().GetCurrentSource());
    EXPECT_EQ(4, rig.clock().GetPreferredSource());
  }
  {
    SCOPED_TRACE("inputs 5-8 need sixteen-register lines");
    ClockRig rig(Card(0x28, Fw(7)));
    // Source 8 is measured on counter 9. With a good signal there, the refusal can come from the
    // register layout alone and not from a missing input.
    rig.sim().SetCounterRate(9, 48000);
    rig.clock().SetPreferredSource(8);
    EXPECT_EQ(HAL_OUT_OF_RANGE, rig.clock().SetRate(48000, true));
  }
  {
    SCOPED_TRACE("PCI digital board 0 has no inputs 3-4");
    ClockRig rig(Card(0x24, 0xFFFF, 0));
    rig.sim().SetCounterRate(7, 48000);
    rig.clock().SetPreferredSource(6);
    EXPECT_EQ(HAL_OUT_OF_RANGE, rig.clock().SetRate(48000, true));
  }
  {
    SCOPED_TRACE("a word clock below 24 kHz");
    ClockRig rig(Card(0x20));
    rig.sim().SetCounterRate(5, 22050);  // expansion port 1 runs at 22050
    rig.clock().SetPreferredSource(5);
    EXPECT_EQ(5, rig.clock().GetCurrentSource());
    EXPECT_EQ(24000, rig.clock().GetRate());  // raised to the lowest word-clock rate
    // Choosing the source raises the rate to 24000, but an explicit request for 22050 is refused,
    // and forcing it does not help.
    EXPECT_EQ(HAL_RATE_NOT_POSSIBLE, rig.clock().SetRate(22050, true));
  }
}

TEST(SampleClock, RateLockAndBusyDevices) {
  ClockRig rig(Card(0x28));
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_CLOCKRATE_LOCK, 1));
  // The lock refuses a change, not a call: asking for the rate already in use still succeeds.
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(44100, false));
  EXPECT_EQ(HAL_LOCKED, rig.clock().SetRate(48000, false));
  EXPECT_EQ(HAL_LOCKED, rig.clock().SetControl(CONTROL_CLOCKRATE_SELECT, 48000));
  EXPECT_FALSE(rig.clock().CanChangeRate());
  // The lock has to be off before the device part, or CanChangeRate would be false because of the
  // lock and prove nothing about running devices.
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_CLOCKRATE_LOCK, 0x100));  // low byte 0
  EXPECT_TRUE(rig.clock().CanChangeRate());

  rig.RunDevice();
  EXPECT_FALSE(rig.clock().CanChangeRate());
  EXPECT_EQ(HAL_BUSY, rig.clock().SetRate(48000, false));
  // Force overrides a running device. CONTROL_CLOCK_CHANGE_IF_ACTIVE below gives the same freedom
  // to unforced calls.
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(48000, true));
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_CLOCK_CHANGE_IF_ACTIVE, 1));
  EXPECT_TRUE(rig.clock().CanChangeRate());
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(96000, false));
  EXPECT_EQ(96000, rig.clock().GetRate());
}

TEST(SampleClock, RateRangeAndClamping) {
  struct Case {
    vorn::sim::CardConfig card;
    // The limits depend on firmware as well as model: model 0x20 goes down to 8000, but with
    // Fw(16) its lowest rate is 11025.
    LONG lo, hi;
  } cases[] = {
      {Card(0x16), 44100, 192000}, {Card(0x24), 32000, 192000}, {Card(0x28), 32000, 192000},
      {Card(0x33), 8000, 215000},  {Card(0x20), 8000, 215000},  {Card(0x20, Fw(16)), 11025, 215000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card.model);
    ClockRig rig(c.card);
    LONG lo = 0, hi = 0;
    rig.clock().GetRateRange(&lo, &hi);
    EXPECT_EQ(c.lo, lo);
    EXPECT_EQ(c.hi, hi);
    EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(1000, true));
    EXPECT_EQ(c.lo, rig.clock().GetRate());
    EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(400000, true));
    EXPECT_EQ(c.hi, rig.clock().GetRate());
    // -1 asks for the default rate and is not clamped like other low values: 1000 ends at the
    // lower limit, -1 at 44100.
    EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(-1, false));
    EXPECT_EQ(44100, rig.clock().GetRate());
  }
}

// A preferred source without a signal: the card runs on its internal clock, the preferred source
// keeps its value, and the source is taken once it returns and the clock may change.
TEST(SampleClock, FallBackAndPickUp) {
  ClockRig rig(Card(0x28));
  // Input 2 has no signal yet, as its counter 6 was not set. The request is stored all the same
  // and the call succeeds.
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_CLOCKSOURCE_PREFERRED, 5));
  EXPECT_EQ(0x105, rig.clock().GetPreferredSource());
  EXPECT_EQ(0x100, rig.clock().GetCurrentSource());
  EXPECT_EQ(0u, rig.Get(CONTROL_CLOCKSOURCE));
  EXPECT_EQ(5u, rig.Get(CONTROL_CLOCKSOURCE_PREFERRED));

  // A periodic pass without a signal must leave the internal clock alone; repeated passes may not
  // switch to a silent input.
  rig.clock().Periodic();
  EXPECT_EQ(0x100, rig.clock().GetCurrentSource());

  // The input comes back while a device runs: nothing changes until the device stops.
  rig.sim().SetCounterRate(6, 48000);
  rig.RunDevice();
  rig.clock().Periodic();
  EXPECT_EQ(0x100, rig.clock().GetCurrentSource());
  EXPECT_EQ(44100, rig.clock().GetRate());
  rig.StopDevice();
  // Pick-up happens in Periodic, not at the moment the device stops. The rate moves with the
  // source, from 44100 to the measured 48000.
  rig.clock().Periodic();
  EXPECT_EQ(0x105, rig.clock().GetCurrentSource());
  EXPECT_EQ(48000, rig.clock().GetRate());
  EXPECT_EQ(5u, rig.Get(CONTROL_CLOCKSOURCE));
  EXPECT_EQ(48000u, rig.Get(CONTROL_CLOCKRATE));  // the card now follows the input

  // The input goes away while a device runs: the fall-back is forced.
  rig.RunDevice();
  rig.sim().SetCounterRate(6, 0);
  // Pick-up waits for idle devices but fall-back cannot: without its input the card would have no
  // clock, so the running device does not hold it up.
  rig.clock().Periodic();
  EXPECT_EQ(0x100, rig.clock().GetCurrentSource());
  EXPECT_EQ(0x105, rig.clock().GetPreferredSource());
}

TEST(SampleClock, CanChangeRateBySource) {
  ClockRig rig(Card(0x24));
  EXPECT_TRUE(rig.clock().CanChangeRate());
  rig.sim().SetCounterRate(1, 48000);  // a word clock
  rig.clock().SetPreferredSource(1);
  EXPECT_EQ(0x101, rig.clock().GetCurrentSource());
  // No lock is set and no device runs here. The external signal alone dictates the rate, so
  // requests cannot change it.
  EXPECT_FALSE(rig.clock().CanChangeRate());
  rig.sim().SetCounterRate(5, 44100);
  rig.clock().SetPreferredSource(4);
  EXPECT_EQ(0x104, rig.clock().GetCurrentSource());
  EXPECT_FALSE(rig.clock().CanChangeRate());

  ClockRig analog(Card(0x20));
  analog.sim().SetCounterRate(2, 13500000);  // a video reference: the PLL still follows requests
  analog.clock().SetPreferredSource(2);
  EXPECT_EQ(2, analog.clock().GetCurrentSource());
  EXPECT_TRUE(analog.clock().CanChangeRate());
}

TEST(SampleClock, PreferredSourceOnlyInTheCardsFamily) {
  struct Case {
    USHORT model;
    // May be family-relative or carry the family offset: on model 0x24 both 3 and 0x10C are
    // accepted and stored as 0x103 and 0x10C. An offset of another family, such as 0x205, is
    // refused.
    LONG value;
    HalStatus status;
    // After a refusal this is still the family's internal source, so a bad value must not touch
    // the stored one.
    LONG stored;
  } cases[] = {
      {0x24, 3, HAL_SUCCESS, 0x103},     {0x24, 0x10C, HAL_SUCCESS, 0x10C}, {0x24, 13, HAL_OUT_OF_RANGE, 0x100},
      {0x24, 0x205, HAL_OUT_OF_RANGE, 0x100}, {0x24, 0x304, HAL_OUT_OF_RANGE, 0x100},
      {0x20, 6, HAL_SUCCESS, 6},         {0x20, 7, HAL_OUT_OF_RANGE, 0},    {0x20, 0x101, HAL_OUT_OF_RANGE, 0},
      {0x20, -1, HAL_OUT_OF_RANGE, 0},   {0x33, 4, HAL_SUCCESS, 0x304},     {0x33, 5, HAL_OUT_OF_RANGE, 0x300},
      {0x33, 0x104, HAL_OUT_OF_RANGE, 0x300}, {0x16, 5, HAL_SUCCESS, 0x205}, {0x16, 0x105, HAL_OUT_OF_RANGE, 0x200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    SCOPED_TRACE(c.value);
    ClockRig rig(Card(c.model));
    EXPECT_EQ(c.status, rig.clock().SetControl(CONTROL_CLOCKSOURCE_PREFERRED, static_cast<ULONG>(c.value)));
    EXPECT_EQ(c.stored, rig.clock().GetPreferredSource());
    // Whatever was asked, the clock register carries the source the card runs on.
    if (c.model != 0x16) {
      // Cards with sixteen-register lines have a four-bit source code. For source 0x10C,
      // 0x78200801 >> 25 is 60: masked with 0xF it gives 12, with 0x7 it would give 4.
      const ULONG code = (rig.sim().ClockRegister() >> 25) & (rig.adapter.HasOutputLine16() ? 0xF : 0x7);
      EXPECT_EQ(static_cast<ULONG>(rig.clock().GetCurrentSource() - rig.clock().FamilyOffset()), code);
    }
  }
}

TEST(SampleClock, ClockRecoveryRegister) {
  ClockRig rig(Card(0x28));
  const ULONG enable = HAL_CLOCK_RECOVERY_ENABLE;
  // The field at bit 14 follows the sample rate: 0 for 32000, 1 for 44100 and 2 for 48000. Each
  // SetRate must rewrite it while leaving recovery enabled.
  EXPECT_EQ(enable | (1u << 14), rig.sim().RecoveryControl());  // 44100, recovery on
  EXPECT_EQ(1u, rig.Get(CONTROL_CADENZO_ENABLE));
  rig.clock().SetRate(48000, false);
  EXPECT_EQ(enable | (2u << 14), rig.sim().RecoveryControl());
  rig.clock().SetRate(32000, false);
  EXPECT_EQ(enable, rig.sim().RecoveryControl());
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_CADENZO_ENABLE, 0));
  EXPECT_EQ(0u, rig.sim().RecoveryControl() & enable);
  EXPECT_EQ(0u, rig.Get(CONTROL_CADENZO_ENABLE));
  rig.sim().SetRecoveryStatus(0x1234);
  EXPECT_EQ(0x1234u, rig.Get(CONTROL_CADENZO_STATUS));

  ClockRig analog(Card(0x20));
  ULONG v = 0;
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().GetControl(CONTROL_CADENZO_STATUS, &v));
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().SetControl(CONTROL_CADENZO_ENABLE, 1));
}

TEST(SampleClock, Aes50PortTurnsRecoveryOff) {
  ClockRig rig(Card(0x30));
  rig.sim().SetCounterRate(13, 48000);
  rig.clock().SetPreferredSource(12);
  EXPECT_EQ(0x10C, rig.clock().GetCurrentSource());
  EXPECT_EQ(0u, rig.sim().RecoveryControl() & HAL_CLOCK_RECOVERY_ENABLE);
  EXPECT_EQ(0u, rig.Get(CONTROL_CADENZO_ENABLE));
  // Enabling is accepted while the AES50 port is the source, yet the register bit must stay clear.
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetControl(CONTROL_CADENZO_ENABLE, 1));
  EXPECT_EQ(0u, rig.sim().RecoveryControl() & HAL_CLOCK_RECOVERY_ENABLE);
}

TEST(SampleClock, WideWireControls) {
  ClockRig digital(Card(0x28));
  EXPECT_EQ(HAL_SUCCESS, digital.clock().SetControl(CONTROL_WIDEWIREOUT, 1));
  EXPECT_EQ(1u, digital.Get(CONTROL_WIDEWIREOUT));
  // The switch is remembered at any rate, but the output bit follows only at a wide one. SetRate
  // therefore has to update it, as the step to 96000 shows.
  EXPECT_EQ(0u, digital.sim().MiscControl() & HAL_MISC_WIDEWIRE_OUT);  // 44100: not a wide rate
  digital.clock().SetRate(96000, false);
  EXPECT_EQ(HAL_MISC_WIDEWIRE_OUT, digital.sim().MiscControl() & HAL_MISC_WIDEWIRE_OUT);
  EXPECT_EQ(HAL_SUCCESS, digital.clock().SetControl(CONTROL_WIDEWIREIN, 1));
  EXPECT_EQ(HAL_MISC_WIDEWIRE_IN, digital.sim().MiscControl() & HAL_MISC_WIDEWIRE_IN);

  ClockRig analog(Card(0x33));
  ULONG v = 0;
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().SetControl(CONTROL_WIDEWIREIN, 1));
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().GetControl(CONTROL_WIDEWIREIN, &v));
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().SetControl(CONTROL_WIDEWIREOUT, 1));
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().GetControl(CONTROL_FREQUENCY_COUNTER_1, &v));
  // The current source is a result, not a setting; a source is requested through
  // CONTROL_CLOCKSOURCE_PREFERRED.
  EXPECT_EQ(HAL_NOT_SUPPORTED, analog.clock().SetControl(CONTROL_CLOCKSOURCE, 1));
}

// The defaults reset the switches before the clock is programmed, so the registers agree with
// what the controls then report.
TEST(SampleClock, DefaultsRestoreSwitchesBeforeTheClockIsSet) {
  ClockRig rig(Card(0x28));
  rig.sim().SetCounterRate(5, 48000);
  rig.clock().SetControl(CONTROL_WIDEWIREIN, 1);
  rig.clock().SetControl(CONTROL_CADENZO_ENABLE, 0);
  rig.clock().SetPreferredSource(4);
  rig.clock().SetControl(CONTROL_CLOCKRATE_LOCK, 1);
  // Confirms that the switches took effect before they are reset: 48000 on input 1, doubled by
  // wide wire.
  EXPECT_EQ(96000, rig.clock().GetRate());
  // The defaults must get through although the rate lock is on. Input 1 still has its signal, so a
  // return to 0x100 shows that the preferred source was reset, not that the input was lost.
  rig.clock().SetDefaults();
  EXPECT_EQ(0x100, rig.clock().GetCurrentSource());
  EXPECT_EQ(44100, rig.clock().GetRate());
  EXPECT_EQ(0u, rig.Get(CONTROL_WIDEWIREIN));
  EXPECT_EQ(0u, rig.Get(CONTROL_CLOCKRATE_LOCK));
  EXPECT_EQ(1u, rig.Get(CONTROL_CADENZO_ENABLE));
  EXPECT_EQ(HAL_CLOCK_RECOVERY_ENABLE, rig.sim().RecoveryControl() & HAL_CLOCK_RECOVERY_ENABLE);
  EXPECT_EQ(0u, rig.sim().MiscControl() & (HAL_MISC_WIDEWIRE_IN | HAL_MISC_WIDEWIRE_OUT));
}

TEST(SampleClock, CodecFollowsSpeedRangeAndRecalibratesOnSourceChange) {
  ClockRig rig(Card(0x21));
  // Opening the card writes to the codec too; without this the empty-log check below would fail.
  rig.sim().ClearCodecLog();
  rig.clock().SetRate(48000, false);  // same speed range, same P: no chip writes
  EXPECT_TRUE(rig.sim().CodecLog().empty());
  rig.clock().SetRate(96000, false);  // double speed, P changes: speed, then a recalibration
  const auto log = rig.sim().CodecLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(0x04u, rig.sim().Codec(144) & 0x0C);
  EXPECT_EQ(0x3Au, rig.sim().Codec(137) & 0x3E);
  bool recalibrated = false;
  // A recalibration is recognised by a write to codec address 147 with bits 0, 2 and 3 clear; bit
  // 1 is ignored.
  for (const auto& t : log) recalibrated = recalibrated || (t.address == 147 && (t.value & 0x0D) == 0);
  EXPECT_TRUE(recalibrated);

  rig.adapter.SetAutoRecalibrate(false);
  rig.sim().ClearCodecLog();
  // Going from 96000 back to 44100 changes the speed range again, so other codec writes are
  // allowed. Only address 147 must stay untouched with automatic recalibration off.
  rig.clock().SetRate(44100, false);
  for (const auto& t : rig.sim().CodecLog()) EXPECT_NE(147u, t.address);
}

namespace {

// Shared by the callback and the test, so it must be cleared before each step that is compared.
std::vector<USHORT> g_changes;
USHORT RecordChange(PVOID, USHORT destination, USHORT source, USHORT control) {
  EXPECT_EQ(LINE_ADAPTER, destination);
  EXPECT_EQ(LINE_NO_SOURCE, source);
  g_changes.push_back(control);
  return HAL_SUCCESS;
}

}  // namespace

TEST(SampleClock, ReportsChanges) {
  ClockRig rig(Card(0x28));
  g_changes.clear();
  rig.adapter.GetMixer()->RegisterCallbacks(&RecordChange, nullptr, nullptr, nullptr);
  rig.clock().SetRate(48000, false);
  // The comparison covers order as well as content, so a swapped, repeated or additional report
  // fails.
  EXPECT_EQ((std::vector<USHORT>{CONTROL_CLOCKRATE, CONTROL_CLOCKRATE_SELECT}), g_changes);
  g_changes.clear();
  // Forcing rewrites the register, but no control value changes, so listeners hear nothing.
  rig.clock().SetRate(48000, true);
  EXPECT_TRUE(g_changes.empty());
  rig.sim().SetCounterRate(5, 48000);
  rig.clock().SetPreferredSource(4);
  // The input runs at the 48000 already set, which is why the source is reported without a rate
  // change.
  EXPECT_EQ((std::vector<USHORT>{CONTROL_CLOCKSOURCE_PREFERRED, CONTROL_CLOCKSOURCE}), g_changes);
  // Unregistered while the rig still exists, so that closing it cannot add to the list.
  rig.adapter.GetMixer()->RegisterCallbacks(nullptr, nullptr, nullptr, nullptr);
}

TEST(SampleClock, BridgeClampsAndDefaults) {
  ClockRig rig(Card(0x16));
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(-1, false));
  EXPECT_EQ(44100, rig.clock().GetRate());
  EXPECT_EQ(HAL_SUCCESS, rig.clock().SetRate(8000, false));
  // 8000 is raised to this model's lowest rate, which happens to equal the default.
  EXPECT_EQ(44100, rig.clock().GetRate());
  EXPECT_EQ(0x200, rig.clock().GetCurrentSource());
  EXPECT_TRUE(rig.card.WritesTo(69).empty());  // the converter carries the clock out
}

// The lock search runs inside the watchdog: it stops after 10 ms even though the card could be
// read many more times in that window.
TEST(SampleClock, ConverterLockSearchIsBoundedInTime) {
  ClockRig rig(Card(0x16));
  rig.sim().SetCounterRate(0, 48000);
  const ULONG readsBefore = rig.card.ReadCount(32);
  const ULONGLONG start = rig.adapter.GetTime();
  // The measured 48000 does not match the 44100 passed in, so the search uses its whole window and
  // then returns the measured rate.
  EXPECT_EQ(48000, rig.clock().SearchConverterLock(44100));
  const ULONGLONG spent = rig.adapter.GetTime() - start;
  // Time counts in microseconds here: at least the full 10 ms, and less than 1 ms beyond it.
  EXPECT_GE(spent, 10000u);
  EXPECT_LT(spent, 11000u);
  // At most 10000 reads in 10 ms, which averages no more than one per microsecond, so the search
  // has to pause between reads.
  EXPECT_LT(rig.card.ReadCount(32) - readsBefore, 10001u);

  EXPECT_EQ(48000, rig.clock().SearchConverterLock(48000));  // found at once
  rig.sim().SetCounterRate(0, 0);
  EXPECT_EQ(44100, rig.clock().SearchConverterLock(44100));  // nothing measured: keep the rate
}
