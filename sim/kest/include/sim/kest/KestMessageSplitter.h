// Cuts a unit's outgoing byte stream into whole MIDI messages, as a MIDI interface hands them to
// a host one at a time: a System Exclusive message from 0xF0 to 0xF7, a real-time byte (0xF8 and
// above) on its own (also inside a System Exclusive message), other status bytes with their data.
// A System Exclusive message cut short by another status byte goes out as it stands. Bytes of a
// message not yet complete wait for the next feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorn::sim {

class KestMessageSplitter {
 public:
  using Sink = std::function<void(const uint8_t* bytes, size_t length)>;
  void Feed(const uint8_t* bytes, size_t n, const Sink& sink);

 private:
  std::vector<uint8_t> message_;
  size_t expected_ = 0;  // length of the channel or common message being gathered (0: System Exclusive or none)
};

}  // namespace vorn::sim
