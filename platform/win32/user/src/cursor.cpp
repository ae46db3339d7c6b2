/*
 * Swaps the current cursor handle atomically, hands back the one before, and records a change when
 * the cursor turns to or from wait.
 */
#include <platform/win32/cursor.h>

#include <atomic>

#include "user_internal.h"

namespace {
std::atomic<HCURSOR> gCursor{nullptr};

bool IsWait(HCURSOR c) { return c == LoadCursorW(nullptr, IDC_WAIT); }
}  // namespace

HCURSOR SetCursor(HCURSOR hCursor) {
  HCURSOR before = gCursor.exchange(hCursor);
  if (IsWait(before) != IsWait(hCursor)) vorn::win32::user::Record(IsWait(hCursor) ? "cursor wait" : "cursor arrow");
  return before;
}

HCURSOR GetCursor() { return gCursor.load(); }
