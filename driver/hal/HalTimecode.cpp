/*
 * Reads LTC on one instance and generates it on the other, with IsGenerator picking the side.
 * Service is the per-buffer entry: the reader decodes the given buffer into m_Position and infers
 * the frame rate from the frame numbers, while the generator encodes m_Position, steps it by one
 * frame and then compares itself with MIDI time code. Both sides set their control bits in one LTC
 * register obtained from the adapter. The generator has to be stopped before its rate or position
 * is set, and the rate comes before drop frame and position because both are checked against it.
 */
#include "HalTimecode.h"

#include <vorn_ids.h>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalMidiDevice.h"
#include "HalRegisterAccess.h"
#include "HalRegisters.h"

namespace {

constexpr ULONG kNoTimecode = 0xFFFFFFFF;
constexpr ULONG kChaseLimitSeconds = 2;

// Splits a value below 100 into its two decimal digits: 29 puts 2 in the tens field and 9 in the
// units. Field does the reverse.
ULONG Bcd(ULONG v) { return ((v / 10) << HAL_LTC_TENS_SHIFT) | (v % 10); }
// The tens mask keeps flag bits of the same word out of the number: callers pass 3 for frames and
// hours, whose tens reach 2, and 7 for seconds and minutes, whose tens reach 5.
ULONG Field(ULONG w, ULONG tensMask) { return (w & HAL_LTC_UNITS_MASK) + ((w >> HAL_LTC_TENS_SHIFT) & tensMask) * 10; }

}  // namespace

UCHAR HalLastFrame(ULONG rateCode) {
  switch (rateCode) {
    case 0: return 23;
    case 1: return 24;
    default: return 29;
  }
}

bool HalTimecodeValid(ULONG position, ULONG rateCode) {
  const HalTimecodePosition p = HalTimecodePosition::FromWord(position);
  // The rate code is tested as well, because HalLastFrame answers 29 even for a code above 3.
  return rateCode <= 3 && p.frames <= HalLastFrame(rateCode) && p.seconds < 60 && p.minutes < 60 && p.hours < 24;
}

// Carries from frames up to hours and returns at the first field that does not wrap. The new frame
// number depends on the old seconds and minutes, so it is chosen before they are stepped: at code
// 2 with drop frame, 00:00:59:29 becomes 00:01:00:02, but 00:09:59:29 becomes 00:10:00:00.
ULONG HalTimecodeAdvance(ULONG position, ULONG rateCode, bool dropFrame) {
  HalTimecodePosition p = HalTimecodePosition::FromWord(position);
  if (++p.frames <= HalLastFrame(rateCode)) return p.Word();
  // Drop frame skips frames 0 and 1 of every minute but each tenth.
  p.frames = (rateCode >= 2 && dropFrame && p.seconds == 59 && p.minutes % 10 != 9) ? 2 : 0;
  if (++p.seconds < 60) return p.Word();
  p.seconds = 0;
  if (++p.minutes < 60) return p.Word();
  p.minutes = 0;
  if (++p.hours >= 24) p.hours = 0;
  return p.Word();
}

CHalRegister* CHalTimecode::Ltc() { return m_Adapter->GetLtcRegister(); }

void CHalTimecode::Notify(USHORT control) {
  m_Adapter->GetMixer()->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, control);
}

HalStatus CHalTimecode::Init(CHalAdapter* adapter, ULONG instance) {
  CHalDevice::Init(adapter, instance);
  m_Open = true;
  m_Position = 0;
  m_DropFrame = 1;
  m_ReaderRateCode = 2;
  m_LastFrame = 0;
  m_Updated = 0;
  m_Resync = 0;
  if (instance == 0) {
    volatile ULONG* window = adapter->GetRegisters();
    // Only the reader binds these two registers; the generator works through the shared LTC
    // register and its buffers.
    m_Status.Init(adapter, window + HAL_REG_LTC_READER_STATUS, HAL_REG_READ_ONLY);
    m_Period.Init(adapter, window + HAL_REG_LTC_READER_PERIOD, HAL_REG_READ_ONLY);
    Ltc()->SetBits(HAL_LTC_READER_ENABLE, true);
  } else {
    SetDefaults();
  }
  return HAL_SUCCESS;
}

