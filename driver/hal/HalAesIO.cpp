/*
 * Output settings live in member copies that are edited first and then written to the card,
 * because the output registers and control register 71 cannot be read back. Open maps the register
 * blocks, writes defaults, runs Reset and finishes with the first channel-status build. After
 * that, setters store their value and let ApplyOutFlags or UpdateRouting bring the card in line,
 * while the input side is read afresh on every query. GetControl and SetControl translate mixer
 * control numbers into pair or converter indexes and pass the call on.
 */
#include "HalAesIO.h"

#include <vorn_ids.h>
#include <vorn_models.h>

#include <cstring>

#include "HalAdapter.h"
#include "HalRegisterAccess.h"
#include "HalSampleClock.h"

using namespace vorn::models;

namespace {

// Offsets count 32-bit registers, not bytes, since they are added to a ULONG pointer: pair 7's
// output block begins at 512 + 56 = 568.
constexpr ULONG kOutputBlock = 512;  // + 8 x pair
constexpr ULONG kInputBlock = 640;   // + 8 x pair
constexpr ULONG kControl = 71;

// Output block registers.
constexpr ULONG kOutStatusLast = 5;  // bytes 22 and 23
constexpr ULONG kOutControlA = 6;
constexpr ULONG kOutControlB = 7;
constexpr ULONG kOutWriteBit = 1u << 8;       // set in every write of controls A and B
constexpr ULONG kControlANoBit9 = 1u << 9;    // cleared by digital-out flag bit 0
constexpr ULONG kControlBPathMask = 7u << 4;  // bits 4-6: 7 direct, 5 through the converter
constexpr ULONG kControlBDirect = 7u << 4;
constexpr ULONG kControlBConverter = 5u << 4;
// Bit 9 is set here, but the default flags clear it, so after Reset the stored value is 0x04F and
// the card receives 0x14F with the write bit.
constexpr ULONG kControlADefault = 0x24F;
// Bits 4-6 already select the direct path, so routing a pair whose converter is off finds nothing
// to change and writes nothing.
constexpr ULONG kControlBDefault = 0x78;

// Control register 71.
constexpr ULONG kControlOpening = 5;
constexpr ULONG kControlOpen = 1;
constexpr ULONG kWideWireIn = 1u << 1;
constexpr ULONG kMatchPhaseBit = 1u << 3;
constexpr ULONG kSrcEnableShift = 4;  // bits 4-7
constexpr ULONG kWideWireOut = 1u << 8;
constexpr ULONG kWideRate = 50000;  // above this the pairs may run wide-wire

// Digital-out flags.
constexpr ULONG kFlagBit9Clear = 1u << 0;
constexpr ULONG kFlagNonAudio = 1u << 1;
constexpr ULONG kFlagsDefault = kFlagBit9Clear;

// Input block registers and receiver flag bits.
constexpr ULONG kInFlags = 0, kInStatus = 1, kInRate = 2, kInRateHigh = 3, kInRateCode = 4;
constexpr ULONG kRxUnlocked = 1u << 4;

// The position in a table is the pair or converter index. The numbers step by 4 for the first four
// pairs and by 6 for the rest, which have converter enable and ratio controls in between (75
// status, 76 rate, 77 enable, 78 ratio), so they are looked up, not calculated.
const USHORT kInStatusControls[HAL_AES_PAIRS] = {59, 63, 67, 71, 75, 81, 87, 93};
const USHORT kInRateControls[HAL_AES_PAIRS] = {60, 64, 68, 72, 76, 82, 88, 94};
const USHORT kSrcEnableControls[HAL_AES_SRC_INPUTS] = {77, 83, 89, 95};
const USHORT kSrcRatioControls[HAL_AES_SRC_INPUTS] = {78, 84, 90, 96};
constexpr ULONG kCounterFirstInput = 5;  // frequency counter of input pair 0
// Converter n shares the counter of pair n + 4: converter 0 and pair 4 both use counter 9.
constexpr ULONG kCounterFirstSrc = 9;    // counter of the converter of input 5

// N is deduced from the table passed in, so the scan cannot run past its end. The result is -1 for
// a control that is not listed, hence the >= 0 tests in the callers.
template <ULONG N>
int IndexOf(const USHORT (&table)[N], USHORT control) {
  for (ULONG n = 0; n < N; ++n) {
    if (table[n] == control) return static_cast<int>(n);
  }
  return -1;
}

// Received rate: code of the receiver's rate register (r4 bits 0-4) when it reports one.
ULONG RateFromCode(ULONG code) {
  static const struct {
    UCHAR code, value;
  } kCodes[] = {{1, 9},   {3, 10},  {4, 11},  {5, 12},  {6, 13},  {8, 14}, {9, 15},
                {11, 16}, {12, 17}, {13, 18}, {14, 19}, {15, 20}, {28, 21}};
  for (const auto& c : kCodes) {
    if (c.code == code) return c.value;
  }
  // An unlisted code, such as 2, gives 8. Results here run from 8 to 21, apart from the 0 to 7 of
  // RateFromStatusBits, so the status word shows which source supplied the rate.
  return 8;
}

// Received rate from the professional channel-status rate bits (r2 bits 0-2 and 3-5).
ULONG RateFromStatusBits(ULONG r2) {
  // The low field picks the table and the high field the entry: 0x10 has low 0 and high 2 and
  // gives 2, while 0x14 has low 4 and high 2 and gives 5. Unlisted combinations give 0.
  const ULONG low = r2 & 7;
  const ULONG high = (r2 >> 3) & 7;
  if (low == 0) {
    switch (high) {
      case 2: return 2;
      case 4: return 3;
      case 5: return 4;
      case 6: return 1;
      default: return 0;
    }
  }
  if (low == 4) {
    switch (high) {
      case 2: return 5;
      case 4: return 6;
      case 5: return 7;
      case 6: return 4;
      default: return 0;
    }
  }
  return 0;
}

ULONG EmphasisFromStatus(ULONG r1) {
  // This undoes the encoding of HalAesEmphasisBits: 0x04 holds field value 1 and gives 0, 0x0C
  // holds 3 and gives 2, 0x1C holds 7 and gives 3.
  switch ((r1 >> 2) & 7) {
    case 0: return 1;
    case 1: return 0;
    case 3: return 2;
    case 7: return 3;
    default: return 0;
  }
}

ULONG FormatFromFlags(ULONG r0, ULONG r3, bool professional) {
  // The receiver's own format field takes precedence. Only when it holds none of these codes are
  // the channel-status bits in r3 consulted, and then only for a professional stream.
  switch ((r0 >> 12) & 0xF) {
    case 0: return 4;
    case 2: return 5;
    case 3: return 3;
    case 8: return 6;
    case 10: return 7;
    case 12: return 8;
    case 14: return 9;
    default: break;
  }
  if (!professional) return 0;
  switch ((r3 >> 3) & 0xF) {
    case 1: return 2;
    case 9: return 1;
    default: return 0;
  }
}

}  // namespace

