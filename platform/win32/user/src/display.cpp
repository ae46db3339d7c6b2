// Real windows on an X display. With a display there (DISPLAY set), no UI script and no run
// setting asking for headless (VORN_UI_HEADLESS=1), each shown top-level window of the layer gets
// an X window of its own, drawn from the layer's controls, and the mouse and keyboard on it go into
// the same message flow the script's lines use. One thread of the process owns the X connection:
// it keeps the X windows in step with the layer's windows (polling their state; it never sends a
// window a message that waits), paints them, and posts the input it reads.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <platform/win32/menus.h>

#include "user_internal.h"

// After the layer's headers: Xlib's names (Window, Bool, Status, None) are its own.
#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace vorn::win32::user {
namespace {

using XWin = ::Window;

// What a control shows: enough to paint it, and to tell whether it changed since.
struct Part {
  std::u16string cls;
  DWORD style = 0;
  RECT rect{};  // in the top-level window's client area
  int check = 0;
  bool pushed = false;
  bool focus = false;
  bool enabled = true;
  std::u16string text;
  std::vector<std::u16string> items;
  int cursel = -1;
  // These are UTF-16 positions that may run backwards, with selStart above selEnd; PaintEdit sorts
  // and clamps them before use.
  int selStart = 0, selEnd = 0;
  bool isDefault = false;
  // Sync repaints only when a scene compares unequal, so a field added to Part must be compared
  // here too, or a change in it would not reach the screen.
  bool operator==(const Part& o) const {
    return cls == o.cls && style == o.style && rect.left == o.rect.left && rect.top == o.rect.top &&
           rect.right == o.rect.right && rect.bottom == o.rect.bottom && check == o.check && pushed == o.pushed &&
           focus == o.focus && enabled == o.enabled && text == o.text && items == o.items && cursel == o.cursel &&
           selStart == o.selStart && selEnd == o.selEnd && isDefault == o.isDefault;
  }
};

// A snapshot of one top-level window, copied while Mu() is held so that painting and hit-testing
// of the frame can go on without the lock.
struct Scene {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  std::u16string cls;
  std::u16string caption;
  RECT rect{};  // on the screen
  // frameLeft is also the width of the right and bottom borders. frameTop is larger by the caption
  // and the menu bar when the window has them.
  LONG frameLeft = 0, frameTop = 0;  // the client area's offset in the window
  bool caption_ = false;
  std::vector<std::string> menuBar;  // the menu bar's items, just above the client area
  bool active = false;
  bool enabled = true;
  std::vector<Part> parts;
  // Position is left out on purpose of the comparison: Sync moves the X window by itself, and a
  // move needs no repaint. Only the size counts here.
  bool SameLook(const Scene& o) const {
    return caption == o.caption && menuBar == o.menuBar && rect.right - rect.left == o.rect.right - o.rect.left &&
           rect.bottom - rect.top == o.rect.bottom - o.rect.top && active == o.active && enabled == o.enabled &&
           parts == o.parts;
  }
};

bool Is(const std::u16string& cls, const char16_t* name) { return Fold(cls) == Fold(name); }

// Under Mu(): the shown top-level windows, bottom first, each with its shown controls.
std::vector<Scene> ScenesLocked() {
  std::vector<Scene> out;
  const auto& top = TopLevelLocked();
  HWND active = ActiveLocked();
  HWND focus = FocusLocked();
  // The list runs from the topmost window down, so walking it backwards gives the bottom one
  // first.
  for (auto it = top.rbegin(); it != top.rend(); ++it) {
    auto w = FindLocked(*it);
    if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
    Scene s;
    s.hwnd = w->hwnd;
    s.owner = w->owner;
    s.cls = w->cls;
    s.caption = w->text;
    s.rect = w->rect;
    if (w->style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME) || (w->exStyle & WS_EX_DLGMODALFRAME)) {
      s.frameLeft = s.frameTop = kFrame;
    }
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME. Both must be set; a test for
    // non-zero would give a window with just a border a caption.
    s.caption_ = (w->style & WS_CAPTION) == WS_CAPTION;
    // The offsets add up: a framed window with caption and menu bar gets kFrame + kCaption +
    // kMenuBar at the top, but kFrame alone at the left.
    if (s.caption_) s.frameTop += kCaption;
    if (w->menu) {
      s.menuBar = MenuBarTexts(w->menu);
      s.frameTop += kMenuBar;
    }
    s.active = w->hwnd == active;
    s.enabled = !(w->style & WS_DISABLED);
    int defId = w->defId;
    // Controls, children before their own children, each in its parent's client coordinates
    // moved into the top-level window's.
    struct Level {
      std::shared_ptr<Window> w;
      LONG dx, dy;
    };
    // Each entry carries its window's client origin in top-level coordinates. A control at left 5
    // inside a child at left 10 is stored with left 15.
    std::vector<Level> stack{{w, 0, 0}};
    while (!stack.empty()) {
      Level l = stack.back();
      stack.pop_back();
      // Painted bottom first: the last child in z-order first.
      for (auto c = l.w->children.rbegin(); c != l.w->children.rend(); ++c) {
        auto cw = FindLocked(*c);
        // A hidden control is not put on the stack either, so everything inside it stays out of
        // the scene as well.
        if (!cw || !(cw->style & WS_VISIBLE)) continue;
        Part p;
        p.cls = cw->cls;
        p.style = cw->style;
        p.rect = RECT{cw->rect.left + l.dx, cw->rect.top + l.dy, cw->rect.right + l.dx, cw->rect.bottom + l.dy};
        p.check = cw->check;
        p.pushed = cw->pushed;
        p.focus = cw->hwnd == focus;
        // A disabled top-level window greys all its controls, whatever their own style says.
        p.enabled = !(cw->style & WS_DISABLED) && s.enabled;
        p.text = cw->text;
        p.items = cw->items;
        p.cursel = cw->cursel;
        p.selStart = cw->selStart;
        p.selEnd = cw->selEnd;
        DWORD type = cw->style & BS_TYPEMASK;
        if (Is(cw->cls, WC_BUTTONW) && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)) {
          // When the window names a default button id, that alone decides, and a BS_DEFPUSHBUTTON
          // with another id is drawn plain. The style counts only while defId is 0.
          p.isDefault = defId ? cw->id == defId : type == BS_DEFPUSHBUTTON;
        }
        s.parts.push_back(p);
        // The children are only stacked here, so all controls of one level come before their own
        // children and are painted beneath them.
        if (!cw->children.empty()) stack.push_back({cw, p.rect.left, p.rect.top});
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The control under a point of a top-level window's client area, or the window itself. Group
// boxes and statics that do not notify let the mouse through, as on Windows.
HWND HitLocked(HWND top, LONG x, LONG y, LONG* cx, LONG* cy) {
  auto w = FindLocked(top);
  HWND hit = top;
  *cx = x;
  *cy = y;
  while (w) {
    std::shared_ptr<Window> found;
    // Children are tried from the front, the reverse of the painting order, so where two overlap
    // the one drawn on top wins.
    for (HWND c : w->children) {
      auto cw = FindLocked(c);
      if (!cw || !(cw->style & WS_VISIBLE)) continue;
      if (Is(cw->cls, WC_BUTTONW) && (cw->style & BS_TYPEMASK) == BS_GROUPBOX) continue;
      if (Is(cw->cls, WC_STATICW) && !(cw->style & SS_NOTIFY)) continue;
      // Right and bottom edges are outside, as in any RECT. After a hit the point is made relative
      // to the child: 30,40 in a child at 10,20 becomes 20,20 for the next round.
      if (*cx >= cw->rect.left && *cx < cw->rect.right && *cy >= cw->rect.top && *cy < cw->rect.bottom) {
        found = cw;
        break;
      }
    }
    if (!found) break;
    *cx -= found->rect.left;
    *cy -= found->rect.top;
    hit = found->hwnd;
    w = found;
  }
  return hit;
}

// Text with its '&' mnemonics taken out ("&&" shows one '&').
std::string Label(const std::u16string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Steps over the '&' and keeps whatever follows, even another '&': "&File" gives "File" and "A
    // && B" gives "A & B". A lone '&' at the very end is dropped.
    if (s[i] == u'&' && i + 1 < s.size()) ++i;
    else if (s[i] == u'&') continue;
    out += s[i];
  }
  return Narrow(out);
}

// Posts a key to the top-level window's thread, for the window that has the focus when the
// thread takes it.
void PostFocusInput(HWND top, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(Mu());
  auto w = FindLocked(top);
  // The window may have gone since the scene was taken; the key is then dropped.
  if (!w) return;
  MSG m{};
  m.hwnd = top;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(NowMs());
  // kToFocus in pt.x marks the message as one still to be directed to the focus window; hwnd holds
  // only the top-level window.
  m.pt = POINT{kToFocus, 0};
  QueueLocked(w->threadId).posted.push_back(m);
  // Wakes the threads waiting on Changed(), so that the owner of the queue sees the new message.
  Changed().notify_all();
}

// Open runs on the thread that shows the first window, Run then on a thread of its own. The
// members carry no lock because after Open only Run's thread touches them; the layer's own windows
// are read and written under Mu(). Programs are reached by posted messages only.
class XDisplay {
 public:
  bool Open() {
    // Must come before any other Xlib call in the process for Xlib's locking to work.
    XInitThreads();
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    // Xlib's default handler ends the process on an error, which would take the program down when
    // a window vanishes between two requests.
    XSetErrorHandler(IgnoreErrors);
    screen_ = DefaultScreen(display_);
    visual_ = DefaultVisual(display_, screen_);
    colormap_ = DefaultColormap(display_, screen_);
    depth_ = DefaultDepth(display_, screen_);
    deleteAtom_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    protocolsAtom_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    font_ = XftFontOpenName(display_, screen_, "DejaVu Sans:pixelsize=9");
    captionFont_ = XftFontOpenName(display_, screen_, "DejaVu Sans:pixelsize=11");
    // False makes the caller fall back to headless, so painting can rely on both fonts being
    // there.
    if (!font_ || !captionFont_) return false;
    return true;
  }

  void Run() {
    int fd = ConnectionNumber(display_);
    for (;;) {
      // The queue is emptied before the wait: events Xlib has already read from the socket do not
      // make poll return. Handling them before Sync also lets moves made by the user reach the
      // layer first.
      while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        Handle(e);
      }
      Sync();
      // poll does not send what Xlib has buffered, so without this the requests made by Sync could
      // sit unsent during the wait.
      XFlush(display_);
      pollfd p{fd, POLLIN, 0};
      // Input ends the wait at once. A change in the layer's windows does not, so it is picked up
      // by the next pass, some 15 ms later at most when the thread is idle.
      poll(&p, 1, 15);
    }
  }

 private:
  // One X window with its back buffer. The width and height are those of the pixmap; scene is what
  // was last taken over from the layer.
  struct Shown {
    XWin xwin = 0;
    Pixmap pixmap = 0;
    int width = 0, height = 0;
    Scene scene;
    // False while the pixmap does not hold a valid picture: after creation, after a change of size
    // and after each MapNotify.
    bool painted = false;
    bool mapped = false;
  };

  static int IgnoreErrors(Display*, XErrorEvent* e) {
    // A window another client destroyed, or a request on a window already gone: nothing to do.
    if (e->error_code != BadWindow && e->error_code != BadDrawable) {
      // Other errors are reported and the thread carries on; Xlib ignores the value returned.
      fprintf(stderr, "window layer: X error %d (request %d)\n", e->error_code, e->request_code);
    }
    return 0;
  }

  // Colours are kept in a cache because XAllocColor waits for an answer from the server. Each one
  // costs that only the first time.
  unsigned long Pixel(uint32_t rgb) {
    auto it = pixels_.find(rgb);
    if (it != pixels_.end()) return it->second;
    XColor c{};
    // Times 257 spreads 8 bits over the 16 that X expects, so that full stays full: 0xFF becomes
    // 0xFFFF and 0x78 becomes 0x7878.
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    XAllocColor(display_, colormap_, &c);
    pixels_[rgb] = c.pixel;
    return c.pixel;
  }

  XftColor* TextColour(uint32_t rgb) {
    auto it = xftColours_.find(rgb);
    if (it != xftColours_.end()) return &it->second;
    XRenderColor r{static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257),
                   static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257),
                   static_cast<unsigned short>((rgb & 0xFF) * 257), 0xFFFF};
    // The address handed out stays valid when more colours are added, since a std::map does not
    // move its elements.
    XftColor& c = xftColours_[rgb];
    XftColorAllocValue(display_, visual_, colormap_, &r, &c);
    return &c;
  }

  int TextWidth(XftFont* font, const std::string& s) {
    if (s.empty()) return 0;
    XGlyphInfo g;
    XftTextExtentsUtf8(display_, font, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()), &g);
    // The advance, not the width of the ink, so trailing spaces count. PaintEdit relies on this to
    // place the caret after a space.
    return g.xOff;
  }

  // Text in a box: h 0 left, 1 centred, 2 right; v 0 top, 1 centred.
  void Text(XftDraw* d, XftFont* font, const std::string& s, int x, int y, int w, int h, int hAlign, int vAlign,
            uint32_t rgb) {
    if (s.empty()) return;
    int width = TextWidth(font, s);
    // For a box at x 10, 100 wide, and text 40 wide, centred text starts at 40 and right-aligned
    // text at 70. Text wider than the box starts to the left of it when centred or right-aligned,
    // and the clip cuts it.
    int tx = hAlign == 1 ? x + (w - width) / 2 : hAlign == 2 ? x + w - width : x;
    int lineHeight = font->ascent + font->descent;
    // Xft wants the baseline, not the top of the line, so the ascent is added. With ascent 9 and
    // descent 3 in a box 20 high, the baseline is 4 + 9 = 13 below y.
    int ty = vAlign == 1 ? y + (h - lineHeight) / 2 + font->ascent : y + font->ascent;
    XftDrawStringUtf8(d, TextColour(rgb), font, tx, ty, reinterpret_cast<const FcChar8*>(s.data()),
                      static_cast<int>(s.size()));
  }

  // Lines of a static's text: its own line breaks, and words wrapped at the width.
  std::vector<std::string> Wrap(const std::string& s, int width, bool wrap) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
      size_t nl = s.find('\n', start);
      std::string para = s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!para.empty() && para.back() == '\r') para.pop_back();
      if (!wrap) {
        lines.push_back(para);
      } else {
        std::string line;
        size_t i = 0;
        // The bound includes para.size() so that an empty paragraph, or one ending in a space,
        // still goes round once with an empty word and leaves through the break.
        while (i <= para.size()) {
          size_t sp = para.find(' ', i);
          std::string word = para.substr(i, sp == std::string::npos ? std::string::npos : sp - i);
          std::string tryLine = line.empty() ? word : line + " " + word;
          // Fills lines greedily: if "one two" fits and "one two three" does not, the result is
          // "one two" and "three". A single word wider than the box gets a line to itself and is
          // not split.
          if (!line.empty() && TextWidth(font_, tryLine) > width) {
            lines.push_back(line);
            line = word;
          } else {
            line = tryLine;
          }
          if (sp == std::string::npos) break;
          i = sp + 1;
        }
        lines.push_back(line);
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return lines;
  }

  void Fill(Drawable d, uint32_t rgb, int x, int y, int w, int h) {
    // Negative sizes must stop here, since the cast to unsigned would turn them into huge ones.
    if (w <= 0 || h <= 0) return;
    XSetForeground(display_, gc_, Pixel(rgb));
    XFillRectangle(display_, d, gc_, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
  }

  void Box(Drawable d, uint32_t rgb, int x, int y, int w, int h, int thickness = 1) {
    if (w <= 0 || h <= 0) return;
    XSetForeground(display_, gc_, Pixel(rgb));
    for (int i = 0; i < thickness; ++i) {
      // XDrawRectangle covers one pixel more than the size it is given, hence the 1 taken off. A
      // width of 20 with thickness 2 draws 19 at x, then 17 at x + 1, both inside the box.
      XDrawRectangle(display_, d, gc_, x + i, y + i, static_cast<unsigned>(std::max(0, w - 1 - 2 * i)),
                     static_cast<unsigned>(std::max(0, h - 1 - 2 * i)));
    }
  }

  void Line(Drawable d, uint32_t rgb, int x1, int y1, int x2, int y2) {
    XSetForeground(display_, gc_, Pixel(rgb));
    XDrawLine(display_, d, gc_, x1, y1, x2, y2);
  }

  void Arrow(Drawable d, int cx, int cy, bool up, uint32_t rgb) {
    // The right and bottom points lie a pixel further out because a filled polygon leaves out the
    // pixels on those edges.
    XPoint pts[3] = {{static_cast<short>(cx - 3), static_cast<short>(up ? cy + 2 : cy - 1)},
                     {static_cast<short>(cx + 4), static_cast<short>(up ? cy + 2 : cy - 1)},
                     {static_cast<short>(cx), static_cast<short>(up ? cy - 2 : cy + 3)}};
    XSetForeground(display_, gc_, Pixel(rgb));
    XFillPolygon(display_, d, gc_, pts, 3, Convex, CoordModeOrigin);
  }

  // Paint lays the menu bar out with this and Mouse finds the clicked item with it, so both must
  // go on using the same widths. The 14 is padding, 7 on each side of the centred text.
  int MenuItemWidth(const std::string& text) { return TextWidth(font_, text) + 14; }

  void PaintButton(Drawable d, XftDraw* xd, const Part& p, int x, int y, int w, int h) {
    DWORD type = p.style & BS_TYPEMASK;
    uint32_t ink = p.enabled ? 0x000000 : 0x8d8d8d;
    std::string text = Label(p.text);
    if (type == BS_GROUPBOX) {
      // The border starts 6 below the top so that it runs through the middle of the 13 pixel band
      // holding the caption.
      Box(d, 0xa0a0a0, x, y + 6, w, h - 6);
      int tw = TextWidth(font_, text);
      // Wipes the border behind the caption, 4 pixels beyond the text on each side: a text 40 wide
      // is drawn from x + 10 to x + 50 in a gap from x + 6 to x + 54.
      if (tw) Fill(d, 0xf0f0f0, x + 6, y, tw + 8, 13);
      Text(xd, font_, text, x + 10, y, tw, 13, 0, 1, ink);
      return;
    }
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || (p.style & BS_PUSHLIKE)) {
      // A check box or radio button with BS_PUSHLIKE looks like a push button that stays down
      // while it is checked.
      bool down = p.pushed || ((p.style & BS_PUSHLIKE) && p.check);
      Fill(d, down ? 0xcce4f7 : 0xe1e1e1, x, y, w, h);
      bool strong = p.isDefault || p.focus;
      Box(d, strong && p.enabled ? 0x0078d7 : 0xadadad, x, y, w, h, p.isDefault && p.enabled ? 2 : 1);
      Text(xd, font_, text, x + (down ? 1 : 0), y + (down ? 1 : 0), w, h, 1, 1, ink);
      if (p.focus) {
        // The focus rectangle: dotted inside the border.
        XSetForeground(display_, gc_, Pixel(0x404040));
        XSetLineAttributes(display_, gc_, 1, LineOnOffDash, CapButt, JoinMiter);
        XDrawRectangle(display_, d, gc_, x + 3, y + 3, static_cast<unsigned>(std::max(0, w - 7)),
                       static_cast<unsigned>(std::max(0, h - 7)));
        // gc_ is shared by all drawing, so the solid line must be put back; otherwise the next
        // border would come out dashed.
        XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
      }
      return;
    }
    // Every type that gets this far and is not one of these two is drawn as a check box.
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    // Centres the 13 pixel mark on the height: for h 17 it starts 2 below y and leaves 2 rows
    // under it.
    int bx = x, by = y + h / 2 - 6;
    XSetForeground(display_, gc_, Pixel(p.pushed ? 0xcce4f7 : 0xffffff));
    // X measures angles in 64ths of a degree. The filled square is given 13 and its outline 12, as
    // the outline covers one pixel more than its size.
    if (radio) XFillArc(display_, d, gc_, bx, by, 12, 12, 0, 360 * 64);
    else XFillRectangle(display_, d, gc_, bx, by, 13, 13);
    XSetForeground(display_, gc_, Pixel(p.enabled ? 0x333333 : 0xa0a0a0));
    if (radio) XDrawArc(display_, d, gc_, bx, by, 12, 12, 0, 360 * 64);
    else XDrawRectangle(display_, d, gc_, bx, by, 12, 12);
    if (p.check == BST_CHECKED) {
      if (radio) {
        XFillArc(display_, d, gc_, bx + 3, by + 3, 7, 7, 0, 360 * 64);
      } else {
        XPoint tick[3] = {{static_cast<short>(bx + 3), static_cast<short>(by + 6)},
                          {static_cast<short>(bx + 5), static_cast<short>(by + 9)},
                          {static_cast<short>(bx + 10), static_cast<short>(by + 3)}};
        XSetLineAttributes(display_, gc_, 2, LineSolid, CapButt, JoinMiter);
        XDrawLines(display_, d, gc_, tick, 3, CoordModeOrigin);
        XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
      }
    } else if (p.check == BST_INDETERMINATE) {
      Fill(d, p.enabled ? 0x333333 : 0xa0a0a0, bx + 3, by + 3, 7, 7);
    }
    // The text starts 17 in: 13 for the mark and 4 of space.
    Text(xd, font_, text, x + 17, y, w - 17, h, 0, 1, ink);
    if (p.focus) {
      XSetForeground(display_, gc_, Pixel(0x404040));
      XSetLineAttributes(display_, gc_, 1, LineOnOffDash, CapButt, JoinMiter);
      int tw = TextWidth(font_, text);
      XDrawRectangle(display_, d, gc_, x + 15, y + 1, static_cast<unsigned>(tw + 3),
                     static_cast<unsigned>(std::max(0, h - 3)));
      XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
    }
  }

  // The program's icon or picture: a warning-coloured disc with a mark, as the snapshot renderer
  // draws it.
  void PaintImage(Drawable d, XftDraw* xd, int x, int y, int w, int h) {
    // No Part is passed in, so icons, bitmaps and tray icons all get this same picture, scaled to
    // their rectangle.
    XSetForeground(display_, gc_, Pixel(0xe8a000));
    XFillArc(display_, d, gc_, x + 2, y + 2, static_cast<unsigned>(std::max(0, w - 4)),
             static_cast<unsigned>(std::max(0, h - 4)), 0, 360 * 64);
    Text(xd, captionFont_, "!", x, y, w, h, 1, 1, 0x000000);
  }

  void PaintEdit(Drawable d, XftDraw* xd, const Part& p, int x, int y, int w, int h) {
    bool readOnly = (p.style & ES_READONLY) != 0;
    Fill(d, readOnly || !p.enabled ? 0xf0f0f0 : 0xffffff, x, y, w, h);
    Box(d, p.focus ? 0x0078d7 : 0x7a7a7a, x, y, w, h);
    uint32_t ink = p.enabled ? 0x000000 : 0x8d8d8d;
    std::string all = Narrow(p.text);
    int lineHeight = font_->ascent + font_->descent;
    if (p.style & ES_MULTILINE) {
      // Wrapping is off, so lines break only where the text itself has line breaks.
      auto lines = Wrap(all, w - 6, false);
      for (size_t i = 0; i < lines.size(); ++i) {
        Text(xd, font_, lines[i], x + 3, y + 2 + static_cast<int>(i) * lineHeight, w - 6, lineHeight, 0, 0, ink);
      }
      return;
    }
    int align = (p.style & ES_CENTER) ? 1 : (p.style & ES_RIGHT) ? 2 : 0;
    int inner = w - 6;
    int width = TextWidth(font_, all);
    int tx = align == 1 ? x + 3 + (inner - width) / 2 : align == 2 ? x + 3 + inner - width : x + 3;
    int n = static_cast<int>(p.text.size());
    // Sorted for the highlight and kept within the text, as the substr calls below need. With
    // "hello" and a selection from 4 to 1, a is 1, b is 4 and the caret stands at 1, the moving
    // end.
    int a = std::clamp(std::min(p.selStart, p.selEnd), 0, n), b = std::clamp(std::max(p.selStart, p.selEnd), 0, n);
    int caret = std::clamp(p.selEnd, 0, n);
    // The pixel position before character i, found by measuring the text up to it. The indexes
    // count UTF-16 units, so the cut is made before the conversion by Narrow.
    auto at = [&](int i) { return tx + TextWidth(font_, Narrow(p.text.substr(0, i))); };
    int ty = y + (h - lineHeight) / 2;
    // The highlight goes under the text. The whole text is then drawn in normal ink, and the
    // selected piece once more in white over it.
    if (p.focus && a != b) Fill(d, 0x0078d7, at(a), ty, at(b) - at(a), lineHeight);
    Text(xd, font_, all, tx, y, width, h, 0, 1, ink);
    if (p.focus && a != b) {
      Text(xd, font_, Narrow(p.text.substr(a, b - a)), at(a), y, at(b) - at(a), h, 0, 1, 0xffffff);
    }
    if (p.focus && !readOnly) Line(d, 0x000000, at(caret), ty, at(caret), ty + lineHeight - 1);
  }

  void PaintList(Drawable d, XftDraw* xd, const Part& p, int x, int y, int w, int h) {
    Fill(d, 0xffffff, x, y, w, h);
    bool scroll = (p.style & WS_VSCROLL) != 0;
    // Room for the 1 pixel border on both sides and the 17 pixel scroll bar. With w 120 the rows
    // are 101 wide with the bar and 118 without.
    int inner = w - 2 - (scroll ? 17 : 0);
    for (size_t i = 0; i < p.items.size(); ++i) {
      int ly = y + 1 + static_cast<int>(i) * kListItemHeight;
      // Only whole rows are drawn; the first one that would reach into the bottom border ends the
      // list.
      if (ly + kListItemHeight > y + h - 1) break;
      bool selected = static_cast<int>(i) == p.cursel;
      if (selected) Fill(d, p.focus ? 0x0078d7 : 0xcdcdcd, x + 1, ly, inner, kListItemHeight);
      Text(xd, font_, Narrow(p.items[i]), x + 4, ly, inner - 6, kListItemHeight, 0, 1,
           selected && p.focus ? 0xffffff : 0x000000);
    }
    if (scroll) {
      Fill(d, 0xf0f0f0, x + w - 18, y + 1, 17, h - 2);
      Arrow(d, x + w - 10, y + 8, true, 0x606060);
      Arrow(d, x + w - 10, y + h - 9, false, 0x606060);
    }
    // The border comes last because the fill at the start covers the full rectangle.
    Box(d, p.focus ? 0x0078d7 : 0x7a7a7a, x, y, w, h);
  }

  void PaintUpDown(Drawable d, const Part& p, int x, int y, int w, int h) {
    for (int half = 0; half < 2; ++half) {
      int hy = half == 0 ? y : y + h / 2;
      // The lower half takes the odd pixel: a height of 21 splits into 10 and 11, with no gap
      // left.
      int hh = half == 0 ? h / 2 : h - h / 2;
      Fill(d, 0xe1e1e1, x, hy, w, hh);
      Box(d, 0xadadad, x, hy, w, hh);
      Arrow(d, x + w / 2, hy + hh / 2, half == 0, p.enabled ? 0x000000 : 0xa0a0a0);
    }
  }

  void PaintStatic(Drawable d, XftDraw* xd, const Part& p, int x, int y, int w, int h) {
    DWORD type = p.style & SS_TYPEMASK;
    uint32_t ink = p.enabled ? 0x000000 : 0x8d8d8d;
    switch (type) {
      case SS_ICON:
      case SS_BITMAP:
        PaintImage(d, xd, x, y, w, h);
        return;
      case SS_ETCHEDHORZ:
        // The etched look is a dark line with a white one right beside it, here one row lower.
        Line(d, 0xa0a0a0, x, y, x + w - 1, y);
        Line(d, 0xffffff, x, y + 1, x + w - 1, y + 1);
        return;
      case 0x11:  // etched vertical
        Line(d, 0xa0a0a0, x, y, x, y + h - 1);
        Line(d, 0xffffff, x + 1, y, x + 1, y + h - 1);
        return;
      case 0x12:  // etched frame
        Box(d, 0xa0a0a0, x, y, w, h);
        Box(d, 0xffffff, x + 1, y + 1, w - 1, h - 1);
        return;
      default:
        break;
    }
    int align = type == SS_CENTER ? 1 : type == SS_RIGHT ? 2 : 0;
    bool wrap = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
    int lineHeight = font_->ascent + font_->descent;
    // The '&' marks are taken out before the text is measured, so that the wrapping fits what is
    // really drawn. Types other than left, centre and right break only at their own line breaks.
    auto lines = Wrap(Label(p.text), w, wrap);
    for (size_t i = 0; i < lines.size(); ++i) {
      Text(xd, font_, lines[i], x, y + static_cast<int>(i) * lineHeight, w, lineHeight, align, 0, ink);
    }
  }

  // Draws into the pixmap and copies it over in one request, so the window does not show a
  // half-drawn state and Handle can answer a later Expose from the pixmap. Runs on the display
  // thread, without Mu().
  void Paint(Shown& s) {
    const Scene& sc = s.scene;
    Drawable d = s.pixmap;
    // Made anew for each painting, because Sync replaces the pixmap when the size changes.
    XftDraw* xd = XftDrawCreate(display_, d, visual_, colormap_);
    int w = s.width, h = s.height;
    uint32_t frame = sc.active ? 0x0078d7 : 0x9aa4ae;
    // The whole window takes the frame colour first; what the client area does not cover
    // afterwards is the border and the caption.
    Fill(d, frame, 0, 0, w, h);
    if (sc.caption_) {
      Text(xd, captionFont_, Narrow(sc.caption), 8, 0, w - 48, sc.frameTop, 0, 1, 0xffffff);
      Text(xd, captionFont_, "X", w - kCaption - kFrame, 0, kCaption, sc.frameTop, 1, 1, 0xffffff);
    }
    int cx = sc.frameLeft, cy = sc.frameTop;
    // With frameLeft 3 and frameTop 23, a window of 200 by 100 has a client area of 194 by 74.
    Fill(d, 0xf0f0f0, cx, cy, w - 2 * sc.frameLeft, h - cy - sc.frameLeft);
    if (!sc.menuBar.empty()) {
      Fill(d, 0xffffff, cx, cy - kMenuBar, w - 2 * cx, kMenuBar);
      int x = cx;
      for (const std::string& item : sc.menuBar) {
        int width = MenuItemWidth(item);
        Text(xd, font_, item, x, cy - kMenuBar, width, kMenuBar, 1, 1, 0x000000);
        x += width;
      }
    }
    XRectangle clip{static_cast<short>(cx), static_cast<short>(cy), static_cast<unsigned short>(std::max(0, w - 2 * cx)),
                    static_cast<unsigned short>(std::max(0, h - cy - sc.frameLeft))};
    // Shapes are clipped by the GC and text by the XftDraw, each on its own, so every change of
    // clip has to be made on both.
    XSetClipRectangles(display_, gc_, 0, 0, &clip, 1, Unsorted);
    XftDrawSetClipRectangles(xd, 0, 0, &clip, 1);
    for (const Part& p : sc.parts) {
      int x = cx + p.rect.left, y = cy + p.rect.top;
      int pw = p.rect.right - p.rect.left, ph = p.rect.bottom - p.rect.top;
      // A control paints inside its own rectangle, within the client area.
      int l = std::max(x, cx), t = std::max(y, cy);
      int r = std::min(x + pw, cx + clip.width), b = std::min(y + ph, cy + clip.height);
      // Skips a control that is empty or wholly outside the client area. It also keeps negative
      // sizes out of the unsigned fields of the rectangle below.
      if (r <= l || b <= t) continue;
      XRectangle own{static_cast<short>(l), static_cast<short>(t), static_cast<unsigned short>(r - l),
                     static_cast<unsigned short>(b - t)};
      XSetClipRectangles(display_, gc_, 0, 0, &own, 1, Unsorted);
      XftDrawSetClipRectangles(xd, 0, 0, &own, 1);
      // A control of a class not named here paints nothing, and the background shows in its place.
      if (Is(p.cls, WC_BUTTONW)) PaintButton(d, xd, p, x, y, pw, ph);
      else if (Is(p.cls, WC_STATICW)) PaintStatic(d, xd, p, x, y, pw, ph);
      else if (Is(p.cls, WC_EDITW)) PaintEdit(d, xd, p, x, y, pw, ph);
      else if (Is(p.cls, WC_LISTBOXW)) PaintList(d, xd, p, x, y, pw, ph);
      else if (Is(p.cls, UPDOWN_CLASSW)) PaintUpDown(d, p, x, y, pw, ph);
      else if (p.cls == u"TrayNotifyIcon") PaintImage(d, xd, x, y, pw, ph);  // the notification area's icons
    }
    // The copy below uses the same GC: with the clip still set, only the area of the last control
    // painted would reach the window.
    XSetClipMask(display_, gc_, 0L);
    XftDrawDestroy(xd);
    XCopyArea(display_, s.pixmap, s.xwin, gc_, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 0);
    s.painted = true;
  }

  void Create(Shown& s) {
    const Scene& sc = s.scene;
    // X refuses windows and pixmaps of size zero, so an empty rectangle still gets one pixel. Sync
    // applies the same minimum when it compares sizes.
    s.width = std::max<int>(1, sc.rect.right - sc.rect.left);
    s.height = std::max<int>(1, sc.rect.bottom - sc.rect.top);
    XSetWindowAttributes a{};
    a.background_pixel = Pixel(0xf0f0f0);
    // Handle receives only the events selected here, apart from client messages, which come
    // regardless. StructureNotifyMask brings the map, unmap and configure events.
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask;
    // A popup menu is the layer's own: no window manager places or decorates it.
    a.override_redirect = sc.cls == u"#32768" ? True : False;
    s.xwin = XCreateWindow(display_, RootWindow(display_, screen_), sc.rect.left, sc.rect.top,
                           static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 0, depth_, InputOutput,
                           visual_, CWBackPixel | CWEventMask | CWOverrideRedirect, &a);
    // One GC serves all windows and pixmaps, as they share screen and depth. It does not depend on
    // the window it was made with and may outlive it.
    if (!gc_) gc_ = XCreateGC(display_, s.xwin, 0, nullptr);
    s.pixmap = XCreatePixmap(display_, s.xwin, static_cast<unsigned>(s.width), static_cast<unsigned>(s.height),
                             static_cast<unsigned>(depth_));
    std::string title = Narrow(sc.caption);
    Xutf8SetWMProperties(display_, s.xwin, title.c_str(), title.c_str(), nullptr, 0, nullptr, nullptr, nullptr);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | PPosition | PMinSize | PMaxSize;
    hints->x = sc.rect.left;
    hints->y = sc.rect.top;
    // Equal minimum and maximum sizes tell the window manager that the user cannot resize the
    // window; the size is for the layer to decide.
    hints->min_width = hints->max_width = s.width;
    hints->min_height = hints->max_height = s.height;
    XSetWMNormalHints(display_, s.xwin, hints);
    XFree(hints);
    XClassHint cls{const_cast<char*>("vorn-window"), const_cast<char*>("Vorn")};
    XSetClassHint(display_, s.xwin, &cls);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so this must not
    // become an int.
    long pid = getpid();
    XChangeProperty(display_, s.xwin, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    // The layer draws its own frame and caption.
    long motif[5] = {2, 0, 0, 0, 0};
    Atom motifAtom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display_, s.xwin, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif),
                    5);
    XSetWMProtocols(display_, s.xwin, &deleteAtom_, 1);
    auto owner = byHwnd_.find(sc.owner);
    // Ties a dialog to its owner for the window manager. If the owner has no X window at this
    // moment, the hint is left out.
    if (owner != byHwnd_.end()) XSetTransientForHint(display_, s.xwin, owner->second.xwin);
    // Nothing is painted here: MapNotify sets mapped, and the Sync or Expose after it does the
    // first painting.
    XMapRaised(display_, s.xwin);
  }

  // Frees only what the server holds; Sync removes the entries from both maps.
  void Destroy(Shown& s) {
    if (s.pixmap) XFreePixmap(display_, s.pixmap);
    if (s.xwin) XDestroyWindow(display_, s.xwin);
  }

  // Brings the X windows in step with the layer's shown top-level windows.
  void Sync() {
    std::vector<Scene> scenes;
    HWND active;
    {
      std::lock_guard<std::mutex> lock(Mu());
      scenes = ScenesLocked();
      active = ActiveLocked();
    }
    std::map<HWND, bool> seen;
    for (Scene& sc : scenes) {
      seen[sc.hwnd] = true;
      auto it = byHwnd_.find(sc.hwnd);
      if (it == byHwnd_.end()) {
        Shown& s = byHwnd_[sc.hwnd];
        s.scene = sc;
        Create(s);
        // byXwin_ and byHwnd_ gain and lose their entries together; Handle depends on it when it
        // goes from one to the other.
        byXwin_[s.xwin] = sc.hwnd;
        continue;
      }
      Shown& s = it->second;
      int width = std::max<int>(1, sc.rect.right - sc.rect.left), height = std::max<int>(1, sc.rect.bottom - sc.rect.top);
      // Moves by the user do not show up here, since Handle writes them into both the layer's
      // rectangle and the scene.
      if (sc.rect.left != s.scene.rect.left || sc.rect.top != s.scene.rect.top || width != s.width ||
          height != s.height) {
        XMoveResizeWindow(display_, s.xwin, sc.rect.left, sc.rect.top, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        if (width != s.width || height != s.height) {
          XFreePixmap(display_, s.pixmap);
          // A pixmap cannot change its size. The new one has undefined contents, so painted is
          // cleared to force a repaint even if nothing else changed.
          s.pixmap = XCreatePixmap(display_, s.xwin, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   static_cast<unsigned>(depth_));
          s.width = width;
          s.height = height;
          s.painted = false;
        }
      }
      if (s.mapped && (!s.painted || !sc.SameLook(s.scene))) {
        s.scene = sc;
        Paint(s);
      } else {
        // Only the rectangle is taken over. While the window is unmapped the other fields keep
        // their old values, so a difference in look is still noticed once it can be painted.
        s.scene.rect = sc.rect;
      }
    }
    for (auto it = byHwnd_.begin(); it != byHwnd_.end();) {
      if (seen.count(it->first)) {
        ++it;
        continue;
      }
      // Events still on their way for this X window then find no entry in Handle and are dropped.
      byXwin_.erase(it->second.xwin);
      Destroy(it->second);
      it = byHwnd_.erase(it);
    }
    // Raises only when the active window changes. Doing it on every pass would push the window
    // back over anything the user puts in front of it.
    if (active != raised_) {
      raised_ = active;
      auto it = byHwnd_.find(active);
      if (it != byHwnd_.end()) XRaiseWindow(display_, it->second.xwin);
    }
  }

  void Handle(XEvent& e) {
    auto it = byXwin_.find(e.xany.window);
    // An event can arrive for a window Sync has already destroyed.
    if (it == byXwin_.end()) return;
    HWND top = it->second;
    Shown& s = byHwnd_[top];
    switch (e.type) {
      case MapNotify:
        s.mapped = true;
        s.painted = false;
        break;
      case UnmapNotify:
        s.mapped = false;
        break;
      case Expose:
        // Expose events come in runs, and count says how many are still to follow. The whole
        // window is restored, so once at the last one is enough.
        if (e.xexpose.count == 0 && s.mapped) {
          if (s.painted) {
            XCopyArea(display_, s.pixmap, s.xwin, gc_, 0, 0, static_cast<unsigned>(s.width),
                      static_cast<unsigned>(s.height), 0, 0);
          } else {
            Paint(s);
          }
        }
        break;
      case ConfigureNotify: {
        // A window manager moved it: the layer's rectangle follows (the size stays the layer's).
        int x, y;
        XWin child;
        // The event's own position may be relative to a frame the window manager put around the
        // window, so the position on the root window is asked for.
        XTranslateCoordinates(display_, s.xwin, RootWindow(display_, screen_), 0, 0, &x, &y, &child);
        // Where the layer last put it: its own move, nothing to take back.
        if (x == s.scene.rect.left && y == s.scene.rect.top) break;
        std::lock_guard<std::mutex> lock(Mu());
        if (auto w = FindLocked(top)) {
          LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
          w->rect = RECT{x, y, x + width, y + height};
          // The scene has to follow too, or the next Sync would see a difference.
          s.scene.rect = w->rect;
        }
        break;
      }
      case ClientMessage:
        // Only posts the request to close, the same as the caption's close box; the X window goes
        // when the layer's window does.
        if (static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom_) PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
      case ButtonPress:
      case ButtonRelease:
        Mouse(top, s, e.xbutton);
        break;
      case MotionNotify:
        if (dragging_ == top) {
          // Root coordinates are needed because the window moves under the pointer. Pressed at
          // 310,210 on a window at 300,200, the offset is 10,10; with the pointer at 350,260 the
          // window goes to 340,250.
          int x = e.xmotion.x_root - dragX_, y = e.xmotion.y_root - dragY_;
          XMoveWindow(display_, s.xwin, x, y);
          std::lock_guard<std::mutex> lock(Mu());
          if (auto w = FindLocked(top)) {
            LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
            // Written straight into the layer's window, so the program and the next Sync both see
            // the new place.
            w->rect = RECT{x, y, x + width, y + height};
            s.scene.rect = w->rect;
          }
        }
        break;
      case KeyPress:
      case KeyRelease:
        Key(top, e.xkey);
        break;
      default:
        break;
    }
  }

  static WPARAM MouseKeys(unsigned state) {
    return ((state & ShiftMask) ? MK_SHIFT : 0) | ((state & ControlMask) ? MK_CONTROL : 0);
  }

  // The order of the tests matters: end of a drag, dismissal of an open menu, the disabled check
  // and activation come first, and only then is the press or release sorted by place into caption,
  // menu bar or client area.
  void Mouse(HWND top, Shown& s, const XButtonEvent& b) {
    bool press = b.type == ButtonPress;
    // Comes before everything else, so that a drag ends wherever the button is let go.
    if (b.button == 1 && !press && dragging_ == top) {
      dragging_ = nullptr;
      return;
    }
    if (b.button != 1 && b.button != 3) return;  // the wheel and other buttons: not used
    if (press && s.scene.cls != u"#32768") {
      // A press outside an open popup menu dismisses the menu, and does nothing else.
      bool dismissed = false;
      for (auto& [hwnd, other] : byHwnd_) {
        // (One its program has closed already, not yet gone from the display, does not count.)
        if (other.scene.cls == u"#32768" && IsWindowVisible(hwnd)) {
          PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
          dismissed = true;
        }
      }
      if (dismissed) return;
    }
    if (!s.scene.enabled) return;  // a modal window of its own is up
    // Activation goes through the window's own thread: a busy thread holds up only itself.
    if (press && GetActiveWindow() != top) PostMessageW(top, kActivateByClick, 0, 0);
    // Client coordinates, so the frame above is negative. With frameTop 43 and a menu bar 20 high,
    // a click at 30 gives -13, in the menu bar, and one at 10 gives -33, in the caption.
    LONG x = b.x - s.scene.frameLeft, y = b.y - s.scene.frameTop;
    if (b.button == 1 && y < -(s.scene.menuBar.empty() ? 0 : kMenuBar)) {
      // The caption: its close box, or a drag that moves the window.
      if (!s.scene.caption_) return;
      bool closeBox = b.x >= s.width - kCaption - kFrame;
      if (press && closeBox) {
        // A press on the close box is only remembered; it closes when the release is on the box as
        // well, so sliding off it first does not close the window.
        closePressed_ = top;
      } else if (!press && closeBox && closePressed_ == top) {
        PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      } else if (press) {
        dragging_ = top;
        dragX_ = b.x_root - s.scene.rect.left;
        dragY_ = b.y_root - s.scene.rect.top;
      }
      if (!press) closePressed_ = nullptr;
      return;
    }
    if (y < 0 && !s.scene.menuBar.empty()) {
      // The menu bar: the item under the pointer opens on the press.
      if (!press || b.button != 1) return;
      int left = 0;
      for (size_t i = 0; i < s.scene.menuBar.size(); ++i) {
        int width = MenuItemWidth(s.scene.menuBar[i]);
        if (x >= left && x < left + width) {
          // The screen position just under the item's left edge, where the bar meets the client
          // area. It goes along with the item's index.
          int sx = s.scene.rect.left + s.scene.frameLeft + left, sy = s.scene.rect.top + s.scene.frameTop;
          PostMessageW(top, kMenuBarClick, i, MAKELPARAM(sx, sy));
          return;
        }
        left += width;
      }
      return;
    }
    if (press) {
      // Where the program finds the mouse (GetCursorPos), as for a tray icon's menu.
      vorn::win32::ui::SetCursorPosition(POINT{b.x_root, b.y_root});
      LONG cx, cy;
      HWND hit;
      {
        std::lock_guard<std::mutex> lock(Mu());
        // Only the hit test needs Mu(); it is released before the calls that follow.
        hit = HitLocked(top, x, y, &cx, &cy);
      }
      if (!EnabledDeep(hit)) return;
      capture_ = hit;
      // The control's origin in the client area. For a press at 110,55 on a control at 100,50 this
      // keeps 100,50, and a release at 95,60 is then reported as -5,10.
      captureX_ = x - cx;
      captureY_ = y - cy;
      if (b.button == 3) {
        PostMessageW(hit, WM_RBUTTONDOWN, MouseKeys(b.state), MAKELPARAM(cx, cy));
        return;
      }
      // A second press on the same control soon after the first is a double click.
      bool twice = hit == lastClick_ && b.time - lastClickTime_ < 500;
      // Cleared after a double click so that a third quick press starts over: presses at 0, 200
      // and 400 ms give down, double click, down.
      lastClick_ = twice ? nullptr : hit;
      lastClickTime_ = b.time;
      PostMessageW(hit, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, MK_LBUTTON | MouseKeys(b.state),
                   MAKELPARAM(cx, cy));
      return;
    }
    // No press was passed on, for instance because it dismissed a menu or hit a disabled control,
    // so its release is dropped too.
    if (!capture_) return;
    // The release goes where the press went (the mouse is captured), in its coordinates.
    HWND target = capture_;
    capture_ = nullptr;
    LONG cx = x - captureX_, cy = y - captureY_;
    // A release outside the control can have negative coordinates. The casts keep their low 16
    // bits, so -5 travels as 0xFFFB.
    PostMessageW(target, b.button == 3 ? WM_RBUTTONUP : WM_LBUTTONUP, MouseKeys(b.state),
                 MAKELPARAM(static_cast<WORD>(cx), static_cast<WORD>(cy)));
  }

  void Key(HWND top, XKeyEvent& k) {
    char buffer[8];
    KeySym sym = 0;
    // Takes the modifiers in the event into account, so sym is the character as shifted; the text
    // put in buffer is not used.
    XLookupString(&k, buffer, sizeof buffer, &sym, nullptr);
    int vk = 0;
    WCHAR ch = 0;
    // Keys named here go by their virtual key alone and leave ch at 0, the space bar included,
    // since its case is met before the character ranges.
    switch (sym) {
      case XK_Tab:
      case XK_ISO_Left_Tab: vk = VK_TAB; break;
      case XK_Return:
      case XK_KP_Enter: vk = VK_RETURN; break;
      case XK_Escape: vk = VK_ESCAPE; break;
      case XK_space: vk = VK_SPACE; break;
      case XK_Up: vk = VK_UP; break;
      case XK_Down: vk = VK_DOWN; break;
      case XK_Left: vk = VK_LEFT; break;
      case XK_Right: vk = VK_RIGHT; break;
      case XK_Home: vk = VK_HOME; break;
      case XK_End: vk = VK_END; break;
      case XK_BackSpace: vk = VK_BACK; break;
      case XK_Delete: vk = VK_DELETE; break;
      case XK_Shift_L:
      case XK_Shift_R: vk = VK_SHIFT; break;
      case XK_Control_L:
      case XK_Control_R: vk = VK_CONTROL; break;
      case XK_Alt_L:
      case XK_Alt_R:
      case XK_Meta_L: vk = VK_MENU; break;
      default:
        // Function keys follow one another in both numberings: XK_F4 gives 0x73, the value tested
        // for Alt+F4 below. Latin-1 keysyms equal their character, and the range from 0x01000100
        // carries the code point above 0x01000000, up to 0xFFFF so that it fits one WCHAR.
        if (sym >= XK_F1 && sym <= XK_F24) vk = 0x70 + static_cast<int>(sym - XK_F1);
        else if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) ch = static_cast<WCHAR>(sym);
        else if (sym >= 0x01000100 && sym <= 0x0100FFFF) ch = static_cast<WCHAR>(sym - 0x01000000);
        if (ch) vk = VK_PACKET;
        break;
    }
    if (!vk) return;
    bool press = k.type == KeyPress;
    // A character travels in the high word with a repeat count of 1 in the low word: 'A', 0x41,
    // gives 0x00410001.
    LPARAM lParam = vk == VK_PACKET ? MAKELPARAM(1, ch) : 1;
    bool modifier = vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU;
    if (vk == 0x73 && (k.state & Mod1Mask)) {
      // Alt+F4: the window's system-menu Close.
      if (press) PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
      return;
    }
    if (press && !modifier) {
      // Alt is 1, Ctrl 2 and Shift 4, so Ctrl+Shift is 6. The modifier keys themselves are not
      // offered to InterceptKey; they count only as held.
      UINT held = ((k.state & Mod1Mask) ? 1 : 0) | ((k.state & ControlMask) ? 2 : 0) | ((k.state & ShiftMask) ? 4 : 0);
      // Machine-wide hot keys and the keyboard hook see the key before any window does.
      if (InterceptKey(vk, ch, held)) {
        // Remembered by keycode, not keysym: if Shift is let go first, the same key comes up with
        // another keysym.
        swallowed_[k.keycode] = true;
        return;
      }
    }
    // The program did not see this key go down, so it must not see it come up either.
    if (!press && swallowed_[k.keycode]) {
      swallowed_[k.keycode] = false;
      return;
    }
    PostFocusInput(top, press ? WM_KEYDOWN : WM_KEYUP, static_cast<WPARAM>(vk), lParam);
  }

  Display* display_ = nullptr;
  int screen_ = 0;
  Visual* visual_ = nullptr;
  Colormap colormap_ = 0;
  int depth_ = 0;
  GC gc_ = nullptr;
  Atom deleteAtom_ = 0, protocolsAtom_ = 0;
  XftFont* font_ = nullptr;
  XftFont* captionFont_ = nullptr;
  // Filled as colours are first used and kept for the life of the process, so the number of
  // entries is that of the colours used in painting.
  std::map<uint32_t, unsigned long> pixels_;
  std::map<uint32_t, XftColor> xftColours_;
  std::map<HWND, Shown> byHwnd_;
  std::map<XWin, HWND> byXwin_;
  // The active window as of the last Sync, kept also when it has no X window here.
  HWND raised_ = nullptr;
  HWND dragging_ = nullptr;
  int dragX_ = 0, dragY_ = 0;
  HWND closePressed_ = nullptr;
  // The control that got the last press, until the release; captureX_ and captureY_ go with it.
  HWND capture_ = nullptr;
  LONG captureX_ = 0, captureY_ = 0;
  HWND lastClick_ = nullptr;
  Time lastClickTime_ = 0;
  std::map<unsigned, bool> swallowed_;
};

