/*
 * Builds the rate list on first use, so start-up order cannot matter.
 */
#include "SampleRateNames.h"

const juce::StringArray& SampleRateNames()
{
    static const juce::StringArray names{"44.1 kHz", "48.0 kHz", "88.2 kHz", "96.0 kHz", "176.4 kHz", "192.0 kHz"};
    return names;
}
