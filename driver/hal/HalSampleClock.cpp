#include "HalSampleClock.h"

#include <vorn_ids.h>

#include "HalAdapter.h"
#include <vorn_models.h>

using namespace vorn::models;

namespace {

constexpr LONG kDefaultRate = 44100;
constexpr LONG kMinReferenceRate = 24000;  // lowest rate a word-clock reference may give
constexpr ULONG kLockSearchReads = 10001;
constexpr ULONGLONG kLockSearchLimitUs = 10000;  // the search gives up after 10 ms

// Converter clock-source values for the bridge sources 0x201-0x205.
ULONG ConverterClockValue(LONG source) {
  switch (source) {
    case 0x201: return 1;
    case 0x202: return 2;
    case 0x203: return 6;
    case 0x204: return 3;
    case 0x205: return 4;
    default: return 0;
  }
}

}  // namespace

HalStatus CHalSampleClock::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  m_Features = &adapter->GetFeatures();
  volatile ULONG* regs = adapter->GetRegisters();
  m_ClockRegister.Init(adapter, regs + HAL_REG_CLOCK, HAL_REG_WRITE_ONLY);
  if (adapter->HasCadenzo() && !Bridge()) {
    m_RecoveryControl.Init(adapter, regs + HAL_REG_CLOCK_RECOVERY, HAL_REG_WRITE_ONLY);
    m_RecoveryStatus.Init(adapter, regs + HAL_REG_CLOCK_RECOVERY, HAL_REG_READ_WRITE);
  }
  SetDefaults();
  return HAL_SUCCESS;
}

void CHalSampleClock::SetDefaults() {
  m_Rate = -1;
  m_Source = -1;
  m_ReferenceType = -1;
  m_Speed = -1;
  m_PostDivider = -1;
  // The switches return to their defaults before the clock is set, so that the register
  // written below agrees with what the controls report (wide wire off, recovery on).
  m_RateLock = false;
  m_ChangeIfActive = false;
  m_RecoveryEnable = true;
  m_WideWireIn = false;
  m_WideWireOut = false;
  SetPreferredSource(0);
  if (m_Rate == -1) SetRate(kDefaultRate, true);
}

LONG CHalSampleClock::FamilyOffset() const {
  if (Bridge()) return HAL_CLOCK_FAMILY_THUNDERBOLT;
  if (Digital()) return HAL_CLOCK_FAMILY_DIGITAL;
  if (m_Features->pcieAnalog) return HAL_CLOCK_FAMILY_PCIE_ANALOG;
  return HAL_CLOCK_FAMILY_PCI_ANALOG;
}

bool CHalSampleClock::IsInternalSource(LONG source) const {
  return source == 0 || source == 0x100 || source == 0x200 || source == 0x300;
}

bool CHalSampleClock::AnyWaveDeviceRunning() const { return m_Adapter->GetNumRunningWaveDevices() != 0; }

void CHalSampleClock::GetRateAndSource(LONG* rate, LONG* source) const {
  if (rate != nullptr) *rate = m_Rate;
  if (source != nullptr) *source = m_Source;
}

void CHalSampleClock::GetRateRange(LONG* lowest, LONG* highest) const {
  LONG lo = 0;
  LONG hi = 0;
  if (Bridge()) {
    lo = 44100;
    hi = 192000;
  } else if (Digital()) {
    lo = 32000;
    hi = 192000;
  } else {
    lo = m_Adapter->HasLowRates() ? 8000 : 11025;
    hi = 215000;
  }
  if (lowest != nullptr) *lowest = lo;
  if (highest != nullptr) *highest = hi;
}

HalPllSetting CHalSampleClock::LookupRateSetting(const HalPllTable& table, LONG* rate) const {
  int32_t r = *rate;
  const HalPllSetting s = HalLookupPllSetting(table, m_Adapter->HasLowRates(), r);
  *rate = r;
  return s;
}

