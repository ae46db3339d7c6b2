// Line LINE_VESTRA of the card mixer: the converter's own settings, its channels' meters and
// overload counters, its output mixer and the converter's shared block.
#include "HalConverterLink.h"

HalStatus CHalConverterLink::GetControl(USHORT, USHORT, PVOID, ULONG) { return HAL_NOT_SUPPORTED; }
HalStatus CHalConverterLink::SetControl(USHORT, USHORT, ULONG) { return HAL_NOT_SUPPORTED; }
