#include "sim/kest/KestMessageSplitter.h"

namespace vorn::sim {
namespace {

// Length of a message that starts with this status byte (0: System Exclusive, open-ended).
size_t MessageLength(uint8_t status) {
  if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
  switch (status) {
    case 0xF1:
    case 0xF3: return 2;
    case 0xF2: return 3;
    case 0xF0: return 0;
    default: return 1;
  }
}

}  // namespace

void KestMessageSplitter::Feed(const uint8_t* bytes, size_t n, const Sink& sink) {
  for (size_t k = 0; k < n; ++k) {
    uint8_t b = bytes[k];
    if (b >= 0xF8) {
      sink(&b, 1);
      continue;
    }
    bool inSysEx = !message_.empty() && message_[0] == 0xF0;
    if (b & 0x80) {
      if (inSysEx && b == 0xF7) {
        message_.push_back(b);
        sink(message_.data(), message_.size());
        message_.clear();
        continue;
      }
      if (inSysEx) sink(message_.data(), message_.size());
      message_.assign(1, b);
      expected_ = MessageLength(b);
    } else {
      if (message_.empty()) continue;  // a data byte that belongs to no message
      message_.push_back(b);
    }
    if (expected_ != 0 && message_.size() == expected_) {
      sink(message_.data(), message_.size());
      message_.clear();
      expected_ = 0;
    }
  }
}

}  // namespace vorn::sim
