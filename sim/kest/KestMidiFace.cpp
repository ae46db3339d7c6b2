/*
 * Plays the converter's end of a System Exclusive register protocol. Receive assembles messages
 * from a byte stream, HandleMessage decodes them into reads, writes and commands on the
 * SimConverter, and Reply builds answers, bent by the configured faults, into out_ or held_. No
 * thread runs here: meter sets and held replies are produced when Take or Pending is called, so a
 * host must keep calling. lock_ covers all of this, and the private helpers expect it held. The
 * knob parsers at the end fill a KestSetup from text.
 */
#include "sim/kest/KestMidiFace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <platform/clock.h>

namespace vorn::sim {

namespace {

// The firmware's own copy of the protocol constants.
constexpr uint8_t kStart = 0xF0;
constexpr uint8_t kEnd = 0xF7;
constexpr uint8_t kId[3] = {0x00, 0x56, 0x4B};
constexpr uint8_t kCheckSeed = 0x6B;
constexpr uint8_t kCheckPolynomial = 0x1D;
constexpr uint8_t kCmdWrite = 0;
constexpr uint8_t kCmdRead = 13;
constexpr uint8_t kCmdData = 14;
constexpr uint8_t kLongBits = 7;
constexpr uint32_t kMaxReply = 4095;  // registers in one reply
constexpr uint8_t kRemoteModeReg = 27;

uint8_t Check(uint8_t command, uint8_t address) {
  uint8_t c = kCheckSeed;
  for (uint8_t byte : {command, address}) {
    for (int bit = 0; bit < 8; ++bit) {
      c = static_cast<uint8_t>(c << 1);
      if ((byte >> bit) & 1) c ^= kCheckPolynomial;
    }
  }
  return c;
}

// Packs `count` bytes 7 bits at a time, most significant bit first, the last group zero-filled.
size_t Pack(const uint8_t* in, size_t count, uint8_t* out) {
  size_t n = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < count; ++i) {
    // At most 6 unread bits are waiting when the next 8 arrive, so the bits shifted out of acc
    // have long been written.
    acc = (acc << 8) | in[i];
    bits += 8;
    while (bits >= 7) {
      out[n++] = static_cast<uint8_t>((acc >> (bits - 7)) & 0x7F);
      bits -= 7;
    }
  }
  // A single 0xFF gives 0x7F and then its leftover bit as 0x40. Seven bytes fill eight groups
  // exactly and skip this step.
  if (bits > 0) out[n++] = static_cast<uint8_t>((acc << (7 - bits)) & 0x7F);
  return n;
}

}  // namespace

KestMidiFace::KestMidiFace(SimConverter& unit, const KestFaults& faults) : unit_(unit), faults_(faults) {}

void KestMidiFace::SetFaults(const KestFaults& faults) {
  std::lock_guard<std::mutex> guard(lock_);
  faults_ = faults;
}

KestFaults KestMidiFace::Faults() const {
  std::lock_guard<std::mutex> guard(lock_);
  return faults_;
}

// Runs with lock_ held, and so does the sink it calls: a sink that calls back into a locking
// method of this face would deadlock.
void KestMidiFace::Log(char direction, const uint8_t* bytes, size_t n, const char* note) {
  std::string line(1, direction);
  char hex[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
    line += hex;
  }
  if (note != nullptr) {
    line += "  (";
    line += note;
    line += ")";
  }
  if (sink_) sink_(line);
  wireLog_.push_back(std::move(line));
  if (wireLog_.size() > kWireLogLines) wireLog_.pop_front();
}

std::vector<std::string> KestMidiFace::WireLog() const {
  std::lock_guard<std::mutex> guard(lock_);
  return {wireLog_.begin(), wireLog_.end()};
}

void KestMidiFace::ClearWireLog() {
  std::lock_guard<std::mutex> guard(lock_);
  wireLog_.clear();
}

void KestMidiFace::SetWireLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> guard(lock_);
  sink_ = std::move(sink);
}

uint32_t KestMidiFace::RepliesSent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return repliesSent_;
}

