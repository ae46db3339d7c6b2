/*
 * Keeps the claim, the run state and the client callback of one device; Init resets them all, and
 * Notify passes an event on only while the device runs.
 */
#include "HalDevice.h"

void CHalDevice::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_Adapter = adapter;
  m_DeviceIndex = deviceIndex;
  m_State = 0;
  m_Claimed = false;
  m_Callback = nullptr;
  m_Context = nullptr;
  m_Data = nullptr;
}

HalStatus CHalDevice::Open() {
  if (m_Claimed) return HAL_BUSY;
  m_Claimed = true;
  return HAL_SUCCESS;
}

HalStatus CHalDevice::Close() {
  m_Claimed = false;
  return HAL_SUCCESS;
}

HalStatus CHalDevice::RegisterCallback(HalDeviceCallback callback, PVOID context, PVOID data) {
  m_Callback = callback;
  m_Context = context;
  m_Data = data;
  return HAL_SUCCESS;
}

HalStatus CHalDevice::SetRunning() {
  m_State = 1;
  return HAL_SUCCESS;
}

HalStatus CHalDevice::SetStopped() {
  m_State = 0;
  return HAL_SUCCESS;
}

HalStatus CHalDevice::Notify(ULONG event) {
  // The callback's result goes back to the caller; an event while stopped or without a callback is
  // dropped, not queued.
  if (m_State == 1 && m_Callback != nullptr) return m_Callback(event, m_Context, m_Data);
  return HAL_NOT_AVAILABLE;
}
