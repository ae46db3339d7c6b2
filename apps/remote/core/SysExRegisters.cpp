/*
 * Keeps an image of a converter's registers and exchanges them with it through a transport.
 * Service moves received chunks into the ring, FrameReceived cuts frames out of it, and
 * ParseMessage stores data replies and raises replyCount, which WaitForResponse watches while it
 * runs Service itself. Poll has the last word on keeping the converter, unless the transport
 * failed or stayed silent too long. frameBuffer holds first a chunk and then a frame, which works
 * because the chunk is in the ring before a frame is read out.
 */
#include "SysExRegisters.h"

#include <cstring>

#include "RemoteClock.h"
#include "RemoteLog.h"
#include "SysExProtocol.h"

namespace {
constexpr uint8_t kRemoteModeRegister = 27;
// A converter never means 0xA5 in register 27: it is what a unit reports while it starts up.
constexpr uint8_t kRemoteModeStartup = 0xA5;
}  // namespace


CSysExRegisters::CSysExRegisters() {
  std::memset(registers, 0, sizeof registers);
  std::memset(frameBuffer, 0, sizeof frameBuffer);
  std::memset(scratch, 0, sizeof scratch);
  manufacturerWord[0] = kest::kManufacturerId[0];
  manufacturerWord[1] = kest::kManufacturerId[1];
  manufacturerByte = kest::kManufacturerId[2];
  ring.Allocate(kRingSize);
  // Starting from the present time keeps the first Service from taking a large counter value for a
  // long silence.
  lastReceiveTime = lastRequestTime = RemoteNow();
}

CSysExRegisters::~CSysExRegisters() { ring.Destroy(); }

bool CSysExRegisters::CanName(uint32_t address) const {
  return address < kRegisterCount && (address < kest::kShortFormLimit || longForm);
}

uint8_t CSysExRegisters::GetRegister(uint16_t address) const {
  return address < kRegisterCount ? registers[address] : 0xFF;
}

bool CSysExRegisters::WriteRegister(uint16_t address, uint8_t value) {
  if (!CanName(address)) return false;
  registers[address] = value;
  return SendRegister(address, value);
}

bool CSysExRegisters::SendMessage(const uint8_t* bytes, uint32_t length) {
  if (transport == nullptr || !transport->IsOpen(connection)) return false;
  return transport->Write(connection, bytes, length);
}

bool CSysExRegisters::SendShortMessage(uint8_t command, uint8_t lowAddress, uint8_t value, bool page) {
  uint8_t message[kest::kShortMessageSize];
  kest::BuildShortMessage(message, command, lowAddress, value, page);
  return SendMessage(message, sizeof message);
}

bool CSysExRegisters::SendRegister(uint16_t address, uint8_t value) {
  // Addresses up to 255 go in the short form even when the long form is on; 256 to 511 use the
  // page bit only when it is off.
  if (address > 255 && longForm) {
    uint8_t message[kest::kLongWriteSize];
    kest::BuildLongWrite(message, address, value);
    return SendMessage(message, sizeof message);
  }
  // The short form has a page bit for 256..511 and nothing above.
  if (address >= kest::kShortFormLimit) return false;
  return SendShortMessage(kest::SYSEX_WRITE, static_cast<uint8_t>(address), value, address > 255);
}

bool CSysExRegisters::SendReadRequest(uint16_t first, uint16_t last) {
  // The protocol carries the number of registers minus one: 16 to 19 sends 3 for four registers.
  uint16_t count = static_cast<uint16_t>(last - first);
  if (first > 255 && longForm) {
    uint8_t message[kest::kLongReadSize];
    kest::BuildLongReadRequest(message, first, count);
    return SendMessage(message, sizeof message);
  }
  // The short form carries 9 address bits and an 8-bit count.
  if (first >= kest::kShortFormLimit || count > 255) return false;
  return SendShortMessage(kest::SYSEX_READ_REQUEST, static_cast<uint8_t>(first),
                          static_cast<uint8_t>(count), first > 255);
}

bool CSysExRegisters::RequestRegisters(uint16_t first, uint16_t last) {
  lastRequestTime = RemoteNow();
  return SendReadRequest(first, last);
}

bool CSysExRegisters::SendCommand(uint8_t command) {
  uint8_t n = command & 0x0F;
  uint8_t address = kest::GuardedAddress(n);
  return SendShortMessage(n, address, kest::CheckByte(n, address), false);
}

bool CSysExRegisters::WaitForResponse(uint16_t first, uint16_t last) {
  // A change callback runs inside Service and may ask for a blocking read of its own; busy refuses
  // it, so waits never nest.
  if (busy) return false;
  busy = true;
  // A further attempt is made only when a reply came but lastReplyStart is not the register asked
  // for. A failed send or a time-out gives up at once.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    lastRequestTime = RemoteNow();
    if (!SendReadRequest(first, last)) {
      busy = false;
      return false;
    }
    uint32_t repliesBefore = replyCount;
    uint32_t t0 = RemoteNow();
    while (replyCount == repliesBefore) {
      // The unsigned difference survives a counter wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
      if (RemoteNow() - t0 > kAttemptMs) {
        RemoteLogLine("CSysExRegisters::WaitForResponse TIMEOUT");
        busy = false;
        return false;
      }
      Service();
      // Pausing only after an empty pass lets a busy stream drain without delay. Without the
      // pause, virtual time would stand still here and the time-out could not come.
      if (!receivedThisPass) RemoteClock().Pause();
    }
    if (lastReplyStart == first) {
      busy = false;
      return true;
    }
  }
  busy = false;
  return false;
}

