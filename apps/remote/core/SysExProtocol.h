// The System Exclusive register protocol of the Kest converters, as the program speaks it: the
// message forms, the 7-in-8 packing of register data in replies and the check byte of the
// guarded device commands. The converter firmware is the other end; the manufacturer id and the
// check constants must equal the firmware's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kest {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;

// The maker's System Exclusive manufacturer id (bytes 1..3 of every message).
constexpr uint8_t kManufacturerId[3] = {0x00, 0x56, 0x4B};
// Starting value and tap mask of the guarded command's check byte.
constexpr uint8_t kCheckStart = 0x6B;
constexpr uint8_t kCheckTaps = 0x1D;

// Command numbers (byte 4 bits 6..3).
constexpr uint8_t SYSEX_WRITE = 0;
constexpr uint8_t SYSEX_READ_REQUEST = 13;
constexpr uint8_t SYSEX_DATA_REPLY = 14;
// Byte 4 bits 2..0 all set: the long (16-bit address) form.
constexpr uint8_t SYSEX_LONG_FORM = 7;

// Device commands the program sends.
constexpr uint8_t kCommandRestoreDefaults = 1;
constexpr uint8_t kCommandHostClosing = 2;

constexpr size_t kShortMessageSize = 8;
constexpr size_t kLongWriteSize = 10;
constexpr size_t kLongReadSize = 11;
constexpr size_t kShortReplyHeader = 7;
constexpr size_t kLongReplyHeader = 10;
// A reply carries at most this many registers (count + 1).
constexpr uint32_t kMaxReplyRegisters = 4095;

// Registers the short form can name: 9 address bits.
constexpr uint32_t kShortFormLimit = 512;

// Message builders; each fills `out` (which has room for the form) and returns its length.
size_t BuildShortMessage(uint8_t* out, uint8_t command, uint8_t lowAddress, uint8_t value, bool page);
size_t BuildLongWrite(uint8_t* out, uint16_t address, uint8_t value);
size_t BuildLongReadRequest(uint8_t* out, uint16_t address, uint16_t count);
// The guarded command n (0..15): address byte (15 - n) x 17, page 0, the check byte as value.
size_t BuildGuardedCommand(uint8_t* out, uint8_t command);

// Address byte and check byte of guarded command n.
uint8_t GuardedAddress(uint8_t command);
uint8_t CheckByte(uint8_t command, uint8_t addressByte);

// Number of packed data bytes for `registers` register bytes: ceil(8 x registers / 7).
constexpr size_t PackedSize(size_t registers) { return (8 * registers + 6) / 7; }

// Unpacks `registers` bytes from the packed data `d` (of `available` bytes) into out. Returns the
// data index at which the terminator must stand, or 0 when the data ends before it is complete.
size_t Unpack(const uint8_t* d, size_t available, uint8_t* out, size_t registers);

// A decoded reply header.
struct ReplyHeader {
  bool longForm = false;
  bool dataReply = false;
  uint16_t address = 0;
  uint16_t count = 0;  // registers - 1
  size_t headerSize = 0;
};

// Decodes the header of a message that starts with 0xF0 and the manufacturer id; false when the
// message is too short for the header its byte 4 claims.
bool DecodeHeader(const uint8_t* message, size_t length, ReplyHeader* header);

}  // namespace kest
