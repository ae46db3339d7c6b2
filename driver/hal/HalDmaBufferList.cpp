/*
 * Feeds a wave device's buffers to the card through descriptors in shared host memory, and starts
 * and stops the transfer. Init must come first, as it binds the slot and the registers the other
 * methods use. AddEntry fills the ring at the write index, and FreeEntry gives room back. Start
 * has the card fetch descriptor 0 before it sets the start bit, and Reset clears the ring so that
 * the next list begins at descriptor 0 again.
 */
#include "HalDmaBufferList.h"

#include <atomic>

#include "HalAdapter.h"
#include "HalDeadline.h"
#include "HalRegisterAccess.h"

namespace {

// Bounds of the wait for the card to take descriptor 0 of a play list: it normally does so
// within microseconds of the prefetch.
constexpr ULONGLONG kFirstEntryWaitMicroseconds = 100000;
constexpr ULONG kFirstEntryMaxPolls = 10000000;
// The wait itself reads host memory only, which a removed card leaves unchanged, so one poll in
// 1024 spends a register read on finding out.
constexpr ULONG kRemovalCheckPolls = 1024;

ULONG Bit(bool on, ULONG bit) { return on ? (1u << bit) : 0; }

}  // namespace

bool CHalDmaBufferList::PcieLayout() const { return m_Adapter->IsPcieGeneration(); }

void CHalDmaBufferList::Init(CHalAdapter* adapter, ULONG deviceIndex) {
  m_Adapter = adapter;
  m_DeviceIndex = deviceIndex;
  m_Device = adapter->GetWaveDevice(deviceIndex);
  m_ControlRegister = m_Device != nullptr ? m_Device->GetControlRegister() : nullptr;
  m_StatusRegister = m_Device != nullptr ? m_Device->GetStatusRegister() : nullptr;
  m_WriteIndex = 0;
  m_Pending = 0;
  m_CurrentEntry = HAL_NO_CURRENT_ENTRY;
  m_FirstLength = 0;
  m_LastLength = 0;
  m_Slot = nullptr;
  auto* page = static_cast<volatile UCHAR*>(adapter->GetHostPage());
  if (page != nullptr && m_Device != nullptr) {
    // The offset follows the device's slot number, not its index: slot 3 begins at byte 384.
    // Without a page or a device the slot stays null and AddEntry refuses entries.
    m_Slot = reinterpret_cast<volatile ULONG*>(page + HAL_DESCRIPTOR_SLOT_BYTES * m_Device->GetSlot());
    for (ULONG i = 0; i < HAL_DESCRIPTOR_SLOT_BYTES / 4; ++i) m_Slot[i] = 0;
  }
}

HalStatus CHalDmaBufferList::AddEntry(ULONGLONG physicalAddress, ULONG lengthWords, bool interrupt) {
  // The descriptor holds 32 address bits and 22 length bits: anything wider would point the card
  // at the wrong memory or set the interrupt bit.
  if (physicalAddress == 0 || lengthWords == 0 || physicalAddress > 0xFFFFFFFFull ||
      lengthWords > HAL_DESCRIPTOR_LENGTH_MASK) {
    return HAL_BAD_ARGUMENT;
  }
  if (m_Pending >= HAL_DESCRIPTORS_PER_LIST) return HAL_LIST_FULL;
  if (m_Slot == nullptr) return HAL_BAD_ADDRESS;
  // Two words per descriptor: write index 5 gives words 10 and 11.
  volatile ULONG* d = m_Slot + 2 * m_WriteIndex;
  d[0] = static_cast<ULONG>(physicalAddress);
  std::atomic_thread_fence(std::memory_order_release);  // the card takes a descriptor by its length
  d[1] = lengthWords | (interrupt ? HAL_DESCRIPTOR_INTERRUPT : 0);
  ++m_Pending;
  // The mask wraps 15 + 1 to 0, which needs a ring size that is a power of two.
  m_WriteIndex = (m_WriteIndex + 1) & (HAL_DESCRIPTORS_PER_LIST - 1);
  return HAL_SUCCESS;
}

HalStatus CHalDmaBufferList::FreeEntry() {
  if (m_Pending == 0) return HAL_BAD_ARGUMENT;
  // Only the count drops; the oldest entry is implied by the write index less the pending count,
  // modulo 16.
  --m_Pending;
  return HAL_SUCCESS;
}

ULONG CHalDmaBufferList::GetCurrentEntry() {
  // While no transfer is active this is the position Reset saved, or HAL_NO_CURRENT_ENTRY.
  if (m_Device == nullptr || !m_Device->IsTransferActive()) return m_CurrentEntry;
  if (PcieLayout()) return (m_StatusRegister->Read() >> HAL_WAVE_STATUS_ENTRY_SHIFT) & HAL_WAVE_ENTRY_MASK;
  return (m_ControlRegister->Read() >> HAL_WAVE_CONTROL_ENTRY_SHIFT) & HAL_WAVE_ENTRY_MASK;
}

