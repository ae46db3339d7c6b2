/*
 * Serves and opens MIDI ports as Unix sequenced-packet sockets in one folder, where the suffixes
 * ".in" and ".out" tell the two directions apart. A device binds and listens in Create; programs
 * find its name by listing the folder and connect to the socket. What the device sends goes to the
 * peers accepted on its input socket, and what programs write to its output socket reaches the
 * device's handler. One packet is one message, so there is no framing. Each thread polls its
 * sockets beside a wake pipe, which lets Stop and Close end it and join it before descriptors are
 * closed.
 */
#include <platform/midiports.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <platform/registry.h>

namespace vorn::midiports {
namespace {

const char kInputSuffix[] = ".in";
const char kOutputSuffix[] = ".out";

bool EndsWith(const std::string& s, const std::string& suffix) {
  // The size must be strictly greater, so a file called just ".in" does not count as a port with
  // an empty name.
  return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> List(const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(PortFolder().c_str());
  if (dir == nullptr) return names;
  while (struct dirent* entry = readdir(dir)) {
    std::string file = entry->d_name;
    // The suffix is cut off to give the port name: "Kest.in" has 7 characters, less 3 leaves
    // "Kest".
    if (EndsWith(file, suffix)) names.push_back(file.substr(0, file.size() - suffix.size()));
  }
  closedir(dir);
  // readdir promises no order, so sorting is what makes the list repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool Address(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, because one zero byte from the memset must
  // remain as terminator.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size());
  return true;
}

int Connect(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, &address)) return -1;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A name becomes a file name: no folder separators, nothing hidden, nothing empty.
bool UsableName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos && name.size() < 64 &&
         name.find('\0') == std::string::npos;
}

// Listens on path; a socket left by a device that is gone is replaced, a served one is not.
int Listen(const std::string& path, std::string* error) {
  sockaddr_un address;
  if (!Address(path, &address)) {
    *error = "the port's path is too long: " + path;
    return -1;
  }
  // Only a socket with a live listener accepts a connection. The serving device sees this probe as
  // a peer that closes at once and drops it.
  int probe = Connect(path);
  if (probe >= 0) {
    close(probe);
    *error = "another device serves " + path;
    return -1;
  }
  // bind fails while the file exists, even if nobody serves it. The result is ignored because
  // usually there is no such file.
  unlink(path.c_str());
  // Non-blocking, so that accept4 in Run cannot hang when a peer vanishes between poll and accept.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
    *error = std::string("cannot serve ") + path + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

void Wake(int fd) {
  char b = 1;
  ssize_t ignored = write(fd, &b, 1);
  (void)ignored;
}

}  // namespace

std::string PortFolder() { return vorn::registry::MachineRootPath() + "/run/midi"; }

std::vector<std::string> ListInputs() { return List(kInputSuffix); }
std::vector<std::string> ListOutputs() { return List(kOutputSuffix); }

// ---- A program's input ----

std::unique_ptr<InputConnection> InputConnection::Open(const std::string& name) {
  if (!UsableName(name)) return nullptr;
  int fd = Connect(PortFolder() + "/" + name + kInputSuffix);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputConnection>(new InputConnection(name, fd));
}

InputConnection::InputConnection(std::string name, int fd) : name_(std::move(name)), fd_(fd) {
  // Two -1 values mark a missing pipe; Start then refuses, since Stop could not wake the thread.
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

InputConnection::~InputConnection() {
  // The thread must end first, because it still polls the descriptors closed below.
  Stop();
  close(fd_);
  if (wake_[0] >= 0) close(wake_[0]);
  if (wake_[1] >= 0) close(wake_[1]);
}

void InputConnection::Start(MessageHandler handler) {
  // A second Start while the thread runs does nothing and keeps the first handler.
  if (thread_.joinable() || wake_[0] < 0) return;
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Run(); });
}

void InputConnection::Stop() {
  if (!thread_.joinable()) return;
  // Run waits without a timeout, so only this byte, a message or a closed socket wakes it. Stop
  // must not be called from the handler, as a thread cannot join itself.
  Wake(wake_[1]);
  thread_.join();
}

void InputConnection::Run() {
  std::vector<uint8_t> message(kMaxMessage);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is looked at before the socket, so messages still queued when Stop is called
    // may go undelivered.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    ssize_t n = recv(fd_, message.data(), message.size(), 0);
    // Zero can only mean the end of the connection, because both Send methods refuse empty
    // messages.
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the device is gone: nothing more arrives
    }
    // The handler runs on this thread and must copy what it keeps: the next message reuses the
    // buffer.
    handler_(message.data(), static_cast<size_t>(n));
  }
}

// ---- A program's output ----

std::unique_ptr<OutputConnection> OutputConnection::Open(const std::string& name) {
  if (!UsableName(name)) return nullptr;
  int fd = Connect(PortFolder() + "/" + name + kOutputSuffix);
  if (fd < 0) return nullptr;
  return std::unique_ptr<OutputConnection>(new OutputConnection(name, fd));
}

OutputConnection::~OutputConnection() { close(fd_); }

