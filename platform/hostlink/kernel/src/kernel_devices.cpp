/*
 * Gives kernel files two faces: one served to other processes through the host-link server, and
 * one used directly by Win32 calls in this process. On the served path an open first takes a
 * counted kernel process for the peer's pid, opens the kernel file on its behalf, and the served
 * file gives the count back when it is destroyed. Requests on both paths go to the kernel file; an
 * unfinished one is handed on by a completion callback, and Finish turns a completed one into
 * status, bytes and count. The process table is shared by all served files, under its own mutex.
 */
#include <platform/hostlink/kernel_devices.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include <platform/kernel_host.h>
#include <platform/registry.h>
#include <platform/win32/synchapi.h>

namespace vorn::hostlink {
namespace {

// ---- Kernel processes standing for the programs ------------------------------------------------

struct ProcessTable {
  // Guards the map and the counts in it. It stays held while a kernel process is created or
  // deleted, so two opens from one pid cannot create two processes, and an open cannot pick up one
  // that is being deleted.
  std::mutex mu;
  struct Entry {
    PEPROCESS process;
    // Served files plus opens still under way. Outside the lock an entry's count is at least 1,
    // because the release that reaches 0 erases the entry.
    int files;
  };
  std::map<pid_t, Entry> byPid;
};

ProcessTable& Processes() {
  // Allocated and never destroyed, so a file released during static destruction still finds a
  // valid table.
  static ProcessTable* table = new ProcessTable;
  return *table;
}

// A program's address space as the kernel reaches it: caller memory a request names (an MDL's
// buffer) is read and written in the program's own process; views of driver memory are made and
// removed there by the program's end, asked over its link.
class ProgramMemory : public kernel::UserMemory {
 public:
  ProgramMemory(pid_t pid, std::shared_ptr<ProgramLink> link)
      : memory_(kernel::ProcessUserMemory(pid)), link_(std::move(link)) {}
  bool Read(uintptr_t address, void* buffer, size_t length) override { return memory_->Read(address, buffer, length); }
  bool Write(uintptr_t address, const void* buffer, size_t length) override {
    return memory_->Write(address, buffer, length);
  }
  bool Writable(uintptr_t address, size_t length) override { return memory_->Writable(address, length); }
  NTSTATUS MapView(int fd, uint64_t offset, size_t length, uintptr_t* address) override {
    // A program that sent no link can still have its memory read and written through memory_, but
    // no views can be made in it and its handles are unknown.
    return link_ != nullptr ? link_->MapView(fd, offset, length, address) : STATUS_NOT_SUPPORTED;
  }
  void UnmapView(uintptr_t address, size_t length) override {
    if (link_ != nullptr) link_->UnmapView(address, length);
  }
  NTSTATUS ObjectOfHandle(uint64_t handle, int* fd) override {
    return link_ != nullptr ? link_->ObjectOfHandle(handle, fd) : STATUS_INVALID_HANDLE;
  }

 private:
  std::unique_ptr<kernel::UserMemory> memory_;
  std::shared_ptr<ProgramLink> link_;
};

// Takes one count on the process for the peer's pid, creating it at the first open. The link is
// taken from that first open; while the entry lives, the link of a later peer with the same pid is
// not looked at. Each call needs one matching ReleaseProcess.
PEPROCESS AcquireProcess(const Peer& peer) {
  const pid_t pid = peer.pid;
  ProcessTable& t = Processes();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byPid.find(pid);
  if (it == t.byPid.end()) {
    PEPROCESS process =
        kernel::CreateProcess("pid " + std::to_string(pid), std::make_unique<ProgramMemory>(pid, peer.link));
    it = t.byPid.emplace(pid, ProcessTable::Entry{process, 0}).first;
  }
  ++it->second.files;
  return it->second.process;
}

void ReleaseProcess(pid_t pid) {
  ProcessTable& t = Processes();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.byPid.find(pid);
  // With two files open the first release goes from 2 to 1 and returns here; the second reaches 0
  // and goes on to delete the process. A pid without an entry is ignored.
  if (it == t.byPid.end() || --it->second.files > 0) return;
  kernel::DeleteProcess(it->second.process);
  t.byPid.erase(it);
}

// ---- Served files ------------------------------------------------------------------------------

// The result of a kernel request: output for success and warning statuses only.
NTSTATUS Finish(const kernel::Request& request, void* out, ULONG outLength, ULONG_PTR* information) {
  NTSTATUS status = request.Status();
  // Warnings pass this test: STATUS_BUFFER_OVERFLOW, for instance, still delivers its partial
  // output.
  if (NT_ERROR(status)) {
    *information = 0;
    return status;
  }
  const std::vector<uint8_t>& output = request.Output();
  // The copy is cut to the caller's buffer but the reported count is not: 100 bytes of output with
  // outLength 64 copies 64, while *information stays what the device reported.
  size_t n = std::min<size_t>(output.size(), outLength);
  // `out` may be null when there is nothing to copy, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (n != 0) std::memcpy(out, output.data(), n);
  *information = request.Information();
  return status;
}

class KernelPending : public PendingRequest {
 public:
  explicit KernelPending(std::shared_ptr<kernel::Request> request) : request_(std::move(request)) {}
  void OnDone(std::function<void()> done) override { request_->OnDone(std::move(done)); }
  NTSTATUS Result(void* out, ULONG outLength, ULONG_PTR* information) override {
    return Finish(*request_, out, outLength, information);
  }
  void Cancel() override { request_->Cancel(); }

