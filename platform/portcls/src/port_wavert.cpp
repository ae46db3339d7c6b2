// The WaveRT port: binds a WaveRT miniport and registers it as a subdevice; a streaming pin gets a
// miniport stream (NewStream with the port's stream object, which hands out the cyclic buffer's
// pages). The port answers the pin's state (stepped one state at a time, as kernel streaming
// does), its cyclic buffer (mapped into the calling program), notification events, latency,
// position and hardware registers, and the filter's signal-processing modes. A pin's close stops
// its stream, lets go of its events and buffer, then releases the stream.
#include <platform/kernel_host.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "port.h"

namespace vorn::portcls {
namespace {

// gPagesMu guards the two counters below, which every port stream shares. gFailPages is how many
// coming page allocations are to be refused, and gPageSets is how many page sets are allocated and
// not yet freed.
std::mutex gPagesMu;
int gFailPages = 0;
size_t gPageSets = 0;

// The pages of the cyclic buffers: physically contiguous memory described by an MDL.
class CPortWaveRTStream : public IPortWaveRTStream, public CUnknown {
 public:
  explicit CPortWaveRTStream(PUNKNOWN outer) : CUnknown(outer) {}
  // FreePagesFromMdl erases the entry it is given, so taking begin() again each time ends the loop
  // and never uses an erased iterator.
  ~CPortWaveRTStream() override {
    while (!m_Pages.empty()) FreePagesFromMdl(m_Pages.begin()->first);
  }
  DECLARE_STD_UNKNOWN()

  STDMETHODIMP_(PMDL) AllocatePagesForMdl(PHYSICAL_ADDRESS high, SIZE_T total) override {
    PHYSICAL_ADDRESS low = {};
    return AllocateContiguousPagesForMdl(low, high, total);
  }
  STDMETHODIMP_(PMDL) AllocateContiguousPagesForMdl(PHYSICAL_ADDRESS low, PHYSICAL_ADDRESS high,
                                                    SIZE_T total) override {
    // IoAllocateMdl takes its length as a ULONG, so a total above 32 bits would be cut short by
    // the cast below. This check comes before the failure counter, so a refused size does not use
    // up a planned failure.
    if (total == 0 || total > 0xFFFFFFFFu) return nullptr;
    {
      std::lock_guard<std::mutex> lock(gPagesMu);
      if (gFailPages > 0) {
        --gFailPages;
        return nullptr;
      }
    }
    // The memory is whole pages, but the MDL describes only the bytes asked for. With 4096-byte
    // pages, a total of 5000 allocates and clears 8192 bytes, and the MDL's byte count stays 5000.
    const SIZE_T bytes = ROUND_TO_PAGES(total);
    PHYSICAL_ADDRESS boundary = {};
    PVOID base = MmAllocateContiguousMemorySpecifyCache(bytes, low, high, boundary, MmCached);
    if (!base) return nullptr;
    // The buffer is later mapped into a program, so whatever the memory held before must be
    // cleared first, including the tail of the last page.
    std::memset(base, 0, bytes);
    PMDL mdl = IoAllocateMdl(base, static_cast<ULONG>(total), FALSE, FALSE, nullptr);
    if (!mdl) {
      MmFreeContiguousMemory(base);
      return nullptr;
    }
    // This fills in the MDL's page numbers and marks it as having a system address already.
    // MapAllocatedPages therefore returns that existing address, and UnmapAllocatedPages has
    // nothing to undo.
    MmBuildMdlForNonPagedPool(mdl);
    m_Pages[mdl] = base;
    std::lock_guard<std::mutex> lock(gPagesMu);
    ++gPageSets;
    return mdl;
  }
  // The caching type is ignored because the pages were allocated cached. An MDL that is not in
  // m_Pages gets null and is never dereferenced.
  STDMETHODIMP_(PVOID) MapAllocatedPages(PMDL mdl, MEMORY_CACHING_TYPE) override {
    return m_Pages.count(mdl) ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : nullptr;
  }
  STDMETHODIMP_(void) UnmapAllocatedPages(PVOID, PMDL) override {}
  STDMETHODIMP_(void) FreePagesFromMdl(PMDL mdl) override {
    auto it = m_Pages.find(mdl);
    if (it == m_Pages.end()) {
      vorn::kernel::ReportViolation("portcls", "FreePagesFromMdl of an MDL the port did not allocate");
      return;
    }
    // The base address is copied out before the erase, which invalidates the iterator. The MDL and
    // the memory are two separate allocations, and both must be freed.
    PVOID base = it->second;
    m_Pages.erase(it);
    IoFreeMdl(mdl);
    MmFreeContiguousMemory(base);
    std::lock_guard<std::mutex> lock(gPagesMu);
    --gPageSets;
  }
  // Counts the pages touched, not the bytes divided by the page size: 5000 bytes from a
  // page-aligned base span 2 pages.
  STDMETHODIMP_(ULONG) GetPhysicalPagesCount(PMDL mdl) override {
    return ADDRESS_AND_SIZE_TO_SPAN_PAGES(MmGetMdlVirtualAddress(mdl), MmGetMdlByteCount(mdl));
  }
  STDMETHODIMP_(PHYSICAL_ADDRESS) GetPhysicalPageAddress(PMDL mdl, ULONG index) override {
    PHYSICAL_ADDRESS none = {};
    auto it = m_Pages.find(mdl);
    // The map lookup is tested first, so the page count is not read from an unknown MDL. Such an
    // MDL, or an index past the last page, gives a zero address. For a 2-page buffer, index 1
    // gives the address 4096 bytes after the base and index 2 gives zero.
    if (it == m_Pages.end() || index >= GetPhysicalPagesCount(mdl)) return none;
    return MmGetPhysicalAddress(static_cast<PUCHAR>(it->second) + static_cast<SIZE_T>(index) * PAGE_SIZE);
  }