bool OutputConnection::Send(const uint8_t* bytes, size_t length) {
  if (length == 0 || length > kMaxMessage) return false;
  ssize_t n;
  do {
    // Without MSG_NOSIGNAL, writing to a device that has gone would raise SIGPIPE and end the
    // program; with it the call fails and Send returns false.
    n = send(fd_, bytes, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(length);
}

// ---- A device ----

PortDevice::~PortDevice() { Close(); }

// On success programs can connect at once, even before Start; they wait in the socket's backlog
// until Run accepts them.
bool PortDevice::Create(const std::string& name, bool input, bool output, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  if (!UsableName(name)) {
    *error = "'" + name + "' cannot name a MIDI port";
    return false;
  }
  std::string root = vorn::registry::MachineRoot();
  std::string folder = PortFolder();
  // The result is not checked: if this folder is missing, the next mkdir fails and reports it.
  mkdir((root + "/run").c_str(), 0700);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  if (input) {
    inputListen_ = Listen(folder + "/" + name + kInputSuffix, error);
    if (inputListen_ < 0) return false;
  }
  if (output) {
    outputListen_ = Listen(folder + "/" + name + kOutputSuffix, error);
    if (outputListen_ < 0) {
      // The input socket is undone here, since name_ is still empty and Close builds the file
      // names from it.
      if (inputListen_ >= 0) {
        close(inputListen_);
        inputListen_ = -1;
        unlink((folder + "/" + name + kInputSuffix).c_str());
      }
      return false;
    }
  }
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    *error = "no pipe";
    return false;
  }
  // Set last, as a non-empty name is what tells Start that the device was created.
  name_ = name;
  return true;
}

void PortDevice::Start(MessageHandler fromHost, std::function<void()> tick, int tickMs) {
  if (thread_.joinable() || name_.empty()) return;
  fromHost_ = std::move(fromHost);
  tick_ = std::move(tick);
  tickMs_ = tickMs > 0 ? tickMs : 10;
  thread_ = std::thread([this] { Run(); });
}

bool PortDevice::Send(const uint8_t* bytes, size_t length) {
  if (length == 0 || length > kMaxMessage) return false;
  // Held over the whole loop, so Run cannot close a descriptor while it is being sent to. The
  // result is true if at least one listener took the message, and false with no listeners.
  std::lock_guard<std::mutex> guard(mu_);
  bool any = false;
  for (int fd : listeners_) {
    // A program that stopped reading loses messages rather than stalling the device.
    if (send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(length)) any = true;
  }
  return any;
}

size_t PortDevice::InputListeners() {
  std::lock_guard<std::mutex> guard(mu_);
  // Counts peers that Run has accepted, so a program that has just connected may not be included
  // yet.
  return listeners_.size();
}

size_t PortDevice::OutputWriters() {
  std::lock_guard<std::mutex> guard(mu_);
  return writers_.size();
}

void PortDevice::Close() {
  // Joined before mu_ is taken: Run locks mu_ itself, so joining under the lock could wait
  // forever.
  if (thread_.joinable()) {
    Wake(wake_[1]);
    thread_.join();
  }
  std::string folder = PortFolder();
  if (inputListen_ >= 0) {
    close(inputListen_);
    unlink((folder + "/" + name_ + kInputSuffix).c_str());
    inputListen_ = -1;
  }
  if (outputListen_ >= 0) {
    close(outputListen_);
    unlink((folder + "/" + name_ + kOutputSuffix).c_str());
    outputListen_ = -1;
  }
  std::lock_guard<std::mutex> guard(mu_);
  for (int fd : listeners_) close(fd);
  for (int fd : writers_) close(fd);
  listeners_.clear();
  writers_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // An empty name makes Start refuse until Create succeeds again.
  name_.clear();
}

void PortDevice::Run() {
  std::vector<uint8_t> message(kMaxMessage);
  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wake_[0], POLLIN, 0});
    if (inputListen_ >= 0) fds.push_back({inputListen_, POLLIN, 0});
    if (outputListen_ >= 0) fds.push_back({outputListen_, POLLIN, 0});
    // The order is wake pipe, listening sockets, listeners, writers, and the index tests below
    // depend on it. With both sockets, two listeners and one writer, firstPeer is 3, listeners sit
    // at 3 and 4, and the writer at 5, which is 3 + 2.
    size_t firstPeer = fds.size();
    std::vector<int> listeners, writers;
    {
      // Copies are taken so that mu_ is free during poll; otherwise Send would stall until the
      // poll ended.
      std::lock_guard<std::mutex> guard(mu_);
      listeners = listeners_;
      writers = writers_;
    }
    // Listeners are watched only to notice that they went away.
    for (int fd : listeners) fds.push_back({fd, POLLIN, 0});
    for (int fd : writers) fds.push_back({fd, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), tick_ ? tickMs_ : -1);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (tick_) tick_();
      continue;
    }
    if (fds[0].revents != 0) return;
    for (size_t k = 1; k < firstPeer; ++k) {
      if (fds[k].revents == 0) continue;
      int peer = accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) continue;
      // A new peer is not in this round's fds; it is polled from the next round on.
      std::lock_guard<std::mutex> guard(mu_);
      (fds[k].fd == inputListen_ ? listeners_ : writers_).push_back(peer);
    }
    for (size_t k = firstPeer; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      bool isWriter = k >= firstPeer + listeners.size();
      ssize_t n = isWriter ? recv(fds[k].fd, message.data(), message.size(), MSG_DONTWAIT) : 0;
      if (n > 0) {
        // Called without mu_, so the handler may call Send on this device.
        fromHost_(message.data(), static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The program closed its end (a listener sends nothing, so any event is its close).
      std::lock_guard<std::mutex> guard(mu_);
      std::vector<int>& list = isWriter ? writers_ : listeners_;
      // The descriptor leaves the list before it is closed, all under mu_, so Send cannot meet a
      // number that has been closed or reused.
      list.erase(std::remove(list.begin(), list.end(), fds[k].fd), list.end());
      close(fds[k].fd);
    }
    // The tick also follows rounds with traffic, so it can come more often than tickMs_; it is a
    // chance to run, not a clock.
    if (tick_) tick_();
  }
}

}  // namespace vorn::midiports
