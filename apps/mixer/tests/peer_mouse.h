// Mouse gestures sent to a window's peer as the window system would report them, for tests
// that drive widgets in a real window.
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Mouse events as the window system reports them to the window's peer, with the keys held
// (the framework's modifier state is what the native layer would have set).
class PeerMouse {
 public:
  explicit PeerMouse(juce::Component& window) : window_(window) {}
  void Move(juce::Component& c, juce::Point<int> at, int keys = 0) { Send(c, at, keys); }
  void Down(juce::Component& c, juce::Point<int> at, int keys = 0) { Send(c, at, keys | juce::ModifierKeys::leftButtonModifier); }
  void Up(juce::Component& c, juce::Point<int> at, int keys = 0) { Send(c, at, keys); }
  // A click at the centre of a component.
  void Click(juce::Component& c, int keys = 0) {
    const auto centre = c.getLocalBounds().getCentre();
    Move(c, centre, keys);
    Down(c, centre, keys);
    Up(c, centre, keys);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
  }
  // Press at `from`, drag to `to`, release.
  void Drag(juce::Component& c, juce::Point<int> from, juce::Point<int> to, int keys = 0) {
    Move(c, from, keys);
    Down(c, from, keys);
    Down(c, (from + to) / 2, keys);
    Down(c, to, keys);
    Up(c, to, keys);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
  }

 private:
  void Send(juce::Component& c, juce::Point<int> at, int keys) {
    const juce::ModifierKeys modifiers(keys);
    juce::ModifierKeys::currentModifiers = modifiers;
    juce::ComponentPeer* peer = window_.getPeer();
    ASSERT_NE(peer, nullptr);
    time_ += 10;
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, window_.getLocalPoint(&c, at).toFloat(),
                           modifiers, 1.0f, 0.0f, time_);
  }
  juce::Component& window_;
  juce::int64 time_ = juce::Time::currentTimeMillis();
};
