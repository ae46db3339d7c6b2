// The wave miniports' Init failure for tests (see VornMiniports.h).
#include "VornMiniports.h"

namespace {
volatile LONG gFailingWaveIndex = -1;
}  // namespace

void VornStandInFailWaveInit(LONG deviceIndex) { InterlockedExchange(&gFailingWaveIndex, deviceIndex); }

bool VornStandInWaveInitFails(LONG deviceIndex) {
  return deviceIndex >= 0 && InterlockedCompareExchange(&gFailingWaveIndex, -1, -1) == deviceIndex;
}
