#include "HalMidiDevice.h"

#include <vorn_ids.h>

#include <initializer_list>

#include "HalAdapter.h"
#include "HalCardMixer.h"
#include "HalDeadline.h"
#include "HalRegisters.h"
#include "HalTimecode.h"
#include "HalVlink.h"

namespace {

// A word of four MIDI bytes takes about 1.3 ms on the cable; the bridge's output register frees
// well inside this bound unless the bridge is stuck.
constexpr ULONGLONG kOutputWaitMicroseconds = 20000;
constexpr ULONG kOutputMaxPolls = 100000;
// Words drained in one service pass: the ring's worth, so a stuck status register cannot hold
// the deferred pass.
constexpr ULONG kMaxInputWords = HAL_MIDI_RING_SIZE / 4;
constexpr ULONG kRegisterGone = 0xFFFFFFFF;
constexpr ULONG kNoTimecode = 0xFFFFFFFF;
constexpr UCHAR kQuarterFrame = 0xF1;
constexpr UCHAR kAllPieces = 0xFF;
constexpr ULONG kVolumeStep = 517;         // four-register lines: 127 * 517 is full volume
constexpr ULONG kAttenuationMax = 254;     // eleven-register lines: attenuation 0 (full) - 254
constexpr LONG kGainOff = -960;            // sixteen-register lines: gain -960 (off) - 0
enum : ULONG { KIND_LTC = 0, KIND_VLINK_POSITION = 1, KIND_VLINK_MIDI = 2, KIND_HARDWARE = 3 };

ULONG LoadAcquire(const ULONG* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
void StoreRelease(ULONG* p, ULONG v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

}  // namespace

HalStatus CHalMidiDevice::Init(CHalAdapter* adapter, ULONG index) {
  m_IsInput = index == 0;
  m_Hardware = adapter != nullptr && (adapter->IsThunderbolt() || adapter->IsThunderbolt3());
  ClearRing();
  if (m_Hardware) {
    volatile ULONG* window = adapter->GetRegisters();
    auto at = [window](ULONG reg) { return window != nullptr ? window + reg : nullptr; };
    if (m_IsInput) {
      m_MidiIn.Init(adapter, at(HAL_REG_MIDI_IN), HAL_REG_READ_ONLY);
      m_MidiControl.Init(adapter, at(HAL_REG_MIDI_CONTROL), HAL_REG_WRITE_ONLY);
      m_MidiStatus.Init(adapter, at(HAL_REG_MIDI_STATUS), HAL_REG_READ_ONLY);
      m_Control = &m_MidiControl;
      m_Status = &m_MidiStatus;
    } else {
      m_MidiOut.Init(adapter, at(HAL_REG_MIDI_OUT), HAL_REG_WRITE_ONLY);
      CHalMidiDevice* in = adapter->GetMidiDevice(0);
      m_Control = in->GetControlRegister();
      m_Status = in->GetStatusRegister();
    }
    if (m_Control != nullptr) m_Control->Write(HAL_MIDI_CONTROL_INIT);
  } else if (adapter != nullptr) {
    m_PieceState = 0;
    m_Timecode = kNoTimecode;
    m_TimecodeSource = 0;
    m_Pending = 0;
    m_SequenceError = false;
    m_LtcReader = adapter->GetTimecodeIn();
    m_LtcGenerator = adapter->GetTimecodeOut();
    m_Vlink = adapter->GetVlink();
  }
  CHalDevice::Init(adapter, index);
  return HAL_SUCCESS;
}

void CHalMidiDevice::ClearRing() {
  StoreRelease(&m_WriteIndex, 0);
  StoreRelease(&m_ReadIndex, 0);
}

HalStatus CHalMidiDevice::Shutdown() { return SetStopped(); }

// Time-code input: what feeds it is switched on or off, only where it exists (the Corla has no
// LTC reader, the PCIe analog family no expansion ports).
void CHalMidiDevice::EnableSource(bool on) {
  if (m_TimecodeSource == 0) {
    if (m_LtcReader != nullptr) m_LtcReader->SetMidiAssist(on);
  } else if (m_TimecodeSource == 1 || m_TimecodeSource == 2) {
    if (m_Vlink != nullptr) m_Vlink->EnableMtcPosition(m_SourcePort, on);
  }
}

HalStatus CHalMidiDevice::Start() {
  ClearRing();
  if (m_Hardware) {
    if (m_Control != nullptr) {
      if (m_IsInput) {
        m_Control->WriteMasked(HAL_MIDI_CONTROL_IN_RUN, HAL_MIDI_CONTROL_IN_HELD | HAL_MIDI_CONTROL_IN_RUN);
      } else {
        m_Control->SetBits(HAL_MIDI_CONTROL_OUT_HELD, false);
      }
    }
  } else if (m_IsInput && m_Adapter != nullptr) {
    m_PieceState = 0;
    ULONG source = 2;
    m_Adapter->GetMtcSource(&source);
    m_TimecodeSource = source;
    if (source == 1 || source == 2) m_SourcePort = source - 1;
    EnableSource(true);
  } else {
    m_Timecode = kNoTimecode;
    m_Pending = 0;
  }
  return SetRunning();
}

HalStatus CHalMidiDevice::Stop() {
  if (m_Hardware) {
    if (m_Control != nullptr) {
      if (m_IsInput) {
        m_Control->SetBits(HAL_MIDI_CONTROL_IN_RUN, false);
        m_Control->SetBits(HAL_MIDI_CONTROL_IN_HELD, true);
      } else {
        m_Control->SetBits(HAL_MIDI_CONTROL_OUT_HELD, true);
      }
    }
  } else if (m_IsInput) {
    if (IsRunning()) EnableSource(false);
  } else {
    m_Timecode = kNoTimecode;
  }
  return SetStopped();
}

HalStatus CHalMidiDevice::GetTimecode(ULONG* out) const {
  if (m_IsInput || !IsRunning()) {
    *out = 0;
    return HAL_NOT_AVAILABLE;
  }
  *out = m_Timecode;
  return HAL_SUCCESS;
}

void CHalMidiDevice::PutByte(UCHAR byte) {
  const ULONG write = m_WriteIndex;
  const ULONG next = (write + 1) % HAL_MIDI_RING_SIZE;
  // A full ring keeps what is unread; the new byte is lost.
  if (next == LoadAcquire(&m_ReadIndex)) return;
  m_Ring[write] = byte;
  StoreRelease(&m_WriteIndex, next);
}

bool CHalMidiDevice::HasInput() const { return LoadAcquire(&m_ReadIndex) != LoadAcquire(&m_WriteIndex); }

HalStatus CHalMidiDevice::Read(PUCHAR data, ULONG capacity, ULONG* count) {
  *count = 0;
  if (!m_IsInput) return HAL_NOT_AVAILABLE;
  ULONG read = m_ReadIndex;
  const ULONG write = LoadAcquire(&m_WriteIndex);
  ULONG n = 0;
  while (read != write && n < capacity) {
    data[n++] = m_Ring[read];
    read = (read + 1) % HAL_MIDI_RING_SIZE;
  }
  StoreRelease(&m_ReadIndex, read);
  *count = n;
  return HAL_SUCCESS;
}

HalStatus CHalMidiDevice::Write(const UCHAR* data, ULONG count, ULONG* written) {
  *written = 0;
  if (m_IsInput) return HAL_NOT_AVAILABLE;
  if (m_Hardware) return WriteHardware(data, count, written);
  for (ULONG i = 0; i < count; ++i) ParseByte(data[i]);
  *written = count;
  return HAL_SUCCESS;
}

// Time-code output: control change and quarter-frame messages are assembled at the ring's start.
// Real-time bytes (0xF8-0xFF) pass through a message untouched; any other status byte abandons
// the message being assembled (MIDI 1.0). Running status is not interpreted.
void CHalMidiDevice::ParseByte(UCHAR byte) {
  if (byte >= 0xF8) return;
  if (byte & 0x80) {
    m_Pending = 0;
    if ((byte & 0xF0) == 0xB0 || byte == kQuarterFrame) {
      m_Ring[0] = byte;
      m_WriteIndex = 1;
      m_Pending = byte == kQuarterFrame ? 1 : 2;
    }
    return;
  }
  if (m_Pending == 0) return;
  m_Ring[m_WriteIndex] = byte;
  m_WriteIndex = (m_WriteIndex + 1) % HAL_MIDI_RING_SIZE;
  if (--m_Pending != 0) return;
  if (m_Ring[0] == kQuarterFrame) {
    QuarterFrame(m_Ring[1]);
  } else {
    ControlChange();
  }
}

// Control change 7 sets the volume of output line n + 1 (n = the MIDI channel). 0-127 maps onto
// the line's own scale: x 517 on the four-register lines (127 is full), attenuation 254 - 2v on
// the eleven-register lines (127 is 0), gain -960 + 960 v / 127 on the sixteen-register lines.
void CHalMidiDevice::ControlChange() {
  if (m_Ring[1] != 7 || m_Adapter == nullptr) return;
  const ULONG v = m_Ring[2];
  const HalFeatures& f = m_Adapter->GetFeatures();
  ULONG value = v * kVolumeStep;
  if (f.outputLine11) {
    value = kAttenuationMax - 2 * v;
  } else if (f.outputLine16) {
    value = static_cast<ULONG>(kGainOff + (static_cast<LONG>(v) * -kGainOff + 63) / 127);
  }
  const USHORT line = static_cast<USHORT>(LINE_OUT_1 + (m_Ring[0] & 0x0F));
  // The mixer reports the change itself.
  m_Adapter->GetMixer()->SetControl(line, LINE_NO_SOURCE, CONTROL_VOLUME, 0, value);
}

void CHalMidiDevice::QuarterFrame(UCHAR data) {
  if (m_LtcGenerator == nullptr) return;
  const UCHAR piece = data >> 4;
  const ULONG value = data & 0x0F;
  if (m_PieceState & (1u << piece)) m_SequenceError = true;
  m_PieceState |= static_cast<UCHAR>(1u << piece);
  if (piece == 0) {
    m_AssembledBits = value;
    m_PieceState = 1;
    return;
  }
  if (piece < 7) {
    // piece 1: one bit at bit 4; pieces 2-6: four bits at 8, 12, ... 24
    m_AssembledBits |= piece == 1 ? (value & 1) << 4 : value << (4 * piece);
    return;
  }
  m_AssembledBits |= (value & 1) << 28;
  if (m_PieceState != kAllPieces) m_SequenceError = true;
  m_PieceState = 0;
  if (m_SequenceError) {
    m_SequenceError = false;
    return;
  }
  const ULONG rate = (value >> 1) & 3;
  // A time code past the last frame, 59, 59 or 23 is not one the generator could count from.
  if (!HalTimecodeValid(m_AssembledBits, rate)) return;
  m_RateCode = static_cast<USHORT>(rate);
  m_Timecode = m_AssembledBits;
  if (m_LtcGenerator->IsRunning()) return;
  m_LtcGenerator->SetFrameRate(rate);
  if (rate >= 2) m_LtcGenerator->SetDropFrame(rate == 2 ? 1 : 0);
  m_LtcGenerator->SetPosition(m_Timecode);
  m_LtcGenerator->Start();
  CHalCardMixer* mixer = m_Adapter->GetMixer();
  for (USHORT c : {USHORT(CONTROL_LTCOUT_ENABLE), USHORT(CONTROL_LTCOUT_FRAMERATE), USHORT(CONTROL_LTCOUT_DROPFRAME)}) {
    mixer->ControlChanged(LINE_ADAPTER, LINE_NO_SOURCE, c);
  }
}

// Waits until the bridge can take a word. A removed bridge reads all ones: it is marked gone.
HalStatus CHalMidiDevice::WaitOutputFree() {
  if (m_Adapter == nullptr || m_Status == nullptr) return HAL_NOT_OPEN;
  HalDeadline deadline(m_Adapter, kOutputWaitMicroseconds, kOutputMaxPolls);
  for (;;) {
    if (m_Adapter->IsGone()) return HAL_NOT_OPEN;
    const ULONG status = m_Status->Read();
    if (status == kRegisterGone) {
      m_Adapter->SetGone(true);
      return HAL_NOT_OPEN;
    }
    if ((status & HAL_MIDI_STATUS_OUT_BUSY) == 0) return HAL_SUCCESS;
    if (deadline.Expired()) return HAL_TIMEOUT;
  }
}

HalStatus CHalMidiDevice::WriteHardware(const UCHAR* data, ULONG count, ULONG* written) {
  ULONG word = 0;
  ULONG packed = 0;
  for (ULONG i = 0; i < count; ++i) {
    word |= ULONG(data[i]) << (8 * packed);
    ++packed;
    if (packed < 4 && i + 1 < count) continue;
    if (HalStatus status = WaitOutputFree()) return status;
    m_MidiOut.Write(word);
    *written += packed;
    word = 0;
    packed = 0;
  }
  return HAL_SUCCESS;
}

void CHalMidiDevice::DrainHardwareInput() {
  if (m_Status == nullptr) return;
  for (ULONG n = 0; n < kMaxInputWords; ++n) {
    if (m_Status->Read() & HAL_MIDI_STATUS_IN_EMPTY) return;  // also a removed bridge (all ones)
    const ULONG word = m_MidiIn.Read();
    for (ULONG b = 0; b < 4; ++b) PutByte(static_cast<UCHAR>(word >> (8 * b)));
  }
}

// One quarter frame of `timecode` into the ring: piece state << 4 with the piece's value.
void CHalMidiDevice::SendQuarterFrame(ULONG timecode, ULONG piece7Rate, bool fromReader) {
  const HalTimecodePosition p = HalTimecodePosition::FromWord(timecode);
  const ULONG values[8] = {ULONG(p.frames & 0xF),         ULONG((p.frames >> 4) & 1),
                           ULONG(p.seconds & 0xF),        ULONG((p.seconds >> 4) & 0xF),
                           ULONG(p.minutes & 0xF),        ULONG((p.minutes >> 4) & 0xF),
                           ULONG(p.hours & 0xF),          ULONG(((p.hours >> 4) & 1) + 2 * piece7Rate)};
  PutByte(kQuarterFrame);
  PutByte(static_cast<UCHAR>((m_PieceState << 4) | values[m_PieceState]));
  if (fromReader) m_LtcReader->ClearUpdated();
  m_PieceState = (m_PieceState + 1) & 7;
}

HalStatus CHalMidiDevice::Service(ULONG kind) {
  if (!m_IsInput) return HAL_NOT_AVAILABLE;
  if (kind == KIND_HARDWARE && m_Hardware) DrainHardwareInput();
  if (kind == KIND_LTC && !m_Hardware && m_LtcReader != nullptr) {
    // A newly decoded frame in the middle of a sequence restarts it.
    if (m_LtcReader->IsUpdated() && m_PieceState != 0 && m_PieceState != 4) m_PieceState = 0;
    if (m_PieceState == 0) {
      if (!m_LtcReader->IsUpdated()) return HAL_SUCCESS;
      m_Timecode = m_LtcReader->GetPosition();
    }
    ULONG rate = 0;
    if (m_LtcReader->GetFrameRate(&rate) != HAL_SUCCESS) rate = 0;
    SendQuarterFrame(m_Timecode, rate, true);
  }
  if (kind == KIND_VLINK_POSITION && !m_Hardware && m_Vlink != nullptr) {
    if (m_PieceState == 0) {
      ULONG timecode = 0;
      m_Vlink->GetTimecode(m_SourcePort, &timecode);
      m_Timecode = timecode;
    }
    SendQuarterFrame(m_Timecode, 3, false);
  }
  return Notify(HAL_EVENT_MIDI_DATA);
}
