#include "widgets/LevelMeter.h"

#include "widget_test_support.h"

#include <gtest/gtest.h>

using namespace widget_test;

namespace {

constexpr int kFull = LevelMeter::kFullScale;
constexpr uint32_t kBlack = 0xff000000;
constexpr uint32_t kYellowLit = 0xffffff00;
constexpr uint32_t kYellowUnlit = 0xff705000;
constexpr uint32_t kGreenLit = 0xff00ff00;
constexpr uint32_t kGreenUnlit = 0xff008000;

#if VORN_REMOTE_BUILD
constexpr int kCountFor300 = (300 - 18 - 1) / 2;  // 140
#else
constexpr int kCountFor300 = (300 - 18 - 2) / 2;  // 140
#endif

struct Meter : ::testing::Test
{
    Meter()
    {
        meter.SetMillisecondCounter([this] { return now; });
    }

    // One poll as the owner runs it: a level, then the repaint it caused.
    void Poll(int level)
    {
        meter.SetLevel(level);
        image = Paint(meter);
    }

    // Top row of segment i of a vertical meter.
    static int SegmentY(int i) { return 18 + 2 * i; }

    LevelMeter meter;
    uint32_t now = 1000;
    juce::Image image;
};

}  // namespace

TEST_F(Meter, SizingDecidesOrientationAndSegments)
{
    meter.setSize(20, 300);
    EXPECT_TRUE(meter.IsVertical());
    EXPECT_EQ(meter.GetSegmentCount(), kCountFor300);
    EXPECT_EQ(meter.GetYellowLimit(), 28);
    EXPECT_EQ(meter.GetUnlit(), kCountFor300);
    EXPECT_EQ(meter.GetPeak(), kCountFor300);

    meter.setSize(40, 40);
    EXPECT_TRUE(meter.IsVertical());

    meter.setSize(300, 20);
    EXPECT_FALSE(meter.IsVertical());
    EXPECT_EQ(meter.GetSegmentCount(), kCountFor300);
}

TEST_F(Meter, TooShortMetersHaveNoSegmentsAndPaintNone)
{
#if VORN_REMOTE_BUILD
    const int lengths[] = {0, 5, 17, 18, 19, 20};  // 21 has one segment
#else
    const int lengths[] = {0, 5, 17, 18, 19, 20, 21};
#endif
    for (int len : lengths)
    {
        SCOPED_TRACE(len);
        LevelMeter m;
        m.setSize(std::min(len, 10), len);
        EXPECT_EQ(m.GetSegmentCount(), 0);
        m.SetLevel(kFull);
        m.SetLevel(0);
        for (int i = 0; i < 70; ++i)
            m.SetLevel(0);
        m.SetOverload(true);
        EXPECT_EQ(m.GetUnlit(), 0);
        const auto img = Paint(m);
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
            {
                const uint32_t p = Pixel(img, x, y);
                ASSERT_TRUE(p != kYellowLit && p != kGreenLit && p != kYellowUnlit && p != kGreenUnlit)
                    << x << "," << y;
            }
    }
    LevelMeter first;
    first.setSize(10, 22);
    EXPECT_EQ(first.GetSegmentCount(), 1);
    first.SetLevel(kFull);
    EXPECT_EQ(first.GetUnlit(), 0);
}

TEST_F(Meter, LevelToLitSegments)
{
    struct Case
    {
        int level;
        int unlit;
    };
#if VORN_REMOTE_BUILD
    // 70 dB over 140 segments.
    const Case cases[] = {{0, 140}, {-5, 140}, {501, 120}, {65536, 35}, {262144, 11},
                          {kFull, 0}, {600000, 0}};
#else
    // 60 dB over 140 segments; up to 501 lights nothing.
    const Case cases[] = {{0, 140}, {-5, 140}, {501, 140}, {502, 139}, {65536, 41},
                          {262144, 13}, {kFull, 0}, {600000, 0}};
#endif
    for (const auto& c : cases)
    {
        LevelMeter m;
        m.setSize(20, 300);
        m.SetLevel(c.level);  // from nothing lit, any level shows at once
        EXPECT_EQ(m.GetUnlit(), c.unlit) << c.level;
    }
}

