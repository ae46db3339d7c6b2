/*
 * Models a converter as one array of byte registers behind lock_. Reset fills in the identity from
 * the configuration and RestoreDefaults the settings; Write then changes what a host may change.
 * Status, rates, meters and analyser bands are not kept running: Read and ReadBlock compute them
 * from the caller's clock just before returning them. Poke and Peek reach the stored bytes
 * directly, without that refresh.
 */
#include "sim/kest/SimConverter.h"

#include <cmath>
#include <cstring>

namespace vorn::sim {

namespace {
constexpr uint64_t kMs = 1000000;
// Clock recovery works through four steps of 250 ms before it reports "Locked".
constexpr uint64_t kRecoveryStep = 250 * kMs;
constexpr int kRecoverySteps = 4;
// A moving signal: each channel's level swings once in 2 s, channels a little apart.
constexpr double kSignalPeriodNs = 2000.0 * kMs;
constexpr double kPi = 3.14159265358979323846;

// Maps a phase in cycles to 0-0x7FFF: phase 0 gives 0x3FFF, 0.25 the peak. Bit 15 stays clear for
// the caller's over flag.
uint16_t Level(double phase) {
  double s = 0.5 + 0.5 * std::sin(2 * kPi * phase);
  return static_cast<uint16_t>(s * 0x7FFF);
}
}  // namespace

SimConverter::SimConverter(const ConverterConfig& config) : config_(config) { Reset(); }

ConverterConfig SimConverter::Config() const {
  std::lock_guard<std::mutex> guard(lock_);
  return config_;
}

// Takes no lock, as the constructor runs it before the object is shared. The array is cleared
// first, so registers not set here or in RestoreDefaults read 0.
void SimConverter::Reset() {
  std::memset(registers_, 0, sizeof registers_);
  const ConverterConfig& c = config_;
  bool reportsVestraN = c.reportsVestraN && (c.model == 0x26 || c.model == 0x27);
  registers_[1] = c.model;
  registers_[5] = (c.flags & kConverterUpperQSlot) ? 0x08 : 0;
  registers_[6] = reportsVestraN ? 0x60 : 0;
  // Firmware build date word (from firmware 7 on the unit reports it).
  registers_[7] = 0x0A;
  registers_[8] = 0xD2;
  // The minor version is split over two registers: 7.6 with hardware revision 2 gives 0x87 here (7
  // plus the low bits 2 << 6) and 0x21 in register 11.
  registers_[10] = static_cast<uint8_t>((c.firmwareMajor & 0x3F) | ((c.firmwareMinor & 3) << 6));
  registers_[11] = static_cast<uint8_t>(((c.firmwareMinor >> 2) & 0x0F) | (c.hardwareRevision << 4));
  // Serial fields: 12 bits 12-19, 13 bits 20-23 and 18-19, 14 and 15 bits 0-11.
  registers_[12] = static_cast<uint8_t>(((c.serial >> 12) & 0xFF) | 0x01);
  registers_[13] = static_cast<uint8_t>(((c.serial >> 20) & 0x0F) | (((c.serial >> 18) & 3) << 4));
  registers_[14] = static_cast<uint8_t>(c.serial & 0xFF);
  registers_[15] = static_cast<uint8_t>((c.serial >> 8) & 0x0F);
  registers_[16] = c.module;
  registers_[17] = 3;
  registers_[18] = 1;
  registers_[19] = (c.flags & kConverterClockLocked) ? 1 : 0;
  registers_[20] = 2;
  registers_[28] = 0x11;
  registers_[29] = 0x02;
  registers_[30] = 0x34;
  registers_[31] = 0x05;
  registers_[125] = (c.flags & kConverterPhones) ? 0x04 : 0;
  RestoreDefaults();
}

// Leaves the identity registers and register 27 alone. RunCommand calls it with lock_ held, so it
// must not lock again.
void SimConverter::RestoreDefaults() {
  registers_[2] = 0x25;  // line in +20dBu (code 5), line out +20dBu (code 2)
  registers_[3] = 0x15;  // internal clock (code 5), 48 kHz
  registers_[21] = 32;   // analyser on line in 1/2
  registers_[40] = 192;  // monitor 0 dB
  registers_[41] = 192;  // phones 0 dB
  registers_[42] = 0;
  std::memset(registers_ + 256, 0, 256);  // no routes muted
  for (int ch = 0; ch < 32; ++ch) registers_[512 + ch] = 24;  // trims 0 dB
  std::memset(registers_ + 544, 0, 4);
  registers_[548] = registers_[549] = 24;
  registers_[550] = 0;
  registers_[551] = 0;
  for (int o = 0; o < 32; ++o) {
    // One row of 32 per o, with 24 on the diagonal: register 1090 (o 2, i 2) gets 24 and its
    // neighbour 1091 gets 216.
    for (int i = 0; i < 32; ++i) registers_[1024 + 32 * o + i] = o == i ? 24 : 216;
  }
  cadenzoSince_ = 0;
}

// Holds for Write only; Poke can still set these addresses. 124-255 and 640-759 include the values
// BringToTime computes, which a stored byte would not outlast.
bool SimConverter::ReadOnly(uint32_t address) {
  if (address == 1 || (address >= 5 && address <= 20) || (address >= 28 && address <= 31)) return true;
  if (address >= 124 && address < 256) return true;
  return address >= 640 && address < 760;
}

// The caller holds lock_.
void SimConverter::BringToTime(uint64_t now) {
  uint8_t clock = registers_[3];
  uint8_t status = (config_.flags & kConverterAdatIn) ? 0x80 : 0;
  if (clock & 0x08) {
    // A time before the start counts as 0 instead of wrapping to a huge elapsed time that would
    // read as locked.
    uint64_t elapsed = now > cadenzoSince_ ? now - cadenzoSince_ : 0;
    uint64_t step = elapsed / kRecoveryStep;
    if (step >= kRecoverySteps) {
      status |= 0x01;  // locked
    } else {
      // Steps add up, one bit each from 0x04: after 600 ms, step is 2 and the bits are 0x04, 0x08
      // and 0x10, together 0x1C. From 1 s on only 0x01 is set instead.
      for (uint64_t s = 0; s <= step; ++s) status |= static_cast<uint8_t>(0x04 << s);
    }
  }
  registers_[124] = status;
  // Measured rates, 3 bits per input: the clock's own rate, a 48 kHz word clock, the digital
  // input at 44.1 kHz, ADAT at 48 kHz while active, nothing on the fifth input (code 7).
  uint32_t rateIndex = (clock >> 4) & 7;
  uint32_t adat = (config_.flags & kConverterAdatIn) ? 1 : 7;
  // With the default clock byte 0x15 (rate index 1) and no ADAT, the word is 0x7E09, so register
  // 126 reads 0x09 and 127 reads 0x7E.
  uint32_t word = (rateIndex < 6 ? rateIndex : 7) | (1u << 3) | (0u << 6) | (adat << 9) | (7u << 12);
  registers_[126] = static_cast<uint8_t>(word & 0xFF);
  registers_[127] = static_cast<uint8_t>(word >> 8);

  double t = static_cast<double>(now) / kSignalPeriodNs;
  // Two bytes per channel, low byte first. More than 64 channels would run into the route mutes at
  // 256.
  for (uint32_t c = 0; c < kMeterChannels; ++c) {
    uint16_t level = Level(t + c / 64.0);
    if (level > 0x7F00) level |= 0x8000;  // over
    registers_[128 + 2 * c] = static_cast<uint8_t>(level & 0xFF);
    registers_[129 + 2 * c] = static_cast<uint8_t>(level >> 8);
  }
  // Left values start at 640 and right ones at 700, two bytes a band, so more than 30 bands would
  // overlap. The right side runs a quarter cycle ahead.
  for (uint32_t b = 0; b < kBands; ++b) {
    uint16_t left = Level(t * 3 + b / 30.0);
    uint16_t right = Level(t * 3 + b / 30.0 + 0.25);
    registers_[640 + 2 * b] = static_cast<uint8_t>(left & 0xFF);
    registers_[641 + 2 * b] = static_cast<uint8_t>(left >> 8);
    registers_[700 + 2 * b] = static_cast<uint8_t>(right & 0xFF);
    registers_[701 + 2 * b] = static_cast<uint8_t>(right >> 8);
  }
}

uint8_t SimConverter::Read(uint32_t address, uint64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (address >= kRegisterCount) return 0;
  if (address >= 124 && address < 760) BringToTime(now);
  return registers_[address];
}

void SimConverter::ReadBlock(uint32_t first, uint32_t count, uint8_t* out, uint64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  // Refreshes once when the block overlaps 124-759, so both bytes of a level belong to the same
  // instant. A block of 4 from 120 ends at 123 and skips it.
  if (first < 760 && first + count > 124) BringToTime(now);
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t address = first + k;
    out[k] = address < kRegisterCount ? registers_[address] : 0;
  }
}

