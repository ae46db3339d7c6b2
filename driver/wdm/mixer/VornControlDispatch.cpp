// ControlDeviceDispatch: create, cleanup, close and device control of the driver's own control
// devices (the ASIO device and the mixer devices); every other device is the port-class
// library's.
#include <platform/kernel_host.h>

#include "VornAsio.h"
#include "VornDriver.h"
#include "VornMixer.h"

NTSTATUS ControlDeviceDispatch(PDEVICE_OBJECT deviceObject, PIRP irp) {
  auto* extension = static_cast<VornControlExtension*>(deviceObject->DeviceExtension);
  NTSTATUS status;
  if (deviceObject->DeviceType == FILE_DEVICE_UNKNOWN && extension && extension->Signature == VORN_SIGNATURE_ASIO) {
    vorn::kernel::TryExcept([&] { status = CVornAsio::Dispatch(extension, irp, IoGetCurrentIrpStackLocation(irp)); },
                            [&](NTSTATUS) { status = STATUS_INVALID_DEVICE_REQUEST; });
  } else if (deviceObject->DeviceType == FILE_DEVICE_SOUND && extension &&
             extension->DeviceObject == deviceObject) {
    // A mixer device, live or with its mixer gone (its signature cleared): the mixer's dispatch
    // refuses what a gone mixer cannot serve and still lets the handles close.
    vorn::kernel::TryExcept([&] { status = CVornMixer::Dispatch(extension, irp, IoGetCurrentIrpStackLocation(irp)); },
                            [&](NTSTATUS) { status = STATUS_INVALID_DEVICE_REQUEST; });
  } else {
    return PcDispatchIrp(deviceObject, irp);
  }
  if (status != STATUS_PENDING) {
    if (NT_ERROR(status)) irp->IoStatus.Information = 0;
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  return status;
}
