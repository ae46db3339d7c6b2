// The DirectMusic port's event allocator and master clock (see dmus_allocator.h).
#include "dmus_allocator.h"

#include <cstring>

namespace vorn::portcls {

// Hands out events and data buffers from fixed arrays inside the object, so an exhausted pool
// makes a request fail instead of growing. Free events form a list linked through pNextEvt, and
// free buffers are marked by a flag each. m_Lock guards both pools and the counts of what is out.
// PutMessage takes back whole chains and returns their buffers through PutBuffer.
CAllocatorMXF::CAllocatorMXF(PUNKNOWN outer) : CUnknown(outer) {
  KeInitializeSpinLock(&m_Lock);
  // Runs from the last event down, so the list starts at m_Events[0].
  for (ULONG i = kEvents; i-- > 0;) {
    m_Events[i].pNextEvt = m_FreeEvents;
    m_FreeEvents = &m_Events[i];
  }
  for (bool& f : m_BufferFree) f = true;
}

NTSTATUS CAllocatorMXF::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IAllocatorMXF*)
  ANSWER(IID_IMXF, IAllocatorMXF*)
  ANSWER(IID_IAllocatorMXF, IAllocatorMXF*)
  NO_ANSWER();
}

STDMETHODIMP_(NTSTATUS) CAllocatorMXF::GetMessage(PDMUS_KERNEL_EVENT* event) {
  if (!event) return STATUS_INVALID_PARAMETER;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  PDMUS_KERNEL_EVENT e = m_FreeEvents;
  if (e) {
    m_FreeEvents = e->pNextEvt;
    ++m_EventsOut;
  }
  KeReleaseSpinLock(&m_Lock, irql);
  *event = e;
  if (!e) return STATUS_INSUFFICIENT_RESOURCES;
  // Cleared outside the lock: the event is already off the free list and belongs to this caller
  // alone.
  std::memset(e, 0, sizeof *e);
  e->cbStruct = sizeof *e;
  return STATUS_SUCCESS;
}

bool CAllocatorMXF::OwnsBuffer(PBYTE buffer) const {
  const BYTE* first = &m_Buffers[0][0];
  // Only the exact start of a buffer passes; a pointer into its middle leaves a remainder and is
  // refused.
  return buffer >= first && buffer < first + sizeof m_Buffers && (buffer - first) % kBufferSize == 0;
}

STDMETHODIMP_(NTSTATUS) CAllocatorMXF::GetBuffer(PBYTE* buffer) {
  if (!buffer) return STATUS_INVALID_PARAMETER;
  *buffer = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (ULONG i = 0; i < kBuffers; ++i) {
    if (m_BufferFree[i]) {
      m_BufferFree[i] = false;
      ++m_BuffersOut;
      *buffer = m_Buffers[i];
      break;
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return *buffer ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

STDMETHODIMP_(NTSTATUS) CAllocatorMXF::PutBuffer(PBYTE buffer) {
  if (!OwnsBuffer(buffer)) return STATUS_INVALID_PARAMETER;
  const ULONG i = static_cast<ULONG>((buffer - &m_Buffers[0][0]) / kBufferSize);
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  // Returning a free buffer again still succeeds, but must not lower the count twice.
  if (!m_BufferFree[i]) {
    m_BufferFree[i] = true;
    --m_BuffersOut;
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_SUCCESS;
}

// Walks the chain and the packages' sub-chains without recursion: a package's sub-events are
// spliced in after it.
STDMETHODIMP_(NTSTATUS) CAllocatorMXF::PutMessage(PDMUS_KERNEL_EVENT event) {
  while (event) {
    // Read before the event is freed, because freeing overwrites pNextEvt.
    PDMUS_KERNEL_EVENT next = event->pNextEvt;
    if (IsPackageEvt(event)) {
      PDMUS_KERNEL_EVENT sub = event->uData.peSubEvt;
      if (sub) {
        PDMUS_KERNEL_EVENT last = sub;
        while (last->pNextEvt) last = last->pNextEvt;
        // For a package holding x and y and followed by B, the walk continues as x, y, B.
        last->pNextEvt = next;
        next = sub;
      }
    } else if (!IsInlineEvt(event) && event->uData.pbData) {
      // An event that is not inline points to its data. PutBuffer refuses a pointer from
      // elsewhere, and the walk goes on regardless.
      PutBuffer(event->uData.pbData);
    }
    const bool ours = event >= m_Events && event < m_Events + kEvents;
    if (ours) {
      KIRQL irql;
      KeAcquireSpinLock(&m_Lock, &irql);
      event->pNextEvt = m_FreeEvents;
      m_FreeEvents = event;
      --m_EventsOut;
      KeReleaseSpinLock(&m_Lock, irql);
    }
    event = next;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CMasterClock::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IMasterClock*)
  ANSWER(IID_IMasterClock, IMasterClock*)
  NO_ANSWER();
}

}  // namespace vorn::portcls
