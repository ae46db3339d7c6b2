/*
 * Models Windows token privileges for a process that has a single token shared by all its handles.
 * A caller opens the token, turns a privilege name into a local id, and passes that id to the
 * adjust call, which moves ids in or out of the enabled set under the token's lock. Two states are
 * kept apart: whether a privilege is held comes from a machine registry setting or a built-in
 * default, while whether it is enabled lives in process memory. The functions in vorn::win32 read
 * and set both states directly, without a handle, and can make token opens fail on demand.
 */
#include <platform/win32/security.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <platform/registry.h>
#include <platform/win32/handles.h>

namespace {

constexpr char16_t kPrivilegesKey[] = u"\\REGISTRY\\MACHINE\\SECURITY\\Policy\\Privileges";
// Windows gives the current process the pseudo-handle -1. It is compared by value and is not
// looked up in the handle table.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// One row of the table that ties a privilege's name to its id. The id is the low half of a LUID,
// and the high half is zero for all rows.
struct Privilege {
  const char16_t* name;
  DWORD luid;
  bool standardUser;  // held by a standard user's account when the machine setting says nothing
};

// The local ids are fixed per privilege on every system.
constexpr Privilege kPrivileges[] = {
    {u"SeCreateTokenPrivilege", 2, false},
    {u"SeAssignPrimaryTokenPrivilege", 3, false},
    {u"SeLockMemoryPrivilege", 4, false},
    {u"SeIncreaseQuotaPrivilege", 5, false},
    {u"SeMachineAccountPrivilege", 6, false},
    {u"SeTcbPrivilege", 7, false},
    {u"SeSecurityPrivilege", 8, false},
    {u"SeTakeOwnershipPrivilege", 9, false},
    {u"SeLoadDriverPrivilege", 10, false},
    {u"SeSystemProfilePrivilege", 11, false},
    {u"SeSystemtimePrivilege", 12, false},
    {u"SeProfileSingleProcessPrivilege", 13, false},
    {u"SeIncreaseBasePriorityPrivilege", 14, false},
    {u"SeCreatePagefilePrivilege", 15, false},
    {u"SeCreatePermanentPrivilege", 16, false},
    {u"SeBackupPrivilege", 17, false},
    {u"SeRestorePrivilege", 18, false},
    {u"SeShutdownPrivilege", 19, true},
    {u"SeDebugPrivilege", 20, false},
    {u"SeAuditPrivilege", 21, false},
    {u"SeSystemEnvironmentPrivilege", 22, false},
    {u"SeChangeNotifyPrivilege", 23, true},
    {u"SeRemoteShutdownPrivilege", 24, false},
    {u"SeUndockPrivilege", 25, true},
    {u"SeSyncAgentPrivilege", 26, false},
    {u"SeEnableDelegationPrivilege", 27, false},
    {u"SeManageVolumePrivilege", 28, false},
    {u"SeImpersonatePrivilege", 29, false},
    {u"SeCreateGlobalPrivilege", 30, false},
    {u"SeTrustedCredManAccessPrivilege", 31, false},
    {u"SeRelabelPrivilege", 32, false},
    {u"SeIncreaseWorkingSetPrivilege", 33, true},
    {u"SeTimeZonePrivilege", 34, true},
    {u"SeCreateSymbolicLinkPrivilege", 35, false},
    {u"SeDelegateSessionUserImpersonatePrivilege", 36, false},
};

// Both sides go through FoldName, so the match follows the registry's own rule for comparing
// names. The result points into the static table, so it stays valid and must not be freed. An
// unknown name gives null.
const Privilege* FindByName(std::u16string_view name) {
  std::u16string folded = vorn::registry::FoldName(name);
  for (const Privilege& p : kPrivileges) {
    if (vorn::registry::FoldName(p.name) == folded) return &p;
  }
  return nullptr;
}

// A nonzero high half is refused first; otherwise an id such as {20, 1} would pass for {20, 0},
// which is SeDebugPrivilege.
const Privilege* FindByLuid(const LUID& luid) {
  if (luid.HighPart != 0) return nullptr;
  for (const Privilege& p : kPrivileges) {
    if (p.luid == luid.LowPart) return &p;
  }
  return nullptr;
}

// The machine setting wins in both directions. A stored DWORD of 0 takes SeShutdownPrivilege away
// although its default is true, and a nonzero one grants SeDebugPrivilege although its default is
// false. If the key or value is absent, or is not a four-byte DWORD, the table's default decides.
// The registry is read on each call, so a changed setting counts from the next check.
bool Held(const Privilege& p) {
  using namespace vorn::registry;
  Store& store = Machine();
  KeyId key = 0;
  if (store.OpenKey(kRoot, kPrivilegesKey, &key) == Status::Ok) {
    Value value;
    if (store.QueryValue(key, p.name, &value) == Status::Ok && value.type == kRegDword &&
        value.data.size() == 4) {
      uint32_t held = 0;
      std::memcpy(&held, value.data.data(), 4);
      return held != 0;
    }
  }
  return p.standardUser;
}

// The process's one token.
struct ProcessToken {
  // Guards all the fields below. Functions that touch them take it first.
  std::mutex lock;
  std::set<DWORD> enabled;  // local ids of the enabled privileges
  // Opens still to let through before the forced failures start.
  int faultSkip = 0;
  // Forced failures still to deliver; zero turns the mechanism off.
  int faultCount = 0;
  DWORD faultError = ERROR_SUCCESS;
};

// The token is created on first use and never deleted, so it can still be used by code that runs
// while static objects are being destroyed at exit.
ProcessToken& Token() {
  static ProcessToken* token = new ProcessToken;
  return *token;
}

// Counts live TokenHandle objects through their constructor and destructor. It is atomic because
// handles can be created and dropped without the token's lock.
std::atomic<int> openTokenHandles{0};

// A handle carries just the access rights asked for at open time. The privilege state is in
// ProcessToken, so a change made through one handle is seen through the others.
class TokenHandle : public vorn::win32::HandleObject {
 public:
  explicit TokenHandle(DWORD access) : access_(access) { ++openTokenHandles; }
  ~TokenHandle() override { --openTokenHandles; }
  DWORD Access() const { return access_; }

