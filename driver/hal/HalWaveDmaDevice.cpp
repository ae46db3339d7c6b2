#include "HalWaveDmaDevice.h"

#include "HalAdapter.h"
#include "HalDmaEngineCodes.h"
#include "HalRegisterAccess.h"

HalStatus CHalWaveDmaDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_TransferStarted = false;
  m_DmaMode = 2;
  m_SecondLayout = adapter->HasDmaEngine2();
  InitCommon(adapter, deviceIndex);
  m_DmaRegisters = adapter->GetRegisters() + HAL_REG_DMA_DEVICE + HAL_DMA_DEVICE_REGISTERS * m_Slot;
  m_DmaControlRegister.Init(adapter, m_DmaRegisters, HAL_REG_WRITE_ONLY);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::Destroy() {
  Stop();
  SetStopped();
  return HAL_SUCCESS;
}

HalStatus CHalWaveDmaDevice::Start() { return HAL_NOT_SUPPORTED; }

HalStatus CHalWaveDmaDevice::Stop() {
  m_TransferStarted = false;
  return SetStopped();
}

bool CHalWaveDmaDevice::IsReadyToStart() {
  if (m_IsRecord) return true;
  if (m_DmaMode != 2) return m_Adapter->IsDmaEngineReady();
  const ULONG v = HalReadRegister(m_DmaRegisters, 1);
  if (v == 0xFFFFFFFF) {
    m_Adapter->SetGone(true);
    return false;
  }
  return (v & HalDmaStatus(m_SecondLayout).ReadyBit) != 0;
}

void CHalWaveDmaDevice::WaitReady() {
  for (ULONG i = 0; i < 2000; ++i) {
    if (IsReadyToStart() || m_Adapter->IsGone()) return;
  }
}
