/*
 * Keeps one process-wide map from HANDLE values to shared objects. Inserting issues a new number,
 * lookup hands back a shared reference, and removal takes the entry out. One mutex guards all
 * three.
 */
#include <platform/win32/handles.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vorn::win32 {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  uintptr_t next = 0x100;  // handle values are multiples of four, as Windows gives them
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // outlives static destructors that close handles
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<HandleObject> object) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  uintptr_t value = table.next;
  // Numbers are not taken back on removal: after 0x100 comes 0x104, even if 0x100 has been closed.
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  // Outlives the lock below, so if this is the last reference, the destructor runs with the mutex
  // free and may use the table itself.
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == table.objects.end()) return nullptr;
    object = std::move(it->second);
    table.objects.erase(it);
  }
  return object;
}

}  // namespace vorn::win32
