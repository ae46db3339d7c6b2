// The converter's Adapter pane on the left of its routing page: a 218 x 447 column showing and
// setting the sample clock (current source, preferred source, Cadenzo clock recovery and its lock
// status), the measured rates of the clock inputs, the analog reference levels and the digital
// I/O (optical output mode, digital input source, SRC, Master Out). Every control reads the
// converter's register image at each refresh and writes to the converter at once; the pane keeps
// only what it last showed. Each control that reports a gesture carries its command id in the
// component property "cmdid". Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <widgets/Buttons.h>
#include <widgets/LockStatusBar.h>

#include "VornComboBox.h"

class CMidiDevice;
class MonitorSource;

namespace adapter_pane {

constexpr int kWidth = 218;
constexpr int kHeight = 447;

// Command ids of the controls.
enum Command : int {
  kCadenzo = 4098,
  kClockFirst = 4099,  // 4099-4103: clock sources 0-4
  kLineInTrim = 4104,
  kLineOutTrim = 4105,
  kOpticalOut = 4106,
  kDigitalIn = 4107,
  kSrcMode = 4108,
  kMasterOut = 4109,
};

// Names of clock sources 0-4 ("QSlot" for the host interface's own source).
extern const char* const kClockSourceNames[5];

// The fifth clock source by host interface (register 16): its text and whether it can be chosen.
struct FifthSource {
  const char* text;
  bool selectable;
};
FifthSource FifthSourceFor(uint8_t hostInterface);

// A measured rate in Hz as shown: "Not Present" for 0, "%lu Hz", "%3.1lf kHz" (to 100 Hz) or
// "%3.1lf MHz" (to 100 kHz).
juce::String MeasuredRateText(uint32_t rate);

// The lock status shown for status byte b (register 124) while Cadenzo runs or the source is
// Internal.
struct LockStatus {
  const char* text;
  juce::uint32 background, foreground, textColour;
  double progress;  // negative: keep the bar's value
};
LockStatus LockStatusFor(uint8_t status);

}  // namespace adapter_pane

class Adapter : public juce::Component, public juce::Button::Listener, public juce::ComboBox::Listener {
 public:
  explicit Adapter(MonitorSource* page);
  ~Adapter() override;

  // Sets every control from the register image; returns at once without a converter.
  void Refresh();

  void visibilityChanged() override;
  void paint(juce::Graphics&) override {}
  void resized() override {}
  void buttonClicked(juce::Button* button) override;
  void comboBoxChanged(juce::ComboBox* box) override;

  // Appends "AdapterPane" to the converter's scene element / applies that child of it.
  void SaveScene(juce::XmlElement& element);
  void RestoreScene(const juce::XmlElement& element);

  // Controls by role, for the window and tests.
  Indicator* GetCurrentSourceDisplay() const { return currentSourceDisplay.get(); }
  VornButton* GetCadenzoButton() const { return cadenzoButton.get(); }
  LockStatusBar* GetLockStatusBar() const { return lockStatusBar.get(); }
  double GetLockProgress() const { return lockProgress; }
  const juce::String& GetLockStatusText() const { return lockStatusBar->GetText(); }
  VornButton* GetClockButton(int i) const { return clockButtons[static_cast<size_t>(i)].get(); }
  Indicator* GetRateDisplay(int i) const { return rateDisplays[static_cast<size_t>(i)].get(); }
  VornComboBox* GetLineInTrimBox() const { return lineInTrimBox.get(); }
  VornComboBox* GetLineOutTrimBox() const { return lineOutTrimBox.get(); }
  VornComboBox* GetOpticalOutBox() const { return opticalOutBox.get(); }
  VornComboBox* GetDigitalInBox() const { return digitalInBox.get(); }
  VornButton* GetSrcButton() const { return srcButton.get(); }
  VornButton* GetMasterOutButton() const { return masterOutButton.get(); }
  // The control carrying a command id, or null.
  juce::Component* FindCommand(int command) const;
  const std::vector<std::unique_ptr<juce::Label>>& GetLabels() const { return labels; }

 private:
  CMidiDevice* Device() const;
  juce::Label* AddHeader(const juce::String& text, int y);
  juce::Label* AddRowLabel(const juce::String& text, int y);
  void SetCommand(juce::Component& control, int command);
  void ShowFifthSource(const CMidiDevice* device);
  void ShowLockStatus(const CMidiDevice& device, int source);
  void SetLockBar(const juce::String& text, juce::uint32 background, juce::uint32 foreground, juce::uint32 textColour);
  // Shows a measured rate on rate display i; a rate already shown is left as it is.
  void ShowMeasuredRate(size_t i, uint32_t rate);
  static void ShowChoice(VornComboBox& box, uint8_t value, uint8_t& shown);

  MonitorSource* page;
  std::vector<std::unique_ptr<juce::Label>> labels;
  std::unique_ptr<Indicator> currentSourceDisplay;
  std::unique_ptr<VornButton> cadenzoButton;
  double lockProgress = 0.9999;
  std::unique_ptr<LockStatusBar> lockStatusBar;
  uint8_t shownLockStatus = 0xa5;
  bool disabledShown = false;  // "Disabled" shown since the lock status was last written
  std::array<std::unique_ptr<VornButton>, 5> clockButtons;
  std::array<std::unique_ptr<Indicator>, 5> rateDisplays;
  std::array<uint32_t, 5> shownRates{0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu, 0xffffffffu};
  std::unique_ptr<VornComboBox> lineInTrimBox, lineOutTrimBox;
  uint8_t shownLineIn = 0xa5, shownLineOut = 0xa5;
  std::unique_ptr<VornComboBox> opticalOutBox;
  uint8_t shownOptical = 0;
  std::unique_ptr<VornComboBox> digitalInBox;
  uint8_t shownDigitalIn = 0xa5;
  std::unique_ptr<VornButton> srcButton;
  uint8_t shownSrc = 1;
  std::unique_ptr<VornButton> masterOutButton;
  uint8_t shownMaster = 0;

  JUCE_DECLARE_NON_COPYABLE(Adapter)
};