TEST_F(Meter, FullScaleLightsEverySegmentYellowAtTheTop)
{
    meter.setSize(20, 300);
    Poll(kFull);
    const int n = meter.GetSegmentCount();

#if VORN_REMOTE_BUILD
    // Not the 66-segment size: segments span the full width, no bevel.
    const int left = 0, right = 19;
#else
    const int left = 2, right = 17;
    EXPECT_EQ(Pixel(image, 1, SegmentY(0)), 0xff2c2c2cu);   // bevel
    EXPECT_EQ(Pixel(image, 18, SegmentY(0)), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(image, 5, 17), 0xff464646u);
    EXPECT_EQ(Pixel(image, 5, 299), 0xff4e4e4eu);
#endif
    for (int i = 0; i < n; ++i)
    {
        const uint32_t want = i <= 28 ? kYellowLit : kGreenLit;
        ASSERT_EQ(Pixel(image, left, SegmentY(i)), want) << i;
        ASSERT_EQ(Pixel(image, right, SegmentY(i)), want) << i;
        if (i < n - 1)
        {
            ASSERT_EQ(Pixel(image, 10, SegmentY(i) + 1), kBlack) << i;  // the gap
        }
    }

    // Silence, long after: everything unlit.
    LevelMeter quiet;
    quiet.setSize(20, 300);
    const auto dark = Paint(quiet);
    EXPECT_EQ(Pixel(dark, 10, SegmentY(0)), kYellowUnlit);
    EXPECT_EQ(Pixel(dark, 10, SegmentY(29)), kGreenUnlit);
    EXPECT_EQ(Pixel(dark, 10, SegmentY(n - 1)), kGreenUnlit);
}

TEST_F(Meter, ClipBoxTurnsRedWithTheOverloadCount)
{
    meter.setSize(20, 300);
    auto img = Paint(meter);
    EXPECT_EQ(Pixel(img, 5, 1), 0xff464646u);
    EXPECT_EQ(Pixel(img, 1, 5), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(img, 18, 5), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(img, 5, 13), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(img, 5, 15), 0xff4e4e4eu);
    EXPECT_TRUE(Near(Pixel(img, 3, 2), 0xff2f2f2fu));  // grey box

    meter.SetOverload(true);
    EXPECT_EQ(meter.GetOverloadCount(), 1);
    img = Paint(meter);
    EXPECT_TRUE(Near(Pixel(img, 2, 2), 0xfff00000u, 16)) << std::hex << Pixel(img, 2, 2);  // red box, within a row's step
    EXPECT_TRUE(Near(Pixel(img, 2, 12), 0xff500000u, 16)) << std::hex << Pixel(img, 2, 12);
    int dark = 0;  // the black digit
    for (int y = 2; y < 13; ++y)
        for (int x = 2; x < 18; ++x)
            dark += (Pixel(img, x, y) & 0x00ffffff) < 0x00400000;
    EXPECT_GT(dark, 3);
}

TEST_F(Meter, OverloadsCountToNinetyNineAndClearTwoSecondsAfterTheLast)
{
    meter.setSize(20, 300);
    auto& spy = RepaintSpy::Attach(meter);

    meter.SetOverload(true);
    ASSERT_EQ(spy.areas.size(), 1u);
    EXPECT_EQ(spy.areas[0], juce::Rectangle<int>(2, 2, 16, 11));  // the clip box interior

    for (int i = 0; i < 149; ++i)
        meter.SetOverload(true);
    EXPECT_EQ(meter.GetOverloadCount(), 99);

    spy.Clear();
    now += 2000;
    meter.SetOverload(false);
    EXPECT_EQ(meter.GetOverloadCount(), 99);
    EXPECT_EQ(spy.whole, 0);

    now += 1;
    meter.SetOverload(false);
    EXPECT_EQ(meter.GetOverloadCount(), 0);
    EXPECT_EQ(spy.whole, 1);  // the whole meter
    EXPECT_TRUE(Near(Pixel(Paint(meter), 3, 2), 0xff2f2f2fu));

    // The millisecond counter may wrap between two overloads.
    now = 0xffffff00u;
    meter.SetOverload(true);
    now = 0x100;  // 512 ms later
    meter.SetOverload(false);
    EXPECT_EQ(meter.GetOverloadCount(), 1);
}

