// The machine's MIDI ports. A device (a simulated converter's USB module, a test's decoy) serves
// a named input, a named output or both; programs list them and open them as a system's MIDI
// devices. Each port is a sequenced-packet socket under $VORN_ROOT/run/midi (mode 0700):
// "<name>.in" for an input (the device sends, programs receive), "<name>.out" for an output
// (programs send, the device receives). One packet carries one whole MIDI message.
//
// The system lists inputs and outputs apart, each sorted by name; an index is a position in that
// list, and nothing says which output belongs to which input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::midiports {

// Longest message a port carries.
constexpr size_t kMaxMessage = 65536;

// $VORN_ROOT/run/midi.
std::string PortFolder();
// Names of the inputs / outputs the machine has now, sorted; a port whose device is gone is
// still listed until it is opened (the open fails).
std::vector<std::string> ListInputs();
std::vector<std::string> ListOutputs();

using MessageHandler = std::function<void(const uint8_t* bytes, size_t length)>;

// A program's end of an input. Messages arrive on the connection's own thread, one whole message
// per call.
class InputConnection {
 public:
  // Null when no device serves the input.
  static std::unique_ptr<InputConnection> Open(const std::string& name);
  ~InputConnection();
  InputConnection(const InputConnection&) = delete;
  InputConnection& operator=(const InputConnection&) = delete;

  // Starts delivering to `handler` (a second start is ignored).
  void Start(MessageHandler handler);
  // Stops delivering; when it returns no call of the handler runs or will run.
  void Stop();
  const std::string& Name() const { return name_; }

 private:
  InputConnection(std::string name, int fd);
  void Run();

  std::string name_;
  int fd_;
  int wake_[2] = {-1, -1};
  MessageHandler handler_;
  std::thread thread_;
};

// A program's end of an output.
class OutputConnection {
 public:
  static std::unique_ptr<OutputConnection> Open(const std::string& name);
  ~OutputConnection();
  OutputConnection(const OutputConnection&) = delete;
  OutputConnection& operator=(const OutputConnection&) = delete;

  // Sends one message; false when the device is gone or the message is empty or too long.
  bool Send(const uint8_t* bytes, size_t length);
  const std::string& Name() const { return name_; }

 private:
  OutputConnection(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  std::string name_;
  int fd_;
};

// A device's end: serves an input, an output or both under one name. Messages from programs and
// the periodic tick run on the device's own thread.
class PortDevice {
 public:
  PortDevice() = default;
  ~PortDevice();
  PortDevice(const PortDevice&) = delete;
  PortDevice& operator=(const PortDevice&) = delete;

  // Creates the ports; false with *error when the name is unusable or another device serves it.
  bool Create(const std::string& name, bool input, bool output, std::string* error);
  // Starts serving: fromHost gets each message a program sent to the output; tick runs about
  // every tickMs while the device serves (none when empty).
  void Start(MessageHandler fromHost, std::function<void()> tick = {}, int tickMs = 10);
  // Sends one message to every program that opened the input; false when none has.
  bool Send(const uint8_t* bytes, size_t length);
  // Stops serving and removes the ports.
  void Close();
  // Programs connected to the input and the output now.
  size_t InputListeners();
  size_t OutputWriters();

 private:
  void Run();

  std::string name_;
  int inputListen_ = -1;
  int outputListen_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<int> listeners_;  // programs on the input
  std::vector<int> writers_;    // programs on the output
  MessageHandler fromHost_;
  std::function<void()> tick_;
  int tickMs_ = 10;
  std::thread thread_;
};

}  // namespace vorn::midiports
