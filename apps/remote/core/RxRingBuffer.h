// A locked byte ring: bytes a transport received and the register engine has not framed yet.
// Every operation but construction and destruction takes the ring's lock, so a receiving thread
// (USB MIDI input) may append while the message thread reads.
#pragma once

#include <cstdint>
#include <mutex>

class RxRingBuffer {
 public:
  RxRingBuffer() { Init(); }
  ~RxRingBuffer() { Destroy(); }
  RxRingBuffer(const RxRingBuffer&) = delete;
  RxRingBuffer& operator=(const RxRingBuffer&) = delete;

  // No buffer; size, count and positions 0.
  void Init();
  // Frees an old buffer, resets count and positions and allocates `size` bytes; false when the
  // allocation fails.
  bool Allocate(uint32_t size);
  // Appends all n bytes only when n is smaller than the free space; otherwise stores nothing.
  bool Write(const uint8_t* bytes, uint32_t n);
  // Takes n bytes from the read position (copied to destination, discarded when it is null) only
  // when n bytes wait; otherwise takes nothing.
  bool Read(uint8_t* destination, uint32_t n);
  // Distance from the read position to the first waiting byte equal to `byte`.
  bool Find(uint8_t byte, uint32_t* offset);
  // Distance from the read position to the first waiting byte at or after `from` that is a MIDI
  // status byte (bit 7 set).
  bool FindStatus(uint32_t from, uint32_t* offset);
  // The byte at `offset` from the read position; false when fewer bytes wait.
  bool Peek(uint32_t offset, uint8_t* byte);
  void Reset();
  void Destroy();

  uint32_t Count();
  uint32_t Size() const { return size; }

 private:
  std::mutex lock;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t count = 0;
  uint32_t writePosition = 0;
  uint32_t readPosition = 0;
};
