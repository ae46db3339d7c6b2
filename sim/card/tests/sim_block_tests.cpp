// The card's blocks: their register claims, and the plug points for what sits behind the card
// (expansion-port modules, the MIDI cable's far end, a converter behind the link window).
#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/register_windows.h>

#include <stdexcept>
#include <vector>

#include "sim/SimCard.h"
#include "sim_test_support.h"
#include "sim/SimExpansionPorts.h"
#include "sim/SimVlinkModule.h"
#include "sim/SimLinkWindow.h"
#include "sim/SimMeters.h"
#include "sim/SimMidiPort.h"
#include "sim/SimTimecode.h"

using namespace vorn::sim;
using simtest::Model;
using simtest::Regs;
namespace rw = vorn::regwindow;

namespace {

// An interrupt routine that acknowledges as a driver does, counting its calls.
struct Isr {
  SimCard& card;
  int calls = 0;
  ULONG misc = 0;
  void Connect() {
    card.ConnectInterrupt([this] {
      ++calls;
      misc |= rw::Read(Regs(card), SIM_REG_MISC_STATUS);
      rw::Read(Regs(card), SIM_REG_DEVICE_STATUS);
    });
    rw::Write(Regs(card), SIM_REG_CONTROL, 7);
  }
};

}  // namespace

TEST(SimBlocks, EveryModelBuildsWithoutOverlappingClaims) {
  struct Case {
    USHORT model;
    USHORT firmware;
  } cases[] = {{0x20, 0xFFFF}, {0x23, 0xFFFF}, {0x24, 0xFFFF}, {0x24, 20},      {0x28, 0xFFFF},
               {0x28, 7},      {0x28, 11 << 8 | 12}, {0x29, 0xFFFF}, {0x30, 0xFFFF}, {0x14, 0xFFFF},
               {0x14, 2 << 8 | 4}, {0x16, 0xFFFF}, {0x33, 0xFFFF}, {0x34, 1},       {0x77, 0xFFFF}};
  for (const Case& c : cases) {
    SimCard card(Model(c.model, c.firmware));
    auto claims = card.Claims();
    for (size_t i = 0; i < claims.size(); ++i) {
      EXPECT_LE(claims[i].first + claims[i].count, card.RegisterCount()) << c.model;
      for (size_t j = i + 1; j < claims.size(); ++j) {
        EXPECT_FALSE(claims[i].first < claims[j].first + claims[j].count &&
                     claims[j].first < claims[i].first + claims[i].count)
            << c.model << ": " << claims[i].block << " and " << claims[j].block;
      }
    }
    EXPECT_EQ("identity", card.OwnerOf(2));
    EXPECT_EQ("interrupts", card.OwnerOf(66));
    EXPECT_EQ("expansion ports", card.OwnerOf(75));
  }
  // Who holds the model-dependent ranges.
  EXPECT_EQ("MIDI port", SimCard(Model(0x14)).OwnerOf(77));
  EXPECT_EQ("clock", SimCard(Model(0x33)).OwnerOf(76));
  EXPECT_EQ("", SimCard(Model(0x28)).OwnerOf(77));
  EXPECT_EQ("DMA engine", SimCard(Model(0x28)).OwnerOf(65));
  EXPECT_EQ("buffer lists", SimCard(Model(0x28, 11 << 8 | 12)).OwnerOf(65));
  EXPECT_EQ("link window", SimCard(Model(0x24)).OwnerOf(1000));
  EXPECT_EQ("", SimCard(Model(0x33)).OwnerOf(1000));
}

TEST(SimBlocks, ASecondClaimOfARegisterIsRefused) {
  SimCard card(Model(0x28));
  EXPECT_THROW(card.Claim(60, 8, "late block"), std::logic_error);  // reaches into the counters
  EXPECT_NO_THROW(card.Claim(2000, 4, "late block"));
  EXPECT_EQ("late block", card.OwnerOf(2003));
}

namespace {

struct EchoModule : ExpansionModule {
  SimExpansionPorts* ports = nullptr;
  ULONG port = 0;
  std::vector<std::pair<ULONG, UCHAR>> written;
  void Written(ULONG reg, UCHAR value) override {
    written.push_back({reg, value});
    ports->Report(port, reg, static_cast<UCHAR>(value + 1));  // answers at once
  }
};

}  // namespace

