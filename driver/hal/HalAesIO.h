// Digital inputs and outputs of the PCI digital family (AES pairs, channel status, sample-rate converters).
// Operations it does not carry out answer HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalAesIO {
 public:
  CHalAesIO() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);
  // Used by the frequency counters and the sample clock.
  HalStatus GetDigitalInRate(ULONG pair, ULONG* rate);
  bool IsInputLocked(ULONG pair);
  HalStatus BuildChannelStatus(ULONG rate);
  HalStatus Reset();

 private:
  CHalAdapter* m_Adapter = nullptr;
};
