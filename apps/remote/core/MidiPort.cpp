/*
 * Pairs the system's MIDI inputs and outputs by probing, then runs each pair as a connection with
 * an output port, an input port and a receive ring. The slot arrays serve twice: Discover indexes
 * `inputs` by system input, while Open, Write and Service index by connection. OnMidiMessage tells
 * the two uses apart by `discovering`, either recording a pair or queueing the bytes that Service
 * later takes out. An input has to be in its slot before it starts, because incoming messages are
 * matched to a slot by the port's pointer.
 */
#include "MidiPort.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "RemoteClock.h"
#include "RemoteLog.h"
#include "SysExProtocol.h"

// The port system is bound here for the transport's lifetime; a later SetMidiPorts does not change
// it.
CMidiPort::CMidiPort(CMidiPortSystem* s) : system(s != nullptr ? *s : MidiPorts()) {
  for (int i = 0; i < kMaxPorts; ++i) pairInput[i] = pairOutput[i] = 0;
}

CMidiPort::~CMidiPort() {
  for (int i = 0; i < kMaxPorts; ++i) ReleaseSlot(i);
}

// Null and empty text both clear the filter, so all names match. A new filter takes effect at the
// next discovery; pairs already found stay.
void CMidiPort::SetDeviceFilter(const char* text) {
  std::strncpy(filter, text != nullptr ? text : "", sizeof filter - 1);
  filter[sizeof filter - 1] = 0;
}

bool CMidiPort::MatchesFilter(const std::string& name) const {
  return filter[0] == 0 || name.find(filter) != std::string::npos;
}

void CMidiPort::ReleaseSlot(int i) {
  std::unique_ptr<CMidiInputPort> input;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Once the slot is empty, a message still arriving from this input finds no slot and is
    // dropped. The ring can therefore go after the stop without a writer left on it.
    input = std::move(inputs[i]);
  }
  // Stopped outside the lock: a message being delivered may be waiting for it.
  if (input) input->Stop();
  input.reset();
  std::lock_guard<std::mutex> guard(lock);
  answered[i] = false;
  rings[i].reset();
  outputs[i].reset();
}

int CMidiPort::PairInput(uint16_t connection) {
  std::lock_guard<std::mutex> guard(lock);
  return connection < connectionCount ? pairInput[connection] : -1;
}

int CMidiPort::PairOutput(uint16_t connection) {
  std::lock_guard<std::mutex> guard(lock);
  return connection < connectionCount ? pairOutput[connection] : -1;
}

// A nonzero count is returned as it stands, but while it is 0 each call runs a whole discovery and
// may block for about a second. The lock is given up first because Discover takes the same
// non-recursive mutex.
uint16_t CMidiPort::GetNumberOfConnections() {
  {
    std::lock_guard<std::mutex> guard(lock);
    if (connectionCount != 0) return connectionCount;
  }
  return Discover();
}

