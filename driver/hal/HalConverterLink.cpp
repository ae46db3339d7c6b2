#include "HalConverterLink.h"

HalStatus CHalConverterLink::Open(CHalAdapter* adapter) {
  m_Adapter = adapter;
  return HAL_SUCCESS;
}

HalStatus CHalConverterLink::Close() { return HAL_SUCCESS; }
HalStatus CHalConverterLink::Poll() { return HAL_SUCCESS; }
HalStatus CHalConverterLink::GetControl(USHORT, USHORT, PVOID, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::SetControl(USHORT, USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::SetDefaults() { return HAL_SUCCESS; }

// Skeleton: the link's commands and blocks come with the converter link; until then they refuse
// and the identity reads 0.
HalStatus CHalConverterLink::Command3() { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::Command5() { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::Command6or7() { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::Command8or9() { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::Command10() { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::Command11() { return HAL_NOT_SUPPORTED; }
UCHAR CHalConverterLink::GetCommandStatus() { return 0; }
UCHAR CHalConverterLink::GetLinkStatusHigh() { return 0; }
HalStatus CHalConverterLink::WriteBlock(const UCHAR*, ULONG length) {
  return length == 128 ? HAL_NOT_SUPPORTED : HAL_BAD_ARGUMENT;
}
HalStatus CHalConverterLink::ReadBlock(PUCHAR data) {
  for (ULONG i = 0; i < 128; ++i) data[i] = 0;
  return HAL_NOT_SUPPORTED;
}
HalStatus CHalConverterLink::SetOption16(bool) { return HAL_NOT_SUPPORTED; }
ULONG CHalConverterLink::GetSerialNumber() const { return 0; }
USHORT CHalConverterLink::GetPcbRevision() const { return 0; }
USHORT CHalConverterLink::GetFirmwareRevision() const { return 0; }
ULONG CHalConverterLink::GetFirmwareSubRevision() const { return 0; }

void CHalConverterLink::DeviceStarted(ULONG) {}

void CHalConverterLink::DeviceStopped(ULONG) {}
