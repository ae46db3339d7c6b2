// The routing page and what its mixer panes share: the level text, the meter words, the link
// masks in scenes and in the properties file, and the page's layout by the Adapter flag.
#include <gtest/gtest.h>

#include "Adapter.h"
#include "routing_test_support.h"

using routing::FormatDecibels;

// -960 tenths is already "off", while -955 still shows as a number. The rows between 0 and -10
// guard the sign: -5 / 10 is 0 in whole numbers, so a minus taken from the whole part would be
// lost.
TEST(RoutingConventions, LevelText) {
  const struct {
    int tenths;
    const char* text;
  } rows[] = {{-2000, "off"}, {-961, "off"}, {-960, "off"}, {-955, "-95.5"}, {-35, "-3.5"},
              {0, "0.0"},     {5, "0.5"},    {120, "12.0"}, {-720, "-72.0"}, {-5, "-0.5"},
              {-1, "-0.1"},   {-10, "-1.0"}, {1005, "100.5"}};
  for (const auto& row : rows) EXPECT_EQ(FormatDecibels(row.tenths), row.text) << row.tenths;
}

TEST(RoutingConventions, FaderValuesInTenths) {
  const struct {
    double decibels;
    int tenths;
  } rows[] = {{0.0, 0}, {-0.5, -5}, {2.5, 25}, {-95.5, -955}, {12.0, 120}, {-72.0, -720}, {-0.3, -3}};
  // These are the tenths that FormatDecibels takes: -95.5 becomes -955, which it shows as "-95.5".
  for (const auto& row : rows) EXPECT_EQ(routing::TenthsOf(row.decibels), row.tenths) << row.decibels;
}

TEST(RoutingConventions, TagsAndPartners) {
  // A tag carries a kind and an index in one number: 0x60D is a link tag with index 13, and 0x225
  // has index 37.
  EXPECT_EQ(routing::KindOf(0x600 + 13), routing::kLinkTag);
  EXPECT_EQ(routing::IndexOf(0x200 + 37), 37);
  // Pairs start at even indexes, so partners differ only in the lowest bit: 0 with 1, 36 with 37.
  EXPECT_EQ(routing::Partner(0), 1);
  EXPECT_EQ(routing::Partner(1), 0);
  EXPECT_EQ(routing::Partner(36), 37);
}

// The low byte comes first. Bit 15 is the clip flag and the level is the low 14 bits times 32,
// except that exactly 0x4000 below the clip bit reads as full scale, 0x7FFFF. So 0x8001 is level
// 32 with clip, and 0x3FFF gives 524256, just under full scale.
TEST_F(RoutingTest, MeterWordsGiveLevelAndClip) {
  Attach();
  const struct {
    uint8_t low, high;
    int level;
    bool clip;
  } rows[] = {
      {0x00, 0x00, 0, false},          {0x00, 0x40, 0x7FFFF, false}, {0x00, 0xC0, 0x7FFFF, true},
      {0xFF, 0x3F, 0x3FFF * 32, false}, {0x01, 0x80, 32, true},       {0x00, 0x20, 0x2000 * 32, false},
      {0x01, 0x40, 32, false},  // not exactly full scale: bit 14 is not part of the level
  };
  for (const auto& row : rows) {
    // Both halves of the word are set before the reading, since the level and the clip flag depend
    // on them together.
    Image(130, row.low);
    Image(131, row.high);
    const routing::MeterReading reading = routing::ReadMeterWord(*device, 130);
    EXPECT_EQ(reading.level, row.level) << int(row.low) << " " << int(row.high);
    EXPECT_EQ(reading.clip, row.clip) << int(row.low) << " " << int(row.high);
  }
}

