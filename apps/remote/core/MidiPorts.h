// The system's MIDI devices as the USB MIDI transport sees them: inputs and outputs listed apart,
// opened by index. Two backends: the GUI framework's devices (the program outside a machine), and
// the machine's MIDI ports under $VORN_ROOT/run/midi that simulated units serve (MachineMidiPorts).
// Input arrives on a backend thread, one whole message per call, like the framework's MIDI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMidiInputPort;

class CMidiPortReceiver {
 public:
  virtual ~CMidiPortReceiver() = default;
  // One whole message from `source`, on the input's thread.
  virtual void OnMidiMessage(CMidiInputPort* source, const uint8_t* bytes, uint32_t length) = 0;
};

class CMidiInputPort {
 public:
  virtual ~CMidiInputPort() = default;
  virtual void Start() = 0;
  // When Stop returns, no call of the receiver for this input runs or will run.
  virtual void Stop() = 0;
};

class CMidiOutputPort {
 public:
  virtual ~CMidiOutputPort() = default;
  // Sends one message at once; false when it did not go out.
  virtual bool SendNow(const uint8_t* bytes, uint32_t length) = 0;
};

class CMidiPortSystem {
 public:
  virtual ~CMidiPortSystem() = default;
  virtual std::vector<std::string> InputNames() = 0;
  virtual std::vector<std::string> OutputNames() = 0;
  // Null when the device at `index` cannot be opened.
  virtual std::unique_ptr<CMidiInputPort> OpenInput(int index, CMidiPortReceiver* receiver) = 0;
  virtual std::unique_ptr<CMidiOutputPort> OpenOutput(int index) = 0;
};

// The machine's MIDI ports.
CMidiPortSystem& MachineMidiPorts();
// The ports the transport uses: the one set by SetMidiPorts, else the machine's. The program sets
// the framework's devices when it runs outside a machine root; the system set must outlive its use.
CMidiPortSystem& MidiPorts();
void SetMidiPorts(CMidiPortSystem* system);
