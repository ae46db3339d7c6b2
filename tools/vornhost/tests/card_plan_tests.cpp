// The --card argument.
#include <gtest/gtest.h>

#include "CardPlan.h"

using vornhost::CardPlan;
using vornhost::ParseCardPlan;

// Feeds --card arguments to ParseCardPlan and checks the CardPlan it fills in. An argument is a
// model, by name or hexadecimal id, then comma-separated knobs; some knobs set the card's own
// config, others describe faults, attached signals or a converter unit. The accepted forms are
// grouped by subject, and the last test holds arguments that must be refused with a message.
// Several tests parse repeatedly into one plan, so they rely on a parse dropping what the previous
// one left there.
TEST(CardPlan, ModelsByIdOrNameWithTheirKnobs) {
  CardPlan card;
  std::string error;
  ASSERT_TRUE(ParseCardPlan("0x34", &card, &error)) << error;
  EXPECT_EQ(card.config.model, 0x34);
  ASSERT_TRUE(ParseCardPlan("dezu2,fw=3.12,pcb=2,config=0x00002103", &card, &error)) << error;
  EXPECT_EQ(card.config.model, 0x34);
  // The major version sits in the low byte and the minor above it, so 3.12 becomes 0x0C03.
  EXPECT_EQ(card.config.firmware, 3 | (12 << 8));
  EXPECT_EQ(card.config.pcb, 2);
  EXPECT_EQ(card.config.configWord, 0x00002103u);
  ASSERT_TRUE(ParseCardPlan("KC-TB,converter=0x26,badram=5:3,magic=bad", &card, &error)) << error;
  EXPECT_EQ(card.config.model, 0x14);
  EXPECT_EQ(card.config.converterId, 0x26);
  EXPECT_TRUE(card.badRam);
  EXPECT_EQ(card.badRamWord, 5u);
  EXPECT_EQ(card.badRamBit, 3u);
  // Without a value after word and bit, the bit is stuck at 0.
  EXPECT_FALSE(card.badRamValue);
  EXPECT_TRUE(card.wrongMagic);
}

