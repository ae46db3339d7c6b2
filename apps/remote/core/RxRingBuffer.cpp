/*
 * Keeps received bytes in a circular array described by a read position, a write position and a
 * count. Find, FindStatus and Peek give offsets from the read position and take nothing, so a
 * caller first locates a byte and then calls Read to take everything up to it. The lock is
 * released between those calls; an offset survives a Write, which only appends, but not another
 * Read or Reset.
 */
#include "RxRingBuffer.h"

#include <cstring>
#include <new>

void RxRingBuffer::Init() {
  buffer = nullptr;
  size = count = writePosition = readPosition = 0;
}

bool RxRingBuffer::Allocate(uint32_t newSize) {
  std::lock_guard<std::mutex> guard(lock);
  delete[] buffer;
  count = writePosition = readPosition = 0;
  size = newSize;
  buffer = new (std::nothrow) uint8_t[newSize];
  if (buffer == nullptr) size = 0;
  return buffer != nullptr;
}

bool RxRingBuffer::Write(const uint8_t* bytes, uint32_t n) {
  std::lock_guard<std::mutex> guard(lock);
  // One slot always stays free: a ring of 8 holding 3 takes 4 more bytes but refuses 5.
  if (buffer == nullptr || n >= size - count) return false;
  // Fills up to the array's end, then continues at index 0: size 8, write position 6 and n 4 copy
  // 2 and 2.
  uint32_t first = n < size - writePosition ? n : size - writePosition;
  std::memcpy(buffer + writePosition, bytes, first);
  std::memcpy(buffer, bytes + first, n - first);
  writePosition = (writePosition + n) % size;
  count += n;
  return true;
}

bool RxRingBuffer::Read(uint8_t* destination, uint32_t n) {
  std::lock_guard<std::mutex> guard(lock);
  if (n > count) return false;
  if (destination != nullptr) {
    uint32_t first = n < size - readPosition ? n : size - readPosition;
    std::memcpy(destination, buffer + readPosition, first);
    std::memcpy(destination + first, buffer, n - first);
  }
  // The test keeps a zero-length read from dividing by a size of 0.
  if (n != 0) readPosition = (readPosition + n) % size;
  count -= n;
  return true;
}

bool RxRingBuffer::Find(uint8_t byte, uint32_t* offset) {
  std::lock_guard<std::mutex> guard(lock);
  for (uint32_t i = 0; i < count; ++i) {
    if (buffer[(readPosition + i) % size] == byte) {
      *offset = i;
      return true;
    }
  }
  return false;
}

bool RxRingBuffer::FindStatus(uint32_t from, uint32_t* offset) {
  std::lock_guard<std::mutex> guard(lock);
  for (uint32_t i = from; i < count; ++i) {
    if (buffer[(readPosition + i) % size] & 0x80) {
      *offset = i;
      return true;
    }
  }
  return false;
}

bool RxRingBuffer::Peek(uint32_t offset, uint8_t* byte) {
  std::lock_guard<std::mutex> guard(lock);
  if (offset >= count) return false;
  *byte = buffer[(readPosition + offset) % size];
  return true;
}

void RxRingBuffer::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  count = writePosition = readPosition = 0;
}

uint32_t RxRingBuffer::Count() {
  std::lock_guard<std::mutex> guard(lock);
  return count;
}

void RxRingBuffer::Destroy() {
  std::lock_guard<std::mutex> guard(lock);
  delete[] buffer;
  buffer = nullptr;
  size = count = writePosition = readPosition = 0;
}
