// Digital I/O of the PCI digital cards: channel status on the outputs, receiver status, rates,
// sample-rate converters and their routing, against the simulated card's AES pairs.
#include <array>
#include <cstring>

#include "HalAesIO.h"
#include "mixer_fixture.h"
#include "sim/SimAesIO.h"
#include "sim/SimClock.h"

using mixer_test::Card;
using mixer_test::Config;

namespace {

constexpr ULONG kOut = 512;  // + 8 x pair

// The CRCC as the hardware describes it: a shift register x^8 + x^4 + x^3 + x^2 + 1 preset to all
// ones, fed least significant bit first, the final register read bit-reversed.
UCHAR CrccByTheBook(const UCHAR* bytes, size_t n) {
  // The register is worked most significant bit first although the input bytes go in least
  // significant bit first, so both directions must stay as they are.
  UCHAR reg = 0xFF;
  for (size_t i = 0; i < n; ++i) {
    for (int b = 0; b < 8; ++b) {
      const bool in = ((bytes[i] >> b) & 1) != 0;
      // The top bit has to be read before the shift discards it. For '1' (0x31) the first input
      // bit is 1 and the top of 0xFF is 1, so the register becomes 0xFE with no XOR. The next
      // input bit is 0 against a top of 1, so 0xFC is XORed with 0x1D and gives 0xE1.
      const bool top = (reg & 0x80) != 0;
      reg = static_cast<UCHAR>(reg << 1);
      if (in != top) reg ^= 0x1D;
    }
  }
  UCHAR out = 0;
  // Bit b moves to bit 7 - b, so a register of 0x01 is read as 0x80.
  for (int b = 0; b < 8; ++b) out |= static_cast<UCHAR>(((reg >> b) & 1) << (7 - b));
  return out;
}

// The base Card is constructed before the members, so adapter and sim exist when aes and io are
// taken from them. The two pointers look at the same card from the driver's side and from the
// hardware's side. The default model 0x24 has no sample-rate converters; tests that need them pass
// 0x25.
struct AesCard : Card {
  explicit AesCard(USHORT model = 0x24) : Card(Config(model, 24)), aes(adapter.GetAesIO()), io(sim.Aes()) {}
  CHalAesIO* aes;
  vorn::sim::SimAesIO* io;
};

// The bitwise reference is tied to the literal 0x97 first, because later tests use it to judge the
// blocks the card sends. Only then is the HAL's own routine compared with it on varied data.
TEST(AesCrcc, PublishedCheckAndTheLiteralRegister) {
  const UCHAR check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(0x97, HalAesCrcc(check, sizeof check));
  EXPECT_EQ(0x97, CrccByTheBook(check, sizeof check));
  UCHAR block[23];
  for (int seed = 0; seed < 50; ++seed) {
    // The bytes follow from seed and index alone, so a failing seed can be repeated: seed 1 starts
    // with 37 + 0 + 1 = 38. The length is 23 because byte 23 of a channel status block holds the
    // CRCC itself.
    for (int i = 0; i < 23; ++i) block[i] = static_cast<UCHAR>(seed * 37 + i * i * 11 + (seed ^ i));
    ASSERT_EQ(CrccByTheBook(block, 23), HalAesCrcc(block, 23)) << seed;
  }
}

TEST(AesChannelStatus, Pair2At48kHzIsTheProfessionalBlockTheCardSends) {
  AesCard card;
  ASSERT_EQ(HAL_SUCCESS, card.aes->BuildChannelStatus(48000));
  const std::array<UCHAR, 24> sent = card.io->OutputStatus(2);
  // 0x80 is the 48 kHz rate code and 0x05 the part that RateBitsPerRate finds in byte 0 at each
  // rate.
  EXPECT_EQ(0x85, sent[0]);
  EXPECT_EQ(2, sent[1]);
  EXPECT_EQ(0x2C, sent[2]);
  // Bytes 6-9 are compared, and the last of them is the pair number counted from one: pair 2 sends
  // '3'. The loop at the end checks that digit for all eight pairs.
  EXPECT_EQ(0, std::memcmp(&sent[6], "ZGR3", 4));
  EXPECT_EQ(CrccByTheBook(sent.data(), 23), sent[23]);
  // What the HAL keeps is what went out (bytes 10-21 are never sent and stay 0).
  EXPECT_EQ(0, std::memcmp(card.aes->GetChannelStatus(2), sent.data(), 24));
  for (ULONG pair = 0; pair < 8; ++pair) EXPECT_EQ('1' + pair, card.io->OutputStatus(pair)[9]);
}

// Three rates have their own code in the top two bits of byte 0, and the others leave those bits
// zero and use byte 4. 44056 needs both: it shares 0x40 with 44100 and is told apart by 0x80 in
// byte 4. 64000 has no code in either place. In byte 4 the 44.1 kHz family is the 48 kHz family
// plus 0x40, as in 0x10 for 96000 and 0x50 for 88200.
TEST(AesChannelStatus, RateBitsPerRate) {
  AesCard card;
  const struct {
    ULONG rate;
    UCHAR byte0Rate, byte4;
  } cases[] = {{32000, 0xC0, 0}, {44100, 0x40, 0},    {48000, 0x80, 0},    {44056, 0x40, 0x80},
               {22050, 0, 0x48}, {24000, 0, 0x08},    {88200, 0, 0x50},    {96000, 0, 0x10},
               {176400, 0, 0x58}, {192000, 0, 0x18},  {64000, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(HAL_SUCCESS, card.aes->BuildChannelStatus(c.rate));
    const std::array<UCHAR, 24> sent = card.io->OutputStatus(5);
    EXPECT_EQ(c.byte0Rate | 0x05, sent[0]);
    EXPECT_EQ(c.byte4, sent[4]);
    EXPECT_EQ(CrccByTheBook(sent.data(), 23), sent[23]);
  }
}

// Wide wire splits one stream over two pairs, so byte 1 differs between even and odd pairs. The
// setting alone is not enough: at 44100 and 48000 both pairs go back to 2 and control bit 8 clears
// even though the control is still 1.
TEST(AesChannelStatus, WideWireByte1PerPairAndControlBits) {
  AesCard card;
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_WIDEWIREOUT, 1));
  const struct {
    ULONG rate;
    UCHAR even, odd;
    bool wideOutBit;
  } cases[] = {{96000, 1, 9, true}, {192000, 1, 9, true}, {44100, 2, 2, false}, {48000, 2, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(HAL_SUCCESS, card.aes->BuildChannelStatus(c.rate));
    for (ULONG pair = 0; pair < 8; ++pair) EXPECT_EQ(pair % 2 ? c.odd : c.even, card.io->OutputStatus(pair)[1]) << pair;
    EXPECT_EQ(c.wideOutBit, (card.io->Control() & (1u << 8)) != 0);
    EXPECT_EQ(0u, card.io->Control() & (1u << 1));  // wide-wire in is off
  }
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_WIDEWIREOUT, 0));
  // Using 96000 again with the control off shows that the setting, not the rate, brings the
  // wide-wire values.
  ASSERT_EQ(HAL_SUCCESS, card.aes->BuildChannelStatus(96000));
  EXPECT_EQ(2, card.io->OutputStatus(1)[1]);
  EXPECT_EQ(0u, card.io->Control() & (1u << 8));
}

