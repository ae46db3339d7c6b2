/*
 * Interprets and edits the one-byte registers of a converter held in a local image. Attach fills
 * that image in stages, because the first block tells which later blocks exist to be read. The
 * getters then decode bits from the image alone, with no traffic, so their answers are as old as
 * the last data received. Setters compose a new byte from the image, and pass through Store, which
 * changes the image and sends the byte. The free functions at the end map codes and indices to
 * names, channels and register values.
 */
#include "MidiDevice.h"

#include <cstdio>
#include <cstring>

#include "MidiHal.h"
#include "RemoteClock.h"

namespace {

constexpr uint8_t kVariantVestraN = 0x60;
// Lies outside the kinds 0-4, so GetClockSourceLabel turns it into an empty label.
constexpr uint8_t kKindNone = 255;
constexpr uint8_t kFirstLongFormMajor = 6;
constexpr uint32_t kKeepAliveMs = 3000;

// Clock-source kind -> code in register 3 bits 0-2.
constexpr uint8_t kClockCodes[5] = {5, 4, 2, 7, 0};
// Reference-level choice -> line-in code (bits 0-3); the line-out code (bits 4-7) is the choice.
constexpr uint8_t kLineInCodes[8] = {7, 6, 5, 4, 0, 10, 9, 8};
// Stands for "+20dBu", the answer when the stored code matches no choice.
constexpr uint8_t kDefaultReferenceChoice = 2;

// Firmware build-date words of the firmware that did not report one.
constexpr uint16_t kDatesBeforeSix[6] = {0xC101, 0xC201, 0xC20F, 0xC21B, 0xC403, 0xCB0E};
// Indexed by the minor version, 0 to 2, of major 6.
constexpr uint16_t kDatesOfSix[3] = {0xC31A, 0xC409, 0xCC09};

constexpr uint32_t kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// Packs a type code and four register bytes into one number: the code fills the top byte, r0
// starts at bit 12, and r2 with the low half of r3 forms the low 12 bits. Code 0x31 with bytes
// 0x01, 0x12, 0x34, 0x05 gives 0x31241534. An r0 of 0 or 255 means no serial number, reported as
// all ones.
uint32_t SerialFrom(uint8_t code, uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3) {
  if (r0 == 0 || r0 == 255) return 0xFFFFFFFFu;
  uint32_t serial = static_cast<uint32_t>(code) << 24;
  serial |= static_cast<uint32_t>(r1 & 0x0F) << 20;
  serial |= static_cast<uint32_t>((r1 >> 4) & 3) << 18;
  serial |= static_cast<uint32_t>(r0) << 12;
  serial |= r2 | static_cast<uint32_t>(r3 & 0x0F) << 8;
  return serial;
}

}  // namespace

CMidiDevice::~CMidiDevice() {
  if (IsKest()) {
    RemoteModeShadow() = 0;
    // Must precede Close, since the register travels over this connection.
    SendRegister(KEST_REG_REMOTE_MODE, 0);
  }
  if (transport != nullptr) transport->Close(connection);
}

bool CMidiDevice::Attach(CMidiInterface* newTransport, uint16_t newConnection) {
  transport = newTransport;
  connection = newConnection;
  if (transport != nullptr) transport->Open(connection);
  lastReceiveTime = RemoteNow();

  // Model and firmware lie in this block, and both tests below depend on them. A unit that is no
  // Kest stops here, a Kest below major 6 stops after register 127.
  WaitForResponse(1, 31);
  uint8_t major = GetFirmwareMajor();
  if (!IsKest()) return true;

  RemoteModeShadow() = 0;
  SendRegister(KEST_REG_REMOTE_MODE, 0);
  WaitForResponse(32, 127);
  if (major < kFirstLongFormMajor) return true;

  // Set before the first request for a register above 127.
  longForm = true;
  lastReceiveTime = RemoteNow();
  WaitForResponse(256, 511);
  WaitForResponse(512, 559);
  // The whole mixer: 32 outputs of 32 inputs each, 1024 registers from 1024.
  WaitForResponse(1024, 2047);
  return true;
}

// Asks again for registers 1-31 once more than 3000 ms have passed since the last request; at
// exactly 3000 it still waits. Without a USB module it does nothing and returns true.
bool CMidiDevice::Poll(bool) {
  if ((IsKest() || IsVestraN()) && GetModuleType() == kModuleUsb &&
      RemoteNow() - lastRequestTime > kKeepAliveMs) {
    return RequestRegisters(1, 31);
  }
  return true;
}