// True when a converter sits on the converter link and runs on one of the two given clock
// sources of its own.
bool CHalSampleClock::ConverterForbidsSource(ULONG forbidden1, ULONG forbidden2) {
  CHalConverterLink* link = m_Adapter->GetConverterLink();
  if (link == nullptr || !m_Adapter->IsOpen()) return false;
  ULONG id = 0;
  link->GetDeviceId(&id);
  if (id == 0) return false;
  link->Poll();
  ULONG source = 0xFFFFFFFF;
  link->GetClockSource(&source);
  return source == forbidden1 || source == forbidden2;
}

ULONG CHalSampleClock::CounterToNominal(ULONG counter, LONG* reference) {
  ULONG measured = 0;
  m_Adapter->GetFrequencyCounter(counter, &measured);
  ULONG nominal = 0;
  ULONG kind = reference != nullptr ? static_cast<ULONG>(*reference) : 0;
  m_Adapter->MeasureToNominalRate(measured, &nominal, reference != nullptr ? &kind : nullptr);
  if (reference != nullptr) *reference = static_cast<LONG>(kind);
  return nominal;
}

HalStatus CHalSampleClock::ResolveSource(LONG* rate, LONG* source, LONG* reference) {
  if (rate == nullptr || source == nullptr) return HAL_BAD_ARGUMENT;
  LONG refLocal = 0;
  if (reference == nullptr) reference = &refLocal;
  *reference = 0;
  const LONG s = *source;

  switch (s) {
    case 4: {
      ULONG measured = 0;
      m_Adapter->GetFrequencyCounter(4, &measured);
      if (measured == 0) return HAL_NOT_AVAILABLE;
      *reference = 0;
      return HAL_SUCCESS;
    }

    case 5:
    case 6:
    case 0x103: {
      CHalVlink* vlink = m_Adapter->GetVlink();
      const ULONG port = s == 5 ? 0 : 1;
      ULONG counter = s == 5 ? 5 : (s == 6 ? 6 : 3);
      if (vlink == nullptr) return HAL_SUCCESS;
      const ULONG type = vlink->GetModuleType(port);
      if (type == 0) return HAL_SUCCESS;
      if (type == 1 && vlink->GetAdatClockSource(port) == 0) return HAL_NOT_AVAILABLE;
      if (type == 2) {
        *source = s == 0x103 ? 0x102 : 3;
        *reference = kHalRefWordClock;
        counter = s == 0x103 ? 2 : 3;
      }
      const LONG nominal = static_cast<LONG>(CounterToNominal(counter, nullptr));
      if (nominal == 0) return HAL_NOT_AVAILABLE;
      if (type == 1 && (*rate == 2 * nominal || *rate == 4 * nominal)) return HAL_SUCCESS;
      *rate = nominal;
      return HAL_SUCCESS;
    }

    case 0x104: case 0x105: case 0x106: case 0x107:
    case 0x108: case 0x109: case 0x10A: case 0x10B:
    case 0x303: case 0x304: {
      CHalAesIO* aes = m_Adapter->GetAesIO();
      CHalPcieIO* pcie = m_Adapter->GetPcieIO();
      if (aes == nullptr && pcie == nullptr) return HAL_SUCCESS;
      const ULONG input = static_cast<ULONG>(s >= 0x303 ? s - 0x303 : s - 0x104);
      ULONG nominal = 0;
      if (aes != nullptr) {
        aes->GetDigitalInRate(input, &nominal);
      } else {
        pcie->GetDigitalInRate(input, &nominal);
      }
      if (nominal == 0) return HAL_NOT_AVAILABLE;
      if (m_WideWireIn) nominal *= 2;
      // A converter that clocks from the card's AES inputs cannot be the card's source.
      if (ConverterForbidsSource(3, 4)) return HAL_NOT_AVAILABLE;
      *rate = static_cast<LONG>(nominal);
      return HAL_SUCCESS;
    }

    case 0x10C: {
      if (m_Adapter->GetPcieIO() == nullptr) return HAL_SUCCESS;
      ULONG c = 0;
      m_Adapter->GetFrequencyCounter(13, &c);
      LONG r = 0;
      if (c <= 38049) return HAL_NOT_AVAILABLE;
      if (c < 46050) r = 44100;
      else if (c < 49600) r = 48000;
      else if (c < 92100) r = 88200;
      else if (c < 99200) r = 96000;
      else if (c < 184200) r = 176400;
      else if (c <= 211199) r = 192000;
      else return HAL_NOT_AVAILABLE;
      *rate = r;
      return HAL_SUCCESS;
    }

    case 0x101: case 0x102: case 2: case 3: case 0x301: case 0x302: {
      const ULONG counter = (s == 0x101 || s == 0x301) ? 1 : (s == 3 ? 3 : 2);
      LONG nominal = static_cast<LONG>(CounterToNominal(counter, reference));
      if (*reference == kHalRef13M5 || *reference == kHalRef27M) return HAL_SUCCESS;
      if (nominal == 0 || nominal < kMinReferenceRate) return HAL_NOT_AVAILABLE;
      if (Digital() && s == 0x101 && m_WideWireIn) nominal *= 2;
      *rate = nominal;
      return HAL_SUCCESS;
    }

    default:
      return HAL_SUCCESS;
  }
}

