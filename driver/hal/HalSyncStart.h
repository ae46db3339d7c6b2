// The system-wide half of the sync start: which adapters have armed wave devices and which of
// them have every armed device ready (bit = adapter number). Shared by every adapter of the
// driver; plain words, so arming, disarming and starting on several adapters must be serialised
// by the callers.
#pragma once

#include <platform/wintypes.h>

struct HalSyncStartGroup {
  ULONG ArmedAdapters = 0;
  ULONG ReadyAdapters = 0;

  static HalSyncStartGroup& System();
  // Tests: forget every armed and ready adapter.
  void Reset() { ArmedAdapters = ReadyAdapters = 0; }
};
