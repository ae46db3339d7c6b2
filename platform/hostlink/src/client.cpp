#include <platform/hostlink/client.h>

#include <dirent.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>

#include <platform/hostlink/program_link.h>

#include "socket.h"

namespace vorn::hostlink {

namespace {

// This process's end of its link (program_link.h): made at the first open, served by the
// watcher's thread, kept for the life of the process. The host's end is handed over with every
// open; the host keeps one and closes the others.
class ProgramEnd {
 public:
  static ProgramEnd& Get() {
    static ProgramEnd* end = new ProgramEnd;  // lives as long as the process
    return *end;
  }

  int ServedEnd() const { return served_; }
  int HostEnd() const { return host_; }

  // Answers every question waiting on the link.
  void Serve() {
    for (;;) {
      detail::LinkMessage ask;
      int fd = -1;
      int r = detail::ReceivePacket(served_, &ask, sizeof ask, &fd, MSG_DONTWAIT);
      if (r <= 0) return;
      detail::LinkMessage answer;
      answer.type = detail::kLinkAnswer;
      answer.sequence = ask.sequence;
      answer.status = STATUS_INVALID_PARAMETER;
      if (ask.type == detail::kLinkMap && fd >= 0 && ask.length != 0) {
        void* view = mmap(nullptr, ask.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(ask.offset));
        if (view == MAP_FAILED) {
          answer.status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
          std::lock_guard<std::mutex> lock(mu_);
          views_[reinterpret_cast<uintptr_t>(view)] = ask.length;
          answer.status = STATUS_SUCCESS;
          answer.address = reinterpret_cast<uintptr_t>(view);
        }
      } else if (ask.type == detail::kLinkUnmap) {
        // Only a view the host made here is removed.
        std::lock_guard<std::mutex> lock(mu_);
        auto it = views_.find(ask.address);
        if (it != views_.end() && it->second == ask.length) {
          munmap(reinterpret_cast<void*>(it->first), it->second);
          views_.erase(it);
          answer.status = STATUS_SUCCESS;
        }
      }
      int passFd = -1;
      if (ask.type == detail::kLinkHandle) {
        NTSTATUS (*resolver)(HANDLE, int*) = resolver_.load();
        answer.status = STATUS_INVALID_HANDLE;
        if (resolver != nullptr) answer.status = resolver(reinterpret_cast<HANDLE>(ask.address), &passFd);
        if (!NT_SUCCESS(answer.status)) passFd = -1;
      }
      if (fd >= 0) close(fd);
      detail::SendPacket(served_, &answer, sizeof answer, passFd);
      if (passFd >= 0) close(passFd);
    }
  }

  void SetResolver(NTSTATUS (*resolver)(HANDLE, int*)) { resolver_.store(resolver); }

  size_t ViewCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return views_.size();
  }

 private:
  ProgramEnd() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
      served_ = pair[0];
      host_ = pair[1];
    }
  }

  int served_ = -1;
  int host_ = -1;
  std::mutex mu_;
  std::map<uintptr_t, size_t> views_;
  std::atomic<NTSTATUS (*)(HANDLE, int*)> resolver_{nullptr};
};

}  // namespace

size_t ProgramViewCount() { return ProgramEnd::Get().ViewCount(); }

void SetProgramHandleResolver(NTSTATUS (*resolver)(HANDLE handle, int* fd)) { ProgramEnd::Get().SetResolver(resolver); }

// One thread per process notices hosts going away: it watches the socket of every open file for
// the host's end closing, and marks that file's channel closed, which wakes its waiting requests.
class ClientFile::Watcher {
 public:
  static Watcher& Get() {
    static Watcher* watcher = new Watcher;  // lives as long as the process
    return *watcher;
  }

