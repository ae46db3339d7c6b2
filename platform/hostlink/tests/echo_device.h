// A small device for the transport's tests: echoes, answers with a warning or an error, and keeps
// requests pending until they are cancelled or released.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <platform/hostlink/server.h>

namespace vorn::hostlink::test {

constexpr ULONG kEcho = 1;          // output = input, information = input length
constexpr ULONG kWarning = 2;       // output filled with 0x5A, STATUS_BUFFER_OVERFLOW
constexpr ULONG kError = 3;         // output scribbled, STATUS_INVALID_PARAMETER
constexpr ULONG kPend = 4;          // pends until cancelled (or released)
constexpr ULONG kInformation = 5;   // information = input's first word, output untouched

// What happened to the device, for the tests to look at.
struct EchoLog {
  std::mutex mu;
  std::condition_variable changed;
  int opens = 0;
  int cleanups = 0;
  int closes = 0;
  int pending = 0;
  int cancels = 0;
  std::vector<std::string> names;
  NTSTATUS openStatus = STATUS_SUCCESS;
  std::vector<unsigned char> release;  // output for released pending requests
  bool released = false;

  template <typename Pred>
  void WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, pred);
  }
};

class EchoFile;

// A pending request: ends when its file cancels it or the log releases pending requests.
class EchoPending : public PendingRequest {
 public:
  EchoPending(std::shared_ptr<EchoLog> log, std::shared_ptr<bool> cancelled)
      : log_(std::move(log)), cancelled_(std::move(cancelled)) {}
  NTSTATUS Wait(void* out, ULONG outLength, ULONG_PTR* information) override {
    std::unique_lock<std::mutex> lock(log_->mu);
    log_->changed.wait(lock, [&] { return *cancelled_ || log_->released; });
    --log_->pending;
    log_->changed.notify_all();
    if (*cancelled_) {
      *information = 0;
      return STATUS_CANCELLED;
    }
    ULONG n = std::min<ULONG>(outLength, static_cast<ULONG>(log_->release.size()));
    if (n != 0) std::memcpy(out, log_->release.data(), n);
    *information = n;
    return STATUS_SUCCESS;
  }

 private:
  std::shared_ptr<EchoLog> log_;
  std::shared_ptr<bool> cancelled_;
};

class EchoFile : public ServedFile {
 public:
  explicit EchoFile(std::shared_ptr<EchoLog> log) : log_(std::move(log)), cancelled_(std::make_shared<bool>(false)) {}
  ~EchoFile() override {
    std::lock_guard<std::mutex> lock(log_->mu);
    ++log_->closes;
    log_->changed.notify_all();
  }

  NTSTATUS DeviceControl(ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength,
                         ULONG_PTR* information, std::unique_ptr<PendingRequest>* pending) override {
    switch (code) {
      case kEcho: {
        std::vector<unsigned char> copy(static_cast<const unsigned char*>(in),
                                        static_cast<const unsigned char*>(in) + inLength);
        ULONG n = std::min(inLength, outLength);
        if (n != 0) std::memcpy(out, copy.data(), n);
        *information = inLength;
        return STATUS_SUCCESS;
      }
      case kWarning:
        std::memset(out, 0x5A, outLength);
        *information = outLength;
        return STATUS_BUFFER_OVERFLOW;
      case kError:
        std::memset(out, 0xEE, outLength);
        *information = outLength;
        return STATUS_INVALID_PARAMETER;
      case kInformation: {
        ULONG value = 0;
        if (inLength >= 4) std::memcpy(&value, in, 4);
        *information = value;
        return STATUS_SUCCESS;
      }
      case kPend: {
        std::lock_guard<std::mutex> lock(log_->mu);
        if (*cancelled_) return STATUS_CANCELLED;
        ++log_->pending;
        log_->changed.notify_all();
        *pending = std::make_unique<EchoPending>(log_, cancelled_);
        return STATUS_PENDING;
      }
      default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
  }

  void CancelAll() override {
    std::lock_guard<std::mutex> lock(log_->mu);
    ++log_->cancels;
    // Every request pending now ends; later ones pend again.
    *cancelled_ = true;
    cancelled_ = std::make_shared<bool>(false);
    log_->changed.notify_all();
  }

  void Cleanup() override {
    CancelAll();
    std::lock_guard<std::mutex> lock(log_->mu);
    ++log_->cleanups;
    *cancelled_ = true;  // no request pends after the cleanup
    log_->changed.notify_all();
  }

 private:
  std::shared_ptr<EchoLog> log_;
  std::shared_ptr<bool> cancelled_;
};

class EchoProvider : public DeviceProvider {
 public:
  std::shared_ptr<EchoLog> log = std::make_shared<EchoLog>();

  NTSTATUS Open(const std::string& name, const Peer&, DWORD, DWORD, std::unique_ptr<ServedFile>* file) override {
    std::lock_guard<std::mutex> lock(log->mu);
    log->names.push_back(name);
    if (!NT_SUCCESS(log->openStatus)) return log->openStatus;
    ++log->opens;
    log->changed.notify_all();
    *file = std::make_unique<EchoFile>(log);
    return STATUS_SUCCESS;
  }
};

}  // namespace vorn::hostlink::test
