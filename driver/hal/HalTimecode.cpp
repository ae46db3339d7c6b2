#include "HalTimecode.h"

HalStatus CHalTimecode::Init(CHalAdapter* adapter, ULONG instance) {
  m_Adapter = adapter;
  m_Instance = instance;
  return HAL_SUCCESS;
}

HalStatus CHalTimecode::Close() { return HAL_SUCCESS; }
HalStatus CHalTimecode::Service(ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalTimecode::GetControl(USHORT, ULONG*) { return HAL_NOT_SUPPORTED; }
HalStatus CHalTimecode::SetControl(USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalTimecode::SetDefaults() { return HAL_SUCCESS; }
