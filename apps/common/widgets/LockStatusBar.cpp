/*
 * Shows a progress value that the owner changes and then announces through Refresh, which either
 * jumps to it, starts a timed fill, or keeps a timer running for the moving stripes. On each timer
 * tick Step measures the time since the last one and Animate moves shown_ towards the value.
 * Painting reads shown_ and not progress_, so the fill can lag behind the owner's value.
 */
#include "widgets/LockStatusBar.h"

#include <algorithm>

LockStatusBar::LockStatusBar(double& progress)
    : juce::ProgressBar(progress), progress_(progress), shown_(juce::jlimit(0.0, 1.0, progress)) {
  setPercentageDisplay(false);
  Refresh();
}

void LockStatusBar::Show(const juce::String& text, juce::Colour background, juce::Colour bar,
                         juce::Colour textColour) {
  // Compared before the assignments below overwrite the old text and colours.
  const bool changed = text != text_ || findColour(backgroundColourId) != background ||
                       findColour(foregroundColourId) != bar || findColour(juce::Label::textColourId) != textColour;
  text_ = text;
  setTextToDisplay(text);
  setColour(backgroundColourId, background);
  setColour(foregroundColourId, bar);
  setColour(juce::Label::textColourId, textColour);
  if (changed) repaint();
}

void LockStatusBar::visibilityChanged() {
  if (isVisible()) settled_ = false;
}

void LockStatusBar::Refresh() {
  const double target = progress_;
  // A rise to exactly 1.0 jumps instead of filling, because Moving counts 1.0 as out of range.
  const bool rising = settled_ && shown_ < target && shown_ >= 0.0 && !Moving(shown_) && !Moving(target);
  settled_ = true;
  if (rising) {
    // A fill already under way keeps its lastStep_, so a further rise loses no elapsed time.
    if (!animation_.isTimerRunning()) {
      lastStep_ = juce::Time::getMillisecondCounter();
      animation_.startTimer(kFramePeriodMs);
    }
    return;
  }
  if (target != shown_) {
    shown_ = target;
    ValueShown();
  }
  if (Moving(target)) {
    if (!animation_.isTimerRunning()) animation_.startTimer(kFramePeriodMs);
  } else {
    animation_.stopTimer();
  }
}

void LockStatusBar::Step() {
  const juce::uint32 now = juce::Time::getMillisecondCounter();
  // Unsigned subtraction stays right when the millisecond counter wraps.
  const juce::uint32 elapsed = now - lastStep_;
  lastStep_ = now;
  Animate(elapsed);
}

void LockStatusBar::Animate(juce::uint32 elapsed) {
  const double target = progress_;
  if (Moving(target)) {
    shown_ = target;
    repaint();  // the stripes move with the clock
    return;
  }
  if (shown_ < target && shown_ >= 0.0) {
    // Filling from 0.2 to 0.5 takes 375 ms, at 0.024 per 30 ms. The min lands exactly on the
    // target, which the equality test below needs to stop the timer.
    shown_ = std::min(shown_ + kFillPerMs * elapsed, target);
  } else {
    shown_ = target;
  }
  ValueShown();
  if (shown_ == target) animation_.stopTimer();
}

void LockStatusBar::ValueShown() {
  repaint();
  if (auto* handler = getAccessibilityHandler())
    handler->notifyAccessibilityEvent(juce::AccessibilityEvent::valueChanged);
}

void LockStatusBar::paint(juce::Graphics& g) {
  // The look draws the bar; the text goes on top in the bar's own text colour (the look would
  // pick a contrast of the two bar colours instead).
  getLookAndFeel().drawProgressBar(g, *this, getWidth(), getHeight(), shown_, juce::String());
  if (text_.isEmpty()) return;
  g.setColour(findColour(juce::Label::textColourId));
  g.setFont(static_cast<float>(getHeight()) * 0.6f);
  g.drawText(text_, getLocalBounds(), juce::Justification::centred, false);
}
