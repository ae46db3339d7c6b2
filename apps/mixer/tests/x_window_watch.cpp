#include "x_window_watch.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>

namespace {

// WM_NAME in whatever encoding it was set (the programs' titles are ASCII).
std::string TitleOf(Display* display, Window window) {
  XTextProperty property;
  if (!XGetWMName(display, window, &property) || property.value == nullptr) return {};
  std::string title(reinterpret_cast<const char*>(property.value), property.nitems);
  XFree(property.value);
  return title;
}

// The process id a window carries (_NET_WM_PID), or -1.
long PidOf(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && count == 1 && format == 32)
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  if (data != nullptr) XFree(data);
  return pid;
}

// Other programs on the same display come and go: a window that is destroyed between its map
// event and the watch's look at it answers BadWindow, which must not end the test (Xlib's default
// handler exits the process).
int IgnoreGoneWindows(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  return 0;
}

}  // namespace

struct XWindowWatch::State {
  Display* display = nullptr;
  unsigned long found = 0;
};

XWindowWatch::XWindowWatch() : state_(std::make_unique<State>()) {
  XSetErrorHandler(IgnoreGoneWindows);
  state_->display = XOpenDisplay(nullptr);
  if (state_->display != nullptr)
    XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
}

XWindowWatch::~XWindowWatch() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool XWindowWatch::Ok() const { return state_->display != nullptr; }

bool XWindowWatch::WaitForMapped(const std::string& name, long pid, int limitMs) {
  Display* display = state_->display;
  const int fd = ConnectionNumber(display);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      // A window may get its title after it is mapped: a mapped window is watched for the change.
      Window window;
      if (event.type == MapNotify) {
        window = event.xmap.window;
        XSelectInput(display, window, PropertyChangeMask);
      } else if (event.type == PropertyNotify && event.xproperty.atom == XA_WM_NAME) {
        window = event.xproperty.window;
      } else {
        continue;
      }
      if (TitleOf(display, window) == name && PidOf(display, window) == pid) {
        state_->found = window;
        return true;
      }
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);  // until the X server has news; the deadline only bounds the wait
  }
  return false;
}

unsigned long XWindowWatch::FoundWindow() const { return state_->found; }
