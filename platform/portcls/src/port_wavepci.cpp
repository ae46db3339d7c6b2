// The WavePci port: binds a WavePci miniport (its Init gets the port and may hand back a service
// group; the port offers it a bus-master DMA channel), and registers it as a subdevice.
//
// A streaming pin gets a miniport stream (NewStream with the pin's port stream). The client's
// data arrives in IOCTL_KS_WRITE_STREAM (render) or IOCTL_KS_READ_STREAM (capture) requests: each
// request is one packet, its bytes in physically contiguous pages of the port's own below 4 GB,
// cut at page boundaries into mappings. The stream takes the mappings in order with GetMapping
// (naming each with its tag) and gives them back with ReleaseMapping; a request stays pending
// until every mapping of it has been given back (a read then gets what was recorded). A new
// request tells the stream (MappingAvailable); a cancelled one has its mappings still out
// revoked (RevokeMappings) before it completes. The pin's state goes to the stream one step at a
// time; STOP cancels what is pending. The pin answers AUDIO_POSITION (bytes given back, bytes
// taken) and its allocator framing. A service group the miniport hands back reaches its Service
// (the miniport's group) or the stream's Service (a stream's group).
#include <platform/kernel_host.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "port.h"

namespace vorn::portcls {
namespace {

// ---- DMA channel ------------------------------------------------------------------------------

class CDmaChannel : public IDmaChannel, public CUnknown {
 public:
  CDmaChannel(PUNKNOWN outer, ULONG maximumLength, bool dma32) : CUnknown(outer), m_Maximum(maximumLength), m_Dma32(dma32) {}
  ~CDmaChannel() override { FreeBuffer(); }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(NTSTATUS) AllocateBuffer(ULONG size, PPHYSICAL_ADDRESS constraint) override {
    if (m_Buffer) return STATUS_UNSUCCESSFUL;
    if (size == 0 || size > m_Maximum) return STATUS_INVALID_PARAMETER;
    PHYSICAL_ADDRESS low = {}, high = {}, boundary = {};
    high.QuadPart = constraint ? constraint->QuadPart : m_Dma32 ? 0xFFFFFFFFLL : -1LL;
    m_Buffer = MmAllocateContiguousMemorySpecifyCache(size, low, high, boundary, MmCached);
    if (!m_Buffer) return STATUS_INSUFFICIENT_RESOURCES;
    m_Allocated = m_Size = size;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) FreeBuffer() override {
    if (m_Buffer) MmFreeContiguousMemory(m_Buffer);
    m_Buffer = nullptr;
    m_Allocated = m_Size = 0;
  }
  STDMETHODIMP_(ULONG) TransferCount() override { return m_Maximum; }
  STDMETHODIMP_(ULONG) MaximumBufferSize() override { return m_Maximum; }
  STDMETHODIMP_(ULONG) AllocatedBufferSize() override { return m_Allocated; }
  STDMETHODIMP_(ULONG) BufferSize() override { return m_Size; }
  STDMETHODIMP_(void) SetBufferSize(ULONG size) override { m_Size = size <= m_Allocated ? size : m_Allocated; }
  STDMETHODIMP_(PVOID) SystemAddress() override { return m_Buffer; }
  STDMETHODIMP_(PHYSICAL_ADDRESS) PhysicalAddress() override {
    PHYSICAL_ADDRESS none = {};
    return m_Buffer ? MmGetPhysicalAddress(m_Buffer) : none;
  }

 private:
  ULONG m_Maximum;
  bool m_Dma32;
  PVOID m_Buffer = nullptr;
  ULONG m_Allocated = 0;
  ULONG m_Size = 0;
};

NTSTATUS CDmaChannel::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IDmaChannel*)
  ANSWER(IID_IDmaChannel, IDmaChannel*)
  NO_ANSWER();
}

// ---- Service sinks ----------------------------------------------------------------------------

