// The remote main component's toolbar: the item factory and its three item kinds. The Menu
// button runs the Main Menu command; the rate box writes the sample-rate index of the page's
// converter; four text buttons switch the view (Routing, RTA) and the routing page's Adapter and
// QSlot parts; a picture shows the connection status. Each inner control keeps its item id as its
// explicit focus order (its tag).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent;

namespace toolbar {
constexpr int kMenu = 1, kRate = 6, kRouting = 8, kRta = 10, kAdapter = 11, kQSlot = 12, kStatus = 13;
}  // namespace toolbar

class TextButtonToolbarItem : public juce::ToolbarItemComponent, public juce::Button::Listener {
 public:
  explicit TextButtonToolbarItem(int itemId);
  ~TextButtonToolbarItem() override;

  bool getToolbarItemSizes(int depth, bool vertical, int& preferred, int& minimum, int& maximum) override;
  void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
  void contentAreaChanged(const juce::Rectangle<int>&) override {}
  void buttonClicked(juce::Button* button) override;

  void SetOwner(MainComponent* main) { main_ = main; }
  juce::TextButton& GetButton() { return button_; }

 private:
  MainComponent* main_ = nullptr;
  juce::TextButton button_;
};

class ComboBoxToolbarItem : public juce::ToolbarItemComponent, public juce::ComboBox::Listener {
 public:
  explicit ComboBoxToolbarItem(int itemId);
  ~ComboBoxToolbarItem() override;

  bool getToolbarItemSizes(int depth, bool vertical, int& preferred, int& minimum, int& maximum) override;
  void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
  void contentAreaChanged(const juce::Rectangle<int>&) override {}
  void comboBoxChanged(juce::ComboBox* box) override;

  void SetOwner(MainComponent* main) { main_ = main; }
  juce::ComboBox& GetComboBox() { return combo_; }
  juce::Label& GetLabel() { return label_; }

 private:
  MainComponent* main_ = nullptr;
  juce::Label label_;
  juce::ComboBox combo_;
};

class DrawableImageToolbarItem : public juce::ToolbarItemComponent {
 public:
  explicit DrawableImageToolbarItem(int itemId);

  bool getToolbarItemSizes(int depth, bool vertical, int& preferred, int& minimum, int& maximum) override;
  void paintButtonArea(juce::Graphics&, int, int, bool, bool) override {}
  void contentAreaChanged(const juce::Rectangle<int>&) override {}

  juce::ImageButton& GetImageButton() { return image_; }
  // Shows a picture as the button's normal image (no over or down image, full opacity).
  static void SetPicture(juce::ImageButton& button, const juce::Image& picture);

 private:
  juce::ImageButton image_;
};

class VornToolbarItemFactory : public juce::ToolbarItemFactory {
 public:
  // commands: the window's command manager the Menu button triggers through (may be null).
  explicit VornToolbarItemFactory(juce::ApplicationCommandManager* commands = nullptr) : commands_(commands) {}

  void getAllToolbarItemIds(juce::Array<int>& ids) override;
  void getDefaultItemSet(juce::Array<int>& ids) override;
  juce::ToolbarItemComponent* createItem(int itemId) override;

 private:
  juce::ApplicationCommandManager* commands_;
};
