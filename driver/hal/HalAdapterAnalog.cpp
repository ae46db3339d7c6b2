// CHalAdapter: frequency counters and the classification of a measured frequency, the converter
// chips of the PCI analog family (speed, de-emphasis, high-pass filters, recalibration, trims),
// the trim relays of the PCIe analog family, dither type, MIDI time code source, multi-rate mode
// and the house-sync NTSC flag.
#include <vorn_ids.h>

#include "HalAdapter.h"
#include "HalClockTables.h"
#include "HalRegisterAccess.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {

// Measures clock inputs and drives the analog front end. Converter-chip changes go through
// WriteCodecRegister, which merges them into m_CodecShadow and sends pending registers through one
// shared port; the rate, filter, recalibration and PCI trim methods build on it. Trims of the PCIe
// family switch relays through m_TrimRegister instead, spaced by WaitTrimSettle. Setters keep the
// chosen state in members or shadows, and the getters for filters, trims, time code source and
// multi-rate mode answer from there. Only the counters and the NTSC flag are read from the card on
// request.
constexpr ULONGLONG kTrimSettleUs = 30000;

// Converter-chip register addresses.
constexpr ULONG kCodecAd[3] = {HAL_CODEC_AD_1, HAL_CODEC_AD_2, HAL_CODEC_AD_3};
constexpr ULONG kCodecDa[3] = {HAL_CODEC_DA_1, HAL_CODEC_DA_2, HAL_CODEC_DA_3};

}  // namespace

// ---- Frequency counters ----

bool CHalAdapter::HasFrequencyCounter(ULONG k) const {
  if (k >= HAL_NUM_COUNTERS) return false;
  // PCI analog cards have counters 0 to 7, except that kCorla lacks number 4, the one
  // GetFrequencyCounter checks against video line rates.
  if (m_Features.pciAnalog) return k <= 7 && !(m_DeviceId == kCorla && k == 4);
  if (m_Features.thunderbolt || m_Features.thunderbolt3) return k == 0;
  if (m_Features.pcieAnalog) return k <= 6;
  if (m_Features.pciDigital || m_Features.pcieGeneration) return k <= (m_DeviceId == kRovide50 ? 13u : 12u);
  return false;
}

// A result of 0 with HAL_SUCCESS means the counter exists but its signal was rejected as out of
// range or unlocked. On an error after the null check, *hz is 0 as well.
HalStatus CHalAdapter::GetFrequencyCounter(ULONG k, ULONG* hz) {
  if (hz == nullptr) return HAL_BAD_ARGUMENT;
  *hz = 0;
  if (!HasFrequencyCounter(k)) return HAL_NOT_SUPPORTED;
  if (m_Registers == nullptr) return HAL_NOT_OPEN;
  // Each counter takes two consecutive registers, count first and scale second: counter 3 uses
  // offsets 6 and 7 from HAL_REG_COUNTER_FIRST.
  const ULONG count = HalReadRegister(m_Registers, HAL_REG_COUNTER_FIRST + 2 * k) & HAL_COUNTER_COUNT_MASK;
  const ULONG scale = HalReadRegister(m_Registers, HAL_REG_COUNTER_FIRST + 2 * k + 1) & HAL_COUNTER_SCALE_MASK;
  ULONG f = HalCounterFrequency(m_Features.referenceClock, count, scale);

  if (m_Features.pciAnalog) {
    if (k == 1) {
      // This counter runs at 128 times the sample rate: 6144000 / 128 = 48000. The limits apply
      // after the division.
      f /= 128;
      if (f < 8000 || f > 108000) f = 0;
    } else if (k == 4) {
      // Only the line rates of the two video standards count as a house-sync signal.
      const bool line625 = f > 15600 && f < 15650;
      // Both windows exclude their ends. The 525-line rate of about 15734 Hz passes, as does 15625
      // Hz for 625 lines, while 15700 falls between them and gives 0.
      const bool line525 = f > 15709 && f < 15759;
      if (!line625 && !line525) f = 0;
    }
  } else if (k >= 5 && k <= 12) {
    if (m_Features.pciDigital) {
      CHalAesIO* aes = GetAesIO();
      // Counters 5 to 12 belong to AES inputs 0 to 7, hence k - 5. An unlocked input reports 0
      // whatever its counter holds; without an AES object the lock test is skipped and the count
      // is used.
      if (aes != nullptr && !aes->IsInputLocked(k - 5)) {
        f = 0;
      } else {
        f /= 128;
        if (f < 8000) f = 0;
      }
    } else if (m_Features.pcieAnalog || m_Features.pcieDigital) {
      // Here the value is compared without dividing by 128, unlike the PCI digital branch.
      if (f < 8000) f = 0;
    }
  }
  *hz = f;
  return HAL_SUCCESS;
}

