// Operations of the converter link, the digital I/O and the expansion ports that the sample
// clock and the frequency counters use, in the form they take while those objects are not built:
// no converter, no module, every digital input locked. Each goes when its object's own
// definition lands.
#include "HalAdapter.h"

HalStatus CHalConverterLink::GetDeviceId(ULONG* id) {
  if (id != nullptr) *id = 0;
  return HAL_SUCCESS;
}
HalStatus CHalConverterLink::SetClockSource(ULONG) { return HAL_SUCCESS; }
HalStatus CHalConverterLink::GetClockSource(ULONG* value) {
  if (value != nullptr) *value = 0;
  return HAL_SUCCESS;
}
HalStatus CHalConverterLink::SetRate(ULONG) { return HAL_SUCCESS; }
bool CHalConverterLink::IsClockUnlocked() { return true; }
HalStatus CHalConverterLink::SetCadenzoEnable(ULONG) { return HAL_SUCCESS; }
HalStatus CHalConverterLink::GetCadenzoEnable(ULONG* on) {
  if (on != nullptr) *on = 0;
  return HAL_SUCCESS;
}
HalStatus CHalConverterLink::GetCadenzoStatus(ULONG* status) {
  if (status != nullptr) *status = 0;
  return HAL_SUCCESS;
}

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