// Runs a callback on RequestService while attached; the owner detaches it before it goes.
class CCallbackSink : public IServiceSink, public CUnknown {
 public:
  using Callback = void (*)(PVOID context);
  CCallbackSink(PUNKNOWN outer, Callback callback, PVOID context)
      : CUnknown(outer), m_Callback(callback), m_Context(context) {
    KeInitializeSpinLock(&m_Lock);
  }
  DECLARE_STD_UNKNOWN()
  STDMETHODIMP_(void) RequestService() override {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    if (m_Context) m_Callback(m_Context);
    KeReleaseSpinLock(&m_Lock, irql);
  }
  void Detach() {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    m_Context = nullptr;
    KeReleaseSpinLock(&m_Lock, irql);
  }

 private:
  Callback m_Callback;
  PVOID m_Context;
  KSPIN_LOCK m_Lock = 0;
};

NTSTATUS CCallbackSink::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IServiceSink*)
  ANSWER(IID_IServiceSink, IServiceSink*)
  NO_ANSWER();
}

// ---- Pins -------------------------------------------------------------------------------------

constexpr ULONG kPiece = PAGE_SIZE;
constexpr ULONG kMaxPacket = 16 * 1024 * 1024;

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// Contiguous pages below 4 GB. A pin keeps the blocks its finished packets leave (a packet may
// finish in a DPC, where pages cannot be freed) and frees them when it closes.
struct Pages {
  PVOID base = nullptr;
  ULONG size = 0;
};

// One write or read request and the mappings of its bytes.
struct Packet {
  PIRP irp = nullptr;
  Pages pages;
  ULONG length = 0;   // bytes of the client's data
  ULONG handed = 0;   // pieces handed out, in order
  struct Out {
    PVOID tag;
    bool released;
  };
  std::vector<Out> out;
  ULONG released = 0;
  bool cancelling = false;  // its cancel routine owns it
  ULONG Pieces() const { return (length + kPiece - 1) / kPiece; }
  bool Finished() const { return handed == Pieces() && released == handed; }
};

class CWavePciPin : public IPortWavePciStream, public IPreFetchOffset, public IServiceSink, public CUnknown {
 public:
  CWavePciPin(PUNKNOWN outer, bool capture) : CUnknown(outer), m_Capture(capture) {
    KeInitializeSpinLock(&m_Lock);
    KeInitializeDpc(&m_DoneDpc, DoneDpc, this);
  }
  ~CWavePciPin() override {
    for (Pages& p : m_Free) MmFreeContiguousMemory(p.base);
  }
  DECLARE_STD_UNKNOWN()

  // ---- IPortWavePciStream ----
  STDMETHODIMP_(NTSTATUS) GetMapping(PVOID tag, PPHYSICAL_ADDRESS physical, PVOID* virtualAddress, PULONG byteCount,
                                     PULONG flags) override;
  STDMETHODIMP_(NTSTATUS) ReleaseMapping(PVOID tag) override;
  STDMETHODIMP_(NTSTATUS) TerminatePacket() override { return STATUS_SUCCESS; }
  // ---- IPreFetchOffset ----
  STDMETHODIMP_(void) SetPreFetchOffset(ULONG offset) override { m_PreFetch = offset; }
  // ---- IServiceSink: the stream's own service group ----
  STDMETHODIMP_(void) RequestService() override {
    if (PMINIPORTWAVEPCISTREAM s = m_Stream) s->Service();
  }

  // The pin's request: a write (render) or read (capture) of stream data.
  NTSTATUS Submit(PIRP irp);
  // Cancels every pending request (STOP, close): their mappings still out are revoked first.
  void Flush();
  NTSTATUS StepTo(KSSTATE target);
  // The pin closes: no completion runs after this (unless from inside one).
  void StopCompletions() {
    KeRemoveQueueDpc(&m_DoneDpc);
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) KeFlushQueuedDpcs();
    CompleteDone();
  }

  PMINIPORTWAVEPCISTREAM m_Stream = nullptr;  // the creation reference
  PSERVICEGROUP m_Group = nullptr;            // the stream's, or none; this pin is a member
  std::vector<uint64_t> m_Format;
  KSSTATE m_State = KSSTATE_STOP;
  bool m_Removed = false;
  ULONG m_PreFetch = 0;
  ULONGLONG m_BytesTaken = 0;  // bytes of requests taken since the last stop

 private:
  static void CancelRoutine(PDEVICE_OBJECT, PIRP irp);
  // Requests whose mappings are all back complete from the pin's own DPC: the stream gives
  // mappings back from the interrupt DPC with the card's lock held, and a completion may close
  // the pin's file, which calls into the stream.
  static void DoneDpc(PKDPC, PVOID context, PVOID, PVOID);
  void CompleteDone();
  void Complete(Packet* packet, NTSTATUS status);
  bool TakePages(ULONG size, Pages* pages);

  const bool m_Capture;
  KSPIN_LOCK m_Lock = 0;  // the packets and the free pages
  std::deque<Packet*> m_Packets;
  std::deque<Packet*> m_Done;  // all mappings back, to complete
  std::vector<Pages> m_Free;
  KDPC m_DoneDpc;
};

