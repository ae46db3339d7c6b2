// The two Vlink expansion ports (VL1 = port 0, VL2 = port 1) and the modules plugged into them:
// the VL-ADAT (type 1: two ADAT inputs, a clock source, a sample position with a cue point), the
// VL-AES (type 2: four AES3 pairs with channel status and rate converters) and the converters
// that take no set-up here (types 38 and 39).
//
// The card reaches the modules through four registers: 72 control, 73 module register write,
// 74 the modules' register reports (one per read), 75 status. This object keeps an image of what
// it wrote to each module and of what each module reported, sets a module up when it announces
// its type, and keeps the settings so that a module plugged in later gets them.
//
// Everything here runs with the HAL lock held: the control requests, the sample clock and the
// report drain (Service), which runs in the deferred interrupt pass; the interrupt routine only
// queues the ports' interrupt bit.
#pragma once

#include <platform/wintypes.h>

#include "HalRegister.h"
#include "HalStatus.h"

class CHalAdapter;
class CHalMidiDevice;

constexpr ULONG HAL_VLINK_PORTS = 2;
constexpr ULONG HAL_VLINK_AES_PAIRS = 4;
// Module registers 0-127 (the report's register field is seven bits wide).
constexpr ULONG HAL_VLINK_IMAGE_SIZE = 128;

enum : ULONG {
  HAL_VLINK_NO_MODULE = 255,
  HAL_VLINK_ADAT = 1,
  HAL_VLINK_AES = 2,
  HAL_VLINK_CONVERTER_A = 38,
  HAL_VLINK_CONVERTER_B = 39,
};

// Position reports and cue points carry sample positions offset by this much.
constexpr ULONG HAL_VLINK_POSITION_OFFSET = 5760000;

class CHalVlink {
 public:
  CHalVlink() = default;

  HalStatus Open(CHalAdapter* adapter);
  HalStatus Close();
  void EnableInterrupt();
  void DisableInterrupt();
  // Drains the report register: 0, 25 (a position report for MIDI time code) or 26 (a MIDI byte
  // went into MIDI input device 0); a later report of the same pass decides.
  HalStatus Service(bool poll);
  HalStatus SetSampleRate(ULONG rate);

  ULONG GetModuleType(ULONG port) const;
  ULONG GetPcbRevision(ULONG port) const;
  ULONG GetFirmwareRevision(ULONG port) const;
  HalStatus WriteModuleRegister(ULONG port, ULONG reg, ULONG value, ULONG mask);
  bool IsPortLinked(ULONG port);
  HalStatus WaitPortLinked(ULONG port);

  // VL-ADAT position, cue point and time code.
  HalStatus GetPosition(ULONG port, ULONG* out);
  // The position at 30 frames a second: frames in bits 0-7, then seconds, minutes, hours.
  HalStatus GetTimecode(ULONG port, ULONG* out);
  HalStatus EnableMtcPosition(ULONG port, bool on);
  HalStatus SetPositionInterval(ULONG port, ULONG samples);
  HalStatus SetCuePoint(ULONG port, ULONG samples);
  // Arms the cue point of the VL-ADAT on port 1, else on port 0, for the sync start: 0, or 11
  // without one (the caller then starts the card itself).
  HalStatus ArmCuePoint();
  HalStatus ResetSettings();
  HalStatus SetAdatClockSource(ULONG port, ULONG source);
  ULONG GetAdatClockSource(ULONG port) const;

  HalStatus SetDualInternal(ULONG on);
  HalStatus SetGpOut(ULONG on);
  bool GetDualInternal() const { return m_DualInternal; }
  bool GetGpOut() const { return m_GpOut; }

  // Controls of LINE_VLINK, source LINE_NO_SOURCE.
  HalStatus GetControl(USHORT control, ULONG* out);
  HalStatus SetControl(USHORT control, ULONG value);

