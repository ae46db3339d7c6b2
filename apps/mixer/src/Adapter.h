// The adapter panel: the left column of an adapter tab. It shows the card's sample clock (current
// source, measured rates, rate lock, the Cadenzo clock-recovery state and the preferred source)
// and, by model, the digital inputs' rate converters, the analog trims and Identify. Its buttons
// set these through the driver client (each carries its command id in the property "cmdid"); it
// refreshes itself from the slow part of the polled shared-controls block.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

#include <platform/wintypes.h>
#include <vorn_shared_controls.h>
#include <widgets/Buttons.h>

#include <widgets/LockStatusBar.h>

class CMixerAPI;

namespace adapter {

constexpr int kPanelWidth = 218;
constexpr ULONG kUnshown = 0xA5A5A5A5;

// The clock-source name lists and the rate list of the toolbar's combo.
const juce::StringArray& GeneralSources();      // 13: PCI and PCIe cards other than the Dezus
const juce::StringArray& DezuSources();         // 5: Dezu4, Dezu2
const juce::StringArray& ThunderboltSources();  // 6: Thunderbolt models but the Vestra(n)-TB
const juce::StringArray& VestraNSources();      // 6: Vestra(n)-TB
const juce::StringArray& RateNames();           // 6

// A measured frequency snapped to the sample rate it is close to, or cut down.
ULONG SnapSampleRate(ULONG frequency);
// The rate display rule: "Not Present", "%lu Hz" or "%3.1lf MHz"; colours only when recolour.
void SetRateIndicator(Indicator* indicator, ULONG frequency, bool recolour);

// Low byte 0x14 or 0x16.
bool IsThunderbolt(USHORT model);

}  // namespace adapter

class Adapter : public juce::Component, public juce::Button::Listener {
 public:
  Adapter(CMixerAPI* api, USHORT adapter);
  ~Adapter() override;

  // Refreshes from a block whose slow part is filled (flags bit 1); other blocks are ignored.
  void Update(const SharedControlsBlock& block);

  void visibilityChanged() override;
  void paint(juce::Graphics&) override {}
  void resized() override {}
  void buttonClicked(juce::Button* button) override;

  // For tests and the window: widgets by role (null where the model has none).
  juce::Button* GetClockButton(int i) const { return clockButtons_[static_cast<size_t>(i)].get(); }
  Indicator* GetRateDisplay(int i) const { return rateDisplays_[static_cast<size_t>(i)].get(); }
  Indicator* GetCurrentSourceDisplay() const { return currentSource_.get(); }
  juce::Button* GetRateLockButton() const { return rateLock_.get(); }
  juce::Button* GetCadenzoButton() const { return cadenzo_.get(); }
  LockStatusBar* GetLockStatusBar() const { return lockStatusBar_.get(); }
  double GetLockProgress() const { return lockProgress_; }
  juce::String GetLockStatusText() const { return lockStatusText_; }
  juce::Button* GetTrimButton(int i) const { return trimButtons_[static_cast<size_t>(i)].get(); }
  juce::Label* GetTrimLabel(int i) const { return trimLabels_[static_cast<size_t>(i)]; }
  juce::Button* GetIdentifyButton() const { return identify_.get(); }
  juce::Button* GetSrcButton(int i) const { return srcButtons_[static_cast<size_t>(i)].get(); }
  Indicator* GetSrcDisplay(int i) const { return srcDisplays_[static_cast<size_t>(i)].get(); }
  // The button carrying a command id, or null.
  juce::Button* FindCommand(int command) const;

 private:
  juce::Label* AddLabel(const juce::String& text, juce::Rectangle<int> bounds, juce::Justification j,
                        juce::Colour colour);
  VornButton* AddButton(const juce::String& text, juce::Rectangle<int> bounds, int command);
  Indicator* AddDisplay(juce::Rectangle<int> bounds);
  int BuildClockButtons(int y);
  int BuildSrcRows(int y);
  int BuildConverterTrims(int y);
  int BuildCardTrims(int y);
  const juce::StringArray& SourceList() const;
  void ShowLockStatus(const juce::String& text, juce::uint32 background, juce::uint32 bar, juce::uint32 textColour);
  void Set(USHORT destination, USHORT control, ULONG value);

  CMixerAPI* api_;
  UCHAR shownMixerLock_ = 0;
  USHORT adapter_;
  bool hasAes50_ = false, hasSrc_ = false;
  USHORT model_ = 0;
  USHORT trimChannels_ = 0, srcRows_ = 8;
  bool vestraN_ = false, thunderbolt_ = false, dezu_ = false, vlinkAdat_ = false;

  std::vector<std::unique_ptr<juce::Label>> labels_;
  std::unique_ptr<Indicator> currentSource_;
  std::unique_ptr<VornButton> rateLock_, cadenzo_;
  double lockProgress_ = 0.0;
  juce::String lockStatusText_;
  std::unique_ptr<LockStatusBar> lockStatusBar_;
  ULONG shownLockStatus_ = adapter::kUnshown;
  std::array<std::unique_ptr<VornButton>, 13> clockButtons_;
  std::array<std::unique_ptr<Indicator>, 13> rateDisplays_;
  bool vlinkPresent_ = true;
  ULONG shownModule_ = adapter::kUnshown, shownAdatLock1_ = adapter::kUnshown, shownAdatLock2_ = adapter::kUnshown,
        shownAes50_ = adapter::kUnshown;
  std::array<juce::Label*, 8> trimLabels_{};  // owned by labels_
  std::array<std::unique_ptr<VornButton>, 8> trimButtons_;
  bool cardTrims_ = false;
  std::unique_ptr<VornButton> identify_;
  ULONG identifyCount_ = 0;
  std::array<std::unique_ptr<VornButton>, 8> srcButtons_;
  std::array<std::unique_ptr<Indicator>, 8> srcDisplays_;
};
