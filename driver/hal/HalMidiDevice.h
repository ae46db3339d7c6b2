// MIDI device of a card: device 0 is the input, device 1 the output.
// Skeleton: the byte paths come with the MIDI devices.
#pragma once

#include "HalDevice.h"
#include "HalRegister.h"

class CHalMidiDevice : public CHalDevice {
 public:
  CHalMidiDevice() = default;

  HalStatus Init(CHalAdapter* adapter, ULONG index);
  HalStatus Shutdown();  // adapter close: not running
  HalStatus Start();
  HalStatus Stop();
  bool IsInput() const { return m_IsInput; }
  // Input: up to `capacity` received bytes into `data`, their number in *count.
  HalStatus Read(PUCHAR data, ULONG capacity, ULONG* count);
  // Output: sends `count` bytes.
  HalStatus Write(const UCHAR* data, ULONG count);
  // Interrupt service of the input device: 0 LTC quarter frame, 1 expansion-port position,
  // 2 expansion-port MIDI byte, 3 bridge MIDI input.
  HalStatus Service(ULONG kind);

 private:
  bool m_IsInput = false;
};