// Flag bit 0 clears control A bit 9, and flag bit 1 sets bit 1 of byte 0. Flag 4 gives emphasis
// bits 0x0C and flag 8 gives 0x1C, while both together count as no emphasis and give 0x04. Flags
// 12 therefore send 0x80 | 0x04 | 1 = 0x85, the same byte as flags 1, and differ only in bit 9.
TEST(AesDigitalOut, FlagsSetEmphasisNonAudioAndControlABit9) {
  AesCard card;
  card.aes->BuildChannelStatus(48000);
  const struct {
    ULONG flags;
    UCHAR byte0;
    bool bit9;
  } cases[] = {{9, 0x80 | 0x1C | 1, false}, {8, 0x80 | 0x1C | 1, true}, {4, 0x80 | 0x0C | 1, true},
               {12, 0x80 | 0x04 | 1, true}, {3, 0x80 | 0x04 | 2 | 1, false}, {1, 0x85, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    // The per-output controls have consecutive numbers, so adding 3 addresses pair 3, the pair
    // read back below.
    ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT1_STATUS + 3, c.flags));
    EXPECT_EQ(c.flags, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT1_STATUS + 3));
    const std::array<UCHAR, 24> sent = card.io->OutputStatus(3);
    EXPECT_EQ(c.byte0, sent[0]);
    // Byte 0 is covered by the CRCC, so a flag change must recompute byte 23 or a receiver would
    // reject the block.
    EXPECT_EQ(CrccByTheBook(sent.data(), 23), sent[23]);
    const ULONG a = card.io->OutputRegister(3, 6);
    EXPECT_EQ(c.bit9, (a & (1u << 9)) != 0);
    EXPECT_NE(0u, a & (1u << 8));
  }
  // A rate change keeps the flags.
  card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT1_STATUS + 3, 2);
  card.aes->BuildChannelStatus(44100);
  // 0x47 is the 44100 rate code 0x40 with flag 2 still present as bit 1; a block rebuilt without
  // the stored flags would send 0x45.
  EXPECT_EQ(0x40 | 0x04 | 2 | 1, card.io->OutputStatus(3)[0]);
}

