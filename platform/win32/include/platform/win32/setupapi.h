// Device setup: the device-information sets of SetupDiGetClassDevs over the machine's device
// nodes (the instance keys under HKLM\SYSTEM\CurrentControlSet\Enum that the kernel stand-in
// writes as the PnP manager does), their properties and their device and driver keys.
//
// A node is present while its volatile "Control" sub-key exists (the kernel stand-in creates it
// when the bus reports the device and removes it when the device goes); nodes of devices that are
// not plugged in stay in the store. A set is a snapshot taken when it is made, in the order of the
// enumerator, device and instance keys.
#pragma once

#include <platform/win32/errors.h>
#include <platform/win32/winreg.h>
#include <platform/wintypes.h>

#define ERROR_INVALID_DATA 13L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L

typedef PVOID HDEVINFO;
#include <platform/win32/windef.h>

#define DIGCF_DEFAULT 0x00000001UL
#define DIGCF_PRESENT 0x00000002UL
#define DIGCF_ALLCLASSES 0x00000004UL
#define DIGCF_PROFILE 0x00000008UL
#define DIGCF_DEVICEINTERFACE 0x00000010UL

// Device registry properties.
#define SPDRP_DEVICEDESC 0x00000000UL
#define SPDRP_HARDWAREID 0x00000001UL
#define SPDRP_COMPATIBLEIDS 0x00000002UL
#define SPDRP_SERVICE 0x00000004UL
#define SPDRP_CLASS 0x00000007UL
#define SPDRP_CLASSGUID 0x00000008UL
#define SPDRP_DRIVER 0x00000009UL
#define SPDRP_CONFIGFLAGS 0x0000000AUL
#define SPDRP_MFG 0x0000000BUL
#define SPDRP_FRIENDLYNAME 0x0000000CUL
#define SPDRP_LOCATION_INFORMATION 0x0000000DUL
#define SPDRP_CAPABILITIES 0x0000000FUL
#define SPDRP_UI_NUMBER 0x00000010UL

// SetupDiOpenDevRegKey: scope and key type.
#define DICS_FLAG_GLOBAL 0x00000001UL
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002UL
#define DIREG_DEV 0x00000001UL
#define DIREG_DRV 0x00000002UL

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;
static_assert(sizeof(SP_DEVINFO_DATA) == 32, "SP_DEVINFO_DATA");

// Enumerator "PCI" (or none for every enumerator); ClassGuid filters unless DIGCF_ALLCLASSES;
// DIGCF_PRESENT keeps only present devices. INVALID_HANDLE_VALUE with the last error on failure
// (DIGCF_DEVICEINTERFACE sets are not offered: ERROR_INVALID_FLAGS).
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// ERROR_NO_MORE_ITEMS past the last member; ERROR_INVALID_USER_BUFFER for a wrong cbSize.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// A property the node lacks gives ERROR_INVALID_DATA; a buffer too small ERROR_INSUFFICIENT_BUFFER
// with the size in *RequiredSize. The A form gives string properties as narrow text.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       LPDWORD RequiredSize);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       LPDWORD PropertyRegDataType, LPBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       LPDWORD RequiredSize);
// The device key (the instance's "Device Parameters") or the driver key (Control\Class\<Driver>),
// opened with samDesired; INVALID_HANDLE_VALUE with the last error when it does not exist or the
// access is refused.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
// The instance id of a member ("PCI\VEN_...\..."), in characters with its null.
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, LPDWORD RequiredSize);
