// The machine's registry: one SQLite database at $VORN_ROOT/registry.db, shared by the kernel
// stand-in (ZwOpenKey, IoOpenDeviceRegistryKey, PcNewRegistryKey ...) and the Win32 stand-in
// (RegOpenKeyExW, RegSetValueExW ...), in this process and in others.
//
// - Keys form one tree under the root "\" with the kernel's names: \REGISTRY\MACHINE\SYSTEM\...
//   Key and value names are compared without regard to case and keep the case they were created
//   with. Paths use backslashes; empty path components are ignored.
// - Values are typed (REG_DWORD, REG_SZ, REG_BINARY ...: the type is stored as given) and hold
//   raw bytes exactly as written.
// - A key can be a link to another key (as CurrentControlSet is a link to ControlSet001); opening a
//   path through a link lands on the target.
// - Every operation is atomic; Transaction groups several. Several processes may use the file at
//   once (SQLite's write-ahead log, waits on a busy database).
// - The event log (error-log entries written by drivers) lives in the same database.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace vorn::registry {

// Value types, numbered as on Windows.
enum : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegQword = 11,
};

enum class Status {
  Ok,
  NotFound,        // key or value missing
  KeyDeleted,      // the key this id named has been deleted (here or by another process)
  HasSubkeys,      // DeleteKey of a key that still has sub-keys
  NoMoreItems,     // enumeration index past the end
  InvalidArgument, // empty or malformed name, link loop, bad parent
  Busy,            // the database stayed locked by another process
  IoError,         // the database could not be read or written
};
const char* StatusName(Status s);

using KeyId = int64_t;
constexpr KeyId kRoot = 1;  // the key "\" at the top of the tree

struct Value {
  std::u16string name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

struct KeyInfo {
  std::u16string name;  // the key's own name (last path component), as created
  uint32_t subkeys = 0;
  uint32_t values = 0;
  uint32_t maxSubkeyNameChars = 0;
  uint32_t maxValueNameChars = 0;
  uint32_t maxValueDataBytes = 0;
  int64_t lastWriteTime = 0;  // 100 ns units since 1 January 1601 (UTC)
  bool isVolatile = false;
};

struct CreateResult {
  KeyId key = 0;
  bool created = false;  // false: the key existed already
};

// One error-log entry as a driver wrote it.
struct EventRecord {
  int64_t id = 0;         // assigned by the store, rising
  int64_t time = 0;       // 100 ns units since 1 January 1601 (UTC)
  std::u16string source;  // the writing driver or device, e.g. "VornWDM"
  uint32_t errorCode = 0; // the event id (an NTSTATUS-style code)
  uint32_t uniqueValue = 0;
  uint32_t finalStatus = 0;
  std::vector<std::u16string> strings;  // insertion strings
  std::vector<uint8_t> packet;          // the entry as the driver built it
};

class Store {
 public:
  // Opens (and creates when missing) the database at path. Throws std::runtime_error when the file
  // cannot be opened.
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return path_; }

  // Keys. 'parent' is kRoot for an absolute path or an open key for a relative one; an empty path
  // names the parent itself.
  Status OpenKey(KeyId parent, std::u16string_view path, KeyId* out);
  // Opens the key, creating it and any missing keys on the way.
  Status CreateKey(KeyId parent, std::u16string_view path, CreateResult* out, bool isVolatile = false);
  // Deletes a key that has no sub-keys, with its values.
  Status DeleteKey(KeyId key);
  // Deletes a key with everything below it.
  Status DeleteTree(KeyId key);
  // Makes the key at 'path' a link to 'target' (an absolute path), creating it when missing.
  Status CreateLink(std::u16string_view path, std::u16string_view target);
  Status KeyExists(KeyId key);
  Status QueryKey(KeyId key, KeyInfo* out);
  // Full path of the key, e.g. "\REGISTRY\MACHINE\SYSTEM".
  Status KeyPath(KeyId key, std::u16string* out);
  // Sub-keys in name order (case-insensitive), values in the order they were first set.
  Status EnumKey(KeyId key, uint32_t index, std::u16string* name);
  Status EnumValue(KeyId key, uint32_t index, Value* out);