// Leaves 0 once and then stays as it is: the choice between real windows and headless is made a
// single time per process.
std::atomic<int> gState{0};  // 0 not tried, 1 real windows, 2 headless
std::mutex gStartMu;

}  // namespace

// Also false as long as no window has been shown, since the display has not been tried by then.
bool DisplayInUse() { return gState.load() == 1; }

// The first call decides and later ones return at the first test, without taking the mutex.
void DisplayWindowShown() {
  if (gState.load() != 0) return;
  std::lock_guard<std::mutex> lock(gStartMu);
  // Tested again under the mutex, as another thread may have decided while this one waited.
  if (gState.load() != 0) return;
  const char* display = getenv("DISPLAY");
  const char* headless = getenv("VORN_UI_HEADLESS");
  // An empty VORN_UI_HEADLESS or "0" counts as not asking for headless; any other value does ask
  // for it.
  if (!display || !*display || (headless && *headless && strcmp(headless, "0") != 0) || ScriptGiven()) {
    gState = 2;
    return;
  }
  auto* x = new XDisplay;  // lives as long as the process
  if (!x->Open()) {
    fprintf(stderr, "window layer: cannot open display %s; the windows stay headless\n", display);
    gState = 2;
    return;
  }
  gState = 1;
  // The window being shown need not be handed over: the first Sync on the new thread finds it in
  // the layer's list.
  std::thread([x] { x->Run(); }).detach();
}

}  // namespace vorn::win32::user
