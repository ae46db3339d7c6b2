// A simulated converter on its USB module: the unit shows on the machine as a MIDI input and a
// MIDI output of one name (platform midiports). Messages a program sends to the output reach the
// unit's register-protocol face; what the face answers, and what it sends unasked, goes to every
// program that opened the input, one whole message at a time.
#pragma once

#include <memory>
#include <string>

#include <platform/midiports.h>

#include "sim/kest/KestMessageSplitter.h"
#include "sim/kest/KestUnitBody.h"

namespace vorn::sim {

class KestUsbUnit : public KestUnitBody {
 public:
  explicit KestUsbUnit(const KestSetup& setup = KestSetup());
  ~KestUsbUnit();

  // Serves the ports named `name`; false with *error when they cannot be made.
  bool Start(const std::string& name, std::string* error);
  void Stop();

 private:
  // Hands what the face has for the host to the input (the device's thread only).
  void Flush();

  KestMessageSplitter splitter_;
  vorn::midiports::PortDevice device_;
};

}  // namespace vorn::sim
