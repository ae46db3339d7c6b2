/*
 * Paints the indicator lamp and the push button at small fixed sizes and checks frame, bevel,
 * gradient and label colours pixel by pixel, in the off and on states. Frame pixels are compared
 * exactly and gradient pixels with a tolerance, while labels are checked by counting pixels close
 * to the text colour, which does not depend on the exact glyph shapes. The fixture creates the
 * shared interface font before each test and releases it afterwards. One test releases it early to
 * show that labels still draw.
 */
#include "widgets/Buttons.h"
#include "widgets/InterfaceFont.h"

#include "widget_test_support.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace widget_test;

namespace {

constexpr uint32_t kTransparent = 0x00000000;

struct Buttons : ::testing::Test
{
    Buttons() { InterfaceFont::Create(); }
    // Runs after the test that has already released the font, so a second Release in a row has to
    // be harmless.
    ~Buttons() override { InterfaceFont::Release(); }
};

// Both buttons draw in paintButton and leave juce::Button::paint alone: it is what releases a
// button flashed down by a click message or a shortcut key.
template <typename B>
struct PaintProbe : B
{
    // The type of &PaintProbe::paint names the class that declares paint. If B overrode it, the
    // type would be a member pointer of B and this would not compile. Deriving from B lets the
    // probe name a protected paint too.
    static_assert(std::is_same_v<decltype(&PaintProbe::paint), void (juce::Button::*)(juce::Graphics&)>);
};
// Explicit instantiation makes the compiler check the assertion; a template that is only defined
// would never evaluate it.
template struct PaintProbe<Indicator>;
template struct PaintProbe<VornButton>;

}  // namespace

TEST_F(Buttons, IndicatorOffIsAGreyLampWithWhiteText)
{
    Indicator lamp("SYNC", "tip");
    lamp.setBounds(0, 0, 60, 20);
    EXPECT_EQ(lamp.getTooltip(), "tip");
    const auto image = Paint(lamp);

    EXPECT_EQ(Pixel(image, 0, 0), 0xff000000u);
    EXPECT_EQ(Pixel(image, 1, 1), 0xff464646u);
    EXPECT_EQ(Pixel(image, 58, 1), 0xff464646u);
    EXPECT_EQ(Pixel(image, 59, 1), 0xff000000u);
    EXPECT_EQ(Pixel(image, 1, 5), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(image, 58, 5), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(image, 30, 17), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(image, 30, 18), 0xff000000u);
    // The light bottom edge runs the full width, so both bottom corners take its colour and not
    // the black seen at (0, 0) and (59, 1).
    EXPECT_EQ(Pixel(image, 0, 19), 0xff4e4e4eu);
    EXPECT_EQ(Pixel(image, 59, 19), 0xff4e4e4eu);

    // Column 3 is inside the frame but left of the centred label, so only the gradient shows
    // there.
    EXPECT_TRUE(Near(Pixel(image, 3, 2), 0xff2f2f2fu));  // gradient top
    EXPECT_TRUE(Near(Pixel(image, 3, 16), 0xff202020u)) << std::hex << Pixel(image, 3, 16);

    EXPECT_GT(CountNear(image, {2, 2, 56, 14}, 0xffffffff), 10);  // white label
}

TEST_F(Buttons, IndicatorOnIsAGreenLampWithBlackText)
{
    Indicator lamp("SYNC", {});
    lamp.setBounds(0, 0, 60, 20);
    lamp.setToggleState(true, juce::dontSendNotification);
    const auto image = Paint(lamp);

    // From 0xff down to 0x80 is 127 levels over rows 2 to 16, about 9 a row, so the tolerance of 9
    // allows a shift of one row.
    EXPECT_TRUE(Near(Pixel(image, 3, 2), 0xff00ff00u, 9)) << std::hex << Pixel(image, 3, 2);  // a row's step
    EXPECT_TRUE(Near(Pixel(image, 3, 16), 0xff008000u)) << std::hex << Pixel(image, 3, 16);
    EXPECT_GT(CountNear(image, {3, 3, 54, 12}, 0xff000000), 10);  // black label
    EXPECT_EQ(CountNear(image, {2, 2, 56, 14}, 0xffffffff), 0);
}

TEST_F(Buttons, VornButtonFrameBevelAndCorners)
{
    for (bool on : {false, true})
    {
        SCOPED_TRACE(on ? "on" : "off");
        VornButton button("Mute", {});
        button.setBounds(0, 0, 40, 20);
        button.setToggleState(on, juce::dontSendNotification);
        const auto image = Paint(button);
        const int w = 40, h = 20;

        // Each corner is a 2 x 2 block whose outermost pixel stays transparent, which rounds the
        // button. The other three pixels of each block, twelve in all, share one colour in both
        // states.
        for (auto [x, y] : {std::pair{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}})
            EXPECT_EQ(Pixel(image, x, y), kTransparent) << x << "," << y;
        for (auto [x, y] : {std::pair{1, 0}, {0, 1}, {1, 1}, {w - 2, 0}, {w - 2, 1}, {w - 1, 1},
                            {0, h - 2}, {1, h - 2}, {1, h - 1}, {w - 2, h - 2}, {w - 1, h - 2},
                            {w - 2, h - 1}})
            EXPECT_EQ(Pixel(image, x, y), 0xff303030u) << x << "," << y;

        EXPECT_EQ(Pixel(image, 5, 0), 0xff222222u);
        EXPECT_EQ(Pixel(image, 0, 5), 0xff222222u);
        EXPECT_EQ(Pixel(image, w - 1, 5), 0xff222222u);
        EXPECT_EQ(Pixel(image, 5, h - 1), 0xff181818u);

        EXPECT_EQ(Pixel(image, 5, 1), on ? 0xff397390u : 0xff484848u);
        // The left, right and bottom bevel lines share this colour; the top line has a lighter one
        // of its own.
        const uint32_t side = on ? 0xff26576fu : 0xff3e3e3eu;
        EXPECT_EQ(Pixel(image, 1, 5), side);
        EXPECT_EQ(Pixel(image, w - 2, 5), side);
        EXPECT_EQ(Pixel(image, 5, h - 2), side);

        EXPECT_TRUE(Near(Pixel(image, 3, 2), on ? 0xff205e7bu : 0xff4b4b4bu));
        EXPECT_TRUE(Near(Pixel(image, 3, h - 4), on ? 0xff194c64u : 0xff3b3b3bu));

        const uint32_t text = on ? 0xff92ddffu : 0xffaeaeaeu;
        EXPECT_GT(CountNear(image, {2, 2, w - 4, h - 4}, text, 8), 10);
    }
}

