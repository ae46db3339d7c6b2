// The simulated converter's firmware end, seen from the wire: which forms it answers in, what it
// refuses, when it sends unasked, and its knobs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <platform/clock.h>

#include "sim/kest/KestMidiFace.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vorn::sim::KestMidiFace;
using vorn::sim::KestSetup;
using vorn::sim::SimConverter;

constexpr uint64_t kMs = 1000000;

// Requests built by hand from the wire layout (the firmware's parser is what is under test).
Bytes ShortMessage(uint8_t command, uint32_t address, uint8_t value) {
  // Only the low eight address bits and one bank bit travel, so this form can name registers 0 to
  // 511. Command 13, address 1, value 30 packs to 68 04 3C: 13 << 3 with no address bits, 1 << 2,
  // then 30 << 1 with the bank bit clear.
  uint8_t low = address & 0xFF;
  return {0xF0, 0x00, 0x56, 0x4B, static_cast<uint8_t>((command << 3) | (low >> 5)),
          static_cast<uint8_t>(((low & 0x1F) << 2) | (value >> 6)),
          static_cast<uint8_t>(((value & 0x3F) << 1) | (address >= 256 ? 1 : 0)), 0xF7};
}

Bytes LongRead(uint32_t address, uint32_t count) {
  // Byte 4 is 0x6F, which a short read carries too when its low address byte is 224 or more.
  // Address and count take 16 bits each: address 512 with count 47 gives 01 00 00 02 78.
  return {0xF0, 0x00, 0x56, 0x4B, 0x6F, static_cast<uint8_t>((address >> 9) & 0x7F),
          static_cast<uint8_t>((address >> 2) & 0x7F),
          static_cast<uint8_t>(((address & 3) << 5) | ((count >> 11) & 0x1F)),
          static_cast<uint8_t>((count >> 4) & 0x7F), static_cast<uint8_t>((count & 0xF) << 3), 0xF7};
}

class Face : public ::testing::Test {
 protected:
  // The tests advance a clock that outlives the fixture, so it is reset on both sides of each one.
  void SetUp() override { vorn::clock::Reset(); }
  void TearDown() override { vorn::clock::Reset(); }
  Bytes Send(const Bytes& request) {
    face.Receive(request.data(), request.size());
    return TakeAll();
  }
  Bytes TakeAll() {
    // Take can hand over several messages end to end, as when meters and bands fall due together;
    // the vector then shrinks to the bytes that came.
    Bytes out(16384);
    out.resize(face.Take(out.data(), out.size()));
    return out;
  }
  // The face is built from the unit, so the unit has to be declared first.
  SimConverter unit;
  KestMidiFace face{unit};
};

