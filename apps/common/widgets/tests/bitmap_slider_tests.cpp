/*
 * Paints the bitmap panner and fader into images and compares single pixels with positions worked
 * out by hand, for knob angle, thumb place, ticks and track. Each fixture sets up one slider with
 * a range, a size and a change-counting listener; a test then sets images and a value, and paints.
 * The pictures are drawn in code with flat colours, so that a pixel's colour tells which layer it
 * came from. Other tests attach a repaint spy or feed hand-made mouse events, to tell apart
 * setting a value from code, which should not notify, and dragging, which should. The fader's
 * setters differ between the two builds, and its fixture hides that.
 */
#include "widgets/BitmapSliders.h"

#include "widget_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace widget_test;

namespace {

constexpr uint32_t kTransparent = 0x00000000;
constexpr uint32_t kRed = 0xffff0000;
constexpr uint32_t kBlue = 0xff0000ff;
constexpr uint32_t kGrey = 0xff808080;

juce::Image Solid(int w, int h, uint32_t argb)
{
    juce::Image image(juce::Image::ARGB, w, h, true);
    image.clear(image.getBounds(), juce::Colour(argb));
    return image;
}

// A transparent knob with a red 3 x 3 mark at the top centre.
juce::Image MarkedKnob()
{
    // The mark covers x 15 to 17 and y 1 to 3, so its middle pixel is (16, 2), on the knob's
    // vertical centre line. Three pixels of width leave a solid red middle after a rotation has
    // blurred the edges.
    juce::Image image(juce::Image::ARGB, 33, 33, true);
    image.clear({15, 1, 3, 3}, juce::Colour(kRed));
    return image;
}

// A thumb whose top row alone is opaque, so that ticks stay visible under it.
juce::Image TopRowThumb()
{
    juce::Image image(juce::Image::ARGB, 24, 45, true);
    image.clear({0, 0, 24, 1}, juce::Colour(kBlue));
    return image;
}

// Builds a left-button event in the component's own coordinates, with the component as both event
// and original target. A drag has to carry the same downPos as the press before it, because a
// slider measures movement from there.
juce::MouseEvent MouseAt(juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos,
                         bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f,
                            0.0f, 0.0f, 0.0f, &c, &c, now, downPos, now, 1, dragged);
}

// At 33 x 36 the panner is three rows taller than the square knob, so a turn about the centre of
// the whole component, y 18 instead of 16.5, would put the mark elsewhere.
struct Panner : ::testing::Test
{
    Panner()
    {
        panner.setRange(-128.0, 128.0, 1.0);
        panner.setBounds(0, 0, 33, 36);
        panner.addListener(&listener);
    }
    // The listener is declared after the panner and so is destroyed first. Removing it here keeps
    // the panner from holding a pointer to a dead object.
    ~Panner() override { panner.removeListener(&listener); }

    PannerSliderBitmap panner;
    SliderCounter listener;
};

}  // namespace

TEST_F(Panner, PaintsNothingWithoutImagesAndTheBackgroundAloneWhenOnlyItIsSet)
{
    EXPECT_TRUE(AreaIs(Paint(panner), {0, 0, 33, 36}, kTransparent));

    panner.SetImages({}, Solid(33, 36, kGrey));
    EXPECT_TRUE(AreaIs(Paint(panner), {0, 0, 33, 36}, kGrey));
}

TEST_F(Panner, KnobTurnsWithTheValueAboutTheCentreOfTheTopSquare)
{
    panner.SetImages(MarkedKnob(), {});

    // Centre value: upright, the mark where the image has it.
    auto image = Paint(panner);
    EXPECT_EQ(Pixel(image, 16, 2), kRed);
    EXPECT_FLOAT_EQ(panner.KnobAngle(), 0.0f);

    // Full right: 144 degrees clockwise; the mark moves from (16.5, 2.5) to about (24.7, 27.8).
    panner.SetValueAndRepaint(128.0);
    EXPECT_FLOAT_EQ(panner.KnobAngle(), PannerSliderBitmap::kMaxAngle);
    image = Paint(panner);
    // The mark's centre starts 14 above the pivot (16.5, 16.5). Turned by 144 degrees it lies 14 *
    // sin(144) = 8.2 to the right and 11.3 below, which is inside pixel (24, 27).
    EXPECT_EQ(Pixel(image, 16, 2), kTransparent);
    EXPECT_EQ(Pixel(image, 24, 27), kRed);

    // Full left: mirrored, about (8.3, 27.8).
    panner.SetValueAndRepaint(-128.0);
    EXPECT_FLOAT_EQ(panner.KnobAngle(), -PannerSliderBitmap::kMaxAngle);
    image = Paint(panner);
    EXPECT_EQ(Pixel(image, 8, 27), kRed);
}