TEST_F(Buttons, OnlyAOneLetterLabelGetsTheShadowLetter)
{
    auto shadowPixels = [](const juce::String& text) {
        VornButton button(text, {});
        button.setBounds(0, 0, 40, 20);
        // The counted area leaves out the dark frame. The gradient gets no darker than 0x3b, which
        // is 43 levels from 0x10 and beyond the tolerance of 16, so only a shadow letter can
        // match.
        return CountNear(Paint(button), {2, 2, 36, 16}, 0xff101010, 16);  // dark rim pixels
    };
    EXPECT_GT(shadowPixels("M"), 0);
    // The length has to be counted in characters; counted in UTF-8 bytes, this label would lose
    // its shadow.
    EXPECT_GT(shadowPixels(juce::String::fromUTF8("\xc3\x98")), 0);  // one character, two bytes
    EXPECT_EQ(shadowPixels("Mute"), 0);

    // No text: only the gradient inside the frame.
    VornButton empty("", {});
    empty.setBounds(0, 0, 40, 20);
    const auto image = Paint(empty);
    EXPECT_EQ(CountNear(image, {2, 2, 36, 16}, 0xff101010), 0);
    EXPECT_EQ(CountNear(image, {2, 2, 36, 16}, 0xffaeaeae), 0);
}

TEST_F(Buttons, TinyVornButtonKeepsOnlyItsCorners)
{
    VornButton button("", {});
    // Four 2 x 2 corner blocks fill a 4 x 4 button completely, so no edge, bevel or gradient pixel
    // may show.
    button.setBounds(0, 0, 4, 4);
    const auto image = Paint(button);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint32_t p = Pixel(image, x, y);
            EXPECT_TRUE(p == kTransparent || p == 0xff303030u) << x << "," << y << std::hex << " " << p;
        }
    EXPECT_EQ(Pixel(image, 1, 0), 0xff303030u);
    EXPECT_EQ(Pixel(image, 2, 3), 0xff303030u);
}

TEST_F(Buttons, ButtonOnColourChangesOnlyTheGradientTop)
{
    VornButton button("X", {});
    button.setBounds(0, 0, 40, 20);
    button.setToggleState(true, juce::dontSendNotification);
    button.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffff8000));
    const auto image = Paint(button);
    EXPECT_TRUE(Near(Pixel(image, 3, 2), 0xffff8000u, 8)) << std::hex << Pixel(image, 3, 2);
    // The lower end of the gradient and the bevel keep their built-in colours, whatever the top is
    // set to.
    EXPECT_TRUE(Near(Pixel(image, 3, 16), 0xff194c64u));
    EXPECT_EQ(Pixel(image, 5, 1), 0xff397390u);
    EXPECT_EQ(Pixel(image, 1, 5), 0xff26576fu);
}

#if VORN_REMOTE_BUILD
TEST_F(Buttons, RemoteBuildDrawsADisabledButtonFlat)
{
    // Declared before the button, so the button is destroyed first and detaches itself from a
    // parent that still exists.
    juce::Component parent;
    VornButton button("Mute", {});
    parent.addAndMakeVisible(button);
    button.setBounds(0, 0, 40, 20);
    button.setToggleState(true, juce::dontSendNotification);

    // A JUCE component counts as disabled when its parent is, so both ways must look the same.
    // Each pass enables its component again at the end, which leaves the second pass to test the
    // parent alone.
    for (int disabledBy : {0, 1})
    {
        SCOPED_TRACE(disabledBy == 0 ? "own flag" : "parent");
        (disabledBy == 0 ? static_cast<juce::Component&>(button) : parent).setEnabled(false);
        const auto image = Paint(button);
        // The same colour near the top and the bottom means no gradient, even though the button is
        // toggled on.
        EXPECT_EQ(Pixel(image, 3, 2), 0xff3e3e3eu);
        EXPECT_EQ(Pixel(image, 3, 16), 0xff3e3e3eu);
        EXPECT_GT(CountNear(image, {2, 2, 36, 16}, 0xff6f6f6f), 10);
        EXPECT_EQ(CountNear(image, {2, 2, 36, 16}, 0xff92ddff), 0);
        (disabledBy == 0 ? static_cast<juce::Component&>(button) : parent).setEnabled(true);
    }
}
#endif

TEST_F(Buttons, LabelsStillDrawAfterTheFontIsReleased)
{
    InterfaceFont::Release();
    Indicator lamp("LATE", {});
    lamp.setBounds(0, 0, 60, 20);
    EXPECT_GT(CountNear(Paint(lamp), {2, 2, 56, 14}, 0xffffffff), 10);
}