// Listens on the matching inputs, sends one probe from each matching output and lets OnMidiMessage
// fill the pair tables. All ports are released again at the end; only the tables and the count
// remain, and Open reopens a pair from them.
uint16_t CMidiPort::Discover() {
  for (int i = 0; i < kMaxPorts; ++i) ReleaseSlot(i);
  {
    std::lock_guard<std::mutex> guard(lock);
    inputDeviceCount = 0;
    connectionCount = 0;
    for (int i = 0; i < kMaxPorts; ++i) {
      pairInput[i] = pairOutput[i] = 0;
      probed[i] = paired[i] = false;
    }
  }
  std::vector<std::string> inputNames = system.InputNames();
  if (inputNames.empty()) return 0;
  std::vector<std::string> outputNames = system.OutputNames();
  if (outputNames.empty()) return 0;
  int inputCount = static_cast<int>(std::min<size_t>(inputNames.size(), kMaxPorts));
  int outputCount = static_cast<int>(std::min<size_t>(outputNames.size(), kMaxPorts));
  {
    std::lock_guard<std::mutex> guard(lock);
    inputDeviceCount = inputCount;
    // Set before an input starts, so that even the first message goes to the pairing branch and
    // not to a ring.
    discovering = true;
  }
  for (int i = 0; i < inputCount; ++i) {
    if (!MatchesFilter(inputNames[static_cast<size_t>(i)])) continue;
    std::unique_ptr<CMidiInputPort> input = system.OpenInput(i, this);
    if (!input) continue;
    // Ownership moves into the slot below, so the plain pointer is kept to start the port outside
    // the lock.
    CMidiInputPort* started = input.get();
    {
      std::lock_guard<std::mutex> guard(lock);
      inputs[i] = std::move(input);
    }
    started->Start();
  }
  // Probes go out after the inputs listen, and the answered flags are clear before the first
  // probe, so an early reply is never lost.
  std::unique_ptr<CMidiOutputPort> probes[kMaxPorts];
  for (int o = 0; o < outputCount; ++o) {
    if (!MatchesFilter(outputNames[static_cast<size_t>(o)])) continue;
    probes[o] = system.OpenOutput(o);
    if (!probes[o]) continue;
    uint8_t probe[kest::kShortMessageSize];
    // The register number carries the output index: output 3 asks for register 67, and a reply for
    // 67 leads back to output 3.
    size_t n = kest::BuildShortMessage(probe, kest::SYSEX_READ_REQUEST, static_cast<uint8_t>(kProbeBase + o), 0, false);
    {
      std::lock_guard<std::mutex> guard(lock);
      // Marked before sending, since the reply may arrive on the input's thread before SendNow
      // returns, and a reply for an unmarked output is rejected.
      probed[o] = true;
    }
    probes[o]->SendNow(probe, static_cast<uint32_t>(n));
  }
  // Waits for every listening input to answer, up to the bound after the probes went out.
  uint32_t start = RemoteNow();
  {
    std::unique_lock<std::mutex> guard(lock);
    for (int i = 0; i < inputCount; ++i) {
      while (inputs[i] && !answered[i] && RemoteNow() - start <= kDiscoveryWaitMs) {
        // The wait gives up the lock, which lets OnMidiMessage set the flag. A pair made by
        // another input also wakes it, so the predicate checks this input's own flag.
        if (answeredChanged.wait_for(guard, std::chrono::milliseconds(1), [&] { return answered[i]; })) break;
        guard.unlock();
        RemoteClock().WaitedSlice();
        guard.lock();
      }
    }
    // Cleared under the lock, so a late reply takes the other branch, where its slot has no ring
    // yet, and is dropped.
    discovering = false;
  }
  for (auto& probe : probes) probe.reset();
  for (int i = 0; i < kMaxPorts; ++i) ReleaseSlot(i);
  std::lock_guard<std::mutex> guard(lock);
  return connectionCount;
}

// Runs on the input's thread and holds the lock throughout, so a slot cannot be emptied while its
// ring is written.
void CMidiPort::OnMidiMessage(CMidiInputPort* source, const uint8_t* m, uint32_t length) {
  std::lock_guard<std::mutex> guard(lock);
  if (!discovering) {
    for (int c = 0; c < kMaxPorts; ++c) {
      if (inputs[c].get() != source) continue;
      if (rings[c]) rings[c]->Write(m, length);
      return;
    }
    return;
  }
  for (int i = 0; i < inputDeviceCount; ++i) {
    if (inputs[i].get() != source) continue;
    bool reply = length == 10 && m[0] == kest::kSysExStart && m[9] == kest::kSysExEnd &&
                 std::memcmp(m + 1, kest::kManufacturerId, 3) == 0 && (m[4] & 0x78) == 0x70;
    if (!reply) return;
    // The register's top three bits come from m[4] and its low five from bits 2 to 6 of m[5]. With
    // m[4] = 0x72 and m[5] = 0x0C this gives 2 * 32 + 3 = 67, hence output 3.
    int d = ((m[4] & 0x07) << 5) | ((m[5] >> 2) & 0x1F);
    // d lies between 0 and 255, so o can run from -64 to 191; the range tests below have to come
    // before o is used as an index.
    int o = d - kProbeBase;
    // Only a probed output pairs, each output and each input once.
    if (o < 0 || o >= kMaxPorts || !probed[o]) {
      RemoteLog("CMidiPort: input %d answered for register %d, which no probe asked for", i, d);
      return;
    }
    if (answered[i] || paired[o] || connectionCount >= kMaxPorts) {
      RemoteLog("CMidiPort: a second answer for input %d, output %d ignored", i, o);
      return;
    }
    // Connections are numbered in the order the replies arrive, not by device index, so the
    // numbering can differ between discoveries.
    pairInput[connectionCount] = i;
    pairOutput[connectionCount] = o;
    ++connectionCount;
    paired[o] = true;
    answered[i] = true;
    answeredChanged.notify_all();
    return;
  }
}

