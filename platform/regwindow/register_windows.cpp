/*
 * Routes each register access either to the routines of the window that holds the address or to
 * plain volatile memory. Attach and Detach change one process-wide table under an exclusive lock,
 * while Read, Write and IsOwned search it through FindOwner under a shared lock. With no window
 * attached, an atomic count lets accesses skip the lock.
 */
#include "platform/register_windows.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vorn::regwindow {

namespace {

constexpr size_t kMaxWindows = 256;

// Covers [begin, end), so one window may begin exactly where another ends.
struct OwnedWindow {
  uintptr_t begin;
  uintptr_t end;
  Owner owner;
};

struct WindowTable {
  std::shared_mutex mu;
  OwnedWindow windows[kMaxWindows];
  size_t count = 0;
  // Copy of count that can be read without mu; it is stored after every change, while the lock is
  // held.
  std::atomic<size_t> published{0};
};

WindowTable& Table() {
  static WindowTable table;
  return table;
}

// Finds the owner of an address; false when the address is in no attached window.
bool FindOwner(const volatile void* address, Owner* owner, size_t* offset) {
  WindowTable& t = Table();
  if (t.published.load(std::memory_order_acquire) == 0) return false;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  std::shared_lock<std::shared_mutex> lock(t.mu);
  for (size_t i = 0; i < t.count; ++i) {
    if (a >= t.windows[i].begin && a < t.windows[i].end) {
      *owner = t.windows[i].owner;
      *offset = a - t.windows[i].begin;
      return true;
    }
  }
  return false;
}

}  // namespace

ULONG Read(const volatile ULONG* address) {
  Owner owner;
  size_t offset;
  // FindOwner copied the owner and released the lock, so the routine may access registers itself
  // without deadlock.
  if (FindOwner(address, &owner, &offset)) return owner.Read(owner.Context, offset);
  return *address;
}

void Write(volatile ULONG* address, ULONG value) {
  Owner owner;
  size_t offset;
  if (FindOwner(address, &owner, &offset)) {
    owner.Write(owner.Context, offset, value);
  } else {
    *address = value;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

bool Attach(const volatile void* base, size_t length, const Owner& owner) {
  if (base == nullptr || length == 0 || owner.Read == nullptr || owner.Write == nullptr) return false;
  WindowTable& t = Table();
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  uintptr_t e = b + length;
  std::unique_lock<std::shared_mutex> lock(t.mu);
  if (t.count == kMaxWindows) return false;
  for (size_t i = 0; i < t.count; ++i) {
    // Half-open ranges overlap when each begins before the other ends; ranges that merely touch
    // pass.
    if (b < t.windows[i].end && t.windows[i].begin < e) return false;
  }
  t.windows[t.count++] = OwnedWindow{b, e, owner};
  t.published.store(t.count, std::memory_order_release);
  return true;
}

bool Detach(const volatile void* base) {
  WindowTable& t = Table();
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  std::unique_lock<std::shared_mutex> lock(t.mu);
  for (size_t i = 0; i < t.count; ++i) {
    if (t.windows[i].begin == b) {
      // The last window fills the gap. Order doesn't matter to the search, because attached
      // windows never overlap.
      t.windows[i] = t.windows[--t.count];
      t.published.store(t.count, std::memory_order_release);
      return true;
    }
  }
  return false;
}

bool IsOwned(const volatile void* address) {
  Owner owner;
  size_t offset;
  return FindOwner(address, &owner, &offset);
}

}  // namespace vorn::regwindow
