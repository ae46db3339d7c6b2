// CMidiDevice: one connected converter. The register engine bound to one connection, plus what
// the converter's registers mean: attach and the first image, the USB keep-alive, the name shown
// to the user, typed accessors and setters. Setters store the new byte in the image, then send
// it; none waits for an answer.
#pragma once

#include <cstdint>

#include "SysExRegisters.h"

// Converter registers the program reads or writes.
enum KestRegister : uint16_t {
  KEST_REG_MODEL = 1,
  KEST_REG_REFERENCE_LEVEL = 2,
  KEST_REG_CLOCK = 3,            // bits 0-2 source code, bit 3 Cadenzo, bits 4-6 rate index
  KEST_REG_UNIT_FLAGS = 5,       // bit 3 upper QSlot block present
  KEST_REG_VARIANT = 6,          // 0x60: a Vestra(n) reporting 0x26 or 0x27
  KEST_REG_FIRMWARE_DATE = 7,    // 16-bit, low byte first
  KEST_REG_FIRMWARE = 10,        // bits 0-5 major, 6-7 minor bits 0-1
  KEST_REG_FIRMWARE_HW = 11,     // bits 0-3 minor bits 2-5, 4-7 hardware revision
  KEST_REG_SERIAL = 12,          // 12..15
  KEST_REG_MODULE = 16,
  KEST_REG_MODULE_FIRMWARE = 17,
  KEST_REG_MODULE_REVISION = 18,
  KEST_REG_CLOCK_LOCKED = 19,    // bit 0: the clock setters refuse
  KEST_REG_MODULE_FIRMWARE_MINOR = 20,
  KEST_REG_METER_SOURCE = 21,
  KEST_REG_REMOTE_MODE = 27,
  KEST_REG_MODULE_SERIAL = 28,   // 28..31
  KEST_REG_MONITOR_VOLUME = 40,
  KEST_REG_PHONES_VOLUME = 41,
  KEST_REG_DIGITAL_IO = 42,
  KEST_REG_CLOCK_STATUS = 124,   // bit 0 locked, bit 1 range, bits 2-5 progress, bit 7 ADAT in
  KEST_REG_OUTPUT_FLAGS = 125,   // bit 2 phones present
  KEST_REG_MEASURED_RATES = 126, // 126, 127: five 3-bit codes
  KEST_REG_LEVELS = 128,         // 128 + 2c, 16-bit, bit 15 over
  KEST_REG_ROUTE = 256,          // 256 + 4o + i/8
  KEST_REG_ROUTE_OPTION = 384,
  KEST_REG_OUTPUT_TRIM = 512,    // 512 + ch
  KEST_REG_OUTPUT_MUTE = 544,    // 544 + ch/8
  KEST_REG_MASTER_TRIM = 548,    // 548, 549
  KEST_REG_MASTER_MUTE = 550,
  KEST_REG_MASTER_OUT = 551,
  KEST_REG_BANDS_LEFT = 640,     // 640 + 2b
  KEST_REG_BANDS_RIGHT = 700,    // 700 + 2b
  KEST_REG_MIXER = 1024,         // 1024 + 32o + i
};

// Model codes (register 1) and module codes (register 16).
enum : uint8_t {
  kModelVestra16 = 0x26,
  kModelVestra8 = 0x27,
  kModelKest = 0x31,
  kModelVestraN = 0x60,
  kModuleMadi = 19,
  kModuleTb = 20,
  kModuleDante = 21,
  kModuleTb3 = 22,
  kModuleMadiAlt = 23,
  kModuleHd = 24,
  kModuleFw = 25,
  kModuleUsb = 50,
};

class CMidiDevice : public CSysExRegisters {
 public:
  CMidiDevice() = default;
  // A Kest leaves remote mode (register 27 = 0); then the connection is closed.
  ~CMidiDevice() override;

  // Binds the connection and reads the first image; always true.
  bool Attach(CMidiInterface* transport, uint16_t connection);
  bool Poll(bool parsed) override;

  bool IsKest() const { return GetRegister(KEST_REG_MODEL) == kModelKest; }
  bool IsVestraN() const;
  // Register 1, or 0x60 for a Vestra(n) reporting 0x26 or 0x27.
  uint8_t GetModelCode() const;

  uint16_t GetFirmwareVersion() const;
  uint8_t GetFirmwareMajor() const { return GetRegister(KEST_REG_FIRMWARE) & 0x3F; }
  uint8_t GetHardwareRevision() const { return GetRegister(KEST_REG_FIRMWARE_HW) >> 4; }
  uint16_t GetFirmwareDate() const;
  uint32_t GetSerialNumber() const;
  uint8_t GetModuleType() const;
  uint8_t GetModuleRevision() const { return GetRegister(KEST_REG_MODULE_REVISION); }
  uint16_t GetModuleFirmwareVersion() const;
  uint32_t GetModuleSerialNumber() const;
  uint8_t GetUpperQSlotFlag() const;
  uint8_t GetClockSource() const;
  uint8_t GetCadenzo() const { return (GetRegister(KEST_REG_CLOCK) >> 3) & 1; }
  uint8_t GetRateIndex() const { return (GetRegister(KEST_REG_CLOCK) >> 4) & 7; }
  uint8_t GetReferenceLevel(int side) const;
  uint32_t GetMeasuredRate(int input) const;
  // "<n>: <model><suffix>" or "<model><suffix>" into text (cut to 255 bytes), model code out.
  bool GetDisplayName(char* text, uint8_t* modelCode);

  bool SetReferenceLevel(int side, int choice);
  bool SetClockSource(int kind);
  bool SetCadenzo(int on);
  bool SetRateIndex(int index);
  bool SetVolume(int channel, int tenths);
  bool SetOutputTrim(int channel, int tenths);
  bool SetMute(int channel, bool muted);
  bool SetMixerGain(int output, int input, int tenths);
  bool SetRoute(int output, int input, bool muted);
  bool SetRouteOption(int output, int input, bool on);

 private:
  // Stores the byte and sends it; refused (false, nothing stored) when the form cannot name it.
  bool Store(uint16_t address, uint8_t value);
  bool StoreBit(uint16_t address, int bit, bool set);
  // The clock setters' common refusal: a USB module, or the clock settings locked.
  bool ClockLocked() const;
  bool StoreClock(uint8_t mask, uint8_t bits);
};

// Name tables.
const char* GetModelName(uint16_t code);
const char* GetMeterSourceName(int index);
// Side (1 inputs, 0 outputs) and the left channel of the metered pair; false above 31.
bool GetMeterSourceChannels(int index, int* side, int* leftChannel);
// The byte register 21 receives for the meter source: the left channel, plus 32 for inputs.
uint8_t MeterSourceRegisterValue(int index);
// Labels of the clock-source kinds and reference-level choices.
const char* GetClockSourceLabel(int kind);
const char* GetReferenceLevelLabel(int choice);
