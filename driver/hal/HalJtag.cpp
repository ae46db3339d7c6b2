/*
 * Plays a JTAG byte code through a few bits of a card register. Run resets the TAP, then fetches
 * one opcode at a time with JtagPort::ReadByte and hands it to Execute, which reads the operands
 * into JtagPlayerState and calls Shift or GotoState; these turn the work into clock pulses on the
 * port. Sizes, masks, expected values and wait times stay in the state from one command to the
 * next, so the order of commands in a program matters. The port must be bound with Init before a
 * run, and the first result other than JTAG_OK ends it.
 */
#include "HalJtag.h"

#include "HalAdapter.h"
#include "HalRegisterAccess.h"

namespace {

// Register numbers count ULONGs from the register base, not bytes.
constexpr ULONG kRegControl = 64;
constexpr ULONG kRegStatus = 66;
constexpr UCHAR kTdiBit = 1u << 4;
constexpr UCHAR kTmsBit = 1u << 5;
constexpr UCHAR kTckBit = 1u << 6;
constexpr ULONG kTdoBit = 1u << 7;
constexpr ULONG kSettleReads = 50;
constexpr ULONG kReadsPerRunTestUnit = 10;

constexpr UCHAR kStateShift = 0x04;
constexpr UCHAR kStatePause = 0x02;
constexpr UCHAR kStateRegister = 0x30;  // DR or IR

// The count is not checked against the 12-byte array here; callers keep it at 10 or less by
// refusing shifts above 80 bits. Clearing the vector first leaves zeros beyond the bytes read.
bool ReadVector(JtagPort& port, ULONG bytes, JtagVector* v) {
  *v = JtagVector{};
  v->bytes = static_cast<USHORT>(bytes);
  for (ULONG i = 0; i < bytes; ++i) {
    if (!port.ReadByte(&v->data[i])) return false;
  }
  return true;
}

bool ReadValue(JtagPort& port, ULONG bytes, ULONG* value) {
  JtagVector v;
  if (!ReadVector(port, bytes, &v)) return false;
  *value = v.ToInt();
  return true;
}

}  // namespace

// Identification of the chain's programmable device and its user code. The chain holds that
// device (8 instruction bits, nearest TDI) and another in bypass (5 instruction bits), so every
// data shift carries one bypass bit first.
const UCHAR kJtagUserCodeProgram[] = {
    XREPEAT, 8, XSTATE, JTAG_RUN_TEST_IDLE, XRUNTEST, 0, 0, 0, 0,
    XSIR, 13, 0x1F, 0xFF,  // both devices in bypass
    XSIR, 13, 0x1F, 0xDF,  // identification code
    XSDRSIZE, 0, 0, 0, 33,
    XTDOMASK, 0x00, 0x01, 0xF1, 0xFF, 0xFF,
    XSDRTDO, 0x01, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x0A, 0x04, 0xA1, 0x26,
    XSIR, 13, 0x1F, 0xFF,
    XSIR, 13, 0x1D, 0x1F,
    XSDRSIZE, 0, 0, 0, 7,
    XTDOMASK, 0x00,
    XSDRTDO, 0x08, 0x00,
    XSDRSIZE, 0, 0, 0, 17,
    XTDOMASK, 0x00, 0x00, 0x00,
    XSDRTDO, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
    XSIR, 13, 0x1F, 0xBF,  // user code
    XSDRSIZE, 0, 0, 0, 33,
    XTDOMASK, 0x01, 0xFF, 0xFF, 0xFF, 0xFF,
    XSDRTDO, 0x01, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // fails: leaves the code captured
    XSIR, 13, 0x1F, 0xFF,
    XCOMPLETE,
};

// ---- JtagVector ----

ULONG JtagVector::ToInt() const {
  ULONG v = 0;
  for (ULONG i = 0; i < bytes && i < JTAG_MAX_VECTOR_BYTES; ++i) v = (v << 8) | data[i];
  return v;
}

// A 33-bit capture fills five bytes; ToInt would push the first one out, so such a value needs
// this form.
ULONGLONG JtagVector::ToInt64() const {
  ULONGLONG v = 0;
  for (ULONG i = 0; i < bytes && i < JTAG_MAX_VECTOR_BYTES; ++i) v = (v << 8) | data[i];
  return v;
}

// A differing bit counts only where the mask has a 1: expected 0x0A against captured 0x0B gives
// 0x01, which a mask byte of 0xFE clears. A capture of no bytes compares equal.
bool JtagVector::Equal(const JtagVector& expected, const JtagVector& captured, const JtagVector* mask) {
  for (ULONG i = 0; i < captured.bytes && i < JTAG_MAX_VECTOR_BYTES; ++i) {
    UCHAR diff = static_cast<UCHAR>(expected.data[i] ^ captured.data[i]);
    if (mask != nullptr) diff &= mask->data[i];
    if (diff != 0) return false;
  }
  return true;
}

