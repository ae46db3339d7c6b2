/*
 * Implements the Win32 event and wait calls over sharedobj::Event objects that are backed by a
 * file descriptor. Creating or opening puts an EventHandle into the handle table, and the set,
 * reset and wait calls look it up again, so a handle that is not an event is refused as invalid.
 * Waits alternate between trying the events and sleeping on their sequence words.
 * DuplicateEventFile hands out a separate descriptor, both to the host and to EventOfHandle, so
 * the receiver does not depend on the handle staying open.
 */
#include <platform/win32/synchapi.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/hostlink/program_link.h>
#include <platform/registry.h>
#include <platform/shared_event.h>
#include <platform/win32/handles.h>

#include "synch_internal.h"

namespace vorn::win32 {
namespace {

// The pointer must be non-null, since event() dereferences it unchecked; NewEvent and
// ExistingEvent test for null before they build one.
class EventHandle : public HandleObject {
 public:
  explicit EventHandle(std::shared_ptr<sharedobj::Event> event) : event_(std::move(event)) {}
  sharedobj::Event& event() { return *event_; }

 private:
  std::shared_ptr<sharedobj::Event> event_;
};

// "Global\X" and "Local\X" name X, as on a machine with one session.
std::string ObjectName(const std::string& name) {
  // At most one prefix is cut and case matters: "Global\Local\X" becomes "Local\X".
  for (const char* prefix : {"Global\\", "Local\\"}) {
    const std::string p = prefix;
    if (name.compare(0, p.size(), p) == 0) return name.substr(p.size());
  }
  return name;
}

DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES: case EPERM: return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: case ENOMEM: return ERROR_NO_SYSTEM_RESOURCES;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// The host asks for the event behind a handle that this program passed in a request.
void ServeHandlesToTheHost() {
  static std::once_flag once;
  // Registered on the first create or open, before a handle from here can reach the host;
  // call_once keeps racing threads from doing it twice.
  std::call_once(once, [] { hostlink::SetProgramHandleResolver(&DuplicateEventFile); });
}

HANDLE NewEvent(bool manualReset, bool initialState, const std::string* name) {
  ServeHandlesToTheHost();
  bool existed = false;
  int error = 0;
  std::shared_ptr<sharedobj::Event> e =
      sharedobj::Event::Create(name != nullptr ? ObjectName(*name) : std::string(), manualReset, initialState, &existed, &error);
  if (e == nullptr) {
    SetLastError(ErrorOfErrno(error));
    return nullptr;
  }
  HANDLE h = InsertHandle(std::make_shared<EventHandle>(std::move(e)));
  // An existing name still gives a valid handle, and the last error is the only sign of it. It is
  // set on both paths, or a stale ERROR_ALREADY_EXISTS would look like a reused event.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE ExistingEvent(const std::string& name) {
  ServeHandlesToTheHost();
  int error = 0;
  std::shared_ptr<sharedobj::Event> e = sharedobj::Event::Open(ObjectName(name), &error);
  if (e == nullptr) {
    SetLastError(ErrorOfErrno(error));
    return nullptr;
  }
  return InsertHandle(std::make_shared<EventHandle>(std::move(e)));
}

std::shared_ptr<EventHandle> EventOf(HANDLE h) { return LookupHandleAs<EventHandle>(h); }

}  // namespace

// The caller owns the descriptor and has to close it. A bad handle leaves *fd untouched; a failed
// duplication makes it negative. Close-on-exec keeps the copy out of programs started later by
// exec.
NTSTATUS DuplicateEventFile(HANDLE handle, int* fd) {
  std::shared_ptr<EventHandle> e = EventOf(handle);
  if (e == nullptr) return STATUS_INVALID_HANDLE;
  *fd = fcntl(e->event().fd(), F_DUPFD_CLOEXEC, 0);
  return *fd >= 0 ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
}

std::shared_ptr<sharedobj::Event> EventOfHandle(HANDLE handle) {
  std::shared_ptr<EventHandle> e = EventOf(handle);
  if (e == nullptr) return nullptr;
  // Shares the object, not the handle: the event stays usable while the caller holds it.
  int fd = -1;
  // The handle is looked up again here, so one closed since the check above also ends in null.
  if (!NT_SUCCESS(DuplicateEventFile(handle, &fd))) return nullptr;
  return sharedobj::Event::Adopt(fd);
}

}  // namespace vorn::win32

using vorn::win32::EventOf;

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  std::string name = lpName != nullptr ? vorn::registry::ToUtf8(lpName) : std::string();
  return vorn::win32::NewEvent(bManualReset != FALSE, bInitialState != FALSE, lpName != nullptr && !name.empty() ? &name : nullptr);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  std::string name = lpName != nullptr ? lpName : "";
  return vorn::win32::NewEvent(bManualReset != FALSE, bInitialState != FALSE, !name.empty() ? &name : nullptr);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR lpName) {
  if (lpName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return vorn::win32::ExistingEvent(vorn::registry::ToUtf8(lpName));
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) {
  if (lpName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return vorn::win32::ExistingEvent(lpName);
}

BOOL SetEvent(HANDLE hEvent) {
  auto e = EventOf(hEvent);
  if (e == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->event().Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto e = EventOf(hEvent);
  if (e == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  e->event().Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // The handles are held for the wait: closing one meanwhile does not pull the object away.
  std::vector<std::shared_ptr<vorn::win32::EventHandle>> held;
  for (DWORD i = 0; i < nCount; ++i) {
    held.push_back(EventOf(lpHandles[i]));
    if (held.back() == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  timespec deadline{};
  if (dwMilliseconds != INFINITE) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += dwMilliseconds / 1000;
    // 1500 ms adds 1 s and 500000000 ns; a sum of a billion or more carries one second, as a
    // timespec needs tv_nsec below that.
    deadline.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_sec++;
      deadline.tv_nsec -= 1000000000;
    }
  }
  std::vector<std::atomic<uint32_t>*> words;
  for (auto& h : held) words.push_back(h->event().SequenceWord());
  std::vector<uint32_t> seen(words.size());
  for (;;) {
    // The sequences first: a set after the look below ends the sleep at once.
    for (size_t i = 0; i < words.size(); ++i) seen[i] = words[i]->load();
    if (!bWaitAll) {
      // The lowest index that can be taken wins, and the events after it are left alone.
      for (DWORD i = 0; i < nCount; ++i) {
        if (held[i]->event().TryTake()) return WAIT_OBJECT_0 + i;
      }
    } else {
      // Looking first avoids taking some events while another is plainly unset. Another waiter can
      // still win one before TryTake reaches it; then those taken are given back and the wait goes
      // on.
      bool all = true;
      for (auto& h : held) all = all && h->event().State() != 0;
      DWORD taken = 0;
      while (all && taken < nCount && held[taken]->event().TryTake()) ++taken;
      if (all && taken == nCount) return WAIT_OBJECT_0;
      while (taken > 0) held[--taken]->event().GiveBack();
    }
    // A zero timeout gets exactly one look and never sleeps.
    if (dwMilliseconds == 0) return WAIT_TIMEOUT;
    if (!vorn::sharedobj::WaitForChange(words, seen, dwMilliseconds == INFINITE ? nullptr : &deadline)) {
      return WAIT_TIMEOUT;
    }
  }
}
