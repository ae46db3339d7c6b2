/*
 * Wraps the framework's MIDI inputs and outputs as the port objects of the transport's interface.
 * Ports are named and opened by their position in the framework's device list, and a failed open
 * gives null. Incoming messages pass straight from the framework's callback to the receiver given
 * at opening.
 */
#include "JuceMidiPorts.h"

#include <cstdlib>

#include <juce_audio_devices/juce_audio_devices.h>

namespace {

class JuceInput : public CMidiInputPort, public juce::MidiInputCallback {
 public:
  explicit JuceInput(CMidiPortReceiver* r) : receiver(r) {}
  // Stops input before the members are destroyed; the null check in Stop covers a port whose Open
  // failed.
  ~JuceInput() override { Stop(); }
  bool Open(const juce::String& identifier) {
    input = juce::MidiInput::openDevice(identifier, this);
    return input != nullptr;
  }
  // Needs a successful Open first; OpenInput hands out no other kind.
  void Start() override { input->start(); }
  void Stop() override {
    if (input != nullptr) input->stop();
  }
  void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override {
    // The bytes belong to the message and last only for this call.
    receiver->OnMidiMessage(this, message.getRawData(), static_cast<uint32_t>(message.getRawDataSize()));
  }

 private:
  CMidiPortReceiver* receiver;
  std::unique_ptr<juce::MidiInput> input;
};

class JuceOutput : public CMidiOutputPort {
 public:
  explicit JuceOutput(std::unique_ptr<juce::MidiOutput> o) : output(std::move(o)) {}
  bool SendNow(const uint8_t* bytes, uint32_t length) override {
    if (length == 0) return false;
    output->sendMessageNow(juce::MidiMessage(bytes, static_cast<int>(length)));
    // True means the message was handed to the framework, which reports no result for it.
    return true;
  }

 private:
  std::unique_ptr<juce::MidiOutput> output;
};

std::vector<std::string> Names(const juce::Array<juce::MidiDeviceInfo>& devices) {
  std::vector<std::string> names;
  for (const juce::MidiDeviceInfo& d : devices) names.push_back(d.name.toStdString());
  return names;
}

JuceMidiPorts programPorts;

}  // namespace

std::vector<std::string> JuceMidiPorts::InputNames() { return Names(juce::MidiInput::getAvailableDevices()); }
std::vector<std::string> JuceMidiPorts::OutputNames() { return Names(juce::MidiOutput::getAvailableDevices()); }

std::unique_ptr<CMidiInputPort> JuceMidiPorts::OpenInput(int index, CMidiPortReceiver* receiver) {
  // The list is read anew, so the index counts in the list as it stands now.
  juce::Array<juce::MidiDeviceInfo> devices = juce::MidiInput::getAvailableDevices();
  if (index < 0 || index >= devices.size()) return nullptr;
  auto input = std::make_unique<JuceInput>(receiver);
  if (!input->Open(devices[index].identifier)) return nullptr;
  return input;
}

std::unique_ptr<CMidiOutputPort> JuceMidiPorts::OpenOutput(int index) {
  juce::Array<juce::MidiDeviceInfo> devices = juce::MidiOutput::getAvailableDevices();
  if (index < 0 || index >= devices.size()) return nullptr;
  std::unique_ptr<juce::MidiOutput> output = juce::MidiOutput::openDevice(devices[index].identifier);
  if (output == nullptr) return nullptr;
  return std::make_unique<JuceOutput>(std::move(output));
}

void UseProgramMidiPorts() {
  const char* root = std::getenv("VORN_ROOT");
  // An empty VORN_ROOT counts as unset.
  SetMidiPorts(root != nullptr && *root != 0 ? nullptr : &programPorts);
}
