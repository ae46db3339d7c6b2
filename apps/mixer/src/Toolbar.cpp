/*
 * Creates toolbar items by id and turns their clicks into actions. VornToolbarItemFactory lists
 * the ids and builds the items: icon buttons fire commands, the toggles call the main component's
 * show setters, and the rate combo writes the clock rate of the selected adapter. The toggles and
 * the combo carry their item id as focus order, and their handlers check it before acting. Icons
 * come from an embedded zip that is unpacked on the first request and then served as copies.
 */
#include "Toolbar.h"

#include <cstddef>

#include <client/MixerAPI.h>
#include <vorn_ids.h>
#include <widgets/InterfaceFont.h>

#include "Adapter.h"
#include "MainComponent.h"
#include "MonitorSource.h"

namespace vorn_icons {
extern const unsigned char mixer_icons_zip[];
extern const std::size_t mixer_icons_zip_size;
}  // namespace vorn_icons

// Item 1 gives 44100 and item 6 gives 192000. The order must match adapter::RateNames, whose
// entries become the combo's items.
unsigned long toolbar::RateOfItem(int s) {
  static constexpr unsigned long kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
  return s >= 1 && s <= 6 ? kRates[s - 1] : 0;
}

TextButtonToolbarItem::TextButtonToolbarItem(int itemId, MainComponent* main)
    : juce::ToolbarItemComponent(itemId, {}, false), main_(main) {
  static const char* const kTexts[] = {"Adapter", "Record", "Play"};
  static const char* const kTips[] = {"Show/Hide Adapter Panel", "Show/Hide Record Sources",
                                      "Show/Hide Play Sources"};
  // Ids 7, 8 and 9 map to 0, 1 and 2; the clamp keeps other ids inside the tables.
  const int i = juce::jlimit(0, 2, itemId - toolbar::kAdapter);
  button_.setButtonText(kTexts[i]);
  button_.setTooltip(kTips[i]);
  button_.setExplicitFocusOrder(itemId);
  button_.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff555555));
  button_.setColour(juce::TextButton::textColourOffId, juce::Colour(0xfff5f5f5));
  button_.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xff00ff00));
  button_.setColour(juce::TextButton::textColourOnId, juce::Colour(0xff000000));
  button_.setToggleState(true, juce::dontSendNotification);
  button_.addListener(this);
  addAndMakeVisible(button_);
  button_.setBounds(5, 5, 55, 22);
}

TextButtonToolbarItem::~TextButtonToolbarItem() { button_.removeListener(this); }

bool TextButtonToolbarItem::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) {
  if (vertical) return false;
  // Equal sizes fix the width at 60: the 5 pixel left margin plus the 55 pixel button.
  preferred = minimum = maximum = 60;
  return true;
}

void TextButtonToolbarItem::buttonClicked(juce::Button* button) {
  const int id = button->getExplicitFocusOrder();
  if (id < toolbar::kAdapter || id > toolbar::kPlay) return;
  // The button does not toggle itself on a click, so the new state is worked out and set here.
  const bool on = !button->getToggleState();
  button->setToggleState(on, juce::dontSendNotification);
  if (main_ == nullptr) return;
  // The setters lay the selected tab out again.
  if (id == toolbar::kAdapter) main_->setShowAdapter(on);
  if (id == toolbar::kRecord) main_->setShowRecord(on);
  if (id == toolbar::kPlay) main_->setShowPlay(on);
}

ComboBoxToolbarItem::ComboBoxToolbarItem(int itemId, MainComponent* main, CMixerAPI* api)
    : juce::ToolbarItemComponent(itemId, {}, false), main_(main), api_(api) {
  label_.setText("Rate Select:", juce::dontSendNotification);
  label_.setFont(InterfaceFont::Get());
  label_.setJustificationType(juce::Justification::centredRight);
  label_.setEditable(false);
  label_.setColour(juce::Label::textColourId, juce::Colour(0xffffffff));
  addAndMakeVisible(label_);
  label_.setBounds(0, 5, 85, 22);
  combo_.setName("Rate Select");
  combo_.setTooltip("Sample Rate Selection\n\nClick this combo box to change\nthe sample rate of this card.");
  combo_.setEditableText(false);
  combo_.setJustificationType(juce::Justification::centred);
  combo_.setTextWhenNothingSelected("(unknown)");
  combo_.setTextWhenNoChoicesAvailable("(no choices)");
  combo_.setColour(juce::ComboBox::backgroundColourId, juce::Colour(0xff2f2f2f));
  combo_.setColour(juce::ComboBox::textColourId, juce::Colour(0xffffffff));
  combo_.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff000000));
  combo_.setColour(juce::ComboBox::buttonColourId, juce::Colour(0xff000000));
  combo_.setColour(juce::ComboBox::arrowColourId, juce::Colour(0xffffffff));
  // Ids start at 1 because a ComboBox uses 0 for no selection, and RateOfItem counts from 1 too.
  combo_.addItemList(adapter::RateNames(), 1);
  combo_.setExplicitFocusOrder(itemId);
  combo_.addListener(this);
  addAndMakeVisible(combo_);
  combo_.setBounds(85, 4, 90, 22);
}