TEST(SimExpansionPorts, ModulesTakeWritesAndTheirReportsQueueWithAnInterrupt) {
  SimCard card(Model(0x24));
  volatile ULONG* r = Regs(card);
  SimExpansionPorts& ports = card.ExpansionPorts();
  card.SetFramePeriod(0);
  EXPECT_EQ(0x00010000u, rw::Read(r, 75));  // nothing linked, no report waiting
  EchoModule module;
  module.ports = &ports;
  module.port = 1;
  ASSERT_TRUE(ports.Plug(1, &module));
  EXPECT_FALSE(ports.Plug(1, &module));
  EXPECT_EQ(0x00210000u, rw::Read(r, 75));

  Isr isr{card};
  isr.Connect();
  rw::Write(r, 72, 1u << 10);  // the ports' interrupt on
  rw::Write(r, 73, 1u << 15 | 5u << 8 | 0x41);
  ASSERT_EQ(1u, module.written.size());
  EXPECT_EQ(5u, module.written[0].first);
  EXPECT_EQ(0x41, module.written[0].second);
  EXPECT_EQ(1, isr.calls);  // raised after the write, not inside it
  EXPECT_EQ(1u << 5, isr.misc);
  EXPECT_EQ(0x00200000u, rw::Read(r, 75));  // a report waits
  EXPECT_EQ(1u << 15 | 5u << 8 | 0x42, rw::Read(r, 74));
  EXPECT_EQ(0u, rw::Read(r, 74));
  EXPECT_EQ(0x00210000u, rw::Read(r, 75));
  // A write for the empty port goes nowhere.
  rw::Write(r, 73, 3u << 8 | 1);
  EXPECT_EQ(1u, module.written.size());

  // A module that answers on another card (a cable between two cards): that card's line is
  // raised once the write on the first card is over, not lost and not inside it.
  SimCard other(Model(0x24));
  Isr otherIsr{other};
  otherIsr.Connect();
  rw::Write(Regs(other), 72, 1u << 10);
  struct Crossed : ExpansionModule {
    SimExpansionPorts* far = nullptr;
    void Written(ULONG reg, UCHAR value) override { far->Report(0, reg, value); }
  } crossed;
  crossed.far = &other.ExpansionPorts();
  ports.Unplug(1);
  ASSERT_TRUE(ports.Plug(1, &crossed));
  rw::Write(r, 73, 1u << 15 | 7u << 8 | 0x11);
  EXPECT_EQ(1, otherIsr.calls);
  EXPECT_EQ(0u << 15 | 7u << 8 | 0x11, rw::Read(Regs(other), 74));

  // No ports on the PCIe analog family.
  SimCard analog(Model(0x33));
  EXPECT_FALSE(analog.ExpansionPorts().Plug(0, &module));
}

