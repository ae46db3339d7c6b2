// The two Vlink expansion ports and the modules plugged into them.
// Operations it does not carry out answer HAL_NOT_SUPPORTED.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

class CHalVlink {
 public:
  CHalVlink() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  // Drains the report register (interrupt level with poll false): 0, 25 or 26.
  HalStatus Service(bool poll);
  // Arms the cue point of the first VL-ADAT port for the sync start: 0, or 11 without one.
  HalStatus ArmCuePoint();
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);
  // Used by the sample clock.
  ULONG GetModuleType(ULONG port);
  ULONG GetAdatClockSource(ULONG port);
  HalStatus SetSampleRate(ULONG rate);
  HalStatus SetDualInternal(ULONG on);
  HalStatus SetGpOut(ULONG on);
  bool GetDualInternal() const { return m_DualInternal; }
  bool GetGpOut() const { return m_GpOut; }
  HalStatus ResetSettings();
  // MIDI time code from a module's position: reports of that port's position on or off, and the
  // last position as a time code at 30 frames a second (frames in bits 0-7, then seconds,
  // minutes, hours).
  HalStatus EnableMtcPosition(ULONG port, bool on);
  HalStatus GetTimecode(ULONG port, ULONG* out);

 protected:
  bool m_DualInternal = false;
  bool m_GpOut = false;

 private:
  CHalAdapter* m_Adapter = nullptr;
};
