// The DirectMusic port's event allocator and master clock (one each for the port's life).
#pragma once

#include <platform/dmusicks.h>

#include "internal.h"

namespace vorn::portcls {

// A fixed pool of kernel events and of buffers for the bytes of long events. PutMessage takes a
// chain back with what hangs off its events: the buffers of long events and the sub-events of
// packages. All calls may come at DISPATCH_LEVEL.
class CAllocatorMXF : public IAllocatorMXF, public CUnknown {
 public:
  static constexpr ULONG kEvents = 1024;
  static constexpr USHORT kBufferSize = 256;
  static constexpr ULONG kBuffers = 64;

  explicit CAllocatorMXF(PUNKNOWN outer);
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) SetState(KSSTATE) override { return STATUS_SUCCESS; }
  STDMETHODIMP_(NTSTATUS) PutMessage(PDMUS_KERNEL_EVENT event) override;
  STDMETHODIMP_(NTSTATUS) ConnectOutput(PMXF) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) DisconnectOutput(PMXF) override { return STATUS_UNSUCCESSFUL; }
  STDMETHODIMP_(NTSTATUS) GetMessage(PDMUS_KERNEL_EVENT* event) override;
  STDMETHODIMP_(USHORT) GetBufferSize() override { return kBufferSize; }
  STDMETHODIMP_(NTSTATUS) GetBuffer(PBYTE* buffer) override;
  STDMETHODIMP_(NTSTATUS) PutBuffer(PBYTE buffer) override;

  // Events and buffers handed out now.
  ULONG EventsOut() const { return m_EventsOut; }
  ULONG BuffersOut() const { return m_BuffersOut; }

 private:
  bool OwnsBuffer(PBYTE buffer) const;

  KSPIN_LOCK m_Lock = 0;
  DMUS_KERNEL_EVENT m_Events[kEvents];
  PDMUS_KERNEL_EVENT m_FreeEvents = nullptr;  // linked through pNextEvt
  BYTE m_Buffers[kBuffers][kBufferSize];
  bool m_BufferFree[kBuffers];
  ULONG m_EventsOut = 0;
  ULONG m_BuffersOut = 0;
};

// The machine's interrupt time, in 100 ns units.
class CMasterClock : public IMasterClock, public CUnknown {
 public:
  explicit CMasterClock(PUNKNOWN outer) : CUnknown(outer) {}
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(NTSTATUS) GetTime(REFERENCE_TIME* time) override {
    if (!time) return STATUS_INVALID_PARAMETER;
    *time = static_cast<REFERENCE_TIME>(KeQueryInterruptTime());
    return STATUS_SUCCESS;
  }
};

}  // namespace vorn::portcls