  uint64_t Add(int socket, const std::shared_ptr<ClientFile>& file) {
    std::lock_guard<std::mutex> lock(mu_);
    uint64_t id = ++nextId_;
    files_[id] = file;
    epoll_event event{};
    event.events = EPOLLRDHUP;  // hang-ups and errors are always reported
    event.data.u64 = id;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event);
    return id;
  }

  void Remove(int socket, uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.erase(id);
    epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
  }

 private:
  // Id 0 on the watcher's list: this process's link.
  Watcher() {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    if (int link = ProgramEnd::Get().ServedEnd(); link >= 0) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = 0;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, link, &event);
    }
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    epoll_event events[16];
    for (;;) {
      int n = epoll_wait(epoll_, events, 16, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < n; ++i) {
        if (events[i].data.u64 == 0) {
          ProgramEnd::Get().Serve();
          continue;
        }
        std::shared_ptr<ClientFile> file;
        {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = files_.find(events[i].data.u64);
          if (it == files_.end()) continue;
          file = it->second.lock();
          if (file != nullptr) epoll_ctl(epoll_, EPOLL_CTL_DEL, file->socket_, nullptr);
          files_.erase(it);
        }
        if (file != nullptr) file->OnHostGone();
      }
    }
  }

  std::mutex mu_;
  int epoll_ = -1;
  uint64_t nextId_ = 0;
  std::map<uint64_t, std::weak_ptr<ClientFile>> files_;
};

