#include "HalSampleClock.h"

HalStatus CHalSampleClock::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  return HAL_SUCCESS;
}

HalStatus CHalSampleClock::GetControl(USHORT, ULONG*) { return HAL_NOT_SUPPORTED; }
HalStatus CHalSampleClock::Periodic() { return HAL_SUCCESS; }
HalStatus CHalSampleClock::SetControl(USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
