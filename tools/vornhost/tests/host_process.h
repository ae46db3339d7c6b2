// vornhost as a test's machine: started in the test's root with its cards, waited for until it
// says "ready", and stopped as a system shutdown stops it. Link vorn_host_harness and add a
// dependency on vornhost.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace vornhost::test {

class HostProcess {
 public:
  // Starts vornhost --root `root` with these arguments; true once it has printed "ready" (every
  // card started or failed, the devices served).
  bool Start(const std::string& root, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {VORNHOST, "--root", root});
    child_ = std::make_unique<vorn::hostlink::test::ChildProcess>(args);
    return child_->Started() && child_->ReadLine() == "ready";
  }

  // Stops it with SIGTERM and waits for it; its exit code, -1 when it did not exit by itself.
  int Stop() {
    if (child_ == nullptr) return -1;
    child_->Kill(SIGTERM);
    int status = child_->Wait();
    child_.reset();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Running() const { return child_ != nullptr; }

  // Sends a signal (SIGUSR1: the machine prints its pool use, "pool BLOCKS BYTES").
  void Signal(int signal) {
    if (child_ != nullptr) child_->Kill(signal);
  }

  // The next line the machine prints ("ready" again after a restart a program asked for).
  std::string ReadLine() { return child_ ? child_->ReadLine() : std::string(); }

 private:
  std::unique_ptr<vorn::hostlink::test::ChildProcess> child_;
};

}  // namespace vornhost::test
