#include "HalMidiDevice.h"

HalStatus CHalMidiDevice::Init(CHalAdapter* adapter, ULONG index) {
  m_IsInput = index == 0;
  CHalDevice::Init(adapter, index);
  return HAL_SUCCESS;
}

HalStatus CHalMidiDevice::Shutdown() { return SetStopped(); }
// Skeleton: a started device runs (which is what claims the ports); its bytes come with the MIDI
// devices, so reads deliver nothing and writes are refused.
HalStatus CHalMidiDevice::Start() { return SetRunning(); }
HalStatus CHalMidiDevice::Stop() { return SetStopped(); }

// Skeleton: the byte work of each kind comes with the MIDI devices; the client hears of it.
HalStatus CHalMidiDevice::Service(ULONG) {
  if (!m_IsInput) return HAL_NOT_AVAILABLE;
  return Notify(HAL_EVENT_MIDI_DATA);
}

HalStatus CHalMidiDevice::Read(PUCHAR, ULONG, ULONG* count) {
  *count = 0;
  return m_IsInput ? HAL_SUCCESS : HAL_NOT_AVAILABLE;
}

HalStatus CHalMidiDevice::Write(const UCHAR*, ULONG) { return m_IsInput ? HAL_NOT_AVAILABLE : HAL_NOT_SUPPORTED; }
