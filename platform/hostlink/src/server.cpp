#include <platform/hostlink/server.h>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "socket.h"

namespace vorn::hostlink {

using detail::Message;

struct Server::Listener {
  std::string name;
  std::string path;
  int fd = -1;
};

// The slots of one channel whose request went pending, and the requests themselves. Shared
// with the completion callbacks, which may run after the connection's threads have gone.
struct Server::InService {
  explicit InService(std::shared_ptr<Channel> c)
      : channel(std::move(c)),
        pending(channel->slotCount()),
        posts(channel->slotCount()),
        cancels(channel->slotCount()),
        busy(new std::atomic<bool>[channel->slotCount()]()) {}

  std::shared_ptr<Channel> channel;
  std::mutex mu;
  std::condition_variable idle;
  size_t outstanding = 0;
  // Per slot: the pending request taken from it, kept until the slot is taken again (the
  // callback that finishes it may still be on its way out of it).
  std::vector<std::shared_ptr<PendingRequest>> pending;
  // Per slot: the post of the pending request, and the post the program asked to cancel (a
  // cancel may come before the request pends; it is kept until then).
  std::vector<uint32_t> posts;
  std::vector<uint32_t> cancels;
  // Per slot: its request is pending (read without the lock by the serving thread).
  std::unique_ptr<std::atomic<bool>[]> busy;

  bool Busy(uint32_t index) const { return busy[index].load(std::memory_order_acquire); }

  // Called once the pending request of slot `index` has completed.
  void Finish(uint32_t index, ULONG outLength) {
    PendingRequest* request;
    {
      std::lock_guard<std::mutex> lock(mu);
      request = pending[index].get();
    }
    SlotHeader& slot = channel->slot(index);
    ULONG_PTR information = 0;
    NTSTATUS status = request->Result(channel->data(index), outLength, &information);
    slot.status = status;
    slot.information = NT_ERROR(status) ? 0 : information;
    {
      std::lock_guard<std::mutex> lock(mu);
      busy[index].store(false, std::memory_order_release);
      --outstanding;
    }
    channel->Complete(index);
    idle.notify_all();
  }

  // The program cancels the request it posted as `post` of slot `index`.
  void Cancel(uint32_t index, uint32_t post) {
    if (index >= pending.size()) return;
    std::shared_ptr<PendingRequest> request;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (Busy(index) && posts[index] == post) {
        request = pending[index];
      } else {
        cancels[index] = post;
      }
    }
    if (request != nullptr) request->Cancel();
  }

  void WaitIdle() {
    std::unique_lock<std::mutex> lock(mu);
    idle.wait(lock, [&] { return outstanding == 0; });
  }
};

// One accepted socket: the open file, its channel and the threads that serve it.
struct Server::Connection {
  std::string name;
  int socket = -1;
  Peer peer;
  std::shared_ptr<Channel> channel;
  std::shared_ptr<InService> inService;
  uint32_t id = 0;
  // Written under the server's lock (relative opens of other connections read it there); the
  // serving thread reads it without.
  std::shared_ptr<ServedFile> file;
  std::thread thread;  // reads the socket, then tears the connection down
  std::thread worker;  // serves the channel
  std::atomic<bool> finished{false};
};

namespace {

bool MakePrivateDirectory(const std::string& dir, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "cannot create " + dir + ": " + (ec ? ec.message() : std::strerror(errno));
    return false;
  }
  if (chmod(dir.c_str(), 0700) != 0) {
    if (error) *error = "cannot restrict " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void RemoveStaleSockets(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string path = dir + "/" + e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
  }
  closedir(d);
}

bool ValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

Server::Server(std::string deviceDir, DeviceProvider& provider, ServerOptions options)
    : deviceDir_(std::move(deviceDir)), provider_(provider), options_(options) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return true;
  if (!MakePrivateDirectory(deviceDir_, error)) return false;
  RemoveStaleSockets(deviceDir_);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  running_ = true;
  stopping_ = false;
  acceptThread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void Server::Poke() {
  uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!write(wakeFd_, &one, sizeof one);
}

bool Server::Publish(const std::string& name) {
  if (!ValidName(name)) return false;
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_ || stopping_) return false;
  for (const auto& l : listeners_) {
    if (l->name == name) return true;
  }
  auto listener = std::make_unique<Listener>();
  listener->name = name;
  listener->path = deviceDir_ + "/" + name;
  listener->fd = detail::ListenSocket(listener->path);
  if (listener->fd < 0) return false;
  listeners_.push_back(std::move(listener));
  Poke();
  return true;
}

