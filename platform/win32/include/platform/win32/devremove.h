// Device removal: SetupDiDeleteDevRegKey and SetupDiRemoveDevice, on members of the sets of
// platform/win32/setupapi.h.
//
// SetupDiRemoveDevice deletes the member's node under Enum. While the device is present and a
// machine (vornhost) runs on this root, the machine is asked first to remove the device as the
// PnP manager does (the driver gets its remove request and the card leaves the bus): the request
// is a file under $VORN_ROOT/run/remove/, which the machine deletes once the device is gone; the
// call waits for that (at most 10 s). Both calls need an elevated run (ERROR_ACCESS_DENIED).
#pragma once

#include <string>
#include <vector>

#include <platform/win32/setupapi.h>

#define DIREG_BOTH 0x00000004UL
#define ERROR_DEVINFO_NOT_REGISTERED 0xE0000208L

// Deletes the member's device key (DIREG_DEV), driver key (DIREG_DRV) or both (DIREG_BOTH), with
// their sub-keys. ERROR_KEY_DOES_NOT_EXIST when the key is not there.
BOOL SetupDiDeleteDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                            DWORD KeyType);
BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);

namespace vorn::win32 {

// The machine's side: the instance ids whose removal programs asked for, oldest first.
std::vector<std::u16string> PendingDeviceRemovals();
// The machine removed the device (or has none of that id): the asking program goes on.
void CompleteDeviceRemoval(const std::u16string& instanceId);

}  // namespace vorn::win32
