// What the port-class stand-in's own files share: the interface answers of its objects, the
// adapter's physical device, a port's subdevice side, and the creators of the built-in ports.
#pragma once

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

// The built-in ports, one file each.
NTSTATUS CreatePortTopology(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortWaveCyclic(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortWaveRT(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortWavePci(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);
NTSTATUS CreatePortDMus(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE pool);

}  // namespace vorn::portcls