// Open and the restore-defaults request leave the card as the flags say: control A bit 9 clear
// (flag bit 0), audio in byte 0, no converter, match phase off.
TEST(AesDigitalOut, OpenAndRestoreDefaultsAgreeWithTheFlags) {
  AesCard card(0x25);
  for (ULONG pair = 0; pair < 8; ++pair) {
    EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT1_STATUS + pair));
    EXPECT_EQ(0x14Fu, card.io->OutputRegister(pair, 6)) << pair;
    // Bits 4-6 of 0x178 are 7, the routing value of a pair that does not pass through its own
    // converter.
    EXPECT_EQ(0x178u, card.io->OutputRegister(pair, 7)) << pair;
  }
  // Each setting here departs from its default: flags 10 mean non-audio, emphasis and control A
  // bit 9 set, and two converters and match phase are on. A restore that forgets one of them is
  // then visible.
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT1_STATUS + 2, 2 | 8));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN5_SRC_ENABLE, 1));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN6_SRC_ENABLE, 1));
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE, 1));
  // This guards the test itself: bit 3 is match phase and bits 4 and 5 are the converters of
  // inputs 5 and 6. If none were set, the check for zero after the restore would prove nothing.
  ASSERT_NE(0u, card.io->Control() & 0x38u);

  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_MIXER_RESTORE_SCENE, 0));
  const std::array<UCHAR, 24> sent = card.io->OutputStatus(2);
  // The mask leaves out bits 6 and 7, which hold the rate code and depend on the clock rather than
  // on the flags.
  EXPECT_EQ(0x05, sent[0] & 0x3F);  // professional, audio, no emphasis
  EXPECT_EQ(CrccByTheBook(sent.data(), 23), sent[23]);
  EXPECT_EQ(0u, card.io->OutputRegister(2, 6) & (1u << 9));
  EXPECT_EQ(0u, card.io->Control() & 0xF8u);
  for (ULONG pair = 4; pair < 8; ++pair) EXPECT_EQ(0x70u, card.io->OutputRegister(pair, 7) & 0x70u) << pair;
  EXPECT_EQ(0u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE));
}

