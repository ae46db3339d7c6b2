// The one pair through which every register access of the HAL goes, shadowed or direct.
//
// On a card a read is one 32-bit volatile load and a write one 32-bit volatile store followed by
// a full memory barrier. A register window can be owned by a handler (a simulated card): then
// accesses that fall inside it call the handler's read and write routines instead, with the
// byte offset inside the window. Windows are attached when the card is created and detached
// before it goes away; no access may be in flight for a window while it is detached.
#pragma once

#include <platform/wintypes.h>

#include <cstddef>

ULONG HalReadRegister(const volatile ULONG* address);
void HalWriteRegister(volatile ULONG* address, ULONG value);

// Register N of a window as 32-bit words.
inline ULONG HalReadRegister(const volatile ULONG* window, ULONG n) { return HalReadRegister(window + n); }
inline void HalWriteRegister(volatile ULONG* window, ULONG n, ULONG value) {
  HalWriteRegister(window + n, value);
}

// Handlers of an owned window. 'offset' is the byte offset of the 32-bit word in the window.
struct HalRegisterWindowOwner {
  ULONG (*Read)(void* context, size_t offset);
  void (*Write)(void* context, size_t offset, ULONG value);
  void* Context;
};

// Attaches [base, base + length) to an owner. Returns false when the range overlaps a window
// already attached or no room is left.
bool HalAttachRegisterWindow(const volatile void* base, size_t length, const HalRegisterWindowOwner& owner);
// Detaches the window that starts at base; false when none does.
bool HalDetachRegisterWindow(const volatile void* base);
// True when the address lies in an attached window.
bool HalIsOwnedRegister(const volatile void* address);
