// Stand-in for CVornAsio.
#include "VornAsio.h"

#include <new>

namespace {

PDEVICE_OBJECT gAsioDevice = nullptr;  // created and deleted under the driver-wide mutex
constexpr ULONG kTag = 0x564F524E;     // 'VORN'
constexpr char16_t kDeviceName[] = u"\\Device\\PxAsio";
constexpr char16_t kLinkName[] = u"\\DosDevices\\PxAsio";

VornControlExtension* Extension(PDEVICE_OBJECT device) {
  return device ? static_cast<VornControlExtension*>(device->DeviceExtension) : nullptr;
}

}  // namespace

// Does nothing when the device exists, so repeated calls keep the one device. A failed creation is
// reported as insufficient resources whatever its cause, and a failed pool allocation deletes the
// device again.
NTSTATUS CVornAsio::CreateDevice(PDRIVER_OBJECT driverObject) {
  if (gAsioDevice) return STATUS_SUCCESS;
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, kDeviceName);
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status = IoCreateDevice(driverObject, sizeof(VornControlExtension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE,
                                   &device);
  if (!NT_SUCCESS(status)) return STATUS_INSUFFICIENT_RESOURCES;
  PVOID memory = ExAllocatePoolZero(NonPagedPoolNx, sizeof(CVornAsio), kTag);
  if (!memory) {
    IoDeleteDevice(device);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoCreateSymbolicLink(&link, &name);
  VornControlExtension* extension = Extension(device);
  extension->Signature = VORN_SIGNATURE_ASIO;
  extension->DeviceObject = device;
  // The object is constructed in pool memory, so DeleteDevice has to run the destructor itself and
  // free the block with the same tag.
  extension->Owner = new (memory) CVornAsio();
  device->Flags |= DO_BUFFERED_IO;
  // The I/O manager refuses opens while this flag is set and clears it by itself only for devices
  // created in DriverEntry, so it goes once the extension is filled.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  gAsioDevice = device;
  return STATUS_SUCCESS;
}

void CVornAsio::DeleteDevice() {
  PDEVICE_OBJECT device = gAsioDevice;
  if (!device) return;
  VornControlExtension* extension = Extension(device);
  if (extension->Owner) {
    static_cast<CVornAsio*>(extension->Owner)->~CVornAsio();
    ExFreePoolWithTag(extension->Owner, kTag);
  }
  extension->Owner = nullptr;
  // Once the signature is zero, Dispatch refuses any request that still arrives with this
  // extension.
  extension->Signature = 0;
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, kLinkName);
  IoDeleteSymbolicLink(&link);
  IoDeleteDevice(device);
  gAsioDevice = nullptr;
}

CVornAsio* CVornAsio::GetInstance() {
  VornControlExtension* extension = Extension(gAsioDevice);
  if (!extension || extension->Signature != VORN_SIGNATURE_ASIO) return nullptr;
  return static_cast<CVornAsio*>(extension->Owner);
}

// Exchanging 0 for 0 never changes the value; it is an atomic read of the flag. A null state
// counts as not started.
BOOLEAN CVornAsio::IsStarted(CVornAsio* state) {
  return state && InterlockedCompareExchange(&state->m_Started, 0, 0) ? TRUE : FALSE;
}

// Only returns a status: ControlDeviceDispatch stores it in the request and completes it. Requests
// other than create, cleanup and close, device control included, are refused.
NTSTATUS CVornAsio::Dispatch(PVOID extension, PIRP, PIO_STACK_LOCATION stack) {
  auto* ext = static_cast<VornControlExtension*>(extension);
  if (!ext || ext->Signature != VORN_SIGNATURE_ASIO) return STATUS_INVALID_PARAMETER;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE:
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}
