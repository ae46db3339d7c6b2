// The one pair through which every register access of the HAL goes, shadowed or direct.
//
// On a card a read is one 32-bit volatile load and a write one 32-bit volatile store followed by
// a full memory barrier. The machine's register-window table (platform/register_windows.h) may
// hand a window to a device model instead; the HAL neither knows nor cares which.
#pragma once

#include <platform/wintypes.h>

ULONG HalReadRegister(const volatile ULONG* address);
void HalWriteRegister(volatile ULONG* address, ULONG value);

// Register N of a window as 32-bit words.
inline ULONG HalReadRegister(const volatile ULONG* window, ULONG n) { return HalReadRegister(window + n); }
inline void HalWriteRegister(volatile ULONG* window, ULONG n, ULONG value) {
  HalWriteRegister(window + n, value);
}
