// Link to the converter attached to a card (through the card's window or a Thunderbolt bridge).
// Skeleton: operations not built yet refuse with HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalConverterLink {
 public:
  CHalConverterLink() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  HalStatus Poll();
  HalStatus GetControl(USHORT source, USHORT control, PVOID out, ULONG size);
  HalStatus SetControl(USHORT source, USHORT control, ULONG value);
  // Converter clock, used by the sample clock on the bridges.
  HalStatus GetDeviceId(ULONG* id);
  HalStatus SetClockSource(ULONG value);
  HalStatus GetClockSource(ULONG* value);
  HalStatus SetRate(ULONG rate);
  bool IsClockUnlocked();
  HalStatus SetCadenzoEnable(ULONG on);
  HalStatus GetCadenzoEnable(ULONG* on);
  HalStatus GetCadenzoStatus(ULONG* status);
  HalStatus SetDefaults();

 private:
  CHalAdapter* m_Adapter = nullptr;
};