void CHalSampleClock::NotifyChanges(bool sourceChanged, bool rateChanged) {
  CHalCardMixer* mixer = m_Adapter->GetMixer();
  if (sourceChanged) mixer->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE);
  if (rateChanged) {
    mixer->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE);
    mixer->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT);
  }
}

// Waits for the converter to lock to its external source: reads the card's clock (counter 0)
// until it shows the rate asked for, and gives the rate it shows when that differs. Bounded in
// reads and in time, since it runs inside the watchdog.
LONG CHalSampleClock::SearchConverterLock(LONG rate) {
  const ULONGLONG start = m_Adapter->GetTime();
  ULONG nominal = 0;
  for (ULONG i = 0; i < kLockSearchReads; ++i) {
    ULONG measured = 0;
    m_Adapter->GetFrequencyCounter(0, &measured);
    m_Adapter->MeasureToNominalRate(measured, &nominal, nullptr);
    if (static_cast<LONG>(nominal) == rate) return rate;
    if (m_Adapter->GetTime() - start > kLockSearchLimitUs) break;
  }
  return nominal != 0 ? static_cast<LONG>(nominal) : rate;
}

// Bridges: the converter behind the bridge carries out the clock.
HalStatus CHalSampleClock::SetConverterRate(LONG r, LONG s, bool force) {
  CHalConverterLink* link = m_Adapter->GetConverterLink();
  const LONG rateBefore = m_Rate;
  const LONG preferredBefore = m_PreferredSource;
  link->Poll();
  if (m_Rate != rateBefore) r = m_Rate;
  if (m_PreferredSource != preferredBefore) s = ToFamily(m_PreferredSource);

  if (r == m_Rate && s == m_Source && !force) return HAL_SUCCESS;
  if (!force && !m_ChangeIfActive && AnyWaveDeviceRunning()) return HAL_BUSY;

  const ULONG value = ConverterClockValue(s);
  if (value == 0) s = HAL_CLOCK_FAMILY_THUNDERBOLT;
  link->SetClockSource(value);

  if (s != HAL_CLOCK_FAMILY_THUNDERBOLT && !link->IsClockUnlocked()) r = SearchConverterLock(r);
  // A rate the converter has no code for is not taken: the card would claim a rate the
  // converter does not run.
  const HalStatus rateStatus = link->SetRate(static_cast<ULONG>(r));
  if (rateStatus != HAL_SUCCESS) return rateStatus;

  const bool sourceChanged = s != m_Source;
  const bool rateChanged = r != m_Rate;
  m_Source = s;
  m_Rate = r;
  NotifyChanges(sourceChanged, rateChanged);
  return HAL_SUCCESS;
}