namespace {

std::string Folded(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The socket of device `name` in `dir`, matched without regard to case; empty when none.
std::string FindSocket(const std::string& dir, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::string wanted = Folded(name);
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (Folded(e->d_name) == wanted) {
        found = dir + "/" + e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

}  // namespace

std::string DeviceDirectory(const std::string& root) { return root + "/run/dev"; }

NTSTATUS ClientFile::Open(const std::string& deviceDir, const std::string& name, DWORD access, DWORD share,
                          std::shared_ptr<ClientFile>* file, SpinPolicy spin, std::chrono::milliseconds openTimeout) {
  std::string path = FindSocket(deviceDir, name);
  if (path.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  detail::Message open;
  open.type = detail::kMsgOpen;
  open.arg0 = access;
  open.arg1 = share;
  return Connect(path, &open, nullptr, 0, file, spin, openTimeout);
}

NTSTATUS ClientFile::OpenRelated(ClientFile& related, const void* name, size_t nameBytes, DWORD access,
                                 std::shared_ptr<ClientFile>* file, std::chrono::milliseconds openTimeout) {
  if (nameBytes == 0 || nameBytes > detail::kMaxRelatedName) return STATUS_INVALID_PARAMETER;
  if (related.gone_.load() || related.path_.empty()) return STATUS_DEVICE_REMOVED;
  detail::Message open;
  open.type = detail::kMsgOpenRelated;
  open.arg0 = access;
  open.arg1 = related.id_;
  open.reserved = static_cast<uint32_t>(nameBytes);
  return Connect(related.path_, &open, name, nameBytes, file, related.spin_, openTimeout);
}

NTSTATUS ClientFile::Connect(const std::string& path, const void* openMessage, const void* name, size_t nameBytes,
                             std::shared_ptr<ClientFile>* file, SpinPolicy spin,
                             std::chrono::milliseconds openTimeout) {
  const auto& open = *static_cast<const detail::Message*>(openMessage);
  int s = detail::ConnectSocket(path, openTimeout);
  if (s < 0) {
    // A full queue of new connections: the host is there but does not take them.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return STATUS_IO_TIMEOUT;
    return STATUS_OBJECT_NAME_NOT_FOUND;  // a socket left behind by a host that ended
  }

  detail::Message reply;
  int fd = -1;
  // A host that refuses the open answers without reading it: its answer is read even when the
  // open could not be sent.
  // The host's end of this process's link goes with every open; the link is served from now on.
  Watcher::Get();
  if (detail::SendMessage(s, open, ProgramEnd::Get().HostEnd()) && nameBytes != 0) send(s, name, nameBytes, MSG_NOSIGNAL);
  int received = detail::ReceiveMessage(s, &reply, &fd);
  if (received != 1 || reply.type != detail::kMsgOpened) {
    bool timedOut = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (fd >= 0) close(fd);
    close(s);
    return timedOut ? STATUS_IO_TIMEOUT : STATUS_DEVICE_REMOVED;
  }
  detail::SetSocketTimeout(s, std::chrono::milliseconds(0));
  if (!NT_SUCCESS(reply.status)) {
    if (fd >= 0) close(fd);
    close(s);
    return reply.status;
  }
  std::unique_ptr<Channel> channel = fd >= 0 ? Channel::Attach(fd) : nullptr;
  if (channel == nullptr) {
    close(s);  // the host sees the end and closes its file
    return STATUS_DEVICE_REMOVED;
  }

  // Caller memory named by a request (an MDL's buffer) is read and written by the host in this
  // process; where the system allows that only to a process's debugger, this host is allowed.
  ucred host{};
  socklen_t length = sizeof host;
  if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &host, &length) == 0 && host.pid > 0) {
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(host.pid), 0, 0, 0);
  }

  std::shared_ptr<ClientFile> f(new ClientFile);
  f->socket_ = s;
  f->path_ = path;
  f->id_ = reply.arg0;
  f->capacity_ = channel->slotCapacity();
  uint32_t slots = std::min<uint32_t>(channel->slotCount(), 64);
  f->freeSlots_ = slots == 64 ? ~uint64_t{0} : (uint64_t{1} << slots) - 1;
  f->channel_ = std::move(channel);
  f->spin_ = spin;
  f->watchId_ = Watcher::Get().Add(s, f);
  *file = std::move(f);
  return STATUS_SUCCESS;
}

ClientFile::~ClientFile() { Close(); }

int ClientFile::AcquireSlot() {
  for (;;) {
    uint64_t free = freeSlots_.load(std::memory_order_acquire);
    while (free != 0) {
      uint64_t lowest = free & (~free + 1);
      if (freeSlots_.compare_exchange_weak(free, free & ~lowest, std::memory_order_acquire)) {
        return __builtin_ctzll(lowest);
      }
    }
    std::unique_lock<std::mutex> lock(mu_);
    // Counted before the slots are looked at again: a release after that look sees the count
    // and wakes this thread under the lock (both seq_cst).
    slotWaiters_.fetch_add(1, std::memory_order_seq_cst);
    slotFreed_.wait(lock, [&] { return freeSlots_.load(std::memory_order_seq_cst) != 0 || gone_.load() || closed_; });
    slotWaiters_.fetch_sub(1, std::memory_order_relaxed);
    // Another thread may have taken the slot that woke this one: try again, unless the host has
    // gone or the file closed and no slot is left.
    if ((gone_.load() || closed_) && freeSlots_.load() == 0) return -1;
  }
}

void ClientFile::ReleaseSlot(uint32_t index) {
  freeSlots_.fetch_or(uint64_t{1} << index, std::memory_order_seq_cst);
  if (slotWaiters_.load(std::memory_order_seq_cst) != 0) WakeSlotWaiters();
}

void ClientFile::WakeSlotWaiters() {
  { std::lock_guard<std::mutex> lock(mu_); }
  slotFreed_.notify_all();
}

NTSTATUS ClientFile::PostRequest(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                                 uint32_t* index, bool* hostWoken) {
  const bool neither = IsNeitherRequest(code) && out != nullptr && outLength != 0;
  if (inLength > capacity_ || outLength > capacity_) return STATUS_INVALID_BUFFER_SIZE;
  if (neither && uint64_t{NeitherOutputOffset(inLength)} + outLength > capacity_) return STATUS_INVALID_BUFFER_SIZE;
  if (gone_.load()) return STATUS_DEVICE_REMOVED;
  int acquired = AcquireSlot();
  if (acquired < 0) return STATUS_DEVICE_REMOVED;
  *index = static_cast<uint32_t>(acquired);

  SlotHeader& slot = channel_->slot(*index);
  uint8_t* data = channel_->data(*index);
  slot.code = code;
  slot.inLength = inLength;
  slot.outLength = outLength;
  slot.status = STATUS_PENDING;
  slot.information = 0;
  if (inLength != 0) std::memcpy(data, in, inLength);
  if (neither) std::memcpy(data + NeitherOutputOffset(inLength), out, outLength);
  const bool woken = channel_->Post(*index);
  if (hostWoken != nullptr) *hostWoken = woken;
  return STATUS_SUCCESS;
}

NTSTATUS ClientFile::FinishRequest(uint32_t index, void* out, ULONG outLength, ULONG_PTR* information,
                                   bool sleepAtOnce) {
  *information = 0;
  SlotHeader& slot = channel_->slot(index);
  uint8_t* data = channel_->data(index);
  if (!channel_->WaitDone(index, sleepAtOnce ? SpinPolicy{std::chrono::nanoseconds(0)} : spin_)) {
    // The host went away with the request: the slot's state is unknown, so it is not reused.
    gone_ = true;
    WakeSlotWaiters();
    return STATUS_DEVICE_REMOVED;
  }
  NTSTATUS status = slot.status;
  if (!NT_ERROR(status) && status != STATUS_PENDING) {
    ULONG_PTR reported = slot.information;
    ULONG_PTR copied = std::min<ULONG_PTR>(reported, outLength);
    if (copied != 0) std::memcpy(out, data, copied);
    *information = reported;
  } else if (status == STATUS_PENDING) {
    status = STATUS_UNSUCCESSFUL;
  }
  channel_->Release(index);
  ReleaseSlot(index);
  return status;
}

NTSTATUS ClientFile::DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                                   ULONG_PTR* information) {
  *information = 0;
  uint32_t index;
  bool hostWoken = false;
  NTSTATUS status = PostRequest(code, in, inLength, out, outLength, &index, &hostWoken);
  if (!NT_SUCCESS(status)) return status;
  // A host that was asleep answers only after it has been scheduled again, which takes longer
  // than the spin on a busy machine (a poll every 16 ms finds it asleep every time): the wait
  // sleeps at once. Requests in a run find the host still spinning and spin for their answer.
  return FinishRequest(index, out, outLength, information, hostWoken);
}