TEST_F(Face, RepliesInTheShortFormOnlyWhereItCanNameTheRange) {
  struct Case {
    uint32_t first, count;
    bool viaLong;
    size_t replyLength;
    uint8_t byte4;
  };
  // The count sent is one less than the number of registers returned, and their values are
  // repacked seven bits to a byte: count 30 returns 31 registers, 248 bits, in 36 bytes. A short
  // header takes 7 bytes, a long one 10, and F7 closes both.
  const Case cases[] = {
      {1, 30, false, 7 + 36 + 1, 0x70},
      {0, 0, false, 10, 0x70},
      {256, 255, false, 7 + 293 + 1, 0x70},
      {224, 3, false, 10 + 5 + 1, 0x77},  // low byte 224: would look long
      {512, 47, true, 10 + 55 + 1, 0x77},
      {1024, 1023, true, 10 + 1171 + 1, 0x77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Bytes reply = Send(c.viaLong ? LongRead(c.first, c.count) : ShortMessage(13, c.first, static_cast<uint8_t>(c.count)));
    ASSERT_EQ(reply.size(), c.replyLength);
    EXPECT_EQ(reply[4], c.byte4);
    EXPECT_EQ(reply.back(), 0xF7);
  }
}

TEST_F(Face, OlderFirmwareIgnoresTheLongForms) {
  // Firmware 5.1, where the fixture's unit has the default 7.0.
  SimConverter old({0x31, false, 5, 1});
  KestMidiFace oldFace(old);
  Bytes request = LongRead(1024, 10);
  oldFace.Receive(request.data(), request.size());
  EXPECT_EQ(oldFace.Pending(), 0u);
  EXPECT_NE(oldFace.WireLog().back().find("not understood"), std::string::npos);
}

TEST_F(Face, ForeignAndBrokenMessagesChangeNothing) {
  Bytes foreign = ShortMessage(0, 40, 7);
  foreign[3] = 0x4C;
  Bytes torn = ShortMessage(0, 40, 9);
  torn.resize(5);
  Bytes interrupted = ShortMessage(0, 40, 11);
  interrupted.insert(interrupted.begin() + 5, 0x90);
  // All three go to one face, so the torn start must not join up with the message after it.
  // Register 40 at 192, and not 7, 9 or 11, shows that none of them was stored.
  for (const Bytes& m : {foreign, torn, interrupted}) face.Receive(m.data(), m.size());
  EXPECT_EQ(unit.Peek(40), 192);
  // Real-time bytes inside a message are not part of it.
  Bytes clocked = ShortMessage(0, 40, 13);
  clocked.insert(clocked.begin() + 3, 0xF8);
  face.Receive(clocked.data(), clocked.size());
  EXPECT_EQ(unit.Peek(40), 13);
  // Read-only registers keep the unit's own values.
  Bytes model = ShortMessage(0, 1, 0x27);
  face.Receive(model.data(), model.size());
  EXPECT_EQ(unit.Peek(1), 0x31);
}

TEST_F(Face, MetersFlowEvery50MsWhileRemoteModeIsOn) {
  // UINT64_MAX stands for nothing scheduled, as remote mode is still off.
  EXPECT_EQ(face.NextDue(), UINT64_MAX);
  Send(ShortMessage(0, 27, 1));
  EXPECT_EQ(face.Pending(), 0u);
  vorn::clock::Advance(50 * kMs);
  Bytes meters = TakeAll();
  ASSERT_EQ(meters.size(), 7 + 147u + 1);  // registers 128..255
  EXPECT_EQ(meters[4], 0x74);              // data reply from 128

  // Mode 10 adds the bands, which start at 640 and so need the long header; their 120 registers
  // are 960 bits, or 138 bytes.
  Send(ShortMessage(0, 27, 10));
  vorn::clock::Advance(50 * kMs);
  EXPECT_EQ(TakeAll().size(), (7 + 147 + 1) + (10 + 138 + 1u));  // and bands 640..759

  vorn::clock::Advance(500 * kMs);
  EXPECT_EQ(TakeAll().size(), (7 + 147 + 1) + (10 + 138 + 1u));  // no backlog after a gap
  Send(ShortMessage(0, 27, 0));
  vorn::clock::Advance(100 * kMs);
  EXPECT_EQ(face.Pending(), 0u);
}

TEST_F(Face, ClockRecoveryWorksItsWayToLocked) {
  Send(ShortMessage(0, 3, 0x1D));  // Cadenzo on
  uint8_t seen = 0;
  for (int step = 0; step < 5; ++step) {
    uint8_t status = unit.Read(124, vorn::clock::Now());
    // The mask covers bits 2 to 5, and each 250 ms step sets one more: 0x04, 0x0C, 0x1C, 0x3C. The
    // fifth reading, one second after the write, is the one checked for bit 0.
    if (step < 4) {
      EXPECT_EQ(status & 0x3C, (0x04 << (step + 1)) - 4) << step;
    }
    seen = status;
    vorn::clock::Advance(250 * kMs);
  }
  EXPECT_EQ(seen & 1, 1);
}

TEST_F(Face, TheWireLogKeepsOneMessageALineWithItsDirection) {
  Send(ShortMessage(13, 1, 30));
  std::vector<std::string> log = face.WireLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "> F0 00 56 4B 68 04 3C F7");
  // The reply repeats the request's address and count bytes; the comparison stops before the data,
  // which depends on the register contents.
  EXPECT_EQ(log[1].substr(0, 23), "< F0 00 56 4B 70 04 3C ");
}

TEST(KestKnobs, ParseAndRefuse) {
  KestSetup setup;
  std::string error;
  ASSERT_TRUE(vorn::sim::ParseKestKnobs("model=Vestra8,kestfw=6.2,module=50,flags=locked+adat,dropevery=3,realtime",
                                        &setup, &error));
  EXPECT_EQ(setup.config.model, 0x27);
  EXPECT_EQ(setup.config.firmwareMajor, 6);
  EXPECT_EQ(setup.config.firmwareMinor, 2);
  EXPECT_EQ(setup.config.module, 50);
  // The flags knob replaces the default set instead of adding to it: the phones bit is gone.
  EXPECT_EQ(setup.config.flags, vorn::sim::kConverterClockLocked | vorn::sim::kConverterAdatIn);
  EXPECT_EQ(setup.faults.dropEvery, 3);
  EXPECT_TRUE(setup.faults.realTime);
  for (const char* bad : {"model=Foo", "kestfw=six", "flags=shiny", "dropevery=-2", "volume=3", "silent=2",
                          "model=0x32"}) {
    KestSetup s;
    EXPECT_FALSE(vorn::sim::ParseKestKnobs(bad, &s, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