void CHalDmaBufferList::Prefetch() {
  // A length still noted means a prefetch is under way, so Start may follow an earlier Prefetch
  // without asking twice.
  if (m_Device == nullptr || m_Device->IsRecordDevice() || m_FirstLength != 0) return;
  // Noted before the request, because the card's change to this length is the sign that it took
  // the descriptor.
  if (m_Slot != nullptr) m_FirstLength = m_Slot[1] & HAL_DESCRIPTOR_LENGTH_MASK;
  const bool d = m_Device->GetOptionD();
  if (PcieLayout()) {
    m_ControlRegister->SetBits(HAL_LIST_PCIE_PREFETCH | (d ? HAL_LIST_PCIE_PREFETCH_D : 0), true);
  } else {
    m_ControlRegister->SetBits(HAL_LIST_PCI_PREFETCH | (d ? HAL_LIST_PCI_PREFETCH_D : 0), true);
  }
}

bool CHalDmaBufferList::IsFirstEntryTaken() {
  if (m_Device == nullptr || m_Device->IsRecordDevice()) return true;
  // With 4096 words noted, any other length counts as taken. An empty descriptor 0 notes 0 and so
  // never causes a wait.
  const bool taken =
      m_FirstLength == 0 || m_Slot == nullptr || (m_Slot[1] & HAL_DESCRIPTOR_LENGTH_MASK) != m_FirstLength;
  if (taken && m_FirstLength != 0) {
    m_LastLength = m_FirstLength;
    m_FirstLength = 0;
  }
  return taken;
}

bool CHalDmaBufferList::WaitFirstEntryTaken() {
  HalDeadline deadline(m_Adapter, kFirstEntryWaitMicroseconds, kFirstEntryMaxPolls);
  for (ULONG polls = 1;; ++polls) {
    if (IsFirstEntryTaken()) return true;
    if (m_Adapter->IsGone() || deadline.Expired()) return false;
    // A removed card would never take it: look at an identification register now and then.
    if (polls % kRemovalCheckPolls == 0 && HalReadRegister(m_Adapter->GetRegisters(), HAL_REG_MAGIC_VO) == 0xFFFFFFFF) {
      m_Adapter->SetGone(true);
      return false;
    }
  }
}

HalStatus CHalDmaBufferList::Start() {
  if (m_Device == nullptr) return HAL_NOT_AVAILABLE;
  ULONG c = m_ControlRegister->Read();
  m_CurrentEntry = HAL_NO_CURRENT_ENTRY;
  Prefetch();
  const CHalWaveDevice& dev = *m_Device;
  const bool pcie = PcieLayout();
  if (pcie) {
    c = (c & HAL_LIST_PCIE_START_KEEP) | HAL_LIST_PCIE_RUNNING;
    c |= Bit(dev.GetOptionC(), 10) | Bit(dev.GetOptionD(), 11) | Bit(dev.GetOptionE(), 7);
  } else {
    c = (c & HAL_LIST_PCI_START_KEEP) | HAL_LIST_PCI_RUNNING;
    c |= Bit(dev.GetOptionB(), 17) | Bit(dev.GetOptionA(), 18) | Bit(dev.GetOptionC(), 28) |
         Bit(dev.GetOptionD(), 29) | Bit(dev.GetOptionE(), 30);
  }
  // A synchronised start neither waits nor writes the register here: the finished control word
  // goes to the adapter, and the armed flag is used up.
  if (m_Device->IsSyncArmed()) {
    c |= pcie ? HAL_LIST_PCIE_SYNC_START : (m_Adapter->HasDualStartBits() ? HAL_LIST_PCI_DUAL_START : HAL_LIST_PCI_START);
    m_Device->ClearSyncArmed();
    m_Adapter->SyncStartDevice(m_DeviceIndex, c);
    return HAL_SUCCESS;
  }
  WaitFirstEntryTaken();
  if (pcie) {
    c |= HAL_LIST_PCIE_START;
  } else {
    // The control word was read before the prefetch and the wait, so the carried bits are taken
    // from a fresh read instead of being written back stale.
    c = (c & ~HAL_LIST_PCI_CARRIED) | (m_ControlRegister->Read() & HAL_LIST_PCI_CARRIED) | HAL_LIST_PCI_START;
  }
  m_ControlRegister->Write(c);
  return HAL_SUCCESS;
}

HalStatus CHalDmaBufferList::Reset() {
  // Read before the stop, while the register still reports the active entry.
  if (m_Device != nullptr && m_Device->IsTransferActive()) m_CurrentEntry = GetCurrentEntry();
  if (m_ControlRegister != nullptr) m_ControlRegister->SetBits(PcieLayout() ? HAL_LIST_PCIE_STOP : HAL_LIST_PCI_STOP, false);
  m_WriteIndex = 0;
  m_Pending = 0;
  m_FirstLength = 0;
  if (m_Slot != nullptr) {
    // Zeroed lengths also keep a later Prefetch from waiting on a descriptor of the old list.
    for (ULONG i = 0; i < HAL_DESCRIPTOR_SLOT_BYTES / 4; ++i) m_Slot[i] = 0;
  }
  return HAL_SUCCESS;
}
