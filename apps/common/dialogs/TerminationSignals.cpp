/*
 * Turns SIGTERM and SIGINT into a quit call on the message loop through a pipe, because very
 * little may run inside a signal handler.
 */
#include "dialogs/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <juce_events/juce_events.h>

namespace vorn::programs {
namespace {

int signalPipe[2] = {-1, -1};
volatile sig_atomic_t signalWriteEnd = -1;

void OnTerminationSignal(int) {
  if (signalWriteEnd >= 0) {
    const char byte = 1;
    (void)!write(signalWriteEnd, &byte, 1);
  }
}

}  // namespace

void WatchTerminationSignals(std::function<void()> quit) {
  // Without a pipe the signals keep their previous handling.
  if (signalPipe[0] >= 0 || pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalWriteEnd = signalPipe[1];
  juce::LinuxEventLoop::registerFdCallback(signalPipe[0], [quit = std::move(quit)](int fd) {
    char bytes[16];
    // Draining lets several queued signals cause one quit; O_NONBLOCK makes read fail on the empty
    // pipe instead of stalling the loop.
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    if (quit) quit();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void StopWatchingTerminationSignals() {
  if (signalPipe[0] < 0) return;
  juce::LinuxEventLoop::unregisterFdCallback(signalPipe[0]);
  // The default handlers return before the descriptors close, so a late signal cannot write to a
  // closed or reused one.
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signalWriteEnd = -1;
  close(signalPipe[0]);
  close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

}  // namespace vorn::programs
