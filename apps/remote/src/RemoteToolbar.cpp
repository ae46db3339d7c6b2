/*
 * Builds the toolbar: the factory turns item ids into components and sets their default order, and
 * the items turn clicks and rate choices into calls on the main component. The item id ties this
 * together: the factory switches on it, a text button keeps it as its focus order, and the click
 * handler reads it back from there. main_ and commands_ may be null, and the calls that need them
 * are then left out. The items refuse a vertical toolbar by returning false for their sizes.
 */
#include "RemoteToolbar.h"

#include <MidiDevice.h>

#include "MainAppWindow.h"
#include "MainComponent.h"
#include "RemotePictures.h"
#include "SampleRateNames.h"

TextButtonToolbarItem::TextButtonToolbarItem(int itemId) : juce::ToolbarItemComponent(itemId, {}, false) {
  // These starting values are the QSlot button's, so that id needs no case and falls to the
  // default.
  const char* text = "QSlot";
  const char* tip = "Show/Hide QSlot Lines";
  bool on = false;
  switch (itemId) {
    case toolbar::kRouting:
      text = "Routing", tip = "Show/Hide Kest Routing Panel", on = true;
      break;
    case toolbar::kRta:
      text = "RTA", tip = "Show/Hide RTA Meter Panel";
      break;
    case toolbar::kAdapter:
      text = "Adapter", tip = "Show/Hide Adapter Panel", on = true;
      break;
    default:
      break;
  }
  button_.setButtonText(text);
  button_.setTooltip(tip);
  // Doubles as the button's identity: buttonClicked switches on this number, so changing it for
  // keyboard order alone would break the clicks.
  button_.setExplicitFocusOrder(itemId);
  button_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff555555));
  button_.setColour(juce::TextButton::textColourOffId, juce::Colour(0xfff5f5f5));
  button_.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff00ff00));
  button_.setColour(juce::TextButton::textColourOnId, juce::Colour(0xff000000));
  // Set without notification, so building the item triggers no action. Routing and Adapter start
  // lit, RTA and QSlot unlit.
  button_.setToggleState(on, juce::dontSendNotification);
  button_.addListener(this);
  addAndMakeVisible(button_);
  button_.setBounds(5, 5, 65, 22);
}

TextButtonToolbarItem::~TextButtonToolbarItem() { button_.removeListener(this); }

bool TextButtonToolbarItem::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) {
  if (vertical) return false;
  // The button's 65 pixels plus 5 on either side; equal sizes keep the toolbar from stretching or
  // shrinking the item.
  preferred = minimum = maximum = 75;
  return true;
}

void TextButtonToolbarItem::buttonClicked(juce::Button* button) {
  // The state before the click, inverted, is the state asked for.
  const bool on = !button->getToggleState();
  switch (button->getExplicitFocusOrder()) {
    case toolbar::kRouting:
      // A view button acts only when unlit: with RTA lit, on is false and nothing happens, so a
      // click cannot switch the current view off. The toggle state is not touched here, unlike
      // that of the two panel buttons below.
      if (on && main_ != nullptr) main_->SetView(MainComponent::kRoutingView);
      break;
    case toolbar::kRta:
      if (on && main_ != nullptr) main_->SetView(MainComponent::kRtaView);
      break;
    case toolbar::kAdapter:
      if (main_ != nullptr) main_->SetShowAdapter(on);
      // Runs even without a main component, so the button still follows the click.
      button->setToggleState(on, juce::dontSendNotification);
      break;
    case toolbar::kQSlot:
      if (main_ != nullptr) main_->SetShowQSlot(on);
      button->setToggleState(on, juce::dontSendNotification);
      break;
    default:
      break;
  }
}

ComboBoxToolbarItem::ComboBoxToolbarItem(int itemId) : juce::ToolbarItemComponent(itemId, {}, false) {
  label_.setText("Rate:", juce::dontSendNotification);
  label_.setJustificationType(juce::Justification::centredRight);
  label_.setEditable(false);
  label_.setColour(juce::Label::textColourId, juce::Colours::white);
  addAndMakeVisible(label_);
  label_.setBounds(0, 5, 45, 22);

  combo_.setName("Rate Select");
  combo_.setExplicitFocusOrder(itemId);
  combo_.setTooltip("Sample Rate Selection\n\nClick this combo box to change\nthe sample rate of this card.");
  combo_.setJustificationType(juce::Justification::centred);
  combo_.setEditableText(false);
  combo_.setTextWhenNothingSelected("(unknown)");
  combo_.setTextWhenNoChoicesAvailable("(no choices)");
  const juce::StringArray& names = SampleRateNames();
  // Item ids start at 1 because a ComboBox uses 0 for no selection; comboBoxChanged takes the 1
  // off again, so the first name, id 1, becomes rate index 0.
  for (int i = 0; i < names.size(); ++i) combo_.addItem(names[i], i + 1);
  combo_.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff2f2f2f));
  combo_.setColour(juce::ComboBox::textColourId, juce::Colours::white);
  combo_.setColour(juce::ComboBox::outlineColourId, juce::Colours::black);
  combo_.setColour(juce::ComboBox::buttonColourId, juce::Colours::black);
  combo_.setColour(juce::ComboBox::arrowColourId, juce::Colours::white);
  // Added after the items are in, so filling the box cannot reach comboBoxChanged.
  combo_.addListener(this);
  addAndMakeVisible(combo_);
  combo_.setBounds(45, 4, 100, 22);
}

