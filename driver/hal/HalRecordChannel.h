// Record channel: the hardware path that feeds one mono channel of a record device. It selects
// the card input that is recorded and applies mute and dither with a chosen word width. Record
// line LINE_RECORD_r addresses channels 2r (left) and 2r+1 (right) through the card mixer, which
// does the request validation; the wave devices set the dither width from the stream format.
#pragma once

#include <platform/wintypes.h>

#include "HalFeatures.h"
#include "HalRegister.h"
#include "HalRegisters.h"
#include "HalStatus.h"

class CHalAdapter;

class CHalRecordChannel {
 public:
  CHalRecordChannel() = default;

  void Init(CHalAdapter* adapter, ULONG controlRegister, ULONG meterRegister);

  // Selects the recorded input. The value is mapped to the model's hardware source number; a
  // value whose hardware number does not fit the source field is refused (18) and changes nothing.
  HalStatus SetSource(ULONG value);
  void SetMute(bool on);
  void SetDither(bool on);
  // A selection 0-5 (from the control) or a word width in bits above 5 (from a starting stream).
  void SetDitherDepth(ULONG value);
  ULONG GetPeak();
  void ResetPeak();

  USHORT GetSource() const { return m_Source; }
  bool GetMute() const { return m_Mute; }
  bool GetDither() const { return m_Dither; }
  USHORT GetDitherDepth() const { return m_DitherDepth; }
  USHORT GetDitherWidth() const { return m_DitherWidth; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetMeterRegister() { return &m_MeterRegister; }

  // The hardware source number a selection maps to on this model, or -1 when it does not fit.
  LONG MapSource(ULONG value) const;

 private:
  void ApplyDither();

  CHalAdapter* m_Adapter = nullptr;
  CHalRegister m_ControlRegister;
  CHalRegister m_MeterRegister;
  USHORT m_Source = 0;
  bool m_Mute = false;
  bool m_Dither = false;
  USHORT m_DitherWidth = 24;
  USHORT m_DitherDepth = 0;
  const HalFeatures* m_Features = &HalNoFeatures();  // the adapter's, read-only
};