void Server::Withdraw(const std::string& name) {
  std::unique_ptr<Listener> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& l) { return l->name == name; });
    if (it == listeners_.end()) return;
    gone = std::move(*it);
    listeners_.erase(it);
    unlink(gone->path.c_str());
    Poke();
  }
  // The accept loop polls a copy of the descriptors; it re-reads the list before it uses one
  // again, and a closed descriptor only makes that one poll return.
  close(gone->fd);
}

std::vector<std::string> Server::Published() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  for (const auto& l : listeners_) names.push_back(l->name);
  return names;
}

size_t Server::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

void Server::WaitForConnectionCount(size_t count) const {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return live_ <= count; });
}

size_t Server::RefusedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

void Server::AcceptLoop() {
  bool backingOff = false;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::string> names;
    int timeout = backingOff ? static_cast<int>(options_.acceptBackoff.count()) : -1;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      fds.push_back({wakeFd_, POLLIN, 0});
      names.emplace_back();
      // Out of descriptors, a listener with a connection waiting stays readable: it is left out
      // for a while (or until a connection ends and pokes), instead of being retried at once.
      if (!backingOff) {
        for (const auto& l : listeners_) {
          fds.push_back({l->fd, POLLIN, 0});
          names.push_back(l->name);
        }
      }
      // A refused connection that never sends its open is dropped after the handshake's time.
      auto now = std::chrono::steady_clock::now();
      for (auto it = refusing_.begin(); it != refusing_.end();) {
        if (it->until <= now) {
          close(it->socket);
          it = refusing_.erase(it);
          continue;
        }
        fds.push_back({it->socket, POLLIN, 0});
        names.emplace_back();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->until - now).count() + 1;
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
        ++it;
      }
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (n < 0 && errno != EINTR) return;
    backingOff = false;
    if (fds[0].revents != 0) {
      uint64_t value;
      (void)!read(wakeFd_, &value, sizeof value);
    }
    Reap(false);
    for (size_t i = 1; i < fds.size() && !backingOff; ++i) {
      if (fds[i].revents == 0) continue;
      if (names[i].empty()) {
        {
          std::lock_guard<std::mutex> lock(mu_);
          refusing_.erase(std::find_if(refusing_.begin(), refusing_.end(),
                                       [&](const Refusing& r) { return r.socket == fds[i].fd; }));
        }
        AnswerRefused(fds[i].fd);
        continue;
      }
      if ((fds[i].revents & POLLIN) == 0) continue;
      std::unique_lock<std::mutex> lock(mu_);
      if (stopping_) return;
      // The listener may have been withdrawn (and its descriptor number reused) meanwhile.
      auto it = std::find_if(listeners_.begin(), listeners_.end(),
                             [&](const auto& l) { return l->fd == fds[i].fd && l->name == names[i]; });
      if (it == listeners_.end()) continue;
      int s = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          ++refused_;
          backingOff = true;
        }
        continue;
      }
      lock.unlock();
      Accept(s, names[i]);
    }
  }
}

// An open that the host will not serve is answered with STATUS_INSUFFICIENT_RESOURCES by the
// accept loop, once the open has arrived (a socket closed with a message unread would reset the
// program's end before it read the answer). A few such connections wait at a time; beyond them
// a connection is closed at once.
void Server::Refuse(int socket) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++refused_;
    if (refusing_.size() < kMaxRefusing) {
      refusing_.push_back({socket, std::chrono::steady_clock::now() + options_.handshakeTimeout});
      return;
    }
  }
  close(socket);
}

void Server::AnswerRefused(int socket) {
  Message open;
  if (detail::ReceiveMessage(socket, &open) == 1 &&
      (open.type == detail::kMsgOpen || open.type == detail::kMsgOpenRelated)) {
    if (open.type == detail::kMsgOpenRelated) {
      char name[detail::kMaxRelatedName];
      recv(socket, name, sizeof name, MSG_DONTWAIT);  // read, so that the answer is not lost
    }
    Message reply;
    reply.type = detail::kMsgOpened;
    reply.status = STATUS_INSUFFICIENT_RESOURCES;
    detail::SendMessage(socket, reply);
  }
  close(socket);
}