 private:
  std::map<PMDL, PVOID> m_Pages;  // the pin's calls are serialised by the port
};

NTSTATUS CPortWaveRTStream::NonDelegatingQueryInterface(REFIID riid, PVOID* object) {
  ANSWER(IID_IUnknown, IPortWaveRTStream*)
  ANSWER(IID_IPortWaveRTStream, IPortWaveRTStream*)
  NO_ANSWER();
}

// One open streaming pin.
struct WavePin {
  ULONG pinId = 0;
  // This pointer is also the pin's key in m_Pins and the handle NewPin gives its caller.
  PMINIPORTWAVERTSTREAM stream = nullptr;             // the creation reference
  // Null when the stream lacks the notification interface. Buffers with notification and event
  // registration are then refused.
  PMINIPORTWAVERTSTREAMNOTIFICATION notify = nullptr;  // referenced, or none
  CPortWaveRTStream* portStream = nullptr;            // referenced
  std::vector<uint64_t> format;                       // the stream keeps a pointer to it
  KSSTATE state = KSSTATE_STOP;
  bool removed = false;
  // The cyclic buffer and its view in the program that asked for it.
  PMDL mdl = nullptr;
  ULONG size = 0;
  // Bytes from the start of the mapped view to the start of the audio data.
  ULONG offset = 0;
  // Records which of the two allocation calls made the buffer, so FreeBuffer can use the matching
  // free call.
  bool withNotification = false;
  PVOID userView = nullptr;
  // The process whose address space holds userView. The view can only be unmapped there.
  PEPROCESS process = nullptr;
  struct Event {
    HANDLE handle;
    PKEVENT event;  // referenced
    PEPROCESS process;
  };
  // One entry for each successful registration. Each holds an object reference that must be
  // dropped when the entry goes.
  std::vector<Event> events;
};

class CPortWaveRT : public CPort<IPortWaveRT, IMiniportWaveRT> {
 public:
  explicit CPortWaveRT(PUNKNOWN outer) : CPort(outer, IID_IPortWaveRT, IID_IMiniportWaveRT) {}
  ~CPortWaveRT() override {
    for (auto& p : m_Pins) ClosePinLocked(p.second);
  }