// The rate is classified into a local first, so a caller interested only in the kind may pass null
// for rate.
HalStatus CHalAdapter::MeasureToNominalRate(ULONG measured, ULONG* rate, ULONG* kind) {
  ULONG r = 0;
  HalClassifyMeasuredRate(measured, r, kind);
  if (rate != nullptr) *rate = r;
  return HAL_SUCCESS;
}

// ---- Converter chips ----

// Writes one chip register through the codec port: register 71 takes the value, the write of
// the address into register 70 starts the transfer. The shadow takes the new value at once and
// the address is marked pending; a write that arrives while another context is in the middle of
// a transfer leaves its address pending, and the transferring context sends it before it lets
// go of the port. So no write is lost and each reaches the chip in full.
HalStatus CHalAdapter::WriteCodecRegister(ULONG address, ULONG value, ULONG mask) {
  // Refused families leave before the shadow is touched. The address check also keeps the array
  // and pending-word indexes below in range.
  if (m_Features.pciDigital || m_Features.pcieGeneration) return HAL_BAD_ARGUMENT;
  if (address >= HAL_CODEC_REGISTERS) return HAL_BAD_ARGUMENT;
  // Only masked bits change: a shadow of 0xA5 with value 0x03 and mask 0x0F becomes 0xA3. This
  // lets speed, filter and run settings be changed separately in the same chip register.
  m_CodecShadow[address] = static_cast<UCHAR>((m_CodecShadow[address] & ~mask) | (value & mask));
  // Address 37 sets bit 5 of word 1. The mark follows the shadow update, so whoever picks up the
  // bit finds the new value already there.
  m_CodecPending[address / 32].fetch_or(1u << (address % 32));

  for (;;) {
    ULONG idle = 0;
    if (!m_CodecBusy.compare_exchange_strong(idle, 1)) return HAL_SUCCESS;  // the owner sends it
    for (ULONG w = 0; w < HAL_CODEC_PENDING_WORDS; ++w) {
      // Fetching and clearing in one step means a bit set during the transfer is not wiped; it
      // stays for a later pass.
      ULONG bits = m_CodecPending[w].exchange(0);
      while (bits != 0) {
        // The loop condition guarantees a nonzero argument, which __builtin_ctz requires. The next
        // line then drops that lowest bit, for example 1100 becomes 1000 in binary.
        const ULONG bit = static_cast<ULONG>(__builtin_ctz(bits));
        bits &= bits - 1;
        const ULONG a = w * 32 + bit;
        // With the card gone or unmapped the pending bits are still consumed, so the outer loop
        // can end; the shadow keeps the values.
        if (!m_Gone && m_Registers != nullptr) {
          HalWriteRegister(m_Registers, HAL_REG_MISC_CONTROL, m_CodecShadow[a]);
          HalWriteRegister(m_Registers, HAL_REG_CODEC_ADDRESS, a);
        }
      }
    }
    m_CodecBusy.store(0);
    bool more = false;
    // Looks again after releasing the port. A writer may have marked an address behind the scan
    // and returned because the port was still busy; without this check its value would wait until
    // the next codec write.
    for (ULONG w = 0; w < HAL_CODEC_PENDING_WORDS; ++w) more = more || m_CodecPending[w].load() != 0;
    if (!more) return HAL_SUCCESS;
  }
}

