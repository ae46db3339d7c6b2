// The X server's own notifications of top-level windows being mapped, for tests that wait for a
// program's window without sleeping. Xlib's macros stay inside x_window_watch.cpp.
#pragma once

#include <memory>
#include <string>

class XWindowWatch {
 public:
  // Connects to $DISPLAY and starts watching: windows mapped from now on are seen.
  XWindowWatch();
  ~XWindowWatch();
  bool Ok() const;
  // Waits until a window of this name and of this process (_NET_WM_PID) is mapped; false after
  // limitMs without one. Other programs' windows on the same display do not count.
  bool WaitForMapped(const std::string& name, long pid, int limitMs);
  // The X id of the window the last successful wait found; 0 before one.
  unsigned long FoundWindow() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
