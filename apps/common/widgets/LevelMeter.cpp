#include "widgets/LevelMeter.h"

#include "widgets/Drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

using juce::Colour;

constexpr uint32_t kBlack = 0xff000000;
constexpr uint32_t kYellowLit = 0xffffff00;
constexpr uint32_t kYellowUnlit = 0xff705000;
constexpr uint32_t kGreenLit = 0xff00ff00;
constexpr uint32_t kGreenUnlit = 0xff008000;

int16_t ToShort(int value)
{
    return static_cast<int16_t>(std::clamp<int>(value, std::numeric_limits<int16_t>::min(),
                                                std::numeric_limits<int16_t>::max()));
}

}  // namespace

LevelMeter::LevelMeter()
    : millisecondCounter([] { return static_cast<uint32_t>(juce::Time::getMillisecondCounter()); })
{
    // Painting starts by filling the whole meter black: whatever lies behind it need not be
    // redrawn when only the meter moves.
    setOpaque(true);
#if VORN_REMOTE_BUILD
    setPaintingIsUnclipped(true);
#endif
}

LevelMeter::~LevelMeter() = default;

void LevelMeter::SetMillisecondCounter(std::function<uint32_t()> counter)
{
    millisecondCounter = std::move(counter);
}

void LevelMeter::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    vertical = h >= w;
    const int len = vertical ? h : w;
#if VORN_REMOTE_BUILD
    const int count = (len - segmentOrigin - 1) / 2;
#else
    const int count = (len - segmentOrigin - 2) / 2;
#endif
    // Too short for any segment: none, rather than a negative count.
    segmentCount = ToShort(std::max(count, 0));
    unlit = segmentCount;
    lastPaintedUnlit = segmentCount;
    peak = segmentCount;
    yellowLimit = static_cast<int16_t>(segmentCount / 5);
}

#if VORN_REMOTE_BUILD
int LevelMeter::Threshold(int index)
{
    // Half-dB steps from 0 to -29 dB, then 3 dB steps from -30 to -60 dB; the 0 dB entry is one
    // below full scale.
    static const std::array<int, kTableEntries> table = [] {
        std::array<int, kTableEntries> t{};
        for (int i = 0; i < kTableEntries; ++i)
        {
            const double db = i < 59 ? -0.5 * i : -30.0 - 3.0 * (i - 59);
            t[i] = static_cast<int>(std::lround(kFullScale * std::pow(10.0, db / 20.0)));
        }
        t[0] = kFullScale - 1;
        return t;
    }();
    return table[std::clamp(index, 0, kTableEntries - 1)];
}
#endif

int LevelMeter::UnlitForLevel(int level) const
{
    if (segmentCount == 0)
        return 0;

#if VORN_REMOTE_BUILD
    if (TableMode())
    {
        // The thresholds fall with the index: the unlit count is the first segment at or below
        // the level, found by halving (every meter of a page asks on every refresh).
        int low = 0, high = kTableSegments;
        while (low < high)
        {
            const int mid = (low + high) / 2;
            if (Threshold(mid) > level)
                low = mid + 1;
            else
                high = mid;
        }
        return low;
    }
    constexpr float kSpan = 70.0f;
#else
    constexpr float kSpan = 60.0f;
#endif

    // A negative reading is no signal, like 0.
    const float db = level <= 0 ? kSpan : 114.0f - 20.0f * std::log10(static_cast<float>(level));
    if (db >= kSpan)
        return segmentCount;
    // Linear in dB; truncation toward zero, so a level a little above full scale lights all.
    return static_cast<int>(db / (kSpan / static_cast<float>(segmentCount)));
}