void SimConverter::Write(uint32_t address, uint8_t value, uint64_t now) {
  std::lock_guard<std::mutex> guard(lock_);
  if (address >= kRegisterCount || ReadOnly(address)) return;
  // Only bit 3 going from clear to set starts recovery; writing it again while set lets the steps
  // run on. The test needs the old value, so it precedes the store.
  if (address == 3 && (value & 0x08) && !(registers_[3] & 0x08)) cadenzoSince_ = now;
  registers_[address] = value;
}

void SimConverter::Poke(uint32_t address, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock_);
  if (address < kRegisterCount) registers_[address] = value;
}

// Returns computed registers as the last refreshing read left them.
uint8_t SimConverter::Peek(uint32_t address) const {
  std::lock_guard<std::mutex> guard(lock_);
  return address < kRegisterCount ? registers_[address] : 0;
}

void SimConverter::RunCommand(uint8_t command, uint64_t) {
  std::lock_guard<std::mutex> guard(lock_);
  // Only the low four bits count, so 0x11 runs and is counted as command 1.
  command &= 0x0F;
  ++commands_[command];
  if (command == 1) RestoreDefaults();
  if (command == 2) registers_[27] = 0;
}

uint32_t SimConverter::CommandCount(uint8_t command) const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_[command & 0x0F];
}

// Peek takes lock_, so this must not be called with it held.
uint8_t SimConverter::RemoteMode() const { return Peek(27); }

uint8_t SimConverter::ClockByte() const { return Peek(3); }

}  // namespace vorn::sim