bool CMidiDevice::IsVestraN() const {
  uint8_t model = GetRegister(KEST_REG_MODEL);
  if (model == kModelVestraN) return true;
  return (model == kModelVestra16 || model == kModelVestra8) &&
         GetRegister(KEST_REG_VARIANT) == kVariantVestraN;
}

uint8_t CMidiDevice::GetModelCode() const {
  return IsVestraN() ? static_cast<uint8_t>(kModelVestraN) : GetRegister(KEST_REG_MODEL);
}

// Returns the major version in the high byte and a six-bit minor, split over two registers, in the
// low one. Bytes 0x86 and 0x31 give major 6 and minor 2 + 4 = 6, so 0x0606; the 3 is the hardware
// revision and is masked off.
uint16_t CMidiDevice::GetFirmwareVersion() const {
  uint8_t r10 = GetRegister(KEST_REG_FIRMWARE);
  uint8_t r11 = GetRegister(KEST_REG_FIRMWARE_HW);
  uint16_t minor = static_cast<uint16_t>((r10 >> 6) | ((r11 & 0x0F) << 2));
  return static_cast<uint16_t>(((r10 & 0x3F) << 8) | minor);
}

// Majors 0-5 index the first table directly, and major 6 looks up its minor, so 6.1 gives 0xC409.
// A minor of 3 or more under major 6 yields 0, as does any unit that is no Kest. From major 7 the
// unit's own registers are read.
uint16_t CMidiDevice::GetFirmwareDate() const {
  if (!IsKest()) return 0;
  uint16_t version = GetFirmwareVersion();
  uint8_t major = version >> 8;
  uint8_t minor = version & 0x3F;
  if (major < 6) return kDatesBeforeSix[major];
  if (major == 6) return minor < 3 ? kDatesOfSix[minor] : 0;
  return static_cast<uint16_t>(GetRegister(KEST_REG_FIRMWARE_DATE) +
                               256 * GetRegister(KEST_REG_FIRMWARE_DATE + 1));
}

uint32_t CMidiDevice::GetSerialNumber() const {
  return SerialFrom(GetRegister(KEST_REG_MODEL), GetRegister(KEST_REG_SERIAL),
                    GetRegister(KEST_REG_SERIAL + 1), GetRegister(KEST_REG_SERIAL + 2),
                    GetRegister(KEST_REG_SERIAL + 3));
}

// Folds the second MADI code, 23, into 19, so callers need to test only one.
uint8_t CMidiDevice::GetModuleType() const {
  uint8_t module = GetRegister(KEST_REG_MODULE);
  return module == kModuleMadiAlt ? static_cast<uint8_t>(kModuleMadi) : module;
}

uint16_t CMidiDevice::GetModuleFirmwareVersion() const {
  uint16_t minor = (IsKest() || IsVestraN()) ? GetRegister(KEST_REG_MODULE_FIRMWARE_MINOR) : 0;
  return static_cast<uint16_t>(GetRegister(KEST_REG_MODULE_FIRMWARE) * 256 + minor);
}

uint32_t CMidiDevice::GetModuleSerialNumber() const {
  return SerialFrom(GetModuleType(), GetRegister(KEST_REG_MODULE_SERIAL),
                    GetRegister(KEST_REG_MODULE_SERIAL + 1), GetRegister(KEST_REG_MODULE_SERIAL + 2),
                    GetRegister(KEST_REG_MODULE_SERIAL + 3));
}

// 255 means the question does not apply: with these three modules the flag bit is not consulted.
uint8_t CMidiDevice::GetUpperQSlotFlag() const {
  uint8_t module = GetModuleType();
  if (module == kModuleTb || module == kModuleDante || module == kModuleTb3) return 255;
  return (GetRegister(KEST_REG_UNIT_FLAGS) >> 3) & 1;
}

// Searches kClockCodes backwards from code to kind: code 7 gives kind 3. Codes 1, 3 and 6 are not
// in the table and give 255.
uint8_t CMidiDevice::GetClockSource() const {
  if (!IsKest()) return kKindNone;
  uint8_t code = GetRegister(KEST_REG_CLOCK) & 7;
  for (uint8_t kind = 0; kind < 5; ++kind) {
    if (kClockCodes[kind] == code) return kind;
  }
  return kKindNone;
}

