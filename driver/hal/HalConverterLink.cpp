#include "HalConverterLink.h"

HalStatus CHalConverterLink::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::Close() { return HAL_SUCCESS; }
HalStatus CHalConverterLink::Poll() { return HAL_SUCCESS; }
HalStatus CHalConverterLink::GetControl(USHORT, USHORT, PVOID, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::SetControl(USHORT, USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::SetDefaults() { return HAL_SUCCESS; }
