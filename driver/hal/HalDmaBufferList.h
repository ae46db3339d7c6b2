// Ring of 16 buffer descriptors of one buffer-list wave device in the adapter's host page.
// Skeleton: the list operations are filled in with the DMA buffer lists.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;
class CHalWaveDevice;
class CHalRegister;

class CHalDmaBufferList {
 public:
  CHalDmaBufferList() = default;

  void Init(CHalAdapter* adapter, ULONG deviceIndex);
  void Detach() { m_Slot = nullptr; }
  HalStatus AddEntry(ULONG physicalAddress, ULONG lengthWords, bool interrupt);
  HalStatus FreeEntry();
  HalStatus Start();
  HalStatus Reset();

 private:
  CHalAdapter* m_Adapter = nullptr;
  ULONG m_WriteIndex = 0;
  ULONG m_Pending = 0;
  ULONG* m_Slot = nullptr;
  ULONG m_DeviceIndex = 0;
  CHalWaveDevice* m_Device = nullptr;
  CHalRegister* m_ControlRegister = nullptr;
  CHalRegister* m_StatusRegister = nullptr;
  ULONG m_CurrentEntry = 0xFFFFFFFF;
  ULONG m_FirstLength = 0;
  ULONG m_LastLength = 0;
};