TEST(AesDigitalIn, StatusWordFromTheReceiverRegisters) {
  AesCard card;
  using Rx = vorn::sim::SimAesReceiver;
  // In the expected word, bit 0 means unlocked, bit 1 that flag bit 10 is clear, bit 2
  // professional (r1 bit 0), and bits 4 and 5 copy flag bits 0 and 8. The rate code starts at bit
  // 7, emphasis at bit 12 and format at bit 16. Flag bit 1 takes the rate from r4; without it only
  // a professional stream gets one, from r2. For "emphasis 50/15", r1 is 0x0D, whose bits 2-4 are
  // 3, which becomes code 2, so the word is 0x42004.
  const struct {
    const char* what;
    Rx rx;
    ULONG word;
  } cases[] = {
      // locked, flags, r1 status, r2, r3, r4
      {"unlocked consumer, nothing else", {false, 0x400, 0, 0, 0, 0}, 0x1 | (4u << 16)},
      {"locked professional, bit 10 clear", {true, 0x3000, 1, 0, 0, 0}, 0x2 | 0x4 | (3u << 16)},
      {"flags 0 and 8", {true, 0x0501, 0, 0, 0, 0}, 0x10 | 0x20 | (4u << 16)},
      {"rate code 9", {true, 0x0402, 1, 0, 0, 9}, 0x4 | (15u << 7) | (4u << 16)},
      {"rate code 28", {true, 0x0402, 0, 0, 0, 28}, (21u << 7) | (4u << 16)},
      {"rate code unknown", {true, 0x0402, 0, 0, 0, 2}, (8u << 7) | (4u << 16)},
      {"status bits 0/2", {true, 0x0400, 1, 2 << 3, 0, 0}, 0x4 | (2u << 7) | (4u << 16)},
      {"status bits 0/6", {true, 0x0400, 1, 6 << 3, 0, 0}, 0x4 | (1u << 7) | (4u << 16)},
      {"status bits 4/5", {true, 0x0400, 1, 4 | 5 << 3, 0, 0}, 0x4 | (7u << 7) | (4u << 16)},
      {"status bits 1/2", {true, 0x0400, 1, 1 | 2 << 3, 0, 0}, 0x4 | (4u << 16)},
      {"status bits, consumer", {true, 0x0400, 0, 2 << 3, 0, 0}, (4u << 16)},
      {"emphasis 50/15", {true, 0x0404, 1 | 3 << 2, 0, 0, 0}, 0x4 | (2u << 12) | (4u << 16)},
      {"emphasis none", {true, 0x0404, 1 | 1 << 2, 0, 0, 0}, 0x4 | (0u << 12) | (4u << 16)},
      {"emphasis unknown", {true, 0x0404, 1, 0, 0, 0}, 0x4 | (1u << 12) | (4u << 16)},
      {"emphasis J17", {true, 0x0404, 1 | 7 << 2, 0, 0, 0}, 0x4 | (3u << 12) | (4u << 16)},
      {"emphasis, consumer", {true, 0x0404, 7 << 2, 0, 0, 0}, (2u << 12) | (4u << 16)},
      {"format 14", {true, 0xE400, 0, 0, 0, 0}, (9u << 16)},
      {"format from r3: 9", {true, 0x1400, 1, 0, 9 << 3, 0}, 0x4 | (1u << 16)},
      {"format from r3: 1", {true, 0x1400, 1, 0, 1 << 3, 0}, 0x4 | (2u << 16)},
      {"format from r3, consumer", {true, 0x1400, 0, 0, 1 << 3, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The receiver index counts from zero and the control name from one, so index 6 is read
    // through DIGITALIN7. Setting the receiver between reads also shows that the status is not
    // kept from the previous case.
    card.io->SetReceiver(6, c.rx);
    EXPECT_EQ(c.word, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN7_STATUS));
    EXPECT_EQ(c.rx.locked, card.aes->IsInputLocked(6));
  }
}

TEST(AesDigitalIn, RateControlIsTheRawCounterAndFollowsTheLock) {
  AesCard card;
  // The counters of the digital inputs start at 5, so input index 3 uses counter 8.
  card.sim.Clock().SetCounterRate(5 + 3, 44100);
  // The control passes on the measured value, hence the tolerance of 2 Hz, while GetDigitalInRate
  // below gives the nominal rate and must match exactly.
  EXPECT_NEAR(44100.0, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN4_RATE), 2.0);
  ULONG nominal = 0;
  EXPECT_EQ(HAL_SUCCESS, card.aes->GetDigitalInRate(3, &nominal));
  EXPECT_EQ(44100u, nominal);
  vorn::sim::SimAesReceiver rx;
  rx.locked = false;
  card.io->SetReceiver(3, rx);
  // The counter is still running at 44100 here, so the zero comes from the lost lock alone.
  EXPECT_EQ(0u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN4_RATE));
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN4_RATE, 1));
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN4_STATUS, 1));
}

TEST(AesConverters, OnlyTheSrcModelHasThem) {
  AesCard card;  // 0x24
  ULONG v = 0;
  for (USHORT c : {CONTROL_DIGITALIN5_SRC_ENABLE, CONTROL_DIGITALIN8_SRC_RATIO, CONTROL_DIGITALIN_SRC_MATCHPHASE}) {
    EXPECT_EQ(HAL_NOT_SUPPORTED, card.Get(LINE_ADAPTER, LINE_NO_SOURCE, c, &v)) << c;
  }
  EXPECT_EQ(HAL_NOT_SUPPORTED, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN6_SRC_ENABLE, 1));
  // Match phase is taken on both models but stays off without a converter.
  EXPECT_EQ(HAL_SUCCESS, card.aes->SetMatchPhase(true));
  EXPECT_EQ(0u, card.io->Control() & (1u << 3));
}

