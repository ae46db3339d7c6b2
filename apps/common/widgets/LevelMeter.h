// Segmented peak meter of the input, play and output strips: a column (or row) of 1-pixel segments
// with a 2-pixel pitch, green with a yellow loud end, a peak marker that holds and then falls, and
// on vertical meters a clip box above the segments that counts overloads. The owner calls SetLevel
// every poll with the channel's linear peak (2^19 = full scale) and, where the strip has one,
// SetOverload with the channel's overload flag. Only the changed area is repainted.
//
// Mixer build: a 60 dB scale. Remote build: 66-segment meters (longest side 151 or 152 pixels)
// use a fixed threshold table down to -48 dB; other sizes use a 70 dB scale.
//
// Segment 0 is the loudest: the top segment of a vertical meter, the rightmost of a horizontal one.
// Segment i is lit when i >= the unlit count. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class LevelMeter : public juce::Component
{
public:
    LevelMeter();
    ~LevelMeter() override;

    // level: linear peak, 524288 (2^19) = full scale, 0 = silence.
    void SetLevel(int level);
    // One poll's overload flag.
    void SetOverload(bool overloaded);

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The millisecond counter the overload timing reads (juce::Time::getMillisecondCounter unless
    // replaced, e.g. by a test).
    void SetMillisecondCounter(std::function<uint32_t()> counter);

    // Display state.
    int GetSegmentCount() const { return segmentCount; }
    int GetUnlit() const { return unlit; }
    int GetPeak() const { return peak; }
    int GetHoldCounter() const { return holdCounter; }
    int GetOverloadCount() const { return overloadCount; }
    int GetYellowLimit() const { return yellowLimit; }
    bool IsVertical() const { return vertical; }

    static constexpr int kFullScale = 1 << 19;
    static constexpr int kMaxOverloadCount = 99;
    static constexpr uint32_t kOverloadClearMs = 2000;
    static constexpr int kHoldCalls = 63;  // SetLevel calls the peak marker holds for
#if VORN_REMOTE_BUILD
    static constexpr int kTableSegments = 66;
    static constexpr int kTableEntries = 70;
    // Level at which segment i of a 66-segment meter lights.
    static int Threshold(int index);
#endif

private:
    void PaintSegments(juce::Graphics& g, int thickness);
    void PaintClipBox(juce::Graphics& g, int thickness);
    void PaintSegment(juce::Graphics& g, int index, bool lit, int thickness);
    int UnlitForLevel(int level) const;
#if VORN_REMOTE_BUILD
    bool TableMode() const { return segmentCount == kTableSegments; }
#endif

    uint32_t colourInUse = 0;
    bool showClipBox = true;
    int16_t clipBoxSize = 16;
    uint32_t lastOverloadTime = 0;
    int16_t segmentOrigin = 18;
    int16_t overloadCount = 0;
    bool vertical = true;
    int16_t segmentCount = 0;
    int16_t unlit = 0;
    int16_t lastPaintedUnlit = 0;
    int16_t yellowLimit = 0;
    int16_t holdCounter = 0;
    int16_t peak = 0;
    std::function<uint32_t()> millisecondCounter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LevelMeter)
};