HalStatus CHalTimecode::Close() {
  if (IsGenerator() && IsRunning()) Stop();
  m_Open = false;
  SetStopped();
  return HAL_SUCCESS;
}

// ---- Reader ----

UCHAR CHalTimecode::IsLocked() {
  // 255 means the question does not apply. Callers compare with 1, so a generator counts as not
  // locked.
  if (IsGenerator()) return 255;
  if (m_Status.Read() & HAL_LTC_LOCKED) return 1;
  // Without lock, what was learned from the old signal is dropped, so a stale last frame cannot
  // decide the next rate. Asking for the lock state therefore also clears the drop frame and
  // updated flags.
  m_DropFrame = 0;
  m_LastFrame = 0;
  m_Updated = 0;
  return 0;
}

ULONG CHalTimecode::GetDirection() {
  if (IsGenerator() || IsLocked() != 1) return 0xFFFFFFFF;
  return (m_Status.Read() & HAL_LTC_DIRECTION) ? 1 : 0;
}

HalStatus CHalTimecode::GetFrameRate(ULONG* code) {
  if (IsGenerator()) return HAL_BAD_ARGUMENT;
  if (IsLocked() != 1) return HAL_NOT_AVAILABLE;
  *code = m_ReaderRateCode;
  return HAL_SUCCESS;
}

HalStatus CHalTimecode::GetRate(ULONG* out) {
  *out = HAL_LTC_PERIOD_CLOCK;
  if (IsGenerator()) {
    *out = m_Rate;
    return HAL_SUCCESS;
  }
  if (IsLocked() != 1) return HAL_NOT_AVAILABLE;
  // The register holds the period less one. Adding half the divisor rounds to the nearest rate: a
  // clock of 1000 and a period of 400 would give 1200 / 400 = 3, where plain division gives 2.
  const ULONG a = (m_Period.Read() & HAL_LTC_PERIOD_MASK) + 1;
  m_Rate = (a / 2 + HAL_LTC_PERIOD_CLOCK) / a;
  *out = m_Rate;
  return HAL_SUCCESS;
}

HalStatus CHalTimecode::SetMidiAssist(bool on) {
  if (IsGenerator()) return HAL_BAD_ARGUMENT;
  Ltc()->SetBits(HAL_LTC_MIDI_ASSIST, on);
  return HAL_SUCCESS;
}

void CHalTimecode::Decode(ULONG bufferIndex) {
  volatile ULONG* buffer = m_Adapter->GetRegisters() + HAL_REG_LTC_READER_BUFFER + 4 * bufferIndex;
  ULONG w[4];
  for (ULONG i = 0; i < 4; ++i) w[i] = HalReadRegister(buffer, i);
  HalTimecodePosition p;
  // The extra masks bound each field to the bits its range needs, five for frames and hours and
  // six for seconds and minutes, whatever digits the hardware delivers.
  p.frames = static_cast<UCHAR>(Field(w[0], 3) & 0x1F);
  m_DropFrame = (w[0] & HAL_LTC_DROP_FRAME) ? 1 : 0;
  p.seconds = static_cast<UCHAR>(Field(w[1], 7) & 0x3F);
  p.minutes = static_cast<UCHAR>(Field(w[2], 7) & 0x3F);
  p.hours = static_cast<UCHAR>(Field(w[3], 3) & 0x1F);
  m_Position = p.Word();
  m_Updated = 1;
  // Frame numbers up to 22 occur at every rate, so only higher ones are remembered. With frames
  // counting up, 23 followed by 0 means code 0, and 23, 24, 0 means code 1. A second ending at 29
  // leaves the drop frame flag to choose 2 or 3.
  if (p.frames > 22) m_LastFrame = p.frames;
  if (p.frames == 0) {
    m_ReaderRateCode = m_LastFrame == 23 ? 0 : m_LastFrame == 24 ? 1 : (m_DropFrame ? 2 : 3);
  }
}

// ---- Generator ----

