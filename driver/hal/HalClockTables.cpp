/*
 * Turns sample rates into divider settings for the card's clock hardware, and counter readings
 * back into nominal rates. On the way out, a caller fetches a table, looks up its rate there and
 * packs the resulting M, N and P into the clock register value. On the way in, a count becomes a
 * frequency, which is then classified as a rate and a kind. The functions share nothing but
 * constant tables and touch no hardware.
 */
#include "HalClockTables.h"

namespace {

// 32 MHz oscillator.
const HalPllRow kTableA[] = {
    {8000, 125, 128, 3, 0},    {11025, 107, 151, 3, 0},  {11025, 214, 151, 2, 0},
    {22050, 107, 151, 2, 0},   {32000, 125, 128, 1, 0},  {44056, 266, 375, 1, 0},
    {44100, 107, 151, 1, 0},   {44144, 206, 291, 1, 0},  {48000, 125, 192, 1, 0},
    {51200, 224, 367, 1, 0},   {52428, 211, 354, 1, 0},  {88112, 266, 375, 0, 0},
    {88200, 107, 151, 0, 0},   {88288, 206, 291, 0, 0},  {96000, 125, 192, 0, 0},
    {102400, 224, 367, 1, 0},  {104857, 211, 354, 1, 0}, {176224, 266, 375, 0, 0},
    {176400, 107, 151, 0, 0},  {176576, 206, 291, 0, 0}, {192000, 125, 192, 0, 0},
    {200000, 125, 200, 0, 0},  {0, 125, 0, 0, 0},
};

// 40 MHz oscillator.
const HalPllRow kTableB[] = {
    {8000, 177, 145, 3, 0},    {10000, 417, 427, 3, 0},  {11025, 442, 499, 3, 0},
    {16000, 177, 145, 2, 0},   {20000, 417, 427, 2, 0},  {22050, 442, 499, 2, 0},
    {25000, 50, 64, 2, 0},     {32000, 177, 145, 1, 0},  {44056, 133, 150, 1, 0},
    {44100, 442, 499, 1, 0},   {44144, 123, 139, 1, 0},  {48000, 118, 145, 1, 0},
    {50000, 50, 64, 1, 0},     {88112, 133, 150, 0, 0},  {88200, 442, 499, 0, 0},
    {88288, 123, 139, 0, 0},   {96000, 118, 145, 0, 0},  {176224, 133, 150, 0, 0},
    {176400, 442, 499, 0, 0},  {176576, 123, 139, 0, 0}, {192000, 118, 145, 0, 0},
    {200000, 100, 128, 0, 0},  {0, 156, 0, 0, 0},
};

// 50 MHz oscillator.
const HalPllRow kTableC[] = {
    {32000, 737, 483, 1, 0},   {44056, 573, 517, 1, 0},  {44100, 568, 513, 1, 0},
    {44144, 344, 311, 1, 0},   {48000, 825, 811, 1, 0},  {88112, 573, 517, 0, 0},
    {88200, 568, 513, 0, 0},   {88288, 344, 311, 0, 0},  {96000, 825, 811, 0, 0},
    {176224, 573, 517, 0, 0},  {176400, 568, 513, 0, 0}, {176576, 344, 311, 0, 0},
    {192000, 825, 811, 0, 0},  {200000, 125, 128, 0, 0}, {0, 195, 0, 0, 0},
};

// 13.5 MHz reference.
const HalPllRow kTableD[] = {
    {8000, 220, 534, 3, 0},    {11025, 142, 475, 3, 0},  {11025, 284, 475, 2, 0},
    {22050, 142, 475, 2, 0},   {32000, 220, 534, 1, 0},  {44056, 158, 528, 1, 0},
    {44100, 142, 475, 1, 0},   {44144, 155, 519, 1, 0},  {48000, 181, 659, 1, 0},
    {88112, 158, 528, 0, 0},   {88200, 142, 475, 0, 0},  {88288, 155, 519, 0, 0},
    {96000, 181, 659, 0, 0},   {176224, 158, 528, 0, 0}, {176400, 142, 475, 0, 0},
    {176576, 155, 519, 0, 0},  {192000, 181, 659, 0, 0}, {200000, 135, 512, 0, 0},
    {0, 53, 0, 0, 0},
};

// Source 4 on the standard board.
const HalPllRow kTableE[] = {
    {8000, 750, 1024, 3, 0},   {11025, 549, 1033, 3, 0},  {11025, 625, 588, 2, 0},
    {22050, 549, 1033, 2, 0},  {32000, 750, 1024, 1, 0},  {44056, 582, 1094, 1, 0},
    {44100, 549, 1033, 1, 0},  {44144, 575, 1083, 1, 0},  {48000, 500, 1024, 1, 0},
    {88112, 582, 1094, 0, 0},  {88200, 549, 1033, 0, 0},  {88288, 575, 1083, 0, 0},
    {96000, 500, 1024, 0, 0},  {176224, 582, 1094, 0, 0}, {176400, 549, 1033, 0, 0},
    {176576, 575, 1083, 0, 0}, {192000, 500, 1024, 0, 0}, {200000, 480, 1024, 0, 0},
    {0, 94, 0, 0, 0},
};

// 27 MHz reference.
const HalPllRow kTableF[] = {
    {8000, 440, 534, 3, 0},    {11025, 284, 475, 3, 0},  {11025, 568, 475, 2, 0},
    {22050, 284, 475, 2, 0},   {32000, 440, 534, 1, 0},  {44056, 319, 533, 1, 0},
    {44100, 284, 475, 1, 0},   {44144, 221, 370, 1, 0},  {48000, 362, 659, 1, 0},
    {88112, 319, 533, 0, 0},   {88200, 284, 475, 0, 0},  {88288, 221, 370, 0, 0},
    {96000, 362, 659, 0, 0},   {176224, 319, 533, 0, 0}, {176400, 284, 475, 0, 0},
    {176576, 221, 370, 0, 0},  {192000, 362, 659, 0, 0}, {200000, 135, 256, 0, 0},
    {0, 105, 0, 0, 0},
};

// Source 4 on the alternative board.
const HalPllRow kTableG[] = {
    {8000, 543, 659, 3, 0},    {11025, 568, 950, 3, 0},  {11025, 568, 475, 2, 0},
    {22050, 568, 950, 2, 0},   {32000, 543, 659, 1, 0},  {44056, 319, 533, 1, 0},
    {44100, 568, 950, 1, 0},   {44144, 221, 370, 1, 0},  {48000, 362, 659, 1, 0},
    {88112, 319, 533, 0, 0},   {88200, 568, 950, 0, 0},  {88288, 221, 370, 0, 0},
    {96000, 362, 659, 0, 0},   {176224, 319, 533, 0, 0}, {176400, 568, 950, 0, 0},
    {176576, 221, 370, 0, 0},  {192000, 362, 659, 0, 0}, {200000, 270, 512, 0, 0},
    {0, 105, 0, 0, 0},
};

// The row count comes from the array type and includes the last row. The result points into the
// constant arrays above, so it stays valid for the life of the program.
template <size_t N>
constexpr HalPllTable MakeTable(const HalPllRow (&rows)[N]) {
  return HalPllTable{rows, N};
}

static_assert(sizeof(kTableA) / sizeof(kTableA[0]) == 23, "table A");
static_assert(sizeof(kTableB) / sizeof(kTableB[0]) == 23, "table B");
static_assert(sizeof(kTableC) / sizeof(kTableC[0]) == 15, "table C");
static_assert(sizeof(kTableD) / sizeof(kTableD[0]) == 19, "table D");
static_assert(sizeof(kTableE) / sizeof(kTableE[0]) == 19, "table E");
static_assert(sizeof(kTableF) / sizeof(kTableF[0]) == 19, "table F");
static_assert(sizeof(kTableG) / sizeof(kTableG[0]) == 19, "table G");

struct NominalRow {
  uint32_t below;  // measured frequency limit (exclusive)
  uint32_t rate;
  uint32_t kind;   // 0: leave the caller's kind unchanged
};

// The limits must stay in ascending order, because the first one above the measurement wins. A row
// with rate 0 is either a gap, as below 16000, or a video reference without a sample rate of its
// own: 27000000 falls under 29884000 and gives kind 2.
const NominalRow kNominalRates[] = {
    {16000, 0, 0},           {27025, 22050, 3},      {38050, 32000, 3},
    {46050, 44100, 3},       {49600, 48000, 3},      {57600, 51200, 3},
    {76100, 64000, 3},       {92100, 88200, 3},      {99200, 96000, 3},
    {115200, 102400, 3},     {152200, 128000, 3},    {184200, 176400, 3},
    {215000, 192000, 3},     {7372800, 0, 0},        {9740800, 32000, 4},
    {11788800, 44100, 4},    {12894000, 48000, 4},   {14942000, 0, 1},
    {19481600, 64000, 4},    {23577600, 88200, 4},   {25788000, 96000, 4},
    {29884000, 0, 2},        {38963200, 128000, 4},  {47155200, 176400, 4},
    {54067200, 192000, 4},
};

}  // namespace