NTSTATUS CWavePciPin::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IPortWavePciStream*)
  ANSWER(IID_IPortWavePciStream, IPortWavePciStream*)
  ANSWER(IID_IPreFetchOffset, IPreFetchOffset*)
  ANSWER(IID_IServiceSink, IServiceSink*)
  NO_ANSWER();
}

NTSTATUS CWavePciPin::GetMapping(PVOID tag, PPHYSICAL_ADDRESS physical, PVOID* virtualAddress, PULONG byteCount,
                                 PULONG flags) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (Packet* p : m_Packets) {
    if (p->cancelling || p->handed == p->Pieces()) continue;
    const ULONG at = p->handed * kPiece;
    const ULONG length = p->length - at < kPiece ? p->length - at : kPiece;
    PUCHAR address = static_cast<PUCHAR>(p->pages.base) + at;
    p->out.push_back({tag, false});
    p->handed++;
    KeReleaseSpinLock(&m_Lock, irql);
    if (physical) *physical = MmGetPhysicalAddress(address);
    if (virtualAddress) *virtualAddress = address;
    if (byteCount) *byteCount = length;
    if (flags) *flags = 0;
    return STATUS_SUCCESS;
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS CWavePciPin::ReleaseMapping(PVOID tag) {
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (auto it = m_Packets.begin(); it != m_Packets.end(); ++it) {
    Packet* p = *it;
    for (Packet::Out& o : p->out) {
      if (o.tag != tag || o.released) continue;
      o.released = true;
      p->released++;
      if (!p->Finished() || p->cancelling || !IoSetCancelRoutine(p->irp, nullptr)) {
        // Not all back yet, or its cancel routine is about to take it.
        KeReleaseSpinLock(&m_Lock, irql);
        return STATUS_SUCCESS;
      }
      m_Packets.erase(it);
      m_Done.push_back(p);
      KeReleaseSpinLock(&m_Lock, irql);
      KeInsertQueueDpc(&m_DoneDpc, nullptr, nullptr);
      return STATUS_SUCCESS;
    }
  }
  KeReleaseSpinLock(&m_Lock, irql);
  return STATUS_INVALID_PARAMETER;
}

void CWavePciPin::DoneDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* pin = static_cast<CWavePciPin*>(context);
  pin->AddRef();
  pin->CompleteDone();
  pin->Release();
}

void CWavePciPin::CompleteDone() {
  for (;;) {
    KIRQL irql;
    KeAcquireSpinLock(&m_Lock, &irql);
    Packet* p = nullptr;
    if (!m_Done.empty()) {
      p = m_Done.front();
      m_Done.pop_front();
    }
    KeReleaseSpinLock(&m_Lock, irql);
    if (!p) return;
    Complete(p, STATUS_SUCCESS);
  }
}

bool CWavePciPin::TakePages(ULONG size, Pages* pages) {
  const ULONG bytes = static_cast<ULONG>(ROUND_TO_PAGES(size));
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (auto it = m_Free.begin(); it != m_Free.end(); ++it) {
    if (it->size < bytes) continue;
    *pages = *it;
    m_Free.erase(it);
    KeReleaseSpinLock(&m_Lock, irql);
    return true;
  }
  KeReleaseSpinLock(&m_Lock, irql);
  PHYSICAL_ADDRESS low = {}, high = {}, boundary = {};
  high.QuadPart = 0xFFFFFFFFLL;
  pages->base = MmAllocateContiguousMemorySpecifyCache(bytes, low, high, boundary, MmCached);
  pages->size = bytes;
  return pages->base != nullptr;
}

