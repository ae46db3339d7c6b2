// CMidiPort: converters that show as system MIDI devices (a converter's USB module). The system
// lists inputs and outputs apart, so discovery pairs them by experiment: a one-register read
// request goes out of every candidate output, each naming another register (64 + output index),
// and the input on which a reply arrives forms a connection with the output its register names.
// Input arrives on the MIDI backend's thread and is queued in a locked ring per connection.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "MidiInterface.h"
#include "MidiPorts.h"
#include "RxRingBuffer.h"

class CMidiPort : public CMidiInterface, public CMidiPortReceiver {
 public:
  static constexpr int kMaxPorts = 64;
  static constexpr uint32_t kRingSize = 16384;
  static constexpr uint32_t kDiscoveryWaitMs = 1000;
  static constexpr uint8_t kProbeBase = 64;

  // The ports of `system` (null: MidiPorts()); the system must outlive the transport.
  explicit CMidiPort(CMidiPortSystem* system = nullptr);
  ~CMidiPort() override;
  CMidiPort(const CMidiPort&) = delete;
  CMidiPort& operator=(const CMidiPort&) = delete;

  // Keeps a device-name filter (at most 255 bytes): only devices whose name contains it.
  void SetDeviceFilter(const char* text) override;
  // The pairs found; discovery while none is known.
  uint16_t GetNumberOfConnections() override;
  // The name of the connection's output.
  bool GetConnectionName(uint16_t connection, char* text, uint32_t capacity) override;
  uint8_t GetType() override { return kTransportUsbMidi; }
  bool SetPortFlag(uint16_t, bool) override { return false; }
  bool IsOpen(uint16_t connection) override;
  bool Open(uint16_t connection) override;
  bool Close(uint16_t connection) override;
  // False when the connection has no output or the message did not go out.
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override;
  bool Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) override;

  void OnMidiMessage(CMidiInputPort* source, const uint8_t* bytes, uint32_t length) override;

  // The system input / output index of a connection's pair (-1 when there is none).
  int PairInput(uint16_t connection);
  int PairOutput(uint16_t connection);

 private:
  uint16_t Discover();
  bool MatchesFilter(const std::string& name) const;
  // Stops and releases what slot `i` holds (its input stopped first).
  void ReleaseSlot(int i);

  CMidiPortSystem& system;
  char filter[256] = {};
  // The pair tables, the count, the answered flags, the inputs' slots and the rings are shared
  // with the input threads: all under `lock`.
  std::mutex lock;
  std::condition_variable answeredChanged;
  bool discovering = false;
  int inputDeviceCount = 0;
  uint16_t connectionCount = 0;
  int pairInput[kMaxPorts] = {};
  int pairOutput[kMaxPorts] = {};
  bool answered[kMaxPorts] = {};
  bool probed[kMaxPorts] = {};   // discovery: a probe went out of this output
  bool paired[kMaxPorts] = {};   // discovery: this output is in a pair
  std::unique_ptr<CMidiInputPort> inputs[kMaxPorts];
  std::unique_ptr<RxRingBuffer> rings[kMaxPorts];
  // Message thread only.
  std::unique_ptr<CMidiOutputPort> outputs[kMaxPorts];
};
