// The two Vlink expansion ports and the modules plugged into them.
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalVlink {
 public:
  CHalVlink() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);

 private:
  CHalAdapter* m_Adapter = nullptr;
};