HalStatus CHalTimecode::SetFrameRate(ULONG code) {
  if (!IsGenerator()) return HAL_BAD_ARGUMENT;
  if (IsRunning()) return HAL_NOT_AVAILABLE;
  if (code > 3) return HAL_BAD_ARGUMENT;
  const UCHAR oldDrop = m_DropFrame;
  // Drop frame exists only for codes 2 and 3, so a slower rate switches it off, and listeners are
  // told only if that changed the flag.
  if (code < 2) m_DropFrame = 0;
  Ltc()->WriteMasked(code << HAL_LTC_RATE_SHIFT, HAL_LTC_RATE_MASK);
  m_LastFrame = HalLastFrame(code);
  m_Rate = code;
  if (m_DropFrame != oldDrop) Notify(CONTROL_LTCOUT_DROPFRAME);
  return HAL_SUCCESS;
}

HalStatus CHalTimecode::SetDropFrame(ULONG on) {
  if (!IsGenerator()) return HAL_BAD_ARGUMENT;
  if (m_Rate == 2 || m_Rate == 3) {
    m_DropFrame = on != 0 ? 1 : 0;
    return HAL_SUCCESS;
  }
  m_DropFrame = 0;
  return HAL_BAD_ARGUMENT;
}

HalStatus CHalTimecode::SetSyncSource(ULONG source) {
  if (!IsGenerator() || source > 1) return HAL_BAD_ARGUMENT;
  Ltc()->WriteMasked(source << HAL_LTC_SYNC_SOURCE_SHIFT, HAL_LTC_SYNC_SOURCE_MASK);
  m_SyncSource = source;
  return HAL_SUCCESS;
}

// A position the generator cannot count from (fields past the last frame, 59, 59, 23) would
// spill into the neighbouring LTC bits and never wrap: refused.
HalStatus CHalTimecode::SetPosition(ULONG position) {
  if (!IsGenerator()) return HAL_BAD_ARGUMENT;
  if (IsRunning()) return HAL_NOT_AVAILABLE;
  if (!HalTimecodeValid(position, m_Rate)) return HAL_OUT_OF_RANGE;
  m_Position = position;
  return HAL_SUCCESS;
}

void CHalTimecode::Encode(ULONG bufferIndex) {
  volatile ULONG* buffer = m_Adapter->GetRegisters() + HAL_REG_LTC_GENERATOR_BUFFER + 4 * bufferIndex;
  const HalTimecodePosition p = HalTimecodePosition::FromWord(m_Position);
  HalWriteRegister(buffer, 0, Bcd(p.frames) | (m_DropFrame ? HAL_LTC_DROP_FRAME : 0));
  HalWriteRegister(buffer, 1, Bcd(p.seconds));
  HalWriteRegister(buffer, 2, Bcd(p.minutes));
  HalWriteRegister(buffer, 3, Bcd(p.hours));
  // m_Position is left at the next frame to encode, so it runs ahead of what has been handed to
  // the hardware.
  m_Position = HalTimecodeAdvance(m_Position, m_Rate, m_DropFrame != 0);
}

HalStatus CHalTimecode::Start() {
  if (!IsGenerator()) return HAL_BAD_ARGUMENT;
  if (!m_Open) return HAL_NOT_OPEN;
  // Both buffers are filled before the run bit is set, so the hardware finds valid frames from the
  // outset. Starting at 01:00:00:00 puts frames 0 and 1 in the buffers and leaves m_Position at
  // frame 2.
  Encode(0);
  Encode(1);
  Ltc()->SetBits(HAL_LTC_GENERATOR_RUN, true);
  return SetRunning();
}

HalStatus CHalTimecode::Stop() {
  if (!IsGenerator()) return HAL_BAD_ARGUMENT;
  Ltc()->SetBits(HAL_LTC_GENERATOR_RUN, false);
  m_Resync = 0;
  return SetStopped();
}