uint32_t CSysExRegisters::DropRealTime(uint8_t* bytes, uint32_t n) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // MIDI allows real-time bytes, 0xF8 and up, in the middle of a System Exclusive message. Left
    // in, they would look like the status byte that ends the frame.
    if (bytes[i] < 0xF8) bytes[kept++] = bytes[i];
  }
  return kept;
}

bool CSysExRegisters::FrameReceived() {
  bool parsed = false;
  for (;;) {
    // While inFrame is true, the read position stands on the frame's 0xF0.
    if (!inFrame) {
      uint32_t start = 0;
      if (!ring.Find(kest::kSysExStart, &start)) {
        ring.Reset();  // bytes outside a frame mean nothing to the register protocol
        return parsed;
      }
      ring.Read(nullptr, start);
      inFrame = true;
    }
    uint32_t end = 0;
    // The search starts at 1 because the frame's own 0xF0 at offset 0 is a status byte too.
    if (!ring.FindStatus(1, &end)) {
      // A partial frame waits for its end, unless it is already longer than a frame can be.
      if (ring.Count() > kChunkCapacity) {
        ring.Reset();
        inFrame = false;
      }
      return parsed;
    }
    uint8_t status = 0;
    ring.Peek(end, &status);
    if (status == kest::kSysExStart) {
      ring.Read(nullptr, end);  // a torn message: the new start begins the frame
      continue;
    }
    inFrame = false;
    if (status != kest::kSysExEnd || end + 1 > kChunkCapacity) {
      ring.Read(nullptr, end + 1);  // ended by another status byte, or cut: discarded
      continue;
    }
    ring.Read(frameBuffer, end + 1);
    // The result is ignored, so a complete frame counts as parsed for Poll even if its content is
    // rejected.
    ParseMessage(frameBuffer, end + 1);
    parsed = true;
  }
}

bool CSysExRegisters::Service() {
  changed = false;
  receivedThisPass = false;
  if (transport == nullptr) return false;
  if (!transport->IsOpen(connection) && !transport->Open(connection)) return false;

  bool failed = false;
  bool parsed = false;
  for (;;) {
    uint32_t received = 0;
    if (!transport->Service(connection, frameBuffer, kChunkCapacity, &received)) {
      // Bytes from before a failure must not be joined to those that arrive after it.
      ring.Reset();
      inFrame = false;
      failed = true;
      break;
    }
    if (received == 0) break;
    if (received > kChunkCapacity) received = kChunkCapacity;
    lastReceiveTime = RemoteNow();
    receivedThisPass = true;
    // Framing after every chunk keeps at most one partial frame waiting, so a chunk always fits.
    uint32_t kept = DropRealTime(frameBuffer, received);
    // A chunk of nothing but real-time bytes adds nothing to the ring, yet it has already renewed
    // lastReceiveTime and so counts against silence.
    if (kept != 0 && ring.Write(frameBuffer, kept) && FrameReceived()) parsed = true;
  }

  uint32_t now = RemoteNow();
  if (now - lastReceiveTime > kSilenceMs) {
    // Restarting the count gives a converter that is serviced again a full new interval instead of
    // another failure on the next pass.
    lastReceiveTime = now;
    inFrame = false;
    return false;
  }
  if (failed) {
    inFrame = false;
    return false;
  }
  bool kept = Poll(parsed);
  if (!kept) inFrame = false;
  return kept;
}

bool CSysExRegisters::ParseMessage(const uint8_t* bytes, uint32_t length) {
  if (length == 0 || bytes == nullptr) return false;
  uint32_t start = 0;
  while (start < length && bytes[start] != kest::kSysExStart) {
    if (bytes[start] == 0) return false;
    ++start;
  }
  if (start == length) return false;
  const uint8_t* m = bytes + start;
  uint32_t n = length - start;
  if (n < 5 || bytes[length - 1] != kest::kSysExEnd) return false;
  if (m[1] != manufacturerWord[0] || m[2] != manufacturerWord[1] || m[3] != manufacturerByte) return false;
  // Between its start and its end a message holds only data bytes.
  for (uint32_t i = 1; i + 1 < n; ++i) {
    if (m[i] & 0x80) return false;
  }
  kest::ReplyHeader header;
  if (!kest::DecodeHeader(m, n, &header)) return false;
  // A well-formed message of another kind is accepted but leaves the image and replyCount alone.
  if (!header.dataReply) return true;

  ++replyCount;
  uint32_t count = header.count + 1u;
  // A header count of 4094 means 4095 registers and passes; 4095 means 4096 and is refused before
  // anything is unpacked into scratch.
  if (count > kest::kMaxReplyRegisters) return false;
  if (n < header.headerSize + 1) return false;
  // Takes off the header and the end byte. A short reply of 8 registers has 7 + 10 + 1 = 18 bytes,
  // so 10 remain, the index Unpack returns.
  size_t available = n - header.headerSize - 1;
  size_t terminator = kest::Unpack(m + header.headerSize, available, scratch, count);
  if (terminator == 0) return false;       // ends before its data
  if (terminator != available) return true;  // the terminator is not where the packing puts it

  lastReplyStart = header.address;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t address = header.address + k;
    if (address >= kRegisterCount) return true;
    uint8_t value = scratch[k];
    if (address == kRemoteModeRegister && value == kRemoteModeStartup) value = 0;
    registers[address] = value;
    // Being covered by a reply is enough to count as changed; the old value is not compared.
    if (address == watched[0] || address == watched[1]) changed = true;
  }
  // Called after the loop so that the callback finds the whole reply in the image.
  if (changed && changeCallback != nullptr) changeCallback(changeContext[0], changeContext[1]);
  return true;
}