// A packet's request completes: a read gets one frame (its header and the recorded bytes).
void CWavePciPin::Complete(Packet* p, NTSTATUS status) {
  PIRP irp = p->irp;
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  if (NT_SUCCESS(status)) {
    auto& params = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    if (m_Capture) {
      KSSTREAM_HEADER header = {};
      header.Size = sizeof header;
      header.FrameExtent = p->length;
      header.DataUsed = p->length;
      auto* out = static_cast<PUCHAR>(irp->UserBuffer);
      std::memcpy(out, &header, sizeof header);
      std::memcpy(out + sizeof header, p->pages.base, p->length);
      irp->IoStatus.Information = sizeof header + p->length;
    } else {
      irp->IoStatus.Information = params.InputBufferLength;
    }
  }
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  m_Free.push_back(p->pages);
  KeReleaseSpinLock(&m_Lock, irql);
  delete p;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Render: frames of a KSSTREAM_HEADER and its DataUsed bytes, 8-byte aligned, taken as one packet.
// Capture: one frame of room (a header, then the bytes to record).
NTSTATUS CWavePciPin::Submit(PIRP irp) {
  auto& params = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  if (m_Removed) return STATUS_NO_SUCH_DEVICE;
  auto* p = new Packet;
  p->irp = irp;
  const UCHAR* input = nullptr;
  size_t inputLength = 0;
  if (m_Capture) {
    if (!irp->UserBuffer || params.OutputBufferLength < sizeof(KSSTREAM_HEADER) + 4) {
      delete p;
      return STATUS_BUFFER_TOO_SMALL;
    }
    p->length = static_cast<ULONG>((params.OutputBufferLength - sizeof(KSSTREAM_HEADER)) & ~3u);
  } else {
    input = static_cast<const UCHAR*>(params.Type3InputBuffer);
    inputLength = input ? params.InputBufferLength : 0;
    if (inputLength < sizeof(KSSTREAM_HEADER)) {
      delete p;
      return STATUS_INVALID_BUFFER_SIZE;
    }
    size_t total = 0;
    for (size_t at = 0; at < inputLength;) {
      KSSTREAM_HEADER header;
      if (inputLength - at < sizeof header) {
        delete p;
        return STATUS_INVALID_BUFFER_SIZE;
      }
      std::memcpy(&header, input + at, sizeof header);
      if (header.Size < sizeof header || header.DataUsed > inputLength - at - sizeof header) {
        delete p;
        return STATUS_INVALID_PARAMETER;
      }
      total += header.DataUsed;
      at += Align8(sizeof header + header.DataUsed);
    }
    if (total == 0) {
      // Nothing to play: done at once.
      delete p;
      irp->IoStatus.Information = inputLength;
      return STATUS_SUCCESS;
    }
    p->length = static_cast<ULONG>(total > kMaxPacket ? kMaxPacket + 1 : total);
  }
  if (p->length == 0 || p->length > kMaxPacket) {
    delete p;
    return STATUS_INVALID_PARAMETER;
  }
  if (!TakePages(p->length, &p->pages)) {
    delete p;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  if (input) {
    size_t to = 0;
    for (size_t at = 0; at < inputLength;) {
      KSSTREAM_HEADER header;
      std::memcpy(&header, input + at, sizeof header);
      std::memcpy(static_cast<PUCHAR>(p->pages.base) + to, input + at + sizeof header, header.DataUsed);
      to += header.DataUsed;
      at += Align8(sizeof header + header.DataUsed);
    }
  } else {
    std::memset(p->pages.base, 0, p->length);
  }
  irp->Tail.Overlay.DriverContext[0] = this;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  if (irp->Cancel) {
    m_Free.push_back(p->pages);
    KeReleaseSpinLock(&m_Lock, irql);
    delete p;
    return STATUS_CANCELLED;
  }
  IoSetCancelRoutine(irp, CancelRoutine);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    m_Free.push_back(p->pages);
    KeReleaseSpinLock(&m_Lock, irql);
    delete p;
    return STATUS_CANCELLED;
  }
  IoMarkIrpPending(irp);
  m_Packets.push_back(p);
  m_BytesTaken += p->length;
  KeReleaseSpinLock(&m_Lock, irql);
  // The stream may have run out of mappings: there are new ones.
  m_Stream->MappingAvailable();
  return STATUS_PENDING;
}

// The request's mappings still out are revoked (the stream stops using them) before its pages go.
void CWavePciPin::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* pin = static_cast<CWavePciPin*>(irp->Tail.Overlay.DriverContext[0]);
  Packet* packet = nullptr;
  PVOID first = nullptr, last = nullptr;
  bool any = false;
  KIRQL irql;
  KeAcquireSpinLock(&pin->m_Lock, &irql);
  for (auto it = pin->m_Packets.begin(); it != pin->m_Packets.end(); ++it) {
    if ((*it)->irp != irp) continue;
    packet = *it;
    packet->cancelling = true;
    for (const Packet::Out& o : packet->out) {
      if (o.released) continue;
      if (!any) first = o.tag;
      last = o.tag;
      any = true;
    }
    break;
  }
  KeReleaseSpinLock(&pin->m_Lock, irql);
  if (!packet) return;  // cannot happen: whoever takes a packet clears its cancel routine first
  if (any) {
    ULONG revoked = 0;
    pin->m_Stream->RevokeMappings(first, last, &revoked);
  }
  KeAcquireSpinLock(&pin->m_Lock, &irql);
  for (auto it = pin->m_Packets.begin(); it != pin->m_Packets.end(); ++it) {
    if (*it == packet) {
      pin->m_Packets.erase(it);
      break;
    }
  }
  KeReleaseSpinLock(&pin->m_Lock, irql);
  pin->Complete(packet, STATUS_CANCELLED);
}