TEST_F(RoutingTest, AdapterFlagPlacesThePanes) {
  MonitorSource& page = Page(false);
  // The sizes are taken from the panes themselves, so the checks below hold for the arrangement
  // and not for fixed pixel counts.
  const int aw = page.GetAdapterPane()->getWidth();
  const int ah = page.GetAdapterPane()->getHeight();
  const int iw = Inputs().getWidth(), ih = Inputs().getHeight();
  const int ow = Outputs().getWidth(), oh = Outputs().getHeight();
  EXPECT_EQ(Inputs().getPosition(), juce::Point<int>(aw, 0));
  EXPECT_EQ(Outputs().getPosition(), juce::Point<int>(aw, ih));
  EXPECT_TRUE(page.GetAdapterPane()->isVisible());
  // The mixer panes are stacked to the right of the adapter pane, so the wider one sets the width,
  // and the height is the larger of their sum and the adapter pane's.
  EXPECT_EQ(page.getWidth(), aw + std::max(iw, ow));
  EXPECT_EQ(page.getHeight(), std::max(ih + oh, ah));

  // A position other than the origin lets the last check show that UpdateLayout resizes the page
  // without moving it. The panes' positions are relative to the page, so Inputs still sits at 0,
  // 0.
  page.setTopLeftPosition(7, 9);
  page.standalone.showAdapter = false;
  page.UpdateLayout();
  EXPECT_FALSE(page.GetAdapterPane()->isVisible());
  EXPECT_EQ(Inputs().getPosition(), juce::Point<int>(0, 0));
  EXPECT_EQ(Outputs().getPosition(), juce::Point<int>(0, ih));
  EXPECT_EQ(page.getBounds(), juce::Rectangle<int>(7, 9, std::max(iw, ow), ih + oh));
}

TEST_F(RoutingTest, ScenesCarryTheSourcesLinkMask) {
  Page(false);
  const struct {
    const char* xml;
    int mask;
  } rows[] = {
      {"<Kest Connection=\"0\"><SourcesPane><Link Value=\"5\"/></SourcesPane></Kest>", 5},
      {"<Kest Connection=\"0\"><SourcesPane><Link Value=\"0\"/></SourcesPane></Kest>", 0},
      {"<Kest Connection=\"0\"/>", 16383},
      {"<Kest Connection=\"0\"><SourcesPane/></Kest>", 16383},
      {"<Kest Connection=\"0\"><SourcesPane><Link/></SourcesPane></Kest>", 16383},
      {"<Kest Connection=\"0\"><SourcesPane><Link Value=\"many\"/></SourcesPane></Kest>", 16383},
      {"<Kest Connection=\"0\"><SourcesPane><Link Value=\" -1\"/></SourcesPane></Kest>", 16383},
  };
  for (const auto& row : rows) {
    // 0x2AAA is none of the expected masks, so a restore that left the old mask in place would
    // fail in every row. A stored 0 is kept as no links, whereas a missing element, a missing
    // value or text that is no number links all 14 pairs, 16383. The " -1" row ends at the same
    // mask, which is also the low 14 bits of -1.
    Inputs().SetLinkMask(0x2AAA);
    auto element = juce::parseXML(row.xml);
    ASSERT_NE(element, nullptr);
    page->RestoreScene(*element);
    EXPECT_EQ(Inputs().GetLinkMask(), row.mask) << row.xml;
  }
  // Mask 5 on the 14 pairs: 0 and 2 linked, the buttons follow.
  auto five = juce::parseXML("<Kest><SourcesPane><Link Value=\"5\"/></SourcesPane></Kest>");
  // 5 is binary 101, so bits 0 and 2 stand for the linked pairs.
  page->RestoreScene(*five);
  EXPECT_TRUE(Inputs().IsLinked(0));
  EXPECT_FALSE(Inputs().IsLinked(1));
  EXPECT_TRUE(Inputs().IsLinked(2));
  EXPECT_FALSE(Inputs().IsLinked(3));

  juce::XmlElement saved("Kest");
  // SaveScene adds its pane elements to the element it is given, and the mask restored just before
  // comes back as the text "5".
  page->SaveScene(saved);
  ASSERT_NE(saved.getChildByName("SourcesPane"), nullptr);
  EXPECT_EQ(saved.getChildByName("SourcesPane")->getChildByName("Link")->getStringAttribute("Value"), "5");
  // Pane elements in their order.
  EXPECT_EQ(saved.getChildElement(0)->getTagName(), "SourcesPane");
  EXPECT_EQ(saved.getChildElement(1)->getTagName(), "OutputsPane");
}

