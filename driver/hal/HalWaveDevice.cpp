#include "HalWaveDevice.h"

#include "HalAdapter.h"

HalStatus CHalWaveDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_BufferList.Init(adapter, deviceIndex);
  m_FreeOnDone = true;
  m_TransferActive = false;
  m_OptionA = m_OptionB = m_OptionC = m_OptionD = m_OptionE = false;
  InitCommon(adapter, deviceIndex);
  return HAL_SUCCESS;
}

HalStatus CHalWaveDevice::Destroy() {
  Stop();
  m_BufferList.Detach();
  SetStopped();
  return HAL_SUCCESS;
}

HalStatus CHalWaveDevice::Start() { return HAL_NOT_SUPPORTED; }

HalStatus CHalWaveDevice::Stop() {
  m_TransferActive = false;
  return SetStopped();
}