// The rate asked for, with -1 meaning the default rate (forced), clamped into the card's range.
LONG CHalSampleClock::RateInRange(LONG rate, bool* force) const {
  LONG r = rate;
  if (r == -1) {
    r = kDefaultRate;
    *force = true;
  }
  LONG lo = 0;
  LONG hi = 0;
  GetRateRange(&lo, &hi);
  if (r < lo) r = lo;
  if (r > hi) r = hi;
  return r;
}

// The source to run on: the preferred one when it has a signal, else the family's internal
// oscillator. A bridge without the converter link (KC-TB firmware before 4.6) cannot reach the
// converter that carries out its external sources, so it runs on its own oscillator.
void CHalSampleClock::ResolveRunningSource(LONG* r, LONG* s, LONG* reference, bool* force) {
  *reference = 0;
  if (Bridge()) {
    // Like a source without signal: the oscillator is taken at once, the preference is kept.
    if (*s != HAL_CLOCK_FAMILY_THUNDERBOLT) *force = true;
    *s = HAL_CLOCK_FAMILY_THUNDERBOLT;
    return;
  }
  if (ResolveSource(r, s, reference) != HAL_SUCCESS) {
    *s = FamilyOffset();
    *reference = 0;
    *force = true;
  }
}

// The PLL of the internal oscillator: one table per reference-clock frequency.
HalStatus CHalSampleClock::InternalPll(LONG* r, HalPllSetting* pll) const {
  HalPllTableId table;
  switch (m_Features->referenceClock) {
    case 32000000: table = HalPllTableId::A; break;
    case 40000000: table = HalPllTableId::B; break;
    case 50000000: table = HalPllTableId::C; break;
    default: return HAL_NO_RATE_TABLE;
  }
  *pll = LookupRateSetting(HalGetPllTable(table), r);
  return HAL_SUCCESS;
}

// The PLL multiplying an external reference up to the rate, by the kind of reference measured.
HalStatus CHalSampleClock::ExternalReferencePll(LONG* r, LONG* reference, HalPllSetting* pll, bool* bypass) const {
  if (*reference == 0) *reference = kHalRef27M;
  switch (*reference) {
    case kHalRef13M5: *pll = LookupRateSetting(HalGetPllTable(HalPllTableId::D), r); return HAL_SUCCESS;
    case kHalRef27M: *pll = LookupRateSetting(HalGetPllTable(HalPllTableId::F), r); return HAL_SUCCESS;
    case kHalRefWordClock: *bypass = true; return HAL_SUCCESS;
    case kHalRef256Fs:
      if (*r > 100000) *pll = HalPllSetting{0x60, 0x60, 0};
      else if (*r > 50000) *pll = HalPllSetting{0x30, 0x60, 0};
      else *pll = HalPllSetting{0x18, 0x60, 1};
      return HAL_SUCCESS;
    default: return HAL_OUT_OF_RANGE;
  }
}

