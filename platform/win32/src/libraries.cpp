/*
 * Answers load, free and export lookups for libraries that are defined by registration instead of
 * by a loaded file. The functions in detail return false for a name or handle the table does not
 * know, so the caller can look elsewhere, and true once the request is settled, even with a null
 * result. A handle is the address of a table entry, and the entry's reference count decides
 * whether it still resolves exports. One mutex guards the table, its entries and the error mode.
 */
#include <platform/win32/libraries.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <set>

#include <platform/registry.h>
#include <platform/win32/paths.h>

namespace {

struct Library {
  vorn::win32::LibraryDefinition definition;
  int forced = -1;  // -1: as its file decides; 0: absent; 1: present
  std::set<std::string> hidden;
  int references = 0;
  // Counts successful loads and, unlike references, does not drop when the library is freed.
  int loads = 0;
};

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

// Keyed by the folded name without ".dll". Entries are never removed, so their addresses serve
// as module handles.
std::map<std::string, std::unique_ptr<Library>>& Libraries() {
  static std::map<std::string, std::unique_ptr<Library>> libraries;
  return libraries;
}

// Reduces a path to its table key: "C:\Windows\Foo.DLL" becomes "foo". A name that is just ".dll"
// keeps its text, because the size must exceed 4.
std::string Key(std::string name) {
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  return name;
}

Library* FindLocked(const std::string& name) {
  auto it = Libraries().find(Key(name));
  return it == Libraries().end() ? nullptr : it->second.get();
}

// Compares addresses without reading through the handle, so a handle of another kind simply yields
// nullptr.
Library* FromHandle(HMODULE module) {
  for (auto& [key, library] : Libraries()) {
    if (static_cast<void*>(library.get()) == module) return library.get();
  }
  return nullptr;
}

// A forced state outranks everything, then system libraries count as present. Otherwise the file
// search uses the name as requested, so a path in it matters.
bool Present(const Library& library, const std::string& requested) {
  if (library.forced >= 0) return library.forced == 1;
  if (library.definition.system) return true;
  std::u16string wide = vorn::registry::FromUtf8(requested);
  return !vorn::win32::FindLibraryFile(wide).empty();
}

UINT errorMode = 0;

}  // namespace

UINT SetErrorMode(UINT uMode) {
  std::lock_guard<std::mutex> lock(Mu());
  UINT old = errorMode;
  errorMode = uMode;
  return old;
}

namespace vorn::win32 {

void RegisterLibrary(const LibraryDefinition& definition) {
  std::lock_guard<std::mutex> lock(Mu());
  auto& slot = Libraries()[Key(definition.fileName)];
  // Registering a name again keeps its entry, so handles, counts and forced state survive and only
  // the definition changes.
  if (!slot) slot = std::make_unique<Library>();
  slot->definition = definition;
}

void SetLibraryAvailable(const std::string& fileName, bool available) {
  std::lock_guard<std::mutex> lock(Mu());
  if (Library* library = FindLocked(fileName)) library->forced = available ? 1 : 0;
}

void HideLibraryExport(const std::string& fileName, const std::string& exportName, bool hidden) {
  std::lock_guard<std::mutex> lock(Mu());
  Library* library = FindLocked(fileName);
  if (library == nullptr) return;
  if (hidden) library->hidden.insert(exportName);
  else library->hidden.erase(exportName);
}

// Definitions stay registered, but handles given out earlier go stale because their references
// drop to 0.
void ResetLibraries() {
  std::lock_guard<std::mutex> lock(Mu());
  for (auto& [key, library] : Libraries()) {
    library->forced = -1;
    library->hidden.clear();
    library->references = 0;
    library->loads = 0;
  }
}

int LibraryLoadCount(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(Mu());
  Library* library = FindLocked(fileName);
  return library ? library->loads : 0;
}

bool IsLibraryLoaded(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(Mu());
  Library* library = FindLocked(fileName);
  return library && library->references > 0;
}

namespace detail {

bool LoadBuiltinLibrary(const std::string& name, HMODULE* module) {
  std::lock_guard<std::mutex> lock(Mu());
  Library* library = FindLocked(name);
  if (library == nullptr) return false;
  *module = nullptr;
  // Known but absent: true with a null module tells the caller to stop searching.
  if (!Present(*library, name)) return true;
  ++library->references;
  ++library->loads;
  *module = library;
  return true;
}

bool FreeBuiltinLibrary(HMODULE hModule, BOOL* result) {
  std::lock_guard<std::mutex> lock(Mu());
  Library* library = FromHandle(hModule);
  if (library == nullptr) return false;
  *result = library->references > 0;
  // The count stops at 0. A surplus free is still recognised as this table's handle, but reports
  // FALSE through *result.
  if (library->references > 0) --library->references;
  return true;
}

bool LibraryProc(HMODULE hModule, LPCSTR name, FARPROC* proc) {
  std::lock_guard<std::mutex> lock(Mu());
  Library* library = FromHandle(hModule);
  if (library == nullptr) return false;
  *proc = nullptr;
  // A library released by its last FreeLibrary is no longer mapped: its handle is stale.
  if (library->references == 0 || name == nullptr || library->hidden.count(name)) return true;
  // An export that is not defined leaves *proc null, just as a hidden one does.
  auto it = library->definition.exports.find(name);
  if (it != library->definition.exports.end()) *proc = it->second;
  return true;
}

}  // namespace detail
}  // namespace vorn::win32