 private:
  DWORD access_;
};

bool IsLocalSystem(const char16_t* system) { return system == nullptr || *system == 0; }

}  // namespace

HANDLE GetCurrentProcess() { return kCurrentProcess; }

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
  if (TokenHandle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *TokenHandle = nullptr;
  // Only the pseudo-handle is accepted, since this process's token is the one token modelled.
  if (ProcessHandle != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ProcessToken& token = Token();
  {
    std::lock_guard<std::mutex> guard(token.lock);
    // Reached after the argument checks, so a call with bad arguments uses up neither counter.
    // With skip 1 and count 2, the first open succeeds, the next two fail with faultError, and
    // later ones succeed again.
    if (token.faultCount != 0) {
      if (token.faultSkip > 0) {
        --token.faultSkip;
      } else {
        --token.faultCount;
        SetLastError(token.faultError);
        return FALSE;
      }
    }
  }
  *TokenHandle = vorn::win32::InsertHandle(std::make_shared<::TokenHandle>(DesiredAccess));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The id is found by name alone, whether or not the privilege is held. Holding is checked later,
// in AdjustTokenPrivileges.
BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
  if (lpName == nullptr || lpLuid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsLocalSystem(lpSystemName)) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    return FALSE;
  }
  const Privilege* p = FindByName(lpName);
  if (p == nullptr) {
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
  }
  lpLuid->LowPart = p->luid;
  lpLuid->HighPart = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid) {
  // The name must be checked before it is converted. A null lpLuid is left for the wide version to
  // refuse.
  if (lpName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A null system name becomes an empty one, which IsLocalSystem also takes as the local machine.
  std::u16string system = lpSystemName == nullptr ? u"" : vorn::registry::FromUtf8(lpSystemName);
  std::u16string name = vorn::registry::FromUtf8(lpName);
  return LookupPrivilegeValueW(system.c_str(), name.c_str(), lpLuid);
}

// Works in three steps under one lock: collect the changes, report the old state, then apply. The
// global qualifier on the TokenHandle type is needed because the parameter of the same name hides
// it.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState,
                           LPDWORD ReturnLength) {
  auto handle = vorn::win32::LookupHandleAs<::TokenHandle>(TokenHandle);
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Asking for the previous state also reads the token, so it needs TOKEN_QUERY on top of the
  // adjust right.
  if ((handle->Access() & TOKEN_ADJUST_PRIVILEGES) == 0 ||
      (PreviousState != nullptr && (handle->Access() & TOKEN_QUERY) == 0)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!DisableAllPrivileges && NewState == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  ProcessToken& token = Token();
  std::lock_guard<std::mutex> guard(token.lock);

  // What changes: (local id, enable) for each held privilege whose state moves.
  struct Change {
    DWORD luid;
    bool enable;
  };
  std::vector<Change> changes;
  bool allAssigned = true;
  if (DisableAllPrivileges) {
    for (DWORD luid : token.enabled) changes.push_back({luid, false});
  } else {
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = NewState->Privileges[i];
      const Privilege* p = FindByLuid(entry.Luid);
      // An unknown or unheld privilege does not stop the others. It is skipped, and the call still
      // returns TRUE with ERROR_NOT_ALL_ASSIGNED, so callers must look at the last error as well
      // as the result.
      if (p == nullptr || !Held(*p)) {
        allAssigned = false;
        continue;
      }
      bool enable = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
      bool enabled = token.enabled.count(p->luid) != 0;
      // Entries already in the wanted state are left out, so the previous state lists just what
      // this call alters.
      if (enable != enabled) changes.push_back({p->luid, enable});
    }
  }

  if (PreviousState != nullptr) {
    // With 12-byte entries, two changes need 4 + 24 = 28 bytes. No changes would need 4, which is
    // raised to the 16 bytes of a full TOKEN_PRIVILEGES.
    DWORD needed = static_cast<DWORD>(sizeof(DWORD) + changes.size() * sizeof(LUID_AND_ATTRIBUTES));
    if (needed < sizeof(TOKEN_PRIVILEGES)) needed = sizeof(TOKEN_PRIVILEGES);
    if (ReturnLength != nullptr) *ReturnLength = needed;
    // Fails before anything is applied, so the caller can retry with a larger buffer and find the
    // token as it was.
    if (BufferLength < needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    PreviousState->PrivilegeCount = static_cast<DWORD>(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      // Written through memcpy: the array runs past the record's declared single entry.
      LUID_AND_ATTRIBUTES entry{{changes[i].luid, 0}, static_cast<DWORD>(changes[i].enable ? 0 : SE_PRIVILEGE_ENABLED)};
      std::memcpy(reinterpret_cast<UCHAR*>(PreviousState->Privileges) + i * sizeof entry, &entry,
                  sizeof entry);
    }
  }

  for (const Change& c : changes) {
    if (c.enable) token.enabled.insert(c.luid);
    else token.enabled.erase(c.luid);
  }
  SetLastError(allAssigned ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
  return TRUE;
}

namespace vorn::win32 {

bool PrivilegeHeld(const std::u16string& name) {
  const Privilege* p = FindByName(name);
  return p != nullptr && Held(*p);
}

// Writes the setting that Held reads. A known privilege is stored under its table spelling, an
// unknown one under the name given. The token's enabled set is not touched.
void SetPrivilegeHeld(const std::u16string& name, bool held) {
  using namespace vorn::registry;
  Store& store = Machine();
  CreateResult key;
  if (store.CreateKey(kRoot, kPrivilegesKey, &key) == Status::Ok) {
    const Privilege* p = FindByName(name);
    store.SetDword(key.key, p != nullptr ? std::u16string_view(p->name) : name, held ? 1 : 0);
  }
}

bool PrivilegeEnabled(const std::u16string& name) {
  const Privilege* p = FindByName(name);
  if (p == nullptr) return false;
  ProcessToken& token = Token();
  std::lock_guard<std::mutex> guard(token.lock);
  return token.enabled.count(p->luid) != 0;
}

// Disables all privileges and cancels pending open faults. Open handles and the machine's held
// settings stay. faultError can keep its old value because it is read only while faultCount is
// nonzero.
void ResetProcessToken() {
  ProcessToken& token = Token();
  std::lock_guard<std::mutex> guard(token.lock);
  token.enabled.clear();
  token.faultSkip = token.faultCount = 0;
}

int OpenTokenHandles() { return openTokenHandles.load(); }

void SetTokenOpenFault(int skip, int count, DWORD error) {
  ProcessToken& token = Token();
  std::lock_guard<std::mutex> guard(token.lock);
  token.faultSkip = skip;
  token.faultCount = count;
  token.faultError = error;
}

}  // namespace vorn::win32
