// Sample clock of a card: the sample rate and the clock source. Turns a requested rate and the
// preferred source into the clock register (register 69: PLL dividers, source select, bypass and
// speed range), programs the clock-recovery register (register 70) where the card has one, and
// on the Thunderbolt bridges drives the attached converter's clock through the converter link.
// Re-evaluated by the adapter's periodic task: a lost external source falls back to the internal
// clock and a returning one is taken again.
#pragma once

#include <platform/wintypes.h>

#include "HalClockTables.h"
#include "HalFeatures.h"
#include "HalRegister.h"
#include "HalRegisters.h"
#include "HalStatus.h"

class CHalAdapter;

// Family offsets of the clock-source numbers.
enum : LONG {
  HAL_CLOCK_FAMILY_PCI_ANALOG = 0x000,
  HAL_CLOCK_FAMILY_DIGITAL = 0x100,
  HAL_CLOCK_FAMILY_THUNDERBOLT = 0x200,
  HAL_CLOCK_FAMILY_PCIE_ANALOG = 0x300,
};

class CHalSampleClock {
 public:
  CHalSampleClock() = default;

  HalStatus Open(CHalAdapter* adapter);
  void SetDefaults();

  HalStatus SetRate(LONG rate, bool force);
  LONG GetRate() const { return m_Rate; }
  void GetRateAndSource(LONG* rate, LONG* source) const;
  HalStatus ResolveSource(LONG* rate, LONG* source, LONG* reference);
  void GetRateRange(LONG* lowest, LONG* highest) const;
  bool CanChangeRate() const;
  HalStatus SetPreferredSource(LONG source);
  HalStatus Periodic();

  HalStatus SetControl(USHORT control, ULONG value);
  HalStatus GetControl(USHORT control, ULONG* out);

  // PLL setting for rate from the table of the reference (rate in/out, see HalLookupPllSetting).
  HalPllSetting LookupRateSetting(const HalPllTable& table, LONG* rate) const;

  // Bridges: the rate the converter locks to, searched for at most 10 ms (SetRate uses it).
  LONG SearchConverterLock(LONG rate);

  // Used by the converter link when the converter reports its own clock.
  void StorePreferredSource(LONG source) { m_PreferredSource = source; }
  void StoreRate(LONG rate) { m_Rate = rate; }

  LONG GetPreferredSource() const { return m_PreferredSource; }
  LONG GetCurrentSource() const { return m_Source; }
  bool GetWideWireIn() const { return m_WideWireIn; }
  bool GetWideWireOut() const { return m_WideWireOut; }

  // The card's family offset and the family form of a source number.
  LONG FamilyOffset() const;
  LONG ToFamily(LONG source) const { return (source & 0xFF) + FamilyOffset(); }
  bool IsInternalSource(LONG source) const;

 private:
  bool AnyWaveDeviceRunning() const;
  bool ConverterForbidsSource(ULONG forbidden1, ULONG forbidden2);
  HalStatus SetConverterRate(LONG rate, LONG source, bool force);
  LONG RateInRange(LONG rate, bool* force) const;
  void ResolveRunningSource(LONG* rate, LONG* source, LONG* reference, bool* force);
  HalStatus InternalPll(LONG* rate, HalPllSetting* pll) const;
  HalStatus ExternalReferencePll(LONG* rate, LONG* reference, HalPllSetting* pll, bool* bypass) const;
  HalStatus ClockSetting(LONG source, bool force, LONG* rate, LONG* reference, HalPllSetting* pll, bool* bypass);
  static HalPllSetting BypassSetting(LONG speed);
  void ApplyNewClock(LONG rate, LONG source, LONG reference, LONG speed, const HalPllSetting& pll);
  bool CadenzoValueZero() const;
  void NotifyChanges(bool sourceChanged, bool rateChanged);
  ULONG CounterToNominal(ULONG counter, LONG* reference);

  CHalAdapter* m_Adapter = nullptr;
  CHalRegister m_ClockRegister;
  LONG m_Rate = -1;
  LONG m_PreferredSource = 0;
  LONG m_Source = -1;
  bool m_RateLock = false;
  bool m_ChangeIfActive = false;
  CHalRegister m_RecoveryControl;
  CHalRegister m_RecoveryStatus;
  bool m_WideWireIn = false;
  bool m_WideWireOut = false;
  bool m_RecoveryEnable = false;
  // The digital families (PCI and PCIe) and the Thunderbolt bridges (either).
  bool Digital() const { return m_Features->pciDigital || m_Features->pcieDigital; }
  bool Bridge() const { return m_Features->thunderbolt || m_Features->thunderbolt3; }

  const HalFeatures* m_Features = &HalNoFeatures();  // the adapter's, read-only
  LONG m_ReferenceType = -1;
  LONG m_Speed = -1;
  LONG m_PostDivider = -1;
};
