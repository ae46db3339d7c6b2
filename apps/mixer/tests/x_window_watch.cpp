#include "x_window_watch.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

namespace {

// WM_NAME in whatever encoding it was set (the programs' titles are ASCII).
std::string TitleOf(Display* display, Window window) {
  XTextProperty property;
  if (!XGetWMName(display, window, &property) || property.value == nullptr) return {};
  std::string title(reinterpret_cast<const char*>(property.value), property.nitems);
  XFree(property.value);
  return title;
}

}  // namespace

struct XWindowWatch::State {
  Display* display = nullptr;
};

XWindowWatch::XWindowWatch() : state_(std::make_unique<State>()) {
  state_->display = XOpenDisplay(nullptr);
  if (state_->display != nullptr)
    XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
}

XWindowWatch::~XWindowWatch() {
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool XWindowWatch::Ok() const { return state_->display != nullptr; }

bool XWindowWatch::WaitForMapped(const std::string& name, int limitMs) {
  Display* display = state_->display;
  const int fd = ConnectionNumber(display);
  for (int waited = 0; waited < limitMs;) {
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
      if (TitleOf(display, window) == name) return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) == 0) waited += 100;  // a limit on the wait, not a pause
  }
  return false;
}
