// The mixer toolbar without a window: the factory's ids, default set, items and icons, the view
// toggles and the rate combo over a fake card device.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vorn_ids.h>

#include "MainComponent.h"
#include "MonitorSource.h"
#include "MonitorSourceInputs.h"
#include "Toolbar.h"
#include "mixer_test_support.h"

namespace {
class Toolbars : public MixerTest {};

juce::String Join(const juce::Array<int>& ids) {
  juce::StringArray texts;
  for (int id : ids) texts.add(juce::String(id));
  return texts.joinIntoString(",");
}
}  // namespace

TEST_F(Toolbars, FactoryIdsItemsSizesAndIcons) {
  // The ids, items and icons checked here must work with all three pointers null.
  VornToolbarItemFactory factory(nullptr, nullptr, nullptr);
  juce::Array<int> all, defaults;
  factory.getAllToolbarItemIds(all);
  factory.getDefaultItemSet(defaults);
  // The negative ids are JUCE's own: -1 is a separator bar, -2 a spacer and -3 a flexible spacer.
  EXPECT_EQ(Join(all), "1,2,5,7,8,9,-1,-2,-3");
  EXPECT_EQ(Join(defaults), "-1,1,2,-1,5,-1,7,8,9,-1,-3,-2,-1");
  // An id the factory does not offer gives null, so callers have to check the result.
  EXPECT_EQ(factory.createItem(3), nullptr);

  struct Row {
    int id, size;
  } rows[] = {{5, 180}, {7, 60}, {8, 60}, {9, 60}};
  for (const Row& row : rows) {
    std::unique_ptr<juce::ToolbarItemComponent> item(factory.createItem(row.id));
    ASSERT_NE(item, nullptr);
    int preferred = 0, minimum = 0, maximum = 0;
    // Preferred, minimum and maximum are equal, so the toolbar can neither stretch nor squeeze
    // these items. For a vertical toolbar the item returns false, which tells JUCE not to show it.
    EXPECT_TRUE(item->getToolbarItemSizes(30, false, preferred, minimum, maximum));
    EXPECT_EQ(preferred, row.size);
    EXPECT_EQ(minimum, row.size);
    EXPECT_EQ(maximum, row.size);
    EXPECT_FALSE(item->getToolbarItemSizes(30, true, preferred, minimum, maximum));
  }
  for (const char* name : {"document-open.svg", "document-save-as.svg"}) EXPECT_NE(factory.GetIcon(name), nullptr);
  EXPECT_EQ(factory.GetIcon("missing.svg"), nullptr);
  // createItem hands over a new object that the caller owns, hence the unique_ptr.
  std::unique_ptr<juce::ToolbarItemComponent> open(factory.createItem(1));
  ASSERT_NE(dynamic_cast<juce::ToolbarButton*>(open.get()), nullptr);
  EXPECT_EQ(open->getItemId(), 1);
  EXPECT_EQ(open->getButtonText(), "open");

  std::unique_ptr<TextButtonToolbarItem> record(static_cast<TextButtonToolbarItem*>(factory.createItem(8)));
  EXPECT_EQ(record->GetButton().getButtonText(), "Record");
  EXPECT_EQ(record->GetButton().getTooltip(), "Show/Hide Record Sources");
  EXPECT_TRUE(record->GetButton().getToggleState());
  EXPECT_EQ(record->GetButton().getBounds(), juce::Rectangle<int>(5, 5, 55, 22));
}

TEST_F(Toolbars, TogglesHideTheStripsAndTheComboSetsTheRate) {
  AddCard(0, 0x34);
  SetValue(0, LINE_ADAPTER, CONTROL_NUMBER_OF_OUTPUTS, 4);
  MainComponent main(&api);
  ASSERT_NE(main.getRateCombo(), nullptr);
  juce::Button* record = main.getViewToggle(1);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(record->getToggleState());
  EXPECT_EQ(main.getRateCombo()->getNumItems(), 6);

  record->triggerClick();
  // triggerClick only posts a message. The click takes effect while the message loop runs, so the
  // checks must come after it.
  juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  EXPECT_FALSE(record->getToggleState());
  EXPECT_FALSE(main.getShowRecord());
  EXPECT_FALSE(main.getCurrentMonitorSource()->GetInputs()->isVisible());
  main.getViewToggle(0)->triggerClick();
  juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
  EXPECT_FALSE(main.getShowAdapter());

  // Counted relative to the writes so far, because building the window may already have written to
  // the card.
  const size_t before = Sets().size();
  // Item 4 stands for 96000, and exactly one write must follow. The synchronous notification makes
  // it happen before the next line.
  main.getRateCombo()->setSelectedId(4, juce::sendNotificationSync);
  ASSERT_EQ(Sets().size(), before + 1);
  EXPECT_EQ(Sets().back(), (Set{LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, 0, 96000}));
  main.getRateCombo()->setSelectedId(0, juce::sendNotificationSync);  // cleared: nothing written
  EXPECT_EQ(Sets().size(), before + 1);

  // Stored view flags set the toggles without running them.
  juce::PropertiesFile::Options options;
  juce::PropertiesFile properties(home_.Folder().getChildFile("p.xml"), options);
  properties.setValue("ShowRecord", true);
  properties.setValue("ShowPlay", false);
  // The adapter and record toggles are off from the clicks above. Loading turns record on again
  // and play off, while toggle 0, for which no value was stored here, stays off.
  main.LoadSettings(properties);
  EXPECT_TRUE(record->getToggleState());
  EXPECT_FALSE(main.getViewToggle(2)->getToggleState());
  EXPECT_FALSE(main.getViewToggle(0)->getToggleState());
}
