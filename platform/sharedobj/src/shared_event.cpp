/*
 * Implements events as small mapped files whose state and sequence words are changed with atomics
 * and waited on with futexes. Create, Open and Adopt each obtain a descriptor and pass it to Map,
 * which checks the record and builds the handle. For named events, flock does the lifetime
 * counting: a shared lock marks a live handle, and an exclusive lock that succeeds shows there is
 * no other. These checks and the changes to the name run under FolderLock, so that no process sees
 * a file between its creation and its first shared lock. Waiters read the sequence, test the
 * state, then sleep on the sequence value they read.
 */
#include <platform/shared_event.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include <platform/registry.h>

namespace vorn::sharedobj {
namespace {

constexpr uint32_t kMagic = 0x54564556;  // "VEVT"
constexpr uint32_t kVersion = 1;
constexpr size_t kFileSize = 4096;

// This layout is shared memory between processes, so all of them must agree on it; Map refuses a
// file whose magic or version differs.
struct Record {
  uint32_t magic;
  uint32_t version;
  uint32_t manualReset;
  uint32_t reserved;
  std::atomic<uint32_t> state;
  std::atomic<uint32_t> sequence;
};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "futex words must be plain words");

// Serialises the naming operations of every process (create, open, the last close's removal).
class FolderLock {
 public:
  explicit FolderLock(const std::string& dir) {
    fd_ = open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

// A name as a file name: '/', '%' and control characters as %XX.
std::string FileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    // Escaping '%' itself keeps distinct names distinct. A leading dot is escaped too, so ".lock"
    // becomes "%2Elock" and cannot collide with the folder's lock file, nor can ".." leave the
    // folder.
    if (c == '/' || c == '%' || c < 0x20 || c == 0x7F || (out.empty() && c == '.')) {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Initialise(int fd, bool manualReset, bool state) {
  Record r{};
  r.magic = kMagic;
  r.version = kVersion;
  r.manualReset = manualReset ? 1 : 0;
  r.state.store(state ? 1 : 0);
  (void)!pwrite(fd, &r, sizeof r, 0);
}

// No process holds the file (a lock of our own taken alone).
bool Unheld(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; }

// On a descriptor where Unheld has just succeeded, this turns the exclusive lock into a shared
// one, which lets other handles join.
void HoldShared(int fd) {
  while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
  }
}

}  // namespace

std::string ObjectDirectory(std::string* error) {
  std::string root = registry::MachineRoot();
  if (root.empty()) {
    if (error) *error = "no machine root";
    return {};
  }
  std::string dir = root + "/run/obj";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Also serves as the check that the folder exists, which is why ec is not looked at; an existing
  // folder gets its mode set again.
  if (chmod(dir.c_str(), 0700) != 0) {
    if (error) *error = "cannot make " + dir + ": " + std::strerror(errno);
    return {};
  }
  return dir;
}

// Takes over fd: it is closed on every failure and otherwise belongs to the returned Event.
std::shared_ptr<Event> Event::Map(int fd, const std::string& name, const std::string& path) {
  struct stat st {};
  // The size is checked before mapping because touching a mapped page beyond the end of the file
  // raises SIGBUS.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) < kFileSize) {
    close(fd);
    return nullptr;
  }
  void* p = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  auto* r = static_cast<Record*>(p);
  if (r->magic != kMagic || r->version != kVersion) {
    munmap(p, kFileSize);
    close(fd);
    return nullptr;
  }
  std::shared_ptr<Event> e(new Event);
  e->fd_ = fd;
  e->name_ = name;
  e->path_ = path;
  e->manualReset_ = r->manualReset != 0;
  e->record_ = p;
  return e;
}

std::shared_ptr<Event> Event::Create(const std::string& name, bool manualReset, bool initialState, bool* existed,
                                     int* error) {
  if (existed) *existed = false;
  std::string dirError;
  std::string dir = ObjectDirectory(&dirError);
  if (dir.empty()) {
    if (error) *error = EACCES;
    return nullptr;
  }
  if (name.empty()) {
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Not every filesystem supports O_TMPFILE; an anonymous memory file serves equally well, since
    // it is reached only by descriptor.
    if (fd < 0) fd = memfd_create("vorn-event", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kFileSize) != 0) {
      if (error) *error = errno;
      if (fd >= 0) close(fd);
      return nullptr;
    }
    Initialise(fd, manualReset, initialState);
    return Map(fd, name, {});
  }
  const std::string path = dir + "/" + FileName(name);
  FolderLock lock(dir);
  // O_EXCL makes the open succeed only for the process that really creates the file, which
  // separates a new event from an existing one.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool fresh = fd >= 0;
  if (!fresh && errno == EEXIST) {
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    // A file nobody holds was left by processes that ended: the event is made anew.
    if (fd >= 0 && Unheld(fd)) fresh = true;
  }
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  if (fresh) {
    // Cutting to zero first drops whatever a dead holder left, so the file grows back filled with
    // zeros.
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, kFileSize) != 0) {
      if (error) *error = errno;
      close(fd);
      return nullptr;
    }
    Initialise(fd, manualReset, initialState);
  } else if (existed) {
    *existed = true;
  }
  // Must happen before the folder lock is released, or another process could find the file unheld
  // and initialise or remove it.
  HoldShared(fd);
  std::shared_ptr<Event> e = Map(fd, name, path);
  if (e == nullptr && error) *error = EINVAL;
  return e;
}