// ---- JtagPort ----

void JtagPort::Init(CHalAdapter* adapter, const UCHAR* program, ULONG length) {
  m_Adapter = adapter;
  m_Program = program;
  // Without a program the length is 0, so the first ReadByte fails and Run returns
  // JTAG_ILLEGAL_COMMAND. Without registers, writes and waits do nothing and ReadTdo returns 1.
  m_Length = program != nullptr ? length : 0;
  m_Position = 0;
  volatile ULONG* regs = adapter != nullptr ? adapter->GetRegisters() : nullptr;
  m_Control = regs != nullptr ? regs + kRegControl : nullptr;
  m_Status = regs != nullptr ? regs + kRegStatus : nullptr;
  m_Bits = kTmsBit;
}

void JtagPort::WriteControl() {
  // The pointer test must come first: m_Control is set only when there is an adapter, so it also
  // guards the call on m_Adapter.
  if (m_Control == nullptr || m_Adapter->IsGone()) return;
  HalWriteRegister(m_Control, m_Bits);
}

// Run does not call this; after a run the lines keep their last levels until the caller releases
// them.
void JtagPort::Release() {
  m_Bits = 0;
  WriteControl();
}

void JtagPort::SetSignal(Signal signal, ULONG value) {
  const UCHAR bit = signal == TDI ? kTdiBit : signal == TMS ? kTmsBit : kTckBit;
  m_Bits = static_cast<UCHAR>(value ? (m_Bits | bit) : (m_Bits & ~bit));
  // TDI and TMS only change m_Bits here and reach the card with the next clock write.
  if (signal != TCK || m_Control == nullptr) return;
  WriteControl();
  for (ULONG i = 0; i < kSettleReads; ++i) HalReadRegister(m_Control);
}

// The first write puts the new TDI and TMS out while the clock is low, so they are settled before
// the rising edge on which the chain samples them. The falling edge then brings out the next TDO
// bit.
void JtagPort::PulseClock() {
  SetSignal(TCK, 0);
  SetSignal(TCK, 1);
  SetSignal(TCK, 0);
}

void JtagPort::ClockTms(ULONG value) {
  SetSignal(TMS, value);
  PulseClock();
}

ULONG JtagPort::ReadTdo() {
  if (m_Status == nullptr) return 1;
  return (HalReadRegister(m_Status) & kTdoBit) ? 1 : 0;
}

void JtagPort::Wait(ULONG n) {
  if (m_Control == nullptr) return;
  // The product is formed in 64 bits because a large n would wrap in 32: 500,000,000 units are
  // 5,000,000,000 reads.
  for (ULONGLONG i = 0; i < ULONGLONG(n) * kReadsPerRunTestUnit; ++i) HalReadRegister(m_Control);
}

bool JtagPort::ReadByte(UCHAR* value) {
  if (m_Position >= m_Length) return false;
  *value = m_Program[m_Position++];
  return true;
}

// ---- JtagPlayer ----

ULONG JtagPlayer::GotoState(JtagPort& port, JtagPlayerState& state, UCHAR target) {
  const UCHAR current = state.tapState;
  if (target == JTAG_TEST_LOGIC_RESET) {
    // Five clocks with TMS high reach reset from any TAP state. This test stands before the
    // comparison with the current state because a new run records reset while the real TAP may be
    // elsewhere.
    for (int i = 0; i < 5; ++i) port.ClockTms(1);
  } else if (target == current) {
    return JTAG_OK;
  } else if (target == JTAG_PAUSE_DR || target == JTAG_PAUSE_IR) {
    // A pause is reached only from the shift of its own register.
    state.tapState = target;
    // The register bits of the target select the shift state required: for Pause-DR, 0x12 & 0x30
    // is 0x10, and with 0x04 that gives 0x14, Shift-DR.
    if (current != ((target & kStateRegister) | kStateShift)) return JTAG_ILLEGAL_STATE;
    port.ClockTms(1);
    port.ClockTms(0);
    return JTAG_OK;
  } else if (target == JTAG_RUN_TEST_IDLE || target == JTAG_SHIFT_DR || target == JTAG_SHIFT_IR) {
    if (current & (kStateShift | kStatePause)) {
      // Resuming the same register's shift must avoid Update and Capture, which would end the scan
      // and load the register anew.
      if ((target & kStateShift) && current == ((target & kStateRegister) | kStatePause)) {
        port.ClockTms(1);  // Exit2
        port.ClockTms(0);  // back to Shift
        state.tapState = target;
        return JTAG_OK;
      }
      port.ClockTms(1);  // Exit1 / Exit2
      port.ClockTms(1);  // Update
    }
    if (target == JTAG_RUN_TEST_IDLE) {
      port.ClockTms(0);
    } else {
      // Select-DR follows directly from Run-Test/Idle or Update, but from reset one clock with TMS
      // low must lead to Idle first.
      if (current == JTAG_TEST_LOGIC_RESET) port.ClockTms(0);
      port.ClockTms(1);                                 // Select-DR
      if (target == JTAG_SHIFT_IR) port.ClockTms(1);    // Select-IR
      port.ClockTms(0);                                 // Capture
      port.ClockTms(0);                                 // Shift
    }
  } else {
    // Not a state the player knows: nothing is clocked and the TAP stays where it is.
    return JTAG_ILLEGAL_STATE;
  }
  state.tapState = target;
  return JTAG_OK;
}

