// A small device for the transport's tests: echoes, answers with a warning or an error, and keeps
// requests pending until they are cancelled or released.
#pragma once

#include <algorithm>
#include <functional>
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
  int pends = 0;  // requests that went pending, ever
  NTSTATUS openStatus = STATUS_SUCCESS;
  // The pending requests of every file, with the file they belong to.
  std::vector<std::pair<const void*, std::shared_ptr<class EchoPending>>> queue;

  template <typename Pred>
  void WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    changed.wait(lock, pred);
  }
  // Ends every request pending now (of one file, or of all) with this status and output.
  void EndAll(NTSTATUS status, const std::vector<unsigned char>& output, const void* file = nullptr);
  // Completes the pending requests with success and this output.
  void Release(const std::vector<unsigned char>& output) { EndAll(STATUS_SUCCESS, output); }
};

// A pending request: ends when its file cancels it or the log releases pending requests, on the
// thread that does so.
class EchoPending : public PendingRequest {
 public:
  explicit EchoPending(std::shared_ptr<EchoLog> log) : log_(std::move(log)) {}
  void OnDone(std::function<void()> done) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!finished_) {
        done_ = std::move(done);
        return;
      }
    }
    done();
  }
  NTSTATUS Result(void* out, ULONG outLength, ULONG_PTR* information) override {
    ULONG n = std::min<ULONG>(outLength, static_cast<ULONG>(output_.size()));
    if (n != 0) std::memcpy(out, output_.data(), n);
    *information = n;
    return status_;
  }
  // Ends the request (once); called without the log's lock.
  void Finish(NTSTATUS status, std::vector<unsigned char> output) {
    std::function<void()> done;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (finished_) return;
      status_ = status;
      output_ = std::move(output);
      finished_ = true;
      done.swap(done_);
    }
    {
      std::lock_guard<std::mutex> lock(log_->mu);
      --log_->pending;
      log_->changed.notify_all();
    }
    if (done) done();
  }

 private:
  std::shared_ptr<EchoLog> log_;
  std::mutex mu_;
  bool finished_ = false;
  NTSTATUS status_ = STATUS_PENDING;
  std::vector<unsigned char> output_;
  std::function<void()> done_;
};

inline void EchoLog::EndAll(NTSTATUS status, const std::vector<unsigned char>& output, const void* file) {
  std::vector<std::shared_ptr<EchoPending>> ending;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = queue.begin(); it != queue.end();) {
      if (file == nullptr || it->first == file) {
        ending.push_back(std::move(it->second));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& request : ending) request->Finish(status, output);
}

class EchoFile : public ServedFile {
 public:
  explicit EchoFile(std::shared_ptr<EchoLog> log) : log_(std::move(log)) {}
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
        if (closing_) return STATUS_CANCELLED;
        ++log_->pending;
        ++log_->pends;
        log_->changed.notify_all();
        // The device keeps its own reference, as a driver keeps a pending IRP in its queue.
        auto request = std::make_shared<EchoPending>(log_);
        log_->queue.emplace_back(this, request);
        *pending = std::make_unique<Handle>(request);
        return STATUS_PENDING;
      }
      default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
  }

  void CancelAll() override {
    {
      std::lock_guard<std::mutex> lock(log_->mu);
      ++log_->cancels;
    }
    // Every request pending now ends; later ones pend again.
    log_->EndAll(STATUS_CANCELLED, {}, this);
  }

  void Cleanup() override {
    {
      std::lock_guard<std::mutex> lock(log_->mu);
      closing_ = true;  // no request pends after the cleanup
    }
    CancelAll();
    std::lock_guard<std::mutex> lock(log_->mu);
    ++log_->cleanups;
    log_->changed.notify_all();
  }

 private:
  // What the host holds of a pending request.
  class Handle : public PendingRequest {
   public:
    explicit Handle(std::shared_ptr<EchoPending> request) : request_(std::move(request)) {}
    void OnDone(std::function<void()> done) override { request_->OnDone(std::move(done)); }
    NTSTATUS Result(void* out, ULONG outLength, ULONG_PTR* information) override {
      return request_->Result(out, outLength, information);
    }

   private:
    std::shared_ptr<EchoPending> request_;
  };

  std::shared_ptr<EchoLog> log_;
  bool closing_ = false;  // under the log's lock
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
