// The process's table of Win32 handles. Every kind of object a handle can stand for (device files)
// derives from HandleObject. A call that uses a handle takes a reference for its duration, so
// closing a handle while another thread is inside a call on it is safe: the object goes when the
// last of them lets go.
#pragma once

#include <memory>

#include <platform/wintypes.h>

namespace vorn::win32 {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // The handle was closed; calls already inside the object may still be running.
  virtual void OnHandleClosed() {}
  // The handle was closed and no call is inside the object any more: what it holds is let go
  // now. A Win32 error when that failed in a way the caller must hear of, else 0.
  virtual DWORD Release() { return 0; }
};

// Enters `object` in the table and returns its new handle (never null, never INVALID_HANDLE_VALUE,
// never a value given out before).
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);

// The object behind `handle`, or null for a handle that is not open.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);

// Takes `handle` out of the table and returns its object, or null for a handle that is not open.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

// The object behind `handle` when it is of kind T, else null.
template <typename T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace vorn::win32