ComboBoxToolbarItem::~ComboBoxToolbarItem() { combo_.removeListener(this); }

bool ComboBoxToolbarItem::getToolbarItemSizes(int, bool vertical, int& preferred, int& minimum, int& maximum) {
  if (vertical) return false;
  preferred = minimum = maximum = 180;
  return true;
}

void ComboBoxToolbarItem::comboBoxChanged(juce::ComboBox* box) {
  const int s = box->getSelectedId();
  // Id 0 means that no item is selected, and it must not be sent on as a rate.
  if (box->getExplicitFocusOrder() != toolbar::kRateSelect || s == 0 || main_ == nullptr || api_ == nullptr) return;
  // The adapter is looked up at each change, so one combo serves whichever adapter is selected.
  api_->SetControl(main_->getSelectedAdapter(), LINE_ADAPTER, LINE_NO_SOURCE, CONTROL_CLOCKRATE_SELECT, 0,
                   toolbar::RateOfItem(s));
}

VornToolbarItemFactory::VornToolbarItemFactory(MainComponent* main, CMixerAPI* api,
                                               juce::ApplicationCommandManager* commands)
    : main_(main), api_(api), commands_(commands) {}

VornToolbarItemFactory::~VornToolbarItemFactory() = default;

// Lists each usable id once; getDefaultItemSet picks from these and repeats the separator. The
// casts give the initializer list one element type.
void VornToolbarItemFactory::getAllToolbarItemIds(juce::Array<int>& ids) {
  for (int id : {int(toolbar::kOpen), int(toolbar::kSaveAs), int(toolbar::kRateSelect), int(toolbar::kAdapter),
                 int(toolbar::kRecord), int(toolbar::kPlay), int(separatorBarId), int(spacerId),
                 int(flexibleSpacerId)})
    ids.add(id);
}

void VornToolbarItemFactory::getDefaultItemSet(juce::Array<int>& ids) {
  for (int id : {int(separatorBarId), int(toolbar::kOpen), int(toolbar::kSaveAs), int(separatorBarId),
                 int(toolbar::kRateSelect), int(separatorBarId), int(toolbar::kAdapter), int(toolbar::kRecord),
                 int(toolbar::kPlay), int(separatorBarId), int(flexibleSpacerId), int(spacerId),
                 int(separatorBarId)})
    ids.add(id);
}

std::unique_ptr<juce::Drawable> VornToolbarItemFactory::GetIcon(const juce::String& fileName) {
  if (!iconsLoaded_) {
    // Set before unpacking, so an archive that yields nothing is not read again on each call.
    iconsLoaded_ = true;
    // ZipFile reads through a reference to this stream, so the stream is declared first and
    // outlives it; false means the bytes are not copied.
    juce::MemoryInputStream stream(vorn_icons::mixer_icons_zip, vorn_icons::mixer_icons_zip_size, false);
    juce::ZipFile archive(stream);
    for (int i = 0; i < archive.getNumEntries(); ++i) {
      std::unique_ptr<juce::InputStream> entry(archive.createStreamForEntry(i));
      if (entry == nullptr) continue;
      juce::MemoryBlock data;
      entry->readIntoMemoryBlock(data);
      if (auto drawable = juce::Drawable::createFromImageData(data.getData(), data.getSize())) {
        // Both lists grow together and only for entries that parse, so a name's index finds its
        // drawing.
        icons_.push_back(std::move(drawable));
        iconNames_.add(archive.getEntry(i)->filename);
      }
    }
  }
  const int i = iconNames_.indexOf(fileName);
  // A copy goes out because the caller owns the result, while the cached drawing serves later
  // requests.
  return i < 0 ? nullptr : icons_[static_cast<size_t>(i)]->createCopy();
}

// The toolbar takes ownership of the returned item. Separators and spacers are made by
// juce::Toolbar itself, so their ids need no case here.
juce::ToolbarItemComponent* VornToolbarItemFactory::createItem(int itemId) {
  switch (itemId) {
    case toolbar::kOpen:
    case toolbar::kSaveAs: {
      const bool open = itemId == toolbar::kOpen;
      auto* button = new juce::ToolbarButton(itemId, open ? "open" : "save as",
                                             GetIcon(open ? "document-open.svg" : "document-save-as.svg"), nullptr);
      // Without a command manager the button is still built but triggers nothing; true derives its
      // tooltip from the command.
      if (commands_ != nullptr)
        button->setCommandToTrigger(commands_, open ? toolbar::kOpenSceneCommand : toolbar::kSaveSceneCommand, true);
      return button;
    }
    case toolbar::kRateSelect:
      return new ComboBoxToolbarItem(itemId, main_, api_);
    case toolbar::kAdapter:
    case toolbar::kRecord:
    case toolbar::kPlay:
      return new TextButtonToolbarItem(itemId, main_);
    default:
      return nullptr;
  }
}