  // Values; the empty name is the key's default value.
  Status SetValue(KeyId key, std::u16string_view name, uint32_t type, const void* data, size_t size);
  Status QueryValue(KeyId key, std::u16string_view name, Value* out);
  Status DeleteValue(KeyId key, std::u16string_view name);

  // Convenience for callers and tests.
  Status SetDword(KeyId key, std::u16string_view name, uint32_t v);
  Status SetString(KeyId key, std::u16string_view name, std::u16string_view s);  // REG_SZ with its null

  // Event log.
  Status AppendEvent(EventRecord* record);  // fills id
  std::vector<EventRecord> ReadEvents(int64_t afterId = 0);
  Status ClearEvents();

  // Removes every volatile key (a machine start).
  Status ClearVolatileKeys();

  // Groups operations into one atomic unit: nothing is visible to others until Commit; a
  // transaction destroyed without Commit is rolled back. Transactions nest (inner ones commit into
  // the outer one). Other threads of this process using the same Store wait while one is open.
  class Transaction {
   public:
    explicit Transaction(Store& store);
    ~Transaction();
    Status Commit();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    Store& store_;
    std::unique_lock<std::recursive_mutex> lock_;
    int depth_;
    bool done_ = false;
    Status begun_;
  };

 private:
  friend class Transaction;
  struct Stmt;
  Status Exec(const char* sql);
  Status Begin(int depth);
  Status End(int depth, bool commit);
  Status Resolve(KeyId parent, std::u16string_view path, bool create, bool isVolatile, KeyId* out,
                 bool* created, int linkDepth);
  Status ChildOf(KeyId parent, const std::u16string& name, KeyId* out, std::u16string* link);
  Status Touch(KeyId key);
  Status DeleteTreeLocked(KeyId key);

  std::string path_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mu_;
  int depth_ = 0;
};

// The machine root: $VORN_ROOT, else $XDG_DATA_HOME/vorn, else $HOME/.local/share/vorn. Created
// when missing. The root holds the mixer state and the event log: it is the owner's only (0700),
// as are the files made in it.
std::string MachineRoot();
// Makes `root` ready for a machine: created (mode 0700) when missing, narrowed to the owner when
// it is wider, with its "run" folder (0700). False with *error saying why when it is no folder,
// lies below a file, or cannot be written.
bool PrepareMachineRoot(const std::string& root, std::string* error);
// The same path, without creating anything (for callers that only look).
std::string MachineRootPath();

// The store of the machine root, opened on first use. ResetMachine closes it, so that the next
// Machine() opens the registry of the current root (tests switch roots).
Store& Machine();
void ResetMachine();

// A fresh, empty machine root for one test: sets VORN_ROOT to a new temporary directory and
// removes the directory again at the end.
class ScopedTestRoot {
 public:
  ScopedTestRoot();
  ~ScopedTestRoot();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string oldRoot_;
  bool hadOldRoot_ = false;
};

// Names used by the kernel and Win32 sides alike.
namespace layout {
// \REGISTRY\MACHINE\SYSTEM\ControlSet001\services\<service>
std::u16string ServiceKey(std::u16string_view service);
// \REGISTRY\MACHINE\SYSTEM\ControlSet001\Enum\<instance id>, e.g. PCI\VEN_1234&DEV_0020\4&1&0
std::u16string DeviceInstanceKey(std::u16string_view instanceId);
// The device's hardware key: the instance key's "Device Parameters" sub-key.
std::u16string DeviceParametersKey(std::u16string_view instanceId);
// The device's software (driver) key: ...\Control\Class\<class guid>\<four-digit index>.
std::u16string DriverKey(std::u16string_view classGuid, uint32_t index);
// Puts the machine's fixed keys in place: the control sets with CurrentControlSet linking to
// ControlSet001. Run by Store's constructor; harmless to repeat.
Status EnsureBaseKeys(Store& store);
}  // namespace layout

// UTF-16 <-> UTF-8 for callers that mix the two.
std::string ToUtf8(std::u16string_view s);
std::u16string FromUtf8(std::string_view s);
// The case-insensitive form of a name under which keys and values are compared.
std::u16string FoldName(std::u16string_view s);

}  // namespace vorn::registry