ComboBoxToolbarItem::~ComboBoxToolbarItem() { combo_.removeListener(this); }

bool ComboBoxToolbarItem::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) {
  if (vertical) return false;
  // Label and box end at 45 + 100 = 145, which leaves 9 pixels before the next item.
  preferred = minimum = maximum = 154;
  return true;
}

// The rate goes to the converter of the page in front, the page whose rate the box shows.
void ComboBoxToolbarItem::comboBoxChanged(juce::ComboBox* box) {
  if (main_ == nullptr) return;
  CMidiDevice* converter = main_->GetConverter(main_->GetCurrentPage());
  // A page may have no converter; the choice then goes nowhere.
  if (converter == nullptr) return;
  converter->SetRateIndex(box->getSelectedId() - 1);
}

DrawableImageToolbarItem::DrawableImageToolbarItem(int itemId) : juce::ToolbarItemComponent(itemId, {}, false) {
  SetPicture(image_, vorn::remote::GetPicture("ConnectionOFF.png"));
  image_.setTooltip("Current Connection Status");
  addAndMakeVisible(image_);
  image_.setBounds(0, 3, 24, 24);
}

void DrawableImageToolbarItem::SetPicture(juce::ImageButton& button, const juce::Image& picture) {
  // The first false keeps the button's bounds whatever the picture's size. The empty images for
  // mouse-over and pressed make the button fall back to the normal picture, and the transparent
  // overlays add no tint.
  button.setImages(false, true, true, picture, 1.0f, juce::Colours::transparentBlack, juce::Image(), 1.0f,
                   juce::Colours::transparentBlack, juce::Image(), 1.0f, juce::Colours::transparentBlack);
}

bool DrawableImageToolbarItem::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) {
  if (vertical) return false;
  // The width is the 24 set in the constructor, so resizing image_ changes the item's size too.
  preferred = minimum = maximum = image_.getWidth();
  return true;
}

void VornToolbarItemFactory::getAllToolbarItemIds(juce::Array<int>& ids) {
  // The separator and spacers are the framework's own ids; the toolbar makes those items itself
  // and does not ask createItem for them.
  for (int id : std::initializer_list<int>{toolbar::kMenu, toolbar::kRate, toolbar::kRouting, toolbar::kRta, toolbar::kAdapter, toolbar::kQSlot,
                toolbar::kStatus, separatorBarId, spacerId, flexibleSpacerId}) ids.add(id);
}

void VornToolbarItemFactory::getDefaultItemSet(juce::Array<int>& ids) {
  // The flexible spacer takes up the free width, which pushes the status icon to the far end.
  for (int id : std::initializer_list<int>{separatorBarId, toolbar::kMenu, separatorBarId, toolbar::kRate, separatorBarId, toolbar::kRouting,
                toolbar::kRta, separatorBarId, toolbar::kAdapter, toolbar::kQSlot, separatorBarId, flexibleSpacerId,
                spacerId, toolbar::kStatus, separatorBarId}) ids.add(id);
}

// The caller owns the returned item. An id without a case gives null.
juce::ToolbarItemComponent* VornToolbarItemFactory::createItem(int itemId) {
  switch (itemId) {
    case toolbar::kMenu: {
      auto picture = std::make_unique<juce::DrawableImage>();
      picture->setImage(vorn::remote::GetPicture("ButtonRoundMenu.png"));
      auto* button = new juce::ToolbarButton(itemId, "Menu", std::move(picture), nullptr);
      // Clicks go through the command manager instead of a listener; the final true lets the
      // button take its tooltip from the command.
      if (commands_ != nullptr) button->setCommandToTrigger(commands_, MainAppWindow::kMainMenu, true);
      return button;
    }
    case toolbar::kRate:
      return new ComboBoxToolbarItem(itemId);
    case toolbar::kRouting:
    case toolbar::kRta:
    case toolbar::kAdapter:
    case toolbar::kQSlot:
      return new TextButtonToolbarItem(itemId);
    case toolbar::kStatus:
      return new DrawableImageToolbarItem(itemId);
    default:
      return nullptr;
  }
}
