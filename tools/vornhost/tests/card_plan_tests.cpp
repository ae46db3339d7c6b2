// The --card argument.
#include <gtest/gtest.h>

#include "CardPlan.h"

using vornhost::CardPlan;
using vornhost::ParseCardPlan;

TEST(CardPlan, ModelsByIdOrNameWithTheirKnobs) {
  CardPlan card;
  std::string error;
  ASSERT_TRUE(ParseCardPlan("0x34", &card, &error)) << error;
  EXPECT_EQ(card.config.model, 0x34);
  ASSERT_TRUE(ParseCardPlan("dezu2,fw=3.12,pcb=2,config=0x00002103", &card, &error)) << error;
  EXPECT_EQ(card.config.model, 0x34);
  EXPECT_EQ(card.config.firmware, 3 | (12 << 8));
  EXPECT_EQ(card.config.pcb, 2);
  EXPECT_EQ(card.config.configWord, 0x00002103u);
  ASSERT_TRUE(ParseCardPlan("KC-TB,converter=0x26,badram=5:3,magic=bad", &card, &error)) << error;
  EXPECT_EQ(card.config.model, 0x14);
  EXPECT_EQ(card.config.converterId, 0x26);
  EXPECT_TRUE(card.badRam);
  EXPECT_EQ(card.badRamWord, 5u);
  EXPECT_EQ(card.badRamBit, 3u);
  EXPECT_FALSE(card.badRamValue);
  EXPECT_TRUE(card.wrongMagic);
}

TEST(CardPlan, MistakesAreNamed) {
  const char* bad[] = {"Nonesuch", "0x10000", "Digrae,fw=3", "Digrae,fw=3.99", "Digrae,colour=red",
                       "Digrae,pcb=-1", "Digrae,badram=1:32", "Digrae,magic=good", "Digrae,config", ""};
  for (const char* text : bad) {
    CardPlan card;
    std::string error;
    EXPECT_FALSE(ParseCardPlan(text, &card, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}
