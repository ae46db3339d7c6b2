// The card's two interrupt-status words, queued at interrupt level for the deferred pass.
#pragma once

#include <platform/wintypes.h>

constexpr ULONG HAL_INTERRUPT_RING_SIZE = 128;

struct HalInterruptEntry {
  ULONG MiscStatus;    // register 66
  ULONG DeviceStatus;  // register 67
};

struct HalInterruptRing {
  HalInterruptEntry Entries[HAL_INTERRUPT_RING_SIZE];
};
static_assert(sizeof(HalInterruptRing) == 128 * 8, "HalInterruptRing layout");