uint32_t KestMidiFace::MessagesReceived() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

// The frame state outlives the call, so a message may arrive in pieces of any size. A new start
// byte drops an unfinished message and begins again.
void KestMidiFace::Receive(const uint8_t* bytes, size_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  uint64_t now = vorn::clock::Now();
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (b >= 0xF8) continue;  // real-time bytes may stand anywhere
    if (b == kStart) {
      inFrame_ = true;
      frameTooLong_ = false;
      frameLength_ = 0;
      frame_[frameLength_++] = b;
      continue;
    }
    if (!inFrame_) continue;
    if (b & 0x80) {
      inFrame_ = false;
      if (b != kEnd) continue;  // another status byte ends the message unfinished
      if (frameTooLong_) {
        Log('>', frame_, frameLength_, "too long");
        continue;
      }
      frame_[frameLength_++] = b;
      HandleMessage(frame_, frameLength_, now);
      continue;
    }
    // One place is kept free for the end byte. Data beyond that is dropped, and the message is
    // logged as too long instead of being handled with its tail missing.
    if (frameLength_ + 1 < sizeof frame_) {
      frame_[frameLength_++] = b;
    } else {
      frameTooLong_ = true;
    }
  }
}

void KestMidiFace::HandleMessage(const uint8_t* m, size_t n, uint64_t now) {
  ++messages_;
  if (n < 8 || m[1] != kId[0] || m[2] != kId[1] || m[3] != kId[2]) {
    Log('>', m, n, "foreign");
    return;
  }
  bool modern = unit_.Config().firmwareMajor >= 6;
  // The firmware tells the forms apart by their length.
  if (n == 8) {
    // Three 7-bit bytes carry 4 bits of command, 8 of address, 8 of value and, last, address bit
    // 8. Writing 10 to register 27 arrives as 00 6C 14.
    uint8_t command = (m[4] >> 3) & 0x0F;
    uint8_t low = static_cast<uint8_t>(((m[4] & 7) << 5) | ((m[5] >> 2) & 0x1F));
    uint8_t value = static_cast<uint8_t>(((m[5] & 3) << 6) | ((m[6] >> 1) & 0x3F));
    uint32_t address = low + ((m[6] & 1) ? 256u : 0u);
    if (command == kCmdWrite) {
      Log('>', m, n, nullptr);
      unit_.Write(address, value, now);
      // A nonzero mode starts the meter timer only if it is idle, so a host that repeats the write
      // does not push the next set back.
      if (address == kRemoteModeReg && value != 0 && nextMeter_ == 0) nextMeter_ = now + kMeterPeriodNs;
      if (address == kRemoteModeReg && value == 0) nextMeter_ = 0;
      return;
    }
    if (command == kCmdRead) {
      Log('>', m, n, nullptr);
      Reply(address, value, now, true);
      return;
    }
    // A command runs only with the address that belongs to it, 238 for command 1 and 221 for
    // command 2, and a matching check value. Others that pass are logged without effect.
    bool guarded = (m[6] & 1) == 0 && low == (15 - command) * 17 && value == Check(command, low);
    if (!guarded) {
      Log('>', m, n, "bad check");
      return;
    }
    Log('>', m, n, nullptr);
    if (command == 1 || command == 2) {
      unit_.RunCommand(command, now);
      // If the remote mode is still on after this, ProduceDue starts the timer afresh with a full
      // period.
      if (command == 2) nextMeter_ = 0;
    }
    return;
  }
  if (n == 10 && m[4] == ((kCmdWrite << 3) | kLongBits) && modern) {
    // The long form has 16 address bits, split 7, 7 and 2, followed by the value as 5 and 3.
    // Writing 5 to register 640 arrives as 01 20 00 50.
    uint32_t address = (m[5] << 9) | ((m[6] & 0x7F) << 2) | ((m[7] >> 5) & 3);
    uint8_t value = static_cast<uint8_t>(((m[7] & 0x1F) << 3) | ((m[8] >> 4) & 7));
    Log('>', m, n, nullptr);
    unit_.Write(address, value, now);
    if (address == kRemoteModeReg && value != 0 && nextMeter_ == 0) nextMeter_ = now + kMeterPeriodNs;
    return;
  }
  if (n == 11 && m[4] == ((kCmdRead << 3) | kLongBits) && modern) {
    uint32_t address = (m[5] << 9) | ((m[6] & 0x7F) << 2) | ((m[7] >> 5) & 3);
    uint32_t count = ((m[7] & 0x1F) << 11) | ((m[8] & 0x7F) << 4) | ((m[9] >> 3) & 0x0F);
    Log('>', m, n, nullptr);
    // The count on the wire is one less than the registers wanted. A request for 5000 is cut to
    // 4095, the size of the buffer in Reply.
    Reply(address, std::min(count, kMaxReply - 1), now, true);
    return;
  }
  Log('>', m, n, "not understood");
}