  STDMETHODIMP_(NTSTATUS) NewPin(ULONG pinId, const KSDATAFORMAT* format, PUNKNOWN* stream) override;
  STDMETHODIMP_(void) ClosePin(ULONG, PUNKNOWN stream) override {
    WavePin* pin = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_Mu);
      auto it = m_Pins.find(stream);
      if (it == m_Pins.end()) return;
      pin = it->second;
      // Once erased, the pin cannot be found by another request, and the lock is held until it is
      // deleted. An unknown stream, such as one already closed, is ignored above.
      m_Pins.erase(it);
      ClosePinLocked(pin);
    }
  }
  STDMETHODIMP_(NTSTATUS) PortPropertyRequest(BOOL pin, ULONG pinId, PUNKNOWN stream, const void* request,
                                              ULONG requestLength, PVOID value, ULONG* valueSize) override;
  // The pins stay in m_Pins with their buffers until ClosePin. The removed flag is set even if a
  // stream refuses to stop, and from then on AllocateBuffer will not give the pin a new buffer.
  STDMETHODIMP_(void) DeviceRemoved() override {
    std::lock_guard<std::mutex> lock(m_Mu);
    for (auto& p : m_Pins) {
      StepTo(p.second, KSSTATE_STOP);
      p.second->removed = true;
    }
    CPort::DeviceRemoved();
  }
  STDMETHODIMP_(void) PowerChangeNotify(POWER_STATE state) override {
    std::lock_guard<std::mutex> lock(m_Mu);
    CPort::PowerChangeNotify(state);
  }

 protected:
  NTSTATUS InitMiniport(IMiniportWaveRT* miniport, PUNKNOWN unknownAdapter, PRESOURCELIST resourceList) override {
    return miniport->Init(unknownAdapter, resourceList, this);
  }

 private:
  // Steps the stream's state one at a time to `target`; stops at the first refusal.
  static NTSTATUS StepTo(WavePin* pin, KSSTATE target) {
    while (pin->state != target) {
      KSSTATE next = static_cast<KSSTATE>(pin->state < target ? pin->state + 1 : pin->state - 1);
      NTSTATUS s = pin->stream->SetState(next);
      if (!NT_SUCCESS(s)) return s;
      pin->state = next;
    }
    return STATUS_SUCCESS;
  }
  static void FreeBuffer(WavePin* pin);
  static void UnregisterEvents(WavePin* pin);
  // The order matters. The stream stops before its events and buffer go, and both are given back
  // through the stream's interfaces, so those are released afterwards. The port stream owns the
  // pages and outlives the stream's reference. The format is deleted last because the stream
  // points into it.
  static void ClosePinLocked(WavePin* pin) {
    StepTo(pin, KSSTATE_STOP);
    UnregisterEvents(pin);
    FreeBuffer(pin);
    if (pin->notify) pin->notify->Release();
    pin->stream->Release();
    pin->portStream->Release();
    delete pin;
  }
  NTSTATUS PinProperty(WavePin* pin, const KSPROPERTY& property, const uint8_t* request, ULONG requestLength,
                       PVOID value, ULONG* valueSize);
  NTSTATUS AllocateBuffer(WavePin* pin, bool withNotification, const uint8_t* request, ULONG requestLength,
                          PVOID value, ULONG* valueSize);
  NTSTATUS Modes(const uint8_t* request, ULONG requestLength, PVOID value, ULONG* valueSize);

  std::mutex m_Mu;  // the pins, their states and buffers; power changes
  std::map<PUNKNOWN, WavePin*> m_Pins;
};

