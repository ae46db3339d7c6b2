// MIDI devices of a card: device 0 is the input (card to host), device 1 the output (host to card).
//
// Hardware MIDI (the Thunderbolt bridges): bytes move through the bridge's MIDI registers 76-79 and
// the input is drained when the bridge raises its MIDI interrupt. Time-code MIDI (every other
// model): the input produces MIDI time code, the output interprets what the host sends.
//
// The input ring has one writer (Service and PutByte, in the deferred interrupt pass) and one
// reader (Read, in the requesting thread); each side moves only its own index.
#pragma once

#include "HalDevice.h"
#include "HalRegister.h"

class CHalTimecode;
class CHalVlink;

constexpr ULONG HAL_MIDI_RING_SIZE = 2048;

class CHalMidiDevice : public CHalDevice {
 public:
  CHalMidiDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG index);
  HalStatus Shutdown();  // adapter close: not running
  HalStatus Start();
  HalStatus Stop();
  bool IsInput() const { return m_IsInput; }
  bool IsHardware() const { return m_Hardware; }
  // Input: up to `capacity` received bytes into `data`, their number in *count.
  HalStatus Read(PUCHAR data, ULONG capacity, ULONG* count);
  // Output: sends `count` bytes; *written = the bytes that went out (all of them on success).
  // Bridges: 4 when the adapter is gone (a removed bridge reads all ones and is marked gone) while
  // waiting for the output register,
  // 22 when the register stays busy past the bound.
  HalStatus Write(const UCHAR* data, ULONG count, ULONG* written);
  // Input ring: one byte at the write index; dropped when the ring is full (unread bytes stay).
  void PutByte(UCHAR byte);
  bool HasInput() const;
  // Interrupt service of the input device: 0 LTC quarter frame, 1 expansion-port position,
  // 2 expansion-port MIDI byte, 3 bridge MIDI input.
  HalStatus Service(ULONG kind);

  // Output device: the last complete MIDI time code received (frames in bits 0-7, then seconds,
  // minutes, hours; 0xFFFFFFFF when none is valid) while it runs; 11 (out 0) otherwise.
  HalStatus GetTimecode(ULONG* out) const;
  void InvalidateTimecode() { m_Timecode = 0xFFFFFFFF; }
  USHORT GetRateCode() const { return m_RateCode; }

  CHalRegister* GetControlRegister() const { return m_Control; }
  CHalRegister* GetStatusRegister() const { return m_Status; }

 private:
  HalStatus WriteHardware(const UCHAR* data, ULONG count, ULONG* written);
  HalStatus WaitOutputFree();
  void DrainHardwareInput();
  void ClearRing();
  void EnableSource(bool on);
  void ParseByte(UCHAR byte);
  void ControlChange();
  void QuarterFrame(UCHAR data);
  void SendQuarterFrame(ULONG timecode, ULONG piece7Rate, bool fromReader);

  bool m_IsInput = false;
  bool m_Hardware = false;
  CHalRegister m_MidiOut;      // 76, output device
  CHalRegister m_MidiIn;       // 77, input device
  CHalRegister m_MidiControl;  // 78, input device
  CHalRegister m_MidiStatus;   // 79, input device
  CHalRegister* m_Control = nullptr;  // the input device's control and status registers
  CHalRegister* m_Status = nullptr;
  // Time-code MIDI.
  CHalTimecode* m_LtcReader = nullptr;
  CHalTimecode* m_LtcGenerator = nullptr;
  CHalVlink* m_Vlink = nullptr;
  ULONG m_AssembledBits = 0;
  ULONG m_Timecode = 0xFFFFFFFF;
  USHORT m_RateCode = 0;
  UCHAR m_PieceState = 0;  // input: the next piece to send; output: the pieces received
  bool m_SequenceError = false;
  ULONG m_SourcePort = 0;
  ULONG m_TimecodeSource = 0;
  ULONG m_Pending = 0;     // output: data bytes still missing from the message
  UCHAR m_Ring[HAL_MIDI_RING_SIZE] = {};
  ULONG m_WriteIndex = 0;
  ULONG m_ReadIndex = 0;
};
