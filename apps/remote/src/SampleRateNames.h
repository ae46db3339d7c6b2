#pragma once
// The sample-rate names the toolbar's rate box shows, by the converter's sample-rate index.
#include <juce_core/juce_core.h>

// "44.1 kHz" ... "192.0 kHz" for rate indexes 0..5; built once and kept for the program's run.
const juce::StringArray& SampleRateNames();