// count is one less than the registers sent. asked marks an answer to a host's read; only such a
// reply can set off the otherRangeFirst fault, which also keeps the call below from recursing
// further.
void KestMidiFace::Reply(uint32_t first, uint32_t count, uint64_t now, bool asked) {
  bool holdBack = false;
  if (asked && faults_.otherRangeFirst != 0) {
    // A positive number is used up by one per answer; a negative one stays and applies to each
    // answer.
    if (faults_.otherRangeFirst > 0) --faults_.otherRangeFirst;
    // Sends 16 registers of another range at once, while the real answer waits in held_. This must
    // come before the buffers below are filled, as both calls use the same ones.
    Reply(first == 128 ? 0 : 128, 15, now, false);
    holdBack = true;
  }
  // Counted before the faults can return, and for unasked replies too: with dropEvery at 3, the
  // third, sixth and ninth replies vanish whatever their kind.
  ++replyNumber_;
  if (faults_.silent) return;
  if (faults_.dropEvery > 0 && replyNumber_ % faults_.dropEvery == 0) return;

  // Too large for comfort on a stack. One set per thread also keeps two units apart, since lock_
  // belongs to a single face.
  static thread_local uint8_t values[kMaxReply];
  static thread_local uint8_t message[16 + (8 * kMaxReply + 6) / 7];
  uint32_t registers = count + 1;
  unit_.ReadBlock(first, registers, values, now);
  if (faults_.modeA5 && first <= kRemoteModeReg && first + registers > kRemoteModeReg) {
    values[kRemoteModeReg - first] = 0xA5;
  }
  size_t n = 0;
  message[n++] = kStart;
  message[n++] = kId[0];
  message[n++] = kId[1];
  message[n++] = faults_.brokenId ? static_cast<uint8_t>(kId[2] ^ 0x01) : kId[2];
  // Short replies name 9 address bits and an 8-bit count, and their byte 4 must not look long.
  bool shortForm = registers <= 256 && first < 512 && (first & 0xFF) < 224;
  // Sixteen registers from 128 give 74 00 1E. A low address byte of 224 would turn the first of
  // these into 77, whose low three bits mark the long form.
  if (shortForm) {
    uint8_t low = static_cast<uint8_t>(first & 0xFF);
    message[n++] = static_cast<uint8_t>((kCmdData << 3) | (low >> 5));
    message[n++] = static_cast<uint8_t>(((low & 0x1F) << 2) | ((count >> 6) & 3));
    message[n++] = static_cast<uint8_t>(((count & 0x3F) << 1) | (first >= 256 ? 1 : 0));
  } else {
    message[n++] = static_cast<uint8_t>((kCmdData << 3) | kLongBits);
    message[n++] = static_cast<uint8_t>((first >> 9) & 0x7F);
    message[n++] = static_cast<uint8_t>((first >> 2) & 0x7F);
    message[n++] = static_cast<uint8_t>(((first & 3) << 5) | ((count >> 11) & 0x1F));
    message[n++] = static_cast<uint8_t>((count >> 4) & 0x7F);
    message[n++] = static_cast<uint8_t>((count & 0x0F) << 3);
  }
  n += Pack(values, registers, message + n);
  // With a data byte in place of the end, the message stays open for the receiver until another
  // status byte comes.
  message[n++] = faults_.brokenTerminator ? 0x00 : kEnd;
  // Counts replies built, held and unasked ones included, but not those silenced or dropped.
  ++repliesSent_;
  Log('<', message, n, asked ? nullptr : "unasked");
  if (holdBack) {
    held_.emplace_back(now + kHeldReplyNs, std::vector<uint8_t>(message, message + n));
  } else {
    Emit(message, n);
  }
}

