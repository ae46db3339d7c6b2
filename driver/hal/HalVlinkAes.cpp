// CHalVlink: the VL-AES module's four AES3 pairs (clock source, wide wire, rate converters and
// the output channel status the driver builds).
#include <vorn_ids.h>

#include "HalAdapter.h"
#include "HalAesIO.h"
#include "HalVlink.h"

namespace {

// VL-AES module registers.
enum : ULONG {
  AES_CLOCK = 0,      // bits 4-6 the clock source
  AES_MODE = 2,       // bit 3 wide wire, bit 4 + pair consumer format
  AES_SET_UP_A = 8,
  AES_SET_UP_B = 9,
  AES_SET_UP_C = 10,
  // Each pair reports in three registers, so pair 0 uses 19 to 21 and pair 3 uses 28 to 30. These
  // numbers also fall inside pair 0's block of written registers, hence the separate written and
  // reported images.
  AES_IN_STATUS_HIGH = 19,  // + 3 x pair
  AES_IN_STATUS_LOW = 20,
  AES_SRC_RATIO = 21,
};
constexpr ULONG kModeWideWire = 1u << 3;
constexpr ULONG kModeStarted = 1u << 1;  // sent once at set-up, never kept
constexpr ULONG kInNoSignal = 1u << 4;   // digital-in status: nothing at the input

// The pair block, from the pair's base.
enum : ULONG {
  PAIR_CONTROL = 0,  // bit 5 SRC mode flag, bit 6 set while the output's flag bit 0 is clear
  PAIR_B = 1,
  PAIR_SRC_A = 2,    // bits 0-4
  PAIR_SRC_B = 3,    // bits 0-3
  PAIR_E = 4,
  PAIR_F = 5,
  PAIR_CHANNEL_STATUS = 6,  // 6-15: bytes 0-9, bit-reversed
};
constexpr ULONG kPairSrcFlag = 1u << 5;
constexpr ULONG kPairOutFlag = 1u << 6;
constexpr ULONG kChannelStatusBytes = 10;

// Digital-out flags.
constexpr ULONG kOutNonAudio = 1u << 1;

// The channel-origin tag of professional channel status (bytes 6-9).
constexpr char kOriginTag[4] = {'V', 'A', 'E', 'S'};

// Mirrors the eight bits: 0x01 becomes 0x80 and 0x2C becomes 0x34. Applying it twice gives the
// byte back, which SetDigitalOutStatus relies on to read its image.
UCHAR Reverse(UCHAR b) {
  UCHAR r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<UCHAR>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}



}  // namespace

// Pairs 0 to 3 start at registers 16, 32, 48 and 64. No pair starts at 0, so callers take 0 to
// mean a bad pair.
ULONG CHalVlink::GetPairBase(ULONG pair) { return pair < HAL_VLINK_AES_PAIRS ? 16 * (pair + 1) : 0; }

// Brings the module to the kept settings. The full write of the mode register clears the four
// consumer bits and InitAesPair puts them back through SetDigitalFormat, so the pairs must follow
// the mode write.
void CHalVlink::SetUpAes(ULONG port) {
  WriteModuleRegister(port, AES_CLOCK, 10, 0xFF);
  // The stored wide wire goes out with the mode, so a module plugged in later runs as set.
  WriteModuleRegister(port, AES_MODE, 5 | ((m_WideWire[port] & 1) ? kModeWideWire : 0), 0xFF);
  WriteModuleRegister(port, AES_SET_UP_A, 15, 0xFF);
  WriteModuleRegister(port, AES_SET_UP_B, 36, 0xFF);
  WriteModuleRegister(port, AES_SET_UP_C, 13, 0xFF);
  for (ULONG pair = 0; pair < HAL_VLINK_AES_PAIRS; ++pair) InitAesPair(port, pair);
  // The module starts on this bit once; later writes of the register send it clear.
  if (m_PortReady[port]) SendModuleRegister(port, AES_MODE, static_cast<UCHAR>(m_Written[port][AES_MODE] | kModeStarted));
  // With source 0 and dual internal off this writes nothing, and the code 0 that the first write
  // left in bits 4-6 stands.
  SetAesClockSource(port, m_AesClockSource[port], true);
}