TEST(SimExpansionPorts, VlinkModulesAnnounceCountAndStartTheCardAtTheCue) {
  SimCard card(Model(0x28, 0xFFFF));
  volatile ULONG* r = Regs(card);
  SimExpansionPorts& ports = card.ExpansionPorts();
  card.SetFramePeriod(0);
  Isr isr{card};
  isr.Connect();
  auto owned = std::make_unique<SimVlinkModule>(SimVlinkModule::kAdat, 4, 9);
  SimVlinkModule* adat = owned.get();
  ASSERT_TRUE(ports.PlugOwned(0, std::move(owned)));
  EXPECT_EQ(0, isr.calls) << "the interrupt is off";
  // Turning it on with reports waiting raises it (misc bit 0 on the PCIe digital family).
  rw::Write(r, 72, 1u << 10);
  EXPECT_EQ(1, isr.calls);
  EXPECT_EQ(1u, isr.misc);
  EXPECT_EQ(0x0001u, rw::Read(r, 74));
  EXPECT_EQ(0x0104u, rw::Read(r, 74));
  EXPECT_EQ(0x0209u, rw::Read(r, 74));
  EXPECT_EQ(0x00110000u, rw::Read(r, 75));

  // Position reports every (registers 3-4) + 1 samples, halved above 50 kHz.
  rw::Write(r, 73, 3u << 8 | 99);
  rw::Write(r, 73, 2u << 8 | 0x08);
  EXPECT_EQ(0x08, adat->Register(2));
  ports.Advance(99, 48000);
  EXPECT_EQ(0x00110000u, rw::Read(r, 75) & 0x00110000u);
  ports.Advance(1, 48000);
  const ULONG raw = 100 + SimVlinkModule::kPositionOffset;
  for (ULONG b = 0; b < 4; ++b) EXPECT_EQ((5 + b) << 8 | ((raw >> (8 * b)) & 0xFF), rw::Read(r, 74));
  ports.Advance(200, 96000);
  EXPECT_EQ(200u, adat->Position());

  // The cue: armed by register 2 bit 5, fires once when the position reaches registers 5-8.
  bool went = false;
  ports.SetGoHandler([&] { went = true; });
  const ULONG cue = 250 + SimVlinkModule::kPositionOffset;
  for (ULONG b = 0; b < 4; ++b) rw::Write(r, 73, (5 + b) << 8 | ((cue >> (8 * b)) & 0xFF));
  rw::Write(r, 73, 2u << 8 | 0x20);
  ports.Advance(49, 48000);
  EXPECT_FALSE(went);
  ports.Advance(1, 48000);
  EXPECT_TRUE(went);
  EXPECT_EQ(1u, adat->CueStarts());
  ports.Advance(100, 48000);
  EXPECT_EQ(1u, adat->CueStarts());

  // Lock bits, MIDI, restart; a link that goes down takes no writes and reads unlinked.
  while ((rw::Read(r, 75) & 0x10000u) == 0) rw::Read(r, 74);
  adat->SetUnlocked(1);
  adat->SendMidi(0xF8);
  adat->Restart();
  EXPECT_EQ(0x0401u, rw::Read(r, 74));
  EXPECT_EQ(0x09F8u, rw::Read(r, 74));
  EXPECT_EQ(0x0081u, rw::Read(r, 74));
  EXPECT_EQ(0u, adat->Register(2));
  ports.SetLinked(0, false);
  EXPECT_EQ(0u, rw::Read(r, 75) & 0x00100000u);
  rw::Write(r, 73, 2u << 8 | 0x08);
  EXPECT_EQ(0u, adat->Register(2));
  ports.Unplug(0);
  EXPECT_EQ(nullptr, ports.Module(0));
}

namespace {

struct RecordingPeer : MidiPeer {
  std::vector<UCHAR> bytes;
  void FromCard(const UCHAR* b, size_t n) override { bytes.insert(bytes.end(), b, b + n); }
};

}  // namespace

TEST(SimMidiPort, BytesCrossTheCableBothWays) {
  SimCard card(Model(0x14));
  ASSERT_NE(nullptr, card.MidiPort());
  EXPECT_EQ(nullptr, SimCard(Model(0x28)).MidiPort());
  volatile ULONG* r = Regs(card);
  SimMidiPort& midi = *card.MidiPort();

  // Out: the first byte always, upper bytes up to the last that is not 0.
  rw::Write(r, 76, 0x00403C90);
  rw::Write(r, 76, 0x000000F8);
  EXPECT_EQ((std::vector<UCHAR>{0x90, 0x3C, 0x40, 0xF8}), midi.Sent());
  RecordingPeer peer;
  midi.Attach(&peer);
  rw::Write(r, 76, 0x00007FB0);
  EXPECT_EQ((std::vector<UCHAR>{0xB0, 0x7F}), peer.bytes);

  // In: held off, the bytes wait without an interrupt; running, they raise misc bit 0.
  Isr isr{card};
  isr.Connect();
  EXPECT_EQ(2u, rw::Read(r, 79));  // input empty
  midi.SendToCard({0xF8});
  EXPECT_EQ(0, isr.calls);
  rw::Write(r, 78, 0xC);  // input running: the byte waiting raises the interrupt
  EXPECT_EQ(1, isr.calls);
  rw::Write(r, 78, 0xC);  // no change: no interrupt
  midi.SendToCard({0x90, 0x40, 0x7F, 0x80, 0x40});
  EXPECT_EQ(2, isr.calls);
  EXPECT_EQ(1u, isr.misc);
  EXPECT_EQ(0u, rw::Read(r, 79));
  EXPECT_EQ(0x7F4090F8u, rw::Read(r, 77));
  EXPECT_EQ(0x00004080u, rw::Read(r, 77));
  EXPECT_EQ(2u, rw::Read(r, 79));
  midi.SetOutputBusy(true);
  EXPECT_EQ(3u, rw::Read(r, 79));

  // Loopback: the words written come back to the input (not to the peer); every word is logged.
  midi.SetLoopback(true);
  rw::Write(r, 76, 0x00007FB0);
  EXPECT_EQ(3, isr.calls);
  EXPECT_EQ(0x00007FB0u, rw::Read(r, 77));
  EXPECT_EQ((std::vector<UCHAR>{0xB0, 0x7F}), peer.bytes);
  EXPECT_EQ((std::vector<ULONG>{0x00403C90, 0x000000F8, 0x00007FB0, 0x00007FB0}), midi.SentWords());
}