void KestMidiFace::Emit(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The counter runs on across messages, so the extra bytes fall at changing places: byte 5 is
    // preceded by FE, byte 10 by F8.
    if (faults_.realTime && (++realTimeCounter_ % 5) == 0) out_.push_back(realTimeCounter_ % 2 ? 0xFE : 0xF8);
    out_.push_back(bytes[i]);
  }
  if (faults_.realTime) out_.push_back(0xFE);
}

void KestMidiFace::SendMeters(uint64_t now) {
  Reply(128, 2 * SimConverter::kMeterChannels - 1, now, false);
  // Mode 10 adds registers 640 to 759, which go out in the long form because they lie above 511.
  if (unit_.RemoteMode() == 10) Reply(640, 119, now, false);
}

void KestMidiFace::ProduceDue(uint64_t now) {
  // Comes before the remote mode test, so a held answer still leaves when meters are off.
  while (!held_.empty() && held_.front().first <= now) {
    Emit(held_.front().second.data(), held_.front().second.size());
    held_.pop_front();
  }
  if (unit_.RemoteMode() == 0) {
    nextMeter_ = 0;
    return;
  }
  if (nextMeter_ == 0) nextMeter_ = now + kMeterPeriodNs;
  if (now < nextMeter_) return;
  SendMeters(now);
  // One set per period; a host that looks late gets the latest levels, not a backlog.
  nextMeter_ = std::max(nextMeter_ + kMeterPeriodNs, now + 1);
}

size_t KestMidiFace::Take(uint8_t* out, size_t capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  ProduceDue(vorn::clock::Now());
  size_t n = std::min(capacity, out_.size());
  // The fault limits each call, not the total: the rest stays in out_ for the next Take. Zero
  // means no limit.
  if (faults_.chunk != 0) n = std::min(n, faults_.chunk);
  std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), out);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

size_t KestMidiFace::Pending() {
  std::lock_guard<std::mutex> guard(lock_);
  ProduceDue(vorn::clock::Now());
  // Counts everything queued, so with a chunk limit it can exceed what one Take returns.
  return out_.size();
}

uint64_t KestMidiFace::NextDue() {
  std::lock_guard<std::mutex> guard(lock_);
  if (unit_.RemoteMode() == 0) return UINT64_MAX;
  // An absolute clock time. If the timer has not started, this is only an estimate and does not
  // start it.
  return nextMeter_ == 0 ? vorn::clock::Now() + kMeterPeriodNs : nextMeter_;
}

const char kKestKnobHelp[] =
    "  model=Kest|Vestra16|Vestra8|VestraN|0xNN   the unit's model code (register 1)\n"
    "  reports=0x26|0x27   a Vestra(n) that reports this code with register 6 = 0x60\n"
    "  kestfw=MAJOR.MINOR  firmware (6.0 and later speak the long forms)\n"
    "  module=N            module code (20 KC-TB, 22 KC-TB3, 50 KC-USB ...)\n"
    "  flags=a+b           locked, adat, phones, upper (none: no flags)\n"
    "  silent | dropevery=K | otherfirst=N | chunk=N | realtime | badend | badid | a5\n";