 private:
  std::shared_ptr<kernel::Request> request_;
};

class KernelServedFile : public ServedFile {
 public:
  KernelServedFile(std::shared_ptr<kernel::File> file, pid_t pid) : file_(std::move(file)), pid_(pid) {}
  ~KernelServedFile() override {
    // The order matters: the file is closed and its reference dropped before the process count is
    // given back, since the last release deletes the process the file was opened for.
    file_->Close();
    file_.reset();
    ReleaseProcess(pid_);
  }

  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information, std::unique_ptr<PendingRequest>* pending) override {
    // A METHOD_NEITHER request's output buffer arrives after its input (a set's value).
    const void* outInitial = nullptr;
    if (IsNeitherRequest(code) && outLength != 0) outInitial = static_cast<const uint8_t*>(in) + NeitherOutputOffset(inLength);
    std::shared_ptr<kernel::Request> request = file_->Submit(code, in, inLength, outLength, outInitial);
    // A request that completes just after this check is not lost: OnDone runs its callback at once
    // for a request that has already completed.
    if (!request->Done()) {
      *pending = std::make_unique<KernelPending>(std::move(request));
      return STATUS_PENDING;
    }
    return Finish(*request, out, outLength, information);
  }
  void CancelAll() override { file_->CancelAll(); }
  // The kernel file's Close is the handle closing: cleanup, cancel, and the close request once
  // no request of the file is left.
  void Cleanup() override { file_->Close(); }
  NTSTATUS OpenRelated(const std::string& name, const Peer& peer, DWORD, std::unique_ptr<ServedFile>* file) override {
    // The count is taken before the open because the open needs the process. On failure it is
    // returned here; on success the new KernelServedFile owns it and returns it in its destructor.
    PEPROCESS process = AcquireProcess(peer);
    std::shared_ptr<kernel::File> opened;
    NTSTATUS status = kernel::OpenRelatedFile(*file_, name.data(), name.size(), &opened, process);
    if (!NT_SUCCESS(status)) {
      ReleaseProcess(peer.pid);
      return status;
    }
    *file = std::make_unique<KernelServedFile>(std::move(opened), peer.pid);
    return STATUS_SUCCESS;
  }

 private:
  std::shared_ptr<kernel::File> file_;
  pid_t pid_;
};

// ---- In-process files --------------------------------------------------------------------------

class KernelDeviceFile : public win32::DeviceFile {
 public:
  explicit KernelDeviceFile(std::shared_ptr<kernel::File> file) : file_(std::move(file)) {}
  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information) override {
    return file_->DeviceControl(code, in, inLength, out, outLength, information);
  }
  void Start(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
             std::function<void(NTSTATUS, ULONG_PTR)> done, uint64_t* id) override {
    std::shared_ptr<kernel::Request> request =
        file_->Submit(code, in, inLength, outLength, IsNeitherRequest(code) && outLength != 0 ? out : nullptr);
    {
      // The id is stored before OnDone is called, because the callback may run at once on this
      // thread and erase it; stored afterwards, the entry would stay behind. The lock ends with
      // this block since the callback takes the same mutex.
      std::lock_guard<std::mutex> lock(*mu_);
      *id = ++nextId_;
      (*requests_)[*id] = request;
    }
    // The request's own completion finishes it; the table may be gone by then (a late completion
    // after the file's close), so it is held by the callback.
    request->OnDone([request, out, outLength, id = *id, mu = mu_, requests = requests_, done = std::move(done)] {
      ULONG_PTR information = 0;
      NTSTATUS status = Finish(*request, out, outLength, &information);
      {
        std::lock_guard<std::mutex> lock(*mu);
        requests->erase(id);
      }
      // Called after the entry is gone and with the mutex free, so `done` may itself start or
      // cancel requests on this file.
      done(status, information);
    });
  }
  void CancelRequest(uint64_t id) override {
    // A strong reference is taken under the lock and cancelled outside it: Cancel may complete the
    // request on this thread, and its callback locks the same mutex. An id that has finished or
    // was never given out does nothing.
    std::shared_ptr<kernel::Request> request;
    {
      std::lock_guard<std::mutex> lock(*mu_);
      auto it = requests_->find(id);
      if (it != requests_->end()) request = it->second.lock();
    }
    if (request != nullptr) request->Cancel();
  }
  void CancelAll() override { file_->CancelAll(); }
  void Cleanup() override { file_->Close(); }
  NTSTATUS Close() override {
    file_->Close();
    return STATUS_SUCCESS;
  }
  NTSTATUS OpenRelated(const void* name, size_t nameBytes, DWORD, std::unique_ptr<win32::DeviceFile>* file) override {
    std::shared_ptr<kernel::File> opened;
    NTSTATUS status = kernel::OpenRelatedFile(*file_, name, nameBytes, &opened);
    if (NT_SUCCESS(status)) *file = std::make_unique<KernelDeviceFile>(std::move(opened));
    return status;
  }

