// The driver's outer frame: the entry routine, add-device and start-device, subdevice
// installation, and the state the driver keeps for all cards at once.
#pragma once

#include <platform/ntkernel.h>
#include <platform/portcls.h>

class CVornAdapter;

// Driver-wide state (one instance for all cards).
struct VornDriverStatus {
  KSPIN_LOCK TableLock;               // guards Adapters (readers may run at dispatch level)
  CVornAdapter* Adapters[8];          // registered adapters by adapter number
  volatile LONG AdapterCount;         // changed with locked increments and decrements
  volatile SHORT ClaimedNumbers;      // bit n set while adapter number n is taken (atomic only)
  KMUTEX DriverMutex;                 // the ASIO device's creation and deletion
  LONG AsioUsers;                     // started cards counted for the ASIO device (under DriverMutex)
  WCHAR ServiceKeyPath[256];          // the registry path the driver was started with
};
VornDriverStatus& VornDriverState();

// The driver-wide mutex as a scope (passive level).
class VornDriverLock {
 public:
  VornDriverLock();
  ~VornDriverLock();
  VornDriverLock(const VornDriverLock&) = delete;
  VornDriverLock& operator=(const VornDriverLock&) = delete;
};

// Creates and initialises a miniport (the miniports' creators have this shape).
typedef NTSTATUS (*PVORN_MINIPORT_CREATOR)(PUNKNOWN* unknown, REFCLSID classId, PUNKNOWN outer, POOL_TYPE poolType);

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
NTSTATUS AddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject);
NTSTATUS StartDevice(PDEVICE_OBJECT deviceObject, PIRP irp, PRESOURCELIST resourceList);
NTSTATUS InstallSubdevice(PDEVICE_OBJECT deviceObject, PIRP irp, PCWSTR name, REFGUID portClassId,
                          REFGUID miniportClassId, PVORN_MINIPORT_CREATOR miniportCreator, PUNKNOWN unknownAdapter,
                          PRESOURCELIST resourceList, REFGUID portInterfaceId, PUNKNOWN* outMiniport,
                          PUNKNOWN* outPort);

// Create, close and device control of the driver's own control devices; everything else goes to
// the port-class library.
NTSTATUS ControlDeviceDispatch(PDEVICE_OBJECT deviceObject, PIRP irp);
