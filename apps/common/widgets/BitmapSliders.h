// Sliders that draw themselves from images instead of the look-and-feel: the pan knob of a strip
// (PannerSliderBitmap) and the vertical volume fader with its track and dB ticks
// (SliderFaderBitmap). Range, interval, double-click value, text box and listeners are ordinary
// juce::Slider behaviour set up by the owner; these classes add painting, the images and setters
// that never notify listeners, so a value read back from the hardware is not sent out again as a
// user change. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PannerSliderBitmap : public juce::Slider
{
public:
    // Rotary vertical drag, no text box, no images.
    PannerSliderBitmap();
    ~PannerSliderBitmap() override;

    // Replaces the knob (drawn rotated) and the background (drawn unrotated behind it). No repaint.
    void SetImages(const juce::Image& knob, const juce::Image& background);

    // Sets the value without notifying listeners and repaints, unless it equals the current value
    // (a NaN on either side counts as different).
    void SetValueAndRepaint(double value);

    void paint(juce::Graphics& g) override;

    // Angle in radians the knob is drawn at for the current value (0 for a value that gives no
    // finite angle, such as a maximum of 0).
    float KnobAngle() const;

    const juce::Image& GetKnobImage() const { return knobImage; }
    const juce::Image& GetBackgroundImage() const { return backgroundImage; }

    // Full turn either way from the centre: 0.8 pi (144 degrees).
    static constexpr float kMaxAngle = 2.5132742f;

private:
    juce::Image knobImage;
    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PannerSliderBitmap)
};

class SliderFaderBitmap : public juce::Slider
{
public:
    enum FaderColourIds
    {
        tickColourId = 0x1001800,          // ticks of an unselected fader
        tickSelectedColourId = 0x1001801,  // ticks of the selected fader
    };

    // Linear vertical, no text box, no thumb, not selected.
    SliderFaderBitmap();
    ~SliderFaderBitmap() override;

    // Takes the thumb image. Its travel (top at the maximum, bottom at the minimum) is fixed from
    // the fader's height now, so call it once the fader has its final size; a later resize keeps
    // the travel until the thumb is set again.
#if VORN_REMOTE_BUILD
    void SetThumbImage(const juce::Image& image, int left);
#else
    void SetThumbImage(const juce::Image& image);
#endif

    // Sets the value and repaints unless it equals the current value (a NaN on either side counts
    // as different). The mixer build never notifies listeners; the remote build passes the given
    // notification to the slider.
#if VORN_REMOTE_BUILD
    void SetValueAndRepaint(double value, juce::NotificationType notification);
#else
    void SetValueAndRepaint(double value);
#endif

    // Picks the tick colour; repaints only when the flag changes.
    void SetSelected(bool selected);
    bool IsSelected() const { return selected; }

    void paint(juce::Graphics& g) override;

    // Position of a value along the travel: 0 at the maximum, 1 at the minimum, 0.5 when the
    // range is empty.
    double PositionOf(double value) const;
    // Top of the thumb for the current value, or nothing when the value has no finite position.
    std::optional<int> ThumbY() const;

    float GetThumbTop() const { return thumbTop; }
    float GetThumbTravel() const { return thumbTravel; }
    int GetThumbLeft() const { return thumbLeft; }

private:
    juce::Image thumbImage;
    float thumbTop = 0.0f;
    float thumbTravel = 0.0f;
    int thumbLeft = 0;
    bool selected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SliderFaderBitmap)
};