ULONG JtagPlayer::Shift(JtagPort& port, JtagPlayerState& state, UCHAR start, ULONG bits, const JtagVector& tdi,
                        JtagVector* captured, const JtagVector* expected, const JtagVector* mask, UCHAR end,
                        ULONG runTestTime, UCHAR repeats) {
  ULONG result;
  // With no bits there is no scan and no compare, only the wait; this is the case for a data shift
  // before any XSDRSIZE.
  if (bits == 0) {
    if (runTestTime != 0) {
      if ((result = GotoState(port, state, JTAG_RUN_TEST_IDLE)) != JTAG_OK) return result;
      port.Wait(runTestTime);
    }
    return JTAG_OK;
  }
  const ULONG bytes = (bits + 7) / 8;
  for (ULONG attempt = 0;; ++attempt) {
    if ((result = GotoState(port, state, start)) != JTAG_OK) return result;
    if (captured != nullptr) {
      *captured = JtagVector{};
      captured->bytes = static_cast<USHORT>(bytes);
    }
    // Least significant bit first, from the last byte; the last bit is clocked by the TMS
    // transition that leaves the shift state.
    for (ULONG k = 0; k < bits; ++k) {
      // For 33 bits in five bytes, k = 0 is bit 0 of data[4] and k = 32 is bit 0 of data[0].
      const ULONG index = bytes - 1 - k / 8;
      const UCHAR mask8 = static_cast<UCHAR>(1u << (k % 8));
      // TDO is read before the pulse, since the clock moves the chain on to its next bit.
      if (captured != nullptr && port.ReadTdo()) captured->data[index] |= mask8;
      port.SetSignal(JtagPort::TDI, (tdi.data[index] & mask8) ? 1 : 0);
      if (k + 1 < bits) port.PulseClock();
    }
    const bool match = expected == nullptr || captured == nullptr || JtagVector::Equal(*expected, *captured, mask);
    // Staying in the shift state means no transition clocks the last bit, so it gets its own
    // pulse; TMS is still low from entering the state.
    if (start == end) {
      port.PulseClock();
    } else {
      if (!match && runTestTime != 0 && attempt < repeats) {
        if ((result = GotoState(port, state, JTAG_PAUSE_DR)) != JTAG_OK) return result;
        if ((result = GotoState(port, state, JTAG_SHIFT_DR)) != JTAG_OK) return result;
        // Each retry waits a quarter longer, 100 units becoming 125 and then 156. The parameter is
        // a copy, so the next command starts again from the program's value.
        runTestTime += runTestTime >> 2;
      } else if ((result = GotoState(port, state, end)) != JTAG_OK) {
        return result;
      }
    }
    if (runTestTime != 0) {
      if ((result = GotoState(port, state, JTAG_RUN_TEST_IDLE)) != JTAG_OK) return result;
      port.Wait(runTestTime);
    }
    if (match) return JTAG_OK;
    // The first try is not a repeat: with XREPEAT 8 a compare that keeps failing is shifted nine
    // times and returns JTAG_MAX_RETRIES, while with 0 it is shifted once and returns
    // JTAG_TDO_MISMATCH.
    if (attempt >= repeats) return repeats != 0 ? JTAG_MAX_RETRIES : JTAG_TDO_MISMATCH;
  }
}

