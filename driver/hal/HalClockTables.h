// Rate tables of the card's clock hardware: the PLL divider tables of each reference, the
// classification of a measured frequency into a nominal sample rate, the frequency-counter
// arithmetic and the layout of the clock register (register 69). Pure functions and constant
// data; the sample clock and the adapter build on them.
#pragma once

#include <cstddef>
#include <cstdint>

// One row of a PLL table: reference x N / M = 512 x 2^P x rate (speeds 0 and 1) or 256 x 2^P x
// rate (speed 2).
struct HalPllRow {
  int32_t rate;
  uint16_t m;
  uint16_t n;
  uint16_t p;
  uint16_t reserved;
};

struct HalPllTable {
  const HalPllRow* rows;
  size_t count;  // the last row gives only M for derived settings
};

// The seven tables: A 32 MHz oscillator, B 40 MHz oscillator, C 50 MHz oscillator, D 13.5 MHz
// reference, E source 4 (standard board), F 27 MHz reference, G source 4 (alternative board).
enum class HalPllTableId { A, B, C, D, E, F, G };
HalPllTable HalGetPllTable(HalPllTableId id);

struct HalPllSetting {
  uint16_t m;
  uint16_t n;
  uint16_t p;
};

// Finds the PLL setting for rate (in/out: a derived setting truncates the rate to its step).
// Rows with P = 3 are used only with lowRates.
HalPllSetting HalLookupPllSetting(const HalPllTable& table, bool lowRates, int32_t& rate);

// Kinds of a measured frequency.
enum : uint32_t {
  kHalRefNone = 0,
  kHalRef13M5 = 1,     // 13.5 MHz video reference
  kHalRef27M = 2,      // 27 MHz video reference
  kHalRefWordClock = 3,  // a clock at the sample rate
  kHalRef256Fs = 4,    // a clock at 256 times the sample rate
};

// Maps a measured frequency (Hz) to a nominal sample rate. The rate is always stored; the kind
// only when kind is given, and only for the rows that name one.
void HalClassifyMeasuredRate(uint32_t measured, uint32_t& rate, uint32_t* kind);

// The frequency a counter reports for (count, scale) against the card's reference clock:
// ((reference << (scale + 2)) + count / 2) / count, truncated to 32 bits; 0 when count or scale is 0.
uint32_t HalCounterFrequency(uint32_t referenceHz, uint32_t count, uint32_t scale);

// Fields of the clock register (register 69).
struct HalClockRegisterFields {
  uint32_t m = 0;         // bits 0-10
  uint32_t bit11 = 0;     // bit 11 (set in bypass)
  uint32_t n = 0;         // bits 12-22
  uint32_t p = 0;         // bits 23-24
  uint32_t sourceCode = 0;  // bits 25-27 (25-28 with sixteen-register lines)
  uint32_t bypass = 0;    // bit 28 (29 with sixteen-register lines)
  uint32_t speed = 0;     // bits 29-30 (30-31 with sixteen-register lines)
};
uint32_t HalPackClockRegister(const HalClockRegisterFields& f, bool sixteenRegisterLines);

// Clock-recovery rate field (bits 14-15 of register 70): 1 for the 44.1 kHz family, 2 for the
// 48 kHz family, 0 for any other rate.
uint32_t HalClockRecoveryRateCode(int32_t rate);
