// The operating-system services the driver hands the HAL (the HalOsServices slots). Every service
// gets the table's context, the card's CVornAdapter.
#pragma once

#include <platform/ntkernel.h>

#include "HalOsServices.h"

HalStatus VornReadPciConfig(PVOID context, HalResourceInfo* resources);
HalStatus VornMapResources(PVOID context, HalResourceInfo* resources);
HalStatus VornUnmapResources(PVOID context, HalResourceInfo* resources);
CHalAdapter* VornGetHalAdapter(PVOID context, ULONG adapterNumber);
HalStatus VornAllocateContiguous(PVOID* osHandle, PVOID* virtualAddress, ULONGLONG* physicalAddress, ULONG size,
                                 ULONGLONG highestAddress);
HalStatus VornFreeContiguous(PVOID osHandle, PVOID virtualAddress);
HalStatus VornReservedService(PVOID context);
ULONGLONG VornGetTimeMicroseconds(PVOID context);

// The driver's time base: 100 ns units since 1601, following the performance counter from its
// first call on (later changes of the wall clock do not move it).
ULONGLONG VornGetSystemTime100ns();
