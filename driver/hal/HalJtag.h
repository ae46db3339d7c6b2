// JTAG byte-code player of the PCI cards. The card's JTAG chain hangs off bits of its control
// register (64: bit 4 TDI, bit 5 TMS, bit 6 TCK) and misc status register (66: bit 7 TDO); the
// player drives it from a serial-vector byte code (one opcode byte, then its operands, values
// most significant byte first). The adapter runs a built-in program with it to read the user code
// of the chain's programmable device, which holds the card's serial number.
//
// Port and player state live on the caller's stack: the HAL allocates nothing.
#pragma once

#include <platform/wintypes.h>

#include "HalStatus.h"

class CHalAdapter;

// Result codes of a run.
enum : ULONG {
  JTAG_OK = 0,
  JTAG_TDO_MISMATCH = 2,
  JTAG_MAX_RETRIES = 3,  // TDO mismatch after the allowed repeats
  JTAG_ILLEGAL_COMMAND = 4,
  JTAG_ILLEGAL_STATE = 5,
  JTAG_DATA_OVERFLOW = 6,
};

// Opcodes the player knows.
enum : UCHAR {
  XCOMPLETE = 0,
  XTDOMASK = 1,
  XSIR = 2,
  XSDR = 3,
  XRUNTEST = 4,
  XREPEAT = 7,
  XSDRSIZE = 8,
  XSDRTDO = 9,
  XSDRB = 12,
  XSDRC = 13,
  XSDRE = 14,
  XSDRTDOB = 15,
  XSDRTDOC = 16,
  XSDRTDOE = 17,
  XSTATE = 18,
};

// TAP states of the player: bit 4 DR, bit 5 IR, bit 1 Pause, bit 2 Shift.
enum : UCHAR {
  JTAG_TEST_LOGIC_RESET = 0,
  JTAG_RUN_TEST_IDLE = 1,
  JTAG_PAUSE_DR = 0x12,
  JTAG_SHIFT_DR = 0x14,
  JTAG_PAUSE_IR = 0x22,
  JTAG_SHIFT_IR = 0x24,
};

constexpr ULONG JTAG_MAX_VECTOR_BYTES = 12;
constexpr ULONG JTAG_MAX_SHIFT_BYTES = 10;  // 80 bits

// A bit vector, most significant byte first.
struct JtagVector {
  USHORT bytes = 0;
  UCHAR data[JTAG_MAX_VECTOR_BYTES] = {};

  // The bytes into a 32-bit value; bytes beyond four shift out of the top.
  ULONG ToInt() const;
  // The whole vector as a 64-bit value (up to eight bytes; more shift out of the top).
  ULONGLONG ToInt64() const;
  // Captured equals expected over the captured length, in the bits the mask sets (all without one).
  static bool Equal(const JtagVector& expected, const JtagVector& captured, const JtagVector* mask);
};

class JtagPort {
 public:
  enum Signal { TDI, TMS, TCK };

  // Binds the control and status registers of the adapter and the program (not owned); position
  // 0, every port bit 0 but TMS 1 (written with the next clock).
  void Init(CHalAdapter* adapter, const UCHAR* program, ULONG length);
  // The chain's lines low: register 64 := 0.
  void Release();

  // Only a TCK change writes register 64 (the three port bits, every other bit 0) and lets the
  // lines settle for 50 reads of it.
  void SetSignal(Signal signal, ULONG value);
  void PulseClock();
  void ClockTms(ULONG value);
  ULONG ReadTdo();
  // n run-test units of 10 reads of register 64.
  void Wait(ULONG n);
  // The next program byte; false past the program's end.
  bool ReadByte(UCHAR* value);

 private:
  void WriteControl();

  CHalAdapter* m_Adapter = nullptr;
  const UCHAR* m_Program = nullptr;
  ULONG m_Length = 0;
  ULONG m_Position = 0;
  volatile ULONG* m_Control = nullptr;  // register 64
  volatile ULONG* m_Status = nullptr;   // register 66
  UCHAR m_Bits = 0;
};

struct JtagPlayerState {
  bool complete = false;
  UCHAR opcode = 0;
  ULONG commands = 0;  // read so far, XCOMPLETE included
  ULONG result = 0;
  UCHAR tapState = JTAG_TEST_LOGIC_RESET;
  UCHAR endIr = JTAG_RUN_TEST_IDLE;
  UCHAR endDr = JTAG_RUN_TEST_IDLE;
  UCHAR maxRepeats = 0;
  ULONG runTestTime = 0;
  ULONG drBits = 0;
  USHORT drBytes = 0;
  JtagVector tdi;
  JtagVector tdoExpected;
  JtagVector tdoCaptured;
  JtagVector tdoMask;
};

class JtagPlayer {
 public:
  // Runs the port's program from the start: returns the result code (also in the state).
  static ULONG Run(JtagPort& port, JtagPlayerState& state);
  // Moves the TAP to a state, clocking the TMS values on the way.
  static ULONG GotoState(JtagPort& port, JtagPlayerState& state, UCHAR target);
  // Shifts 'bits' bits of 'tdi' from 'start' and ends in 'end'; captures TDO when asked and
  // compares it with 'expected' (under 'mask' when given), repeating a mismatch up to 'repeats'
  // times.
  static ULONG Shift(JtagPort& port, JtagPlayerState& state, UCHAR start, ULONG bits, const JtagVector& tdi,
                     JtagVector* captured, const JtagVector* expected, const JtagVector* mask, UCHAR end,
                     ULONG runTestTime, UCHAR repeats);

 private:
  static ULONG Execute(JtagPort& port, JtagPlayerState& state);
};

// The built-in program that reads the user code of the card's programmable device.
extern const UCHAR kJtagUserCodeProgram[104];
// Commands it runs before the user-code read fails its compare, as it must.
constexpr ULONG JTAG_USER_CODE_COMMANDS = 20;
