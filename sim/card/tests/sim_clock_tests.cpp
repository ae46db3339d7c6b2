// The simulated card's clock, counter, converter-chip, trim and PCIe I/O registers.
#include <gtest/gtest.h>

#include <platform/clock.h>

#include "sim/SimCard.h"
#include "sim_test_support.h"
#include "sim/SimClock.h"

using namespace vorn::sim;
using simtest::Model;
using simtest::Regs;

namespace {

// What a driver makes of a counter: reference x 2^(scale + 2) / count, rounded (sim/README.md).
ULONG CounterHz(ULONG referenceHz, ULONG count, ULONG scale) {
  if (count == 0 || scale == 0) return 0;
  const ULONGLONG scaled = static_cast<ULONGLONG>(referenceHz) << (scale + 2);
  return static_cast<ULONG>((scaled + count / 2) / count);
}

ULONG Measure(SimCard& card, ULONG k) {
  const ULONG count = card.BusRead(SIM_REG_COUNTER_FIRST + 2 * k) & 0xFFFF;
  const ULONG scale = card.BusRead(SIM_REG_COUNTER_FIRST + 2 * k + 1) & 0xF;
  return CounterHz(card.Clock().ReferenceClock(), count, scale);
}

}  // namespace

TEST(SimClock, CountersEncodeTheRateAsTheHardwareMeasuresIt) {
  for (ULONG reference : {32000000u, 40000000u, 50000000u}) {
    for (ULONGLONG hz : {8000ull, 44100ull, 48000ull, 96000ull, 192000ull, 15625ull, 6144000ull, 13500000ull,
                         27000000ull}) {
      ULONG count = 0, scale = 0;
      SimClock::Encode(reference, hz, &count, &scale);
      ASSERT_GE(scale, 1u);
      ASSERT_LE(scale, 15u);
      ASSERT_LE(count, 0xFFFFu);
      const double measured = CounterHz(reference, count, scale);
      // The resolution is one count in the largest count that fits 16 bits.
      const double tolerance = hz * 2.0 / count + 1;
      EXPECT_NEAR(static_cast<double>(hz), measured, tolerance) << reference << " " << hz;
    }
  }
  ULONG count = 9, scale = 9;
  SimClock::Encode(40000000, 0, &count, &scale);
  EXPECT_EQ(0u, count);
  EXPECT_EQ(0u, scale);
}

TEST(SimClock, PrescaledCountersAndTheNtscFlag) {
  SimCard digital(Model(0x24));
  digital.Clock().SetCounterRate(5, 48000);
  EXPECT_NEAR(48000.0 * 128, Measure(digital, 5), 200.0);  // inputs count 128 periods
  SimCard pcie(Model(0x28));
  pcie.Clock().SetCounterRate(5, 48000);
  EXPECT_EQ(48000u, Measure(pcie, 5));

  SimCard analog(Model(0x20));
  EXPECT_EQ(0u, analog.BusRead(33) & 0x10);
  analog.Clock().SetSyncInNtsc(true);
  EXPECT_EQ(0x10u, analog.BusRead(33) & 0x10);
}

TEST(SimClock, CounterZeroFollowsTheClockRegister) {
  SimCard card(Model(0x33));  // 40 MHz, sixteen-register layout
  EXPECT_EQ(0u, Measure(card, 0));
  // Internal, 96000: M 118, N 145, P 0, speed 1.
  card.BusWrite(SIM_REG_CLOCK, 0x40091076);
  EXPECT_NEAR(96000.0, card.Clock().RateFromClockRegister(), 2.0);  // the PLL is close, not exact
  EXPECT_NEAR(96000.0, Measure(card, 0), 2.0);
  EXPECT_EQ(0u, card.BusRead(SIM_REG_CLOCK));  // write-only
  EXPECT_EQ(0x40091076u, card.Clock().ClockRegister());

  // Bypass on digital input 1 (source code 3, counter 5) at 48000, speed 0.
  card.Clock().SetCounterRate(5, 48000);
  card.BusWrite(SIM_REG_CLOCK, 0x26C00801);
  EXPECT_EQ(48000u, card.Clock().RateFromClockRegister());

  // A test value overrides the register until it is handed back.
  card.Clock().SetCounterRate(0, 44100);
  EXPECT_NEAR(44100.0, Measure(card, 0), 2.0);
  card.Clock().SetCounterFollowsClock();
  EXPECT_NEAR(48000.0, Measure(card, 0), 2.0);

  // The older layout: bypass at bit 28, wide wire doubles N at speed 1 (digital input 1 of a
  // PCI digital card, source code 4, counter 5).
  SimCard digital(Model(0x24));
  digital.Clock().SetCounterRate(5, 48000);
  digital.BusWrite(SIM_REG_CLOCK, 0x38400801);
  EXPECT_EQ(96000u, digital.Clock().RateFromClockRegister());
}