void CWavePciPin::Flush() {
  std::vector<Packet*> taken;
  PVOID first = nullptr, last = nullptr;
  bool any = false;
  KIRQL irql;
  KeAcquireSpinLock(&m_Lock, &irql);
  for (auto it = m_Packets.begin(); it != m_Packets.end();) {
    Packet* p = *it;
    if (p->cancelling || !IoSetCancelRoutine(p->irp, nullptr)) {
      ++it;  // its cancel routine takes it
      continue;
    }
    for (const Packet::Out& o : p->out) {
      if (o.released) continue;
      if (!any) first = o.tag;
      last = o.tag;
      any = true;
    }
    taken.push_back(p);
    it = m_Packets.erase(it);
  }
  KeReleaseSpinLock(&m_Lock, irql);
  if (any) {
    ULONG revoked = 0;
    m_Stream->RevokeMappings(first, last, &revoked);
  }
  for (Packet* p : taken) Complete(p, STATUS_CANCELLED);
}

NTSTATUS CWavePciPin::StepTo(KSSTATE target) {
  while (m_State != target) {
    KSSTATE next = static_cast<KSSTATE>(m_State < target ? m_State + 1 : m_State - 1);
    NTSTATUS s = m_Stream->SetState(next);
    if (!NT_SUCCESS(s)) return s;
    m_State = next;
    if (next == KSSTATE_STOP) {
      Flush();
      m_BytesTaken = 0;
    }
  }
  return STATUS_SUCCESS;
}

// ---- The port ---------------------------------------------------------------------------------

class CPortWavePci : public CPort<IPortWavePci, IMiniportWavePci> {
 public:
  explicit CPortWavePci(PUNKNOWN outer) : CPort(outer, IID_IPortWavePci, IID_IMiniportWavePci) {}
  ~CPortWavePci() override {
    for (auto& p : m_Pins) ClosePinLocked(p.second);
    DetachSink();
  }

  STDMETHODIMP_(NTSTATUS) NewMasterDmaChannel(PDMACHANNEL* channel, PUNKNOWN outer, POOL_TYPE pool, PRESOURCELIST,
                                              BOOLEAN scatterGather, BOOLEAN dma32, BOOLEAN, BOOLEAN, DMA_WIDTH,
                                              DMA_SPEED, ULONG maximumLength, ULONG) override {
    if (!channel) return STATUS_INVALID_PARAMETER;
    *channel = nullptr;
    // The cards are bus masters that walk lists of pieces: nothing else is offered.
    if (!scatterGather || maximumLength == 0) return STATUS_INVALID_PARAMETER;
    auto* c = new (pool, 'PcDm') CDmaChannel(outer, maximumLength, dma32 != FALSE);
    if (!c) return STATUS_INSUFFICIENT_RESOURCES;
    c->NonDelegatingAddRef();
    *channel = c;
    return STATUS_SUCCESS;
  }
  STDMETHODIMP_(void) Notify(PSERVICEGROUP group) override {
    if (group) group->RequestService();
  }

