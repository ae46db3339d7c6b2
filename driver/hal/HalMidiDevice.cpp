#include "HalMidiDevice.h"

#include "HalAdapter.h"
#include "HalDeadline.h"
#include "HalRegisters.h"

namespace {

// A word of four MIDI bytes takes about 1.3 ms on the cable; the bridge's output register frees
// well inside this bound unless the bridge is stuck.
constexpr ULONGLONG kOutputWaitMicroseconds = 20000;
constexpr ULONG kOutputMaxPolls = 100000;
// Words drained in one service pass: the ring's worth, so a stuck status register cannot hold
// the deferred pass.
constexpr ULONG kMaxInputWords = HAL_MIDI_RING_SIZE / 4;
constexpr ULONG kRegisterGone = 0xFFFFFFFF;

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
  }
  CHalDevice::Init(adapter, index);
  return HAL_SUCCESS;
}

void CHalMidiDevice::ClearRing() {
  StoreRelease(&m_WriteIndex, 0);
  StoreRelease(&m_ReadIndex, 0);
}

HalStatus CHalMidiDevice::Shutdown() { return SetStopped(); }

HalStatus CHalMidiDevice::Start() {
  ClearRing();
  if (m_Hardware && m_Control != nullptr) {
    if (m_IsInput) {
      m_Control->WriteMasked(HAL_MIDI_CONTROL_IN_RUN, HAL_MIDI_CONTROL_IN_HELD | HAL_MIDI_CONTROL_IN_RUN);
    } else {
      m_Control->SetBits(HAL_MIDI_CONTROL_OUT_HELD, false);
    }
  }
  return SetRunning();
}

HalStatus CHalMidiDevice::Stop() {
  if (m_Hardware && m_Control != nullptr) {
    if (m_IsInput) {
      m_Control->SetBits(HAL_MIDI_CONTROL_IN_RUN, false);
      m_Control->SetBits(HAL_MIDI_CONTROL_IN_HELD, true);
    } else {
      m_Control->SetBits(HAL_MIDI_CONTROL_OUT_HELD, true);
    }
  }
  return SetStopped();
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
  return HAL_NOT_SUPPORTED;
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

HalStatus CHalMidiDevice::Service(ULONG kind) {
  if (!m_IsInput) return HAL_NOT_AVAILABLE;
  if (kind == 3 && m_Hardware) DrainHardwareInput();
  return Notify(HAL_EVENT_MIDI_DATA);
}