TEST(CardPlan, AConverterModelOnABridgeAnswersOnItsMidiPort) {
  // A case without a unit still parses: an unknown converter id, or a converter on a card that is
  // no bridge, gives a plan with unit false. The module number depends on the bridge (20 or 22)
  // unless module= overrides it.
  struct Case {
    const char* text;
    bool unit;
    UCHAR model;
    UCHAR module;
    bool loop;
  } cases[] = {
      {"KC-TB,converter=0x31", true, 0x31, 20, false},
      {"KC-TB3,converter=0x26,kestfw=6.1,midi=loop", true, 0x26, 22, true},
      {"KC-TB3,converter=0x31,module=50", true, 0x31, 50, false},
      {"KC-TB,converter=0x00", false, 0, 0, false},
      {"KC-TB,converter=0x42", false, 0, 0, false},  // not a converter the sim knows: no unit
      {"Dezu2,converter=0x31", false, 0, 0, false},
      {"KC-TB,midi=loop", false, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CardPlan card;
    std::string error;
    ASSERT_TRUE(ParseCardPlan(c.text, &card, &error)) << error;
    EXPECT_EQ(card.unit, c.unit);
    EXPECT_EQ(card.midiLoop, c.loop);
    if (c.unit) {
      EXPECT_EQ(card.unitSetup.config.model, c.model);
      EXPECT_EQ(card.unitSetup.config.module, c.module);
    }
  }
  CardPlan card;
  std::string error;
  ASSERT_TRUE(ParseCardPlan("KC-TB,converter=0x31,kestfw=6.1,silent", &card, &error)) << error;
  EXPECT_EQ(card.unitSetup.config.firmwareMajor, 6);
  EXPECT_EQ(card.unitSetup.config.firmwareMinor, 1);
  EXPECT_TRUE(card.unitSetup.faults.silent);
}

TEST(CardPlan, LtcAtTheReadersInput) {
  // The position packs hours, minutes, seconds and frames into one byte each, hours highest, as
  // plain binary: 23:59:59:29 is 0x17, 0x3B, 0x3B, 0x1D. Rate 2 is drop-frame by itself, while
  // rate 3 needs df.
  struct Case {
    const char* text;
    ULONG position;
    ULONG rate;
    bool dropFrame;
    bool loop;
  } cases[] = {
      {"Pentra-A,ltc=01:02:03:04@3", 0x01020304, 3, false, false},
      {"Pentra-B,ltc=10:00:00:29@2", 0x0A000000 | 29, 2, true, false},
      {"Pentra-C,ltc=23:59:59:29@3,df", 0x173B3B1D, 3, true, false},
      {"Pentra-A,ltc=00:00:00:24@1", 24, 1, false, false},
      {"Pentra-A,ltc=loop", 0, 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CardPlan card;
    std::string error;
    ASSERT_TRUE(ParseCardPlan(c.text, &card, &error)) << error;
    // A looped reader has no signal of its own, so ltc stays false and the rate keeps its default
    // of 3.
    EXPECT_EQ(card.ltc, !c.loop);
    EXPECT_EQ(card.ltcLoop, c.loop);
    EXPECT_EQ(card.ltcPosition, c.position);
    EXPECT_EQ(card.ltcRate, c.rate);
    EXPECT_EQ(card.ltcDropFrame, c.dropFrame);
  }
}

TEST(CardPlan, DigitalIoAndSerialKnobs) {
  CardPlan card;
  std::string error;
  ASSERT_TRUE(ParseCardPlan("Digra-SRC,aes=loop,serial=0x25512345,idcode=bad", &card, &error)) << error;
  EXPECT_TRUE(card.aesLoop);
  EXPECT_TRUE(card.badIdcode);
  EXPECT_EQ(card.config.serial, 0x25512345u);
  ASSERT_TRUE(ParseCardPlan("Corla,idcode=bad", &card, &error)) << error;
  EXPECT_TRUE(card.badIdcode);
  ASSERT_TRUE(ParseCardPlan("Dezu2,serial=0x34000001", &card, &error)) << error;
  EXPECT_EQ(card.config.serial, 0x34000001u);
  EXPECT_FALSE(card.signal);
  ASSERT_TRUE(ParseCardPlan("KC-TB,converter=0x26,signal=-12.5", &card, &error)) << error;
  EXPECT_TRUE(card.signal);
  EXPECT_EQ(card.signalDb, -12.5);
}

TEST(CardPlan, ModulesOnTheExpansionPorts) {
  CardPlan card;
  std::string error;
  ASSERT_TRUE(ParseCardPlan("Pentra-A,vl1=adat,vl2=aes", &card, &error)) << error;
  // Index 0 is vl1 and index 1 is vl2; the stored code is 0 for none, 1 for adat and 2 for aes.
  EXPECT_EQ(card.vlink[0], 1);
  EXPECT_EQ(card.vlink[1], 2);
  ASSERT_TRUE(ParseCardPlan("Rovide-50,vl2=adat,vl1=none", &card, &error)) << error;
  EXPECT_EQ(card.vlink[0], 0);
  EXPECT_EQ(card.vlink[1], 1);
  ASSERT_TRUE(ParseCardPlan("Digra", &card, &error)) << error;
  // The parse before left 1 here, so 0 shows that each parse starts from a fresh plan.
  EXPECT_EQ(card.vlink[1], 0);
}

TEST(CardPlan, MistakesAreNamed) {
  // Many entries sit just past a limit or on the wrong model: frame 25 at rate 1 where 24 is
  // accepted, bit 32 of a 32-bit word, a model id above 16 bits, or kestfw on a card that gets no
  // unit.
  const char* bad[] = {"Corla,ltc=loop", "Dezu2,ltc=01:00:00:00@3", "Pentra-A,ltc=01:00:00:25@1", "Pentra-A,ltc=24:00:00:00@3",
                       "Pentra-A,ltc=01:00:00:00@4", "Pentra-A,ltc=01:00:00@3", "Pentra-A,ltc=00:00:00:00@1,df", "Pentra-A,df",
                       "KC-TB,kestfw=6.1", "Dezu2,converter=0x31,kestfw=6.1", "KC-TB,converter=0x31,kestfw=x",
                       "Pentra-A,midi=loop", "KC-TB,midi=on", "Nonesuch", "0x10000", "Digrae,fw=3", "Digrae,fw=3.99", "Digrae,colour=red",
                       "Digrae,pcb=-1", "Digrae,badram=1:32", "Digrae,magic=good", "Digrae,config", "Digrae,aes=loop",
                       "Digra,aes=on", "Digrae,idcode=bad", "Digra,idcode=good", "Digra,serial=0", "Digra,serial=0x1FFFFFFFF", "Dezu2,signal=13",
                       "Dezu2,signal=", "Dezu2,signal=loud", "Dezu2,vl1=adat", "KC-TB,vl2=aes",
                       "Digrae,vl1=madi", "Digrae,vl3=adat", ""};
  for (const char* text : bad) {
    CardPlan card;
    std::string error;
    EXPECT_FALSE(ParseCardPlan(text, &card, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}