// Line-out (side 1) holds the choice itself in the high half, while line-in needs a reverse
// lookup. A byte of 0x25 gives choice 2 for both. A result of 0 is ambiguous: it is a real choice,
// but also the answer for a wrong side or a unit that is no Kest.
uint8_t CMidiDevice::GetReferenceLevel(int side) const {
  if (!IsKest() || (side != 0 && side != 1)) return 0;
  uint8_t value = GetRegister(KEST_REG_REFERENCE_LEVEL);
  if (side == 1) return (value & 0x80) ? kDefaultReferenceChoice : static_cast<uint8_t>(value >> 4);
  uint8_t code = value & 0x0F;
  for (uint8_t choice = 0; choice < 8; ++choice) {
    if (kLineInCodes[choice] == code) return choice;
  }
  return kDefaultReferenceChoice;
}

uint32_t CMidiDevice::GetMeasuredRate(int input) const {
  if (input < 0 || input > 4) return 0;
  // Joined into one word because the code of input 2 spans both bytes (bits 6-8). A word of 0x0018
  // gives input 1 code 3, hence 96000; codes 6 and 7 give 0.
  uint32_t word = GetRegister(KEST_REG_MEASURED_RATES) + 256u * GetRegister(KEST_REG_MEASURED_RATES + 1);
  uint32_t code = (word >> (3 * input)) & 7;
  return code < 6 ? kRates[code] : 0;
}

// The caller's text buffer must hold 256 bytes; a null text still yields the model code. A known
// module supplies the suffix, otherwise the transport's connection name does. With two
// connections, a Kest with a USB module on connection 1 reads "2: Kest-USB", unless the driver
// transport supplies its own adapter number.
bool CMidiDevice::GetDisplayName(char* text, uint8_t* modelCode) {
  uint16_t connections = transport != nullptr ? transport->GetNumberOfConnections() : 0;
  uint8_t type = transport != nullptr ? transport->GetType() : 0xFF;
  uint8_t code = GetModelCode();
  if (modelCode != nullptr) *modelCode = code;
  const char* name = GetModelName(code);

  char suffix[256] = "";
  switch (GetModuleType()) {
    case kModuleTb: std::strcpy(suffix, "-TB"); break;
    case kModuleDante: std::strcpy(suffix, "-Dante"); break;
    case kModuleTb3: std::strcpy(suffix, "-TB3"); break;
    case kModuleUsb: std::strcpy(suffix, "-USB"); break;
    default:
      if (transport != nullptr && !transport->GetConnectionName(connection, suffix, sizeof suffix)) {
        suffix[0] = 0;
      }
      suffix[sizeof suffix - 1] = 0;
      break;
  }
  int number = connection;
  if (type == kTransportDriver) {
    auto* driver = dynamic_cast<CMidiHal*>(transport);
    if (driver != nullptr) number = driver->GetAdapterNumber(connection);
  }
  if (text == nullptr) return true;
  if (connections > 1) {
    std::snprintf(text, 256, "%d: %s%s%s", number + 1, name, "", suffix);
  } else {
    std::snprintf(text, 256, "%s%s%s", name, "", suffix);
  }
  return true;
}

// The image keeps the new byte whatever SendRegister returns, so false does not prove that nothing
// was stored.
bool CMidiDevice::Store(uint16_t address, uint8_t value) {
  if (!CanName(address)) return false;
  registers[address] = value;
  return SendRegister(address, value);
}

// Takes the other seven bits from the image, so a stale image would send stale neighbours along.
bool CMidiDevice::StoreBit(uint16_t address, int bit, bool set) {
  uint8_t value = GetRegister(address);
  value = set ? static_cast<uint8_t>(value | (1u << bit)) : static_cast<uint8_t>(value & ~(1u << bit));
  return Store(address, value);
}

bool CMidiDevice::ClockLocked() const {
  return GetRegister(KEST_REG_MODULE) == kModuleUsb || (GetRegister(KEST_REG_CLOCK_LOCKED) & 1);
}

// Source, Cadenzo and rate share this byte, so only the bits in the mask may change: 0x35 with
// mask 0x07 and bits 4 becomes 0x34, leaving rate index 3 alone.
bool CMidiDevice::StoreClock(uint8_t mask, uint8_t bits) {
  uint8_t value = static_cast<uint8_t>((GetRegister(KEST_REG_CLOCK) & ~mask) | (bits & mask));
  return Store(KEST_REG_CLOCK, value);
}