void ClientFile::Start(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                       std::function<void(NTSTATUS, ULONG_PTR)> done, uint64_t* id) {
  *id = 0;
  uint32_t index;
  NTSTATUS status = PostRequest(code, in, inLength, out, outLength, &index);
  if (!NT_SUCCESS(status)) {
    done(status, 0);
    return;
  }
  *id = (uint64_t{channel_->slot(index).sequence} << 32) | index;
  // A request the device completes at once is answered here, after a short spin.
  std::atomic<uint32_t>& state = channel_->slot(index).state;
  const auto until = std::chrono::steady_clock::now() + spin_.spin;
  while (std::chrono::steady_clock::now() < until) {
    if ((state.load(std::memory_order_acquire) & kSlotStateMask) == kSlotDone) {
      ULONG_PTR information = 0;
      NTSTATUS result = FinishRequest(index, out, outLength, &information);
      done(result, information);
      return;
    }
  }
  // A thread waits for the answer (overlapped requests are few: stream requests that pend).
  auto self = shared_from_this();
  auto finish = std::make_shared<std::function<void()>>([self, index, out, outLength, done = std::move(done)] {
    ULONG_PTR information = 0;
    NTSTATUS result = self->FinishRequest(index, out, outLength, &information);
    done(result, information);
  });
  try {
    std::thread([finish] { (*finish)(); }).detach();
  } catch (const std::system_error&) {
    (*finish)();  // no thread to be had: the answer is awaited here
  }
}

void ClientFile::CancelRequest(uint64_t id) {
  if (id == 0) return;
  detail::Message m;
  m.type = detail::kMsgCancelRequest;
  m.arg0 = static_cast<uint32_t>(id & 0xFFFFFFFFu);
  m.arg1 = static_cast<uint32_t>(id >> 32);
  std::lock_guard<std::mutex> lock(mu_);
  if (socket_ >= 0) detail::SendMessage(socket_, m);
}

bool ClientFile::Send(uint32_t type) {
  detail::Message m;
  m.type = type;
  std::lock_guard<std::mutex> lock(mu_);
  return socket_ >= 0 && detail::SendMessage(socket_, m);
}

void ClientFile::CancelAll() { Send(detail::kMsgCancel); }

void ClientFile::Cleanup() { Send(detail::kMsgCleanup); }

void ClientFile::OnHostGone() {
  gone_ = true;
  std::lock_guard<std::mutex> lock(mu_);
  if (channel_ != nullptr) channel_->MarkClosed();
  slotFreed_.notify_all();
}

NTSTATUS ClientFile::Close() {
  int s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return closeStatus_;
    closed_ = true;
    s = socket_;
  }
  slotFreed_.notify_all();
  bool confirmed = false;
  if (s >= 0) {
    Watcher::Get().Remove(s, watchId_);
    // As on Windows, the close returns once the device's close has run (a driver releases what
    // the handle held there): the host says so, then ends the connection. A connection that ends
    // without that word is a host that died first.
    shutdown(s, SHUT_WR);
    detail::Message m;
    int r;
    while ((r = detail::ReceiveMessage(s, &m)) != 0) {
      if (r == 1 && m.type == detail::kMsgClosed) confirmed = true;
      if (r < 0 && errno != EPROTO) break;
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  channel_.reset();
  closeStatus_ = confirmed ? STATUS_SUCCESS : STATUS_DEVICE_REMOVED;
  return closeStatus_;
}

}  // namespace vorn::hostlink
