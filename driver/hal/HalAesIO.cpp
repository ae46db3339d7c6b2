#include "HalAesIO.h"

HalStatus CHalAesIO::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  return HAL_SUCCESS;
}

HalStatus CHalAesIO::GetControl(USHORT, ULONG*) { return HAL_NOT_SUPPORTED; }
HalStatus CHalAesIO::SetControl(USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalAesIO::Reset() { return HAL_SUCCESS; }
