// Base of every stream-like object of a card (wave, MIDI and timecode devices): one client may
// claim it, it is running or stopped, and it reports events to its client through one callback.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

// Device event codes passed to the callback.
enum : ULONG {
  HAL_EVENT_BUFFER_DONE = 0,
  HAL_EVENT_LIMIT = 3,
  HAL_EVENT_LIST_EMPTY = 4,
  HAL_EVENT_OVERRUN = 5,
  HAL_EVENT_DMA_GLOBAL_A = 6,
  HAL_EVENT_DMA_GLOBAL_B = 7,
  HAL_EVENT_MIDI_DATA = 8,
};

typedef USHORT (*HalDeviceCallback)(ULONG event, PVOID context, PVOID data);

class CHalDevice {
 public:
  CHalDevice() = default;

  void Init(CHalAdapter* adapter, ULONG deviceIndex);
  HalStatus Open();   // claim: 21 when already claimed
  HalStatus Close();  // release the claim
  HalStatus RegisterCallback(HalDeviceCallback callback, PVOID context, PVOID data);
  HalStatus SetRunning();
  HalStatus SetStopped();
  HalStatus Stop() { return SetStopped(); }
  bool IsRunning() const { return m_State == 1; }
  bool IsClaimed() const { return m_Claimed; }
  HalStatus Notify(ULONG event);
  ULONG GetDeviceNumber() const { return m_DeviceIndex; }
  CHalAdapter* GetAdapter() const { return m_Adapter; }

 protected:
  CHalAdapter* m_Adapter = nullptr;
  ULONG m_DeviceIndex = 0;
  USHORT m_State = 0;
  bool m_Claimed = false;
  HalDeviceCallback m_Callback = nullptr;
  PVOID m_Context = nullptr;
  PVOID m_Data = nullptr;
};
