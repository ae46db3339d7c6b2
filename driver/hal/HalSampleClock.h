// Sample clock of a card: rate, clock source, reference and lock.
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalSampleClock {
 public:
  CHalSampleClock() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);
  HalStatus Periodic();

 private:
  CHalAdapter* m_Adapter = nullptr;
};
