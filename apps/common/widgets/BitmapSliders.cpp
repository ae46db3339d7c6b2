#include "widgets/BitmapSliders.h"

#include <cmath>

namespace {

// Draws an image through a transform; an empty image or an empty clip draws nothing.
void DrawImage(juce::Graphics& g, const juce::Image& image, const juce::AffineTransform& transform)
{
    if (image.isNull() || g.isClipEmpty())
        return;
    g.drawImageTransformed(image, transform, false);
}

// The value differs from the slider's, counting any NaN as a difference.
bool Differs(double current, double value)
{
    return std::isnan(current) || std::isnan(value) || current != value;
}

constexpr double kMaxTicks = 100000.0;

}  // namespace

// ---------------------------------------------------------------------------------------------
// PannerSliderBitmap

PannerSliderBitmap::PannerSliderBitmap()
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
{
}

PannerSliderBitmap::~PannerSliderBitmap() = default;

void PannerSliderBitmap::SetImages(const juce::Image& knob, const juce::Image& background)
{
    if (knobImage != knob)
        knobImage = knob;
    if (backgroundImage != background)
        backgroundImage = background;
}

void PannerSliderBitmap::SetValueAndRepaint(double value)
{
    if (!Differs(getValue(), value))
        return;
    setValue(value, juce::dontSendNotification);
    repaint();
}

float PannerSliderBitmap::KnobAngle() const
{
    // A maximum of 0 or a NaN value has no angle: leave the knob upright.
    const float angle = static_cast<float>(getValue() / getMaximum()) * kMaxAngle;
    return std::isfinite(angle) ? angle : 0.0f;
}

void PannerSliderBitmap::paint(juce::Graphics& g)
{
    DrawImage(g, backgroundImage, juce::AffineTransform());

    // The knob sits in the top w x w square and turns about its centre.
    const float pivot = static_cast<float>(getWidth()) / 2.0f;
    DrawImage(g, knobImage, juce::AffineTransform::rotation(KnobAngle(), pivot, pivot));
}

// ---------------------------------------------------------------------------------------------
// SliderFaderBitmap

SliderFaderBitmap::SliderFaderBitmap()
    : juce::Slider(juce::Slider::LinearVertical, juce::Slider::NoTextBox)
{
    setColour(tickColourId, juce::Colour(0xff676767));
    setColour(tickSelectedColourId, juce::Colour(0xff1d1d1d));
}

SliderFaderBitmap::~SliderFaderBitmap() = default;

#if VORN_REMOTE_BUILD
void SliderFaderBitmap::SetThumbImage(const juce::Image& image, int left)
#else
void SliderFaderBitmap::SetThumbImage(const juce::Image& image)
#endif
{
    thumbImage = image;
#if VORN_REMOTE_BUILD
    thumbLeft = left;
#else
    thumbLeft = 0;
#endif
    thumbTop = 0.0f;
    thumbTravel = static_cast<float>(getHeight() - image.getHeight());  // a null image is 0 high
}

#if VORN_REMOTE_BUILD
void SliderFaderBitmap::SetValueAndRepaint(double value, juce::NotificationType notification)
#else
void SliderFaderBitmap::SetValueAndRepaint(double value)
#endif
{
    if (!Differs(getValue(), value))
        return;
#if VORN_REMOTE_BUILD
    setValue(value, notification);
#else
    setValue(value, juce::dontSendNotification);
#endif
    repaint();
}

void SliderFaderBitmap::SetSelected(bool newSelected)
{
    if (selected == newSelected)
        return;
    selected = newSelected;
    repaint();
}

double SliderFaderBitmap::PositionOf(double value) const
{
    const double minimum = getMinimum();
    const double maximum = getMaximum();
    if (maximum <= minimum)
        return 0.5;
    return 1.0 - (value - minimum) / (maximum - minimum);
}

std::optional<int> SliderFaderBitmap::ThumbY() const
{
    const float y = static_cast<float>(thumbTravel * PositionOf(getValue()) + thumbTop);
    // A NaN value, or one far outside any drawable range, has no place on the track.
    if (!std::isfinite(y) || std::fabs(y) > 1.0e6f)
        return std::nullopt;
    return static_cast<int>(y);
}

void SliderFaderBitmap::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int halfW = w / 2;
    const int thumbH = thumbImage.getHeight();
    const int trackTop = thumbH / 2 - 2;

    // The background stays transparent.

    g.setColour(juce::Colour(0xff272727));
    g.fillRect(halfW - 1, trackTop, 2, h - thumbH + 1);

    g.setColour(juce::Colour(0xff1d1d1d));
    g.drawRect(halfW - 2, thumbH / 2 - 3, 4, h - thumbH + 3, 1);

    // Ticks every 3 units from the maximum down, long ones where the value is a multiple of 12,
    // at the height of the thumb's centre for that value.
    g.setColour(findColour(selected ? tickSelectedColourId : tickColourId));
    const double minimum = getMinimum();
    const double maximum = getMaximum();
    if (std::isfinite(minimum) && std::isfinite(maximum) && maximum >= minimum)
    {
        // A range too wide for 3-unit steps to be drawn (or counted) gets no ticks at all.
        const double steps = std::floor((maximum - minimum) / 3.0);
        const int count = steps < kMaxTicks ? static_cast<int>(steps) + 1 : 0;
        for (int k = 0; k < count; ++k)
        {
            const double v = maximum - 3.0 * k;
            const int left = (static_cast<int>(v) % 12 == 0) ? 0 : halfW - 5;
            const float y = static_cast<float>(thumbTravel * PositionOf(v) + thumbTop);
            if (!std::isfinite(y) || std::fabs(y) > 1.0e6f)
                continue;
            const int tickY = static_cast<int>(y) + trackTop;
            if (left < halfW - 2)
                g.fillRect(static_cast<float>(left), static_cast<float>(tickY),
                           static_cast<float>(halfW - 2 - left), 1.0f);
        }
    }

    if (const auto y = ThumbY())
        DrawImage(g, thumbImage,
                  juce::AffineTransform::translation(static_cast<float>(thumbLeft),
                                                     static_cast<float>(*y)));
}
