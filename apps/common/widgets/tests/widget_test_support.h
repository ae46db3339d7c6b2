// Helpers of the widget tests: painting a component into an image, reading pixels, watching
// repaints.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace widget_test {

// Paints the component (and its children) into a transparent ARGB image of its size.
inline juce::Image Paint(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, std::max(component.getWidth(), 1),
                      std::max(component.getHeight(), 1), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, true);
    return image;
}

inline uint32_t Pixel(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB();
}

// True when every pixel of the area has the colour.
inline bool AreaIs(const juce::Image& image, juce::Rectangle<int> area, uint32_t argb)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (Pixel(image, x, y) != argb)
                return false;
    return true;
}

// Channel-wise closeness (gradient ends, anti-aliased text).
inline bool Near(uint32_t a, uint32_t b, int tolerance = 2)
{
    for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
            tolerance)
            return false;
    return true;
}

// Pixels of the area within the tolerance of the colour.
inline int CountNear(const juce::Image& image, juce::Rectangle<int> area, uint32_t argb,
                     int tolerance = 0)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += Near(Pixel(image, x, y), argb, tolerance);
    return n;
}

// Records the repaints a visible component asks for. Installed as the component's cached image,
// which JUCE tells about every repaint; the component owns it.
class RepaintSpy : public juce::CachedComponentImage
{
public:
    static RepaintSpy& Attach(juce::Component& component)
    {
        auto* spy = new RepaintSpy();
        component.setVisible(true);
        component.setCachedComponentImage(spy);
        spy->Clear();  // attaching repaints once
        return *spy;
    }

    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        ++whole;
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return true;
    }
    void releaseResources() override {}

    int Count() const { return whole + static_cast<int>(areas.size()); }
    void Clear()
    {
        whole = 0;
        areas.clear();
    }

    int whole = 0;                              // repaints of the whole component
    std::vector<juce::Rectangle<int>> areas;    // repaints of a part (already cut to the bounds)
};

// Counts listener calls of a slider.
struct SliderCounter : juce::Slider::Listener
{
    void sliderValueChanged(juce::Slider*) override { ++changes; }
    int changes = 0;
};

}  // namespace widget_test
