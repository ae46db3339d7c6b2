// The host end of the transport: serves devices to other processes.
//
// Each published device is a socket "<device dir>/<name>" (the directory has mode 0700). One
// connection is one open file of the device: the program's open arrives as the first message and
// is answered with the status and, on success, the descriptor of the handle's request channel
// (channel.h). Requests then travel through the channel; the socket carries cancel and cleanup
// and tells either side when the other has gone. A connection that ends without a cleanup (the
// program died) is cleaned up and closed as if the handle had been closed. Once the file's close
// has run the host says so before it ends the connection, so that a program can tell a close that
// happened from a host that died.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <map>

#include <platform/hostlink/channel.h>
#include <platform/hostlink/program_link.h>
#include <platform/ntstatus.h>
#include <platform/wintypes.h>

namespace vorn::hostlink {

// Who opened the file: the process at the other end of the socket, and its link (null when it
// sent none).
struct Peer {
  pid_t pid = 0;
  uid_t uid = 0;
  std::shared_ptr<ProgramLink> link;
};

// A request that the device did not complete at once. The host holds no thread for it: it asks
// to be told when the request completes and then takes the result.
class PendingRequest {
 public:
  virtual ~PendingRequest() = default;
  // Runs `done` once, when the request has completed: at once when it already has, else on
  // whichever thread completes it.
  virtual void OnDone(std::function<void()> done) = 0;
  // The completed request's result: for a success or warning status at most outLength output
  // bytes are written to `out`; *information is the byte count the device reported (0 for an
  // error status).
  virtual NTSTATUS Result(void* out, ULONG outLength, ULONG_PTR* information) = 0;
  // Cancels the request (the program cancelled this one request).
  virtual void Cancel() {}
};

// One open file of a served device.
class ServedFile {
 public:
  // The file's close: called once no request of it runs any more.
  virtual ~ServedFile() = default;
  // Sends one device-control request. `in` and `out` may be the same buffer (the slot's), as a
  // buffered request's system buffer is: the input must be read before output is written. For a
  // METHOD_NEITHER code `in` also holds the program's output buffer at
  // NeitherOutputOffset(inLength) (channel.h).
  // Returns the final status with the output written (success and warning statuses) and
  // *information set, or STATUS_PENDING with *pending set when the request stays pending.
  virtual NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                                 ULONG_PTR* information, std::unique_ptr<PendingRequest>* pending) = 0;
  // Cancels the file's pending requests.
  virtual void CancelAll() = 0;
  // The handle was closed: the device's cleanup; pending requests are cancelled.
  virtual void Cleanup() = 0;
  // Opens a file of the same device relative to this one (a pin on its filter) for `peer`, with
  // `name` (bytes as they are) as its name.
  virtual NTSTATUS OpenRelated(const std::string& name, const Peer& peer, DWORD access,
                               std::unique_ptr<ServedFile>* file) {
    (void)name, (void)peer, (void)access, (void)file;
    return STATUS_INVALID_DEVICE_REQUEST;
  }
};

class DeviceProvider {
 public:
  virtual ~DeviceProvider() = default;
  // Opens the device published as `name` for `peer`. Any status but success is sent back as the
  // open's result.
  virtual NTSTATUS Open(const std::string& name, const Peer& peer, DWORD access, DWORD share,
                        std::unique_ptr<ServedFile>* file) = 0;
};

// What one program can make the host hold, and how long the host waits for it. Each open file
// costs the host two threads and three descriptors (socket, channel, and the channel's mapping
// is counted against the mapping limit), so the counts are bounded: an open beyond them is
// answered with STATUS_INSUFFICIENT_RESOURCES, as is one for which a thread or descriptor cannot
// be had, and the host goes on serving everyone else.
struct ServerOptions {
  uint32_t slotCount = kDefaultSlotCount;
  uint32_t slotCapacity = kDefaultSlotCapacity;
  SpinPolicy spin;
  size_t maxConnections = 1024;           // open files and unfinished opens, all programs
  size_t maxConnectionsPerProcess = 256;  // of one process (by its pid)
  // A connection that has not sent its open by then is ended.
  std::chrono::milliseconds handshakeTimeout{10000};
  // After the host ran out of descriptors (or memory) for a new connection it waits this long
  // before it accepts again, unless a connection ends first.
  std::chrono::milliseconds acceptBackoff{100};
};

class Server {
 public:
  Server(std::string deviceDir, DeviceProvider& provider, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Creates the device directory with mode 0700 (and its parents), removes sockets a host that
  // ended before left there, and starts serving. False with *error set when that fails.
  bool Start(std::string* error = nullptr);
  // Serves device `name` under its socket; true when it is (also when it already was).
  bool Publish(const std::string& name);
  // Stops accepting opens of `name`; files already open stay.
  void Withdraw(const std::string& name);
  std::vector<std::string> Published() const;

  // Ends every connection (its file cleaned up and closed), removes the sockets and stops.
  void Stop();

  // Open connections.
  size_t ConnectionCount() const;
  // Connections the host could not take (out of descriptors or memory) or refused (over the
  // bounds): each failed accept and each refusal counts once.
  size_t RefusedCount() const;
  // Blocks until at most `count` connections are open.
  void WaitForConnectionCount(size_t count) const;

  const std::string& deviceDir() const { return deviceDir_; }

 private:
  struct Listener;
  struct Connection;

  struct InService;

  void AcceptLoop();
  void Accept(int listener, const std::string& name);
  void Refuse(int socket);
  void AnswerRefused(int socket);
  void Serve(const std::shared_ptr<Connection>& connection);
  struct OpenRequest;
  NTSTATUS OpenFile(Connection& connection, const OpenRequest& open);
  void ServeRequests(Connection& connection);
  void Reap(bool all);
  void Poke();

  std::string deviceDir_;
  DeviceProvider& provider_;
  ServerOptions options_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::shared_ptr<Connection>> connections_;
  size_t live_ = 0;
  size_t refused_ = 0;
  static constexpr size_t kMaxRefusing = 64;
  // Refused connections whose open is awaited (accept loop), until the handshake's time is up.
  struct Refusing {
    int socket;
    std::chrono::steady_clock::time_point until;
  };
  std::vector<Refusing> refusing_;
  uint32_t nextId_ = 0;  // the files' ids, for relative opens
  // The programs' links, by pid: held by their connections (and whoever the provider gave them to).
  std::map<pid_t, std::weak_ptr<ProgramLink>> links_;
  std::shared_ptr<ProgramLink> LinkOf(pid_t pid, int socket);
  int wakeFd_ = -1;
  bool running_ = false;
  bool stopping_ = false;
  std::thread acceptThread_;
};

}  // namespace vorn::hostlink
