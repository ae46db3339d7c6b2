// One simulated converter unit (Kest, Vestra 16, Vestra 8, Vestra(n)): its register array and
// the state behind it (identity, clock and clock recovery, remote mode, meters from a moving
// signal). The unit's faces attach to this one object: the register protocol over its MIDI port
// (KestMidiFace) and the link window a Thunderbolt bridge shows, so both show one state.
//
// Thread-safe: every operation takes the unit's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vorn::sim {

// Unit flags (knob "flags"), each a bit some register reports.
enum ConverterFlag : uint32_t {
  kConverterClockLocked = 1,  // register 19 bit 0: the clock settings are locked
  kConverterAdatIn = 2,       // register 124 bit 7: the ADAT input is active
  kConverterPhones = 4,       // register 125 bit 2: phones outputs present
  kConverterUpperQSlot = 8,   // register 5 bit 3: upper QSlot channels present
};

struct ConverterConfig {
  uint8_t model = 0x31;         // register 1: 0x31 Kest, 0x26 Vestra 16, 0x27 Vestra 8, 0x60 Vestra(n)
  bool reportsVestraN = false;  // a Vestra(n) reporting 0x26/0x27 with register 6 = 0x60
  uint8_t firmwareMajor = 7;
  uint8_t firmwareMinor = 0;
  uint8_t hardwareRevision = 2;
  uint8_t module = 20;          // register 16: 20 KC-TB, 22 KC-TB3, 50 KC-USB ...
  uint32_t flags = kConverterPhones;
  uint32_t serial = 0x2A539;    // unit serial (20 bits)
};

class SimConverter {
 public:
  static constexpr uint32_t kRegisterCount = 8192;
  static constexpr uint32_t kMeterChannels = 64;  // levels 128 + 2c
  static constexpr uint32_t kBands = 30;          // bands 640 + 2b (left), 700 + 2b (right)

  explicit SimConverter(const ConverterConfig& config = ConverterConfig());

  ConverterConfig Config() const;
  // Register access as the unit's own firmware sees it: reads give the stored value with the
  // live registers (clock recovery, measured rates, meters) brought to `now`.
  uint8_t Read(uint32_t address, uint64_t nowNs);
  // `count` registers from `first` into out (0 beyond the last register).
  void ReadBlock(uint32_t first, uint32_t count, uint8_t* out, uint64_t nowNs);
  // A host write: stored unless the register is read-only. Register 27 switches remote mode.
  void Write(uint32_t address, uint8_t value, uint64_t nowNs);
  // Stores without any behaviour (tests, knobs).
  void Poke(uint32_t address, uint8_t value);
  uint8_t Peek(uint32_t address) const;

  // Device commands: 1 restores the default settings, 2 the host program closes (remote mode off).
  void RunCommand(uint8_t command, uint64_t nowNs);
  uint32_t CommandCount(uint8_t command) const;

  uint8_t RemoteMode() const;
  // Clock byte (register 3): bits 0-2 source code, bit 3 Cadenzo, bits 4-6 rate index.
  uint8_t ClockByte() const;

 private:
  void Reset();
  void RestoreDefaults();
  void BringToTime(uint64_t nowNs);
  static bool ReadOnly(uint32_t address);

  mutable std::mutex lock_;
  ConverterConfig config_;
  uint8_t registers_[kRegisterCount];
  uint64_t cadenzoSince_ = 0;
  uint32_t commands_[16] = {};
};

}  // namespace vorn::sim
