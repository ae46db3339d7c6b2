// One band bar of the analyser panel: a vertical bar on a 48 dB scale with 2-pixel segments, a
// fall limit per update and a peak line that holds, then falls. The panel calls SetLevel once per
// band on every refresh, so fall and hold times count refreshes. Only the strip that changed is
// repainted. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

// Shared by every meter of the process and set by the analyser panels: whether peak lines fall
// by themselves after their hold (true) or hold until reset, and the most segments a bar may fall
// per update (1, 2 or 3).
extern bool rtaAutoReset;
extern int rtaDecayRate;

class RTAMeter : public juce::Component
{
public:
    RTAMeter();
    ~RTAMeter() override;

    // magnitude: linear, 524288 (2^19) = full scale; zero or below is silence.
    void SetLevel(int32_t magnitude);
    // The peak line jumps to the bar and starts falling at the next update.
    void ResetPeak();

    void paint(juce::Graphics& g) override;
    void resized() override;

    int16_t GetSegments() const { return segments; }
    float GetDbPerSegment() const { return dbPerSegment; }
    int16_t GetLevel() const { return level; }
    int16_t GetPeak() const { return peak; }
    int16_t GetHoldCount() const { return holdCount; }

    static constexpr int kFullScale = 1 << 19;
    static constexpr float kRangeDb = 48.0f;
    static constexpr int kHoldUpdates = 125;
    static constexpr uint32_t kUnlitColour = 0xff004000;

    // The lit bars' gradient (red at the top to blue at the bottom), built by the first meter laid
    // out in the process, from its height.
    static const juce::ColourGradient& Gradient();

private:
    void FillLit(juce::Graphics& g, juce::Rectangle<int> area);

    juce::Rectangle<int> drawRect;
    juce::Rectangle<int> dirtyRect;
    juce::Rectangle<int> fullRect;
    float dbPerSegment = 0.0f;
    int16_t segments = 0;
    int16_t level = 0;
    int16_t shownLevel = 0;
    int16_t holdCount = 0;
    int16_t peak = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RTAMeter)
};
