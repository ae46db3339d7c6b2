// Helpers for the remote core's tests: virtual time, a scripted transport and a bare engine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <platform/clock.h>

#include "MidiDevice.h"
#include "MidiInterface.h"
#include "SysExProtocol.h"
#include "SysExRegisters.h"

using Bytes = std::vector<uint8_t>;

// A transport whose received bytes the test scripts chunk by chunk; writes are recorded.
class ScriptTransport : public CMidiInterface {
 public:
  void SetDeviceFilter(const char*) override {}
  uint16_t GetNumberOfConnections() override { return 1; }
  bool GetConnectionName(uint16_t, char* text, uint32_t capacity) override {
    std::snprintf(text, capacity, "Script");
    return true;
  }
  uint8_t GetType() override { return kTransportUsbMidi; }
  bool SetPortFlag(uint16_t, bool) override { return false; }
  bool IsOpen(uint16_t) override { return open; }
  // The result is whatever openable holds, so with openable false the call also closes a transport
  // that was open before it.
  bool Open(uint16_t) override { return open = openable; }
  bool Close(uint16_t) override {
    open = false;
    return true;
  }
  bool Write(uint16_t, const uint8_t* bytes, uint32_t length) override {
    // A closed transport refuses before recording, so writes holds accepted messages only.
    if (!open) return false;
    writes.emplace_back(bytes, bytes + length);
    // Runs after the message is recorded, so a handler can look at writes or queue a reply in
    // chunks for the next Service. Its argument refers into writes; a nested Write may move that
    // storage.
    if (onWrite) onWrite(writes.back());
    return true;
  }
  bool Service(uint16_t, uint8_t* buffer, uint32_t capacity, uint32_t* received) override {
    *received = 0;
    // False means the receive failed; true with *received at 0 means nothing was waiting.
    if (!open || failReceive) return false;
    if (chunks.empty()) return true;
    Bytes& chunk = chunks.front();
    // One call never joins two chunks, and a long chunk is split: 10 bytes read with a capacity of
    // 4 arrive as 4, 4 and 2.
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, chunk.size()));
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(chunk.begin(), chunk.begin() + n);
    if (chunk.empty()) chunks.pop_front();
    *received = n;
    return true;
  }

  bool open = true;
  bool openable = true;
  bool failReceive = false;
  std::deque<Bytes> chunks;
  std::vector<Bytes> writes;
  std::function<void(const Bytes&)> onWrite;
};

// An engine with a keep-alive that always succeeds.
class BareEngine : public CSysExRegisters {
 public:
  bool Poll(bool parsed) override {
    if (parsed) ++parsedPasses;
    return true;
  }
  void Bind(CMidiInterface* t, uint16_t c = 0) {
    transport = t;
    connection = c;
  }
  void SetLongForm(bool on) { longForm = on; }
  int parsedPasses = 0;
};

// A data reply as the converter packs it (the test's own packer).
inline Bytes DataReply(uint32_t first, const Bytes& values, bool longForm) {
  // The header carries the number of values less one, so values must not be empty or the
  // subtraction wraps.
  uint32_t count = static_cast<uint32_t>(values.size() - 1);
  Bytes m = {0xF0, kest::kManufacturerId[0], kest::kManufacturerId[1], kest::kManufacturerId[2]};
  if (longForm) {
    m.push_back(0x77);
    // The long form spreads a 16-bit address as 7, 7 and 2 bits and a 16-bit count as 5, 7 and 4.
    // Address 300 with three values gives 00 4B 00 00 10 after the 0x77.
    m.push_back(static_cast<uint8_t>((first >> 9) & 0x7F));
    m.push_back(static_cast<uint8_t>((first >> 2) & 0x7F));
    m.push_back(static_cast<uint8_t>(((first & 3) << 5) | ((count >> 11) & 0x1F)));
    m.push_back(static_cast<uint8_t>((count >> 4) & 0x7F));
    m.push_back(static_cast<uint8_t>((count & 0xF) << 3));
  } else {
    // The short form has room for a 9-bit address and an 8-bit count, thus at most 256 values.
    // Address 300 with three values: low is 0x2C and the last bit marks the upper half, giving 71
    // 30 05.
    uint8_t low = first & 0xFF;
    m.push_back(static_cast<uint8_t>(0x70 | (low >> 5)));
    m.push_back(static_cast<uint8_t>(((low & 0x1F) << 2) | ((count >> 6) & 3)));
    m.push_back(static_cast<uint8_t>(((count & 0x3F) << 1) | (first >= 256 ? 1 : 0)));
  }
  uint32_t acc = 0;
  int bits = 0;
  for (uint8_t v : values) {
    // Bits go out highest first in groups of seven, the remainder waiting in acc for the next
    // value. FF 01 becomes 7F 40, and the two bits left over are padded below to 20.
    acc = (acc << 8) | v;
    bits += 8;
    while (bits >= 7) {
      m.push_back(static_cast<uint8_t>((acc >> (bits - 7)) & 0x7F));
      bits -= 7;
    }
  }
  // Seven values fill eight bytes exactly, so no padding byte follows them.
  if (bits > 0) m.push_back(static_cast<uint8_t>((acc << (7 - bits)) & 0x7F));
  m.push_back(0xF7);
  return m;
}

inline Bytes Ramp(size_t n, uint8_t start = 1) {
  Bytes v(n);
  // The step of 7 is odd, so the values repeat only after 256 bytes; the default start gives 1, 8,
  // 15, 22.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7);
  return v;
}

class VirtualTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { vorn::clock::Reset(); }
  void TearDown() override { vorn::clock::Reset(); }
  // The clock counts in nanoseconds.
  static void AdvanceMs(uint64_t ms) { vorn::clock::Advance(ms * 1000000); }
};

// Collects the program log's lines while it lives (any thread may log).
class LogCapture {
 public:
  LogCapture() {
    // Cleared before Add is installed. The lines are static and shared by all captures, so only
    // one capture should live at a time.
    Lines().clear();
    CSysExRegisters::SetLogger(&Add);
  }
  ~LogCapture() { CSysExRegisters::SetLogger(nullptr); }
  // Whether some line contains `text`.
  bool Has(const std::string& text) {
    std::lock_guard<std::mutex> guard(Mutex());
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> All() {
    std::lock_guard<std::mutex> guard(Mutex());
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // logging.
    return Lines();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Add(const char* line) {
    std::lock_guard<std::mutex> guard(Mutex());
    Lines().push_back(line);
  }
};
