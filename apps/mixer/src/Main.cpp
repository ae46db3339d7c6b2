// VornMixer: the card mixer program.
#include "VornMixerApplication.h"

START_JUCE_APPLICATION(VornMixerApplication)