TEST_F(RoutingTest, LinkStatesInThePropertiesFileAreTheLastPagesForAll) {
  MonitorSource first(nullptr, 0), second(nullptr, 1);
  first.GetInputs()->SetLinkMask(0x5);
  first.GetOutputs()->SetLinkMask(0x3);
  second.GetInputs()->SetLinkMask(0x0);
  second.GetOutputs()->SetLinkMask(0x7FFFE);

  // Both pages write the same two keys, so the order of the saves matters: the second page's 0 and
  // 0x7FFFE (524286) replace the first page's 5 and 3.
  juce::PropertySet properties;
  first.SaveSettings(properties);
  second.SaveSettings(properties);
  EXPECT_EQ(properties.getValue("InputsLinkState"), "0");
  EXPECT_EQ(properties.getValue("OutputsLinkState"), "524286");

  first.LoadSettings(properties);
  second.LoadSettings(properties);
  for (MonitorSource* page : {&first, &second}) {
    EXPECT_EQ(page->GetInputs()->GetLinkMask(), 0);
    EXPECT_EQ(page->GetOutputs()->GetLinkMask(), 0x7FFFE);
    // 0x7FFFE lacks only bit 0 of the 19 output pairs, so button 0 is off and button 1 on; loading
    // a mask must also set the buttons.
    EXPECT_FALSE(page->GetOutputs()->GetLinkButton(0)->getToggleState());
    EXPECT_TRUE(page->GetOutputs()->GetLinkButton(1)->getToggleState());
  }

  // Missing keys: every pair linked.
  juce::PropertySet empty;
  // The first page holds 0 and 0x7FFFE at this point, so the full masks can only come from the
  // load: 14 input pairs and 19 output pairs.
  first.LoadSettings(empty);
  EXPECT_EQ(first.GetInputs()->GetLinkMask(), 0x3FFF);
  EXPECT_EQ(first.GetOutputs()->GetLinkMask(), 0x7FFFF);
}

TEST_F(RoutingTest, APageWithoutAConverterMovesItsControlsAndWritesNothing) {
  Attach();
  Page(false);
  // Counted after the unit is attached and the page built, so only messages caused by the control
  // changes would raise it.
  const auto before = sim.Face(0).WireLog().size();
  // The synchronous notification runs the listeners before setValue returns, so no message loop is
  // needed before the label is checked.
  Outputs().GetFader(0)->setValue(-10.0, juce::sendNotificationSync);
  // The handler is called directly, without a click that could toggle the button by itself. The
  // Refresh that follows must leave both changes standing.
  Outputs().buttonClicked(Outputs().GetMuteButton(0));
  page->Refresh();
  EXPECT_EQ(Outputs().GetValueLabel(0)->getButtonText(), "-10.0");
  EXPECT_TRUE(Outputs().GetMuteButton(0)->getToggleState());
  EXPECT_EQ(sim.Face(0).WireLog().size(), before);

  juce::XmlElement saved("Kest");
  page->SaveScene(saved);
  const juce::XmlElement* outputs = saved.getChildByName("OutputsPane");
  ASSERT_NE(outputs, nullptr);
  // The moved fader and the mute are not stored for such a page; its link mask is the one thing
  // the scene keeps for this pane.
  EXPECT_EQ(outputs->getNumChildElements(), 1);
  EXPECT_EQ(outputs->getChildElement(0)->getTagName(), "Link");
}