// What the clock register needs for source s: the PLL setting, or the bypass that takes an
// external clock as it comes. Fails for a source this model cannot use.
HalStatus CHalSampleClock::ClockSetting(LONG s, bool force, LONG* r, LONG* reference, HalPllSetting* pll,
                                        bool* bypass) {
  // The digital inputs 3-8 and the AES50 port are missing on the first PCI digital boards.
  const bool firstDigitalBoard = m_Features->pciDigital && m_Adapter->GetPcbRevision() == 0;
  switch (s) {
    case 0: case HAL_CLOCK_FAMILY_DIGITAL: case HAL_CLOCK_FAMILY_THUNDERBOLT: case HAL_CLOCK_FAMILY_PCIE_ANALOG:
      *reference = 0;
      // A converter running on its own clock refuses to follow the card's oscillator.
      if (Digital() && s != m_Source && !force && ConverterForbidsSource(0, 0)) return HAL_NOT_AVAILABLE;
      return InternalPll(r, pll);
    case 2: case 3: case 0x101: case 0x102: case 0x301: case 0x302:
      return ExternalReferencePll(r, reference, pll, bypass);
    case 4:
      if (m_Adapter->GetDeviceId() == kCorla) return HAL_OUT_OF_RANGE;
      *reference = 0;
      *pll = LookupRateSetting(HalGetPllTable(m_Features->altClockTable ? HalPllTableId::G : HalPllTableId::E), r);
      return HAL_SUCCESS;
    case 5: case 6: case 0x103:
      *reference = kHalRefWordClock;
      *bypass = true;
      return HAL_SUCCESS;
    case 1: case 0x104: case 0x105: case 0x303: case 0x304:
      *reference = 0;
      *bypass = true;
      return HAL_SUCCESS;
    case 0x108: case 0x109: case 0x10A: case 0x10B:
      if (!m_Features->outputLine16 || firstDigitalBoard) return HAL_OUT_OF_RANGE;
      *bypass = true;
      return HAL_SUCCESS;
    case 0x10C:
      if (!m_Features->isAes50 || !m_Features->outputLine16 || firstDigitalBoard) return HAL_OUT_OF_RANGE;
      *bypass = true;
      return HAL_SUCCESS;
    case 0x106: case 0x107:
      if (firstDigitalBoard) return HAL_OUT_OF_RANGE;
      *bypass = true;
      return HAL_SUCCESS;
    default:
      return HAL_OUT_OF_RANGE;
  }
}

// Bypass: the external clock goes straight through, divided to the speed range.
HalPllSetting CHalSampleClock::BypassSetting(LONG speed) {
  if (speed == 0) return HalPllSetting{1, 0x400, 1};
  if (speed == 1) return HalPllSetting{1, 0x200, 0};
  return HalPllSetting{1, 0x100, 0};
}

// After a new clock register: the converter chips' speed, their recalibration, the stored
// state, the clock recovery and the sub-objects that follow the rate.
void CHalSampleClock::ApplyNewClock(LONG r, LONG s, LONG reference, LONG speed, const HalPllSetting& pll) {
  if (speed != m_Speed) m_Adapter->SetCodecRate(r);
  const bool sourceChanged = s != m_Source;
  if (m_Adapter->GetAutoRecalibrate() &&
      (sourceChanged || reference != m_ReferenceType || static_cast<LONG>(pll.p) != m_PostDivider)) {
    m_Adapter->RecalibrateAll();
  }
  m_Rate = r;
  m_Source = s;
  m_ReferenceType = reference;
  m_Speed = speed;
  m_PostDivider = pll.p;
  if (m_Features->hasCadenzo && !Bridge()) {
    m_RecoveryControl.WriteMasked(HalClockRecoveryRateCode(r) << HAL_CLOCK_RECOVERY_RATE_SHIFT,
                                  HAL_CLOCK_RECOVERY_RATE_MASK);
    if (sourceChanged) m_RecoveryControl.SetBits(HAL_CLOCK_RECOVERY_ENABLE, s != 0x10C && m_RecoveryEnable);
  }
  if (m_Adapter->IsOpen()) {
    if (CHalAesIO* aes = m_Adapter->GetAesIO()) aes->BuildChannelStatus(static_cast<ULONG>(r));
    if (CHalPcieIO* pcie = m_Adapter->GetPcieIO()) pcie->SetWideWire(r);
    if (CHalVlink* vlink = m_Adapter->GetVlink()) vlink->SetSampleRate(static_cast<ULONG>(r));
  }
}