 private:
  std::shared_ptr<kernel::File> file_;
  // The overlapped requests not completed yet, by id.
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  // Weak references, so the table does not keep a request alive; the completion callback holds the
  // strong one.
  std::shared_ptr<std::map<uint64_t, std::weak_ptr<kernel::Request>>> requests_ =
      std::make_shared<std::map<uint64_t, std::weak_ptr<kernel::Request>>>();
  // Guarded by *mu_. Incremented before use, so the first request gets id 1.
  uint64_t nextId_ = 0;
};

std::u16string LinkOf(const std::string& name) { return u"\\??\\" + registry::FromUtf8(name); }

}  // namespace

NTSTATUS KernelDeviceProvider::Open(const std::string& name, const Peer& peer, DWORD, DWORD,
                                    std::unique_ptr<ServedFile>* file) {
  PEPROCESS process = AcquireProcess(peer);
  std::shared_ptr<kernel::File> opened;
  // The access and share arguments are not passed on to the kernel. The process count follows the
  // same rule as in OpenRelated: returned on failure, owned by the served file on success.
  NTSTATUS status = kernel::OpenFile(LinkOf(name), &opened, process);
  if (!NT_SUCCESS(status)) {
    ReleaseProcess(peer.pid);
    return status;
  }
  *file = std::make_unique<KernelServedFile>(std::move(opened), peer.pid);
  return STATUS_SUCCESS;
}

// Brings the server in line with the kernel's links. With links for A and B while B and C are
// published, C is withdrawn, A is added, and B is kept, since Publish also returns true for a name
// already served. A name that cannot be published is left out of the result.
std::vector<std::string> PublishSymbolicLinks(Server& server) {
  static const std::u16string kPrefix = u"\\??\\";
  std::vector<std::string> wanted;
  for (const std::u16string& link : kernel::SymbolicLinkNames()) {
    // The strict size comparison drops a link that is nothing but the prefix, which would give an
    // empty device name.
    if (link.size() > kPrefix.size() && link.compare(0, kPrefix.size(), kPrefix) == 0) {
      wanted.push_back(registry::ToUtf8(link.substr(kPrefix.size())));
    }
  }
  for (const std::string& name : server.Published()) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) server.Withdraw(name);
  }
  std::vector<std::string> published;
  for (const std::string& name : wanted) {
    if (server.Publish(name)) published.push_back(name);
  }
  return published;
}

NTSTATUS KernelDeviceBackend::Open(const std::string& name, DWORD, DWORD, std::unique_ptr<win32::DeviceFile>* file) {
  // A program in this process passes its own event handles to the driver.
  static std::once_flag once;
  // The resolver is set for the whole process, once, and before the open, so it is in place before
  // a file from here can carry a request.
  std::call_once(once, [] { kernel::SetUserHandleResolver(&win32::DuplicateEventFile); });
  std::shared_ptr<kernel::File> opened;
  NTSTATUS status = kernel::OpenFile(LinkOf(name), &opened);
  if (!NT_SUCCESS(status)) return status;
  *file = std::make_unique<KernelDeviceFile>(std::move(opened));
  return STATUS_SUCCESS;
}

}  // namespace vorn::hostlink
