/*
 * Drives the three kinds of output mix line by keeping each setting in a field and computing the
 * mix register contents from those fields. A control set lands in SetControl, which changes a
 * field and then calls Refresh for the one input or RefreshAll when a master value changed.
 * Refresh combines the input's own values with the master values, so a master change never
 * overwrites an input's stored volume, gain or mute. GetControl answers settings from the fields,
 * while meter reads go to the hardware and can change its state. Init has to run first, then
 * SetDefaults, which brings registers and fields into step.
 */
#include "HalOutputLine.h"

#include <vorn_ids.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"

namespace {

// The offset n counts 32-bit registers, not bytes, because it is added to a ULONG pointer. An
// adapter without a register window yields a null address rather than a small bogus one.
volatile ULONG* RegisterAddress(CHalAdapter* adapter, ULONG n) {
  volatile ULONG* window = adapter->GetRegisters();
  return window != nullptr ? window + n : nullptr;
}

// A flag control takes the low byte of the value and stores it unchanged; non-zero means on.
UCHAR FlagByte(ULONG value) { return static_cast<UCHAR>(value & 0xFF); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Common part

void CHalOutputLineBase::InitBase(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line) {
  m_Adapter = adapter;
  m_Mixer = mixer;
  m_Line = line;
  m_MasterMute = 0;
  m_Dither = 0;
  m_OverloadCount = 0;
}

// A line may be set up without a mixer; changes are then simply not reported.
void CHalOutputLineBase::Notify(USHORT source, USHORT control) {
  if (m_Mixer != nullptr) m_Mixer->ControlChanged(m_Line, source, control);
}

// Peak and overload of the four- and eleven-register kinds share the line register layout. The
// reset and clear bits act when written 1; each is written alone so that one action never
// repeats another (a later overload clear must not also wipe the peak, and the other way round).
namespace {

// The peak is read before the reset bit is written, since the reset would wipe the value to be
// returned. Each call therefore reports the peak since the previous call, and two independent
// pollers would take peaks from each other.
ULONG ReadLinePeak(CHalRegister& lineRegister) {
  ULONG peak = lineRegister.Read() & HAL_LINE_PEAK_MASK;
  if (peak > HAL_PEAK_CAP) peak = HAL_PEAK_CAP;
  lineRegister.Write(HAL_LINE_PEAK_RESET);
  return peak;
}

// The flag is cleared only after it was seen, and one call adds at most one to the count however
// many overloads occurred since the last. The count stops at HAL_OVERLOAD_REPORT_MAX, so it stays
// at 9 until a set of CONTROL_OVERLOAD zeroes it.
ULONG CheckLineOverload(CHalRegister& lineRegister, ULONG& count) {
  if (lineRegister.Read() & HAL_LINE_OVERLOAD_SEEN) {
    lineRegister.Write(HAL_LINE_OVERLOAD_CLEAR);
    if (count < HAL_OVERLOAD_REPORT_MAX) ++count;
  }
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Four-register kind

namespace {
constexpr ULONG kFullVolume = 65535;
}  // namespace

// Inputs start without a source and muted, which keeps the rule that an input without a source is
// silent. No Refresh runs here, so these values reach the mix registers only with SetDefaults or a
// later set.
void CHalOutputLine4::Init(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line, ULONG mixFirst,
                           ULONG lineRegister) {
  InitBase(adapter, mixer, line);
  for (ULONG n = 0; n < kInputs; ++n) {
    m_MixRegisters[n].Init(adapter, RegisterAddress(adapter, mixFirst + n), HAL_REG_READ_WRITE);
    m_Volume[n] = kFullVolume;
    m_Source[n] = HAL_MIX_SOURCE_NONE;
    m_Mute[n] = 1;
    m_Phase[n] = 0;
  }
  m_LineRegister.Init(adapter, RegisterAddress(adapter, lineRegister), HAL_REG_READ_WRITE);
  m_MasterVolume = kFullVolume;
  m_MasterPhase = 0;
}

// Mute wins over everything, then the unity bit is used when nothing has to be scaled or inverted,
// and otherwise a signed gain is written. The mute and gain cases include the unity bit in the
// mask so that a unity setting left from before is switched off; without that the new gain would
// not replace it.
void CHalOutputLine4::Refresh(ULONG n) {
  CHalRegister& reg = m_MixRegisters[n];
  if (m_Mute[n] || m_MasterMute) {
    reg.WriteMasked(0, HAL_LINE4_GAIN_MASK | HAL_LINE4_UNITY);
  } else if (m_Volume[n] == kFullVolume && m_MasterVolume == kFullVolume && !m_Phase[n]) {
    reg.WriteMasked(HAL_LINE4_UNITY, HAL_LINE4_UNITY);  // unity: the gain bits keep what they held
  } else {
    // The product cannot overflow 32 bits, because both factors are at most 65535 and 65535 *
    // 65535 is 4294836225. Input volume 32768 with full master gives 32768, halved to 16384.
    ULONG g = (m_Volume[n] * m_MasterVolume / kFullVolume) >> 1;  // 0-32767
    // Inverted phase is a negative gain in two's complement, cut to the gain field by the mask
    // below. An inverted input at full volume skips the unity case and gets -32767.
    if (m_Phase[n]) g = static_cast<ULONG>(-static_cast<LONG>(g));
    reg.WriteMasked(g & HAL_LINE4_GAIN_MASK, HAL_LINE4_GAIN_MASK | HAL_LINE4_UNITY);
  }
}

void CHalOutputLine4::RefreshAll() {
  for (ULONG n = 0; n < kInputs; ++n) Refresh(n);
}

// Being public, this checks the index itself. The volume is stored even while the input is muted
// and takes effect when the mute is lifted.
void CHalOutputLine4::SetInputVolume(ULONG n, ULONG volume) {
  if (n >= kInputs) return;
  m_Volume[n] = volume > kFullVolume ? kFullVolume : volume;
  Refresh(n);
}

// A refused unmute is silent: SetControl still answers HAL_SUCCESS, and a caller sees the outcome
// only by reading the mute back.
void CHalOutputLine4::SetInputMute(ULONG n, ULONG value) {
  UCHAR mute = FlagByte(value);
  if (!mute && m_Source[n] == HAL_MIX_SOURCE_NONE) return;  // an input without a source stays muted
  m_Mute[n] = mute;
  Refresh(n);
}

// A value below 32 connects that source and leaves volume, mute and phase alone, so a newly
// connected input stays muted until it is unmuted. Any other value disconnects, including the 255
// that GetControl reports for no source, so a value read back can be set again. The caller must
// have checked n.
void CHalOutputLine4::SelectSource(ULONG n, ULONG value) {
  if (value < HAL_MIX_SOURCE_COUNT) {
    m_MixRegisters[n].WriteMasked(value << HAL_LINE4_SOURCE_SHIFT, HAL_LINE4_SOURCE_MASK);
    m_Source[n] = static_cast<UCHAR>(value);
    return;
  }
  // Disconnect: no source, full volume, muted, phase normal.
  m_Source[n] = HAL_MIX_SOURCE_NONE;
  m_Volume[n] = kFullVolume;
  m_Mute[n] = 1;
  m_Phase[n] = 0;
  // The register and the fields are final before the mixer is told, so a control read during the
  // notification finds the new values.
  Refresh(n);
  USHORT input = static_cast<USHORT>(LINE_PLAYMIX_1 + n);
  Notify(input, CONTROL_VOLUME);
  Notify(input, CONTROL_MUTE);
  Notify(input, CONTROL_PHASE);
}

ULONG CHalOutputLine4::GetPeak() { return ReadLinePeak(m_LineRegister); }
ULONG CHalOutputLine4::CheckOverload() { return CheckLineOverload(m_LineRegister, m_OverloadCount); }

// LINE_NO_SOURCE addresses the master section of the line, and the play mix sources address the
// single inputs. An unknown control on a known source is HAL_NOT_SUPPORTED, which differs from the
// HAL_HANDLED given for a foreign source.
HalStatus CHalOutputLine4::SetControl(USHORT source, USHORT control, ULONG value) {
  if (source == LINE_NO_SOURCE) {
    switch (control) {
      case CONTROL_OVERLOAD:
        // Only the software count is zeroed; an overload flag still standing in the line register
        // is counted by the next CheckOverload.
        m_OverloadCount = 0;
        return HAL_SUCCESS;
      case CONTROL_VOLUME:
        m_MasterVolume = value > kFullVolume ? kFullVolume : value;
        RefreshAll();
        return HAL_SUCCESS;
      case CONTROL_MUTE:
        m_MasterMute = FlagByte(value);
        RefreshAll();
        return HAL_SUCCESS;
      case CONTROL_DITHER:
        m_Dither = FlagByte(value);
        // Dither applies to the whole line, but its switch sits in the mix register of the first
        // input.
        m_MixRegisters[0].SetBits(HAL_LINE4_DITHER, m_Dither != 0);
        return HAL_SUCCESS;
      case CONTROL_PHASE:
        m_MasterPhase = FlagByte(value);
        // The master phase is copied over the phase of each input, so earlier single settings are
        // lost. Setting one input afterwards changes only that input, and the master value still
        // reads as last set.
        for (ULONG n = 0; n < kInputs; ++n) m_Phase[n] = m_MasterPhase;
        RefreshAll();
        return HAL_SUCCESS;
      default:
        return HAL_NOT_SUPPORTED;
    }
  }
  // The range check must come before the subtraction, because n is unsigned and indexes the arrays
  // without a further check.
  if (source < LINE_PLAYMIX_1 || source >= LINE_PLAYMIX_1 + kInputs) return HAL_HANDLED;
  ULONG n = source - LINE_PLAYMIX_1;
  switch (control) {
    case CONTROL_SOURCE:
      SelectSource(n, value);
      return HAL_SUCCESS;
    case CONTROL_VOLUME:
      SetInputVolume(n, value);
      return HAL_SUCCESS;
    case CONTROL_MUTE:
      SetInputMute(n, value);
      return HAL_SUCCESS;
    case CONTROL_PHASE:
      m_Phase[n] = FlagByte(value);
      Refresh(n);
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

// Two of these reads have side effects: the peak read resets the hardware meter and the overload
// read clears a standing flag. On HAL_HANDLED and HAL_NOT_SUPPORTED the output value is left
// untouched.
HalStatus CHalOutputLine4::GetControl(USHORT source, USHORT control, ULONG* out) {
  if (source == LINE_NO_SOURCE) {
    switch (control) {
      case CONTROL_NUMCHANNELS: *out = 1; return HAL_SUCCESS;
      case CONTROL_OVERLOAD: *out = CheckOverload(); return HAL_SUCCESS;
      // The shift turns the capped peak into a 15-bit value: 0x7FFFF becomes 0x7FFF, or 32767.
      case CONTROL_PEAKMETER: *out = GetPeak() >> 4; return HAL_SUCCESS;
      case CONTROL_VOLUME: *out = m_MasterVolume; return HAL_SUCCESS;
      case CONTROL_MUTE: *out = m_MasterMute; return HAL_SUCCESS;
      case CONTROL_DITHER: *out = m_Dither; return HAL_SUCCESS;
      case CONTROL_PHASE: *out = m_MasterPhase; return HAL_SUCCESS;
      default: return HAL_NOT_SUPPORTED;
    }
  }
  if (source < LINE_PLAYMIX_1 || source >= LINE_PLAYMIX_1 + kInputs) return HAL_HANDLED;
  ULONG n = source - LINE_PLAYMIX_1;
  switch (control) {
    case CONTROL_NUMCHANNELS: *out = 1; return HAL_SUCCESS;
    case CONTROL_SOURCE: *out = m_Source[n]; return HAL_SUCCESS;
    case CONTROL_VOLUME: *out = m_Volume[n]; return HAL_SUCCESS;
    case CONTROL_MUTE: *out = m_Mute[n]; return HAL_SUCCESS;
    case CONTROL_PHASE: *out = m_Phase[n]; return HAL_SUCCESS;
    default: return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalOutputLine4::SetDefaults(bool keep) {
  // Input 1 plays the play channel with the line's own number, input 2 (muted) its input.
  SelectSource(0, m_Line + 16u);
  m_Volume[0] = kFullVolume;
  m_Phase[0] = 0;
  m_Mute[0] = 0;
  SelectSource(1, m_Line);
  m_Volume[1] = kFullVolume;
  m_Phase[1] = 0;
  m_Mute[1] = 1;
  if (!keep) {
    // HAL_MIX_SOURCE_COUNT is the first value that is no source, so it takes the disconnect path,
    // which also notifies the mixer.
    SelectSource(2, HAL_MIX_SOURCE_COUNT);
    SelectSource(3, HAL_MIX_SOURCE_COUNT);
    m_MasterVolume = kFullVolume;
    m_MasterMute = 0;
    m_MasterPhase = 0;
    m_Dither = 0;
    m_MixRegisters[0].SetBits(HAL_LINE4_DITHER, false);
  }
  // Connecting a source does not write the gain, so the fields set above reach the hardware only
  // here.
  RefreshAll();
  return HAL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Eleven-register kind: input n lives in register n/2, low half for even n, high half for odd n.

namespace {
constexpr ULONG kAttenuationMax = 254;
// This code is kept for mute. Attenuations and their sums stop at 254, so turning an input far
// down never produces the mute code by accident.
constexpr ULONG kAttenuationOff = 255;

// Input 5, for example, is in the high half of register 2, so its fields are shifted by 16.
ULONG HalfShift(ULONG n) { return (n & 1) * 16; }
}  // namespace

void CHalOutputLine11::Init(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line, ULONG mixFirst,
                            ULONG mixSecond, ULONG lineRegister) {
  InitBase(adapter, mixer, line);
  for (ULONG k = 0; k < kRegisters; ++k) {
    // The registers form two separate runs: k = 7 is mixFirst + 7, while k = 9 is mixSecond + 1.
    ULONG number = k < 8 ? mixFirst + k : mixSecond + (k - 8);
    m_MixRegisters[k].Init(adapter, RegisterAddress(adapter, number), HAL_REG_READ_WRITE);
  }
  for (ULONG n = 0; n < kInputs; ++n) {
    m_Attenuation[n] = 0;
    m_Source[n] = HAL_MIX_SOURCE_NONE;
    m_Mute[n] = 1;
  }
  m_LineRegister.Init(adapter, RegisterAddress(adapter, lineRegister), HAL_REG_READ_WRITE);
  m_MasterAttenuation = 0;
}

// Masks are shifted along with the values, so an update of one input leaves the other input in the
// same register alone. In the unity case only the unity bit is written and the attenuation bits
// keep their old content.
void CHalOutputLine11::Refresh(ULONG n) {
  CHalRegister& reg = m_MixRegisters[n / 2];
  ULONG shift = HalfShift(n);
  if (m_Mute[n] || m_MasterMute) {
    reg.WriteMasked(kAttenuationOff << shift, (HAL_LINE11_ATTENUATION_MASK | HAL_LINE11_UNITY) << shift);
  } else if (m_Attenuation[n] == 0 && m_MasterAttenuation == 0) {
    reg.WriteMasked(HAL_LINE11_UNITY << shift, HAL_LINE11_UNITY << shift);
  } else {
    // Attenuations add up, since they are steps rather than linear factors. An input at 200 with
    // the master at 100 gives 300 and is limited to 254.
    ULONG sum = static_cast<ULONG>(m_Attenuation[n]) + m_MasterAttenuation;
    if (sum > kAttenuationMax) sum = kAttenuationMax;
    reg.WriteMasked(sum << shift, (HAL_LINE11_ATTENUATION_MASK | HAL_LINE11_UNITY) << shift);
  }
}

void CHalOutputLine11::RefreshAll() {
  for (ULONG n = 0; n < kInputs; ++n) Refresh(n);
}

void CHalOutputLine11::SetInputAttenuation(ULONG n, ULONG attenuation) {
  if (n >= kInputs) return;
  // The limit has to be applied before the narrowing cast; 300 cast directly would become 44, a
  // much louder setting.
  m_Attenuation[n] = static_cast<UCHAR>(attenuation > kAttenuationMax ? kAttenuationMax : attenuation);
  Refresh(n);
}

void CHalOutputLine11::SetInputMute(ULONG n, ULONG value) {
  UCHAR mute = FlagByte(value);
  if (!mute && m_Source[n] == HAL_MIX_SOURCE_NONE) return;
  m_Mute[n] = mute;
  Refresh(n);
}

// Follows the four-register rules for connecting and disconnecting. There is no phase here, so a
// disconnect reports only volume and mute.
void CHalOutputLine11::SelectSource(ULONG n, ULONG value) {
  if (value < HAL_MIX_SOURCE_COUNT) {
    // The value needs both the field shift and the half shift, whereas the mask is already in
    // field position and needs only the half shift.
    m_MixRegisters[n / 2].WriteMasked(value << (HAL_LINE11_SOURCE_SHIFT + HalfShift(n)), HAL_LINE11_SOURCE_MASK << HalfShift(n));
    m_Source[n] = static_cast<UCHAR>(value);
    return;
  }
  m_Source[n] = HAL_MIX_SOURCE_NONE;
  m_Attenuation[n] = 0;
  m_Mute[n] = 1;
  Refresh(n);
  USHORT input = static_cast<USHORT>(LINE_PLAYMIX_1 + n);
  Notify(input, CONTROL_VOLUME);
  Notify(input, CONTROL_MUTE);
}

ULONG CHalOutputLine11::GetPeak() { return ReadLinePeak(m_LineRegister); }
ULONG CHalOutputLine11::CheckOverload() { return CheckLineOverload(m_LineRegister, m_OverloadCount); }

// Volume here is an attenuation, so 0 is loudest and larger values are quieter, the reverse of the
// four-register kind. Values above 254 are limited, not rejected.
HalStatus CHalOutputLine11::SetControl(USHORT source, USHORT control, ULONG value) {
  if (source == LINE_NO_SOURCE) {
    switch (control) {
      case CONTROL_OVERLOAD:
        m_OverloadCount = 0;
        return HAL_SUCCESS;
      case CONTROL_VOLUME:
        m_MasterAttenuation = static_cast<UCHAR>(value > kAttenuationMax ? kAttenuationMax : value);
        RefreshAll();
        return HAL_SUCCESS;
      case CONTROL_MUTE:
        m_MasterMute = FlagByte(value);
        RefreshAll();
        return HAL_SUCCESS;
      case CONTROL_DITHER:
        m_Dither = FlagByte(value);
        m_MixRegisters[0].SetBits(HAL_LINE11_DITHER, m_Dither != 0);
        return HAL_SUCCESS;
      default:
        return HAL_NOT_SUPPORTED;
    }
  }
  if (source < LINE_PLAYMIX_1 || source >= LINE_PLAYMIX_1 + kInputs) return HAL_HANDLED;
  ULONG n = source - LINE_PLAYMIX_1;
  switch (control) {
    case CONTROL_SOURCE:
      SelectSource(n, value);
      return HAL_SUCCESS;
    case CONTROL_VOLUME:
      SetInputAttenuation(n, value);
      return HAL_SUCCESS;
    case CONTROL_MUTE:
      SetInputMute(n, value);
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalOutputLine11::GetControl(USHORT source, USHORT control, ULONG* out) {
  if (source == LINE_NO_SOURCE) {
    switch (control) {
      case CONTROL_NUMCHANNELS: *out = 1; return HAL_SUCCESS;
      case CONTROL_OVERLOAD: *out = CheckOverload(); return HAL_SUCCESS;
      case CONTROL_PEAKMETER: *out = GetPeak() >> 4; return HAL_SUCCESS;
      case CONTROL_VOLUME: *out = m_MasterAttenuation; return HAL_SUCCESS;
      case CONTROL_MUTE: *out = m_MasterMute; return HAL_SUCCESS;
      case CONTROL_DITHER: *out = m_Dither; return HAL_SUCCESS;
      default: return HAL_NOT_SUPPORTED;
    }
  }
  if (source < LINE_PLAYMIX_1 || source >= LINE_PLAYMIX_1 + kInputs) return HAL_HANDLED;
  ULONG n = source - LINE_PLAYMIX_1;
  switch (control) {
    case CONTROL_NUMCHANNELS: *out = 1; return HAL_SUCCESS;
    case CONTROL_SOURCE: *out = m_Source[n]; return HAL_SUCCESS;
    case CONTROL_VOLUME: *out = m_Attenuation[n]; return HAL_SUCCESS;
    case CONTROL_MUTE: *out = m_Mute[n]; return HAL_SUCCESS;
    default: return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalOutputLine11::SetDefaults(bool keep) {
  SelectSource(0, m_Line + 16u);
  m_Attenuation[0] = 0;
  m_Mute[0] = 0;
  SelectSource(1, m_Line);
  m_Attenuation[1] = 0;
  m_Mute[1] = 1;
  // Inputs 3 to 22 are disconnected even when keep is set, unlike on the four-register kind; keep
  // protects only the master values and dither.
  for (ULONG n = 2; n < kInputs; ++n) SelectSource(n, HAL_MIX_SOURCE_COUNT);
  if (!keep) {
    m_MasterAttenuation = 0;
    m_MasterMute = 0;
    m_Dither = 0;
    m_MixRegisters[0].SetBits(HAL_LINE11_DITHER, false);
  }
  RefreshAll();
  return HAL_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Sixteen-register kind

namespace {
constexpr ULONG kMixShadowStart = 0xA5A5A5A5;  // so that the first computed value is always written
// Lies outside the 0-216 that GainCode can return, so a muted channel differs from one turned down
// to -96 dB.
constexpr UCHAR kCodeOff = 0xFF;

// The limits must fit a SHORT, as the final cast relies on it; the comparison itself is done in
// LONG so that sums of two gains are handled.
SHORT ClampGain(LONG g, LONG low, LONG high) {
  if (g < low) g = low;
  if (g > high) g = high;
  return static_cast<SHORT>(g);
}
}  // namespace

void CHalOutputLine16::Init(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line, ULONG mixFirst,
                            ULONG controlRegister, ULONG statusRegister) {
  InitBase(adapter, mixer, line);
  for (ULONG k = 0; k < kRegisters; ++k)
    m_MixRegisters[k].Init(adapter, RegisterAddress(adapter, mixFirst + k), HAL_REG_WRITE_ONLY, kMixShadowStart);
  m_ControlRegister.Init(adapter, RegisterAddress(adapter, controlRegister), HAL_REG_READ_WRITE);
  m_StatusRegister.Init(adapter, RegisterAddress(adapter, statusRegister), HAL_REG_READ_WRITE);
  for (ULONG m = 0; m < kPairs; ++m)
    for (ULONG c = 0; c < 2; ++c) {
      m_Gain[m][c] = 0;
      m_PairMute[m][c] = 0;
    }
  m_MasterGain = 0;
}

// One code step is half a dB. A gain of 120 gives 24 - 24 = 0 and -960 gives 24 + 192 = 216.
// Values between steps move toward 0 dB: -7 / 5 is -1, giving 25, and 7 / 5 is 1, giving 23.
UCHAR CHalOutputLine16::GainCode(LONG totalGain) {
  LONG g = ClampGain(totalGain, kGainOff, kGainMax);
  return static_cast<UCHAR>(24 - g / 5);  // C++ division truncates toward zero
}

// Pair and master gain are added in tenth-dB and limited afterwards by GainCode, so -960 plus -960
// still gives code 216.
UCHAR CHalOutputLine16::Code(ULONG pair, ULONG channel) const {
  if (m_PairMute[pair][channel] || m_MasterMute) return kCodeOff;
  return GainCode(static_cast<LONG>(m_Gain[pair][channel]) + m_MasterGain);
}

// One register holds four codes: pair 2k in the low half and pair 2k+1 in the high half, channel 0
// below channel 1. Register 1 thus carries pairs 2 and 3. The casts come before the shifts because
// a UCHAR would be promoted to a signed int, which the shift by 24 could overflow.
void CHalOutputLine16::Refresh(ULONG k) {
  ULONG value = static_cast<ULONG>(Code(2 * k, 0)) | static_cast<ULONG>(Code(2 * k, 1)) << 8 |
                static_cast<ULONG>(Code(2 * k + 1, 0)) << 16 | static_cast<ULONG>(Code(2 * k + 1, 1)) << 24;
  // Skipping unchanged values keeps RefreshAll from rewriting all sixteen registers when only a
  // few codes differ.
  if (value != m_MixRegisters[k].GetShadow()) m_MixRegisters[k].Write(value);
}

void CHalOutputLine16::RefreshAll() {
  for (ULONG k = 0; k < kRegisters; ++k) Refresh(k);
}

ULONG CHalOutputLine16::ReadPeak() {
  ULONG status = m_StatusRegister.Read();
  // This test must precede the use of the bits, otherwise the all-ones value would be counted as
  // an overload and returned as a full peak.
  if (status == 0xFFFFFFFF) {
    if (m_Adapter != nullptr) m_Adapter->SetGone(true);
    return 0;
  }
  // The count runs up to the largest ULONG and stops there instead of wrapping to 0. It is limited
  // only when reported, by GetReportedOverloads.
  if ((status & HAL_LINE16_OVERLOAD_SEEN) && m_OverloadCount != 0xFFFFFFFF) ++m_OverloadCount;
  ULONG peak = status & HAL_LINE_PEAK_MASK;
  return peak > HAL_PEAK_CAP ? HAL_PEAK_CAP : peak;
}

ULONG CHalOutputLine16::GetReportedOverloads() const {
  return m_OverloadCount > HAL_OVERLOAD_REPORT_MAX ? HAL_OVERLOAD_REPORT_MAX : m_OverloadCount;
}

HalStatus CHalOutputLine16::SetControl(USHORT source, USHORT control, USHORT channel, ULONG value) {
  if (source == LINE_NO_SOURCE) {
    switch (control) {
      case CONTROL_OVERLOAD:
        m_OverloadCount = 0;
        return HAL_SUCCESS;
      case CONTROL_VOLUME:
        // The value carries a signed number in its low 16 bits, so 0xFFFFFFC4 means -60, or -6 dB.
        // The master can only attenuate: 50 is limited to 0, while a single pair may go up to 120.
        m_MasterGain = ClampGain(static_cast<SHORT>(value), kGainOff, 0);
        RefreshAll();
        return HAL_SUCCESS;
      case CONTROL_MUTE:
        m_MasterMute = FlagByte(value);
        RefreshAll();
        return HAL_SUCCESS;
      case CONTROL_DITHER:
        m_Dither = FlagByte(value);
        m_ControlRegister.SetBits(HAL_LINE16_DITHER, m_Dither != 0);
        return HAL_SUCCESS;
      default:
        return HAL_NOT_SUPPORTED;
    }
  }
  if (source < LINE_SRC_RECORD_0 || source > LINE_SRC_PLAY_15) return HAL_HANDLED;
  // The channel picks one of the pair's two gains; any other channel would reach the next pair.
  if (channel > 1) return HAL_BAD_ARGUMENT;
  // The source ids are used as one unbroken run from the first record pair to the last play
  // device, giving the pair index directly.
  ULONG m = source - LINE_SRC_RECORD_0;
  switch (control) {
    case CONTROL_VOLUME:
      m_Gain[m][channel] = ClampGain(static_cast<SHORT>(value), kGainOff, kGainMax);
      // Two pairs share a register, so pair 17 is written through register 8.
      Refresh(m / 2);
      return HAL_SUCCESS;
    case CONTROL_MUTE:
      m_PairMute[m][channel] = FlagByte(value);
      Refresh(m / 2);
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalOutputLine16::GetControl(USHORT source, USHORT control, USHORT channel, ULONG* out) {
  if (source == LINE_NO_SOURCE) {
    switch (control) {
      case CONTROL_NUMCHANNELS: *out = 1; return HAL_SUCCESS;
      // Gives the stored count without touching the hardware; overloads are picked up by ReadPeak,
      // which the peak meter control calls.
      case CONTROL_OVERLOAD: *out = GetReportedOverloads(); return HAL_SUCCESS;
      case CONTROL_PEAKMETER: *out = ReadPeak() >> 4; return HAL_SUCCESS;
      case CONTROL_VOLUME: *out = static_cast<ULONG>(static_cast<LONG>(m_MasterGain)); return HAL_SUCCESS;
      case CONTROL_MUTE: *out = m_MasterMute; return HAL_SUCCESS;
      case CONTROL_DITHER: *out = m_Dither; return HAL_SUCCESS;
      default: return HAL_NOT_SUPPORTED;
    }
  }
  if (source < LINE_SRC_RECORD_0 || source > LINE_SRC_PLAY_15) return HAL_HANDLED;
  ULONG m = source - LINE_SRC_RECORD_0;
  // Gets name only the pairs the card has.
  if (m < 16 && m >= m_Adapter->GetNumRecordDevices()) return HAL_BAD_LINE;
  // The first half of the condition keeps m - 16 from wrapping for input pairs.
  if (m >= 16 && m - 16 >= m_Adapter->GetNumPlayDevices()) return HAL_BAD_LINE;
  if (channel > 1) return HAL_BAD_ARGUMENT;
  switch (control) {
    case CONTROL_NUMCHANNELS: *out = 2; return HAL_SUCCESS;
    // Widening through LONG preserves the sign, so a gain of -60 comes back as 0xFFFFFFC4 and can
    // be passed to SetControl again.
    case CONTROL_VOLUME: *out = static_cast<ULONG>(static_cast<LONG>(m_Gain[m][channel])); return HAL_SUCCESS;
    case CONTROL_MUTE: *out = m_PairMute[m][channel]; return HAL_SUCCESS;
    default: return HAL_NOT_SUPPORTED;
  }
}

// The argument is ignored, so master gain, mutes, dither and the overload count are reset on each
// call.
HalStatus CHalOutputLine16::SetDefaults(bool) {
  // The upper half of a 16-output card repeats the lower half.
  ULONG line = m_Line;
  if (m_Adapter->GetNumPlayDevices() == 8 && line >= 16) line -= 16;
  m_MasterGain = 0;
  m_MasterMute = 0;
  m_Dither = 0;
  m_ControlRegister.SetBits(HAL_LINE16_DITHER, false);
  m_OverloadCount = 0;
  bool even = (line % 2) == 0;
  for (ULONG m = 0; m < kPairs; ++m) {
    m_Gain[m][0] = even ? 0 : kGainOff;
    m_Gain[m][1] = even ? kGainOff : 0;
    UCHAR mute = (m == 16 + line / 2) ? 0 : 1;
    m_PairMute[m][0] = mute;
    m_PairMute[m][1] = mute;
  }
  RefreshAll();
  return HAL_SUCCESS;
}