TEST(AesConverters, RoutingOfControlBWithMatchPhase) {
  AesCard card(0x25);
  // Bits 4-6 of control B select the path: 0x178 gives 7, and 5 means the pair goes through its
  // own converter.
  auto path = [&](ULONG pair) { return (card.io->OutputRegister(pair, 7) >> 4) & 7; };
  // Input 6's converter (input 1) puts pair 5 through it while match phase is off.
  card.sim.ClearLog();
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN6_SRC_ENABLE, 1));
  EXPECT_EQ(5u, path(5));
  EXPECT_EQ(7u, path(4));
  // Bits 4-7 enable the converters of inputs 5-8, so input 6 is bit 5; the wide mask also proves
  // that no neighbour was switched on.
  EXPECT_EQ(1u << 5, card.io->Control() & 0xF0u);
  EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN6_SRC_ENABLE));

  // Match phase asked before input 5's converter runs: kept, not in force.
  card.changes.clear();
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE, 1));
  // The control reads back what is in force, not what was asked, so a successful set can still
  // read 0.
  EXPECT_EQ(0u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE));
  EXPECT_EQ(0u, card.io->Control() & (1u << 3));
  EXPECT_EQ(5u, path(5));

  // Enabling it turns match phase on and says so; pair 4 goes through its converter, pair 5 follows.
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN5_SRC_ENABLE, 1));
  EXPECT_EQ(1u, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE));
  EXPECT_NE(0u, card.io->Control() & (1u << 3));
  EXPECT_EQ(5u, path(4));
  EXPECT_EQ(7u, path(5));
  // Reading back() of an empty vector is undefined, so the test must stop here if no change was
  // reported. The list was cleared before match phase was requested, which rules out an older
  // notification.
  ASSERT_FALSE(card.changes.empty());
  EXPECT_EQ(mixer_test::Change(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN_SRC_MATCHPHASE), card.changes.back());

  // Only changed routing is written: enabling input 7's converter under match phase writes none.
  card.sim.ClearLog();
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN7_SRC_ENABLE, 1));
  // Pair 6 already has path 7 and match phase keeps it there, so nothing changes. The log must be
  // cleared just before the enable, or pair 4's earlier routing write would be found.
  for (ULONG pair = 0; pair < 8; ++pair) EXPECT_TRUE(card.sim.WritesTo(kOut + 8 * pair + 7).empty()) << pair;
  // Converter indexes run from 0 to 3 for inputs 5-8, so 4 is the first one refused.
  EXPECT_EQ(HAL_BAD_ARGUMENT, card.aes->SetSrcEnable(4, true));
}

// 0xFFFFFFFF stands for no ratio, both with the converter off and with no input rate to divide by.
// A valid ratio is card rate over input rate, with 65536 meaning 1.0: 192000 / 22050 is about
// 8.7075, or 570654. The intermediate 192000 x 65536 does not fit in 32 bits, which is what the
// large ratios test.
TEST(AesConverters, RatioIsSixteenDotSixteenAndSurvivesLargeRatios) {
  AesCard card(0x25);
  ULONG ratio = 0;
  EXPECT_EQ(0xFFFFFFFFu, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN5_SRC_RATIO));  // off
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN5_SRC_ENABLE, 1));
  EXPECT_EQ(0xFFFFFFFFu, card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN5_SRC_RATIO));  // no input rate
  const struct {
    ULONG card, input;
  } cases[] = {{48000, 48000}, {48000, 44100}, {96000, 48000}, {192000, 22050}, {192000, 24000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    card.sim.Clock().SetCounterRate(0, c.card);
    // Counter 0 measures the card's own rate, and counter 9 is 5 + 4, the input that converter 0
    // serves.
    card.sim.Clock().SetCounterRate(9, c.input);
    ASSERT_EQ(HAL_SUCCESS, card.aes->GetSrcRatio(0, &ratio));
    EXPECT_NEAR(double(c.card) / c.input, ratio / 65536.0, 0.002);
  }
}

TEST(AesLoop, AnOutputFeedsItsInput) {
  AesCard card;
  card.io->SetLoop(true);
  card.aes->BuildChannelStatus(48000);
  // Flags 1 | 4 send byte 0 as 0x8D. Its bits 2-4 are 3, which the receiver side must turn into
  // emphasis code 2, so the test covers encoding and decoding in one pass.
  ASSERT_EQ(HAL_SUCCESS, card.Set(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALOUT1_STATUS + 1, 1 | 4));
  EXPECT_TRUE(card.aes->IsInputLocked(1));
  const ULONG status = card.Value(LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_DIGITALIN2_STATUS);
  EXPECT_EQ(0u, status & 1);           // locked
  EXPECT_NE(0u, status & 4);           // professional
  EXPECT_EQ(2u, (status >> 12) & 3);   // 50/15 emphasis
}

}  // namespace