void CHalAdapter::SetCodecRate(LONG rate) {
  if (m_Features.pciDigital || m_Features.pcieDigital || m_Features.thunderbolt || m_Features.thunderbolt3) return;
  ULONG adSpeed;
  ULONG daCode;
  // Up to 50000 Hz is single speed, up to 100000 double, above that quad: 48000, 96000 and 192000
  // land in the three branches.
  if (rate <= 50000) {
    adSpeed = HAL_CODEC_AD_SINGLE;
    // De-emphasis has codes only at single speed. The limits lie midway between the standard
    // rates, (32000 + 44100) / 2 = 38050 and (44100 + 48000) / 2 = 46050, so 44056 Hz still
    // selects the 44K curve.
    if (!m_Deemphasis) daCode = HAL_CODEC_DA_SINGLE;
    else if (rate < 38050) daCode = HAL_CODEC_DA_DEEMPH_32K;
    else if (rate < 46050) daCode = HAL_CODEC_DA_DEEMPH_44K;
    else daCode = HAL_CODEC_DA_DEEMPH_48K;
  } else if (rate <= 100000) {
    adSpeed = HAL_CODEC_AD_DOUBLE;
    daCode = HAL_CODEC_DA_DOUBLE;
  } else {
    adSpeed = HAL_CODEC_AD_QUAD;
    daCode = HAL_CODEC_DA_QUAD;
  }
  for (ULONG reg : kCodecAd) WriteCodecRegister(reg, adSpeed, HAL_CODEC_AD_SPEED_MASK);
  WriteCodecRegister(kCodecDa[0], daCode, HAL_CODEC_DA_CODE_MASK);
  // The second output register is written on two models and the third on kPentraB alone, while the
  // input registers above are written for each model that gets here.
  if (m_DeviceId == kPentraA || m_DeviceId == kPentraB) WriteCodecRegister(kCodecDa[1], daCode, HAL_CODEC_DA_CODE_MASK);
  if (m_DeviceId == kPentraB) WriteCodecRegister(kCodecDa[2], daCode, HAL_CODEC_DA_CODE_MASK);
}

