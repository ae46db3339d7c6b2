// Operations of the expansion ports that the sample clock and the frequency counters use, in
// the form they take while that object is not built: no module. Each goes when its object's own
// definition lands.
#include "HalAdapter.h"

ULONG CHalVlink::GetModuleType(ULONG) { return 255; }
ULONG CHalVlink::GetAdatClockSource(ULONG) { return 0; }
HalStatus CHalVlink::SetSampleRate(ULONG) { return HAL_SUCCESS; }