// The LTC port in virtual time: the reader's buffers filled once a frame in turn, the period
// register by rate, the generator's buffers taken while it runs, quarter-frame interrupts, loopback.
TEST(SimTimecode, FramesFollowTheMachineClock) {
  vorn::clock::Reset();
  SimCard card(Model(0x20));
  ASSERT_NE(nullptr, card.Timecode());
  EXPECT_EQ(nullptr, SimCard(Model(0x23)).Timecode());
  volatile ULONG* r = Regs(card);
  Isr isr{card};
  isr.Connect();
  EXPECT_EQ(0u, rw::Read(r, 226));  // no signal: unlocked

  struct Rate {
    ULONG code;
    ULONG period;
  } rates[] = {{0, 26040}, {1, 24999}, {2, 20832}, {3, 20832}};
  for (const Rate& rate : rates) {
    SimLtcSignal s;
    s.rateCode = rate.code;
    card.Timecode()->SetReader(s);
    EXPECT_EQ(rate.period, rw::Read(r, 227)) << rate.code;
  }
  SimLtcSignal s;
  s.position = 0x0100001C;  // 01:00:00:28 at 30 fps drop frame
  s.rateCode = 2;
  s.dropFrame = true;
  s.reverse = true;
  card.Timecode()->SetReader(s);
  EXPECT_EQ(3u, rw::Read(r, 226));
  const uint64_t quarter = 1000000000ull / 120;
  auto advanceUntil = [&](ULONG bit) {
    for (int i = 0; i < 12 && (isr.misc & bit) == 0; ++i) vorn::clock::Advance(quarter);
    return (isr.misc & bit) != 0;
  };
  isr.misc = 0;
  ASSERT_TRUE(advanceUntil(0x1));
  EXPECT_EQ((std::vector<ULONG>{0x608, 0x000, 0x000, 0x001}),
            (std::vector<ULONG>{rw::Read(r, 192), rw::Read(r, 193), rw::Read(r, 194), rw::Read(r, 195)}));
  ASSERT_TRUE(advanceUntil(0x2));
  EXPECT_EQ(0x609u, rw::Read(r, 196));  // frame 29 in buffer 1
  EXPECT_EQ(0u, isr.misc & 0x1C);
  card.Timecode()->StopReader();

  // The generator: buffers taken in turn while 224 bits 2-3 are on; quarter frames while bit 9
  // is on. With the loopback the reader reads what the generator sends.
  card.Timecode()->SetLoopback(true);
  rw::Write(r, 200, 0x105);
  rw::Write(r, 201, 0x002);
  rw::Write(r, 202, 0x003);
  rw::Write(r, 203, 0x004);
  rw::Write(r, 192, 0);
  isr.misc = 0;
  rw::Write(r, 224, 3 << 2 | 3 << 7 | 1 << 9);
  ASSERT_TRUE(advanceUntil(0x4));
  EXPECT_EQ((std::vector<ULONG>{0x0403020F}), card.Timecode()->GeneratedFrames());
  EXPECT_EQ(0x15u, isr.misc & 0x1F);  // generator buffer 0 taken, reader buffer 0 filled, a quarter frame
  EXPECT_EQ(0x105u, rw::Read(r, 192));
  EXPECT_EQ(1u, rw::Read(r, 226));
  rw::Write(r, 224, 0);
  vorn::clock::Advance(8 * quarter);
  EXPECT_EQ(1u, card.Timecode()->GeneratedFrames().size());
  EXPECT_EQ(0u, rw::Read(r, 226));
  card.DisconnectInterrupt();
}

