// The register protocol on the wire: the program's messages byte for byte, and the program and
// the simulated firmware (each with its own copy of the constants) understanding each other.
#include <functional>
#include <string>

#include "SimTransport.h"
#include "remote_test_support.h"

namespace {

// build fills the buffer and returns the message length. The expected bytes leave out the start
// byte, the three id bytes and the terminator, hence the 5 added to their size below.
struct WireCase {
  const char* name;
  std::function<size_t(uint8_t*)> build;
  Bytes expected;  // bytes 4 .. before the terminator
};

// MIDI data bytes carry seven bits, so fields run across byte borders. In the short write, 0x16 is
// address 5 shifted up by two plus the top two bits of 0xA7, and 0x4E is its low six bits shifted
// up by one. The last bit is the flag that adds 256 to the address. Read counts are one less than
// the number of registers: 30 asks for 1 to 31.
TEST(WireForms, MessagesAsTheProtocolLaysThemOut) {
  const WireCase cases[] = {
      {"short write 5 = 0xA7", [](uint8_t* m) { return kest::BuildShortMessage(m, 0, 5, 0xA7, false); },
       {0x00, 0x16, 0x4E}},
      {"short read 1..31", [](uint8_t* m) { return kest::BuildShortMessage(m, 13, 1, 30, false); },
       {0x68, 0x04, 0x3C}},
      {"short read 256..511", [](uint8_t* m) { return kest::BuildShortMessage(m, 13, 0, 0xFF, true); },
       {0x68, 0x03, 0x7F}},
      {"long read 1024..2047", [](uint8_t* m) { return kest::BuildLongReadRequest(m, 1024, 1023); },
       {0x6F, 0x02, 0x00, 0x00, 0x3F, 0x78}},
      {"long write 1056 = 0x18", [](uint8_t* m) { return kest::BuildLongWrite(m, 1056, 0x18); },
       {0x07, 0x02, 0x08, 0x03, 0x00}},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t m[16] = {};
    size_t n = c.build(m);
    ASSERT_EQ(n, c.expected.size() + 5);
    EXPECT_EQ(m[0], 0xF0);
    EXPECT_EQ(Bytes(m + 1, m + 4), Bytes(kest::kManufacturerId, kest::kManufacturerId + 3));
    EXPECT_EQ(Bytes(m + 4, m + n - 1), c.expected);
    EXPECT_EQ(m[n - 1], 0xF7);
  }
  // Eight-bit values are packed into seven-bit bytes, rounded up: 31 values are 248 bits, which
  // need 36 bytes.
  EXPECT_EQ(kest::PackedSize(1), 2u);
  EXPECT_EQ(kest::PackedSize(7), 8u);
  EXPECT_EQ(kest::PackedSize(31), 36u);
  EXPECT_EQ(kest::PackedSize(128), 147u);
}

// The engine on a simulated unit, both sides' constants in play.
class ProgramToUnit : public VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    sim.AddUnit();
    sim.Open(0);
    engine.Bind(&sim);
  }
  // The engine keeps a pointer to the transport. Members are destroyed in reverse order, so sim
  // has to be declared first to outlive it.
  CSimTransport sim;
  BareEngine engine;
};