TEST_F(Meter, PeakMarkerHoldsForSixtyThreeCallsThenFalls)
{
    meter.setSize(20, 300);
    const int n = meter.GetSegmentCount();
    Poll(kFull);
    EXPECT_EQ(meter.GetPeak(), 0);

    // The level falls at most n / 30 segments per call.
    Poll(0);
    EXPECT_EQ(meter.GetUnlit(), n / 30);

    for (int call = 2; call <= 62; ++call)
        Poll(0);
    EXPECT_EQ(meter.GetHoldCounter(), 62);
    EXPECT_EQ(meter.GetPeak(), 0);
    EXPECT_EQ(Pixel(image, 10, SegmentY(0)), kYellowLit);  // marker still at the top

    Poll(0);  // the 63rd call: the marker starts to fall, n / 50 segments per paint
    EXPECT_EQ(meter.GetPeak(), n / 50);
    EXPECT_EQ(Pixel(image, 10, SegmentY(0)), kYellowUnlit);
    EXPECT_EQ(Pixel(image, 10, SegmentY(n / 50)), kYellowLit);
    Poll(0);
    EXPECT_EQ(meter.GetPeak(), 2 * (n / 50));

    // A new peak above the falling marker takes it back and restarts the hold.
    Poll(kFull);
    EXPECT_EQ(meter.GetPeak(), 0);
    EXPECT_EQ(meter.GetHoldCounter(), 0);
}

TEST_F(Meter, ShortMetersStillFallAndKeepTheirMarker)
{
    meter.setSize(10, 60);  // 20 segments: 20 / 30 would be no fall at all
    const int n = meter.GetSegmentCount();
    ASSERT_LT(n, 30);
    Poll(kFull);
    for (int call = 1; call <= 5; ++call)
    {
        Poll(0);
        EXPECT_EQ(meter.GetUnlit(), call);
    }
    for (int call = 0; call < 100; ++call)
        Poll(0);
    EXPECT_EQ(meter.GetUnlit(), n);
    EXPECT_EQ(meter.GetPeak(), 0);  // fewer than 50 segments: the marker stays
}

TEST_F(Meter, RepaintsOnlyWhatChanged)
{
    meter.setSize(20, 300);
    auto& spy = RepaintSpy::Attach(meter);

    meter.SetLevel(0);  // nothing lit, no marker: nothing to repaint
    EXPECT_EQ(spy.Count(), 0);

    meter.SetLevel(kFull);
    ASSERT_EQ(spy.areas.size(), 1u);
    // From two segments above the marker down to the lowest segment that changed.
#if VORN_REMOTE_BUILD
    EXPECT_EQ(spy.areas[0], juce::Rectangle<int>(0, 14, 20, 18 + 2 * 140 - 14));
#else
    EXPECT_EQ(spy.areas[0], juce::Rectangle<int>(1, 14, 18, 18 + 2 * 140 - 14));
#endif
}

TEST_F(Meter, HorizontalMetersRunFromTheRight)
{
    meter.setSize(300, 20);
    Poll(kFull);
    const int n = meter.GetSegmentCount();
    EXPECT_EQ(Pixel(image, 0, 0), kBlack);
#if VORN_REMOTE_BUILD
    EXPECT_EQ(Pixel(image, 2 * n, 2), kYellowLit);           // segment 0
    EXPECT_EQ(Pixel(image, 2 * (n - 139), 15), kGreenLit);   // segment 139
    EXPECT_EQ(Pixel(image, 2 * n + 1, 10), kBlack);
    EXPECT_EQ(Pixel(image, 1, 5), kBlack);
    EXPECT_EQ(Pixel(image, 5, 17), 0xff2c2c2cu);
#else
    EXPECT_EQ(Pixel(image, 2 * n + 2, 1), kYellowLit);       // segment 0
    EXPECT_EQ(Pixel(image, 2 * n + 2, 17), kYellowLit);
    EXPECT_EQ(Pixel(image, 4, 1), kGreenLit);                // segment 139
    EXPECT_EQ(Pixel(image, 2 * n + 3, 10), kBlack);
    EXPECT_EQ(Pixel(image, 2 * n + 2, 18), kBlack);
#endif
}