void CHalVlink::InitAesPair(ULONG port, ULONG pair) {
  const ULONG base = GetPairBase(pair);
  if (port >= HAL_VLINK_PORTS || base == 0) return;
  m_Reported[port][AES_IN_STATUS_LOW + 3 * pair] = kInNoSignal;  // until the module reports
  WriteModuleRegister(port, base + PAIR_CONTROL, 1, 0xFF);
  WriteModuleRegister(port, base + PAIR_B, 48, 0xFF);
  WriteModuleRegister(port, base + PAIR_SRC_A, 128, 0xFF);
  WriteModuleRegister(port, base + PAIR_SRC_B, 64, 0xFF);
  WriteModuleRegister(port, base + PAIR_E, 127, 0xFF);
  WriteModuleRegister(port, base + PAIR_F, 1u << 3, 1u << 3);
  // Mode 3 leaves the SRC flag alone and is replaced by the kept mode at the end. Its masked
  // writes touch low bits only: 128 in PAIR_SRC_A becomes 138, and 64 in PAIR_SRC_B becomes 68.
  WriteSrcModeRegisters(port, pair, 3);
  // The format goes before the flags, because SetDigitalOutStatus reads status byte 0 back from
  // the written image and chooses its emphasis bits by the professional bit found there.
  SetDigitalFormat(port, pair, m_DigitalFormat[port][pair]);
  SetDigitalOutStatus(port, pair, m_DigitalOutFlags[port][pair]);
  WriteSrcModeRegisters(port, pair, m_SrcMode[port][pair]);
}

// ---- Clock source and wide wire ----

HalStatus CHalVlink::SetAesClockSource(ULONG port, ULONG source, bool suppressReports) {
  if (port >= HAL_VLINK_PORTS) return HAL_BAD_ARGUMENT;
  // Kept before the module check, so SetUpAes can apply a choice made while no VL-AES was plugged
  // in.
  m_AesClockSource[port] = source;
  if (!IsModule(port, HAL_VLINK_AES)) return HAL_WRONG_MODULE;
  if (source > 4) return HAL_BAD_ARGUMENT;
  if (source != 0 && m_DualInternal) {
    // One module clocks the other: the other port follows this one.
    const ULONG other = port ^ 1;
    // Passing 0 ends the recursion after one level. Setting port 0 to source 2 first sends port 1
    // to code 0, then port 0 to code 5; the report names the other port because its setting
    // changed too.
    SetAesClockSource(other, 0, true);
    if (!suppressReports) ReportChanged(other == 0 ? CONTROL_VL1_AES_CLKSRC : CONTROL_VL2_AES_CLKSRC);
  }
  // Source 0 follows the other port's module, so it is accepted only in dual internal mode.
  if (source == 0 && !m_DualInternal) return HAL_NOT_AVAILABLE;
  // Sources 1 to 4 become codes 4 to 7, so source 1 writes 0x40 and source 4 writes 0x70.
  const ULONG code = source == 0 ? 0 : source + 3;
  return WriteModuleRegister(port, AES_CLOCK, code << 4, 0x70);
}

ULONG CHalVlink::GetAesClockSource(ULONG port) const { return port < HAL_VLINK_PORTS ? m_AesClockSource[port] : 0; }

HalStatus CHalVlink::SetWideWire(ULONG port, ULONG on) {
  if (port >= HAL_VLINK_PORTS) return HAL_BAD_ARGUMENT;
  m_WideWire[port] = on;
  // Register 2 bit 3 is the VL-ADAT's position reports: only a VL-AES takes the bit.
  if (!IsModule(port, HAL_VLINK_AES)) return HAL_SUCCESS;
  const HalStatus s = WriteModuleRegister(port, AES_MODE, (on & 1) ? kModeWideWire : 0, kModeWideWire);
  // Channel-status byte 1 depends on the wide wire at the higher rates, so the status of all pairs
  // is built again.
  ApplyAllFormats(port);
  return s;
}

ULONG CHalVlink::GetWideWire(ULONG port) const { return port < HAL_VLINK_PORTS ? m_WideWire[port] : 0; }

void CHalVlink::ApplyAllFormats(ULONG port) {
  for (ULONG pair = 0; pair < HAL_VLINK_AES_PAIRS; ++pair) SetDigitalFormat(port, pair, m_DigitalFormat[port][pair]);
}

// ---- Rate converters ----

