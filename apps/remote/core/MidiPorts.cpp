/*
 * Adapts the platform's MIDI port library to the port interfaces and holds the process-wide choice
 * of port system. Opening by index looks the name up in a fresh list, opens the connection by that
 * name and wraps it in an input or output object that owns it. Received bytes go from the
 * library's callback straight to the receiver given at opening. MidiPorts falls back to the
 * machine's ports while nothing else is set.
 */
#include "MidiPorts.h"

#include <platform/midiports.h>

namespace {

namespace mp = vorn::midiports;

class MachineInput : public CMidiInputPort {
 public:
  MachineInput(std::unique_ptr<mp::InputConnection> c, CMidiPortReceiver* r) : connection(std::move(c)), receiver(r) {}
  void Start() override {
    // The callback keeps `this` and uses the receiver pointer, neither of which it owns, so both
    // have to live until Stop has returned.
    connection->Start([this](const uint8_t* bytes, size_t n) {
      receiver->OnMidiMessage(this, bytes, static_cast<uint32_t>(n));
    });
  }
  void Stop() override { connection->Stop(); }

 private:
  std::unique_ptr<mp::InputConnection> connection;
  CMidiPortReceiver* receiver;
};

class MachineOutput : public CMidiOutputPort {
 public:
  explicit MachineOutput(std::unique_ptr<mp::OutputConnection> c) : connection(std::move(c)) {}
  bool SendNow(const uint8_t* bytes, uint32_t length) override { return connection->Send(bytes, length); }

 private:
  std::unique_ptr<mp::OutputConnection> connection;
};

class MachinePorts : public CMidiPortSystem {
 public:
  std::vector<std::string> InputNames() override { return mp::ListInputs(); }
  std::vector<std::string> OutputNames() override { return mp::ListOutputs(); }
  std::unique_ptr<CMidiInputPort> OpenInput(int index, CMidiPortReceiver* receiver) override {
    // An index counts in the list as it is now, so it should come from a recent InputNames call.
    // An index outside the list gives null, as does a port that fails to open.
    std::vector<std::string> names = mp::ListInputs();
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return nullptr;
    auto connection = mp::InputConnection::Open(names[static_cast<size_t>(index)]);
    if (!connection) return nullptr;
    return std::make_unique<MachineInput>(std::move(connection), receiver);
  }
  std::unique_ptr<CMidiOutputPort> OpenOutput(int index) override {
    std::vector<std::string> names = mp::ListOutputs();
    if (index < 0 || static_cast<size_t>(index) >= names.size()) return nullptr;
    auto connection = mp::OutputConnection::Open(names[static_cast<size_t>(index)]);
    if (!connection) return nullptr;
    return std::make_unique<MachineOutput>(std::move(connection));
  }
};

MachinePorts machinePorts;
// Not owned. Setting null brings the machine's ports back, but a transport already built keeps the
// system it was given.
CMidiPortSystem* current = nullptr;

}  // namespace

CMidiPortSystem& MachineMidiPorts() { return machinePorts; }
CMidiPortSystem& MidiPorts() { return current != nullptr ? *current : machinePorts; }
void SetMidiPorts(CMidiPortSystem* system) { current = system; }