  STDMETHODIMP_(NTSTATUS) NewPin(ULONG pinId, const KSDATAFORMAT* format, PUNKNOWN* stream) override;
  STDMETHODIMP_(void) ClosePin(ULONG, PUNKNOWN stream) override {
    std::lock_guard<std::mutex> lock(m_Mu);
    auto it = m_Pins.find(stream);
    if (it == m_Pins.end()) return;
    CWavePciPin* pin = it->second;
    m_Pins.erase(it);
    ClosePinLocked(pin);
  }
  STDMETHODIMP_(NTSTATUS) PinDeviceControl(ULONG pinId, PUNKNOWN stream, PIRP irp) override {
    const PCPIN_DESCRIPTOR* d = PinOf(GetFilterDescription(), pinId);
    const bool capture = d && d->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
    const ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    if (code != (capture ? IOCTL_KS_READ_STREAM : IOCTL_KS_WRITE_STREAM)) return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard<std::mutex> lock(m_Mu);
    auto it = m_Pins.find(stream);
    if (it == m_Pins.end()) return STATUS_INVALID_DEVICE_REQUEST;
    return it->second->Submit(irp);
  }
  STDMETHODIMP_(NTSTATUS) PortPropertyRequest(BOOL pin, ULONG pinId, PUNKNOWN stream, const void* request,
                                              ULONG requestLength, PVOID value, ULONG* valueSize) override;
  STDMETHODIMP_(void) DeviceRemoved() override {
    std::lock_guard<std::mutex> lock(m_Mu);
    for (auto& p : m_Pins) {
      p.second->StepTo(KSSTATE_STOP);
      p.second->m_Removed = true;
    }
    DetachSink();
    CPort::DeviceRemoved();
  }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override {
    std::lock_guard<std::mutex> lock(m_Mu);
    CPort::PowerChangeNotify(state);
  }

 protected:
  NTSTATUS InitMiniport(IMiniportWavePci* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    NTSTATUS s = miniport->Init(unknownAdapter, resourceList, this, &m_ServiceGroup);
    // The miniport's group serves the miniport.
    if (NT_SUCCESS(s) && m_ServiceGroup && !m_Sink) {
      m_Sink = new (NonPagedPoolNx, 'PcSk') CCallbackSink(nullptr, ServeMiniport, miniport);
      if (!m_Sink) return STATUS_INSUFFICIENT_RESOURCES;
      m_Sink->NonDelegatingAddRef();
      m_ServiceGroup->AddMember(m_Sink);
    }
    return s;
  }

 private:
  static void ServeMiniport(PVOID context) { static_cast<IMiniportWavePci*>(context)->Service(); }
  void DetachSink() {
    if (!m_Sink) return;
    m_Sink->Detach();
    if (m_ServiceGroup) m_ServiceGroup->RemoveMember(m_Sink);
    m_Sink->NonDelegatingRelease();
    m_Sink = nullptr;
  }
  static void ClosePinLocked(CWavePciPin* pin) {
    pin->StepTo(KSSTATE_STOP);
    pin->Flush();
    pin->StopCompletions();
    if (pin->m_Group) {
      pin->m_Group->RemoveMember(pin);
      pin->m_Group->Release();
      pin->m_Group = nullptr;
    }
    PMINIPORTWAVEPCISTREAM stream = pin->m_Stream;
    pin->m_Stream = nullptr;
    stream->Release();
    pin->NonDelegatingRelease();
  }
  NTSTATUS PinProperty(CWavePciPin* pin, const KSPROPERTY& property, PVOID value, ULONG* valueSize);

  std::mutex m_Mu;  // the pins and their states; power changes
  std::map<PUNKNOWN, CWavePciPin*> m_Pins;
  CCallbackSink* m_Sink = nullptr;
};

