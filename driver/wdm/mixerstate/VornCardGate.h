// How the mixer device's description, change-notification and state parts reach the card. Every
// call into the card's HAL adapter goes through the gate, which lets the owner take its HAL lock
// around the call (the HAL takes no locks of its own) and refuse while the HAL may not be used
// (closed for a power transition or teardown).
#pragma once

#include <platform/ntkernel.h>

#include "HalAdapter.h"

struct VornCardGate {
  CHalAdapter* hal = nullptr;
  PVOID context = nullptr;
  // Takes the owner's HAL lock; FALSE (without the lock) while the HAL may not be used. Both null:
  // the caller already provides the exclusion.
  BOOLEAN (*enter)(PVOID context, PKIRQL oldIrql) = nullptr;
  void (*leave)(PVOID context, KIRQL oldIrql) = nullptr;
  // The driver's time base (100 ns units); null: the system time.
  ULONGLONG (*time100ns)() = nullptr;

  // The card mixer's get and set through the lock; HAL_NOT_OPEN when the HAL may not be used.
  HalStatus GetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, PVOID out,
                       ULONG size) const;
  HalStatus SetControl(USHORT destination, USHORT source, USHORT control, USHORT channel, ULONG value) const;
  ULONGLONG Now() const;
  // Runs fn(hal) under the lock; false when the HAL may not be used.
  template <typename Fn>
  bool Call(Fn&& fn) const {
    KIRQL old = PASSIVE_LEVEL;
    if (enter && !enter(context, &old)) return false;
    fn(hal);
    if (leave) leave(context, old);
    return true;
  }
};
