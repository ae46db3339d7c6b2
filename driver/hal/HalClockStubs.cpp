// Operations of the digital I/O and the expansion ports that the sample
// clock and the frequency counters use, in the form they take while those objects are not built:
// no module, every digital input locked. Each goes when its object's own
// definition lands.
#include "HalAdapter.h"

HalStatus CHalAesIO::GetDigitalInRate(ULONG pair, ULONG* rate) {
  if (rate == nullptr) return HAL_BAD_ARGUMENT;
  *rate = 0;
  ULONG measured = 0;
  m_Adapter->GetFrequencyCounter(5 + pair, &measured);
  return m_Adapter->MeasureToNominalRate(measured, rate, nullptr);
}
bool CHalAesIO::IsInputLocked(ULONG) { return true; }
HalStatus CHalAesIO::BuildChannelStatus(ULONG) { return HAL_SUCCESS; }

ULONG CHalVlink::GetModuleType(ULONG) { return 255; }
ULONG CHalVlink::GetAdatClockSource(ULONG) { return 0; }
HalStatus CHalVlink::SetSampleRate(ULONG) { return HAL_SUCCESS; }
