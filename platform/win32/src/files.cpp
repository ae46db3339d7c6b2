/*
 * Carries out Windows file, folder, time and message calls on the host's POSIX file system.
 * DiskPath turns a Windows path into a host path, TakeFault can make an operation fail on demand,
 * and failures are reported through the last error. OpenDiskFile puts an opened file behind a
 * handle and on the gOpen list, whose share modes later opens, deletions, moves and copies
 * consult; releasing the handle takes it off again. Moves delayed until a restart are appended to
 * a registry value, which CarryOutPendingFileRenames works through and then deletes.
 */
#include <platform/win32/files.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <platform/registry.h>
#include <platform/win32/handles.h>
#include <platform/win32/modules.h>
#include <platform/win32/paths.h>
#include <platform/win32/shell.h>
#include <platform/win32/sysinfo.h>
#include <platform/win32/winreg.h>

namespace vorn::win32 {
namespace {

namespace fs = std::filesystem;
namespace reg = vorn::registry;

constexpr long long kUnixEpochAsFileTime = 116444736000000000LL;  // 1970-01-01 in 100 ns since 1601
// Extended attribute holding a file's creation time as a raw eight-byte FILETIME value, written by
// SetFileTime and read by GetFileTime.
constexpr char kCreationAttribute[] = "user.vorn.creation";
constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";

// Returns false so that a caller can set the error and leave in one statement, with false becoming
// FALSE where a BOOL is returned.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// ---- Faults ------------------------------------------------------------------------------------

struct Fault {
  FileOp op;
  // Compared with the end of the path without regard to case; an empty suffix fits every path.
  std::string suffix;
  DWORD error;
  // Failures still to give. A fault injected with zero or less is not counted down and lasts until
  // ResetFileFaults.
  int count;
  // Matching operations to let through before the first failure.
  int skip;
};

// Guards gFaults, including the counters inside its entries.
std::mutex gFaultMu;
std::vector<Fault> gFaults;

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  // Walks both strings backwards from their ends. The length check above is what keeps the walk
  // inside text.
  return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// The error of an injected failure of `op` on `path`, else 0.
DWORD TakeFault(FileOp op, const std::string& path) {
  std::lock_guard<std::mutex> lock(gFaultMu);
  // The first match in order of injection decides, and an entry that still has skips ends the
  // search with success. With skip 1 and count 2, the first call passes, the second and third
  // fail, and the entry is gone for the fourth.
  for (auto it = gFaults.begin(); it != gFaults.end(); ++it) {
    if (it->op != op || !EndsWithIgnoringCase(path, it->suffix)) continue;
    if (it->skip > 0) {
      --it->skip;
      return 0;
    }
    // Copied before the entry may be erased; the iterator is not used after that.
    DWORD error = it->error;
    if (it->count > 0 && --it->count == 0) gFaults.erase(it);
    return error;
  }
  return 0;
}

// Expects the host path, since the parent folder is looked up on the host.
DWORD ErrorFromErrno(int e, const std::string& path) {
  switch (e) {
    case ENOENT: {
      std::error_code ec;
      return fs::is_directory(fs::path(path).parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EIO: return ERROR_WRITE_FAULT;
    // Permission errors land here, and so does any host error without a case of its own.
    default: return ERROR_ACCESS_DENIED;
  }
}

// ---- Open files and their sharing --------------------------------------------------------------

class DiskFile : public HandleObject {
 public:
  DiskFile(int fd, std::string path, DWORD access, DWORD share, bool deleteOnClose, dev_t dev, ino_t ino)
      : fd(fd), path(std::move(path)), access(access), share(share), deleteOnClose(deleteOnClose), dev(dev), ino(ino) {}
  // Covers an object dropped without an explicit Release; after one, the second call finds fd
  // negative and does nothing.
  ~DiskFile() override { Release(); }
  DWORD Release() override;

  // Owned by this object, and -1 once released.
  int fd;
  // Host path, needed to delete the file on closing. Faults on reading, writing and setting times
  // are matched against it, whereas faults on opening are matched against the Windows path.
  std::string path;
  // The access asked for, which may be narrower than what the host descriptor permits; reads and
  // writes are checked against this.
  DWORD access;
  DWORD share;
  bool deleteOnClose;
  // Device and inode identify the file itself, so handles opened through different names or links
  // still meet in the sharing checks.
  dev_t dev;
  ino_t ino;
};

// Guards gOpen, and is held across a whole open or release.
std::mutex gOpenMu;
// Borrowed pointers. An object leaves the list in Release, which its destructor also calls, so no
// entry outlives its object. The list knows the handles of this process alone.
std::vector<DiskFile*> gOpen;

constexpr DWORD kDeleteAccess = 0x00010000UL;

// Of the access bits only the generic ones count here, so an access of zero neither reads nor
// writes. Execute access counts as reading.
bool Reads(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE); }
bool Writes(DWORD access) { return access & (GENERIC_WRITE | GENERIC_ALL); }

// Whether an open with `access` and `share` may join the handles open on the file.
bool SharingAllows(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  // The caller must hold gOpenMu. The check runs both ways: the new access must be shared by the
  // handles already open, and their access by the new share mode. If a reader opened with
  // FILE_SHARE_READ alone, a later open for writing is refused whatever it is willing to share.
  for (DiskFile* f : gOpen) {
    if (f->dev != dev || f->ino != ino) continue;
    if (Reads(access) && !(f->share & FILE_SHARE_READ)) return false;
    if (Writes(access) && !(f->share & FILE_SHARE_WRITE)) return false;
    if ((access & kDeleteAccess) && !(f->share & FILE_SHARE_DELETE)) return false;
    if (Reads(f->access) && !(share & FILE_SHARE_READ)) return false;
    if (Writes(f->access) && !(share & FILE_SHARE_WRITE)) return false;
    // A handle that will delete its file on closing counts as one with delete access.
    if (((f->access & kDeleteAccess) || f->deleteOnClose) && !(share & FILE_SHARE_DELETE)) return false;
  }
  return true;
}

DWORD DiskFile::Release() {
  std::lock_guard<std::mutex> lock(gOpenMu);
  // Makes a repeated release harmless, so the descriptor is not closed twice.
  if (fd < 0) return 0;
  // Leaves the list under the same lock as the close, because the host may give the inode number
  // to a new file once the old one is gone, and a stale entry would then block that file.
  gOpen.erase(std::remove(gOpen.begin(), gOpen.end(), this), gOpen.end());
  if (deleteOnClose) unlink(path.c_str());
  close(fd);
  fd = -1;
  return 0;
}

// Whether a process of this machine runs the file as its image.
bool RunningImage(const struct stat& st) {
  DIR* proc = opendir("/proc");
  // Without /proc the answer is no.
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    // Process folders have numeric names; the other entries of /proc are passed over.
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    struct stat image;
    std::string exe = std::string("/proc/") + e->d_name + "/exe";
    // stat follows the exe link to the program file, and comparing device and inode finds it under
    // any name. A process that has ended or may not be inspected is skipped.
    if (stat(exe.c_str(), &image) == 0 && image.st_dev == st.st_dev && image.st_ino == st.st_ino) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// Whether an open handle of this process keeps the file from being deleted or renamed.
bool HeldAgainstDelete(const struct stat& st) {
  // Takes gOpenMu itself, so it must not be called with that lock held: std::mutex cannot be
  // locked twice by one thread.
  std::lock_guard<std::mutex> lock(gOpenMu);
  for (DiskFile* f : gOpen) {
    if (f->dev == st.st_dev && f->ino == st.st_ino && !(f->share & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

// Null becomes an empty string, so a caller to whom the two differ has to test first.
std::string Narrow(LPCWSTR s) { return s ? reg::ToUtf8(s) : std::string(); }

long long FileTimeValue(const FILETIME& t) {
  return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}
FILETIME FileTimeOf(long long v) {
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(static_cast<unsigned long long>(v) & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(static_cast<unsigned long long>(v) >> 32);
  return t;
}
timespec TimespecOf(const FILETIME& t) {
  // FILETIME counts 100 ns steps, ten million to the second.
  long long v = FileTimeValue(t) - kUnixEpochAsFileTime;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(v / 10000000);
  ts.tv_nsec = static_cast<long>((v % 10000000) * 100);
  // Division rounds toward zero, which leaves a negative remainder before 1970. One step before
  // the epoch gives 0 s and -100 ns, turned here into -1 s and 999999900 ns, since tv_nsec must
  // not be negative.
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1000000000;
    --ts.tv_sec;
  }
  return ts;
}
FILETIME FileTimeOfTimespec(const timespec& ts) {
  // Anything finer than 100 ns is cut off.
  return FileTimeOf(kUnixEpochAsFileTime + static_cast<long long>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100);
}

// Returns the length without the null on success, but the size needed including the null when the
// text does not fit. "C:\Windows" has 10 characters: a buffer of 11 is filled and gives 10, a
// buffer of 10 is left untouched and gives 11.
UINT CopyOut(const std::string& text, LPSTR buffer, UINT size) {
  if (buffer == nullptr || size <= text.size()) return static_cast<UINT>(text.size() + 1);
  memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<UINT>(text.size());
}

std::string WindowsFolder() {
  reg::KeyId key;
  reg::Value v;
  // The registry is read on each call. A value of another type, or too short for one character and
  // a null, falls through to the default folder.
  if (reg::Machine().OpenKey(reg::kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                             &key) == reg::Status::Ok &&
      reg::Machine().QueryValue(key, u"SystemRoot", &v) == reg::Status::Ok && v.type == reg::kRegSz &&
      v.data.size() >= 4) {
    // The bytes are copied into a UTF-16 string, then trailing nulls and backslashes are cut,
    // because callers append parts that begin with a backslash.
    std::u16string s(v.data.size() / 2, u'\0');
    memcpy(s.data(), v.data.data(), s.size() * 2);
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    while (!s.empty() && s.back() == u'\\') s.pop_back();
    return reg::ToUtf8(s);
  }
  return "C:\\Windows";
}

// Removes a file or an empty folder of the host, for the machine start.
bool RemoveAtStart(const std::string& host) {
  struct stat st;
  // lstat does not follow links, so a link is removed itself and its target is left alone.
  if (lstat(host.c_str(), &st) != 0) return false;
  // rmdir refuses a folder with entries, so such a folder stays and is not counted as done.
  return (S_ISDIR(st.st_mode) ? rmdir(host.c_str()) : unlink(host.c_str())) == 0;
}

}  // namespace

std::string DiskPath(const std::string& path) {
  std::string p = path;
  if (p.rfind("\\??\\", 0) == 0) p = p.substr(4);
  return HostPath(reg::FromUtf8(p));
}

HANDLE OpenDiskFile(const std::string& windowsPath, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  std::string path = DiskPath(windowsPath);
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Taken before the disk is touched, so an injected failure neither creates nor empties a file.
  if (DWORD error = TakeFault(FileOp::Create, windowsPath)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  oflags |= Writes(access) ? (Reads(access) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    // O_EXCL lets the host decide whether the name is free, in one step with creating it.
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    // O_TRUNC is left out; the emptying is done by ftruncate once the file is open.
    case CREATE_ALWAYS: oflags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Emptying a file needs a descriptor open for writing.
  if (disposition == TRUNCATE_EXISTING && !Writes(access)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Held from the sharing check until the file is on the list; otherwise two threads could both
  // pass the check and open the file in conflicting modes.
  std::lock_guard<std::mutex> lock(gOpenMu);
  struct stat st;
  // Must be learned before open, which may create the file; the last error at the end depends on
  // it.
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && !SharingAllows(st.st_dev, st.st_ino, access, share)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // CREATE_ALWAYS may write a file the program only reads; the host needs write access to empty it.
  if (disposition == CREATE_ALWAYS && (oflags & O_ACCMODE) == O_RDONLY) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
  // The descriptor may be wider than the request, but the handle keeps the access asked for, so
  // WriteFile still refuses a read-only handle.
  int fd = open(path.c_str(), oflags, 0600);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Emptied contents start a new file as far as its age goes: without the stored value,
    // GetFileTime gives the modification time as creation time.
    fremovexattr(fd, kCreationAttribute);
  }
  // Read again from the descriptor, because a file that was just created had no device and inode
  // before.
  fstat(fd, &st);
  auto file = std::make_shared<DiskFile>(fd, path, access, share, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0, st.st_dev,
                                         st.st_ino);
  gOpen.push_back(file.get());
  HANDLE h = InsertHandle(file);
  // Success also sets the last error, since this is how a caller learns that CREATE_ALWAYS or
  // OPEN_ALWAYS met an existing file.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return h;
}

// Returns how many entries were carried out, 0 if there is no list.
int CarryOutPendingFileRenames() {
  auto& store = reg::Machine();
  reg::KeyId key;
  reg::Value v;
  if (store.OpenKey(reg::kRoot, std::u16string(u"\\REGISTRY\\MACHINE\\") + kSessionManager, &key) != reg::Status::Ok ||
      store.QueryValue(key, kPendingValue, &v) != reg::Status::Ok) {
    return 0;
  }
  std::vector<std::u16string> strings;
  std::u16string current;
  // Characters are stored low byte first, and a null ends a string. Empty strings are kept,
  // because an empty target means deletion. The closing null adds one more empty string: a single
  // deletion reads as source, "", "".
  for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
    char16_t c = static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
    if (c == u'\0') {
      strings.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  int done = 0;
  // Takes source and target in pairs and in stored order, so an entry may build on an earlier one.
  // The empty string from the closing null has no partner and is not reached.
  for (size_t i = 0; i + 1 < strings.size(); i += 2) {
    std::string from = DiskPath(reg::ToUtf8(strings[i]));
    if (from.empty()) continue;
    std::string to = reg::ToUtf8(strings[i + 1]);
    if (to.empty()) {
      if (RemoveAtStart(from)) ++done;
      continue;
    }
    // A leading "!" permits replacing; it is cut off before the path is resolved.
    bool replace = to[0] == '!';
    std::string target = DiskPath(replace ? to.substr(1) : to);
    struct stat st;
    // rename would replace an existing file silently, so without the mark an occupied target
    // leaves the source where it is.
    if (target.empty() || (!replace && lstat(target.c_str(), &st) == 0)) continue;
    if (rename(from.c_str(), target.c_str()) == 0) ++done;
  }
  // The whole list goes, including entries that failed, so none of them is tried again at the next
  // start.
  store.DeleteValue(key, kPendingValue);
  return done;
}

// Adds an entry even if an equal one exists; the earlier one is used up first.
void InjectFileFault(FileOp op, const std::string& pathSuffix, DWORD error, int count, int skip) {
  std::lock_guard<std::mutex> lock(gFaultMu);
  gFaults.push_back({op, pathSuffix, error, count, skip});
}

void ResetFileFaults() {
  std::lock_guard<std::mutex> lock(gFaultMu);
  gFaults.clear();
}

}  // namespace vorn::win32

using vorn::win32::DiskFile;
using vorn::win32::FileOp;
using vorn::win32::LookupHandleAs;

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD n, LPDWORD lpRead, LPOVERLAPPED lpOverlapped) {
  // Cleared before the checks, so a failed call reports no bytes.
  if (lpRead) *lpRead = 0;
  auto f = LookupHandleAs<DiskFile>(hFile);
  if (!f) return vorn::win32::Fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped) return vorn::win32::Fail(ERROR_NOT_SUPPORTED);
  if (!vorn::win32::Reads(f->access)) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  if (DWORD error = vorn::win32::TakeFault(FileOp::Read, f->path)) return vorn::win32::Fail(error);
  // One read, which may bring fewer bytes than asked. At the end of the file it brings 0, and the
  // call still succeeds.
  ssize_t got = read(f->fd, lpBuffer, n);
  if (got < 0) return vorn::win32::Fail(ERROR_READ_FAULT);
  if (lpRead) *lpRead = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD n, LPDWORD lpWritten, LPOVERLAPPED lpOverlapped) {
  if (lpWritten) *lpWritten = 0;
  auto f = LookupHandleAs<DiskFile>(hFile);
  if (!f) return vorn::win32::Fail(ERROR_INVALID_HANDLE);
  if (lpOverlapped) return vorn::win32::Fail(ERROR_NOT_SUPPORTED);
  if (!vorn::win32::Writes(f->access)) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  if (DWORD error = vorn::win32::TakeFault(FileOp::Write, f->path)) return vorn::win32::Fail(error);
  const char* p = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  // The host may take part of the data at a time: if 4096 of 5000 bytes are taken, the next round
  // offers the remaining 904.
  while (done < n) {
    ssize_t put = write(f->fd, p + done, n - done);
    if (put < 0) {
      // A signal interrupted the write before any byte was taken, so the same part is offered
      // again.
      if (errno == EINTR) continue;
      // Bytes written before the failure are reported, because they are already in the file.
      if (lpWritten) *lpWritten = done;
      return vorn::win32::Fail(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
    }
    done += static_cast<DWORD>(put);
  }
  if (lpWritten) *lpWritten = done;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto f = LookupHandleAs<DiskFile>(hFile);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  // The size is split into halves: 5 GiB is 0x140000000, giving 1 here and 0x40000000 as the
  // result.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
  // A low half of 0xFFFFFFFF looks like the failure result, so the last error has to be cleared
  // for callers to tell them apart.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(st.st_size & 0xFFFFFFFF);
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* creation, const FILETIME* access, const FILETIME* write) {
  auto f = LookupHandleAs<DiskFile>(hFile);
  if (!f) return vorn::win32::Fail(ERROR_INVALID_HANDLE);
  if (!vorn::win32::Writes(f->access)) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  if (DWORD error = vorn::win32::TakeFault(FileOp::SetTime, f->path)) return vorn::win32::Fail(error);
  timespec times[2];
  // UTIME_OMIT makes futimens leave a time as it is, which is what a null pointer asks for.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  times[0].tv_sec = times[1].tv_sec = 0;
  if (access) times[0] = vorn::win32::TimespecOf(*access);
  if (write) times[1] = vorn::win32::TimespecOf(*write);
  if (futimens(f->fd, times) != 0) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  // futimens sets access and modification time, so the creation time is kept in the attribute. It
  // is stored after the other times were accepted.
  if (creation) {
    long long v = vorn::win32::FileTimeValue(*creation);
    fsetxattr(f->fd, vorn::win32::kCreationAttribute, &v, sizeof v, 0);
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME creation, LPFILETIME access, LPFILETIME write) {
  auto f = LookupHandleAs<DiskFile>(hFile);
  struct stat st;
  if (!f || fstat(f->fd, &st) != 0) return vorn::win32::Fail(ERROR_INVALID_HANDLE);
  if (access) *access = vorn::win32::FileTimeOfTimespec(st.st_atim);
  if (write) *write = vorn::win32::FileTimeOfTimespec(st.st_mtim);
  if (creation) {
    long long v = 0;
    // The attribute counts if it has exactly the eight bytes SetFileTime writes; otherwise the
    // modification time stands in.
    if (fgetxattr(f->fd, vorn::win32::kCreationAttribute, &v, sizeof v) == sizeof v) {
      *creation = vorn::win32::FileTimeOf(v);
    } else {
      *creation = vorn::win32::FileTimeOfTimespec(st.st_mtim);
    }
  }
  return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  std::string path = vorn::win32::DiskPath(lpFileName);
  if (path.empty()) return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  // Matched against the path as the caller wrote it, so a suffix with a folder in it needs the
  // caller's separators.
  if (DWORD error = vorn::win32::TakeFault(FileOp::Delete, lpFileName)) return vorn::win32::Fail(error);
  struct stat st;
  // lstat also finds a link whose target is missing, so such a link can be deleted.
  if (lstat(path.c_str(), &st) != 0) return vorn::win32::Fail(vorn::win32::ErrorFromErrno(errno, path));
  if (S_ISDIR(st.st_mode)) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  struct stat target;
  // Open files are listed by the identity of the file behind a link, so the target is what must be
  // checked, although unlink removes the link.
  if (stat(path.c_str(), &target) == 0 &&
      (vorn::win32::HeldAgainstDelete(target))) {
    return vorn::win32::Fail(ERROR_SHARING_VIOLATION);
  }
  // The host would allow a running program's file to be unlinked; Windows denies it, and so does
  // this.
  if (stat(path.c_str(), &target) == 0 && vorn::win32::RunningImage(target)) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  if (unlink(path.c_str()) != 0) return vorn::win32::Fail(vorn::win32::ErrorFromErrno(errno, path));
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  // Tested before Narrow, which would turn null into an empty path and so change the error.
  if (!lpFileName) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  return DeleteFileA(vorn::win32::Narrow(lpFileName).c_str());
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  std::string path = vorn::win32::DiskPath(lpPathName);
  if (path.empty()) return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (DWORD error = vorn::win32::TakeFault(FileOp::CreateDirectory, lpPathName)) return vorn::win32::Fail(error);
  if (mkdir(path.c_str(), 0700) != 0) {
    // ErrorFromErrno would give ERROR_FILE_EXISTS, but for folders Windows reports
    // ERROR_ALREADY_EXISTS.
    if (errno == EEXIST) return vorn::win32::Fail(ERROR_ALREADY_EXISTS);
    // mkdir reports ENOENT when the parent is missing, so this is a path error.
    return vorn::win32::Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : vorn::win32::ErrorFromErrno(errno, path));
  }
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES sa) {
  if (!lpPathName) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  return CreateDirectoryA(vorn::win32::Narrow(lpPathName).c_str(), sa);
}

BOOL RemoveDirectoryA(LPCSTR lpPathName) {
  if (!lpPathName) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  std::string path = vorn::win32::DiskPath(lpPathName);
  if (path.empty()) return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  // The slashes are gone by now; with one at the end, lstat would follow a link to a folder and
  // report the folder.
  if (lstat(path.c_str(), &st) != 0) return vorn::win32::Fail(vorn::win32::ErrorFromErrno(errno, path));
  if (!S_ISDIR(st.st_mode)) return vorn::win32::Fail(ERROR_DIRECTORY);
  // rmdir takes empty folders alone, and ENOTEMPTY comes back as ERROR_DIR_NOT_EMPTY.
  if (rmdir(path.c_str()) != 0) return vorn::win32::Fail(vorn::win32::ErrorFromErrno(errno, path));
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  return RemoveDirectoryA(vorn::win32::Narrow(lpPathName).c_str());
}

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  if (!from) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  std::string source = vorn::win32::DiskPath(from);
  if (source.empty()) return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  // A null or empty target asks for deletion, at once or at the next start.
  const bool remove = to == nullptr || *to == '\0';
  // The delayed branch just records the request. Whether the source exists is found out when the
  // list is carried out.
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (flags & MOVEFILE_COPY_ALLOWED) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
    // The pair as Windows keeps it: the source as an NT path, then the target ("!" for replace),
    // empty to delete.
    auto ntPath = [](const std::string& p) { return p.rfind("\\??\\", 0) == 0 ? p : "\\??\\" + p; };
    std::u16string entry = vorn::registry::FromUtf8(ntPath(from)) + u'\0';
    if (!remove) {
      entry += vorn::registry::FromUtf8(std::string((flags & MOVEFILE_REPLACE_EXISTING) ? "!" : "") + ntPath(to));
    }
    entry += u'\0';
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, vorn::win32::kSessionManager, 0, nullptr, 0,
                                  KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return vorn::win32::Fail(static_cast<DWORD>(status));
    std::vector<BYTE> data;
    DWORD type = 0, size = 0;
    // A value of another type counts as no list and is overwritten by the new one.
    if (RegQueryValueExW(key, vorn::win32::kPendingValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ && size >= 2) {
      data.resize(size);
      RegQueryValueExW(key, vorn::win32::kPendingValue, nullptr, &type, data.data(), &size);
      // Trims the buffer to the size that the second query reported.
      data.resize(size);
      // Drop the list's closing null; the new pair brings its own.
      if (data.size() >= 4 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0 && data[data.size() - 3] == 0 &&
          data[data.size() - 4] == 0) {
        data.resize(data.size() - 2);
      }
    }
    // Closes the list. A first deletion is stored as source, null, null, null: the end of the
    // source, the empty target and the end of the list. The next call removes the last null before
    // it appends.
    entry += u'\0';
    const BYTE* bytes = reinterpret_cast<const BYTE*>(entry.data());
    data.insert(data.end(), bytes, bytes + entry.size() * 2);
    status = RegSetValueExW(key, vorn::win32::kPendingValue, 0, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return vorn::win32::Fail(static_cast<DWORD>(status));
    return TRUE;
  }
  if (remove) return DeleteFileA(from);
  std::string target = vorn::win32::DiskPath(to);
  if (target.empty()) return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return vorn::win32::Fail(vorn::win32::ErrorFromErrno(errno, source));
  // Follows a link, because handles are listed by the file behind it.
  if (stat(source.c_str(), &st) == 0 && vorn::win32::HeldAgainstDelete(st)) return vorn::win32::Fail(ERROR_SHARING_VIOLATION);
  // rename replaces without asking, so an occupied target has to be refused beforehand.
  if (!(flags & MOVEFILE_REPLACE_EXISTING) && lstat(target.c_str(), &st) == 0) return vorn::win32::Fail(ERROR_ALREADY_EXISTS);
  if (rename(source.c_str(), target.c_str()) != 0) return vorn::win32::Fail(vorn::win32::ErrorFromErrno(errno, target));
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  // A null target is passed on as null and so keeps its meaning of deletion.
  std::string target = vorn::win32::Narrow(to);
  return MoveFileExA(vorn::win32::Narrow(from).c_str(), to ? target.c_str() : nullptr, flags);
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) {
  if (!from || !to) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  std::string source = vorn::win32::DiskPath(from), target = vorn::win32::DiskPath(to);
  if (source.empty() || target.empty()) return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  // A copy has no operation of its own for faults; it counts as creating the target.
  if (DWORD error = vorn::win32::TakeFault(FileOp::Create, to)) return vorn::win32::Fail(error);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return vorn::win32::Fail(ERROR_FILE_NOT_FOUND);
  if (!std::filesystem::is_directory(std::filesystem::path(target).parent_path(), ec)) {
    return vorn::win32::Fail(ERROR_PATH_NOT_FOUND);
  }
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) {
    if (failIfExists) return vorn::win32::Fail(ERROR_FILE_EXISTS);
    // Checks the file behind the name, before the name is removed below.
    if (stat(target.c_str(), &st) == 0 && (vorn::win32::HeldAgainstDelete(st) || vorn::win32::RunningImage(st))) {
      return vorn::win32::Fail(ERROR_SHARING_VIOLATION);
    }
    // copy_file without options refuses an existing target. Removing the name first also means
    // that a link is replaced, not written through.
    unlink(target.c_str());
  }
  if (!std::filesystem::copy_file(source, target, ec)) return vorn::win32::Fail(ERROR_ACCESS_DENIED);
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  // Null is looked up as an empty path.
  std::u16string w = vorn::registry::FromUtf8(lpFileName ? lpFileName : "");
  return GetFileAttributesW(w.c_str());
}

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return vorn::win32::CopyOut(vorn::win32::WindowsFolder(), lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
  return vorn::win32::CopyOut(vorn::win32::WindowsFolder() + "\\System32", lpBuffer, uSize);
}

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  char user[256];
  DWORD size = sizeof user;
  if (!GetUserNameA(user, &size)) strcpy(user, "User");
  // The first two characters of the Windows folder are its drive, so C:\Windows puts the folder on
  // C:. The result ends in a backslash, and a file name can be appended directly.
  std::string folder = vorn::win32::WindowsFolder().substr(0, 2) + "\\Users\\" + user + "\\AppData\\Local\\Temp\\";
  return vorn::win32::CopyOut(folder, lpBuffer, nBufferLength);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  // The main program is the one module whose name can be given, by null or by its own handle.
  if (hModule != nullptr && hModule != GetModuleHandleA(nullptr)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // A program in the machine's drive tree is named by its drive path.
  std::string root = vorn::registry::MachineRootPath() + "/";
  // Below the root, a folder with a one-character name is a drive. With root /m/, /m/c/App/a.exe
  // has "c" at the root's length and a slash after it, and becomes c:\App\a.exe. Other paths stay
  // host paths.
  if (exe.rfind(root, 0) == 0 && exe.size() > root.size() + 1 && exe[root.size() + 1] == '/') {
    std::string rest = exe.substr(root.size() + 1);
    std::replace(rest.begin(), rest.end(), '/', '\\');
    exe = exe.substr(root.size(), 1) + ":" + rest;
  }
  if (nSize == 0 || lpFilename == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that is too long is cut and still terminated: nSize 4 gives 3 characters and a null,
  // with ERROR_INSUFFICIENT_BUFFER as the sign of the cut.
  size_t n = std::min<size_t>(exe.size(), nSize - 1);
  memcpy(lpFilename, exe.data(), n);
  lpFilename[n] = '\0';
  SetLastError(n < exe.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

namespace {

// tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
void FillSystemTime(const tm& t, long ms, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(ms);
}

void Now(bool local, LPSYSTEMTIME out) {
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  // Taken from the same instant as the seconds, so the two cannot fall on different sides of a
  // second.
  long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  tm t{};
  if (local) localtime_r(&secs, &t);
  else gmtime_r(&secs, &t);
  FillSystemTime(t, ms, out);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME lpSystemTime) { Now(true, lpSystemTime); }
void GetSystemTime(LPSYSTEMTIME lpSystemTime) { Now(false, lpSystemTime); }

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  // FILETIME begins in 1601, hence the lower limit for the year. wDayOfWeek is not looked at.
  if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
      st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601) {
    return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  }
  tm t{};
  t.tm_year = st->wYear - 1900;
  t.tm_mon = st->wMonth - 1;
  t.tm_mday = st->wDay;
  t.tm_hour = st->wHour;
  t.tm_min = st->wMinute;
  t.tm_sec = st->wSecond;
  // timegm reads the fields as UTC, whatever the host's time zone. One millisecond after the start
  // of 1970 comes out as 116444736000010000.
  long long secs = static_cast<long long>(timegm(&t));
  *ft = vorn::win32::FileTimeOf(vorn::win32::kUnixEpochAsFileTime + secs * 10000000 + st->wMilliseconds * 10000LL);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  long long v = vorn::win32::FileTimeValue(*ft) - vorn::win32::kUnixEpochAsFileTime;
  time_t secs = static_cast<time_t>(v / 10000000);
  long ms = static_cast<long>((v % 10000000) / 10000);
  // Before 1970 the remainder is negative. One millisecond before the epoch gives 0 s and -1 ms,
  // turned here into -1 s and 999 ms, that is 23:59:59.999 of the day before.
  if (ms < 0) {
    ms += 1000;
    --secs;
  }
  tm t{};
  gmtime_r(&secs, &t);
  FillSystemTime(t, ms, st);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc) {
  if (!local || !utc) return vorn::win32::Fail(ERROR_INVALID_PARAMETER);
  long long v = vorn::win32::FileTimeValue(*local);
  // The offset of local time from UTC at that moment, as the host's time zone gives it.
  time_t secs = static_cast<time_t>((v - vorn::win32::kUnixEpochAsFileTime) / 10000000);
  tm t{};
  // tm_gmtoff is in seconds east of UTC. Two hours ahead are 7200 s, so 72000000000 steps are
  // subtracted below.
  localtime_r(&secs, &t);
  *utc = vorn::win32::FileTimeOf(v - static_cast<long long>(t.tm_gmtoff) * 10000000);
  return TRUE;
}

// Knows the system texts in the table alone; source, language and inserts are ignored.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD id, DWORD, LPSTR lpBuffer, DWORD nSize, void*) {
  static const struct {
    DWORD id;
    const char* text;
  } kTexts[] = {
      {ERROR_SUCCESS, "The operation completed successfully."},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
      {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
      {ERROR_ACCESS_DENIED, "Access is denied."},
      {ERROR_INVALID_HANDLE, "The handle is invalid."},
      {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
      {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
      {ERROR_READ_FAULT, "The system cannot read from the specified device."},
      {ERROR_SHARING_VIOLATION, "The process cannot access the file because it is being used by another process."},
      {ERROR_FILE_EXISTS, "The file exists."},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
      {ERROR_DISK_FULL, "There is not enough space on the disk."},
      {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
      {ERROR_DIR_NOT_EMPTY, "The directory is not empty."},
      {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
  };
  // Both branches give 0; Fail is called for the last error it sets.
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) return vorn::win32::Fail(ERROR_INVALID_PARAMETER) ? 0 : 0;
  for (const auto& t : kTexts) {
    if (t.id != id) continue;
    std::string text = std::string(t.text) + "\r\n";
    // The size must leave room for the null, which the result does not count. "Access is denied."
    // has 17 characters and 19 with the line end, so nSize must be at least 20.
    if (lpBuffer == nullptr || nSize <= text.size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    memcpy(lpBuffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
  }
  SetLastError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}
