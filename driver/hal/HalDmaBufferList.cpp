#include "HalDmaBufferList.h"

void CHalDmaBufferList::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_Adapter = adapter;
  m_DeviceIndex = deviceIndex;
  m_WriteIndex = 0;
  m_Pending = 0;
  m_CurrentEntry = 0xFFFFFFFF;
  m_FirstLength = 0;
  m_LastLength = 0;
}

HalStatus CHalDmaBufferList::AddEntry(ULONG, ULONG, bool) { return HAL_NOT_SUPPORTED; }
HalStatus CHalDmaBufferList::FreeEntry() { return HAL_NOT_SUPPORTED; }
HalStatus CHalDmaBufferList::Start() { return HAL_NOT_SUPPORTED; }
HalStatus CHalDmaBufferList::Reset() { return HAL_SUCCESS; }