void LevelMeter::SetLevel(int level)
{
    if (segmentCount == 0)
        resized();

    int newUnlit = std::clamp(UnlitForLevel(level), 0, static_cast<int>(segmentCount));

    // Peak hold: a level at or above the marker moves it there and restarts the hold.
    if (newUnlit <= peak)
    {
        peak = static_cast<int16_t>(newUnlit);
        holdCounter = 0;
    }
    else if (holdCounter < std::numeric_limits<int16_t>::max())
    {
        ++holdCounter;
    }

    // A falling level drops at most segmentCount / 30 segments per call (at least one, so that
    // short meters fall too); a rising one shows at once.
    if (newUnlit > lastPaintedUnlit)
    {
        const int maxFall = std::max(segmentCount / 30, 1);
        newUnlit = lastPaintedUnlit + std::min(newUnlit - lastPaintedUnlit, maxFall);
    }
    unlit = static_cast<int16_t>(newUnlit);

    if (unlit == lastPaintedUnlit && peak >= segmentCount)
        return;  // nothing changed and no marker to move

    const int m = std::max<int>(unlit, lastPaintedUnlit);
    const int f = segmentCount / 50;
    if (vertical)
    {
        const int y = std::max(segmentOrigin + 2 * (peak - f), 0);
#if VORN_REMOTE_BUILD
        if (TableMode())
            repaint(1, y, getWidth() - 2, segmentOrigin + 2 * m - y);
        else
            repaint(0, y, getWidth(), segmentOrigin + 2 * m - y);
#else
        repaint(1, y, getWidth() - 2, segmentOrigin + 2 * m - y);
#endif
    }
    else
    {
        const int x = 2 * (segmentCount - m) + 2;
        repaint(x, 1, std::min(getWidth(), 2 * (m + f - peak)), getHeight() - 2);
    }
}

void LevelMeter::SetOverload(bool overloaded)
{
    // Nothing to count and nothing to clear: no need to read the clock (every meter of a page
    // comes here on every refresh).
    if (!overloaded && overloadCount == 0)
        return;
    const uint32_t now = millisecondCounter();

    if (overloaded)
    {
        if (overloadCount != kMaxOverloadCount)
            ++overloadCount;
        lastOverloadTime = now;
        if (vertical)
            repaint(2, 2, getWidth() - 4, clipBoxSize - 5);
        else
            repaint(2, 2, clipBoxSize - 5, getHeight() - 4);
    }

    // The count clears 2 s after the last overload (unsigned, so the counter may wrap).
    if (overloadCount != 0 && static_cast<uint32_t>(now - lastOverloadTime) > kOverloadClearMs)
    {
        overloadCount = 0;
        repaint();
    }
}

void LevelMeter::paint(juce::Graphics& g)
{
    if (segmentCount == 0)
        resized();

    const int w = getWidth();
    const int h = getHeight();

#if VORN_REMOTE_BUILD
    // Painting is unclipped here (a hint that spares JUCE a clip per meter), so keep to our own
    // bounds: filling "everything" would black out the siblings painted before us, and a short
    // horizontal meter's frame line would land below it.
    g.reduceClipRegion(getLocalBounds());
#endif
    g.fillAll(Colour(kBlack));

    int thickness = vertical ? w : h;

#if VORN_REMOTE_BUILD
    const bool bevel = vertical && TableMode();
#else
    const bool bevel = vertical;
#endif
    if (bevel)
        widget_drawing::DrawWell(g, w, segmentOrigin - 1, h);
#if VORN_REMOTE_BUILD
    if (!vertical)
    {
        g.setColour(Colour(0xff2c2c2c));
        g.fillRect(1, segmentOrigin - 1, w - 2, 1);
        g.fillRect(1, h - 2, w - 2, 1);
        g.fillRect(1, static_cast<int>(segmentOrigin), 1, h - segmentOrigin - 2);
        g.fillRect(w - 2, static_cast<int>(segmentOrigin), 1, h - segmentOrigin - 2);
    }
#endif

    PaintSegments(g, thickness);
}