TEST_F(Panner, ValuesWithoutAFiniteAngleLeaveTheKnobUpright)
{
    panner.SetImages(MarkedKnob(), {});

    // A maximum of 0 would divide by zero.
    panner.setRange(-10.0, 0.0, 0.0);
    panner.SetValueAndRepaint(-5.0);
    EXPECT_FLOAT_EQ(panner.KnobAngle(), 0.0f);
    EXPECT_EQ(Pixel(Paint(panner), 16, 2), kRed);

    // The usual maximum comes back first, so that the NaN is the only possible reason for the
    // upright knob.
    panner.setRange(-128.0, 128.0, 0.0);
    panner.SetValueAndRepaint(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FLOAT_EQ(panner.KnobAngle(), 0.0f);
    EXPECT_EQ(Pixel(Paint(panner), 16, 2), kRed);
}

TEST_F(Panner, SetValueAndRepaintNeverNotifiesAndSkipsAnEqualValue)
{
    auto& spy = RepaintSpy::Attach(panner);

    panner.SetValueAndRepaint(40.0);
    EXPECT_EQ(panner.getValue(), 40.0);
    // Only a lower bound, which leaves room for repaints that the base slider asks for itself.
    EXPECT_GE(spy.whole, 1);

    spy.Clear();
    panner.SetValueAndRepaint(40.0);
    EXPECT_EQ(spy.Count(), 0);

    // A NaN always counts as a change.
    panner.SetValueAndRepaint(std::numeric_limits<double>::quiet_NaN());
    EXPECT_GE(spy.whole, 1);
    spy.Clear();
    panner.SetValueAndRepaint(std::numeric_limits<double>::quiet_NaN());
    EXPECT_GE(spy.whole, 1);

    // Read at the end, so the count covers each of the four values set above.
    EXPECT_EQ(listener.changes, 0);
}

TEST_F(Panner, SetImagesKeepsTheSharedImagesWithoutRepainting)
{
    auto& spy = RepaintSpy::Attach(panner);
    const auto knob = MarkedKnob();
    const auto background = Solid(33, 36, kGrey);
    panner.SetImages(knob, background);
    panner.SetImages(knob, background);
    EXPECT_EQ(panner.GetKnobImage(), knob);  // the same pixel data, not a copy
    EXPECT_EQ(panner.GetBackgroundImage(), background);
    EXPECT_EQ(spy.Count(), 0);
}

TEST_F(Panner, DraggingStillTurnsTheKnobAndNotifies)
{
    EXPECT_EQ(panner.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    const juce::Point<float> down(16.0f, 16.0f);
    panner.mouseDown(MouseAt(panner, down, down, false));
    // Ten pixels up from the press. The value starts at 0, the centre, so any result above 0 comes
    // from the drag.
    panner.mouseDrag(MouseAt(panner, {16.0f, 6.0f}, down, true));  // upward: more
    panner.mouseUp(MouseAt(panner, {16.0f, 6.0f}, down, true));
    EXPECT_GT(panner.getValue(), 0.0);
    EXPECT_GT(listener.changes, 0);
}

// ---------------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kTick = 0xff676767;
// The same value as kOutline. Selected ticks are therefore read at x 0, well away from the outline
// at x 10 and 13.
constexpr uint32_t kTickSelected = 0xff1d1d1d;
constexpr uint32_t kTrack = 0xff272727;
constexpr uint32_t kOutline = 0xff1d1d1d;

struct Fader : ::testing::Test
{
    Fader()
    {
        fader.setRange(-60.0, 12.0, 0.5);
        fader.setBounds(0, 0, 24, 177);
        fader.addListener(&listener);
    }
    ~Fader() override { fader.removeListener(&listener); }

    // The remote build takes a left offset as well; 0 gives both builds the same picture, so the
    // shared tests need no branches.
    void SetThumb(const juce::Image& image)
    {
#if VORN_REMOTE_BUILD
        fader.SetThumbImage(image, 0);
#else
        fader.SetThumbImage(image);
#endif
    }

    // The remote build wants the notification type spelled out. Passing dontSendNotification
    // matches the other build, whose setter does not notify.
    void SetValue(double value)
    {
#if VORN_REMOTE_BUILD
        fader.SetValueAndRepaint(value, juce::dontSendNotification);
#else
        fader.SetValueAndRepaint(value);
#endif
    }

    // Rows of column x that carry the colour.
    static std::vector<int> RowsOf(const juce::Image& image, int x, uint32_t argb)
    {
        std::vector<int> rows;
        // Scans from the top down, so the rows come out in ascending order and can be compared
        // with a literal list.
        for (int y = 0; y < image.getHeight(); ++y)
            if (Pixel(image, x, y) == argb)
                rows.push_back(y);
        return rows;
    }

    SliderFaderBitmap fader;
    SliderCounter listener;
};

}  // namespace

// Rows follow from 132 px of travel over 72 dB: y = 20 + (12 - dB) * 132 / 72, truncated. For 0 dB
// that is 20 + 22 = 42, and 12 dB are 22 px.
TEST_F(Fader, TicksEveryThreeDecibelsLongOnesEveryTwelve)
{
    SetThumb(TopRowThumb());  // 45 high: travel 132, ticks and track from y 20
    EXPECT_FLOAT_EQ(fader.GetThumbTravel(), 132.0f);
    // Row 132 falls between the ticks at 130 and 135, so the one opaque row of the thumb hides
    // none of them.
    SetValue(-60.0);          // thumb's top row at 132

    const auto image = Paint(fader);

    // Long ticks (x 0..9) at 12, 0, -12, -24, -36, -48, -60 dB.
    const std::vector<int> longRows = {20, 42, 64, 86, 108, 130, 152};
    EXPECT_EQ(RowsOf(image, 0, kTick), longRows);

    // Every tick reaches x 9; 12, 9, 6 ... -60 are 25 of them, 3 dB apart (5.5 px, truncated).
    const auto all = RowsOf(image, 9, kTick);
    // (12 + 60) / 3 + 1 = 25. The assertion stops the test before the indexing below could run
    // past a shorter list.
    ASSERT_EQ(all.size(), 25u);
    EXPECT_EQ(all[0], 20);
    EXPECT_EQ(all[1], 25);   // 9 dB: 5.5 px down, truncated
    EXPECT_EQ(all[2], 31);   // 6 dB
    EXPECT_EQ(all.back(), 152);

    // Short ticks run from x 7: nothing at x 6 between the long ones.
    EXPECT_EQ(Pixel(image, 6, 25), kTransparent);
    EXPECT_EQ(Pixel(image, 7, 25), kTick);
    EXPECT_EQ(Pixel(image, 10, 25), kOutline);

    // Track and its outline; the background stays transparent.
    EXPECT_EQ(Pixel(image, 11, 20), kTrack);
    EXPECT_EQ(Pixel(image, 12, 152), kTrack);
    EXPECT_EQ(Pixel(image, 11, 19), kOutline);
    EXPECT_EQ(Pixel(image, 13, 100), kOutline);
    EXPECT_EQ(Pixel(image, 20, 100), kTransparent);
}

TEST_F(Fader, SelectedFaderTicksUseTheirOwnOverridableColour)
{
    SetThumb(TopRowThumb());
    SetValue(-60.0);
    fader.SetSelected(true);
    EXPECT_EQ(Pixel(Paint(fader), 0, 20), kTickSelected);

    // Changed after a paint with the default colour, so the next paint has to pick up the new one.
    fader.setColour(SliderFaderBitmap::tickSelectedColourId, juce::Colour(0xff123456));
    EXPECT_EQ(Pixel(Paint(fader), 0, 20), 0xff123456u);
}

TEST_F(Fader, ThumbSitsAtTheTopForTheMaximumAndAtTheBottomForTheMinimum)
{
    SetThumb(Solid(24, 45, kBlue));

    SetValue(12.0);
    auto image = Paint(fader);
    // The thumb's top is at (1 - p) * 132: 0 for the maximum, where p is 1, and 132 for the
    // minimum. 132 + 45 = 177, so the lower position ends exactly at the bottom edge.
    EXPECT_TRUE(AreaIs(image, {0, 0, 24, 45}, kBlue));
    EXPECT_NE(Pixel(image, 0, 45), kBlue);

    SetValue(-60.0);
    image = Paint(fader);
    EXPECT_TRUE(AreaIs(image, {0, 132, 24, 45}, kBlue));
    EXPECT_NE(Pixel(image, 0, 131), kBlue);
}

TEST_F(Fader, EmptyAndReversedRangesPutEverythingHalfway)
{
    SetThumb(TopRowThumb());

    // Maximum equal to the minimum: one tick and the thumb, both at p = 0.5.
    fader.setRange(5.0, 5.0, 0.0);
    EXPECT_DOUBLE_EQ(fader.PositionOf(5.0), 0.5);
    auto image = Paint(fader);
    EXPECT_EQ(RowsOf(image, 9, kTick), std::vector<int>{86});
    EXPECT_EQ(Pixel(image, 0, 66), kBlue);

    // Maximum below the minimum: no tick at all.
    fader.setRange(10.0, 5.0, 0.0);
    image = Paint(fader);
    EXPECT_TRUE(RowsOf(image, 9, kTick).empty());
    EXPECT_EQ(Pixel(image, 0, 66), kBlue);
}

TEST_F(Fader, ValuesAndRangesThatCannotBePlacedDrawNoThumb)
{
    SetThumb(Solid(24, 45, kBlue));
    SetValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(fader.ThumbY().has_value());
    const auto image = Paint(fader);
    // The thumb is as wide as the fader, so column 0 would show it at any height.
    for (int y = 0; y < 177; ++y)
        ASSERT_NE(Pixel(image, 0, y), kBlue) << y;

    // A range far too wide for ticks paints (quickly) without them.
    fader.setRange(-1.0e300, 1.0e300, 0.0);
    EXPECT_TRUE(RowsOf(Paint(fader), 9, kTick).empty());
}

TEST_F(Fader, ThumbTravelIsFixedWhenTheThumbIsSet)
{
    SetThumb(Solid(24, 45, kBlue));
    EXPECT_FLOAT_EQ(fader.GetThumbTravel(), 132.0f);
    EXPECT_FLOAT_EQ(fader.GetThumbTop(), 0.0f);

    fader.setSize(24, 200);
    // Travel is fader height minus thumb height, taken when the thumb is set: 177 - 45 = 132. A
    // resize alone keeps the old figure; setting the thumb again gives 200 - 45 = 155.
    EXPECT_FLOAT_EQ(fader.GetThumbTravel(), 132.0f);

    SetThumb(Solid(24, 45, kBlue));
    EXPECT_FLOAT_EQ(fader.GetThumbTravel(), 155.0f);

    // No thumb: the whole height.
    SetThumb({});
    EXPECT_FLOAT_EQ(fader.GetThumbTravel(), 200.0f);
}

TEST_F(Fader, SetSelectedRepaintsOnlyOnAChange)
{
    auto& spy = RepaintSpy::Attach(fader);
    fader.SetSelected(true);
    fader.SetSelected(true);
    // An exact count: the second call with true must add nothing.
    EXPECT_EQ(spy.whole, 1);
    fader.SetSelected(false);
    EXPECT_EQ(spy.whole, 2);
    EXPECT_FALSE(fader.IsSelected());
}

TEST_F(Fader, SetValueAndRepaintSkipsAnEqualValueAndDoesNotNotify)
{
    auto& spy = RepaintSpy::Attach(fader);
    // -6 lies on the 0.5 dB grid, so snapping leaves it exact and the comparison below can use
    // plain equality.
    SetValue(-6.0);
    EXPECT_EQ(fader.getValue(), -6.0);
    EXPECT_GE(spy.whole, 1);
    spy.Clear();
    SetValue(-6.0);
    EXPECT_EQ(spy.Count(), 0);
    EXPECT_EQ(listener.changes, 0);
}

#if VORN_REMOTE_BUILD
TEST_F(Fader, RemoteBuildPassesTheNotificationAndPlacesTheThumbAtItsLeft)
{
    // A synchronous notification reaches the listener before the call returns, so the count can be
    // read without running a message loop.
    fader.SetValueAndRepaint(-3.0, juce::sendNotificationSync);
    EXPECT_EQ(listener.changes, 1);
    fader.SetValueAndRepaint(-3.0, juce::sendNotificationSync);
    EXPECT_EQ(listener.changes, 1);

    // Ten columns from x 5 cover x 5 to 14. Column 4 is checked as the nearest one outside, and
    // row 0 is used because the maximum puts the thumb at the top.
    fader.SetThumbImage(Solid(10, 45, kBlue), 5);
    EXPECT_EQ(fader.GetThumbLeft(), 5);
    fader.SetValueAndRepaint(12.0, juce::dontSendNotification);
    const auto image = Paint(fader);
    EXPECT_NE(Pixel(image, 4, 0), kBlue);
    EXPECT_EQ(Pixel(image, 5, 0), kBlue);
    EXPECT_EQ(Pixel(image, 14, 0), kBlue);
}
#else
TEST_F(Fader, MixerBuildPutsTheThumbAtTheLeftEdge)
{
    fader.SetThumbImage(Solid(10, 45, kBlue));
    EXPECT_EQ(fader.GetThumbLeft(), 0);
    fader.SetValueAndRepaint(12.0);
    EXPECT_EQ(Pixel(Paint(fader), 0, 0), kBlue);
}
#endif

TEST_F(Fader, DraggingStillMovesTheValueAndNotifies)
{
    const juce::Point<float> down(12.0f, 88.0f);
    fader.mouseDown(MouseAt(fader, down, down, false));
    // The drag ends 78 px higher, close to the top, where the maximum of 12 lies.
    fader.mouseDrag(MouseAt(fader, {12.0f, 10.0f}, down, true));
    fader.mouseUp(MouseAt(fader, {12.0f, 10.0f}, down, true));
    EXPECT_GT(fader.getValue(), 0.0);
    EXPECT_GT(listener.changes, 0);
}
