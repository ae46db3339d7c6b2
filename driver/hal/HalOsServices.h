// The table of operating-system services through which the HAL reaches the system, and the
// record that describes a card's PCI identity and memory windows.
#pragma once

#include <platform/wintypes.h>

#include <cstddef>

#include "HalStatus.h"

class CHalAdapter;

// The maker's PCI vendor id, preset into HalResourceInfo before ReadPciConfig.
constexpr USHORT HAL_VENDOR_ID = 0x5652;

constexpr ULONG HAL_MAX_WINDOWS = 5;

// One memory window (PCI base address register) of a card.
struct HalMemoryWindow {
  ULONGLONG PhysicalAddress;
  PVOID VirtualAddress;  // mapped uncached; none when not mapped
  ULONG Length;          // bytes
  USHORT Valid;          // 1 once mapped
};

struct HalResourceInfo {
  USHORT VendorId;
  USHORT DeviceId;
  USHORT BusNumber;
  USHORT DeviceNumber;
  USHORT Reserved1;
  USHORT Reserved2;
  USHORT DeviceCount;  // wave devices requested (configuration word bits 8-15)
  USHORT DeviceMode;   // configuration word bits 16-19
  USHORT FixedMode;    // configuration word bits 20-23
  USHORT PayloadCode;  // configuration word bits 28-30
  ULONG SlotNumber;
  HalMemoryWindow Windows[HAL_MAX_WINDOWS];  // 0: registers; 1: on-board memory of PCI cards
};
static_assert(offsetof(HalResourceInfo, VendorId) == 0, "HalResourceInfo layout");
static_assert(offsetof(HalResourceInfo, DeviceCount) == 12, "HalResourceInfo layout");
static_assert(offsetof(HalResourceInfo, PayloadCode) == 18, "HalResourceInfo layout");
static_assert(offsetof(HalResourceInfo, SlotNumber) == 20, "HalResourceInfo layout");
static_assert(offsetof(HalResourceInfo, Windows) == 24, "HalResourceInfo layout");
static_assert(sizeof(HalMemoryWindow) == 24, "HalMemoryWindow layout");

typedef HalStatus (*HalReadPciConfigFn)(PVOID context, HalResourceInfo* resources);
typedef HalStatus (*HalMapResourcesFn)(PVOID context, HalResourceInfo* resources);
typedef HalStatus (*HalUnmapResourcesFn)(PVOID context, HalResourceInfo* resources);
typedef CHalAdapter* (*HalGetHalAdapterFn)(PVOID context, ULONG adapterNumber);
typedef HalStatus (*HalAllocateContiguousFn)(PVOID* osHandle, PVOID* virtualAddress,
                                             ULONGLONG* physicalAddress, ULONG size,
                                             ULONGLONG highestAddress);
typedef HalStatus (*HalFreeContiguousFn)(PVOID osHandle, PVOID virtualAddress);
typedef HalStatus (*HalReservedFn)(PVOID context);
typedef ULONGLONG (*HalGetTimeMicrosecondsFn)(PVOID context);

// Slots 0-7 in this order, then the caller's context (first argument of slots 0-3 and 7) and
// the test mode (non-zero: no configuration-word write at open).
struct HalOsServices {
  HalReadPciConfigFn ReadPciConfig;
  HalMapResourcesFn MapResources;
  HalUnmapResourcesFn UnmapResources;
  HalGetHalAdapterFn GetHalAdapter;
  HalAllocateContiguousFn AllocateContiguous;
  HalFreeContiguousFn FreeContiguous;
  HalReservedFn Reserved;
  HalGetTimeMicrosecondsFn GetTimeMicroseconds;
  PVOID Context;
  ULONG TestMode;
};
static_assert(offsetof(HalOsServices, GetTimeMicroseconds) == 7 * sizeof(void*), "slot order");
static_assert(offsetof(HalOsServices, Context) == 8 * sizeof(void*), "slot order");