TEST(SimClock, CodecPortMovesTheLatchedByte) {
  SimCard card(Model(0x21));
  card.BusWrite(SIM_REG_MISC_CONTROL, 0x5D);
  card.BusWrite(SIM_REG_CODEC_ADDRESS, 147);
  card.BusWrite(SIM_REG_CODEC_ADDRESS, 148);  // the latch stays until the next data write
  card.BusWrite(SIM_REG_MISC_CONTROL, 0x1A);
  card.BusWrite(SIM_REG_CODEC_ADDRESS, 129);
  const auto log = card.Clock().CodecLog();
  ASSERT_EQ(3u, log.size());
  EXPECT_EQ(147u, log[0].address);
  EXPECT_EQ(0x5Du, log[0].value);
  EXPECT_EQ(148u, log[1].address);
  EXPECT_EQ(0x5Du, log[1].value);
  EXPECT_EQ(0x1Au, card.Clock().Codec(129));
  EXPECT_EQ(0x1Au, card.CodecRegister(129));
  EXPECT_EQ(0u, card.BusRead(SIM_REG_CODEC_ADDRESS));
  EXPECT_EQ(0u, card.BusRead(SIM_REG_MISC_CONTROL));
  card.Clock().ClearCodecLog();
  EXPECT_TRUE(card.Clock().CodecLog().empty());
}

TEST(SimClock, RecoveryTrimsAndPcieRegisters) {
  SimCard card(Model(0x33));
  card.BusWrite(SIM_REG_CLOCK_RECOVERY, 0x5000);
  card.Clock().SetRecoveryStatus(0x3);
  EXPECT_EQ(0x5000u, card.Clock().RecoveryControl());
  EXPECT_EQ(0x3u, card.BusRead(SIM_REG_CLOCK_RECOVERY));

  vorn::clock::Reset();
  card.BusWrite(SIM_REG_TRIM, 0x1);
  vorn::clock::Advance(30000000);
  card.BusWrite(SIM_REG_TRIM, 0x5);
  const auto trims = card.Clock().TrimWrites();
  ASSERT_EQ(2u, trims.size());
  EXPECT_EQ(30000000u, trims[1].timeNs - trims[0].timeNs);
  EXPECT_EQ(0x5u, card.Clock().Trims());
  EXPECT_EQ(0u, card.BusRead(SIM_REG_TRIM));

  card.BusWrite(SIM_REG_CHANNEL_CONTROL + 3, 0x11);
  EXPECT_EQ(0x11u, card.Clock().ChannelControl(3));
  EXPECT_EQ(0u, card.BusRead(SIM_REG_CHANNEL_CONTROL + 3));
  card.Clock().SetChannelStatus(3, 0x9);
  EXPECT_EQ(0x9u, card.BusRead(SIM_REG_CHANNEL_STATUS + 3));
  card.Clock().SetAes50Status(0x77);
  card.BusWrite(SIM_REG_AES50_STATUS, 0);
  EXPECT_EQ(0x77u, card.BusRead(SIM_REG_AES50_STATUS));
  card.BusWrite(SIM_REG_MISC_CONTROL, 0x281);
  EXPECT_EQ(0x281u, card.Clock().MiscControl());
  EXPECT_EQ(0x281u, card.Peek(SIM_REG_MISC_CONTROL));
  EXPECT_EQ(0u, card.BusRead(SIM_REG_MISC_CONTROL));
}