ULONG JtagPlayer::Execute(JtagPort& port, JtagPlayerState& s) {
  JtagVector v;
  ULONG value = 0;
  UCHAR byte = 0;
  switch (s.opcode) {
    case XCOMPLETE:
      s.complete = true;
      return JTAG_OK;
    case XTDOMASK:
      // The mask's length comes from the last XSDRSIZE, so the size has to be set first.
      return ReadVector(port, s.drBytes, &s.tdoMask) ? JTAG_OK : JTAG_ILLEGAL_COMMAND;
    case XSIR:
      if (!port.ReadByte(&byte)) return JTAG_ILLEGAL_COMMAND;
      // Checked before the operand is read, as one byte could ask for 255 bits, or 32 bytes, more
      // than a vector holds.
      if (byte > JTAG_MAX_SHIFT_BYTES * 8) return JTAG_DATA_OVERFLOW;
      if (!ReadVector(port, (byte + 7u) / 8, &v)) return JTAG_ILLEGAL_COMMAND;
      return Shift(port, s, JTAG_SHIFT_IR, byte, v, nullptr, nullptr, nullptr, s.endIr, s.runTestTime, 0);
    // Compares with the expected value and mask left by earlier commands.
    case XSDR:
      if (!ReadVector(port, s.drBytes, &s.tdi)) return JTAG_ILLEGAL_COMMAND;
      return Shift(port, s, JTAG_SHIFT_DR, s.drBits, s.tdi, &s.tdoCaptured, &s.tdoExpected, &s.tdoMask, s.endDr,
                   s.runTestTime, s.maxRepeats);
    case XRUNTEST:
      if (!ReadValue(port, 4, &value)) return JTAG_ILLEGAL_COMMAND;
      s.runTestTime = value;
      return JTAG_OK;
    case XREPEAT:
      if (!port.ReadByte(&byte)) return JTAG_ILLEGAL_COMMAND;
      s.maxRepeats = byte;
      return JTAG_OK;
    case XSDRSIZE:
      if (!ReadValue(port, 4, &value)) return JTAG_ILLEGAL_COMMAND;
      if (value > JTAG_MAX_SHIFT_BYTES * 8) return JTAG_DATA_OVERFLOW;
      s.drBits = value;
      s.drBytes = static_cast<USHORT>((value + 7) / 8);
      return JTAG_OK;
    case XSDRTDO:
      if (!ReadVector(port, s.drBytes, &s.tdi) || !ReadVector(port, s.drBytes, &s.tdoExpected)) {
        return JTAG_ILLEGAL_COMMAND;
      }
      return Shift(port, s, JTAG_SHIFT_DR, s.drBits, s.tdi, &s.tdoCaptured, &s.tdoExpected, &s.tdoMask, s.endDr,
                   s.runTestTime, s.maxRepeats);
    // XSDRB and XSDRC stay in Shift-DR, where the next GotoState clocks nothing, so a series
    // closed by XSDRE forms one long scan.
    case XSDRB:
    case XSDRC:
    case XSDRE:
      if (!ReadVector(port, s.drBytes, &s.tdi)) return JTAG_ILLEGAL_COMMAND;
      return Shift(port, s, JTAG_SHIFT_DR, s.drBits, s.tdi, nullptr, nullptr, nullptr,
                   s.opcode == XSDRE ? s.endDr : UCHAR(JTAG_SHIFT_DR), 0, 0);
    // These pieces compare without mask or repeats, so one wrong bit ends the run.
    case XSDRTDOB:
    case XSDRTDOC:
    case XSDRTDOE:
      if (!ReadVector(port, s.drBytes, &s.tdi) || !ReadVector(port, s.drBytes, &s.tdoExpected)) {
        return JTAG_ILLEGAL_COMMAND;
      }
      return Shift(port, s, JTAG_SHIFT_DR, s.drBits, s.tdi, &s.tdoCaptured, &s.tdoExpected, nullptr,
                   s.opcode == XSDRTDOE ? s.endDr : UCHAR(JTAG_SHIFT_DR), 0, 0);
    case XSTATE:
      if (!port.ReadByte(&byte)) return JTAG_ILLEGAL_COMMAND;
      return GotoState(port, s, byte);
    default:
      // 5, 6, 10, 11, 19 (XENDIR), 20 (XENDDR) and everything above: not served, so both end
      // states stay Run-Test/Idle.
      return JTAG_ILLEGAL_COMMAND;
  }
}

// The state is cleared but the port's position is not, so a second run needs Init again.
ULONG JtagPlayer::Run(JtagPort& port, JtagPlayerState& state) {
  state = JtagPlayerState{};
  state.result = GotoState(port, state, JTAG_TEST_LOGIC_RESET);
  while (state.result == JTAG_OK && !state.complete) {
    // A program that ends without XCOMPLETE stops at its last byte.
    if (!port.ReadByte(&state.opcode)) {
      state.result = JTAG_ILLEGAL_COMMAND;
      break;
    }
    // Counted before it executes, so a command that fails is included.
    ++state.commands;
    state.result = Execute(port, state);
  }
  return state.result;
}
