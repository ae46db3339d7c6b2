#include "HalPcieIO.h"

#include "HalAdapter.h"

HalStatus CHalPcieIO::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  m_MiscControl.Init(adapter, adapter->GetRegisters() + HAL_REG_MISC_CONTROL, HAL_REG_WRITE_ONLY);
  return HAL_SUCCESS;
}

HalStatus CHalPcieIO::GetControl(USHORT, ULONG*) { return HAL_NOT_SUPPORTED; }
HalStatus CHalPcieIO::SetControl(USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