// Replaces one half of the byte and keeps the other: line-in choice 5 has code 10, so 0x25 becomes
// 0x2A. An unknown choice writes code 0. A wrong side, or a unit that is no Kest, sends the byte
// back unchanged.
bool CMidiDevice::SetReferenceLevel(int side, int choice) {
  uint8_t value = GetRegister(KEST_REG_REFERENCE_LEVEL);
  if (IsKest() && (side == 0 || side == 1)) {
    bool known = choice >= 0 && choice <= 7;
    uint8_t code = known ? (side == 0 ? kLineInCodes[choice] : static_cast<uint8_t>(choice)) : 0;
    value = side == 0 ? static_cast<uint8_t>((value & 0xF0) | code)
                      : static_cast<uint8_t>((value & 0x0F) | (code << 4));
  }
  return Store(KEST_REG_REFERENCE_LEVEL, value);
}

bool CMidiDevice::SetClockSource(int kind) {
  if (kind < 0 || kind > 4 || ClockLocked()) return false;
  // Other models get their current clock byte again; the requested kind has no effect on them.
  if (!IsKest()) return Store(KEST_REG_CLOCK, GetRegister(KEST_REG_CLOCK));
  return StoreClock(0x07, kClockCodes[kind]);
}

bool CMidiDevice::SetCadenzo(int on) {
  if (ClockLocked()) return false;
  return StoreClock(0x08, on ? 0x08 : 0);
}

bool CMidiDevice::SetRateIndex(int index) {
  if (index < 0 || index > 5 || ClockLocked()) return false;
  return StoreClock(0x70, static_cast<uint8_t>(index << 4));
}

// Channels 2 and 3 share one register, as do 4 and 5, so setting either moves both. Steps are 5
// tenths: 0 gives 192, -35 gives 185 and -960 gives 0. Division drops the remainder toward zero,
// so -33 counts as -30.
bool CMidiDevice::SetVolume(int channel, int tenths) {
  uint16_t address;
  if (channel == 4 || channel == 5) {
    address = KEST_REG_MONITOR_VOLUME;
  } else if (channel == 2 || channel == 3) {
    address = KEST_REG_PHONES_VOLUME;
  } else {
    return false;
  }
  return Store(address, static_cast<uint8_t>(192 + Clamp(tenths, -960, 0) / 5));
}

bool CMidiDevice::SetOutputTrim(int channel, int tenths) {
  if (channel < 0 || channel > 33) return false;
  uint16_t address = static_cast<uint16_t>(channel < 32 ? KEST_REG_OUTPUT_TRIM + channel
                                                         : KEST_REG_MASTER_TRIM + channel - 32);
  // Runs opposite to the volume registers, a larger byte being quieter: 0 gives 24, -35 gives 31
  // and -960 gives 216.
  return Store(address, static_cast<uint8_t>(24 - Clamp(tenths, -960, 0) / 5));
}

// Eight channels share a byte: channel 13 is bit 5 of register 545. Channels 32 and 33 are bits 0
// and 1 of the master register.
bool CMidiDevice::SetMute(int channel, bool muted) {
  if (channel < 0 || channel > 33) return false;
  if (channel >= 32) return StoreBit(KEST_REG_MASTER_MUTE, channel - 32, muted);
  return StoreBit(static_cast<uint16_t>(KEST_REG_OUTPUT_MUTE + channel / 8), channel % 8, muted);
}

// Output 2, input 5 is register 1024 + 64 + 5 = 1093. The byte uses the trim scale but allows
// boost, with +120 giving 0.
bool CMidiDevice::SetMixerGain(int output, int input, int tenths) {
  if (output < 0 || input < 0 || output >= 32 || input >= 32) return false;
  return Store(static_cast<uint16_t>(KEST_REG_MIXER + 32 * output + input),
               static_cast<uint8_t>(24 - Clamp(tenths, -960, 120) / 5));
}

// Each output owns four bytes, one bit per input, and a set bit mutes: output 3, input 10 is bit 2
// of register 269.
bool CMidiDevice::SetRoute(int output, int input, bool muted) {
  if (output < 0 || input < 0 || output >= 32 || input >= 32) return false;
  return StoreBit(static_cast<uint16_t>(KEST_REG_ROUTE + 4 * output + input / 8), input % 8, muted);
}

