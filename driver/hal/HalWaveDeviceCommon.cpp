#include "HalWaveDeviceCommon.h"

#include "HalAdapter.h"

void CHalWaveDeviceCommon::InitCommon(CHalAdapter* adapter, ULONG deviceIndex) {
  m_IsRecord = deviceIndex < adapter->GetNumRecordDevices();
  m_Mixer = adapter->GetMixer();
  const bool pcie = adapter->IsPcieGeneration();
  m_Slot = HalWaveSlot(pcie, adapter->GetNumRecordDevices(), deviceIndex);
  m_DeviceBit = 1u << m_Slot;
  volatile ULONG* regs = adapter->GetRegisters();
  m_ControlRegister.Init(adapter, regs + HAL_REG_WAVE_CONTROL + m_Slot, HAL_REG_READ_WRITE);
  m_StatusRegister.Init(adapter, regs + (pcie ? HAL_REG_WAVE_STATUS_PCIE : HAL_REG_WAVE_STATUS_PCI) + m_Slot,
                        HAL_REG_READ_ONLY);
  m_ControlRegister.Write(0);
  m_SyncArmed = false;
  m_OverrunCount = 0;
  CHalDevice::Init(adapter, deviceIndex);
}

HalStatus CHalWaveDeviceCommon::ArmSyncStart() {
  if (!m_Adapter->GetSyncStart()) return HAL_SUCCESS;
  m_SyncArmed = true;
  return m_Adapter->JoinSyncGroup(m_DeviceIndex);
}

HalStatus CHalWaveDeviceCommon::DisarmSyncStart() {
  m_SyncArmed = false;
  return m_Adapter->LeaveSyncGroup(m_DeviceIndex);
}

ULONG CHalWaveDeviceCommon::GetOverrunCount() {
  if (m_Adapter != nullptr && m_Adapter->IsPcieGeneration()) return m_StatusRegister.Read() >> HAL_WAVE_STATUS_OVERRUNS_SHIFT;
  return m_OverrunCount;
}