namespace {

struct WordConverter : LinkPeer {
  ULONG words[256] = {};
  std::vector<std::pair<ULONG, ULONG>> writes;
  ULONG ReadWord(ULONG n) override { return words[n]; }
  void WriteWord(ULONG n, ULONG value) override { writes.push_back({n, value}); }
};

}  // namespace

TEST(SimLinkWindow, AConverterBehindTheWindowSeesEveryWord) {
  CardConfig c = Model(0x14);
  c.converterId = 0x27;
  c.converterChannels = 8;
  SimCard card(c);
  volatile ULONG* r = Regs(card);
  ASSERT_NE(nullptr, card.LinkWindow());
  // No converter talking: the bridge shows the configured id and channel register, read-only.
  EXPECT_EQ(0x2700u, rw::Read(r, 896));
  rw::Write(r, 896, 5);
  EXPECT_EQ(0x2700u, rw::Read(r, 896));
  EXPECT_EQ(8u, rw::Read(r, 898));

  WordConverter converter;
  converter.words[128] = 0x2701;
  card.LinkWindow()->Attach(&converter);
  EXPECT_EQ(0x2701u, rw::Read(r, 896));
  rw::Write(r, 768 + 64, 0x1234);
  ASSERT_EQ(1u, converter.writes.size());
  EXPECT_EQ(64u, converter.writes[0].first);
  EXPECT_EQ(0x1234u, converter.writes[0].second);
  EXPECT_EQ(0x1234u, card.WritesTo(768 + 64).at(0));  // still in the card's write log
  card.LinkWindow()->Attach(nullptr);
  EXPECT_EQ(0x2700u, rw::Read(r, 896));

  EXPECT_EQ(nullptr, SimCard(Model(0x33)).LinkWindow());
}

// The signal knob: every input and output meter shows the level with a slow wobble, and the
// output lines overload where it reaches full scale.
TEST(SimMetersSignal, LevelsWobbleAndOverloadAtFullScale) {
  vorn::clock::Reset();
  SimCard card(Model(vorn::models::kDezu2));  // sixteen-register lines: status 1568+, record meters 1632+
  EXPECT_EQ(rw::Read(Regs(card), 1632), 0u);
  card.Meters().SetSignal(true, -6.0);
  // At time 0 channel 0's wobble is at its top: the set level, -6 dB of 2^19.
  EXPECT_NEAR(static_cast<double>(rw::Read(Regs(card), 1632)), 262766.0, 2.0);
  const ULONG status = rw::Read(Regs(card), 1568);
  EXPECT_NEAR(static_cast<double>(status & 0xFFFFF), 262766.0, 2.0);
  EXPECT_EQ(status & (1u << 20), 0u);
  // Half a wobble later it is 3 dB lower.
  vorn::clock::Advance(2000000000ull);
  EXPECT_NEAR(static_cast<double>(rw::Read(Regs(card), 1632)), 186025.0, 2.0);

  card.Meters().SetSignal(true, 0.0);
  vorn::clock::Advance(2000000000ull);
  EXPECT_EQ(rw::Read(Regs(card), 1568), 0x7FFFFu | (1u << 20));  // capped, and overloaded
  card.Meters().SetSignal(false);
  EXPECT_EQ(rw::Read(Regs(card), 1568), 0u);

  std::string error;
  double db = 0;
  for (const char* text : {"-96", "12", "-6.5", "0"}) EXPECT_TRUE(SimMeters::ParseSignal(text, &db, &error)) << text;
  for (const char* text : {"", "13", "-97", "x", "3dB", "nan"}) EXPECT_FALSE(SimMeters::ParseSignal(text, &db, &error)) << text;
}
