// The operating-system services the driver hands the HAL (the HalOsServices slots), and the
// driver's time base. The table's context is the card's VornOsContext, which the adapter object
// keeps and fills before it opens the HAL adapter.
#pragma once

#include <platform/portcls.h>

#include "HalOsServices.h"

// What the services need of the card's adapter object.
struct VornOsContext {
  PDEVICE_OBJECT DeviceObject;  // the adapter's device (its stack reaches the bus)
  PRESOURCELIST ResourceList;   // the resources of the start request
  // Configuration-word fields taken when the adapter number was claimed, handed to the HAL.
  USHORT WaveDeviceCount;
  USHORT DeviceMode;
  USHORT FixedMode;
  USHORT PayloadCode;
};

// Reads the vendor and device ids from the card's configuration space through its device stack;
// a read that fails gives HAL_PCI_CONFIG_FAILED with the ids left as preset.
HalStatus VornReadPciConfig(PVOID context, HalResourceInfo* resources);
HalStatus VornMapResources(PVOID context, HalResourceInfo* resources);
HalStatus VornUnmapResources(PVOID context, HalResourceInfo* resources);
CHalAdapter* VornGetHalAdapter(PVOID context, ULONG adapterNumber);
HalStatus VornAllocateContiguous(PVOID* osHandle, PVOID* virtualAddress, ULONGLONG* physicalAddress, ULONG size,
                                 ULONGLONG highestAddress);
HalStatus VornFreeContiguous(PVOID osHandle, PVOID virtualAddress);
HalStatus VornReservedService(PVOID context);
ULONGLONG VornGetTimeMicroseconds(PVOID context);

// The adapter table's reader for VornGetHalAdapter (the adapter object owns the table): the HAL
// adapter of a started card, or none. Until one is set, every lookup gives none.
typedef CHalAdapter* (*VornHalAdapterLookup)(ULONG adapterNumber);
void VornSetHalAdapterLookup(VornHalAdapterLookup lookup);

// The table in slot order, with the context and the test mode.
void VornFillOsServices(HalOsServices* table, VornOsContext* context, ULONG testMode);

// The driver's time base: 100 ns units since 1601, taken from the system time at the first call
// and moved on by the performance counter from then on, so that it never runs backwards and does
// not follow later changes of the wall clock.
ULONGLONG VornGetSystemTime100ns();