HalPllTable HalGetPllTable(HalPllTableId id) {
  switch (id) {
    case HalPllTableId::A: return MakeTable(kTableA);
    case HalPllTableId::B: return MakeTable(kTableB);
    case HalPllTableId::C: return MakeTable(kTableC);
    case HalPllTableId::D: return MakeTable(kTableD);
    case HalPllTableId::E: return MakeTable(kTableE);
    case HalPllTableId::F: return MakeTable(kTableF);
    case HalPllTableId::G: return MakeTable(kTableG);
  }
  // Reached only by an id outside the enumeration, for example one cast from an integer.
  return MakeTable(kTableA);
}

// Tries the listed rows first and derives a setting only when none fits. The derived path rewrites
// rate, so the caller must go on with the value it gets back: with table A, 37100 gives N = 148
// and rate 37000.
HalPllSetting HalLookupPllSetting(const HalPllTable& table, bool lowRates, int32_t& rate) {
  HalPllSetting s{0, 0, 0};
  if (table.count == 0) return s;
  // The last row stays out of the search because it is no setting: its rate and N are 0.
  for (size_t i = 0; i + 1 < table.count; ++i) {
    const HalPllRow& row = table.rows[i];
    // Row order matters where 11025 is listed twice, as in table A: with lowRates the P = 3 row
    // comes first and wins, otherwise it is skipped and the P = 2 row is found.
    if (row.p == 3 && !lowRates) continue;
    if (row.rate == rate) return HalPllSetting{row.m, row.n, row.p};
  }
  // No row: M of the last row, N and P derived from the rate truncated to the step.
  s.m = table.rows[table.count - 1].m;
  const int32_t r = rate;
  // Each step is chosen so that the fixed M keeps the PLL equation true. In table A, 32 MHz x 150
  // / 125 is 38.4 MHz, which is 256 x 150000.
  if (r > 100000) {
    s.n = static_cast<uint16_t>(r / 1000);
    s.p = 0;
    rate = 1000 * s.n;
  } else if (r > 50000) {
    s.n = static_cast<uint16_t>(r / 500);
    s.p = 0;
    rate = 500 * s.n;
  } else if (r > 25000) {
    s.n = static_cast<uint16_t>(r / 250);
    s.p = 1;
    // Without lowRates P may not be 3, so rates of 12500 and below are derived here too: 8000
    // gives N = 64.
    rate = 250 * s.n;
  } else if (r > 12500 || !lowRates) {
    s.n = static_cast<uint16_t>(r / 125);
    s.p = 2;
    rate = 125 * s.n;
  } else {
    // The step is 62.5 Hz, so the rate is doubled before the division and halved after it: 10100
    // gives N = 161 and rate 10062.
    s.n = static_cast<uint16_t>(2 * r / 125);
    s.p = 3;
    rate = 125 * s.n / 2;
  }
  return s;
}

