#include "HalWaveDevice.h"

#include "HalAdapter.h"

namespace {

// PCI layout status register.

}  // namespace

HalStatus CHalWaveDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_FreeOnDone = true;
  m_TransferActive = false;
  m_OptionA = m_OptionB = m_OptionC = m_OptionD = m_OptionE = false;
  InitCommon(adapter, deviceIndex);
  m_BufferList.Init(adapter, deviceIndex);  // after the registers it works on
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

HalStatus CHalWaveDevice::Service(bool limitReached) {
  ULONG event;
  if (m_Adapter->IsPcieDigitalFamily() || m_Adapter->IsThunderbolt() || m_Adapter->IsThunderbolt3()) {
    event = limitReached ? HAL_EVENT_LIMIT : HAL_EVENT_BUFFER_DONE;
  } else {
    const ULONG status = m_StatusRegister.Read();
    event = limitReached ? HAL_EVENT_LIMIT : (status & HAL_WAVE_STATUS_LIST_EMPTY) ? HAL_EVENT_LIST_EMPTY : HAL_EVENT_BUFFER_DONE;
    if (status & HAL_WAVE_STATUS_OVERRUN) {
      ++m_OverrunCount;
      event = HAL_EVENT_OVERRUN;
    }
  }
  if (event != HAL_EVENT_OVERRUN && m_FreeOnDone) m_BufferList.FreeEntry();
  Notify(event);
  return HAL_SUCCESS;
}
