// Between the Win32 stand-in's parts: events for the completion of overlapped requests.
#pragma once

#include <memory>

#include <platform/shared_event.h>
#include <platform/wintypes.h>

namespace vorn::win32 {

// The shared event behind an event handle (its own reference, usable after the handle closes);
// null when the handle is not an event.
std::shared_ptr<sharedobj::Event> EventOfHandle(HANDLE handle);

}  // namespace vorn::win32
