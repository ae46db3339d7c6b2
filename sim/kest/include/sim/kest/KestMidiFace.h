// The register-protocol face of a simulated converter: what its firmware does with System
// Exclusive bytes arriving on its MIDI port, and what it sends back. It has its own parser,
// packer, check byte and constants (the firmware's copy). It answers read requests, stores
// writes, runs the guarded commands 1 and 2, and while remote mode (register 27) is on sends
// meters unasked every 50 ms. Fault switches make it misbehave the ways a real link does; a wire
// log keeps one message a line.
//
// Host side: Receive() takes bytes the host sends, Take() hands over bytes for the host. Time is
// the machine clock (vorn::clock), read when bytes are taken. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/kest/SimConverter.h"

namespace vorn::sim {

struct KestFaults {
  bool silent = false;          // says nothing at all
  int dropEvery = 0;            // every k-th reply is not sent (0: none)
  int otherRangeFirst = 0;      // the next n requests get a reply of another range at once and
                                // their own 20 ms later (<0: all)
  size_t chunk = 0;             // the host takes at most this many bytes at a time (0: any)
  bool realTime = false;        // real-time bytes (clock, active sensing) between and inside replies
  bool brokenTerminator = false;  // replies end with a data byte instead of 0xF7
  bool brokenId = false;        // replies carry another manufacturer id
  bool modeA5 = false;          // replies report 0xA5 in register 27
};

// The knobs of one simulated unit, as the tools give them ("model=Kest,kestfw=6.0,silent").
struct KestSetup {
  ConverterConfig config;
  KestFaults faults;
};
// Applies one "key=value" (or a bare switch); false with *error for an unknown key or bad value.
bool ApplyKestKnob(const std::string& key, const std::string& value, KestSetup* setup, std::string* error);
// Parses a comma-separated list of knobs.
bool ParseKestKnobs(const std::string& text, KestSetup* setup, std::string* error);
extern const char kKestKnobHelp[];

class KestMidiFace {
 public:
  static constexpr uint64_t kMeterPeriodNs = 50000000;  // 50 ms
  static constexpr size_t kWireLogLines = 2000;
  static constexpr uint64_t kHeldReplyNs = 20000000;  // 20 ms

  explicit KestMidiFace(SimConverter& unit, const KestFaults& faults = KestFaults());

  SimConverter& Unit() { return unit_; }

  // Bytes the host sends to the unit.
  void Receive(const uint8_t* bytes, size_t n);
  // Up to `capacity` bytes for the host; the meters due by now are produced first.
  size_t Take(uint8_t* out, size_t capacity);
  // Bytes waiting for the host (meters due included).
  size_t Pending();
  // Machine-clock time at which the unit next sends unasked, or UINT64_MAX.
  uint64_t NextDue();

  void SetFaults(const KestFaults& faults);
  KestFaults Faults() const;

  // One line per message: "> F0 .. F7" from the host, "< F0 .. F7" to the host; messages the
  // unit refused carry a note after the bytes.
  std::vector<std::string> WireLog() const;
  void ClearWireLog();
  // Each line also goes here when set (a tool prints it).
  void SetWireLogSink(std::function<void(const std::string&)> sink);

  // Counters for tests.
  uint32_t RepliesSent() const;
  uint32_t MessagesReceived() const;

 private:
  void HandleMessage(const uint8_t* m, size_t n, uint64_t now);
  void Reply(uint32_t first, uint32_t count, uint64_t now, bool asked);
  void SendMeters(uint64_t now);
  void Emit(const uint8_t* bytes, size_t n);
  void ProduceDue(uint64_t now);
  void Log(char direction, const uint8_t* bytes, size_t n, const char* note);

  SimConverter& unit_;
  mutable std::mutex lock_;
  KestFaults faults_;
  // Firmware input framing.
  uint8_t frame_[64];
  size_t frameLength_ = 0;
  bool inFrame_ = false;
  bool frameTooLong_ = false;
  std::deque<uint8_t> out_;
  // Replies held back behind another range, with the time they go out.
  std::deque<std::pair<uint64_t, std::vector<uint8_t>>> held_;
  uint64_t nextMeter_ = 0;
  uint32_t repliesSent_ = 0;
  uint32_t replyNumber_ = 0;
  uint32_t messages_ = 0;
  uint32_t realTimeCounter_ = 0;
  std::deque<std::string> wireLog_;
  std::function<void(const std::string&)> sink_;
};

}  // namespace vorn::sim
