// What the port-class stand-in's own files share: the interface answers of its objects, the
// adapter's physical device, a port's subdevice side, and the creators of the built-in ports.
#pragma once

#include <functional>
#include <string_view>

#include <platform/portcls.h>
#include <platform/portcls_host.h>

// Each class answers its interfaces from NonDelegatingQueryInterface through these.
#define ANSWER(iid, iface)                                  \
  if (IsEqualGUIDAligned(riid, iid)) {                      \
    *object = static_cast<PVOID>(static_cast<iface>(this)); \
    static_cast<PUNKNOWN>(*object)->AddRef();               \
    return STATUS_SUCCESS;                                  \
  }
#define NO_ANSWER()  \
  *object = nullptr; \
  return STATUS_INVALID_PARAMETER

namespace vorn::portcls {

// The physical device below an adapter's device (the device object PcAddAdapterDevice made), or
// none when the device is not an adapter's.
PDEVICE_OBJECT PhysicalDeviceOf(PVOID adapterDevice);

// A property's value of `size` bytes copied out to a caller's `value` of *valueSize bytes; with
// no room (0) the size is told (STATUS_BUFFER_OVERFLOW), with too little STATUS_BUFFER_TOO_SMALL.
NTSTATUS AnswerValue(const void* data, ULONG size, PVOID value, ULONG* valueSize);

// KSPROPERTY_CONNECTION_STATE of a streaming pin (verb: the request's GET, SET or BASICSUPPORT
// bit): basic support, the current state, or a step to a new state through stepTo. A state past
// RUN is refused, and so is any but STOP once the pin's card is gone.
NTSTATUS AnswerConnectionState(ULONG verb, KSSTATE current, bool removed, PVOID value, ULONG* valueSize,
                               const std::function<NTSTATUS(KSSTATE)>& stepTo);

// The subdevice side of a port (referenced), or none.
ISubdevice* SubdeviceOf(PUNKNOWN unknown);

// Creates an object of class T, not aggregated unless outer is given, and hands out its inner
// unknown, referenced.
template <class T>
NTSTATUS CreateObject(PUNKNOWN* unknown, REFCLSID, PUNKNOWN outer, POOL_TYPE pool) {
  T* obj = new (pool, 'PcPt') T(outer);
  if (!obj) return STATUS_INSUFFICIENT_RESOURCES;
  *unknown = obj->GetInnerUnknown();
  obj->NonDelegatingAddRef();
  return STATUS_SUCCESS;
}

// ---- Kernel streaming (property_request.cpp, pin_properties.cpp, ks_files.cpp) ----

// The n-th node or pin of a filter description, or none past the count.
const PCNODE_DESCRIPTOR* NodeOf(const PCFILTER_DESCRIPTOR* description, ULONG node);
const PCPIN_DESCRIPTOR* PinOf(const PCFILTER_DESCRIPTOR* description, ULONG pin);

// Where a property request goes: the filter (and its nodes), or one pin of it.
struct PropertyTarget {
  bool pin = false;
  ULONG pinId = 0;
  PUNKNOWN stream = nullptr;              // the pin's stream, the handlers' MinorTarget
  const ULONG* filterPinCounts = nullptr;  // the filter file's pin instances, per pin type
};
NTSTATUS PropertyRequest(ISubdevice* subdevice, const PropertyTarget& target, const void* request,
                         ULONG requestLength, PVOID value, ULONG* valueSize);
// The pin-property set of a filter.
NTSTATUS PinPropertyRequest(ISubdevice* subdevice, const ULONG* filterPinCounts, const KSPROPERTY& property,
                            const void* request, ULONG requestLength, PVOID value, ULONG* valueSize);
// A concrete format (FormatSize bytes at `format`) lies within one of the pin's data ranges.
bool FormatMatchesPin(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT* format);

// Files on an adapter's device: a filter opened by its subdevice's name ("\Wave1"), a pin opened
// relative to a filter's file. The adapter's device dispatches its create, close and device
// control requests of such files here; each returns the status to complete with (STATUS_PENDING:
// completed elsewhere).
NTSTATUS KsCreate(PDEVICE_OBJECT adapterDevice, PIRP irp);
void KsClose(PIRP irp);
NTSTATUS KsDeviceControl(PIRP irp);
// The subdevice registered under `name` on the adapter's device, referenced, or none.
ISubdevice* ReferenceSubdevice(PDEVICE_OBJECT adapterDevice, std::u16string_view name);

// The built-in ports, one file each.
NTSTATUS CreatePortTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortWaveCyclic(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortWaveRT(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);

}  // namespace vorn::portcls