UCHAR HalAesEmphasisBits(ULONG flags) {
  // Choice 3 is treated like choice 0, so byte 0 gets a valid emphasis code for every flag value.
  switch ((flags >> 2) & 3) {
    case 1: return 0x0C;  // 50/15 us
    case 2: return 0x1C;  // CCITT J.17
    default: return 0x04;  // none
  }
}

void HalAesAddRateBits(ULONG rate, UCHAR* cs) {
  // Bits are only ORed in, so the caller must pass cleared rate bits: adding 48000 on top of 44100
  // would give 0x40 | 0x80 = 0xC0, the code for 32000. A rate not listed leaves both bytes as they
  // are.
  switch (rate) {
    case 32000: cs[0] |= 0xC0; break;
    case 44100: cs[0] |= 0x40; break;
    case 48000: cs[0] |= 0x80; break;
    case 44056: cs[0] |= 0x40; cs[4] |= 0x80; break;
    case 22050: cs[4] |= 0x48; break;
    case 24000: cs[4] |= 0x08; break;
    case 88200: cs[4] |= 0x50; break;
    case 96000: cs[4] |= 0x10; break;
    case 176400: cs[4] |= 0x58; break;
    case 192000: cs[4] |= 0x18; break;
    default: break;
  }
}

UCHAR HalAesCrcc(const UCHAR* bytes, ULONG count) {
  // The reflected form of the shift register: feeding bits least significant first into the
  // mirrored register and reading it as it stands equals the bit-reversed final register.
  UCHAR crc = 0xFF;
  for (ULONG i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // 0xB8 is the polynomial's low byte 0x1D with its bits mirrored, matching the right shift.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<UCHAR>((crc >> 1) ^ 0xB8) : static_cast<UCHAR>(crc >> 1);
  }
  return crc;
}