std::shared_ptr<Event> Event::Open(const std::string& name, int* error) {
  std::string dir = ObjectDirectory();
  if (dir.empty() || name.empty()) {
    if (error) *error = ENOENT;
    return nullptr;
  }
  const std::string path = dir + "/" + FileName(name);
  FolderLock lock(dir);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // Getting the exclusive lock means the name outlived its holders, so it is removed and reported
  // like a missing one.
  if (fd >= 0 && Unheld(fd)) {
    unlink(path.c_str());
    close(fd);
    fd = -1;
    // Set last because unlink and close may change errno, which the next block reports.
    errno = ENOENT;
  }
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  HoldShared(fd);
  std::shared_ptr<Event> e = Map(fd, name, path);
  if (e == nullptr && error) *error = EINVAL;
  return e;
}

// The passed fd is consumed even on failure. A flock lock belongs to the open file description,
// which a passed descriptor shares with its sender, hence the reopening.
std::shared_ptr<Event> Event::Adopt(int fd) {
  // A description of its own (the sender's lock stays the sender's): the file opened again.
  int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
  close(fd);
  if (own < 0) return nullptr;
  HoldShared(own);
  return Map(own, {}, {});
}

Event::~Event() {
  if (record_ != nullptr) munmap(record_, kFileSize);
  if (!path_.empty()) {
    std::string dir = path_.substr(0, path_.rfind('/'));
    FolderLock lock(dir);
    // The last handle anywhere removes the name (when it still names this file).
    struct stat mine {}, named {};
    if (Unheld(fd_) && fstat(fd_, &mine) == 0 && stat(path_.c_str(), &named) == 0 && mine.st_ino == named.st_ino &&
        mine.st_dev == named.st_dev) {
      unlink(path_.c_str());
    }
  }
  if (fd_ >= 0) close(fd_);
}

std::atomic<uint32_t>* Event::SequenceWord() const { return &static_cast<Record*>(record_)->sequence; }

// The state changes before the sequence. A waiter that read the old sequence and then saw state 0
// finds the sequence moved when it goes to sleep, and returns at once. Setting an already
// signalled event changes nothing and wakes nobody.
long Event::Set() {
  auto* r = static_cast<Record*>(record_);
  uint32_t before = r->state.exchange(1);
  if (before == 0) {
    r->sequence.fetch_add(1);
    WakeAll(&r->sequence);
  }
  return before;
}

long Event::Reset() { return static_cast<Record*>(record_)->state.exchange(0); }

long Event::State() const { return static_cast<Record*>(record_)->state.load(); }

// For an auto-reset event the compare and exchange from 1 to 0 lets just one of several competing
// waiters win; a manual-reset event is only read.
bool Event::TryTake() {
  auto* r = static_cast<Record*>(record_);
  if (manualReset_) return r->state.load() == 1;
  uint32_t expected = 1;
  return r->state.compare_exchange_strong(expected, 0);
}

void Event::GiveBack() {
  // Goes through Set so that waiters who went to sleep while the event was taken are woken. A
  // manual-reset event lost nothing in TryTake.
  if (!manualReset_) Set();
}

// True only means that the caller should test its events again, not that one is signalled.
// expected must hold a value for each word.
bool WaitForChange(const std::vector<std::atomic<uint32_t>*>& words, const std::vector<uint32_t>& expected,
                   const timespec* deadline) {
  futex_waitv waiters[FUTEX_WAITV_MAX] = {};
  const size_t n = std::min<size_t>(words.size(), FUTEX_WAITV_MAX);
  for (size_t i = 0; i < n; ++i) {
    waiters[i].val = expected[i];
    waiters[i].uaddr = reinterpret_cast<uintptr_t>(words[i]);
    // The private flag is left out because the sleeper and the waker may be in different
    // processes; WakeAll leaves it out as well.
    waiters[i].flags = FUTEX_32;
  }
  long r = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(n), 0u, deadline, CLOCK_MONOTONIC);
  if (r >= 0) return true;
  if (errno == ETIMEDOUT) return false;
  if (errno != ENOSYS) return true;  // a word changed already, or a signal: the caller looks again
  // Without futex_waitv: the first word, looking again every millisecond.
  timespec step{0, 1000000};
  syscall(SYS_futex, words[0], FUTEX_WAIT, expected[0], &step, nullptr, 0);
  if (deadline == nullptr) return true;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec < deadline->tv_sec || (now.tv_sec == deadline->tv_sec && now.tv_nsec < deadline->tv_nsec);
}

void WakeAll(std::atomic<uint32_t>* word) { syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace vorn::sharedobj
