#include "HalMidiDevice.h"

HalStatus CHalMidiDevice::Init(CHalAdapter* adapter, ULONG index) {
  m_IsInput = index == 0;
  CHalDevice::Init(adapter, index);
  return HAL_SUCCESS;
}

HalStatus CHalMidiDevice::Shutdown() { return SetStopped(); }
HalStatus CHalMidiDevice::Start() { return HAL_NOT_SUPPORTED; }
HalStatus CHalMidiDevice::Stop() { return SetStopped(); }

// Skeleton: the byte work of each kind comes with the MIDI devices; the client hears of it.
HalStatus CHalMidiDevice::Service(ULONG) {
  if (!m_IsInput) return HAL_NOT_AVAILABLE;
  return Notify(HAL_EVENT_MIDI_DATA);
}
