#include "HalVlink.h"

HalStatus CHalVlink::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  return HAL_SUCCESS;
}

HalStatus CHalVlink::GetControl(USHORT, ULONG*) { return HAL_NOT_SUPPORTED; }
HalStatus CHalVlink::SetControl(USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalVlink::Close() { return HAL_SUCCESS; }

// No module reports are drained and no cue point is armed.
HalStatus CHalVlink::Service(bool) { return HAL_SUCCESS; }
HalStatus CHalVlink::ArmCuePoint() { return HAL_NOT_AVAILABLE; }

HalStatus CHalVlink::SetDualInternal(ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalVlink::SetGpOut(ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalVlink::ResetSettings() { return HAL_SUCCESS; }

// Skeleton: module positions come with the expansion ports.
HalStatus CHalVlink::EnableMtcPosition(ULONG, bool) { return HAL_NOT_SUPPORTED; }
HalStatus CHalVlink::GetTimecode(ULONG, ULONG* out) {
  *out = 0;
  return HAL_NOT_AVAILABLE;
}