bool CMidiDevice::SetRouteOption(int output, int input, bool on) {
  if (output < 0 || input < 0 || output >= 32 || input >= 32) return false;
  return StoreBit(static_cast<uint16_t>(KEST_REG_ROUTE_OPTION + 4 * output + input / 8), input % 8, on);
}

// Four-digit hex codes combine a model in the high byte with a module in the low one: 0x3114 is
// model 0x31 with module 20. GetDisplayName passes just one byte and appends the module itself.
const char* GetModelName(uint16_t code) {
  switch (code) {
    case 19: return "KC-MADI";
    case 20: return "KC-TB";
    case 21: return "KC-DANTE";
    case 22: return "KC-TB3";
    case 24: return "KC-HD";
    case 25: return "KC-FW";
    case 38: case 0x2614: return "Vestra 16";
    case 39: case 0x2714: return "Vestra 8";
    case 49: return "Kest";
    case 50: return "KC-USB";
    case 96: return "Vestra(n)";
    case 0x3114: return "Kest-TB";
    case 0x3116: return "Kest-TB3";
    case 0x6014: return "Vestra(n)-TB";
    case 0x6016: return "Vestra(n)-TB3";
    default: return "Unknown!";
  }
}

namespace {
struct MeterSource {
  const char* name;
  int side;  // 1 inputs, 0 outputs
  int left;
};
// Some entries share channels: "SPDIF Opt" and "ADAT Out 1&2" both start at output 8, so a channel
// pair does not identify one index.
constexpr MeterSource kMeterSources[16] = {
    {"Line In", 1, 0},       {"Digital In", 1, 6},     {"Line Out", 0, 0},
    {"Monitor Out", 0, 4},   {"AES Out", 0, 6},        {"SPDIF Coax", 0, 10},
    {"SPDIF Opt", 0, 8},     {"Phones", 0, 2},         {"ADAT In 1&2", 1, 24},
    {"ADAT In 3&4", 1, 26},  {"ADAT In 5&6", 1, 28},   {"ADAT In 7&8", 1, 30},
    {"ADAT Out 1&2", 0, 8},  {"ADAT Out 3&4", 0, 10},  {"ADAT Out 5&6", 0, 12},
    {"ADAT Out 7&8", 0, 14},
};
}  // namespace

// Indices 16-31 have channels but no name here, so they also give "None".
const char* GetMeterSourceName(int index) {
  if (index >= 0 && index < 16) return kMeterSources[index].name;
  return "None";
}

// Beyond the table, pairs are computed: index 18 is inputs from 12, index 25 outputs from 18.
// Either pointer may be null, and both targets stay untouched on false.
bool GetMeterSourceChannels(int index, int* side, int* leftChannel) {
  int s, left;
  if (index >= 0 && index < 16) {
    s = kMeterSources[index].side;
    left = kMeterSources[index].left;
  } else if (index >= 16 && index < 24) {
    s = 1;
    left = 8 + 2 * (index - 16);
  } else if (index >= 24 && index < 32) {
    s = 0;
    left = 16 + 2 * (index - 24);
  } else {
    return false;
  }
  if (side != nullptr) *side = s;
  if (leftChannel != nullptr) *leftChannel = left;
  return true;
}

// Index 8 gives 24 + 32 = 56. An invalid index gives 0, the same value as "Line Out".
uint8_t MeterSourceRegisterValue(int index) {
  int side = 0, left = 0;
  if (!GetMeterSourceChannels(index, &side, &left)) return 0;
  return static_cast<uint8_t>(left + (side ? 32 : 0));
}

// Labels follow the order of kClockCodes; a kind out of range gives an empty string, never null.
const char* GetClockSourceLabel(int kind) {
  static const char* const kLabels[5] = {"Internal", "Word Clock", "Digital In", "ADAT In", "QSlot"};
  return kind >= 0 && kind < 5 ? kLabels[kind] : "";
}

const char* GetReferenceLevelLabel(int choice) {
  static const char* const kLabels[8] = {"+24dBu", "+22dBu", "+20dBu", "+18dBu",
                                         "+6dBV",  "+4dBV",  "+2dBV",  "+0dBV"};
  return choice >= 0 && choice < 8 ? kLabels[choice] : "";
}