void Server::Accept(int s, const std::string& name) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    close(s);
    return;
  }
  auto connection = std::make_shared<Connection>();
  connection->name = name;
  {
    std::lock_guard<std::mutex> lock(mu_);
    connection->id = ++nextId_;
  }
  connection->socket = s;
  connection->peer.pid = cred.pid;
  connection->peer.uid = cred.uid;
  {
    std::lock_guard<std::mutex> lock(mu_);
    size_t ofPeer = 0;
    for (const auto& c : connections_) ofPeer += !c->finished && c->peer.pid == cred.pid;
    if (live_ >= options_.maxConnections || ofPeer >= options_.maxConnectionsPerProcess) {
      connection.reset();
    } else {
      connections_.push_back(connection);
      ++live_;
    }
  }
  if (connection == nullptr) {
    Refuse(s);
    return;
  }
  try {
    connection->thread = std::thread([this, connection] { Serve(connection); });
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      connections_.erase(std::find(connections_.begin(), connections_.end(), connection));
      --live_;
    }
    changed_.notify_all();
    Refuse(s);
  }
}

struct Server::OpenRequest {
  Message message;
  std::string name;  // a relative open's name
};

// The device's open, or an open relative to another file of the same program on the same device.
NTSTATUS Server::OpenFile(Connection& c, const OpenRequest& open) {
  std::unique_ptr<ServedFile> file;
  NTSTATUS status;
  if (open.message.type == detail::kMsgOpen) {
    status = provider_.Open(c.name, c.peer, open.message.arg0, open.message.arg1, &file);
  } else {
    std::shared_ptr<ServedFile> related;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& other : connections_) {
        if (other->id == open.message.arg1 && other->name == c.name && other->peer.pid == c.peer.pid &&
            !other->finished) {
          related = other->file;
        }
      }
    }
    status = related ? related->OpenRelated(open.name, c.peer, open.message.arg0, &file) : STATUS_INVALID_HANDLE;
  }
  if (NT_SUCCESS(status) && file == nullptr) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) {
    std::lock_guard<std::mutex> lock(mu_);
    c.file = std::move(file);
  }
  return status;
}

void Server::Serve(const std::shared_ptr<Connection>& c) {
  bool trusted = c->peer.uid == getuid();
  OpenRequest open;
  detail::SetSocketTimeout(c->socket, options_.handshakeTimeout);
  int link = -1;
  bool received = trusted && detail::ReceiveMessage(c->socket, &open.message, &link) == 1;
  if (link >= 0) c->peer.link = LinkOf(c->peer.pid, link);
  if (received && open.message.type == detail::kMsgOpenRelated) {
    // The name follows in a packet of its own, of the size the open says.
    std::string name(detail::kMaxRelatedName + 1, '\0');
    ssize_t n = recv(c->socket, name.data(), name.size(), 0);
    received = n > 0 && static_cast<size_t>(n) == open.message.reserved;
    if (received) open.name.assign(name.data(), static_cast<size_t>(n));
  } else if (received && open.message.type != detail::kMsgOpen) {
    received = false;
  }
  if (received) {
    detail::SetSocketTimeout(c->socket, std::chrono::milliseconds(0));
    Message reply;
    reply.type = detail::kMsgOpened;
    reply.arg0 = c->id;
    NTSTATUS status = OpenFile(*c, open);
    if (NT_SUCCESS(status)) {
      std::unique_ptr<Channel> channel = Channel::Create(options_.slotCount, options_.slotCapacity);
      if (channel == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
      } else {
        c->channel = std::move(channel);
        c->inService = std::make_shared<InService>(c->channel);
        try {
          c->worker = std::thread([this, c] { ServeRequests(*c); });
        } catch (const std::system_error&) {
          status = STATUS_INSUFFICIENT_RESOURCES;
        }
      }
    }
    reply.status = status;
    bool sent = detail::SendMessage(c->socket, reply, NT_SUCCESS(status) ? c->channel->fd() : -1);
    if (NT_SUCCESS(status)) {
      bool cleanedUp = false;
      Message m;
      while (sent && detail::ReceiveMessage(c->socket, &m) == 1) {
        if (m.type == detail::kMsgCancel) {
          c->file->CancelAll();
        } else if (m.type == detail::kMsgCancelRequest) {
          c->inService->Cancel(m.arg0, m.arg1);
        } else if (m.type == detail::kMsgCleanup && !cleanedUp) {
          cleanedUp = true;
          c->file->Cleanup();
        }
      }
      // The program closed its end, died, or the host stops.
      c->channel->MarkClosed();
      c->worker.join();
      if (!cleanedUp) c->file->Cleanup();
      // The cleanup cancelled what pends; what the device completes late still lands in its slot.
      c->inService->WaitIdle();
      {
        std::lock_guard<std::mutex> lock(c->inService->mu);
        for (auto& p : c->inService->pending) p.reset();
      }
    }
    if (c->file != nullptr) {
      std::shared_ptr<ServedFile> file;
      {
        std::lock_guard<std::mutex> lock(mu_);
        file.swap(c->file);
      }
      file.reset();  // the close (unless a relative open holds it a moment longer)
      Message closed;
      closed.type = detail::kMsgClosed;
      detail::SendMessage(c->socket, closed);
    }
  }
  c->inService.reset();
  c->channel.reset();
  {
    // Under the lock, so that Stop never shuts down a descriptor number already reused.
    std::lock_guard<std::mutex> lock(mu_);
    close(c->socket);
    c->socket = -1;
    c->finished = true;
    --live_;
  }
  changed_.notify_all();
  Poke();  // the accept loop joins this thread, and takes new connections again if it waited
}

