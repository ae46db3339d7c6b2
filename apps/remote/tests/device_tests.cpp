// The converter device: attach by model and firmware, the USB keep-alive, names, accessors and
// the typed setters.
#include <string>

#include "SimTransport.h"
#include "remote_test_support.h"

namespace {

// A text that does not parse fails the test but does not stop it: the setup is returned as far as
// it was filled.
vorn::sim::KestSetup Knobs(const std::string& knobs) {
  vorn::sim::KestSetup setup;
  std::string error;
  EXPECT_TRUE(vorn::sim::ParseKestKnobs(knobs, &setup, &error)) << error;
  return setup;
}

class Device : public VirtualTimeTest {
 protected:
  CMidiDevice& Attach(const std::string& knobs) {
    sim.AddUnit(Knobs(knobs));
    device = std::make_unique<CMidiDevice>();
    // The unit just added has the highest connection number, so the count minus one names it.
    device->Attach(&sim, static_cast<uint16_t>(sim.GetNumberOfConnections() - 1));
    return *device;
  }
  // Keeps the lines of the wire log that start with '>', the messages sent by the program, and
  // leaves out the unit's side.
  std::vector<std::string> HostLines(uint16_t c = 0) {
    std::vector<std::string> lines;
    for (const std::string& line : sim.Face(c).WireLog()) {
      if (line[0] == '>') lines.push_back(line);
    }
    return lines;
  }
  // Declared before the device so that it is destroyed after it: the device's end still writes to
  // the unit and closes the connection.
  CSimTransport sim;
  std::unique_ptr<CMidiDevice> device;
};

TEST_F(Device, AttachReadsWhatTheModelAndFirmwareAllow) {
  struct Case {
    const char* knobs;
    bool kest;
    bool longForm;
    std::vector<size_t> messageBytes;  // lengths of the messages the program sent, in order
  };
  const Case cases[] = {
      {"model=Kest,kestfw=5.3", true, false, {8, 8, 8}},
      {"model=Kest,kestfw=6.0", true, true, {8, 8, 8, 11, 11, 11}},
      {"model=Vestra16", false, false, {8}},
      {"reports=0x27", false, false, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knobs);
    vorn::clock::Reset();
    CSimTransport transport;
    transport.AddUnit(Knobs(c.knobs));
    // Fills the registers from 256 up with a value other than zero, so that a register the attach
    // has read can be told from one it left at 0.
    for (uint32_t a = 256; a < 2048; ++a) transport.Converter(0).Poke(a, 0x3C);
    CMidiDevice d;
    ASSERT_TRUE(d.Attach(&transport, 0));
    EXPECT_EQ(d.IsKest(), c.kest);
    EXPECT_EQ(d.IsLongForm(), c.longForm);
    std::vector<size_t> lengths;
    for (const std::string& line : transport.Face(0).WireLog()) {
      // A log line is '>' and then three characters for each byte, so 8 bytes make 25 characters
      // and (25 - 1) / 3 gives 8.
      if (line[0] == '>') lengths.push_back((line.size() - 1) / 3);
    }
    EXPECT_EQ(lengths, c.messageBytes);
    EXPECT_EQ(d.GetRegister(300), c.longForm ? 0x3C : 0);
    EXPECT_EQ(d.GetRegister(2047), c.longForm ? 0x3C : 0);
    // Attaching alone must not switch the unit into remote mode.
    EXPECT_EQ(transport.Converter(0).RemoteMode(), 0);
  }
}

TEST_F(Device, NamesModelsAndSuffixes) {
  struct Case {
    const char* knobs;
    const char* name;
    uint8_t code;
  };
  // The module number picks the suffix: 20, 22, 50 and 21 give TB, TB3, USB and Dante. The code
  // names the model and stays 0x31 for a Kest whatever its module.
  const Case cases[] = {
      {"model=Kest,module=20", "Kest-TB", 0x31},
      {"model=Kest,module=22", "Kest-TB3", 0x31},
      {"model=Kest,module=50", "Kest-USB", 0x31},
      {"model=Kest,module=21", "Kest-Dante", 0x31},
      {"model=Vestra16,module=19", "Vestra 16Sim 1", 0x26},
      {"reports=0x27,module=50", "Vestra(n)-USB", 0x60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knobs);
    CSimTransport transport;
    transport.AddUnit(Knobs(c.knobs));
    CMidiDevice d;
    d.Attach(&transport, 0);
    char text[256];
    uint8_t code = 0;
    ASSERT_TRUE(d.GetDisplayName(text, &code));
    EXPECT_STREQ(text, c.name);
    EXPECT_EQ(code, c.code);
  }
  // Two connections on a transport other than the driver number by connection.
  CSimTransport two;
  two.AddUnit(Knobs("module=50"));
  two.AddUnit(Knobs("module=50"));
  CMidiDevice second;
  second.Attach(&two, 1);
  char text[256];
  // The code pointer may be null when just the text is wanted. Connection 1 is shown as "2:",
  // counted from one; the single units above have no number.
  second.GetDisplayName(text, nullptr);
  EXPECT_STREQ(text, "2: Kest-USB");
}

// A unit in remote mode streams meters; on USB the Kest and the Vestra(n) are also asked for
// 1..31 every three seconds.
TEST_F(Device, UsbUnitsArePolledEveryThreeSeconds) {
  struct Case {
    const char* knobs;
    bool polled;
  };
  const Case cases[] = {{"model=Kest,module=50", true},
                        {"reports=0x27,module=50", true},
                        {"model=Kest,module=20", false},
                        {"model=Vestra16,module=50", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knobs);
    vorn::clock::Reset();
    CSimTransport transport;
    transport.AddUnit(Knobs(c.knobs));
    CMidiDevice d;
    d.Attach(&transport, 0);
    d.WriteRegister(27, 1);
    // Counted after the write to register 27, so that the write itself is not taken for a poll.
    size_t before = transport.Face(0).MessagesReceived();
    for (int tick = 0; tick < 400; ++tick) {  // 6.4 s of 16 ms ticks
      AdvanceMs(16);
      ASSERT_TRUE(d.Service());
    }
    size_t polls = transport.Face(0).MessagesReceived() - before;
    // 400 ticks of 16 ms are 6.4 s, so polls fall due at about 3 s and 6 s and the next one would
    // come at 9 s.
    EXPECT_EQ(polls, c.polled ? 2u : 0u);
  }
}

TEST_F(Device, AKestLeavesRemoteModeWhenDestroyed) {
  Attach("model=Kest");
  device->WriteRegister(27, 6);
  EXPECT_EQ(sim.Converter(0).RemoteMode(), 6);
  // The destructor has to write mode 0 while the connection is still open and then close it once.
  device.reset();
  EXPECT_EQ(sim.Converter(0).RemoteMode(), 0);
  EXPECT_FALSE(sim.IsOpen(0));
  EXPECT_EQ(sim.GetUnit(0).closes, 1u);
}

TEST_F(Device, SettersStoreThenSend) {
  CMidiDevice& d = Attach("model=Kest,kestfw=7.1");
  sim.Face(0).ClearWireLog();
  struct Case {
    const char* call;
    // Run inside the loop, not while the table is built, so each call can be checked before the
    // next one changes the registers.
    std::function<bool()> set;
    uint16_t address;
    uint8_t value;
  };
  // The rows share one device, so order matters for registers 2 and 3. Volume is 192 plus a fifth
  // of the argument: -15 gives 189, and the result is held within 0 to 192. Gain and trim count
  // the other way from 24: -7 gives 25, -960 gives 216, and +200 is held at 0. Gain (1, 2) is at
  // 1024 + 32 + 2 = 1058, route (2, 17) at 256 + 8 + 2 = 266, bit 1.
  const Case cases[] = {
      {"SetVolume(4, -15)", [&] { return d.SetVolume(4, -15); }, 40, 189},
      {"SetVolume(2, +30)", [&] { return d.SetVolume(2, 30); }, 41, 192},
      {"SetVolume(5, -2000)", [&] { return d.SetVolume(5, -2000); }, 40, 0},
      {"SetMixerGain(1, 2, +200)", [&] { return d.SetMixerGain(1, 2, 200); }, 1058, 0},
      {"SetMixerGain(31, 31, -2000)", [&] { return d.SetMixerGain(31, 31, -2000); }, 2047, 216},
      {"SetOutputTrim(33, -7)", [&] { return d.SetOutputTrim(33, -7); }, 549, 25},
      {"SetOutputTrim(3, -960)", [&] { return d.SetOutputTrim(3, -960); }, 515, 216},
      {"SetMute(32, true)", [&] { return d.SetMute(32, true); }, 550, 0x01},
      {"SetMute(9, true)", [&] { return d.SetMute(9, true); }, 545, 0x02},
      {"SetMute(9, false)", [&] { return d.SetMute(9, false); }, 545, 0x00},
      {"SetRoute(2, 17, true)", [&] { return d.SetRoute(2, 17, true); }, 266, 0x02},
      {"SetRouteOption(0, 7, true)", [&] { return d.SetRouteOption(0, 7, true); }, 384, 0x80},
      {"SetClockSource(1)", [&] { return d.SetClockSource(1); }, 3, 0x14},
      {"SetCadenzo(1)", [&] { return d.SetCadenzo(1); }, 3, 0x1C},
      {"SetRateIndex(5)", [&] { return d.SetRateIndex(5); }, 3, 0x5C},
      {"SetReferenceLevel(0, 5)", [&] { return d.SetReferenceLevel(0, 5); }, 2, 0x2A},
      {"SetReferenceLevel(1, 7)", [&] { return d.SetReferenceLevel(1, 7); }, 2, 0x7A},
      {"SetReferenceLevel(1, 9)", [&] { return d.SetReferenceLevel(1, 9); }, 2, 0x0A},
  };
  // Registers 2 and 3 hold several fields, and a setter must keep its neighbours' bits. In
  // register 3, 0x14 gains bit 3 for 0x1C, and rate 5 in the upper half then makes 0x5C. Mutes for
  // outputs 0 to 31 fill 544 to 547, so outputs 32 and 33 have their trims at 548 and 549 and
  // their mutes in 550.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(c.set());
    EXPECT_EQ(d.GetRegister(c.address), c.value);
    EXPECT_EQ(sim.Converter(0).Peek(c.address), c.value);  // the unit got the same byte
  }
  // Still 5 after two writes for index 1, because the two levels use separate halves of register
  // 2.
  EXPECT_EQ(d.GetReferenceLevel(0), 5);
  EXPECT_EQ(d.GetClockSource(), 1);  // code 4: word clock

