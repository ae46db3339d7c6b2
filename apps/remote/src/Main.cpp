// KestRemote: the converter remote-control program.
#include "KestRemoteApplication.h"

START_JUCE_APPLICATION(KestRemoteApplication)