NTSTATUS CPortWavePci::NewPin(ULONG pinId, const KSDATAFORMAT* format, PUNKNOWN* stream) {
  *stream = nullptr;
  const PCPIN_DESCRIPTOR* descriptor = PinOf(GetFilterDescription(), pinId);
  if (!descriptor || !Miniport()) return STATUS_INVALID_PARAMETER;
  const BOOLEAN capture = descriptor->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
  auto* pin = new (NonPagedPoolNx, 'PcPs') CWavePciPin(nullptr, capture != FALSE);
  if (!pin) return STATUS_INSUFFICIENT_RESOURCES;
  pin->NonDelegatingAddRef();
  pin->m_Format.resize((format->FormatSize + 7) / 8);
  std::memcpy(pin->m_Format.data(), format, format->FormatSize);
  PMINIPORTWAVEPCISTREAM created = nullptr;
  PDMACHANNEL dma = nullptr;
  PSERVICEGROUP group = nullptr;
  NTSTATUS s = Miniport()->NewStream(&created, nullptr, NonPagedPoolNx, pin, pinId, capture,
                                     reinterpret_cast<PKSDATAFORMAT>(pin->m_Format.data()), &dma, &group);
  // The channel comes referenced; the pin needs nothing of it (the miniport keeps its own).
  if (dma) dma->Release();
  if (NT_SUCCESS(s) && !created) s = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(s)) {
    if (created) created->Release();
    if (group) group->Release();
    pin->NonDelegatingRelease();
    return s;
  }
  pin->m_Stream = created;
  if (group) {
    pin->m_Group = group;
    group->AddMember(pin);
  }
  std::lock_guard<std::mutex> lock(m_Mu);
  m_Pins[created] = pin;
  *stream = created;
  return STATUS_SUCCESS;
}

NTSTATUS CPortWavePci::PinProperty(CWavePciPin* pin, const KSPROPERTY& property, PVOID value, ULONG* valueSize) {
  const ULONG verb = property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  auto basic = [&](ULONG access) {
    ULONG a = access | KSPROPERTY_TYPE_BASICSUPPORT;
    return AnswerValue(&a, sizeof a, value, valueSize);
  };
  if (IsEqualGUIDAligned(property.Set, KSPROPSETID_Connection) && property.Id == KSPROPERTY_CONNECTION_STATE) {
    return AnswerConnectionState(verb, pin->m_State, pin->m_Removed, value, valueSize,
                                 [pin](KSSTATE target) { return pin->StepTo(target); });
  }
  if (IsEqualGUIDAligned(property.Set, KSPROPSETID_Connection) &&
      property.Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return basic(KSPROPERTY_TYPE_GET);
    if (verb != KSPROPERTY_TYPE_GET) return STATUS_NOT_FOUND;
    KSALLOCATOR_FRAMING framing = {};
    NTSTATUS s = pin->m_Stream->GetAllocatorFraming(&framing);
    if (!NT_SUCCESS(s)) return s;
    return AnswerValue(&framing, sizeof framing, value, valueSize);
  }
  if (IsEqualGUIDAligned(property.Set, KSPROPSETID_Audio) && property.Id == KSPROPERTY_AUDIO_POSITION) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return basic(KSPROPERTY_TYPE_GET);
    if (verb != KSPROPERTY_TYPE_GET) return STATUS_NOT_FOUND;
    ULONGLONG done = 0;
    NTSTATUS s = pin->m_Stream->GetPosition(&done);
    if (!NT_SUCCESS(s)) return s;
    KSAUDIO_POSITION position = {done, pin->m_BytesTaken};
    return AnswerValue(&position, sizeof position, value, valueSize);
  }
  return STATUS_NOT_FOUND;
}

NTSTATUS CPortWavePci::PortPropertyRequest(BOOL pin, ULONG, PUNKNOWN stream, const void* request,
                                           ULONG requestLength, PVOID value, ULONG* valueSize) {
  if (!pin || requestLength < sizeof(KSPROPERTY)) return STATUS_NOT_FOUND;
  KSPROPERTY property;
  std::memcpy(&property, request, sizeof property);
  std::lock_guard<std::mutex> lock(m_Mu);
  auto it = m_Pins.find(stream);
  if (it == m_Pins.end()) return STATUS_NOT_FOUND;
  return PinProperty(it->second, property, value, valueSize);
}

}  // namespace

NTSTATUS CreatePortWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortWavePci>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