  // A value out of range is held at the limit, as above, but an index or choice out of range is
  // refused: the setter returns false and sends nothing.
  size_t sent = HostLines().size();
  EXPECT_FALSE(d.SetVolume(0, -100));
  EXPECT_FALSE(d.SetOutputTrim(34, 0));
  EXPECT_FALSE(d.SetMute(34, true));
  EXPECT_FALSE(d.SetMixerGain(32, 0, 0));
  EXPECT_FALSE(d.SetRoute(0, 32, true));
  EXPECT_FALSE(d.SetClockSource(5));
  EXPECT_FALSE(d.SetRateIndex(6));
  EXPECT_EQ(HostLines().size(), sent);
}

TEST_F(Device, ClockSettersRespectUsbModulesAndTheLock) {
  // Either condition alone blocks the clock setters: a USB module or the locked flag. Neither the
  // stored register 3 nor the wire may change.
  for (const char* knobs : {"model=Kest,module=50", "model=Kest,flags=locked"}) {
    SCOPED_TRACE(knobs);
    CSimTransport transport;
    transport.AddUnit(Knobs(knobs));
    CMidiDevice d;
    d.Attach(&transport, 0);
    uint8_t clock = d.GetRegister(3);
    size_t messages = transport.Face(0).MessagesReceived();
    EXPECT_FALSE(d.SetClockSource(1));
    EXPECT_FALSE(d.SetCadenzo(1));
    EXPECT_FALSE(d.SetRateIndex(2));
    EXPECT_EQ(d.GetRegister(3), clock);
    EXPECT_EQ(transport.Face(0).MessagesReceived(), messages);
  }
}

