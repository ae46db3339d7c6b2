// Widgets in a real window, driven through the window's own mouse-event path. These need a display:
// scripts/test runs the tests under a private X server when there is none; run by hand without one,
// they are skipped.
#include "widgets/BitmapSliders.h"
#include "widgets/Buttons.h"
#include "widgets/InterfaceFont.h"

#include "widget_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace widget_test;

namespace {

bool HasDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

struct OnScreen : ::testing::Test
{
    void SetUp() override
    {
        if (!HasDisplay())
            GTEST_SKIP() << "no display (scripts/test provides one)";
        InterfaceFont::Create();
        content.setSize(120, 200);
        content.addToDesktop(0);
        content.setVisible(true);
        peer = content.getPeer();
        ASSERT_NE(peer, nullptr);
    }
    void TearDown() override
    {
        if (content.isOnDesktop())
            content.removeFromDesktop();
        InterfaceFont::Release();
    }

    // Presses the left button at one point, moves to another and lets go, as the window system
    // would report it.
    void Drag(juce::Point<float> from, juce::Point<float> to)
    {
        const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        const auto pressure = juce::MouseInputSource::defaultPressure;
        const auto orientation = juce::MouseInputSource::defaultOrientation;
        time += 1000;  // well apart from any earlier click, so no double-click
        peer->handleMouseEvent(mouse, from, {}, pressure, orientation, time);
        peer->handleMouseEvent(mouse, from, left, pressure, orientation, time + 10);
        peer->handleMouseEvent(mouse, to, left, pressure, orientation, time + 20);
        peer->handleMouseEvent(mouse, to, {}, pressure, orientation, time + 30);
    }

    juce::Component content;
    juce::ComponentPeer* peer = nullptr;
    juce::int64 time = juce::Time::currentTimeMillis();
};

}  // namespace

TEST_F(OnScreen, ClickingAVornButtonTogglesItAndNotifiesOnce)
{
    struct Counter : juce::Button::Listener
    {
        void buttonClicked(juce::Button*) override { ++clicks; }
        int clicks = 0;
    } counter;

    VornButton button("L", {});
    button.setClickingTogglesState(true);
    button.addListener(&counter);
    content.addAndMakeVisible(button);
    button.setBounds(10, 10, 22, 20);

    Drag({20.0f, 20.0f}, {20.0f, 20.0f});
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(counter.clicks, 1);
    EXPECT_FALSE(button.isDown());  // released

    Drag({20.0f, 20.0f}, {20.0f, 20.0f});
    EXPECT_FALSE(button.getToggleState());
    EXPECT_EQ(counter.clicks, 2);
    button.removeListener(&counter);
}

TEST_F(OnScreen, DraggingAFaderMovesItAndNotifies)
{
    SliderFaderBitmap fader;
    SliderCounter listener;
    fader.setRange(-60.0, 12.0, 0.5);
    fader.addListener(&listener);
    content.addAndMakeVisible(fader);
    fader.setBounds(50, 10, 24, 177);

    Drag({62.0f, 100.0f}, {62.0f, 12.0f});
    EXPECT_GT(fader.getValue(), 0.0);
    EXPECT_GT(listener.changes, 0);
    fader.removeListener(&listener);
}
