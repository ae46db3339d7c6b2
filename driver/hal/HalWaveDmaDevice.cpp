#include "HalWaveDmaDevice.h"

#include "HalAdapter.h"

HalStatus CHalWaveDmaDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_TransferStarted = false;
  m_DmaMode = 2;
  m_SecondLayout = adapter->HasDmaEngine2();
  InitCommon(adapter, deviceIndex);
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