TEST_F(Device, SettersAboveTheShortFormNeedTheLongForm) {
  CMidiDevice& d = Attach("model=Kest,kestfw=5.0");
  size_t sent = HostLines().size();
  EXPECT_FALSE(d.SetOutputTrim(0, -10));
  EXPECT_FALSE(d.SetMixerGain(0, 0, 0));
  // A refused setter must leave the stored image alone too, or the program would show a value the
  // unit does not have.
  EXPECT_EQ(d.GetRegister(512), 0);
  EXPECT_EQ(d.GetRegister(1024), 0);
  EXPECT_EQ(HostLines().size(), sent);
  EXPECT_TRUE(d.SetRoute(1, 1, true));  // 260: the page bit names it
  EXPECT_EQ(sim.Converter(0).Peek(260), 0x02);
}

TEST_F(Device, AccessorsReadTheImage) {
  CMidiDevice& d = Attach("model=Kest,kestfw=6.2,module=23");
  // The major version is the high byte and the minor the low one, so 6.2 reads as 0x0602.
  EXPECT_EQ(d.GetFirmwareVersion(), 0x0602);
  EXPECT_EQ(d.GetFirmwareDate(), 0xCC09);
  EXPECT_EQ(d.GetModuleType(), 19);
  EXPECT_EQ(d.GetHardwareRevision(), 2);
  EXPECT_EQ(d.GetModuleFirmwareVersion(), 3 * 256 + 2);
  // The top byte of the serial number is the model code 0x31; for the module's serial number below
  // it is the module type, 19.
  EXPECT_EQ(d.GetSerialNumber() >> 24, 0x31u);
  EXPECT_NE(d.GetSerialNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(d.GetModuleSerialNumber() >> 24, 19u);
  EXPECT_EQ(d.GetUpperQSlotFlag(), 0);
  EXPECT_EQ(d.GetRateIndex(), 1);
  EXPECT_EQ(d.GetClockSource(), 0);  // internal

  struct RateCase {
    uint8_t r126, r127;
    int input;
    uint32_t hz;
  };
  // In 0x50 the code 5 sits in bits 4 to 6 of register 127 and gives input 4 a rate of 192000.
  // Code 1 in the low bits of register 126 gives input 0 48000. A code without a rate, such as 6,
  // and an input past the last, such as 5, both read as 0.
  const RateCase rates[] = {{0, 0x50, 4, 192000}, {0x01, 0, 0, 48000}, {0x06, 0, 0, 0}, {0, 0, 5, 0}};
  for (const RateCase& r : rates) {
    // The reply goes straight into the parser, which allows register values to be tried without
    // setting up a unit for them.
    Bytes reply = DataReply(126, {r.r126, r.r127}, false);
    d.ParseMessage(reply.data(), static_cast<uint32_t>(reply.size()));
    EXPECT_EQ(d.GetMeasuredRate(r.input), r.hz) << r.input;
  }
  Bytes ref = DataReply(2, {0x8B}, false);
  d.ParseMessage(ref.data(), static_cast<uint32_t>(ref.size()));
  EXPECT_EQ(d.GetReferenceLevel(0), 2);  // code 11: no choice
  EXPECT_EQ(d.GetReferenceLevel(1), 2);  // bit 7 set
  EXPECT_EQ(d.GetReferenceLevel(2), 0);
}

TEST(NameTables, ModelsAndMeterSources) {
  // The high byte is the model and the low byte the module: 0x3116 is model 0x31 with module 0x16,
  // or 22. A bare 0x31 has no module and gets no suffix.
  EXPECT_STREQ(GetModelName(0x3116), "Kest-TB3");
  EXPECT_STREQ(GetModelName(0x2614), "Vestra 16");
  EXPECT_STREQ(GetModelName(0x31), "Kest");
  EXPECT_STREQ(GetModelName(0x1234), "Unknown!");
  struct Case {
    int index;
    const char* name;
    int side, left;
    uint8_t reg21;
  };
  // The register value is side times 32 plus the left channel: side 1 with left 6 gives 38, side 0
  // with left 10 gives 10. Indexes 16 to 31 have no name of their own but still map to channels.
  const Case cases[] = {{0, "Line In", 1, 0, 32},       {1, "Digital In", 1, 6, 38},
                        {5, "SPDIF Coax", 0, 10, 10},   {15, "ADAT Out 7&8", 0, 14, 14},
                        {16, "None", 1, 8, 40},         {23, "None", 1, 22, 54},
                        {24, "None", 0, 16, 16},        {31, "None", 0, 30, 30}};
  for (const Case& c : cases) {
    // Starting at -1, which is no valid side or channel, shows up an output that was not written.
    int side = -1, left = -1;
    ASSERT_TRUE(GetMeterSourceChannels(c.index, &side, &left));
    EXPECT_STREQ(GetMeterSourceName(c.index), c.name);
    EXPECT_EQ(side, c.side) << c.index;
    EXPECT_EQ(left, c.left) << c.index;
    EXPECT_EQ(MeterSourceRegisterValue(c.index), c.reg21) << c.index;
  }
  // 32 is the first index past the table; it is refused without a write through the null pointers.
  EXPECT_FALSE(GetMeterSourceChannels(32, nullptr, nullptr));
}

}  // namespace