HalStatus CHalAdapter::SetDeemphasis(bool on) {
  // Stored before SetCodecRate runs, because that method reads the flag to choose the output code.
  // With no positive rate known, the flag waits for the next rate change.
  m_Deemphasis = on ? 1 : 0;
  const LONG rate = m_SampleClock.GetRate();
  if (rate > 0) SetCodecRate(rate);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetHighPassFilter(ULONG control, bool on) {
  if (control < CONTROL_AIN12_HPF || control > CONTROL_AIN56_HPF) return HAL_SUCCESS;
  // Relies on the three filter controls having consecutive ids, giving k from 0 to 2 for both the
  // register table and m_HighPassFilters. Ids outside the range were accepted above without
  // effect.
  const ULONG k = control - CONTROL_AIN12_HPF;
  WriteCodecRegister(kCodecAd[k], on ? HAL_CODEC_HPF_ON : HAL_CODEC_HPF_OFF, HAL_CODEC_HPF_MASK);
  m_HighPassFilters[k] = on ? 1 : 0;
  return HAL_SUCCESS;
}

ULONG CHalAdapter::GetHighPassFilter(ULONG control) const {
  if (control >= CONTROL_AIN12_HPF && control <= CONTROL_AIN56_HPF) return m_HighPassFilters[control - CONTROL_AIN12_HPF];
  return 0;
}

HalStatus CHalAdapter::RecalibrateAll() {
  if (!m_Features.pciAnalog) return HAL_SUCCESS;
  // The order matters: the input converters stop before the control bit returns high, the output
  // calibration bits are cleared next, and the inputs run again last. The masks keep speed and
  // filter bits as they were.
  WriteCodecRegister(HAL_CODEC_CONTROL, 0, HAL_CODEC_CONTROL_PULSE);
  for (ULONG reg : kCodecAd) WriteCodecRegister(reg, 0, HAL_CODEC_AD_RUN);
  WriteCodecRegister(HAL_CODEC_CONTROL, HAL_CODEC_CONTROL_PULSE, HAL_CODEC_CONTROL_PULSE);
  for (ULONG reg : kCodecDa) WriteCodecRegister(reg, 0, HAL_CODEC_DA_CALIBRATE);
  for (ULONG reg : kCodecAd) WriteCodecRegister(reg, HAL_CODEC_AD_RUN, HAL_CODEC_AD_RUN);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::RecalibrateAd() {
  if (!m_Features.pciAnalog) return HAL_SUCCESS;
  // Two full passes, so all three input converters are stopped before the first one restarts.
  for (ULONG reg : kCodecAd) WriteCodecRegister(reg, 0, HAL_CODEC_AD_RUN);
  for (ULONG reg : kCodecAd) WriteCodecRegister(reg, HAL_CODEC_AD_RUN, HAL_CODEC_AD_RUN);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::RecalibrateDa() {
  if (!m_Features.pciAnalog) return HAL_SUCCESS;
  WriteCodecRegister(HAL_CODEC_CONTROL, 0, HAL_CODEC_CONTROL_PULSE);
  WriteCodecRegister(HAL_CODEC_CONTROL, HAL_CODEC_CONTROL_PULSE, HAL_CODEC_CONTROL_PULSE);
  for (ULONG reg : kCodecDa) WriteCodecRegister(reg, 0, HAL_CODEC_DA_CALIBRATE);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetAutoRecalibrate(bool on) {
  m_AutoRecalibrate = on ? 1 : 0;
  return HAL_SUCCESS;
}

// ---- Trims ----

// Bit of the trim switch for a control, or -1 when this model has no such trim.
int CHalAdapter::TrimBit(ULONG control) const {
  const USHORT id = m_DeviceId;
  if (m_Features.pciAnalog) {
    // Bit positions are reused between models. Bit 1 is AIN34 on kPentraA and kPentraC but AOUT56
    // on kPentraB; bit 2 is AOUT12 except on kPentraC, where it is AIN56 and AOUT12 moves to bit
    // 3.
    switch (control) {
      case CONTROL_AIN12_TRIM: return 0;
      case CONTROL_AIN34_TRIM: return (id == kPentraA || id == kPentraC) ? 1 : -1;
      case CONTROL_AIN56_TRIM: return id == kPentraC ? 2 : -1;
      case CONTROL_AOUT12_TRIM: return id == kPentraC ? 3 : 2;
      case CONTROL_AOUT34_TRIM: return (id == kPentraA || id == kPentraB) ? 3 : -1;
      case CONTROL_AOUT56_TRIM: return id == kPentraB ? 1 : -1;
      default: return -1;
    }
  }
  if (m_Features.pcieAnalog) {
    switch (control) {
      case CONTROL_AIN12_TRIM: return 0;
      case CONTROL_AIN34_TRIM: return 1;
      case CONTROL_AOUT12_TRIM: return 2;
      case CONTROL_AOUT34_TRIM: return 3;
      default: return -1;
    }
  }
  return -1;
}

HalStatus CHalAdapter::SetTrim(ULONG control, ULONG value) {
  if (!m_Features.pciAnalog && !m_Features.pcieAnalog) return HAL_NOT_SUPPORTED;
  // Ids outside the trim range succeed without effect, while a trim inside the range that the
  // model lacks is an error. The check also bounds the m_Trims index below.
  if (control < CONTROL_AIN12_TRIM || control > CONTROL_AOUT56_TRIM) return HAL_SUCCESS;
  const int bit = TrimBit(control);
  if (bit < 0) return HAL_NOT_SUPPORTED;
  if (m_Features.pciAnalog) {
    WriteCodecRegister(HAL_CODEC_TRIMS, value != 0 ? (1u << bit) : 0, 1u << bit);
  } else {
    // The relays need 30 ms between two changes.
    WaitTrimSettle();
    m_TrimRegister.SetBits(1u << bit, value != 0);
  }
  // Keeps the caller's value, not the switch state: setting 5 turns the bit on and GetTrim later
  // returns 5.
  m_Trims[control - CONTROL_AIN12_TRIM] = value;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::GetTrim(ULONG control, ULONG* value) {
  if (value == nullptr) return HAL_BAD_ARGUMENT;
  if (!m_Features.pciAnalog && !m_Features.pcieAnalog) return HAL_NOT_SUPPORTED;
  const USHORT id = m_DeviceId;
  // Only controls named in the switch can become readable, which also protects the m_Trims index.
  // On refusal *value stays untouched.
  bool readable = false;
  switch (control) {
    case CONTROL_AIN12_TRIM:
    case CONTROL_AOUT12_TRIM: readable = true; break;
    case CONTROL_AIN34_TRIM: readable = id == kPentraA || id == kPentraC || id == kDezu4; break;
    case CONTROL_AIN56_TRIM: readable = id == kPentraC; break;
    case CONTROL_AOUT34_TRIM: readable = id == kPentraA || id == kPentraB || id == kDezu4; break;
    case CONTROL_AOUT56_TRIM: readable = id == kPentraB; break;
    default: break;
  }
  if (!readable) return HAL_NOT_SUPPORTED;
  *value = m_Trims[control - CONTROL_AIN12_TRIM];
  return HAL_SUCCESS;
}

void CHalAdapter::WaitTrimSettle() {
  if (!m_Features.pcieAnalog) return;
  if (m_Services.GetTimeMicroseconds != nullptr) {
    // Spins without sleeping for the rest of the interval: 12 ms after the last stamp it holds the
    // caller for another 18 ms. One stamp serves all trims, so switching two different ones in a
    // row also waits.
    while (GetTime() - m_TrimTimeStamp < kTrimSettleUs) {
    }
  }
  m_TrimTimeStamp = GetTime();
}

// ---- Dither, MIDI time code, multi-rate mode, status ----

HalStatus CHalAdapter::SetDitherType(CHalRegister* recordControl, ULONG type) {
  if (type > 1) return HAL_BAD_ARGUMENT;
  // Without a record register the type is only remembered in m_DitherType.
  if (recordControl != nullptr) {
    if (m_Features.outputLine16) {
      recordControl->WriteMasked(type == 0 ? HAL_RECORD16_DITHER_TYPE_RECT : HAL_RECORD16_DITHER_TYPE_TRI,
                                 HAL_RECORD16_DITHER_TYPE_MASK);
    } else {
      recordControl->WriteMasked(type == 0 ? HAL_RECORD_DITHER_TYPE_RECT : HAL_RECORD_DITHER_TYPE_TRI,
                                 HAL_RECORD_DITHER_TYPE_MASK);
    }
  }
  m_DitherType = static_cast<USHORT>(type);
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetMtcSource(ULONG source) {
  if (m_Features.pciDigital || m_Features.pcieGeneration) return HAL_NOT_SUPPORTED;
  switch (source) {
    case 1:
    case 2:
      m_MtcSource = source;
      return HAL_SUCCESS;
    case 0:
      // The request fails here in any case; a stored source of 1 or 2 is kept.
      if (m_DeviceId == kCorla) {
        // No LTC reader on this model: fall back to expansion port 2.
        if (m_MtcSource == 0) m_MtcSource = 2;
        return HAL_OUT_OF_RANGE;
      }
      m_MtcSource = 0;
      return HAL_SUCCESS;
    default:
      return HAL_OUT_OF_RANGE;
  }
}

HalStatus CHalAdapter::GetMtcSource(ULONG* source) {
  if (source == nullptr) return HAL_BAD_ARGUMENT;
  // Fills in 2 even though the call is refused, so the output is defined on this path.
  if (m_Features.pciDigital || m_Features.pcieGeneration) {
    *source = 2;
    return HAL_NOT_SUPPORTED;
  }
  *source = m_MtcSource;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::GetMrm(ULONG* on) {
  if (on == nullptr) return HAL_BAD_ARGUMENT;
  if (!m_Features.hasMrm) return HAL_NOT_SUPPORTED;
  *on = (m_ControlRegister.GetShadow() & HAL_CONTROL_MRM) ? 1 : 0;
  return HAL_SUCCESS;
}

HalStatus CHalAdapter::SetMrm(ULONG on) {
  if (!m_Features.hasMrm) return HAL_NOT_SUPPORTED;
  // Only the lowest bit counts: 2 switches the mode off, 3 switches it on.
  m_ControlRegister.SetBits(HAL_CONTROL_MRM, (on & 1) != 0);
  return HAL_SUCCESS;
}

ULONG CHalAdapter::GetSyncInNtsc() {
  // An unmapped card gives 0, the same answer as a cleared flag.
  if (m_Registers == nullptr) return 0;
  return (HalReadRegister(m_Registers, HAL_REG_SYNC_IN) >> HAL_SYNC_IN_NTSC_SHIFT) & 1;
}
