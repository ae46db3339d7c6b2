/*
 * Checks the clock arithmetic as plain functions, without a card or a rig. HalGetPllTable supplies
 * the divider rows, the first two tests check their contents, and HalLookupPllSetting then picks
 * or derives a setting from them. The remaining tests go the other way, from a counter reading to
 * a frequency and from a measured rate to a nominal one, and finally pack the fields into the
 * clock register. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../HalClockTables.h"

namespace {

struct TableRef {
  HalPllTableId id;
  double referenceHz;
  const char* name;
};

// Every row must make the PLL output 512 x 2^P x rate (speeds 0 and 1) or 256 x 2^P x rate
// (speed 2) from its reference; a mistyped divider shows up as a rate far off.
TEST(HalPllTables, EveryRowProducesItsRate) {
  const TableRef tables[] = {
      {HalPllTableId::A, 32e6, "A"}, {HalPllTableId::B, 40e6, "B"},   {HalPllTableId::C, 50e6, "C"},
      {HalPllTableId::D, 13.5e6, "D"}, {HalPllTableId::E, 24e6, "E"}, {HalPllTableId::F, 27e6, "F"},
      {HalPllTableId::G, 27e6, "G"},
  };
  for (const TableRef& t : tables) {
    const HalPllTable table = HalGetPllTable(t.id);
    ASSERT_GT(table.count, 1u);
    // The last row is left out because it is not a setting for one rate: its M serves the rates
    // that have to be derived. The check on count above keeps the loop from passing on an empty
    // table.
    for (size_t i = 0; i + 1 < table.count; ++i) {
      const HalPllRow& row = table.rows[i];
      const double out = t.referenceHz * row.n / row.m;
      // Table B at 96000 has M 118, N 145 and P 0: 40 MHz x 145 / 118 is about 49.1525 MHz, and
      // divided by 512 that is 96001, well inside the 0.1 % allowed.
      const double perRate = (row.rate > 100000 ? 256.0 : 512.0) * (1 << row.p);
      EXPECT_NEAR(out / perRate, row.rate, row.rate * 0.001) << "table " << t.name << " row " << i;
    }
  }
}

TEST(HalPllTables, RowCountsAndLastRowM) {
  struct { HalPllTableId id; size_t rows; uint16_t lastM; } cases[] = {
      {HalPllTableId::A, 23, 125}, {HalPllTableId::B, 23, 156}, {HalPllTableId::C, 15, 195},
      {HalPllTableId::D, 19, 53},  {HalPllTableId::E, 19, 94},  {HalPllTableId::F, 19, 105},
      {HalPllTableId::G, 19, 105},
  };
  for (const auto& c : cases) {
    const HalPllTable t = HalGetPllTable(c.id);
    EXPECT_EQ(t.count, c.rows);
    EXPECT_EQ(t.rows[t.count - 1].m, c.lastM);
  }
}

// A rate without a usable row takes M from the table's last row and N as the rate divided by the
// step, rounded down. 99999 with a 500 Hz step gives N 199 and so 99500. With low rates, 7999 with
// a step of 62.5 Hz gives N 127 and 7937. For 11025 the rows 214 with P 2 and 107 with P 3 give
// the same rate, since 214 x 4 equals 107 x 8.
TEST(HalPllTables, LookupTakesFirstMatchingRowAndDerivesTheRest) {
  struct Case {
    HalPllTableId table;
    bool lowRates;
    int32_t rate;
    uint16_t m, n, p;
    int32_t rateAfter;
  } cases[] = {
      {HalPllTableId::B, false, 96000, 118, 145, 0, 96000},
      {HalPllTableId::B, false, 50500, 156, 101, 0, 50500},    // derived, 500 Hz step
      {HalPllTableId::A, false, 11025, 214, 151, 2, 11025},    // P = 3 row skipped
      {HalPllTableId::A, true, 11025, 107, 151, 3, 11025},     // first row with low rates
      {HalPllTableId::A, false, 8000, 125, 64, 2, 8000},       // only row has P = 3: derived
      {HalPllTableId::A, true, 8000, 125, 128, 3, 8000},
      {HalPllTableId::C, false, 99999, 195, 199, 0, 99500},    // 500 Hz step truncates
      {HalPllTableId::C, false, 100999, 195, 100, 0, 100000},  // 1000 Hz step above 100 kHz
      {HalPllTableId::C, false, 150999, 195, 150, 0, 150000},
      {HalPllTableId::B, false, 30100, 156, 120, 1, 30000},    // 250 Hz step
      {HalPllTableId::B, false, 13000, 156, 104, 2, 13000},    // 125 Hz step
      {HalPllTableId::B, false, 9000, 156, 72, 2, 9000},       // low rate without low rates
      {HalPllTableId::B, true, 7999, 156, 127, 3, 7937},       // half steps with low rates
      {HalPllTableId::D, false, 200000, 135, 512, 0, 200000},
  };
  for (const Case& c : cases) {
    // The lookup writes the rate it really achieves back into its argument, so each case needs its
    // own copy.
    int32_t r = c.rate;
    const HalPllSetting s = HalLookupPllSetting(HalGetPllTable(c.table), c.lowRates, r);
    EXPECT_EQ(s.m, c.m) << c.rate;
    EXPECT_EQ(s.n, c.n) << c.rate;
    EXPECT_EQ(s.p, c.p) << c.rate;
    EXPECT_EQ(r, c.rateAfter) << c.rate;
  }
}

// Cases come in pairs on both sides of an edge, such as 27024 and 27025. Many of the kind 4
// windows start at 256 times a kind 3 edge: 38050 x 256 = 9740800. Readings between or outside the
// windows give rate 0.
TEST(HalNominalRate, WindowEdges) {
  struct Case {
    uint32_t measured;
    uint32_t rate;
    uint32_t kind;  // expected kind starting from 99 (99: left unchanged)
  } cases[] = {
      {0, 0, 99},              {15999, 0, 99},          {16000, 22050, 3},
      {27024, 22050, 3},       {27025, 32000, 3},       {38049, 32000, 3},
      {38050, 44100, 3},       {46049, 44100, 3},       {46050, 48000, 3},
      {49599, 48000, 3},       {49600, 51200, 3},       {57600, 64000, 3},
      {76100, 88200, 3},       {92100, 96000, 3},       {99200, 102400, 3},
      {115200, 128000, 3},     {152200, 176400, 3},     {184200, 192000, 3},
      {214999, 192000, 3},     {215000, 0, 99},         {7372799, 0, 99},
      {7372800, 32000, 4},     {9740800, 44100, 4},     {11288, 0, 99},
      {11788800, 48000, 4},    {12894000, 0, 1},        {13000000, 0, 1},
      {14942000, 64000, 4},    {16000000, 64000, 4},    {19481600, 88200, 4},
      {23577600, 96000, 4},    {25788000, 0, 2},        {27000000, 0, 2},
      {29884000, 128000, 4},   {38963200, 176400, 4},   {47155200, 192000, 4},
      {54067199, 192000, 4},   {54067200, 0, 99},       {0xFFFFFFFF, 0, 99},
  };
  for (const Case& c : cases) {
    // Both start from values that no window produces, so a rate that is never written and a kind
    // that is wrongly written would both show.
    uint32_t rate = 12345;
    uint32_t kind = 99;
    HalClassifyMeasuredRate(c.measured, rate, &kind);
    EXPECT_EQ(rate, c.rate) << c.measured;
    EXPECT_EQ(kind, c.kind) << c.measured;
    uint32_t rateOnly = 12345;
    // The kind is optional; passing null must not change the rate.
    HalClassifyMeasuredRate(c.measured, rateOnly, nullptr);
    EXPECT_EQ(rateOnly, c.rate) << c.measured;
  }
}

TEST(HalCounterFrequency, RoundsToNearestAndZeroForEmptyFields) {
  EXPECT_EQ(HalCounterFrequency(40000000, 0, 4), 0u);
  // An empty count must return 0 before it is used as a divisor.
  EXPECT_EQ(HalCounterFrequency(40000000, 53333, 0), 0u);
  // 40 MHz << 6 / 53333 = 48000.3
  EXPECT_EQ(HalCounterFrequency(40000000, 53333, 4), 48000u);
  // The largest scale does not overflow: 50 MHz << 17 needs more than 32 bits.
  EXPECT_EQ(HalCounterFrequency(50000000, 0xFFFF, 15),
            static_cast<uint32_t>(((50000000ull << 17) + 0x7FFF) / 0xFFFF));
}

TEST(HalClockRegister, PacksBothLayouts) {
  HalClockRegisterFields f;
  f.m = 118;
  f.n = 145;
  f.speed = 1;
  // 118 is 0x76 in the low bits and 145 is 0x91 from bit 12. The flag chooses the layout and moves
  // speed from bit 29 to bit 30.
  EXPECT_EQ(HalPackClockRegister(f, true), 0x40091076u);
  EXPECT_EQ(HalPackClockRegister(f, false), 0x20091076u);

  HalClockRegisterFields b;
  b.m = 1;
  b.bit11 = 1;
  // 0x400 is the top bit of the 11-bit N field and lands on bit 22, directly below P at bit 23, so
  // an overlap of the two would show.
  b.n = 0x400;
  b.p = 1;
  b.sourceCode = 5;
  b.bypass = 1;
  EXPECT_EQ(HalPackClockRegister(b, false), 0x1A000801u | (0x400u << 12) | (1u << 23));
  // A source code wider than the field never reaches the bypass bit.
  b.sourceCode = 0xC;
  b.bypass = 0;
  EXPECT_EQ(HalPackClockRegister(b, false) & (1u << 28), 0u);
  EXPECT_EQ((HalPackClockRegister(b, true) >> 25) & 0xF, 0xCu);
}

// 44100 and four times that rate share code 1, so the code follows the rate family rather than the
// rate itself; 32000 has none and gives 0.
TEST(HalClockRegister, RecoveryRateCode) {
  EXPECT_EQ(HalClockRecoveryRateCode(44100), 1u);
  EXPECT_EQ(HalClockRecoveryRateCode(176400), 1u);
  EXPECT_EQ(HalClockRecoveryRateCode(96000), 2u);
  EXPECT_EQ(HalClockRecoveryRateCode(32000), 0u);
}

}  // namespace
