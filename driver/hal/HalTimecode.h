// LTC reader (instance 0) and LTC generator (instance 1).
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalTimecode {
 public:
  CHalTimecode() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG instance);
  HalStatus Close();
  HalStatus Service(ULONG bufferIndex);
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);
  HalStatus SetDefaults();

 protected:
  ULONG m_Instance = 0;

 private:
  CHalAdapter* m_Adapter = nullptr;
};