// A measurement at or above the last limit matches no row and gives rate 0. The kind is not
// written then, nor for gap rows, so the caller must set it beforehand.
void HalClassifyMeasuredRate(uint32_t measured, uint32_t& rate, uint32_t* kind) {
  rate = 0;
  for (const NominalRow& row : kNominalRates) {
    if (measured < row.below) {
      rate = row.rate;
      if (kind != nullptr && row.kind != 0) *kind = row.kind;
      return;
    }
  }
}

uint32_t HalCounterFrequency(uint32_t referenceHz, uint32_t count, uint32_t scale) {
  if (count == 0 || scale == 0) return 0;
  // Done in 64 bits because the scaled reference soon outgrows 32; scale + 2 must stay below 64.
  const uint64_t scaled = static_cast<uint64_t>(referenceHz) << (scale + 2);
  // Adding half the count rounds to the nearest hertz: reference 100, scale 1 and count 3 give 801
  // / 3 = 267, not 266.
  return static_cast<uint32_t>((scaled + count / 2) / count);
}

uint32_t HalPackClockRegister(const HalClockRegisterFields& f, bool sixteenRegisterLines) {
  // The source field is three bits wide on the older layout and four bits on the sixteen-line
  // layout; a code is masked to its field so that it never spills into the bypass bit.
  const uint32_t sourceMask = sixteenRegisterLines ? 0xF : 0x7;
  // Masking makes an oversized value lose its high bits instead of changing a neighbouring field.
  // M = 125, N = 192 and P = 1 with the other fields 0 pack to 0x8C007D.
  uint32_t v = (f.m & 0x7FF) | ((f.bit11 & 1) << 11) | ((f.n & 0x7FF) << 12) | ((f.p & 3) << 23) |
               ((f.sourceCode & sourceMask) << 25);
  if (sixteenRegisterLines) {
    v |= ((f.bypass & 1) << 29) | ((f.speed & 3) << 30);
  } else {
    v |= ((f.bypass & 1) << 28) | ((f.speed & 3) << 29);
  }
  return v;
}

// Only the exact rates match: 44056, though close to 44100, gives 0.
uint32_t HalClockRecoveryRateCode(int32_t rate) {
  switch (rate) {
    case 44100:
    case 88200:
    case 176400:
      return 1;
    case 48000:
    case 96000:
    case 192000:
      return 2;
    default:
      return 0;
  }
}