// Builds the pin completely before putting it in m_Pins, so no other request can see it half made.
// The miniport's NewStream runs without m_Mu held.
NTSTATUS CPortWaveRT::NewPin(ULONG pinId, const KSDATAFORMAT* format, PUNKNOWN* stream) {
  *stream = nullptr;
  const PCPIN_DESCRIPTOR* descriptor = PinOf(GetFilterDescription(), pinId);
  if (!descriptor || !Miniport()) return STATUS_INVALID_PARAMETER;
  // Data flowing out of the filter is a recording.
  const BOOLEAN capture = descriptor->KsPinDescriptor.DataFlow == KSPIN_DATAFLOW_OUT;
  auto* pin = new WavePin;
  pin->pinId = pinId;
  // Rounds the size up to whole 64-bit words, which keeps the copy 8-byte aligned: a format of 82
  // bytes takes 11 words, or 88 bytes.
  pin->format.resize((format->FormatSize + 7) / 8);
  std::memcpy(pin->format.data(), format, format->FormatSize);
  pin->portStream = new (NonPagedPoolNx, 'PcRs') CPortWaveRTStream(nullptr);
  if (!pin->portStream) {
    delete pin;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  pin->portStream->NonDelegatingAddRef();
  NTSTATUS s = Miniport()->NewStream(&pin->stream, pin->portStream, pinId, capture,
                                     reinterpret_cast<PKSDATAFORMAT>(pin->format.data()));
  if (NT_SUCCESS(s) && !pin->stream) s = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(s)) {
    pin->portStream->Release();
    delete pin;
    return s;
  }
  PVOID p = nullptr;
  // The notification interface is optional. A failed query is not an error and leaves notify null;
  // a successful one adds a reference that ClosePinLocked releases.
  if (NT_SUCCESS(pin->stream->QueryInterface(IID_IMiniportWaveRTStreamNotification, &p))) {
    pin->notify = static_cast<PMINIPORTWAVERTSTREAMNOTIFICATION>(p);
  }
  std::lock_guard<std::mutex> lock(m_Mu);
  m_Pins[pin->stream] = pin;
  *stream = pin->stream;
  return STATUS_SUCCESS;
}

// Does nothing when there is no buffer, so AllocateBuffer and ClosePinLocked call it without
// checking. The program's view is unmapped first, because the miniport frees the MDL and pages
// behind it.
void CPortWaveRT::FreeBuffer(WavePin* pin) {
  if (!pin->mdl) return;
  if (pin->userView) {
    // A close may run in another process than the one that mapped the buffer, so the unmapping
    // enters the owner's address space for this block.
    vorn::kernel::ScopedProcess in(pin->process);
    MmUnmapLockedPages(pin->userView, pin->mdl);
  }
  if (pin->withNotification && pin->notify) {
    pin->notify->FreeBufferWithNotification(pin->mdl, pin->size);
  } else {
    pin->stream->FreeAudioBuffer(pin->mdl, pin->size);
  }
  pin->mdl = nullptr;
  pin->size = 0;
  pin->userView = nullptr;
  pin->process = nullptr;
}

void CPortWaveRT::UnregisterEvents(WavePin* pin) {
  for (auto& e : pin->events) {
    if (pin->notify) pin->notify->UnregisterNotificationEvent(e.event);
    ObDereferenceObject(e.event);
  }
  pin->events.clear();
}