  // ---- VL-AES pairs (HalVlinkAes.cpp) ----
  static ULONG GetPairBase(ULONG pair);
  void InitAesPair(ULONG port, ULONG pair);
  HalStatus SetAesClockSource(ULONG port, ULONG source, bool suppressReports);
  ULONG GetAesClockSource(ULONG port) const;
  HalStatus SetWideWire(ULONG port, ULONG on);
  ULONG GetWideWire(ULONG port) const;
  HalStatus SetSrcMode(ULONG port, ULONG pair, ULONG mode);
  ULONG GetSrcMode(ULONG port, ULONG pair) const;
  HalStatus SetDigitalFormat(ULONG port, ULONG pair, ULONG format);
  ULONG GetDigitalFormat(ULONG port, ULONG pair) const;
  // Channel-status bytes 0-9 of a pair's output, written bit-reversed, only those that changed.
  void WriteChannelStatus(ULONG port, ULONG pair, const UCHAR bytes[10]);
  HalStatus SetDigitalOutStatus(ULONG port, ULONG pair, ULONG flags);
  ULONG GetDigitalOutStatus(ULONG port, ULONG pair) const;
  ULONG GetDigitalInStatus(ULONG port, ULONG pair) const;
  ULONG GetSrcRatio(ULONG port, ULONG pair) const;
  ULONG GetDigitalInRate(ULONG port, ULONG pair) const;

  // What this object last wrote to / was told by a module register.
  UCHAR GetWrittenImage(ULONG port, ULONG reg) const;
  UCHAR GetReportedImage(ULONG port, ULONG reg) const;
  bool IsPortReady(ULONG port) const { return port < HAL_VLINK_PORTS && m_PortReady[port]; }

 private:
  bool IsModule(ULONG port, ULONG type) const { return GetModuleType(port) == type; }
  void SetUpModule(ULONG port);
  void SetUpAdat(ULONG port);
  void SetUpAes(ULONG port);
  void DropModule(ULONG port);
  void UpdateRateShift();
  // Sends one module register word (link and busy waits) without touching the written image.
  HalStatus SendModuleRegister(ULONG port, ULONG reg, UCHAR value);
  HalStatus WaitWriteFree();
  HalStatus WriteSrcModeRegisters(ULONG port, ULONG pair, ULONG mode);
  void ApplyAllFormats(ULONG port);
  void ReportChanged(USHORT control);

  CHalAdapter* m_Adapter = nullptr;
  CHalRegister m_ControlRegister;  // 72, write-only
  CHalRegister m_WriteRegister;    // 73, write-only
  CHalRegister m_ReportRegister;   // 74, read-only
  CHalRegister m_StatusRegister;   // 75, read-only
  CHalMidiDevice* m_MidiIn = nullptr;
  bool m_Interface = false;  // the card has the ports' registers
  ULONG m_SampleRate = 44100;
  ULONG m_RateShift = 0;
  UCHAR m_Written[HAL_VLINK_PORTS][HAL_VLINK_IMAGE_SIZE] = {};
  UCHAR m_Reported[HAL_VLINK_PORTS][HAL_VLINK_IMAGE_SIZE] = {};
  ULONG m_OutSelect[HAL_VLINK_PORTS] = {};
  bool m_PortReady[HAL_VLINK_PORTS] = {};
  bool m_DualInternal = false;
  bool m_GpOut = false;
  ULONG m_AdatClockSource[HAL_VLINK_PORTS] = {};
  ULONG m_PositionInterval[HAL_VLINK_PORTS] = {};
  ULONG m_CuePoint[HAL_VLINK_PORTS] = {};
  bool m_TimecodeReports[HAL_VLINK_PORTS] = {};
  ULONG m_AesClockSource[HAL_VLINK_PORTS] = {0, 1};
  ULONG m_WideWire[HAL_VLINK_PORTS] = {};
  ULONG m_DigitalFormat[HAL_VLINK_PORTS][HAL_VLINK_AES_PAIRS] = {};
  ULONG m_SrcMode[HAL_VLINK_PORTS][HAL_VLINK_AES_PAIRS] = {};
  ULONG m_DigitalOutFlags[HAL_VLINK_PORTS][HAL_VLINK_AES_PAIRS] = {{1, 1, 1, 1}, {1, 1, 1, 1}};
};
