// Tests: a wave miniport (WaveRT or WavePci) of a given device index fails its Init, so that the
// start-up's handling of a failing wave subdevice can be seen. The wave miniports ask
// VornStandInWaveInitFails in their Init.
#pragma once

#include <platform/portcls.h>

// The wave miniport of that device index fails its Init (-1: none does).
void VornStandInFailWaveInit(LONG deviceIndex);
bool VornStandInWaveInitFails(LONG deviceIndex);