HalStatus CHalVlink::WriteSrcModeRegisters(ULONG port, ULONG pair, ULONG mode) {
  const ULONG base = GetPairBase(pair);
  ULONG a = 0, b = 0;
  int flag = 0;  // 1 set, -1 clear, 0 unchanged
  switch (mode) {
    case 0: flag = -1, a = 9, b = 1; break;
    case 1: flag = -1, a = 12, b = 1; break;
    case 2: flag = 1, a = 0, b = 13; break;
    case 3: flag = 0, a = 10, b = 4; break;
    default: return HAL_BAD_ARGUMENT;
  }
  HalStatus s = HAL_SUCCESS;
  // The first write that fails ends the sequence, and its status is returned.
  if (flag != 0) s = WriteModuleRegister(port, base + PAIR_CONTROL, flag > 0 ? kPairSrcFlag : 0, kPairSrcFlag);
  if (s == HAL_SUCCESS) s = WriteModuleRegister(port, base + PAIR_SRC_A, a, 0x1F);
  if (s == HAL_SUCCESS) s = WriteModuleRegister(port, base + PAIR_SRC_B, b, 0x0F);
  return s;
}

HalStatus CHalVlink::SetSrcMode(ULONG port, ULONG pair, ULONG mode) {
  if (port >= HAL_VLINK_PORTS || pair >= HAL_VLINK_AES_PAIRS) return HAL_BAD_ARGUMENT;
  // Without a VL-AES the mode is only kept, and InitAesPair writes it at set-up.
  if (!IsModule(port, HAL_VLINK_AES)) {
    m_SrcMode[port][pair] = mode;
    return HAL_SUCCESS;
  }
  if (mode > 3) return HAL_BAD_ARGUMENT;
  m_SrcMode[port][pair] = mode;
  return WriteSrcModeRegisters(port, pair, mode);
}

ULONG CHalVlink::GetSrcMode(ULONG port, ULONG pair) const {
  return port < HAL_VLINK_PORTS && pair < HAL_VLINK_AES_PAIRS ? m_SrcMode[port][pair] : 0;
}

// ---- Output channel status ----

HalStatus CHalVlink::SetDigitalFormat(ULONG port, ULONG pair, ULONG format) {
  // Builds all ten status bytes from the format, the kept output flags, the rate and the wide
  // wire. When only the flags change, SetDigitalOutStatus patches byte 0 instead.
  if (port >= HAL_VLINK_PORTS || pair >= HAL_VLINK_AES_PAIRS) return HAL_BAD_ARGUMENT;
  m_DigitalFormat[port][pair] = format;
  if (!IsModule(port, HAL_VLINK_AES)) return HAL_SUCCESS;
  const ULONG flags = m_DigitalOutFlags[port][pair];
  const ULONG consumerBit = 1u << (4 + pair);
  const ULONG rate = m_SampleRate;
  const bool wide = (m_WideWire[port] & 1) != 0;
  UCHAR cs[kChannelStatusBytes] = {};
  HalStatus s = HAL_SUCCESS;
  if (format == 0) {  // professional
    s = WriteModuleRegister(port, AES_MODE, 0, consumerBit);
    cs[0] = static_cast<UCHAR>(1 | HalAesEmphasisBits(flags));
    HalAesAddRateBits(rate, cs);
    const UCHAR split = (pair & 1) ? 9 : 1;  // the pair's half of a double-wire signal
    // At 48000 byte 1 is 2. At 96000 with wide wire, or 192000 without it, pairs 0 and 2 send 1
    // and pairs 1 and 3 send 9. At 192000 with wide wire it is 0x0F.
    if (rate > 100000 && wide) {
      cs[1] = 0x0F;
    } else if ((rate > 50000 && rate <= 100000 && wide) || (rate > 100000 && !wide)) {
      cs[1] = split;
    } else {
      cs[1] = 2;
    }
    cs[2] = 0x2C;
    for (ULONG i = 0; i < 4; ++i) cs[6 + i] = static_cast<UCHAR>(kOriginTag[i]);
  } else if (format == 1) {  // consumer
    s = WriteModuleRegister(port, AES_MODE, consumerBit, consumerBit);
    cs[0] = static_cast<UCHAR>(4 | ((flags & 4) ? 0x08 : 0));
    // 48000 gives 0x12, 32000 gives 0x13, and other rates such as 44100 give 0x10.
    cs[3] = static_cast<UCHAR>((rate == 32000 ? 3 : (rate == 48000 ? 2 : 0)) | 0x10);
  }
  if (flags & kOutNonAudio) cs[0] |= 2;
  WriteChannelStatus(port, pair, cs);
  return s;
}

