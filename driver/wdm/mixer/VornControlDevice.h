// The extension of the driver's own control devices (the ASIO device and the mixer devices):
// ControlDeviceDispatch tells them apart by their signature and hands a request to the owner.
#pragma once

#include <platform/ntkernel.h>

struct VornControlExtension {
  ULONG Signature;
  PDEVICE_OBJECT DeviceObject;
  PVOID Owner;
};
