// The mixer window's toolbar: the item factory and its two item kinds. Icon buttons run the Open
// and Save Scene commands through the window's command manager; a combo box sets the selected
// card's sample rate; three toggles show or hide the adapter panel, the record strips and the
// play strips. Each item keeps its id on its widget as the explicit focus order.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class CMixerAPI;
class MainComponent;

namespace toolbar {
enum ItemId { kOpen = 1, kSaveAs = 2, kRateSelect = 5, kAdapter = 7, kRecord = 8, kPlay = 9 };
constexpr int kOpenSceneCommand = 0x200001;
constexpr int kSaveSceneCommand = 0x200002;
// The sample rate for rate-combo item s (1..6), else 0.
unsigned long RateOfItem(int s);
}  // namespace toolbar

class TextButtonToolbarItem : public juce::ToolbarItemComponent, public juce::Button::Listener {
 public:
  TextButtonToolbarItem(int itemId, MainComponent* main);
  ~TextButtonToolbarItem() override;

  bool getToolbarItemSizes(int depth, bool vertical, int& preferred, int& minimum, int& maximum) override;
  void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
  void contentAreaChanged(const juce::Rectangle<int>&) override {}
  void buttonClicked(juce::Button* button) override;

  juce::TextButton& GetButton() { return button_; }

 private:
  MainComponent* main_;
  juce::TextButton button_;
};

class ComboBoxToolbarItem : public juce::ToolbarItemComponent, public juce::ComboBox::Listener {
 public:
  ComboBoxToolbarItem(int itemId, MainComponent* main, CMixerAPI* api);
  ~ComboBoxToolbarItem() override;

  bool getToolbarItemSizes(int depth, bool vertical, int& preferred, int& minimum, int& maximum) override;
  void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
  void contentAreaChanged(const juce::Rectangle<int>&) override {}
  void comboBoxChanged(juce::ComboBox* box) override;

  juce::ComboBox& GetComboBox() { return combo_; }

 private:
  MainComponent* main_;
  CMixerAPI* api_;
  juce::Label label_;
  juce::ComboBox combo_;
};

class VornToolbarItemFactory : public juce::ToolbarItemFactory {
 public:
  // commands: the window's command manager the icon buttons trigger through (may be null).
  VornToolbarItemFactory(MainComponent* main, CMixerAPI* api, juce::ApplicationCommandManager* commands);
  ~VornToolbarItemFactory() override;

  void getAllToolbarItemIds(juce::Array<int>& ids) override;
  void getDefaultItemSet(juce::Array<int>& ids) override;
  juce::ToolbarItemComponent* createItem(int itemId) override;

  // The drawing of an icon file in the archive, or null.
  std::unique_ptr<juce::Drawable> GetIcon(const juce::String& fileName);

 private:
  MainComponent* main_;
  CMixerAPI* api_;
  juce::ApplicationCommandManager* commands_;
  bool iconsLoaded_ = false;
  std::vector<std::unique_ptr<juce::Drawable>> icons_;
  juce::StringArray iconNames_;
};