ULONG CHalVlink::GetDigitalFormat(ULONG port, ULONG pair) const {
  return port < HAL_VLINK_PORTS && pair < HAL_VLINK_AES_PAIRS ? m_DigitalFormat[port][pair] : 0;
}

void CHalVlink::WriteChannelStatus(ULONG port, ULONG pair, const UCHAR bytes[10]) {
  const ULONG base = GetPairBase(pair);
  if (port >= HAL_VLINK_PORTS || base == 0) return;
  for (ULONG i = 0; i < kChannelStatusBytes; ++i) {
    const UCHAR r = Reverse(bytes[i]);
    const ULONG reg = base + PAIR_CHANNEL_STATUS + i;
    // The image holds reversed bytes, so the reversed value is compared. Skipping equal ones
    // spares the link and busy waits of a register write.
    if (m_Written[port][reg] != r) WriteModuleRegister(port, reg, r, 0xFF);
  }
}

HalStatus CHalVlink::SetDigitalOutStatus(ULONG port, ULONG pair, ULONG flags) {
  if (port >= HAL_VLINK_PORTS || pair >= HAL_VLINK_AES_PAIRS) return HAL_BAD_ARGUMENT;
  m_DigitalOutFlags[port][pair] = flags;
  if (!IsModule(port, HAL_VLINK_AES)) return HAL_SUCCESS;
  const ULONG base = GetPairBase(pair);
  HalStatus s = WriteModuleRegister(port, base + PAIR_CONTROL, (flags & 1) ? 0 : kPairOutFlag, kPairOutFlag);
  const ULONG reg = base + PAIR_CHANNEL_STATUS;
  // Starting from the byte last written keeps the professional or consumer choice made by
  // SetDigitalFormat.
  const UCHAR before = Reverse(m_Written[port][reg]);
  UCHAR b0 = static_cast<UCHAR>((before & ~2) | ((flags & kOutNonAudio) ? 2 : 0));
  // Professional status carries emphasis in bits 2-4, consumer status in bit 3 alone. A consumer
  // byte 0x04 with flags 7 becomes 0x0E and goes out as 0x70.
  if (b0 & 1) {
    b0 = static_cast<UCHAR>((b0 & ~0x1C) | HalAesEmphasisBits(flags));
  } else {
    b0 = static_cast<UCHAR>((b0 & ~0x08) | ((flags & 4) ? 0x08 : 0));
  }
  if (b0 != before && s == HAL_SUCCESS) s = WriteModuleRegister(port, reg, Reverse(b0), 0xFF);
  return s;
}

ULONG CHalVlink::GetDigitalOutStatus(ULONG port, ULONG pair) const {
  return port < HAL_VLINK_PORTS && pair < HAL_VLINK_AES_PAIRS ? m_DigitalOutFlags[port][pair] : 0;
}

// ---- Inputs ----

ULONG CHalVlink::GetDigitalInStatus(ULONG port, ULONG pair) const {
  // A bad index or another module reads as no signal, so GetSrcRatio can rely on this test before
  // it indexes its own arrays.
  if (port >= HAL_VLINK_PORTS || pair >= HAL_VLINK_AES_PAIRS || !IsModule(port, HAL_VLINK_AES)) return kInNoSignal;
  return (ULONG(m_Reported[port][AES_IN_STATUS_HIGH + 3 * pair]) << 8) | m_Reported[port][AES_IN_STATUS_LOW + 3 * pair];
}

ULONG CHalVlink::GetSrcRatio(ULONG port, ULONG pair) const {
  if (GetDigitalInStatus(port, pair) & kInNoSignal) return 0;
  const ULONG mode = m_SrcMode[port][pair];
  // Modes 1 and 3 answer a fixed 64; modes 0 and 2 return what the module reported.
  if (mode != 0 && mode != 2) return 64;
  return m_Reported[port][AES_SRC_RATIO + 3 * pair];
}

ULONG CHalVlink::GetDigitalInRate(ULONG, ULONG) const { return 0; }
