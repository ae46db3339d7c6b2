// Shared between the stand-in's parts; not for drivers.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <platform/kernel_host.h>
#include <platform/shared_event.h>
#include <platform/ntkernel.h>

struct _KTHREAD {
  KIRQL irql = PASSIVE_LEVEL;
  PEPROCESS process = nullptr;
  int spinLocksHeld = 0;
  int dpcDepth = 0;  // > 0 while this thread runs a DPC
};

struct _KPROCESS {
  std::string name;
  ULONG id;
  std::shared_ptr<vorn::kernel::UserMemory> memory;  // null: this process's own
};

namespace vorn::kernel::detail {

_KTHREAD& Thread();
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Reports a rule broken when the current IRQL is above 'max'.
bool CheckIrqlAtMost(KIRQL max, const char* call);

// Runs queued DPCs when this thread is below dispatch level and no other thread is running them.
void DrainDpcs();
// The machine clock in 100 ns units, and the system time at clock 0.
int64_t InterruptTime100ns();
int64_t SystemTimeBase();

// Object manager: kernel objects with reference counts and handles.
enum class ObjectKind { Event, Key };
struct ObjectHeader {
  ObjectKind kind;
  LONG refs;
  std::u16string name;  // named objects only
  void (*destroy)(ObjectHeader*);
};
HANDLE CreateHandle(ObjectHeader* object);  // takes a reference
ObjectHeader* ReferenceHandle(HANDLE handle, ObjectKind kind);  // referenced, or NULL
void Dereference(ObjectHeader* object);
size_t OpenHandleCount();

// The user memory of a process (its own, or this process's).
vorn::kernel::UserMemory& MemoryOf(PEPROCESS process);
// The process is being deleted: its user mappings are dropped.
void DropUserViews(PEPROCESS process);

// An event whose state lives in an object shared with programs (dispatcher.cpp).
void AttachSharedEvent(PKEVENT event, std::shared_ptr<vorn::sharedobj::Event> shared);
void DetachSharedEvent(PKEVENT event);

// Case-insensitive comparison of object names.
std::u16string Fold(std::u16string_view s);
std::u16string FromUnicodeString(PCUNICODE_STRING s);

// A device's name ("\Device\X"), empty when it has none; whether it is a physical device.
std::u16string DeviceName(PDEVICE_OBJECT device);
bool IsPhysicalDevice(PDEVICE_OBJECT device);

}  // namespace vorn::kernel::detail
