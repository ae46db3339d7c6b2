// PCIe-generation register block: the eight digital channel pairs (control registers 512-519,
// status registers 520-527), the misc control register 71 with the A/D high-pass switches, the
// general-purpose output and the wide-wire bits, and the AES50 port status (register 528).
#pragma once

#include <platform/wintypes.h>

#include "HalFeatures.h"
#include "HalRegister.h"
#include "HalRegisters.h"
#include "HalStatus.h"

class CHalAdapter;

constexpr ULONG HAL_PCIE_CHANNELS = 8;

class CHalPcieIO {
 public:
  CHalPcieIO() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus SetDefaults();

  HalStatus GetDigitalInStatus(ULONG channel, ULONG* status);
  bool IsDigitalInUnlocked(ULONG channel);
  HalStatus GetDigitalInRate(ULONG channel, ULONG* rate);
  HalStatus GetSrcMode(ULONG channel, ULONG* mode);
  HalStatus SetSrcMode(ULONG channel, ULONG mode);
  HalStatus GetSrcRatio(ULONG channel, ULONG* ratio);
  HalStatus GetDigitalOutStatus(ULONG channel, ULONG* status);
  HalStatus SetDigitalOutStatus(ULONG channel, ULONG status);
  HalStatus GetAes50Status(ULONG* status);
  HalStatus GetAdHpfDisable(ULONG control, ULONG* on);
  HalStatus SetAdHpfDisable(ULONG control, ULONG on);
  HalStatus GetGpOut(ULONG* on);
  HalStatus SetGpOut(ULONG on);
  void SetWideWire(LONG rate);

  // Controls of LINE_ADAPTER served by this block.
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);

  ULONG ReadRegister(CHalRegister& reg) { return reg.Read(); }
  CHalRegister* GetMiscControlRegister() { return &m_MiscControl; }
  bool HasDigitalIO() const { return !m_Features->thunderbolt && !m_Features->thunderbolt3; }

 private:
  bool ChannelOk(ULONG channel) const { return channel < HAL_PCIE_CHANNELS; }

  CHalRegister m_ChannelControl[HAL_PCIE_CHANNELS];
  CHalRegister m_ChannelStatus[HAL_PCIE_CHANNELS];
  CHalRegister m_MiscControl;
  CHalRegister m_Aes50Status;
  CHalAdapter* m_Adapter = nullptr;
  bool m_FormatControl = false;
  const HalFeatures* m_Features = &HalNoFeatures();  // the adapter's, read-only
  ULONG m_SrcMode[HAL_PCIE_CHANNELS] = {};
};