bool CHalAesIO::Supported() const { return m_Adapter != nullptr && (m_ModelId == kDigra || m_ModelId == kDigraSrc); }
bool CHalAesIO::HasConverters() const { return m_Adapter != nullptr && m_ModelId == kDigraSrc; }

void CHalAesIO::WriteOutput(ULONG pair, ULONG reg, ULONG value) {
  // The write is dropped silently when the card is gone or unmapped, although the callers have
  // already updated their stored copies. The pair is not range-checked here.
  if (m_Adapter == nullptr || m_Adapter->IsGone() || m_OutputBlock[pair] == nullptr) return;
  HalWriteRegister(m_OutputBlock[pair], reg, value);
}

ULONG CHalAesIO::ReadInput(ULONG pair, ULONG reg) {
  if (m_InputBlock[pair] == nullptr) return 0;
  return HalReadRegister(m_InputBlock[pair], reg);
}

void CHalAesIO::WriteStatusWord(ULONG pair, ULONG reg) {
  const UCHAR* cs = m_ChannelStatus[pair];
  // Registers 0-4 take bytes 0-9 in order, but register 5 takes bytes 22 and 23. Bytes 10-21 have
  // no register and count only in the CRCC, so they must match what the card sends. Register 3
  // holds 'Z' and 'G' as 0x475A.
  const ULONG value = reg == kOutStatusLast ? cs[22] | (ULONG(cs[23]) << 8) : cs[2 * reg] | (ULONG(cs[2 * reg + 1]) << 8);
  WriteOutput(pair, reg, value);
}

HalStatus CHalAesIO::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  m_ModelId = adapter->GetDeviceId();
  volatile ULONG* regs = adapter->GetRegisters();
  for (ULONG i = 0; i < HAL_AES_PAIRS; ++i) {
    m_OutputBlock[i] = regs != nullptr ? regs + kOutputBlock + 8 * i : nullptr;
    m_InputBlock[i] = regs != nullptr ? regs + kInputBlock + 8 * i : nullptr;
  }
  m_Control.Init(adapter, regs != nullptr ? regs + kControl : nullptr, HAL_REG_WRITE_ONLY);
  // While this is false, ApplyOutFlags leaves the channel status alone, so the Reset below cannot
  // send a block that is still all zeros.
  m_StatusBuilt = false;
  std::memset(m_ChannelStatus, 0, sizeof(m_ChannelStatus));

  // Bit 2 is held set while both output controls of every pair get their defaults, and
  // kControlOpen then drops it.
  m_Control.Write(kControlOpening);
  for (ULONG i = 0; i < HAL_AES_PAIRS; ++i) {
    m_ControlA[i] = kControlADefault;
    m_ControlB[i] = kControlBDefault;
    WriteOutput(i, kOutControlA, m_ControlA[i] | kOutWriteBit);
    WriteOutput(i, kOutControlB, m_ControlB[i] | kOutWriteBit);
    m_OutFlags[i] = kFlagsDefault;
  }
  m_Control.Write(kControlOpen);
  Reset();
  return BuildChannelStatus(static_cast<ULONG>(adapter->GetSampleClock()->GetRate()));
}