#if VORN_REMOTE_BUILD
TEST_F(Meter, RemoteSixtySixSegmentMetersUseTheThresholdTable)
{
    EXPECT_EQ(LevelMeter::Threshold(0), kFull - 1);
    EXPECT_EQ(LevelMeter::Threshold(59), 16579);   // -30 dB
    EXPECT_EQ(LevelMeter::Threshold(58), 18602);   // -29 dB
    EXPECT_EQ(LevelMeter::Threshold(65), 2087);    // -48 dB
    EXPECT_EQ(LevelMeter::Threshold(69), 524);     // -60 dB, never reached

    struct Case
    {
        int level;
        int unlit;
    };
    const Case cases[] = {{0, 66}, {2086, 66}, {2087, 65}, {16578, 60}, {16579, 59},
                          {kFull - 2, 1}, {kFull - 1, 0}, {kFull, 0}};
    for (int len : {151, 152})
        for (const auto& c : cases)
        {
            LevelMeter m;
            m.setSize(20, len);
            ASSERT_EQ(m.GetSegmentCount(), 66);
            m.SetLevel(c.level);
            EXPECT_EQ(m.GetUnlit(), c.unlit) << len << " " << c.level;
        }
    // Every threshold and the level just below it, on fresh meters.
    for (int i = 0; i < 66; ++i)
        for (int below : {0, 1})
        {
            LevelMeter m;
            m.setSize(20, 152);
            m.SetLevel(LevelMeter::Threshold(i) - below);
            EXPECT_EQ(m.GetUnlit(), i + below) << i << " " << below;
        }
}

TEST_F(Meter, RemoteSixtySixSegmentMetersKeepTheBevelAndPaintUnclipped)
{
    meter.setSize(20, 151);
    EXPECT_TRUE(meter.isPaintingUnclipped());
    Poll(16579);
    EXPECT_EQ(Pixel(image, 1, SegmentY(0)), 0xff2c2c2cu);
    EXPECT_EQ(Pixel(image, 2, SegmentY(58)), kGreenUnlit);
    EXPECT_EQ(Pixel(image, 2, SegmentY(59)), kGreenLit);
    EXPECT_EQ(Pixel(image, 17, SegmentY(65)), kGreenLit);
    EXPECT_EQ(Pixel(image, 18, SegmentY(65)), 0xff2c2c2cu);
}
#endif

TEST_F(Meter, PaintsInsideItsOwnBoundsOnly)
{
    // Painted as part of a parent, as a window repaint does.
    juce::Component parent;
    parent.setSize(100, 400);
    parent.addAndMakeVisible(meter);
    meter.setBounds(40, 50, 40, 10);  // horizontal, shorter than the segment origin
    LevelMeter tall;
    parent.addAndMakeVisible(tall);
    tall.setBounds(10, 70, 20, 300);
    tall.SetLevel(kFull);

    const auto img = Paint(parent);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 100; ++x)
        {
            const bool inside = juce::Rectangle<int>(40, 50, 40, 10).contains(x, y) ||
                                juce::Rectangle<int>(10, 70, 20, 300).contains(x, y);
            if (!inside)
            {
                ASSERT_EQ(Pixel(img, x, y), 0u) << x << "," << y;
            }
        }
}

// A repaint reaches part of a meter (the strip a moving level dirtied, or the clip box alone): what
// it paints there is what a whole paint gives, segments cut at the clip's edges included.
TEST_F(Meter, APartialRepaintPaintsWhatAWholeOneDoesWithinIt)
{
    using R = juce::Rectangle<int>;
    struct Case
    {
        const char* name;
        int w, h;
        R clip;
    };
    const Case cases[] = {
        {"vertical, a strip of segments", 20, 300, {0, 101, 20, 37}},
        {"vertical, one row", 20, 300, {0, 200, 20, 1}},
        {"vertical, the clip box alone", 20, 300, {0, 0, 20, 16}},
        {"vertical, box and first segments", 20, 300, {3, 10, 9, 15}},
        {"vertical sixty-six segments, a strip", 20, 151, {0, 60, 20, 21}},
        {"horizontal, a strip", 300, 20, {99, 0, 41, 20}},
        {"horizontal, the right end", 300, 20, {270, 0, 30, 20}},
        {"horizontal, the left end", 300, 20, {0, 3, 7, 10}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LevelMeter m;
        m.SetMillisecondCounter([this] { return now; });
        m.setSize(c.w, c.h);
        m.SetLevel(kFull / 3);
        m.SetOverload(true);  // a count in the clip box
        auto render = [&](const R* clip) {
            juce::Image image(juce::Image::ARGB, c.w, c.h, true);
            juce::Graphics g(image);
            g.fillAll(juce::Colour(0xffff00ffu));
            if (clip != nullptr)
                g.reduceClipRegion(*clip);
            m.paintEntireComponent(g, true);
            return image;
        };
        const juce::Image whole = render(nullptr);
        const juce::Image part = render(&c.clip);
        for (int y = c.clip.getY(); y < c.clip.getBottom(); ++y)
            for (int x = c.clip.getX(); x < c.clip.getRight(); ++x)
                ASSERT_EQ(Pixel(part, x, y), Pixel(whole, x, y)) << x << "," << y;
    }
}
