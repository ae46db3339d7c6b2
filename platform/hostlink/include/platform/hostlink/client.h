// The program end of the transport: one open file of a device served by the host (server.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <platform/hostlink/channel.h>
#include <platform/ntstatus.h>
#include <platform/wintypes.h>

namespace vorn::hostlink {

class ClientFile : public std::enable_shared_from_this<ClientFile> {
 public:
  // Opens device `name` of the host serving `deviceDir`; the name is matched without regard to
  // case. STATUS_OBJECT_NAME_NOT_FOUND when no host serves such a device (no socket, or nobody
  // listening on it); otherwise the device's answer to the open, or STATUS_DEVICE_REMOVED when
  // the host went away during it.
  // The host's answer is awaited at most `openTimeout` (the connect included): STATUS_IO_TIMEOUT
  // after that, for a host too busy or out of descriptors to take the connection.
  static NTSTATUS Open(const std::string& deviceDir, const std::string& name, DWORD access, DWORD share,
                       std::shared_ptr<ClientFile>* file, SpinPolicy spin = {},
                       std::chrono::milliseconds openTimeout = kDefaultOpenTimeout);
  static constexpr std::chrono::milliseconds kDefaultOpenTimeout{10000};

  // Opens a file of the same device relative to `related` (a pin on its filter): `name` is the
  // file's name relative to it, bytes as they are (at most 4096). STATUS_INVALID_PARAMETER for a
  // longer name; otherwise as Open.
  static NTSTATUS OpenRelated(ClientFile& related, const void* name, size_t nameBytes, DWORD access,
                              std::shared_ptr<ClientFile>* file,
                              std::chrono::milliseconds openTimeout = kDefaultOpenTimeout);

  ~ClientFile();
  ClientFile(const ClientFile&) = delete;
  ClientFile& operator=(const ClientFile&) = delete;

  // Sends one request and waits for it. For success and warning statuses at most outLength output
  // bytes are copied to `out` and *information is the byte count the device reported; for errors
  // nothing is copied and *information is 0. A request larger than a slot is refused with
  // STATUS_INVALID_BUFFER_SIZE; once the host has gone every request ends with
  // STATUS_DEVICE_REMOVED. Any number of threads may send at once.
  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information);

  // Sends one request and returns at once (an overlapped request): `done` runs once with the
  // result, the output (success and warning statuses) already copied to `out`, which must stay
  // valid until then; it may run before Start returns, on this thread or another. *id names the
  // request for CancelRequest. A request that cannot be sent runs `done` with its failure.
  void Start(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
             std::function<void(NTSTATUS status, ULONG_PTR information)> done, uint64_t* id);
  // Cancels the request Start named `id`, when it pends or once it does.
  void CancelRequest(uint64_t id);

  // Cancels every pending request of this file (they end with the device's cancelled status).
  void CancelAll();
  // The handle was closed: the host runs the device's cleanup, which cancels pending requests.
  void Cleanup();
  // No request runs any more: the socket closes and the host closes the file, and the call
  // returns once it has. STATUS_DEVICE_REMOVED when the host went away before it ran the close
  // (the device never saw it). Idempotent: later calls return the first one's result.
  NTSTATUS Close();

  // The host has gone (its end of the socket closed).
  bool HostGone() const { return gone_.load(); }
  uint32_t SlotCapacity() const { return capacity_; }

 private:
  class Watcher;
  ClientFile() = default;
  static NTSTATUS Connect(const std::string& path, const void* open, const void* name, size_t nameBytes,
                          std::shared_ptr<ClientFile>* file, SpinPolicy spin, std::chrono::milliseconds openTimeout);
  void OnHostGone();
  bool Send(uint32_t type);
  int AcquireSlot();
  // Fills and posts a slot; the slot's index, or the failure (no slot posted). *hostWoken (when
  // given) tells whether the post had to wake a sleeping host.
  NTSTATUS PostRequest(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength, uint32_t* index,
                       bool* hostWoken = nullptr);
  // Waits for a posted slot and takes its result; the slot is free again afterwards. The wait
  // spins first unless `sleepAtOnce`.
  NTSTATUS FinishRequest(uint32_t index, void* out, ULONG outLength, ULONG_PTR* information, bool sleepAtOnce = false);
  void ReleaseSlot(uint32_t index);
  void WakeSlotWaiters();

  int socket_ = -1;
  std::string path_;  // the device's socket
  uint32_t id_ = 0;   // the host's id of this file
  std::unique_ptr<Channel> channel_;
  uint32_t capacity_ = 0;
  SpinPolicy spin_;
  uint64_t watchId_ = 0;
  std::atomic<bool> gone_{false};
  // The free slots, one bit each (a file uses at most the first 64 slots of its channel): taken
  // and given back without a lock; a thread that finds none waits on slotFreed_.
  std::atomic<uint64_t> freeSlots_{0};
  std::atomic<int> slotWaiters_{0};
  std::mutex mu_;
  std::condition_variable slotFreed_;
  bool closed_ = false;
  NTSTATUS closeStatus_ = STATUS_SUCCESS;
};

// The device directory of a machine root: "<root>/run/dev".
std::string DeviceDirectory(const std::string& root);

}  // namespace vorn::hostlink