HalStatus CHalSampleClock::SetRate(LONG rate, bool force) {
  if (m_Adapter == nullptr) return HAL_NOT_OPEN;
  if (m_RateLock && rate != m_Rate) return HAL_LOCKED;
  LONG r = RateInRange(rate, &force);
  LONG s = ToFamily(m_PreferredSource);

  // A bridge with its converter link leaves the clock to the converter.
  if (Bridge() && m_Adapter->GetConverterLink() != nullptr) return SetConverterRate(r, s, force);

  LONG reference = 0;
  ResolveRunningSource(&r, &s, &reference, &force);
  if (r == m_Rate && s == m_Source && reference == m_ReferenceType && !force) return HAL_SUCCESS;
  if (!force && !m_ChangeIfActive && AnyWaveDeviceRunning()) return HAL_BUSY;

  HalPllSetting pll{0, 0, 0};
  bool bypass = false;
  const HalStatus status = ClockSetting(s, force, &r, &reference, &pll, &bypass);
  if (status != HAL_SUCCESS) return status;

  // A word clock at the sample rate cannot run the card below 24 kHz.
  if (reference == kHalRefWordClock && r < kMinReferenceRate) {
    if (m_ReferenceType == kHalRefWordClock) return HAL_RATE_NOT_POSSIBLE;
    r = kMinReferenceRate;
  }

  const LONG speed = r <= 50000 ? 0 : (r <= 100000 ? 1 : 2);
  if (bypass) pll = BypassSetting(speed);
  // Wide wire: the digital input carries two samples per frame, so the PLL runs twice as fast.
  if (Digital() && r > 50000 && m_WideWireIn && (s >= 0x104 || (s == 0x101 && reference == kHalRefWordClock))) {
    pll.n = static_cast<uint16_t>(pll.n * 2);
  }

  // The clock register is written every time, changed or not.
  HalClockRegisterFields f;
  f.sourceCode = static_cast<ULONG>(s - FamilyOffset());
  f.m = pll.m;
  f.bit11 = bypass ? 1 : 0;
  f.n = pll.n;
  f.p = pll.p;
  f.bypass = bypass ? 1 : 0;
  f.speed = static_cast<ULONG>(speed);
  m_ClockRegister.Write(HalPackClockRegister(f, m_Features->outputLine16));

  const bool sourceChanged = s != m_Source;
  const bool rateChanged = r != m_Rate;
  ApplyNewClock(r, s, reference, speed, pll);
  NotifyChanges(sourceChanged, rateChanged);
  return HAL_SUCCESS;
}

bool CHalSampleClock::CanChangeRate() const {
  if (AnyWaveDeviceRunning() && !m_ChangeIfActive) return false;
  if (m_RateLock) return false;
  switch (m_Source) {
    case 0: case 0x100: case 0x200: case 0x300: case 4:
      return true;
    case 2: case 3: case 0x101: case 0x102: case 0x301: case 0x302:
      return m_ReferenceType != kHalRefWordClock && m_ReferenceType != kHalRef256Fs;
    default:
      return false;
  }
}

HalStatus CHalSampleClock::SetPreferredSource(LONG source) {
  // Only the card's own family is accepted: a source of another family would select an input
  // this card does not have.
  const LONG offset = FamilyOffset();
  LONG v = source;
  if (offset != 0 && v < offset) v += offset;
  LONG last = 0;
  switch (offset) {
    case HAL_CLOCK_FAMILY_DIGITAL: last = 0x10C; break;
    case HAL_CLOCK_FAMILY_THUNDERBOLT: last = 0x205; break;
    case HAL_CLOCK_FAMILY_PCIE_ANALOG: last = 0x304; break;
    default: last = 6; break;
  }
  if (v < offset || v > last) return HAL_OUT_OF_RANGE;
  m_PreferredSource = v;
  if (m_Adapter != nullptr) {
    m_Adapter->GetMixer()->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKSOURCE_PREFERRED);
    SetRate(m_Rate, false);
  }
  return HAL_SUCCESS;
}

HalStatus CHalSampleClock::Periodic() {
  if (m_Adapter == nullptr) return HAL_SUCCESS;
  if (Bridge()) {
    if (CHalConverterLink* link = m_Adapter->GetConverterLink()) link->Poll();
  }
  SetRate(m_Rate, false);
  return HAL_SUCCESS;
}

bool CHalSampleClock::CadenzoValueZero() const {
  return m_Adapter->IsAes50Model() && m_Source == 0x10C;
}

