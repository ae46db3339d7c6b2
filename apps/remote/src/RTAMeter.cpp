#include "RTAMeter.h"

#include <algorithm>
#include <cmath>

bool rtaAutoReset = true;
int rtaDecayRate = 2;

namespace {

// 20 log10(2^19): the decibels of full scale above a magnitude of 1.
constexpr double kFullScaleDb = 114.391396;

juce::ColourGradient& SharedGradient()
{
    static juce::ColourGradient gradient;
    return gradient;
}

bool& GradientBuilt()
{
    static bool built = false;
    return built;
}

// The whole bar lit, for every meter of the process, drawn again only when the meters' size or
// the screen's scale changes: a gradient fill works its colour table out again on every fill,
// and the bands are filled thirty a side twenty times a second.
const juce::Image& LitBar(juce::Rectangle<int> meter, float scale, int width, int height)
{
    static juce::Image image;
    static float imageScale = 0.0f;
    if (image.isNull() || imageScale != scale || image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image(juce::Image::RGB, width, height, false);
        imageScale = scale;
        juce::Graphics bar(image);
        bar.addTransform(juce::AffineTransform::scale(scale));
        bar.setGradientFill(SharedGradient());
        bar.fillRect(meter);
    }
    return image;
}

}  // namespace

RTAMeter::RTAMeter()
{
    setPaintingIsUnclipped(true);
    // Every pixel is painted with an opaque colour: the panel behind a band need not be redrawn
    // when only the band moves.
    setOpaque(true);
}

RTAMeter::~RTAMeter() = default;

const juce::ColourGradient& RTAMeter::Gradient()
{
    return SharedGradient();
}

void RTAMeter::resized()
{
    const int h = getHeight();
    segments = static_cast<int16_t>(h / 2);
    dbPerSegment = segments > 0 ? kRangeDb / static_cast<float>(segments) : 0.0f;

    if (!GradientBuilt())
    {
        GradientBuilt() = true;
        juce::ColourGradient gradient(juce::Colour(0xffff0000), 0.0f, 0.0f, juce::Colour(0xff0000ff), 0.0f,
                                      static_cast<float>(h), false);
        gradient.addColour(1.0 / 3.0, juce::Colour(0xffd0d000));
        gradient.addColour(2.0 / 3.0, juce::Colour(0xff008000));
        SharedGradient() = gradient;
    }

    fullRect = {0, 0, getWidth(), h};
    drawRect = dirtyRect = {0, 0, getWidth(), 1};
    level = shownLevel = segments;
    peak = static_cast<int16_t>(segments + 1);
}

void RTAMeter::SetLevel(int32_t magnitude)
{
    if (segments == 0)
        resized();
    if (segments == 0)
        return;  // no height: nothing to show

    // Decibels below full scale; silence (and anything not above zero) is the bottom of the scale.
    const double x = magnitude > 0 ? kFullScaleDb - 20.0 * std::log10(static_cast<double>(magnitude))
                                   : static_cast<double>(kRangeDb);
    int L;
    if (x >= kRangeDb)
        L = segments;
    else
        L = std::max(0, std::min(static_cast<int>(x / dbPerSegment), static_cast<int>(segments)));

    const int16_t peakBefore = peak;
    if (L <= peak)
    {
        peak = static_cast<int16_t>(L);
        holdCount = 0;
    }
    else if (rtaAutoReset)
    {
        holdCount = static_cast<int16_t>(std::min(holdCount + 1, 32000));
    }

    if (L > shownLevel)
        L = shownLevel + std::min(L - shownLevel, rtaDecayRate);
    level = static_cast<int16_t>(L);

    if (holdCount > kHoldUpdates)
    {
        peak = static_cast<int16_t>(peak + 1);
        if (peak >= segments)
        {
            peak = segments;
            holdCount = 0;
            repaint(0, 2 * segments - 8, getWidth(), 8);
        }
    }

    // A bar that stands still under a line that holds looks the same: nothing to repaint.
    if (L != shownLevel || (peak < segments && peak != peakBefore))
    {
        const int y0 = 2 * std::min(std::max(peak - 6, 0), static_cast<int>(segments));
        dirtyRect = {0, y0, getWidth(), 2 * std::max(L, static_cast<int>(shownLevel)) + 2 - y0};
        if (!dirtyRect.isEmpty())
            repaint(dirtyRect);
    }
    shownLevel = static_cast<int16_t>(L);
}

void RTAMeter::ResetPeak()
{
    const int oldPeak = peak;
    peak = level;
    holdCount = kHoldUpdates + 1;
    repaint(0, 2 * oldPeak, getWidth(), 1);
}

void RTAMeter::paint(juce::Graphics& g)
{
    if (segments == 0)
        resized();

    // Painting is unclipped (the panel's bands are not clipped against each other), so the clip
    // still holds every band's strip of this repaint: keep to this meter's once, before filling.
    if (!g.reduceClipRegion(fullRect))
        return;
    g.setColour(juce::Colour(kUnlitColour));
    g.fillRect(fullRect);

    if (peak < segments)
    {
        drawRect = {0, 2 * peak, getWidth(), 1};
        FillLit(g, drawRect);
    }
    drawRect = {0, 2 * level, getWidth(), getHeight() - 2 * level};
    FillLit(g, drawRect);
}

void RTAMeter::FillLit(juce::Graphics& g, juce::Rectangle<int> area)
{
    // Only what is being repainted of these rows: an image reaching past the clip is cut to it
    // row by row.
    juce::Graphics::ScopedSaveState state(g);
    if (!g.reduceClipRegion(area))
        return;
    area = g.getClipBounds();
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int w = juce::roundToInt(static_cast<float>(getWidth()) * scale);
    const int h = juce::roundToInt(static_cast<float>(getHeight()) * scale);
    if (w <= 0 || h <= 0)
        return;
    const juce::Image& litBar = LitBar(fullRect, scale, w, h);
    // Only the rows asked for: an image drawn whole under a smaller clip costs the renderer far
    // more than the pixels it keeps.
    const auto rows = (area.toFloat() * scale).getSmallestIntegerContainer().getIntersection(litBar.getBounds());
    if (rows.isEmpty())
        return;
    g.drawImageTransformed(litBar.getClippedImage(rows),
                           juce::AffineTransform::translation(static_cast<float>(rows.getX()),
                                                              static_cast<float>(rows.getY()))
                               .scaled(1.0f / scale));
}
