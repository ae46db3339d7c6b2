// The analyser view of one converter page: two groups of 30 third-octave band bars (left and
// right channel) fed from the converter's band registers, the button that picks the signal point
// the converter analyses, scale, peak-hold and fall-rate controls, and the monitor and phones
// faders with their mutes. The main component calls timerCallback on each of its refreshes while
// the view is shown; the panel's own timer never runs. Gestures write single registers at once.
// Message thread only.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "KestListOwner.h"
#include "PopupMeterSource.h"
#include "RTAMeter.h"
#include "widgets/BitmapSliders.h"
#include "widgets/Buttons.h"

class CMidiDevice;

// The analyser source register 21 names (bit 5 input side, bits 0-4 the left channel's code), or
// current when its code pair names none (inputs 2-5).
int MeterSourceFromRegister(uint8_t value, int current);
// The multiplier of the band magnitudes for a scale of scaleDb decibels: 10^(scaleDb/20).
float RtaScaleFactor(int scaleDb);
// A band register value (16-bit) as the bar's linear magnitude (2^19 = full scale) at the scale.
int32_t RtaBandMagnitude(uint16_t value, float scaleFactor);

class MetersRTA : public juce::Component,
                  public juce::Timer,
                  public MeterSelector,
                  public juce::Slider::Listener,
                  public juce::Button::Listener
{
public:
    static constexpr int kBands = 30;

    MetersRTA(KestListOwner* owner, uint8_t deviceIndex);
    ~MetersRTA() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // The refresh: source, bands, then (while no mouse button is held) the faders and mutes.
    void timerCallback() override;
    int GetMeterSource() override { return meterSource; }
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    // "RTAScale", "RTAAutoReset", "RTADecayRate" of the program's properties file.
    void LoadSettings(juce::PropertiesFile& properties);
    void SaveSettings(juce::PropertiesFile& properties);

    // The page's converter, or none.
    CMidiDevice* GetDevice() const;

    // Shows the source popup as the modal dialog "RTA Meter Source" over the panel and returns
    // the dialog's result. Tests put their own in its place (and back with nullptr).
    using SourceDialog = std::function<int(PopupMeterSource& popup, MetersRTA& panel)>;
    static void SetSourceDialog(SourceDialog dialog);

    // Parts, for the main component's layout and for tests.
    int GetScaleDb() const { return scaleDb; }
    float GetScaleFactor() const { return scaleFactor; }
    RTAMeter& LeftMeter(int band) { return leftMeters[static_cast<size_t>(band)]; }
    RTAMeter& RightMeter(int band) { return rightMeters[static_cast<size_t>(band)]; }
    juce::TextButton& SourceButton() { return sourceButton; }
    juce::ImageButton& ScaleUpButton() { return scaleUpButton; }
    juce::ImageButton& ScaleDownButton() { return scaleDownButton; }
    juce::TextButton& ResetButton() { return resetButton; }
    juce::TextButton& AutoButton() { return autoButton; }
    juce::TextButton& ManualButton() { return manualButton; }
    juce::TextButton& DecayButton(int rate) { return decayButtons[static_cast<size_t>(rate - 1)]; }
    SliderFaderBitmap& MonitorFader() { return monitorFader; }
    SliderFaderBitmap& PhonesFader() { return phonesFader; }
    Indicator& MonitorValue() { return monitorValue; }
    Indicator& PhonesValue() { return phonesValue; }
    VornButton& MonitorMuteButton() { return monitorMuteButton; }
    VornButton& PhonesMuteButton() { return phonesMuteButton; }

private:
    void SetScale(int db);
    // Lights the peak-hold and fall-rate buttons of the process-wide state.
    void ShowSharedState();
    static void ShowSharedStateEverywhere();
    void RefreshVolume(CMidiDevice& device, uint16_t reg, SliderFaderBitmap& fader, Indicator& value);
    void Mute(VornButton& button, int firstChannel);

    KestListOwner* owner;
    uint8_t deviceIndex;
    int meterSource = 2;
    uint8_t sourceIsInput = 0;
    int16_t sourceChannel = 0;
    float scaleFactor = 1.0f;
    int16_t scaleDb = 3;

    std::array<RTAMeter, kBands> leftMeters;
    std::array<RTAMeter, kBands> rightMeters;
    juce::TextButton sourceButton;
    juce::ImageButton scaleUpButton;
    juce::ImageButton scaleDownButton;
    juce::TextButton resetButton;
    juce::TextButton autoButton;
    juce::TextButton manualButton;
    juce::Label peakHoldLabel;
    SliderFaderBitmap monitorFader;
    SliderFaderBitmap phonesFader;
    Indicator monitorValue;
    Indicator phonesValue;
    VornButton monitorMuteButton;
    VornButton phonesMuteButton;
    Indicator monitorCaption;
    Indicator phonesCaption;
    std::array<juce::TextButton, 3> decayButtons;
    juce::Label decayLabel;
    std::unique_ptr<juce::Drawable> leftBandLabels;
    std::unique_ptr<juce::Drawable> rightBandLabels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MetersRTA)
};
