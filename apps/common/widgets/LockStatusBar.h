// The adapter panels' Cadenzo lock-status bar (card mixer and converter remote): a progress bar (its look, colours, text and
// accessibility) that is told when its value, text or colours change instead of reading its value
// every 30 ms for as long as it is visible. It runs a timer only while it has something to
// animate: a rise of the fill between 0 and 1 (filled at the framework bar's pace), or a value
// outside 0..1 (the look's moving stripes: "Working" on a Vestra(n)). A bar that stands still
// costs no wake-ups and no repaints. Its text is drawn in the colour set as juce::Label::textColourId.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LockStatusBar : public juce::ProgressBar {
 public:
  // The bar shows `progress`, which its owner changes and then calls Refresh().
  explicit LockStatusBar(double& progress);

  // Text and colours; repaints only when one of them changed.
  void Show(const juce::String& text, juce::Colour background, juce::Colour bar, juce::Colour textColour);
  // Takes up a changed value: a jump shows at once, a rise is filled in steps (but the first
  // value after the bar was shown, which it shows at once, as the framework's bar does).
  void Refresh();

  // One frame of the animation, elapsedMs after the one before (the timer's callback).
  void Animate(juce::uint32 elapsedMs);

  double GetShownValue() const { return shown_; }
  const juce::String& GetText() const { return text_; }
  bool IsAnimating() const { return animation_.isTimerRunning(); }

  void paint(juce::Graphics& g) override;
  // The framework's bar starts its reading timer here; this one only notes that its next value
  // is the first one shown.
  void visibilityChanged() override;

  static constexpr int kFramePeriodMs = 30;
  static constexpr double kFillPerMs = 0.0008;

 private:
  struct Animation : juce::Timer {
    explicit Animation(LockStatusBar& owner) : owner_(owner) {}
    void timerCallback() override { owner_.Step(); }
    LockStatusBar& owner_;
  };

  static bool Moving(double value) { return value < 0.0 || value >= 1.0; }
  void Step();
  void ValueShown();

  double& progress_;
  double shown_;
  juce::String text_;
  juce::uint32 lastStep_ = 0;
  bool settled_ = false;  // a value has been taken up since the bar was shown
  Animation animation_{*this};
};