HalStatus CHalSampleClock::SetControl(USHORT control, ULONG value) {
  switch (control) {
    case CONTROL_CLOCKRATE_SELECT:
      return SetRate(static_cast<LONG>(value), false);
    case CONTROL_CLOCKRATE_LOCK:
      m_RateLock = (value & 0xFF) != 0;
      return HAL_SUCCESS;
    case CONTROL_WIDEWIREIN:
      if (!Digital()) return HAL_NOT_SUPPORTED;
      m_WideWireIn = value != 0;
      SetRate(m_Rate, true);
      return HAL_SUCCESS;
    case CONTROL_WIDEWIREOUT:
      if (!m_Adapter->HasWideWireOut()) return HAL_NOT_SUPPORTED;
      m_WideWireOut = value != 0;
      SetRate(m_Rate, true);
      return HAL_SUCCESS;
    case CONTROL_CLOCKSOURCE_PREFERRED:
      return SetPreferredSource(static_cast<LONG>(value));
    case CONTROL_CLOCK_CHANGE_IF_ACTIVE:
      m_ChangeIfActive = (value & 0xFF) != 0;
      return HAL_SUCCESS;
    case CONTROL_CADENZO_ENABLE: {
      if (!m_Adapter->HasCadenzo()) return HAL_NOT_SUPPORTED;
      m_RecoveryEnable = value != 0;
      const bool on = m_RecoveryEnable && !CadenzoValueZero();
      CHalConverterLink* link = m_Adapter->GetConverterLink();
      if (Bridge() && link != nullptr) return link->SetCadenzoEnable(on ? 1 : 0);
      m_RecoveryControl.SetBits(HAL_CLOCK_RECOVERY_ENABLE, on);
      return HAL_SUCCESS;
    }
    default:
      return HAL_NOT_SUPPORTED;
  }
}

HalStatus CHalSampleClock::GetControl(USHORT control, ULONG* out) {
  if (out == nullptr) return HAL_BAD_ARGUMENT;
  CHalConverterLink* link = Bridge() ? m_Adapter->GetConverterLink() : nullptr;
  switch (control) {
    case CONTROL_CLOCKSOURCE:
      *out = m_Source < FamilyOffset() ? 0 : static_cast<ULONG>(m_Source - FamilyOffset());
      if (link != nullptr && link->IsClockUnlocked()) *out = 0;
      return HAL_SUCCESS;
    case CONTROL_CLOCKRATE:
      return m_Adapter->GetFrequencyCounter(0, out);
    case CONTROL_CLOCKRATE_SELECT:
      *out = static_cast<ULONG>(m_Rate);
      return HAL_SUCCESS;
    case CONTROL_CLOCKRATE_LOCK:
      *out = m_RateLock ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_WIDEWIREIN:
      if (!Digital()) return HAL_NOT_SUPPORTED;
      *out = m_WideWireIn ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_WIDEWIREOUT:
      if (!m_Adapter->HasWideWireOut()) return HAL_NOT_SUPPORTED;
      *out = m_WideWireOut ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_CADENZO_STATUS:
      if (!m_Adapter->HasCadenzo()) return HAL_NOT_SUPPORTED;
      if (link != nullptr) return link->GetCadenzoStatus(out);
      *out = m_RecoveryStatus.Read();
      return HAL_SUCCESS;
    case CONTROL_CLOCKSOURCE_PREFERRED:
      *out = m_PreferredSource < FamilyOffset() ? 0 : static_cast<ULONG>(m_PreferredSource - FamilyOffset());
      return HAL_SUCCESS;
    case CONTROL_CLOCK_CHANGE_IF_ACTIVE:
      *out = m_ChangeIfActive ? 1 : 0;
      return HAL_SUCCESS;
    case CONTROL_CADENZO_ENABLE:
      if (!m_Adapter->HasCadenzo()) return HAL_NOT_SUPPORTED;
      if (link != nullptr) return link->GetCadenzoEnable(out);
      *out = (m_RecoveryEnable && !CadenzoValueZero()) ? 1 : 0;
      return HAL_SUCCESS;
    default:
      return HAL_NOT_SUPPORTED;
  }
}
