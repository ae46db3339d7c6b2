// Ring of 16 buffer descriptors of one buffer-list wave device, in the device's 128-byte slot of
// the adapter's host page, which the card fetches by bus-master DMA.
//
// Descriptor (8 bytes, little-endian, shared with the card): word 0 the buffer's physical address
// (below 4 GB), word 1 bits 0-21 the length in 32-bit words, bit 22 interrupt when done. The card
// changes the length bits while it works on a descriptor.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;
class CHalWaveDevice;
class CHalRegister;

constexpr ULONG HAL_DESCRIPTORS_PER_LIST = 16;
constexpr ULONG HAL_DESCRIPTOR_SLOT_BYTES = 128;
constexpr ULONG HAL_DESCRIPTOR_LENGTH_MASK = 0x3FFFFF;  // bits 0-21
constexpr ULONG HAL_DESCRIPTOR_INTERRUPT = 0x400000;    // bit 22
constexpr ULONG HAL_NO_CURRENT_ENTRY = 0xFFFFFFFF;

class CHalDmaBufferList {
 public:
  CHalDmaBufferList() = default;

  // Binds to the wave device of that index and its descriptor slot, clears the counters and
  // zeroes the slot.
  void Init(CHalAdapter* adapter, ULONG deviceIndex);
  void Detach() { m_Slot = nullptr; }

  // 10: address or length 0, address above 4 GB, length wider than 22 bits; 13: no descriptor
  // memory; 20: 16 entries pending.
  HalStatus AddEntry(ULONGLONG physicalAddress, ULONG lengthWords, bool interrupt);
  // Retires the oldest pending descriptor; 10 when none is pending.
  HalStatus FreeEntry();
  ULONG GetCurrentEntry();
  HalStatus Start();
  HalStatus Reset();

  // Steps of the start; the sync start waits for the first entry too.
  void Prefetch();
  bool IsFirstEntryTaken();
  // Polls until the card has taken descriptor 0 (bounded in time); false when it never did.
  bool WaitFirstEntryTaken();

  ULONG GetPending() const { return m_Pending; }
  ULONG GetWriteIndex() const { return m_WriteIndex; }
  ULONG GetFirstLength() const { return m_FirstLength; }
  ULONG GetLastLength() const { return m_LastLength; }
  volatile ULONG* GetSlot() const { return m_Slot; }

 private:
  bool PcieLayout() const;

  CHalAdapter* m_Adapter = nullptr;
  ULONG m_WriteIndex = 0;
  ULONG m_Pending = 0;
  volatile ULONG* m_Slot = nullptr;
  ULONG m_DeviceIndex = 0;
  CHalWaveDevice* m_Device = nullptr;
  CHalRegister* m_ControlRegister = nullptr;
  CHalRegister* m_StatusRegister = nullptr;
  ULONG m_CurrentEntry = HAL_NO_CURRENT_ENTRY;
  ULONG m_FirstLength = 0;
  ULONG m_LastLength = 0;
};