void LevelMeter::PaintSegments(juce::Graphics& g, int thickness)
{
    colourInUse = kBlack;

    if (showClipBox)
        PaintClipBox(g, thickness);

    // Only the segments the repaint reaches (a moving level repaints a strip of them); a segment
    // or two either side is painted too, for the rounding.
    const auto clip = g.getClipBounds();
    int first, last;
    if (vertical)
    {
        first = (clip.getY() - segmentOrigin) / 2 - 1;
        last = (clip.getBottom() - segmentOrigin) / 2 + 1;
    }
    else
    {
#if VORN_REMOTE_BUILD
        const int offset = 0;
#else
        const int offset = 2;
#endif
        first = segmentCount - (clip.getRight() - offset) / 2 - 1;
        last = segmentCount - (clip.getX() - offset) / 2 + 1;
    }
    first = std::max(first, 0);
    last = std::min(last, segmentCount - 1);
    for (int i = first; i <= last; ++i)
        PaintSegment(g, i, i >= unlit, thickness);

    // The marker holds for kHoldCalls SetLevel calls, then falls segmentCount / 50 segments per
    // paint (a meter of fewer than 50 segments keeps it until the level passes it).
    if (holdCounter >= kHoldCalls)
    {
        if (peak < segmentCount)
            PaintSegment(g, peak, false, thickness);
        peak = ToShort(peak + segmentCount / 50);
        if (peak < segmentCount)
            PaintSegment(g, peak, true, thickness);
        else
            holdCounter = 0;
    }
    else if (peak < segmentCount)
    {
        PaintSegment(g, peak, true, thickness);
    }

    lastPaintedUnlit = unlit;
}

void LevelMeter::PaintSegment(juce::Graphics& g, int index, bool lit, int thickness)
{
    uint32_t colour;
    if (index <= yellowLimit)
        colour = lit ? kYellowLit : kYellowUnlit;
    else
        colour = lit ? kGreenLit : kGreenUnlit;
    if (colour != colourInUse)
    {
        g.setColour(Colour(colour));
        colourInUse = colour;
    }

#if VORN_REMOTE_BUILD
    if (vertical)
    {
        if (TableMode())
            g.fillRect(2.0f, static_cast<float>(segmentOrigin + 2 * index),
                       static_cast<float>(thickness - 4), 1.0f);
        else if (thickness > 0)
            g.fillRect(0.0f, static_cast<float>(segmentOrigin + 2 * index),
                       static_cast<float>(thickness), 1.0f);
    }
    else
    {
        g.fillRect(2 * (segmentCount - index), 2, 1, thickness - 4);
    }
#else
    if (vertical)
    {
        if (thickness - 2 > 2)
            g.fillRect(2.0f, static_cast<float>(segmentOrigin + 2 * index),
                       static_cast<float>(thickness - 4), 1.0f);
    }
    else
    {
        if (thickness - 2 > 1)
            g.fillRect(static_cast<float>(2 * (segmentCount - index) + 2), 1.0f, 1.0f,
                       static_cast<float>(thickness - 3));
    }
#endif
}

void LevelMeter::PaintClipBox(juce::Graphics& g, int thickness)
{
    if (!vertical)
        return;

    const int c = clipBoxSize;
    const int t = thickness;

    // A repaint of the segments alone leaves the box as it is.
    if (!g.clipRegionIntersects({0, 0, t, c}))
    {
        colourInUse = kBlack;
        return;
    }

    widget_drawing::DrawWell(g, t, 1, c);

    const bool clipped = overloadCount != 0;
    g.setGradientFill(juce::ColourGradient(Colour(clipped ? 0xfff00000 : 0xff2f2f2f), 1.0f, 2.0f,
                                           Colour(clipped ? 0xff500000 : 0xff202020), 1.0f,
                                           static_cast<float>(c - 4), false));
    g.fillRect(2, 2, t - 4, c - 5);

    if (clipped)
    {
        g.setColour(Colour(kBlack));
        g.setFont(10.0f);
        g.drawText(juce::String(overloadCount), 2, 2, t - 4, c - 5, juce::Justification::centred,
                   true);
    }

    // Whatever colour the box left behind, the segments set their own.
    colourInUse = kBlack;
}
