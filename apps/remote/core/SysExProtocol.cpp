/*
 * Spreads commands, addresses, values and counts over message bytes whose bit 7 stays clear,
 * because MIDI reserves that bit for status bytes. The builders write the highest bits first, and
 * the guarded command is a short message whose address and check byte are derived from its number.
 * For a reply, DecodeHeader must run before Unpack, since it supplies the data's starting point
 * and the register count.
 */
#include "SysExProtocol.h"

namespace kest {

namespace {
size_t PutId(uint8_t* out) {
  out[0] = kSysExStart;
  out[1] = kManufacturerId[0];
  out[2] = kManufacturerId[1];
  out[3] = kManufacturerId[2];
  return 4;
}
}  // namespace

// Writing 0x81 to register 0x25 on page 0 gives bytes 4 to 6 as 01 16 02 in hex.
size_t BuildShortMessage(uint8_t* out, uint8_t command, uint8_t lowAddress, uint8_t value, bool page) {
  PutId(out);
  out[4] = static_cast<uint8_t>(((command & 0x0F) << 3) | (lowAddress >> 5));
  out[5] = static_cast<uint8_t>(((lowAddress & 0x1F) << 2) | (value >> 6));
  out[6] = static_cast<uint8_t>(((value & 0x3F) << 1) | (page ? 1 : 0));
  out[7] = kSysExEnd;
  return kShortMessageSize;
}

size_t BuildLongWrite(uint8_t* out, uint16_t address, uint8_t value) {
  PutId(out);
  out[4] = static_cast<uint8_t>((SYSEX_WRITE << 3) | SYSEX_LONG_FORM);
  out[5] = static_cast<uint8_t>((address >> 9) & 0x7F);
  out[6] = static_cast<uint8_t>((address >> 2) & 0x7F);
  out[7] = static_cast<uint8_t>(((address & 3) << 5) | (value >> 3));
  out[8] = static_cast<uint8_t>((value & 7) << 4);
  out[9] = kSysExEnd;
  return kLongWriteSize;
}

size_t BuildLongReadRequest(uint8_t* out, uint16_t address, uint16_t count) {
  PutId(out);
  out[4] = static_cast<uint8_t>((SYSEX_READ_REQUEST << 3) | SYSEX_LONG_FORM);
  out[5] = static_cast<uint8_t>((address >> 9) & 0x7F);
  out[6] = static_cast<uint8_t>((address >> 2) & 0x7F);
  out[7] = static_cast<uint8_t>(((address & 3) << 5) | ((count >> 11) & 0x1F));
  out[8] = static_cast<uint8_t>((count >> 4) & 0x7F);
  out[9] = static_cast<uint8_t>((count & 0x0F) << 3);
  out[10] = kSysExEnd;
  return kLongReadSize;
}

// Multiplying by 17 repeats the inverted command in both halves of the byte: command 2 gives 13,
// so 0xDD.
uint8_t GuardedAddress(uint8_t command) { return static_cast<uint8_t>((15 - (command & 0x0F)) * 17); }

uint8_t CheckByte(uint8_t command, uint8_t addressByte) {
  uint8_t check = kCheckStart;
  const uint8_t fed[2] = {static_cast<uint8_t>(command & 0x0F), addressByte};
  for (uint8_t byte : fed) {
    for (int bit = 0; bit < 8; ++bit) {
      // Bits are fed lowest first. The bit shifted out is dropped; only the fed bit decides
      // whether the taps apply.
      check = static_cast<uint8_t>(check << 1);
      if ((byte >> bit) & 1) check ^= kCheckTaps;
    }
  }
  return check;
}

size_t BuildGuardedCommand(uint8_t* out, uint8_t command) {
  uint8_t n = command & 0x0F;
  uint8_t address = GuardedAddress(n);
  return BuildShortMessage(out, n, address, CheckByte(n, address), false);
}

size_t Unpack(const uint8_t* d, size_t available, uint8_t* out, size_t registers) {
  size_t j = 0;
  unsigned f = 1;
  for (size_t k = 0; k < registers; ++k) {
    if (j + 1 >= available) return 0;
    // Register k joins the low 8 - f bits of one byte to the top f bits of the next 7-bit byte.
    // The first takes 7 bits and 1 bit, the seventh 1 and 7.
    out[k] = static_cast<uint8_t>((d[j] << f) | (d[j + 1] >> (7 - f)));
    ++f;
    ++j;
    // Seven registers use up eight packed bytes, so the next group starts on a fresh byte.
    if (f > 7) {
      f = 1;
      ++j;
    }
  }
  // A partly used last byte counts too: 1 register returns 2, and 7 registers return 8.
  return f == 1 ? j : j + 1;
}

bool DecodeHeader(const uint8_t* m, size_t length, ReplyHeader* h) {
  if (length < 5) return false;
  h->longForm = (m[4] & 7) == SYSEX_LONG_FORM;
  h->dataReply = (m[4] & 0x78) == (SYSEX_DATA_REPLY << 3);
  if (h->longForm) {
    if (length < kLongReplyHeader) return false;
    h->headerSize = kLongReplyHeader;
    h->address = static_cast<uint16_t>((m[5] << 9) | ((m[6] & 0x7F) << 2) | ((m[7] >> 5) & 3));
    h->count = static_cast<uint16_t>(((m[7] & 0x1F) << 11) | ((m[8] & 0x7F) << 4) | ((m[9] >> 3) & 0x0F));
  } else {
    if (length < kShortReplyHeader) return false;
    h->headerSize = kShortReplyHeader;
    h->address = static_cast<uint16_t>(((m[4] & 7) << 5) | ((m[5] >> 2) & 0x1F));
    if (m[6] & 1) h->address = static_cast<uint16_t>(h->address + 256);
    h->count = static_cast<uint16_t>(((m[5] & 3) << 6) | ((m[6] >> 1) & 0x3F));
  }
  return true;
}

}  // namespace kest