// setup and error must not be null. On failure error names the bad value or key, and the setting
// concerned keeps its old value.
bool ApplyKestKnob(const std::string& key, const std::string& value, KestSetup* setup, std::string* error) {
  auto number = [&](long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 0);
    if (value.empty() || *end != 0 || v < low || v > high) {
      *error = "bad value for " + key + ": '" + value + "'";
      return false;
    }
    *out = v;
    return true;
  };
  ConverterConfig& c = setup->config;
  KestFaults& f = setup->faults;
  long v = 0;
  if (key == "model" || key == "converter") {
    if (value == "Kest") c.model = 0x31;
    else if (value == "Vestra16") c.model = 0x26;
    else if (value == "Vestra8") c.model = 0x27;
    else if (value == "VestraN") c.model = 0x60;
    else if (number(0, 255, &v) && (v == 0x26 || v == 0x27 || v == 0x31 || v == 0x60)) c.model = static_cast<uint8_t>(v);
    else {
      *error = "unknown converter model '" + value + "'";
      return false;
    }
    return true;
  }
  if (key == "reports") {
    if (!number(0, 255, &v) || (v != 0x26 && v != 0x27)) {
      *error = "bad value for reports: '" + value + "'";
      return false;
    }
    c.model = static_cast<uint8_t>(v);
    c.reportsVestraN = true;
    return true;
  }
  if (key == "kestfw" || key == "firmware") {
    unsigned major = 0, minor = 0;
    char extra = 0;
    // "6" gives 6.0 and "6.2" gives 6.2. The third conversion catches text after the minor number,
    // so "6.2b" yields 3 and is refused.
    int got = std::sscanf(value.c_str(), "%u.%u%c", &major, &minor, &extra);
    // 63 is the most that fits the six bits each number gets in word 133 of KestLinkFace.
    if ((got != 1 && got != 2) || major > 63 || minor > 63) {
      *error = "bad firmware '" + value + "'";
      return false;
    }
    c.firmwareMajor = static_cast<uint8_t>(major);
    c.firmwareMinor = static_cast<uint8_t>(minor);
    return true;
  }
  if (key == "module") {
    if (!number(0, 255, &v)) return false;
    c.module = static_cast<uint8_t>(v);
    return true;
  }
  if (key == "flags") {
    uint32_t flags = 0;
    size_t start = 0;
    while (start < value.size() && value != "none") {
      size_t plus = value.find('+', start);
      std::string name = value.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
      if (name == "locked") flags |= kConverterClockLocked;
      else if (name == "adat") flags |= kConverterAdatIn;
      else if (name == "phones") flags |= kConverterPhones;
      else if (name == "upper") flags |= kConverterUpperQSlot;
      else {
        *error = "unknown flag '" + name + "'";
        return false;
      }
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
    // Replaces the whole set, and only after every name was recognised; an empty value or "none"
    // clears it.
    c.flags = flags;
    return true;
  }
  // A bare key counts as on: "silent" and "silent=1" set the field, "silent=0" clears it.
  auto sw = [&](bool* field) {
    if (!value.empty() && value != "1" && value != "0") {
      *error = "bad value for " + key + ": '" + value + "'";
      return false;
    }
    *field = value != "0";
    return true;
  };
  if (key == "silent") return sw(&f.silent);
  if (key == "realtime") return sw(&f.realTime);
  if (key == "badend") return sw(&f.brokenTerminator);
  if (key == "badid") return sw(&f.brokenId);
  if (key == "a5") return sw(&f.modeA5);
  if (key == "dropevery") {
    if (!number(0, 1000000, &v)) return false;
    f.dropEvery = static_cast<int>(v);
    return true;
  }
  if (key == "otherfirst") {
    // -1 makes the fault last, since Reply counts down positive numbers only.
    if (!number(-1, 1000000, &v)) return false;
    f.otherRangeFirst = static_cast<int>(v);
    return true;
  }
  if (key == "chunk") {
    if (!number(0, 1 << 20, &v)) return false;
    f.chunk = static_cast<size_t>(v);
    return true;
  }
  *error = "unknown converter knob '" + key + "'";
  return false;
}

// Items are separated by commas and empty ones skipped, as in "model=Kest,,silent". They apply
// from left to right, so a later item wins, and those before a bad one stay applied.
bool ParseKestKnobs(const std::string& text, KestSetup* setup, std::string* error) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string key = item.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
      if (!ApplyKestKnob(key, value, setup, error)) return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

}  // namespace vorn::sim
