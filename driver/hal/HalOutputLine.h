// Output mix lines: the hardware mixer line that feeds one physical output of a card. Three
// hardware generations exist, each with its own register layout:
//
//   CHalOutputLine4   four mix inputs with a free source each, linear volume 0-65535
//   CHalOutputLine11  22 mix inputs (two per register), attenuation steps 0-254
//   CHalOutputLine16  fixed pairs (16 input pairs, 16 play devices), tenth-dB gains, -960 = off
//
// The card mixer drives all three through GetControl/SetControl (source line, control). A source
// the line does not know answers HAL_HANDLED so that the card mixer routes the request on.
#pragma once

#include <platform/wintypes.h>

#include "HalRegister.h"
#include "HalRegisters.h"
#include "HalStatus.h"

class CHalAdapter;
class CHalCardMixer;

// Mix sources in the one 5-bit hardware space: 0-15 the card's inputs, 16-31 play channels
// (play device k, channel c is 16 + 2k + c).
constexpr UCHAR HAL_MIX_SOURCE_NONE = 0xFF;
constexpr ULONG HAL_MIX_SOURCE_COUNT = 32;

constexpr ULONG HAL_PEAK_CAP = 0x7FFFF;
constexpr ULONG HAL_OVERLOAD_REPORT_MAX = 9;

// State shared by the three kinds.
class CHalOutputLineBase {
 public:
  ULONG GetOverloadCount() const { return m_OverloadCount; }
  UCHAR GetMasterMute() const { return m_MasterMute; }
  UCHAR GetDither() const { return m_Dither; }

 protected:
  void InitBase(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line);
  void Notify(USHORT source, USHORT control);

  CHalAdapter* m_Adapter = nullptr;
  CHalCardMixer* m_Mixer = nullptr;
  USHORT m_Line = 0;
  UCHAR m_MasterMute = 0;
  UCHAR m_Dither = 0;
  ULONG m_OverloadCount = 0;
};

class CHalOutputLine4 : public CHalOutputLineBase {
 public:
  static constexpr ULONG kInputs = 4;

  // Mix registers mixFirst..mixFirst+3 and the line register.
  void Init(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line, ULONG mixFirst, ULONG lineRegister);
  HalStatus SetControl(USHORT source, USHORT control, ULONG value);
  HalStatus GetControl(USHORT source, USHORT control, ULONG* out);
  HalStatus SetDefaults(bool keep);

  // Peak of the line (bits 0-19 of the line register, capped); the peak is then reset.
  ULONG GetPeak();
  // Checks the hardware overload flag (clearing it and counting it) and returns the count.
  ULONG CheckOverload();

  UCHAR GetInputSource(ULONG n) const { return n < kInputs ? m_Source[n] : HAL_MIX_SOURCE_NONE; }
  ULONG GetInputVolume(ULONG n) const { return n < kInputs ? m_Volume[n] : 0; }
  void SetInputVolume(ULONG n, ULONG volume);
  CHalRegister* GetMixRegister(ULONG n) { return &m_MixRegisters[n]; }
  CHalRegister* GetLineRegister() { return &m_LineRegister; }

 private:
  void SelectSource(ULONG n, ULONG value);
  void SetInputMute(ULONG n, ULONG value);
  void Refresh(ULONG n);
  void RefreshAll();

  CHalRegister m_MixRegisters[kInputs];
  CHalRegister m_LineRegister;
  ULONG m_Volume[kInputs] = {};
  UCHAR m_Source[kInputs] = {};
  UCHAR m_Mute[kInputs] = {};
  UCHAR m_Phase[kInputs] = {};
  ULONG m_MasterVolume = 0;
  UCHAR m_MasterPhase = 0;
};

class CHalOutputLine11 : public CHalOutputLineBase {
 public:
  static constexpr ULONG kInputs = 22;
  static constexpr ULONG kRegisters = 11;

  // Mix registers 0-7 from mixFirst, 8-10 from mixSecond, and the line register.
  void Init(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line, ULONG mixFirst, ULONG mixSecond,
            ULONG lineRegister);
  HalStatus SetControl(USHORT source, USHORT control, ULONG value);
  HalStatus GetControl(USHORT source, USHORT control, ULONG* out);
  HalStatus SetDefaults(bool keep);

  ULONG GetPeak();
  ULONG CheckOverload();

  UCHAR GetInputSource(ULONG n) const { return n < kInputs ? m_Source[n] : HAL_MIX_SOURCE_NONE; }
  UCHAR GetInputAttenuation(ULONG n) const { return n < kInputs ? m_Attenuation[n] : 0; }
  void SetInputAttenuation(ULONG n, ULONG attenuation);
  CHalRegister* GetMixRegister(ULONG k) { return &m_MixRegisters[k]; }
  CHalRegister* GetLineRegister() { return &m_LineRegister; }

 private:
  void SelectSource(ULONG n, ULONG value);
  void SetInputMute(ULONG n, ULONG value);
  void Refresh(ULONG n);
  void RefreshAll();

  CHalRegister m_MixRegisters[kRegisters];
  CHalRegister m_LineRegister;
  UCHAR m_Attenuation[kInputs] = {};
  UCHAR m_Source[kInputs] = {};
  UCHAR m_Mute[kInputs] = {};
  UCHAR m_MasterAttenuation = 0;
};

class CHalOutputLine16 : public CHalOutputLineBase {
 public:
  static constexpr ULONG kPairs = 32;  // 0-15 input pairs, 16-31 play devices
  static constexpr ULONG kRegisters = 16;
  static constexpr SHORT kGainOff = -960;
  static constexpr SHORT kGainMax = 120;

  // Mix registers mixFirst..mixFirst+15, the line control and the line status register.
  void Init(CHalAdapter* adapter, CHalCardMixer* mixer, USHORT line, ULONG mixFirst, ULONG controlRegister,
            ULONG statusRegister);
  HalStatus SetControl(USHORT source, USHORT control, USHORT channel, ULONG value);
  HalStatus GetControl(USHORT source, USHORT control, USHORT channel, ULONG* out);
  HalStatus SetDefaults(bool keep);

  // Reads the status register: the peak (capped), counting an overload when one was seen. A card
  // that reads all ones is gone: the adapter is marked gone and the peak is 0.
  ULONG ReadPeak();
  ULONG GetReportedOverloads() const;

  SHORT GetMasterGain() const { return m_MasterGain; }
  SHORT GetGain(ULONG pair, ULONG channel) const { return m_Gain[pair][channel]; }
  UCHAR GetMute(ULONG pair, ULONG channel) const { return m_PairMute[pair][channel]; }
  CHalRegister* GetMixRegister(ULONG k) { return &m_MixRegisters[k]; }
  CHalRegister* GetControlRegister() { return &m_ControlRegister; }
  CHalRegister* GetStatusRegister() { return &m_StatusRegister; }

  // The one-byte gain code for a total gain in tenth-dB (0 = +12 dB, 24 = 0 dB, 216 = -96 dB).
  static UCHAR GainCode(LONG totalGain);

 private:
  void Refresh(ULONG k);
  void RefreshAll();
  UCHAR Code(ULONG pair, ULONG channel) const;

  CHalRegister m_MixRegisters[kRegisters];
  CHalRegister m_ControlRegister;
  CHalRegister m_StatusRegister;
  SHORT m_Gain[kPairs][2] = {};
  UCHAR m_PairMute[kPairs][2] = {};
  SHORT m_MasterGain = 0;
};