bool CMidiPort::GetConnectionName(uint16_t connection, char* text, uint32_t capacity) {
  if (text == nullptr || capacity == 0) return false;
  // The names are listed anew while the index dates from discovery. If the list has become too
  // short, or the connection has no pair, the error text is still written and the result is false.
  std::vector<std::string> names = system.OutputNames();
  int o = PairOutput(connection);
  const char* name = "getDevices Error";
  bool ok = o >= 0 && static_cast<size_t>(o) < names.size();
  if (ok) name = names[static_cast<size_t>(o)].c_str();
  std::strncpy(text, name, capacity - 1);
  text[capacity - 1] = 0;
  return ok;
}

bool CMidiPort::IsOpen(uint16_t connection) {
  if (connection >= kMaxPorts) return false;
  std::lock_guard<std::mutex> guard(lock);
  return outputs[connection] && inputs[connection];
}

bool CMidiPort::Open(uint16_t connection) {
  if (connection >= kMaxPorts) return false;
  // Reopening starts from an empty slot, so bytes queued under the earlier opening are discarded.
  Close(connection);
  int in = PairInput(connection);
  int out = PairOutput(connection);
  if (in < 0 || out < 0) return false;
  std::unique_ptr<CMidiOutputPort> output = system.OpenOutput(out);
  if (!output) return false;
  {
    std::lock_guard<std::mutex> guard(lock);
    outputs[connection] = std::move(output);
  }
  std::unique_ptr<CMidiInputPort> input = system.OpenInput(in, this);
  if (!input) return false;
  CMidiInputPort* started = input.get();
  {
    std::lock_guard<std::mutex> guard(lock);
    // The ring is in place before the input starts, because a message that finds no ring is
    // dropped.
    rings[connection] = std::make_unique<RxRingBuffer>();
    rings[connection]->Allocate(kRingSize);
    inputs[connection] = std::move(input);
  }
  started->Start();
  return true;
}

bool CMidiPort::Close(uint16_t connection) {
  if (connection >= kMaxPorts) return true;
  ReleaseSlot(connection);
  return true;
}

bool CMidiPort::Write(uint16_t connection, const uint8_t* bytes, uint32_t length) {
  if (connection >= kMaxPorts || bytes == nullptr || length == 0) return false;
  CMidiOutputPort* output;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The pointer is used after the lock is released, so input threads are not held up by a send.
    // It stays valid only while Open and Close run on the same thread as Write.
    output = outputs[connection].get();
  }
  return output != nullptr && output->SendNow(bytes, length);
}

// `received` must not be null here, as it is written before any check. An open connection with an
// empty ring returns true with 0 bytes; bytes beyond the capacity stay queued for the next call.
bool CMidiPort::Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  *received = 0;
  if (connection >= kMaxPorts) return false;
  std::lock_guard<std::mutex> guard(lock);
  if (!inputs[connection] || !rings[connection]) return false;
  uint32_t n = std::min(capacity, rings[connection]->Count());
  if (n != 0 && rings[connection]->Read(buffer, n)) *received = n;
  return true;
}
