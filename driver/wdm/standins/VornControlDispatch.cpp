// Stand-in for the control devices' dispatch (create, close and device control of the driver's
// own devices), until the mixer-device issue replaces it: the ASIO device's requests go to its
// dispatcher, everything else to the port-class library.
#include <platform/kernel_host.h>

#include "VornAsio.h"
#include "VornDriver.h"

NTSTATUS ControlDeviceDispatch(PDEVICE_OBJECT deviceObject, PIRP irp) {
  auto* extension = static_cast<VornControlExtension*>(deviceObject->DeviceExtension);
  if (deviceObject->DeviceType != FILE_DEVICE_UNKNOWN || !extension || extension->Signature != VORN_SIGNATURE_ASIO) {
    return PcDispatchIrp(deviceObject, irp);
  }
  NTSTATUS status = STATUS_SUCCESS;
  vorn::kernel::TryExcept([&] { status = CVornAsio::Dispatch(extension, irp, IoGetCurrentIrpStackLocation(irp)); },
                          [&](NTSTATUS) { status = STATUS_INVALID_DEVICE_REQUEST; });
  if (status != STATUS_PENDING) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  return status;
}