// The buffer, with or without notifications, mapped into the calling program. A pin that has one
// gets a new one in its place.
NTSTATUS CPortWaveRT::AllocateBuffer(WavePin* pin, bool withNotification, const uint8_t* request,
                                     ULONG requestLength, PVOID value, ULONG* valueSize) {
  // Zeroed because the plain request is shorter and fills only the leading part, which leaves
  // NotificationCount at 0.
  KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION in = {};
  if (requestLength < sizeof(KSRTAUDIO_BUFFER_PROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
  if (withNotification && requestLength < sizeof in) return STATUS_INVALID_BUFFER_SIZE;
  std::memcpy(&in, request, withNotification ? sizeof in : sizeof(KSRTAUDIO_BUFFER_PROPERTY));
  // A length of 0 is a size query and gets STATUS_BUFFER_OVERFLOW; a length that is too short gets
  // STATUS_BUFFER_TOO_SMALL. Both return the needed size, and both leave before the pin's present
  // buffer is touched.
  if (*valueSize < sizeof(KSRTAUDIO_BUFFER)) {
    NTSTATUS s = *valueSize == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    *valueSize = sizeof(KSRTAUDIO_BUFFER);
    return s;
  }
  if (withNotification && (!pin->notify || in.NotificationCount < 1 || in.NotificationCount > 2)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (pin->state != KSSTATE_STOP) return STATUS_INVALID_DEVICE_STATE;
  if (pin->removed) return STATUS_NO_SUCH_DEVICE;
  // The old buffer goes before the new one is requested, so if the allocation below fails the pin
  // has no buffer at all.
  FreeBuffer(pin);
  PMDL mdl = nullptr;
  ULONG size = 0, offset = 0;
  MEMORY_CACHING_TYPE cache = MmCached;
  NTSTATUS s = withNotification ? pin->notify->AllocateBufferWithNotification(in.NotificationCount,
                                                                              in.RequestedBufferSize, &mdl, &size,
                                                                              &offset, &cache)
                                : pin->stream->AllocateAudioBuffer(in.RequestedBufferSize, &mdl, &size, &offset, &cache);
  if (!NT_SUCCESS(s)) return s;
  if (!mdl) return STATUS_INSUFFICIENT_RESOURCES;
  // The buffer is recorded before it is mapped, so that FreeBuffer can give it back if the mapping
  // fails. userView is still null then, and the unmapping is skipped.
  pin->mdl = mdl;
  pin->size = size;
  pin->offset = offset;
  pin->withNotification = withNotification;
  PVOID view = nullptr;
  // Mapping locked pages for user mode reports failure by raising an exception, which is turned
  // into a null view here.
  vorn::kernel::TryExcept(
      [&] { view = MmMapLockedPagesSpecifyCache(mdl, UserMode, cache, nullptr, FALSE, NormalPagePriority); },
      [&](NTSTATUS) { view = nullptr; });
  if (!view) {
    FreeBuffer(pin);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  pin->userView = view;
  // The view belongs to the process making this request, and FreeBuffer needs to know which one
  // that was.
  pin->process = PsGetCurrentProcess();
  KSRTAUDIO_BUFFER out = {};
  out.BufferAddress = static_cast<PUCHAR>(view) + offset;
  out.ActualBufferSize = size;
  out.CallMemoryBarrier = cache == MmWriteCombined;
  return AnswerValue(&out, sizeof out, value, valueSize);
}

NTSTATUS CPortWaveRT::PinProperty(WavePin* pin, const KSPROPERTY& property, const uint8_t* request,
                                  ULONG requestLength, PVOID value, ULONG* valueSize) {
  const ULONG verb = property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  auto basic = [&](ULONG access) {
    ULONG a = access | KSPROPERTY_TYPE_BASICSUPPORT;
    return AnswerValue(&a, sizeof a, value, valueSize);
  };
  if (IsEqualGUIDAligned(property.Set, KSPROPSETID_Connection) && property.Id == KSPROPERTY_CONNECTION_STATE) {
    // A state change goes through the callback to StepTo, so the stream sees each state in
    // between.
    return AnswerConnectionState(verb, pin->state, pin->removed, value, valueSize,
                                 [this, pin](KSSTATE target) { return StepTo(pin, target); });
  }
  if (IsEqualGUIDAligned(property.Set, KSPROPSETID_Audio) && property.Id == KSPROPERTY_AUDIO_POSITION) {
    if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return basic(KSPROPERTY_TYPE_GET);
    if (verb != KSPROPERTY_TYPE_GET) return STATUS_NOT_FOUND;
    KSAUDIO_POSITION position = {};
    NTSTATUS s = pin->stream->GetPosition(&position);
    if (!NT_SUCCESS(s)) return s;
    // Offsets in the buffer, whatever count the stream keeps.
    if (pin->size) {
      // With a 4800-byte buffer, a count of 10000 becomes offset 400. The size is 0 until a buffer
      // exists, and the check avoids dividing by it.
      position.PlayOffset %= pin->size;
      position.WriteOffset %= pin->size;
    }
    return AnswerValue(&position, sizeof position, value, valueSize);
  }
  if (!IsEqualGUIDAligned(property.Set, KSPROPSETID_RtAudio)) return STATUS_NOT_FOUND;
  if (verb == KSPROPERTY_TYPE_BASICSUPPORT) return basic(KSPROPERTY_TYPE_GET);
  // Properties of this set are accepted only as GET, even those that allocate a buffer or register
  // an event.
  if (verb != KSPROPERTY_TYPE_GET) return STATUS_NOT_FOUND;
  switch (property.Id) {
    case KSPROPERTY_RTAUDIO_BUFFER:
      return AllocateBuffer(pin, false, request, requestLength, value, valueSize);
    case KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION:
      return AllocateBuffer(pin, true, request, requestLength, value, valueSize);
    case KSPROPERTY_RTAUDIO_HWLATENCY: {
      KSRTAUDIO_HWLATENCY latency = {};
      pin->stream->GetHWLatency(&latency);
      return AnswerValue(&latency, sizeof latency, value, valueSize);
    }
    case KSPROPERTY_RTAUDIO_POSITIONREGISTER:
    case KSPROPERTY_RTAUDIO_CLOCKREGISTER: {
      KSRTAUDIO_HWREGISTER reg = {};
      NTSTATUS s = property.Id == KSPROPERTY_RTAUDIO_POSITIONREGISTER ? pin->stream->GetPositionRegister(&reg)
                                                                      : pin->stream->GetClockRegister(&reg);
      // A register would have to be mapped into the program; no miniport here offers one.
      return NT_SUCCESS(s) ? STATUS_NOT_IMPLEMENTED : s;
    }
    case KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT:
    case KSPROPERTY_RTAUDIO_UNREGISTER_NOTIFICATION_EVENT: {
      if (requestLength < sizeof(KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
      if (!pin->notify) return STATUS_NOT_SUPPORTED;
      KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY in;
      std::memcpy(&in, request, sizeof in);
      PVOID object = nullptr;
      // The handle has meaning only in the calling process, so it is turned into a referenced
      // event object, with the caller's access checked. Every path below must either keep this
      // reference or drop it.
      NTSTATUS s = ObReferenceObjectByHandle(in.NotificationEvent, EVENT_MODIFY_STATE, ExEventObjectType, UserMode,
                                             &object, nullptr);
      if (!NT_SUCCESS(s)) return s;
      auto* event = static_cast<PKEVENT>(object);
      *valueSize = 0;
      if (property.Id == KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT) {
        s = pin->notify->RegisterNotificationEvent(event);
        if (!NT_SUCCESS(s)) {
          ObDereferenceObject(event);
          return s;
        }
        // The reference taken above now belongs to this entry and is dropped at unregistration or
        // when the pin closes.
        pin->events.push_back({in.NotificationEvent, event, PsGetCurrentProcess()});
        return STATUS_SUCCESS;
      }
      s = STATUS_NOT_FOUND;
      for (auto it = pin->events.begin(); it != pin->events.end(); ++it) {
        // Compares objects, not handle values, so another handle to the same event also matches.
        // An event registered twice has two entries, and one request removes one of them.
        if (it->event != event) continue;
        pin->notify->UnregisterNotificationEvent(event);
        ObDereferenceObject(it->event);
        pin->events.erase(it);
        s = STATUS_SUCCESS;
        break;
      }
      // Drops the reference this request took for the lookup. The one held by the removed entry
      // was dropped separately in the loop.
      ObDereferenceObject(event);
      return s;
    }
    default:
      return STATUS_NOT_FOUND;
  }
}

// The signal-processing modes of a streaming pin (KSP_PIN): a KSMULTIPLE_ITEM of mode GUIDs.
NTSTATUS CPortWaveRT::Modes(const uint8_t* request, ULONG requestLength, PVOID value, ULONG* valueSize) {
  if (requestLength < sizeof(KSP_PIN)) return STATUS_INVALID_BUFFER_SIZE;
  KSP_PIN in;
  std::memcpy(&in, request, sizeof in);
  PVOID p = nullptr;
  if (!Miniport() || !NT_SUCCESS(Miniport()->QueryInterface(IID_IMiniportAudioSignalProcessing, &p))) {
    return STATUS_NOT_FOUND;
  }
  auto* modes = static_cast<PMINIPORTAUDIOSIGNALPROCESSING>(p);
  ULONG count = 0;
  // The first call, without a list, asks only for the number of modes; the second fills a list of
  // that size and may change the count.
  NTSTATUS s = modes->GetModes(in.PinId, nullptr, &count);
  std::vector<GUID> list(count);
  if (NT_SUCCESS(s) && count) s = modes->GetModes(in.PinId, list.data(), &count);
  // Released before the status is checked, so the failure path gives the interface back too.
  modes->Release();
  if (!NT_SUCCESS(s)) return s;
  list.resize(count);
  // The answer is an 8-byte header followed by 16 bytes for each GUID, so two modes make 40 bytes.
  // With no modes only the header is returned.
  std::vector<uint8_t> out(sizeof(KSMULTIPLE_ITEM) + count * sizeof(GUID));
  KSMULTIPLE_ITEM header = {static_cast<ULONG>(out.size()), count};
  std::memcpy(out.data(), &header, sizeof header);
  if (count) std::memcpy(out.data() + sizeof header, list.data(), count * sizeof(GUID));
  return AnswerValue(out.data(), static_cast<ULONG>(out.size()), value, valueSize);
}

NTSTATUS CPortWaveRT::PortPropertyRequest(BOOL pin, ULONG, PUNKNOWN stream, const void* request,
                                          ULONG requestLength, PVOID value, ULONG* valueSize) {
  KSPROPERTY property;
  std::memcpy(&property, request, sizeof property);
  const auto* bytes = static_cast<const uint8_t*>(request);
  // Requests to the filter itself do not touch m_Pins, so they are answered without the lock.
  if (!pin) {
    if (IsEqualGUIDAligned(property.Set, KSPROPSETID_AudioSignalProcessing) &&
        property.Id == KSPROPERTY_AUDIOSIGNALPROCESSING_MODES &&
        (property.Flags & KSPROPERTY_TYPE_GET)) {
      return Modes(bytes, requestLength, value, valueSize);
    }
    return STATUS_NOT_FOUND;
  }
  // Held until the property has been answered, so ClosePin cannot delete the pin in the meantime.
  std::lock_guard<std::mutex> lock(m_Mu);
  auto it = m_Pins.find(stream);
  if (it == m_Pins.end()) return STATUS_NOT_FOUND;
  return PinProperty(it->second, property, bytes, requestLength, value, valueSize);
}

}  // namespace

// Makes the next count page allocations of valid size return null, across all pins. With 1, the
// next fails and the one after it is tried normally; 0 turns this off.
void FailWaveRTPageAllocations(int count) {
  std::lock_guard<std::mutex> lock(gPagesMu);
  gFailPages = count;
}

// Rises with each successful allocation and falls with each free, so it returns to 0 once every
// buffer's pages have been given back.
size_t WaveRTPageSets() {
  std::lock_guard<std::mutex> lock(gPagesMu);
  return gPageSets;
}

NTSTATUS CreatePortWaveRT(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool) {
  return CreateObject<CPortWaveRT>(unknown, classId, outer, pool);
}

}  // namespace vorn::portcls
