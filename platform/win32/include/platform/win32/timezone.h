// The system's time zone: GetTimeZoneInformation, from the host's zone (TZ and the zone
// database). The zone's daylight-saving change dates are not modelled: a zone with daylight
// saving time has a non-zero DaylightDate.wMonth, and the result says which of the two applies
// now.
#pragma once

#include <platform/win32/files.h>  // SYSTEMTIME
#include <platform/wintypes.h>

typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes, UTC = local time + bias
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;  // wMonth 0: the zone has no daylight saving time
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

#define TIME_ZONE_ID_UNKNOWN 0UL
#define TIME_ZONE_ID_STANDARD 1UL
#define TIME_ZONE_ID_DAYLIGHT 2UL
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFUL

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation);
