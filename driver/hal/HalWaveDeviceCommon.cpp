#include "HalWaveDeviceCommon.h"

#include "HalAdapter.h"

void CHalWaveDeviceCommon::InitCommon(CHalAdapter* adapter, ULONG deviceIndex) {
  m_IsRecord = deviceIndex < adapter->GetNumRecordDevices();
  m_Mixer = adapter->GetMixer();
  CHalDevice::Init(adapter, deviceIndex);
}
