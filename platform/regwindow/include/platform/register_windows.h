// The machine's register-window table.
//
// On a card a register read is one 32-bit volatile load and a write one 32-bit volatile store
// followed by a full memory barrier. A range of register space can be owned by a device model (a
// simulated card): accesses that fall inside it call the owner's read and write routines
// instead, with the byte offset inside the window. A model attaches its windows when it is
// created and detaches them before it goes away; no access may be in flight for a window while
// it is detached. The table knows nothing of who accesses the registers.
#pragma once

#include <platform/wintypes.h>

#include <cstddef>

namespace vorn::regwindow {

// Routines of an owned window. 'offset' is the byte offset of the 32-bit word in the window.
struct Owner {
  ULONG (*Read)(void* context, size_t offset);
  void (*Write)(void* context, size_t offset, ULONG value);
  void* Context;
};

// Attaches [base, base + length) to an owner. False when the range overlaps a window already
// attached, the owner lacks a routine, or no room is left.
bool Attach(const volatile void* base, size_t length, const Owner& owner);
// Detaches the window that starts at base; false when none does.
bool Detach(const volatile void* base);
// True when the address lies in an attached window.
bool IsOwned(const volatile void* address);

// One register access: the owner's routine inside an attached window, else the volatile access
// (a write is followed by a full barrier either way).
ULONG Read(const volatile ULONG* address);
void Write(volatile ULONG* address, ULONG value);

// Register n of a window as 32-bit words.
inline ULONG Read(const volatile ULONG* window, ULONG n) { return Read(window + n); }
inline void Write(volatile ULONG* window, ULONG n, ULONG value) { Write(window + n, value); }

}  // namespace vorn::regwindow
