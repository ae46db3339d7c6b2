// The host side of the port-class stand-in: what tests and the machine see of the adapters'
// registrations and the property requests sent to them.
#pragma once

#include <string>
#include <vector>

#include <platform/portcls.h>

namespace vorn::portcls {

// A port's side that the library keeps for each registered subdevice.
struct ISubdevice : IUnknown {
  // The miniport's description, once the port's Init has run.
  STDMETHOD_(const PCFILTER_DESCRIPTOR*, GetFilterDescription)() PURE;
  STDMETHOD_(PUNKNOWN, GetMiniport)() PURE;
  // The adapter's device power state changed.
  STDMETHOD_(void, PowerChangeNotify)(POWER_STATE state) PURE;
  // A pin of the filter is created with a format that matched one of its ranges, within its
  // instance limits: the port makes the pin's stream, which is the MinorTarget of the pin's
  // property requests (none for a port that streams nothing).
  STDMETHOD(NewPin)(ULONG pinId, const KSDATAFORMAT* format, PUNKNOWN* stream) PURE;
  // The pin closes: the port lets go of its stream.
  STDMETHOD_(void, ClosePin)(ULONG pinId, PUNKNOWN stream) PURE;
  // A request on a pin's file other than a property. STATUS_PENDING: the port completes the
  // request; any other status completes it with that status.
  STDMETHOD(PinDeviceControl)(ULONG pinId, PUNKNOWN stream, PIRP irp) PURE;
  // A property the port answers itself (a pin's state and buffer, a filter's pin modes), before
  // the miniport's tables are looked at: STATUS_NOT_FOUND when it is not one of the port's. `pin`:
  // a pin file's request (its stream given), else the filter's.
  STDMETHOD(PortPropertyRequest)(BOOL pin, ULONG pinId, PUNKNOWN stream, const void* request, ULONG requestLength,
                                 PVOID value, ULONG* valueSize) PURE;
  // The adapter's device stops or goes away while pins may still be open: the port stops their
  // streams before the card is torn down.
  STDMETHOD_(void, DeviceRemoved)() PURE;
};

struct SubdeviceInfo {
  std::u16string name;
  PUNKNOWN port;  // not referenced: valid while the device is started
  const PCFILTER_DESCRIPTOR* description;
  // The symbolic link programs open the filter by ("\??\<device>#{class}#<name>"): the device
  // interface the subdevice was registered as.
  std::u16string link;
};
struct PhysicalConnection {
  std::u16string fromSubdevice;
  ULONG fromPin;
  std::u16string toSubdevice;
  ULONG toPin;
};

// What the adapter's device (the device object PcAddAdapterDevice made) has registered.
std::vector<SubdeviceInfo> Subdevices(PDEVICE_OBJECT adapterDevice);
std::vector<PhysicalConnection> PhysicalConnections(PDEVICE_OBJECT adapterDevice);
PUNKNOWN FindSubdevice(PDEVICE_OBJECT adapterDevice, std::u16string_view name);
// The adapter's registered power interface, or none.
PADAPTERPOWERMANAGEMENT PowerInterface(PDEVICE_OBJECT adapterDevice);
DEVICE_POWER_STATE DevicePowerState(PDEVICE_OBJECT adapterDevice);

// Sends a property request to a registered subdevice's filter (node ULONG(-1)) or to one of its
// nodes, the way a filter file's IOCTL_KS_PROPERTY goes: the handler of the matching property
// item runs with the instance bytes and the value. STATUS_NOT_FOUND when no item matches the set,
// id and verb; the pin-property set is answered from the pin descriptors (the instance then
// starts with the pin id, as in a KSP_PIN). *valueSize is the value's size on return.
NTSTATUS SendPropertyRequest(PUNKNOWN port, ULONG node, const GUID& set, ULONG id, ULONG verb, PVOID instance,
                             ULONG instanceSize, PVOID value, ULONG* valueSize);

// A filter's property request as it arrives in IOCTL_KS_PROPERTY: `request` starts with a
// KSPROPERTY (a KSP_NODE with KSPROPERTY_TYPE_TOPOLOGY, a KSP_PIN for the pin-property set),
// `value` is the output buffer (holding a set's value). `filterPinCounts`, when given, holds the
// filter file's pin instances (for KSPROPERTY_PIN_CINSTANCES).
NTSTATUS FilterPropertyRequest(ISubdevice* subdevice, const void* request, ULONG requestLength, PVOID value,
                               ULONG* valueSize, const ULONG* filterPinCounts = nullptr);

// The WaveRT port's pages for cyclic buffers: the next `count` allocations give no pages (0: all
// succeed again). How many page sets are out now.
void FailWaveRTPageAllocations(int count);
size_t WaveRTPageSets();

}  // namespace vorn::portcls
