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
#include <list>

#include "socket.h"

namespace vorn::hostlink {

using detail::Message;

struct Server::Listener {
  std::string name;
  std::string path;
  int fd = -1;
};

// One accepted socket: the open file, its channel and the threads that serve it.
struct Server::Connection {
  std::string name;
  int socket = -1;
  Peer peer;
  std::unique_ptr<Channel> channel;
  std::unique_ptr<ServedFile> file;
  std::thread thread;  // reads the socket, then tears the connection down
  std::thread worker;  // serves the channel

  // Requests that went pending, each finished by a thread of its own.
  struct Waiter {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  std::mutex waitersMu;
  std::list<Waiter> waiters;

  std::atomic<bool> finished{false};

  void JoinWaiters(bool all) {
    std::lock_guard<std::mutex> lock(waitersMu);
    for (auto it = waiters.begin(); it != waiters.end();) {
      if (all || it->done.load()) {
        it->thread.join();
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
  }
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

void Server::AcceptLoop() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<std::string> names;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      fds.push_back({wakeFd_, POLLIN, 0});
      names.emplace_back();
      for (const auto& l : listeners_) {
        fds.push_back({l->fd, POLLIN, 0});
        names.push_back(l->name);
      }
    }
    int n = poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) {
      uint64_t value;
      (void)!read(wakeFd_, &value, sizeof value);
    }
    Reap(false);
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
      // The listener may have been withdrawn (and its descriptor number reused) meanwhile.
      auto it = std::find_if(listeners_.begin(), listeners_.end(),
                             [&](const auto& l) { return l->fd == fds[i].fd && l->name == names[i]; });
      if (it == listeners_.end()) continue;
      int s = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) continue;
      auto connection = std::make_shared<Connection>();
      connection->name = names[i];
      connection->socket = s;
      connections_.push_back(connection);
      ++live_;
      connection->thread = std::thread([this, connection] { Serve(connection); });
    }
  }
}

void Server::Serve(const std::shared_ptr<Connection>& c) {
  ucred cred{};
  socklen_t length = sizeof cred;
  bool trusted = getsockopt(c->socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == getuid();
  c->peer.pid = cred.pid;
  c->peer.uid = cred.uid;

  Message open;
  if (trusted && detail::ReceiveMessage(c->socket, &open) == 1 && open.type == detail::kMsgOpen) {
    Message reply;
    reply.type = detail::kMsgOpened;
    NTSTATUS status = provider_.Open(c->name, c->peer, open.arg0, open.arg1, &c->file);
    if (NT_SUCCESS(status) && c->file == nullptr) status = STATUS_UNSUCCESSFUL;
    if (NT_SUCCESS(status)) {
      c->channel = Channel::Create(options_.slotCount, options_.slotCapacity);
      if (c->channel == nullptr) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    reply.status = status;
    bool sent = detail::SendMessage(c->socket, reply, NT_SUCCESS(status) ? c->channel->fd() : -1);
    if (NT_SUCCESS(status) && sent) {
      c->worker = std::thread([this, c] { ServeRequests(*c); });
      bool cleanedUp = false;
      Message m;
      while (detail::ReceiveMessage(c->socket, &m) == 1) {
        if (m.type == detail::kMsgCancel) {
          c->file->CancelAll();
        } else if (m.type == detail::kMsgCleanup && !cleanedUp) {
          cleanedUp = true;
          c->file->Cleanup();
        }
        c->JoinWaiters(false);
      }
      // The program closed its end, died, or the host stops.
      c->channel->MarkClosed();
      c->worker.join();
      if (!cleanedUp) c->file->Cleanup();
      c->JoinWaiters(true);
    }
    c->file.reset();  // the close
  }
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
  Poke();  // the accept loop joins this thread
}

void Server::ServeRequests(Connection& c) {
  Channel& channel = *c.channel;
  const uint32_t capacity = channel.slotCapacity();
  for (;;) {
    int index;
    while ((index = channel.TakePosted()) >= 0) {
      SlotHeader& slot = channel.slot(static_cast<uint32_t>(index));
      uint8_t* data = channel.data(static_cast<uint32_t>(index));
      ULONG code = slot.code;
      ULONG inLength = slot.inLength;
      ULONG outLength = slot.outLength;
      NTSTATUS status;
      ULONG_PTR information = 0;
      std::unique_ptr<PendingRequest> pending;
      if (inLength > capacity || outLength > capacity) {
        status = STATUS_INVALID_PARAMETER;
      } else {
        status = c.file->DeviceControl(code, data, inLength, data, outLength, &information, &pending);
      }
      if (status == STATUS_PENDING && pending != nullptr) {
        std::lock_guard<std::mutex> lock(c.waitersMu);
        c.waiters.emplace_back();
        Connection::Waiter& waiter = c.waiters.back();
        waiter.thread = std::thread([&channel, &waiter, index, data, outLength, p = std::move(pending)] {
          ULONG_PTR info = 0;
          NTSTATUS s = p->Wait(data, outLength, &info);
          SlotHeader& h = channel.slot(static_cast<uint32_t>(index));
          h.status = s;
          h.information = NT_ERROR(s) ? 0 : info;
          channel.Complete(static_cast<uint32_t>(index));
          waiter.done = true;
        });
        continue;
      }
      if (status == STATUS_PENDING) status = STATUS_UNSUCCESSFUL;  // pending without a way to finish
      slot.status = status;
      slot.information = NT_ERROR(status) ? 0 : information;
      channel.Complete(static_cast<uint32_t>(index));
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
      // Ends the connection's socket loop; the program sees its end of the socket close.
      if (c->socket >= 0 && !c->finished) shutdown(c->socket, SHUT_RDWR);
    }
  }
  for (auto& l : listeners) {
    unlink(l->path.c_str());
    close(l->fd);
  }
  Reap(true);
  std::lock_guard<std::mutex> lock(mu_);
  close(wakeFd_);
  wakeFd_ = -1;
  running_ = false;
}

}  // namespace vorn::hostlink
