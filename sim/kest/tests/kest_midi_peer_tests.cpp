// A simulated unit on a bridge's MIDI cable: the card's MIDI registers carry the register
// protocol both ways, and the meters arrive on the machine clock.
#include <gtest/gtest.h>

#include <vector>

#include <platform/clock.h>
#include <vorn_models.h>

#include "sim/SimCard.h"
#include "sim/kest/KestMidiPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace vorn::sim;

constexpr ULONG kMidiOut = 76, kMidiIn = 77, kMidiControl = 78, kMidiStatus = 79;
constexpr ULONG kInputEmpty = 2;

class OnTheCable : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::clock::Reset();
    CardConfig config;
    config.model = vorn::models::kKcTb;
    config.converterId = 0x31;
    card = std::make_unique<SimCard>(config);
    ASSERT_NE(card->MidiPort(), nullptr);
    card->BusWrite(kMidiControl, 0xC);  // input running
    peer = std::make_unique<KestMidiPeer>(face, *card->MidiPort());
  }
  void TearDown() override {
    peer.reset();
    vorn::clock::Reset();
  }
  void Send(const Bytes& message) {
    for (uint8_t b : message) card->BusWrite(kMidiOut, b);  // one byte a write
  }
  Bytes Received() {
    Bytes in;
    while ((card->BusRead(kMidiStatus) & kInputEmpty) == 0) {
      ULONG word = card->BusRead(kMidiIn);
      for (int i = 0; i < 4; ++i) in.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    while (!in.empty() && in.back() == 0) in.pop_back();  // the last word's unused bytes
    return in;
  }

  SimConverter unit;
  KestMidiFace face{unit};
  std::unique_ptr<SimCard> card;
  std::unique_ptr<KestMidiPeer> peer;
};

TEST_F(OnTheCable, RequestsGoOutAndRepliesComeBackThroughTheRegisters) {
  Send({0xF0, 0x00, 0x56, 0x4B, 0x68, 0x04, 0x3C, 0xF7});  // read 1..31
  Bytes reply = Received();
  ASSERT_EQ(reply.size(), 7u + 36u + 1u);
  EXPECT_EQ(reply[0], 0xF0);
  EXPECT_EQ(reply[4], 0x70);
  EXPECT_EQ(reply.back(), 0xF7);
  EXPECT_EQ(face.WireLog().size(), 2u);

  Send({0xF0, 0x00, 0x56, 0x4B, 0x00, 0x16, 0x4E, 0xF7});  // write 5 = 0xA7 (read-only: ignored)
  Send({0xF0, 0x00, 0x56, 0x4B, 0x05, 0x00, 0x08, 0xF7});  // write 160 (meters: read-only)
  Send({0xF0, 0x00, 0x56, 0x4B, 0x01, 0x20, 0x02, 0xF7});  // write 40 = 1
  EXPECT_EQ(unit.Peek(40), 1);
}

TEST_F(OnTheCable, MetersArriveUnaskedOnTheMachineClock) {
  Send({0xF0, 0x00, 0x56, 0x4B, 0x00, 0x6C, 0x02, 0xF7});  // write 27 = 1
  ASSERT_EQ(unit.RemoteMode(), 1);
  EXPECT_TRUE(Received().empty());
  vorn::clock::Advance(60 * 1000000);
  Bytes meters = Received();
  ASSERT_EQ(meters.size(), 7u + 147u + 1u);
  EXPECT_EQ(meters[4], 0x74);
  vorn::clock::Advance(500 * 1000000);
  EXPECT_EQ(Received().size() % (7u + 147u + 1u), 0u);
}

}  // namespace