// Back to the defaults, applied to the card as the setters apply them: the outputs' control A and
// channel status follow the digital-out flags, the control register and the converter routing
// follow the converter and match-phase settings.
HalStatus CHalAesIO::Reset() {
  if (m_Adapter == nullptr) return HAL_NOT_OPEN;
  // The converter settings must be cleared before the loop below, because UpdateRouting derives
  // each path from them.
  for (UCHAR& on : m_SrcEnable) on = 0;
  m_MatchPhase = 0;
  m_MatchPhaseRequested = 0;
  // The converter enable bits join the mask only on the model that has converters: 0xF8 there,
  // 0x08 otherwise.
  const ULONG srcBits = HasConverters() ? 0xFu << kSrcEnableShift : 0;
  m_Control.WriteMasked(0, srcBits | kMatchPhaseBit);
  for (ULONG i = 0; i < HAL_AES_PAIRS; ++i) {
    m_OutFlags[i] = kFlagsDefault;
    ApplyOutFlags(i);
    UpdateRouting(i);
  }
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::BuildChannelStatus(ULONG rate) {
  if (m_Adapter == nullptr) return HAL_NOT_OPEN;
  CHalSampleClock* clock = m_Adapter->GetSampleClock();
  const bool wide = rate > kWideRate;
  const bool wideOut = wide && clock->GetWideWireOut();
  std::memset(m_ChannelStatus, 0, sizeof(m_ChannelStatus));
  // Starting from the stored value keeps the converter enables and match phase, which share this
  // register with the wide-wire bits.
  ULONG control = m_Control.GetShadow() & ~(kWideWireIn | kWideWireOut);
  if (wide && clock->GetWideWireIn()) control |= kWideWireIn;
  if (wideOut) control |= kWideWireOut;
  m_Control.Write(control);

  for (ULONG i = 0; i < HAL_AES_PAIRS; ++i) {
    UpdateRouting(i);
    UCHAR* cs = m_ChannelStatus[i];
    // With default flags at 48000 byte 0 becomes 1 | 0x04 | 0x80 = 0x85, or 0x87 once the
    // non-audio bit is added.
    cs[0] = static_cast<UCHAR>(1 | HalAesEmphasisBits(m_OutFlags[i]));
    HalAesAddRateBits(rate, cs);
    // At wide-wire, even pairs send 1 and odd pairs 9, which tells the two apart; otherwise every
    // pair sends 2.
    cs[1] = wideOut ? ((i & 1) ? 9 : 1) : 2;
    cs[2] = 0x2C;
    cs[6] = 'Z';
    cs[7] = 'G';
    cs[8] = 'R';
    // One digit is enough because there are eight pairs: '1' to '8'.
    cs[9] = static_cast<UCHAR>('1' + i);
    if (m_OutFlags[i] & kFlagNonAudio) cs[0] |= 2;
    // The check byte covers bytes 0-22, so it has to come after the last change to any of them.
    cs[23] = HalAesCrcc(cs, 23);
    for (ULONG reg = 0; reg <= kOutStatusLast; ++reg) WriteStatusWord(i, reg);
  }
  m_StatusBuilt = true;
  return HAL_SUCCESS;
}

// Control A bit 9 and channel-status byte 0 (non-audio, emphasis) of one pair from its flags.
void CHalAesIO::ApplyOutFlags(ULONG pair) {
  const ULONG flags = m_OutFlags[pair];
  // The flag works in reverse: setting flag bit 0 clears bit 9 of control A.
  m_ControlA[pair] = (flags & kFlagBit9Clear) ? (m_ControlA[pair] & ~kControlANoBit9) : (m_ControlA[pair] | kControlANoBit9);
  WriteOutput(pair, kOutControlA, m_ControlA[pair] | kOutWriteBit);
  if (!m_StatusBuilt) return;  // the first build sends the whole block
  UCHAR* cs = m_ChannelStatus[pair];
  // Only bits 1-4 are replaced, so the rate bits survive and the rate need not be known. Flags
  // 0x07 turn 0x85 into 0x81 | 2 | 0x0C = 0x8F.
  cs[0] = static_cast<UCHAR>((cs[0] & ~0x1E) | ((flags & kFlagNonAudio) ? 2 : 0) | HalAesEmphasisBits(flags));
  WriteStatusWord(pair, 0);
  // Byte 0 has changed, so the CRCC must be renewed too; the other four status registers are still
  // valid on the card.
  cs[23] = HalAesCrcc(cs, 23);
  WriteStatusWord(pair, kOutStatusLast);
}

HalStatus CHalAesIO::SetDigitalOutStatus(ULONG pair, ULONG flags) {
  if (!Supported()) return HAL_NOT_SUPPORTED;
  if (pair >= HAL_AES_PAIRS) return HAL_BAD_ARGUMENT;
  m_OutFlags[pair] = flags;
  ApplyOutFlags(pair);
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::GetDigitalOutStatus(ULONG pair, ULONG* flags) {
  if (!Supported()) return HAL_NOT_SUPPORTED;
  if (pair >= HAL_AES_PAIRS || flags == nullptr) return HAL_BAD_ARGUMENT;
  *flags = m_OutFlags[pair];
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::GetDigitalInStatus(ULONG pair, ULONG* status) {
  if (!Supported()) return HAL_NOT_SUPPORTED;
  if (pair >= HAL_AES_PAIRS || status == nullptr) return HAL_BAD_ARGUMENT;
  const ULONG r0 = ReadInput(pair, kInFlags);
  const ULONG r1 = ReadInput(pair, kInStatus);
  const ULONG r2 = ReadInput(pair, kInRate);
  const ULONG r3 = ReadInput(pair, kInRateHigh);
  const ULONG r4 = ReadInput(pair, kInRateCode);
  const bool professional = (r1 & 1) != 0;
  ULONG s = 0;
  if (r0 & kRxUnlocked) s |= 1u << 0;
  if (!(r0 & (1u << 10))) s |= 1u << 1;
  if (professional) s |= 1u << 2;
  if (r0 & (1u << 0)) s |= 1u << 4;
  if (r0 & (1u << 8)) s |= 1u << 5;
  ULONG rate = 0;
  // The receiver's rate code is preferred when r0 bit 1 says there is one. Without it, only a
  // professional stream can supply a rate, and a consumer stream reports 0.
  if (r0 & (1u << 1)) {
    rate = RateFromCode(r4 & 0x1F);
  } else if (professional) {
    rate = RateFromStatusBits(r2);
  }
  // The rate needs five bits, 7-11, as its highest value is 21; emphasis follows at bit 12 and
  // format at bit 16. Rate value 11 adds 0x580.
  s |= rate << 7;
  if (r0 & (1u << 2)) s |= (professional ? EmphasisFromStatus(r1) : 2) << 12;
  s |= FormatFromFlags(r0, r3, professional) << 16;
  *status = s;
  return HAL_SUCCESS;
}

bool CHalAesIO::IsInputLocked(ULONG pair) {
  // An index out of range also counts as locked.
  if (pair >= HAL_AES_PAIRS || m_InputBlock[pair] == nullptr) return true;
  return (ReadInput(pair, kInFlags) & kRxUnlocked) == 0;
}

HalStatus CHalAesIO::GetDigitalInRate(ULONG pair, ULONG* rate) {
  if (rate == nullptr || pair >= HAL_AES_PAIRS || m_Adapter == nullptr) return HAL_BAD_ARGUMENT;
  *rate = 0;
  // The output is zeroed before the counter is asked, so a failed measurement leaves a rate of 0.
  ULONG measured = 0;
  const HalStatus status = m_Adapter->GetFrequencyCounter(kCounterFirstInput + pair, &measured);
  if (status != HAL_SUCCESS) return status;
  return m_Adapter->MeasureToNominalRate(measured, rate, nullptr);
}

// Output control B of a pair: pairs 4-7 take their input through the converter while it is on and
// match phase is off; with match phase on only pair 4 does (the other converters follow it).
void CHalAesIO::UpdateRouting(ULONG pair) {
  bool converter = false;
  if (pair >= 4) {
    const ULONG input = pair - 4;
    // With all four converters on, match phase moves pairs 5-7 back to the direct path and leaves
    // only pair 4 on the converter path.
    converter = (m_SrcEnable[input] && !m_MatchPhase) || (pair == 4 && m_SrcEnable[0] && m_MatchPhase);
  }
  const ULONG value = (m_ControlB[pair] & ~kControlBPathMask) | (converter ? kControlBConverter : kControlBDirect);
  // Skipping unchanged values relies on the stored copy matching the card, which Open ensures by
  // writing the defaults. Switching to the converter turns 0x78 into 0x58, sent as 0x158.
  if (value == m_ControlB[pair]) return;
  m_ControlB[pair] = value;
  WriteOutput(pair, kOutControlB, value | kOutWriteBit);
}

HalStatus CHalAesIO::SetSrcEnable(ULONG input, bool on) {
  if (!HasConverters()) return HAL_NOT_SUPPORTED;
  if (input >= HAL_AES_SRC_INPUTS) return HAL_BAD_ARGUMENT;
  // The new state must be stored first, since SetMatchPhase and UpdateRouting both read it.
  m_SrcEnable[input] = on ? 1 : 0;
  m_Control.SetBits(1u << (kSrcEnableShift + input), on);
  if (input == 0) {
    // Match phase follows input 5's converter.
    SetMatchPhase(m_MatchPhaseRequested != 0);
    // Match phase in force may have changed as a side effect, so its control is reported too.
    // SetMatchPhase has already rerouted pairs 4-7, pair 4 included.
    m_Adapter->GetMixer()->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE);
  } else {
    UpdateRouting(input + 4);
  }
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::GetSrcEnable(ULONG input, ULONG* on) {
  if (!HasConverters()) return HAL_NOT_SUPPORTED;
  if (input >= HAL_AES_SRC_INPUTS || on == nullptr) return HAL_BAD_ARGUMENT;
  *on = m_SrcEnable[input];
  return HAL_SUCCESS;
}

// 16.16 ratio of the card's clock to the converter's input rate; 0xFFFFFFFF while the converter
// is off or its input reads no rate. Worked in 64 bits: a ratio above 6.55 overflows 32 bits.
HalStatus CHalAesIO::GetSrcRatio(ULONG input, ULONG* ratio) {
  if (!HasConverters()) return HAL_NOT_SUPPORTED;
  if (input >= HAL_AES_SRC_INPUTS || ratio == nullptr) return HAL_BAD_ARGUMENT;
  *ratio = 0xFFFFFFFF;
  if (!m_SrcEnable[input]) return HAL_SUCCESS;
  ULONG in = 0;
  ULONG card = 0;
  m_Adapter->GetFrequencyCounter(kCounterFirstSrc + input, &in);
  // This also guards the division below; the caller sees 0xFFFFFFFF.
  if (in == 0) return HAL_SUCCESS;
  m_Adapter->GetFrequencyCounter(0, &card);
  // The ratio is cut to four decimals before scaling: 48000 over 44100 gives 10884, then 71329
  // (0x116A1).
  const ULONGLONG scaled = static_cast<ULONGLONG>(card) * 10000 / in;
  *ratio = static_cast<ULONG>(scaled * 0x10000 / 10000);
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::SetMatchPhase(bool on) {
  if (!Supported()) return HAL_NOT_SUPPORTED;
  // The request is remembered apart from the state in force, so switching converter 0 off suspends
  // match phase and switching it on again restores it.
  m_MatchPhaseRequested = on ? 1 : 0;
  m_MatchPhase = (on && m_SrcEnable[0]) ? 1 : 0;
  m_Control.SetBits(kMatchPhaseBit, m_MatchPhase != 0);
  for (ULONG pair = 4; pair < HAL_AES_PAIRS; ++pair) UpdateRouting(pair);
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::GetMatchPhase(ULONG* on) {
  if (!HasConverters()) return HAL_NOT_SUPPORTED;
  if (on == nullptr) return HAL_BAD_ARGUMENT;
  *on = m_MatchPhase;
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::GetControl(USHORT control, ULONG* out) {
  if (!Supported()) return HAL_NOT_SUPPORTED;
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  int n;
  if ((n = IndexOf(kInStatusControls, control)) >= 0) return GetDigitalInStatus(static_cast<ULONG>(n), out);
  if ((n = IndexOf(kInRateControls, control)) >= 0) {
    // The raw counter reading is returned here, without the rounding to a nominal rate that
    // GetDigitalInRate applies.
    return m_Adapter->GetFrequencyCounter(kCounterFirstInput + static_cast<ULONG>(n), out);
  }
  if ((n = IndexOf(kSrcEnableControls, control)) >= 0) return GetSrcEnable(static_cast<ULONG>(n), out);
  if ((n = IndexOf(kSrcRatioControls, control)) >= 0) return GetSrcRatio(static_cast<ULONG>(n), out);
  if (control >= CONTROL_DIGITALOUT1_STATUS && control <= CONTROL_DIGITALOUT8_STATUS) {
    // Subtracting the first number gives the pair, which requires the eight output controls to be
    // numbered consecutively.
    return GetDigitalOutStatus(control - CONTROL_DIGITALOUT1_STATUS, out);
  }
  if (control == CONTROL_DIGITALIN_SRC_MATCHPHASE) return GetMatchPhase(out);
  return HAL_NOT_SUPPORTED;
}

HalStatus CHalAesIO::SetControl(USHORT control, ULONG value) {
  if (!Supported()) return HAL_NOT_SUPPORTED;
  int n;
  if ((n = IndexOf(kSrcEnableControls, control)) >= 0) return SetSrcEnable(static_cast<ULONG>(n), value != 0);
  if (control >= CONTROL_DIGITALOUT1_STATUS && control <= CONTROL_DIGITALOUT8_STATUS) {
    return SetDigitalOutStatus(control - CONTROL_DIGITALOUT1_STATUS, value);
  }
  if (control == CONTROL_DIGITALIN_SRC_MATCHPHASE) return SetMatchPhase(value != 0);
  // Input status, input rate and converter ratio can only be read, so attempts to set them end
  // here.
  return HAL_NOT_SUPPORTED;
}