TEST_F(ProgramToUnit, WritesReachTheUnitInBothForms) {
  struct Case {
    uint16_t address;
    uint8_t value;
    bool longForm;
    size_t messageLength;
  };
  // Short writes take 8 bytes and long ones 10. The last case has long form switched on but still
  // expects 8, because address 100 goes out in the short form.
  const Case cases[] = {{40, 0xA7, false, 8}, {300, 0x42, false, 8}, {1056, 0x18, true, 10},
                        {300, 0x43, true, 10}, {100, 0x11, true, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    engine.SetLongForm(c.longForm);
    // Cleared per case, so the single log entry checked below belongs to this write.
    sim.Face(0).ClearWireLog();
    ASSERT_TRUE(engine.WriteRegister(c.address, c.value));
    EXPECT_EQ(sim.Converter(0).Peek(c.address), c.value);
    std::vector<std::string> log = sim.Face(0).WireLog();
    ASSERT_EQ(log.size(), 1u);
    // A log entry is one direction mark and three characters per byte, so an 8-byte message gives
    // 25.
    EXPECT_EQ(log[0].size(), 1 + 3 * c.messageLength) << log[0];
    EXPECT_EQ(log[0][0], '>');
  }
}

TEST_F(ProgramToUnit, ReadRequestsComeBackIntoTheImage) {
  // Register 27 is the remote mode, so the test pattern leaves it alone.
  for (uint32_t a = 0; a < 2048; ++a) {
    if (a != 27) sim.Converter(0).Poke(a, static_cast<uint8_t>(a * 13 + 1));
  }
  struct Case {
    uint16_t first, last;
    bool longForm;
  };
  const Case cases[] = {{1, 31, false}, {32, 127, false}, {256, 511, false}, {256, 511, true}, {512, 559, true}, {1024, 2047, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    engine.SetLongForm(c.longForm);
    ASSERT_TRUE(engine.WaitForResponse(c.first, c.last));
    for (uint32_t a = c.first; a <= c.last; ++a) {
      if (a == 27 || (a >= 124 && a < 256)) continue;  // remote mode and live registers
      ASSERT_EQ(engine.GetRegister(static_cast<uint16_t>(a)), static_cast<uint8_t>(a * 13 + 1)) << a;
    }
  }
}

TEST_F(ProgramToUnit, GuardedCommandsRunOnlyWithTheirCheck) {
  // Register 40 is moved off its default and remote mode is switched on, so that each command has
  // something visible to undo.
  sim.Converter(0).Write(40, 7, 0);
  sim.Converter(0).Write(27, 1, 0);
  ASSERT_TRUE(engine.SendCommand(kest::kCommandRestoreDefaults));
  EXPECT_EQ(sim.Converter(0).CommandCount(1), 1u);
  EXPECT_EQ(sim.Converter(0).Peek(40), 192);  // defaults back
  ASSERT_TRUE(engine.SendCommand(kest::kCommandHostClosing));
  EXPECT_EQ(sim.Converter(0).RemoteMode(), 0);

  // The same command with another check byte does nothing.
  uint8_t address = kest::GuardedAddress(1);
  // One flipped bit spoils the check byte. Sending still succeeds, since the refusal happens in
  // the unit: the command count stays at 1 and the log names the bad check.
  ASSERT_TRUE(engine.SendShortMessage(1, address, static_cast<uint8_t>(kest::CheckByte(1, address) ^ 0x10), false));
  EXPECT_EQ(sim.Converter(0).CommandCount(1), 1u);
  EXPECT_NE(sim.Face(0).WireLog().back().find("bad check"), std::string::npos);
}

// Every count the protocol allows, packed by the firmware and unpacked by the program.
TEST_F(ProgramToUnit, PackingRoundTripsForEveryCount) {
  // a * 151 alone repeats every 256 registers. Mixing in a >> 5 makes data from a place 256
  // registers away differ.
  for (uint32_t a = 0; a < 8192; ++a) sim.Converter(0).Poke(a, static_cast<uint8_t>((a * 151) ^ (a >> 5)));
  engine.SetLongForm(true);
  std::vector<uint8_t> reply(8192);
  // count is one less than the number of registers, so this covers 1 to 4095. The start moves
  // through seven addresses, and the highest register read, 5124, stays inside the pattern.
  for (uint32_t count = 0; count <= 4094; ++count) {
    uint32_t first = 1024 + (count % 7);
    uint8_t request[kest::kLongReadSize];
    kest::BuildLongReadRequest(request, static_cast<uint16_t>(first), static_cast<uint16_t>(count));
    if (count % 256 == 0) sim.Face(0).ClearWireLog();
    sim.Face(0).Receive(request, sizeof request);
    size_t n = sim.Face(0).Take(reply.data(), reply.size());
    // Ten header bytes, the packed values and the terminator; count 0 gives 10 + 2 + 1 = 13.
    ASSERT_EQ(n, 10 + kest::PackedSize(count + 1) + 1) << count;
    ASSERT_TRUE(engine.ParseMessage(reply.data(), static_cast<uint32_t>(n))) << count;
    ASSERT_EQ(engine.GetLastReplyStart(), first);
    for (uint32_t k = 0; k <= count; ++k) {
      uint32_t a = first + k;
      if (engine.GetRegister(static_cast<uint16_t>(a)) != static_cast<uint8_t>((a * 151) ^ (a >> 5))) {
        FAIL() << "count " << count << " register " << a;
      }
    }
  }
}

// Frames the engine must refuse without storing anything.
TEST(MalformedFrames, StoreNothing) {
  // Each bad frame below is this valid reply with one thing altered, apart from the two long-form
  // ones built by hand.
  const Bytes good = DataReply(1, Ramp(31), false);
  auto with = [&](size_t index, uint8_t value) {
    Bytes b = good;
    b[index] = value;
    return b;
  };
  Bytes noEnd(good.begin(), good.end() - 1);
  Bytes extraData = good;
  extraData.insert(extraData.end() - 1, 0x11);
  Bytes shortData(good.begin(), good.begin() + 20);
  shortData.push_back(0xF7);
  Bytes longHeaderTooShort = {0xF0, kest::kManufacturerId[0], kest::kManufacturerId[1],
                              kest::kManufacturerId[2], 0x77, 0x00, 0x00, 0xF7};
  // count 4095: 4096 registers.
  Bytes tooMany = {0xF0, kest::kManufacturerId[0], kest::kManufacturerId[1], kest::kManufacturerId[2],
                   0x77, 0x00, 0x00, 0x01, 0x7F, 0x78};
  // The data has the full length for 4096 registers, so the count alone is the reason for refusal.
  tooMany.resize(tooMany.size() + kest::PackedSize(4096), 0x01);
  tooMany.push_back(0xF7);

  struct Case {
    const char* name;
    Bytes frame;
    bool counted;  // still a data reply header the engine counts
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"no start", Bytes(good.begin() + 1, good.end()), false},
      {"zero before the start", [&] { Bytes b = good; b.insert(b.begin(), 0x00); return b; }(), false},
      {"no terminator", noEnd, false},
      {"foreign id", with(2, 0x57), false},
      {"foreign first id byte", with(1, 0x01), false},
      {"long header claimed by 8 bytes", longHeaderTooShort, false},
      {"4096 registers", tooMany, true},
      {"ends inside its data", shortData, true},
      {"terminator after its place", extraData, true},
      {"status byte inside", with(12, 0x90), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine per case, with an image of zeros, so anything stored shows up as a nonzero
    // register.
    BareEngine engine;
    uint32_t before = engine.GetReplyCount();
    engine.ParseMessage(c.frame.data(), static_cast<uint32_t>(c.frame.size()));
    for (uint16_t a = 0; a < 64; ++a) ASSERT_EQ(engine.GetRegister(a), 0) << a;
    EXPECT_EQ(engine.GetReplyCount() - before, c.counted ? 1u : 0u);
  }
  // The unaltered frame is accepted, which shows that the refusals above come from the
  // alterations.
  BareEngine engine;
  EXPECT_TRUE(engine.ParseMessage(good.data(), static_cast<uint32_t>(good.size())));
  EXPECT_EQ(engine.GetRegister(31), Ramp(31)[30]);
}

TEST(MalformedFrames, ARepliesWith4095RegistersIsTheLargestAccepted) {
  BareEngine engine;
  // 4095 values from 4000 end at register 8094; one more would be the refused count above.
  Bytes values(4095, 0x5A);
  Bytes reply = DataReply(4000, values, true);
  EXPECT_TRUE(engine.ParseMessage(reply.data(), static_cast<uint32_t>(reply.size())));
  EXPECT_EQ(engine.GetRegister(4000), 0x5A);
  EXPECT_EQ(engine.GetRegister(8094), 0x5A);
}

}  // namespace
