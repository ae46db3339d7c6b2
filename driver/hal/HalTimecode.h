// LTC reader (instance 0) and LTC generator (instance 1) of the PCI analog cards with a timecode
// port. The hardware exchanges four words a frame in the LTC bit layout, in two buffers per
// direction: the reader's words are decoded into a position; the generator's next frames are
// encoded ahead of the hardware. The generator may chase MIDI time code received by the MIDI
// output device.
#pragma once

#include <platform/wintypes.h>

#include "HalDevice.h"
#include "HalRegister.h"
#include "HalStatus.h"

class CHalAdapter;

// A position packed as one word: frames in bits 0-7, seconds 8-15, minutes 16-23, hours 24-31.
struct HalTimecodePosition {
  UCHAR frames, seconds, minutes, hours;
  static HalTimecodePosition FromWord(ULONG w) {
    return {UCHAR(w), UCHAR(w >> 8), UCHAR(w >> 16), UCHAR(w >> 24)};
  }
  ULONG Word() const { return ULONG(frames) | ULONG(seconds) << 8 | ULONG(minutes) << 16 | ULONG(hours) << 24; }
  ULONG Seconds() const { return ULONG(hours) * 3600 + ULONG(minutes) * 60 + seconds; }
};

// The last frame number of a second for a frame-rate code (0-3).
UCHAR HalLastFrame(ULONG rateCode);
// True when the position names a frame that exists at this rate (hours < 24, minutes and seconds
// < 60, frames up to the last one).
bool HalTimecodeValid(ULONG position, ULONG rateCode);
// The frame after `position` (drop frame skips frames 0 and 1 of the minutes not a multiple of ten).
ULONG HalTimecodeAdvance(ULONG position, ULONG rateCode, bool dropFrame);

class CHalTimecode : public CHalDevice {
 public:
  CHalTimecode() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG instance);
  HalStatus Close();
  HalStatus Service(ULONG bufferIndex);
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);

  // Reader.
  UCHAR IsLocked();
  ULONG GetDirection();
  HalStatus GetFrameRate(ULONG* code);
  HalStatus GetRate(ULONG* out);
  ULONG GetPosition() const { return m_Position; }
  bool IsUpdated() const { return m_Updated != 0; }
  void ClearUpdated() { m_Updated = 0; }
  HalStatus SetMidiAssist(bool on);

  // Generator.
  HalStatus SetFrameRate(ULONG code);
  HalStatus SetDropFrame(ULONG on);
  HalStatus SetSyncSource(ULONG source);
  HalStatus SetPosition(ULONG position);
  HalStatus Start();
  HalStatus Stop();
  HalStatus SetDefaults();
  bool GetDropFrame() const { return m_DropFrame != 0; }
  ULONG GetSyncSource() const { return m_SyncSource; }

 private:
  bool IsGenerator() const { return m_DeviceIndex == 1; }
  void Encode(ULONG bufferIndex);
  void Decode(ULONG bufferIndex);
  void Chase();
  void Notify(USHORT control);
  CHalRegister* Ltc();

  bool m_Open = false;
  ULONG m_Position = 0;
  ULONG m_Rate = 2;             // generator: frame-rate code; reader: the measured rate
  UCHAR m_ReaderRateCode = 2;
  UCHAR m_LastFrame = 0;
  UCHAR m_Updated = 0;
  CHalRegister m_Status;        // 226, reader
  CHalRegister m_Period;        // 227, reader
  UCHAR m_DropFrame = 1;
  ULONG m_SyncSource = 0;
  UCHAR m_Resync = 0;
};