// The program's link: the one it handed over before, unless that one's program has gone (its pid
// now names another process), else the new one.
std::shared_ptr<ProgramLink> Server::LinkOf(pid_t pid, int socket) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = links_.begin(); it != links_.end();) {
    it = it->second.expired() ? links_.erase(it) : std::next(it);
  }
  std::shared_ptr<ProgramLink> known = links_[pid].lock();
  if (known != nullptr && !known->Gone()) {
    close(socket);
    return known;
  }
  auto made = std::make_shared<ProgramLink>(socket);
  links_[pid] = made;
  return made;
}

void Server::ServeRequests(Connection& c) {
  Channel& channel = *c.channel;
  InService& inService = *c.inService;
  const uint32_t capacity = channel.slotCapacity();
  // The program gets the channel sealed; one whose file is not what the host made is not served.
  if (!channel.Intact()) {
    channel.MarkClosed();
    shutdown(c.socket, SHUT_RDWR);
    return;
  }
  for (;;) {
    int taken;
    while ((taken = channel.TakePosted()) >= 0) {
      const auto index = static_cast<uint32_t>(taken);
      // A slot posted again while its request still pends is the program's mistake (or worse):
      // that post is dropped, and the slot is answered once, when its request completes.
      if (inService.Busy(index)) continue;
      SlotHeader& slot = channel.slot(index);
      uint8_t* data = channel.data(index);
      ULONG code = slot.code;
      ULONG inLength = slot.inLength;
      ULONG outLength = slot.outLength;
      NTSTATUS status;
      ULONG_PTR information = 0;
      std::unique_ptr<PendingRequest> pending;
      if (inLength > capacity || outLength > capacity ||
          (IsNeitherRequest(code) && uint64_t{NeitherOutputOffset(inLength)} + outLength > capacity)) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        status = c.file->DeviceControl(code, data, inLength, data, outLength, &information, &pending);
      }
      if (status == STATUS_PENDING && pending != nullptr) {
        PendingRequest* request = pending.get();
        bool cancelled;
        {
          std::lock_guard<std::mutex> lock(inService.mu);
          inService.pending[index] = std::move(pending);
          inService.posts[index] = slot.sequence;
          cancelled = inService.cancels[index] == slot.sequence && slot.sequence != 0;
          inService.cancels[index] = 0;
          inService.busy[index].store(true, std::memory_order_release);
          ++inService.outstanding;
        }
        request->OnDone([state = c.inService, index, outLength] { state->Finish(index, outLength); });
        if (cancelled) request->Cancel();
        continue;
      }
      if (status == STATUS_PENDING) status = STATUS_UNSUCCESSFUL;  // pending without a way to finish
      slot.status = status;
      slot.information = NT_ERROR(status) ? 0 : information;
      channel.Complete(index);
    }
    if (channel.Closed()) return;
    channel.WaitForPost(options_.spin);
  }
}

void Server::Reap(bool all) {
  std::vector<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->finished) {
        done.push_back(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void Server::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    stopping_ = true;
    Poke();
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::unique_ptr<Listener>> listeners;
  {
    std::lock_guard<std::mutex> lock(mu_);
    listeners.swap(listeners_);
    for (auto& c : connections_) {
      // Ends the connection's socket loop; the host can still tell the program that the file's
      // close ran, and then the program sees its end of the socket close.
      if (c->socket >= 0 && !c->finished) shutdown(c->socket, SHUT_RD);
    }
  }
  for (auto& l : listeners) {
    unlink(l->path.c_str());
    close(l->fd);
  }
  Reap(true);
  std::lock_guard<std::mutex> lock(mu_);
  for (const Refusing& r : refusing_) close(r.socket);
  refusing_.clear();
  close(wakeFd_);
  wakeFd_ = -1;
  running_ = false;
}

}  // namespace vorn::hostlink
