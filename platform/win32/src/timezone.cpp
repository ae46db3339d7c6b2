/*
 * Describes the local zone by sampling its offset on 1 January and 1 July of the current year. If
 * the daylight flags differ, the flagged sample gives daylight time and the other standard time,
 * which covers both hemispheres; if they agree, the zone counts as having no daylight saving.
 */
#include <platform/win32/timezone.h>

#include <cstring>
#include <ctime>

namespace {

// The zone's offset (local minus UTC, seconds) and daylight flag at a moment of this year.
void ZoneAt(int year, int month, long* offset, bool* daylight) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month;
  t.tm_mday = 1;
  t.tm_hour = 12;
  // -1 makes mktime work out for itself whether daylight time applies.
  t.tm_isdst = -1;
  time_t when = mktime(&t);
  struct tm local {};
  localtime_r(&when, &local);
  *offset = local.tm_gmtoff;
  *daylight = local.tm_isdst > 0;
}

}  // namespace

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION tz) {
  if (tz == nullptr) return TIME_ZONE_ID_INVALID;
  std::memset(tz, 0, sizeof *tz);
  tzset();
  time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  long janOffset, julOffset;
  bool janDaylight, julDaylight;
  ZoneAt(t.tm_year + 1900, 0, &janOffset, &janDaylight);
  ZoneAt(t.tm_year + 1900, 6, &julOffset, &julDaylight);
  long standard = janDaylight ? julOffset : janOffset;
  bool hasDaylight = janDaylight != julDaylight;
  // Win32 counts the minutes from local time to UTC, hence the sign: -18000 s becomes 300.
  tz->Bias = static_cast<LONG>(-standard / 60);
  const char16_t kStandard[] = u"Standard Time";
  std::memcpy(tz->StandardName, kStandard, sizeof kStandard);
  if (!hasDaylight) return TIME_ZONE_ID_UNKNOWN;
  long daylight = janDaylight ? janOffset : julOffset;
  const char16_t kDaylight[] = u"Daylight Time";
  std::memcpy(tz->DaylightName, kDaylight, sizeof kDaylight);
  // Only "has daylight saving" is told; the change dates are not modelled.
  tz->DaylightDate.wMonth = static_cast<WORD>(janDaylight ? 10 : 3);
  tz->StandardDate.wMonth = static_cast<WORD>(janDaylight ? 4 : 11);
  // A daylight offset of -14400 against -18000 gives -60.
  tz->DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
  return t.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}