HalStatus CHalTimecode::SetDefaults() {
  if (!IsGenerator()) return HAL_BAD_ARGUMENT;
  // Stopping comes first because SetFrameRate and SetPosition refuse while running. Rate 2 is set
  // before drop frame, which is accepted only at codes 2 and 3.
  Stop();
  SetFrameRate(2);
  SetDropFrame(1);
  SetSyncSource(0);
  SetPosition(0);
  return HAL_SUCCESS;
}

// Follows received MIDI time code: a drift above two seconds stops the generator (the next full
// time code starts it again at the right place), and so does the end of the time code.
void CHalTimecode::Chase() {
  CHalMidiDevice* midi = m_Adapter->GetMidiOutDevice(0);
  ULONG timecode = kNoTimecode;
  if (midi != nullptr && midi->GetTimecode(&timecode) == HAL_SUCCESS) {
    // The call succeeded but gave no position, so the generator keeps counting and m_Resync is
    // left as it was.
    if (timecode == kNoTimecode) return;
    m_Resync = 1;
    const LONG here = static_cast<LONG>(HalTimecodePosition::FromWord(m_Position).Seconds());
    const LONG there = static_cast<LONG>(HalTimecodePosition::FromWord(timecode).Seconds());
    // Whole seconds are compared and frames are ignored: a difference of 2 is tolerated and 3
    // stops the generator.
    const LONG difference = here > there ? here - there : there - here;
    if (difference > static_cast<LONG>(kChaseLimitSeconds)) {
      Stop();
      midi->InvalidateTimecode();
      Notify(CONTROL_LTCOUT_ENABLE);
    }
  } else if (m_Resync) {
    // Only a generator that has followed MIDI time code stops when it ends; one running on its own
    // is left alone. Stop clears m_Resync, so this happens once per loss.
    Stop();
    Notify(CONTROL_LTCOUT_ENABLE);
  }
}

HalStatus CHalTimecode::Service(ULONG bufferIndex) {
  if (bufferIndex > 1) return HAL_BAD_ARGUMENT;
  if (IsGenerator()) {
    // Encoding goes first, so the buffer is refilled even on the pass where Chase stops the
    // generator.
    Encode(bufferIndex);
    Chase();
  } else {
    Decode(bufferIndex);
  }
  return HAL_SUCCESS;
}

// ---- Controls ----

HalStatus CHalTimecode::GetControl(USHORT control, ULONG* out) {
  const USHORT id = m_Adapter->GetDeviceId();
  if (id < 0x20 || id > 0x22) return HAL_NOT_SUPPORTED;
  switch (control) {
    case CONTROL_LTCIN_LOCKED: *out = IsLocked(); return HAL_SUCCESS;
    case CONTROL_LTCIN_DIRECTION: *out = GetDirection(); return HAL_SUCCESS;
    case CONTROL_LTCIN_DROPFRAME:
    case CONTROL_LTCOUT_DROPFRAME: *out = m_DropFrame; return HAL_SUCCESS;
    case CONTROL_LTCIN_FRAMERATE:
    case CONTROL_LTCOUT_FRAMERATE: GetRate(out); return HAL_SUCCESS;
    case CONTROL_LTCIN_POSITION:
    case CONTROL_LTCOUT_POSITION: *out = m_Position; return HAL_SUCCESS;
    case CONTROL_LTCOUT_ENABLE: *out = IsRunning() ? 1 : 0; return HAL_SUCCESS;
    case CONTROL_LTCOUT_SYNCSOURCE: *out = m_SyncSource; return HAL_SUCCESS;
    default: return HAL_NOT_SUPPORTED;
  }
}

// Each operation's refusal is passed back (a caller restoring state goes on past it).
HalStatus CHalTimecode::SetControl(USHORT control, ULONG value) {
  switch (control) {
    case CONTROL_LTCOUT_ENABLE: return value == 0 ? Stop() : Start();
    case CONTROL_LTCOUT_FRAMERATE: return SetFrameRate(value);
    case CONTROL_LTCOUT_DROPFRAME: return SetDropFrame(value);
    case CONTROL_LTCOUT_SYNCSOURCE: return SetSyncSource(value);
    case CONTROL_LTCOUT_POSITION: return SetPosition(value);
    default: return HAL_NOT_SUPPORTED;
  }
}
