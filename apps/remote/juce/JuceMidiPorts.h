// The GUI framework's MIDI devices behind the USB MIDI transport's port seam: the system's MIDI
// inputs and outputs as the framework lists them (on Linux the ALSA sequencer; none where it is
// absent), input on the framework's MIDI thread.
#pragma once

#include "MidiPorts.h"

class JuceMidiPorts : public CMidiPortSystem {
 public:
  std::vector<std::string> InputNames() override;
  std::vector<std::string> OutputNames() override;
  std::unique_ptr<CMidiInputPort> OpenInput(int index, CMidiPortReceiver* receiver) override;
  std::unique_ptr<CMidiOutputPort> OpenOutput(int index) override;
};

// The program's choice at start-up: inside a machine root ($VORN_ROOT set) the machine's MIDI
// ports, else the framework's devices.
void UseProgramMidiPorts();
