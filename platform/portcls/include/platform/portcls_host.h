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
};

struct SubdeviceInfo {
  std::u16string name;
  PUNKNOWN port;  // not referenced: valid while the device is started
  const PCFILTER_DESCRIPTOR* description;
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
// nodes, as the kernel-streaming layer would: the handler of the matching property item runs.
// STATUS_NOT_FOUND when no item matches the set, id and verb.
NTSTATUS SendPropertyRequest(PUNKNOWN port, ULONG node, const GUID& set, ULONG id, ULONG verb, PVOID instance,
                             ULONG instanceSize, PVOID value, ULONG* valueSize);

}  // namespace vorn::portcls
