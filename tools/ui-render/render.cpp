// ui-render SNAPSHOT PICTURE.png: paints a window snapshot (the UI script's "snapshot FILE": the
// window, its shown controls with their styles, rectangles, states and texts, a list box's lines)
// as the window looks on a display: frame and caption, buttons, check boxes, radio buttons,
// group boxes, texts, edits, list boxes and up-down arrows, and the menu bar.
//
// ui-render --xwd WINDOW.xwd PICTURE.png: turns a window dump taken from the display (xwd -id)
// into a picture, for the README's pictures of real windows.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

namespace {

// Sizes in pixels of the parts painted around the client area. The snapshot's width and height do
// not include them; main adds them to the picture.
constexpr int kFrame = 3;
constexpr int kCaption = 23;
constexpr int kItemHeight = 16;
constexpr int kMenuBar = 19;

struct Item {
  std::string text;
  bool selected = false;
};

// One control line of the snapshot. Positions are relative to the client area, and style holds the
// Win32 style bits, whose low bits mean different things for each class.
struct Control {
  std::string cls;
  unsigned style = 0;
  int x = 0, y = 0, w = 0, h = 0;
  int check = 0;
  bool focus = false;
  std::string text;
  std::vector<Item> items;
};

// Reads a double-quoted text with \" \\ and \n escapes from the stream.
std::string ReadQuoted(std::istream& in) {
  std::string out;
  char c;
  // Skips everything up to the opening quote. If there is none, the stream ends in a failed state
  // and the result is empty, which the menu bar loop in main uses to stop.
  while (in.get(c) && c != '"') {
  }
  while (in.get(c) && c != '"') {
    // The second get replaces c with the escaped character, so an escaped quote does not end the
    // text. Only n is translated; a quote or backslash stands for itself.
    if (c == '\\' && in.get(c)) {
      out += c == 'n' ? '\n' : c;
    } else {
      out += c;
    }
  }
  return out;
}

// Win32 class names ignore case, so "BUTTON" and "Button" have to match alike.
bool Is(const std::string& cls, const char* name) { return juce::String(cls).equalsIgnoreCase(name); }

// The order of the cases matters: group box first, then anything with the look of a push button,
// and what is left is a check box or radio button.
void DrawButton(juce::Graphics& g, const Control& c, juce::Font& font) {
  juce::Rectangle<float> r(float(c.x), float(c.y), float(c.w), float(c.h));
  unsigned type = c.style & 0xF;
  bool pushLike = (c.style & 0x1000) != 0;
  if (type == 7) {  // group box
    g.setColour(juce::Colour(0xffa0a0a0));
    // The frame starts 6 pixels down, half the height of the 12-pixel title, so its top line runs
    // through the middle of the text.
    g.drawRect(r.withTrimmedTop(6.0f), 1.0f);
    float width = font.getStringWidthFloat(c.text) + 8.0f;
    g.setColour(juce::Colour(0xfff0f0f0));
    // Paints the window's background over the frame line to open a gap for the title, so it must
    // come after the frame and before the text.
    g.fillRect(r.getX() + 6.0f, r.getY(), width, 12.0f);
    g.setColour(juce::Colours::black);
    g.drawText(c.text, juce::Rectangle<float>(r.getX() + 10.0f, r.getY(), width, 12.0f), juce::Justification::centredLeft);
    return;
  }
  // A check box or radio button with the push-like bit is drawn here too, and its check state then
  // shows as a pressed colour. Plain push buttons ignore check.
  if (type <= 1 || pushLike) {
    bool down = pushLike && c.check;
    g.setColour(down ? juce::Colour(0xffcce4f7) : juce::Colour(0xffe1e1e1));
    g.fillRect(r);
    g.setColour(type == 1 || c.focus ? juce::Colour(0xff0078d7) : juce::Colour(0xffadadad));
    g.drawRect(r, type == 1 ? 2.0f : 1.0f);
    g.setColour(juce::Colours::black);
    g.drawText(c.text, r, juce::Justification::centred);
    return;
  }
  bool radio = type == 4 || type == 9;
  // 13 pixels square and centred on the control's height, hence the 6.5.
  juce::Rectangle<float> box(r.getX(), r.getCentreY() - 6.5f, 13.0f, 13.0f);
  g.setColour(juce::Colours::white);
  if (radio) g.fillEllipse(box);
  else g.fillRect(box);
  g.setColour(juce::Colour(0xff333333));
  if (radio) g.drawEllipse(box, 1.0f);
  else g.drawRect(box, 1.0f);
  // Any non-zero state is drawn as checked, so values 1 and 2 look the same.
  if (c.check) {
    if (radio) {
      g.fillEllipse(box.reduced(3.5f));
    } else {
      juce::Path tick;
      // For a box at 0,0 the tick runs from 3,6.5 down to 5.5,9.5 and up to 10,3.
      tick.startNewSubPath(box.getX() + 3.0f, box.getCentreY());
      tick.lineTo(box.getX() + 5.5f, box.getBottom() - 3.5f);
      tick.lineTo(box.getRight() - 3.0f, box.getY() + 3.0f);
      g.strokePath(tick, juce::PathStrokeType(1.6f));
    }
  }
  g.setColour(juce::Colours::black);
  // 17 is the 13-pixel box and a gap of 4.
  g.drawText(c.text, r.withTrimmedLeft(17.0f), juce::Justification::centredLeft);
}

// Chooses the painter by window class. A control of a class not named here leaves no mark on the
// picture.
void Draw(juce::Graphics& g, const Control& c, juce::Font& font) {
  juce::Rectangle<float> r(float(c.x), float(c.y), float(c.w), float(c.h));
  g.setFont(font);
  if (Is(c.cls, "Button")) {
    DrawButton(g, c, font);
  } else if (Is(c.cls, "Static")) {
    unsigned type = c.style & 0x1F;
    g.setColour(juce::Colours::black);
    if (type == 0x10) {
      g.setColour(juce::Colour(0xffa0a0a0));
      g.drawHorizontalLine(c.y, r.getX(), r.getRight());
    } else if (type == 3 || type == 0xE) {
      // The snapshot holds no image data, so a disc with an exclamation mark takes the picture's
      // place.
      g.setColour(juce::Colour(0xffe8a000));
      g.fillEllipse(r.reduced(2.0f));
      g.setColour(juce::Colours::black);
      g.drawText("!", r, juce::Justification::centred);
    } else {
      auto just = type == 1 ? juce::Justification::centredTop
                            : type == 2 ? juce::Justification::topRight : juce::Justification::topLeft;
      // A control lower than 14 pixels still gets that much room, so its text is not cut off.
      g.drawText(c.text, r.withHeight(std::max(r.getHeight(), 14.0f)), just, true);
    }
  } else if (Is(c.cls, "Edit")) {
    g.setColour(juce::Colours::white);
    g.fillRect(r);
    g.setColour(c.focus ? juce::Colour(0xff0078d7) : juce::Colour(0xff7a7a7a));
    g.drawRect(r, 1.0f);
    g.setColour(juce::Colours::black);
    unsigned align = c.style & 3;
    auto just = align == 1 ? juce::Justification::centred
                           : align == 2 ? juce::Justification::centredRight : juce::Justification::centredLeft;
    g.drawText(c.text, r.reduced(3.0f, 0.0f), just);
  } else if (Is(c.cls, "ListBox")) {
    g.setColour(juce::Colours::white);
    g.fillRect(r);
    for (size_t i = 0; i < c.items.size(); ++i) {
      // The 18 pixels taken off the width are one for the left border and 17 for the scroll bar,
      // kept free even when the list has none.
      juce::Rectangle<float> line(r.getX() + 1.0f, r.getY() + 1.0f + float(i * kItemHeight), r.getWidth() - 18.0f,
                                  float(kItemHeight));
      // Only whole lines are drawn. In a box 50 high the lines end at 17, 33 and 49, and a fourth
      // would end at 65, so it is left out.
      if (line.getBottom() > r.getBottom()) break;
      if (c.items[i].selected) {
        g.setColour(juce::Colour(0xff0078d7));
        g.fillRect(line);
        g.setColour(juce::Colours::white);
      } else {
        g.setColour(juce::Colours::black);
      }
      g.drawText(c.items[i].text, line.reduced(3.0f, 0.0f), juce::Justification::centredLeft);
    }
    if (c.style & 0x00200000) {  // vertical scroll bar
      g.setColour(juce::Colour(0xfff0f0f0));
      g.fillRect(r.withLeft(r.getRight() - 17.0f));
    }
    // The border comes last because the background and the scroll bar reach to the edge and would
    // cover it.
    g.setColour(juce::Colour(0xff7a7a7a));
    g.drawRect(r, 1.0f);
  } else if (Is(c.cls, "msctls_updown32")) {
    // The first half is the upper button with its arrow pointing up, the second the lower one
    // pointing down.
    for (int half = 0; half < 2; ++half) {
      juce::Rectangle<float> b = half == 0 ? r.withHeight(r.getHeight() / 2) : r.withTrimmedTop(r.getHeight() / 2);
      g.setColour(juce::Colour(0xffe1e1e1));
      g.fillRect(b);
      g.setColour(juce::Colour(0xffadadad));
      g.drawRect(b, 1.0f);
      juce::Path arrow;
      float cx = b.getCentreX(), cy = b.getCentreY();
      if (half == 0) arrow.addTriangle(cx - 3.0f, cy + 1.5f, cx + 3.0f, cy + 1.5f, cx, cy - 1.5f);
      else arrow.addTriangle(cx - 3.0f, cy - 1.5f, cx + 3.0f, cy - 1.5f, cx, cy + 1.5f);
      g.setColour(juce::Colours::black);
      g.fillPath(arrow);
    }
  }
}

// The dump's header fields are big-endian whatever the machine: bytes 00 00 00 07 give 7. The
// bytes are widened before shifting so that the top one does not land in an int's sign bit.
uint32_t Card32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Counts the zero bits below a colour mask: 0x00FF0000 gives 16. The test of mask itself ends the
// loop for a zero mask, which gives 0.
int Shift(uint32_t mask) {
  int n = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// A TrueColor window dump of 24 or 32 bits a pixel.
bool ReadXwd(const char* path, juce::Image* out) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto* p = reinterpret_cast<const unsigned char*>(data.data());
  // Must come before the header is read; the last field used ends at byte 80.
  if (data.size() < 100) return false;
  uint32_t headerSize = Card32(p), version = Card32(p + 4), format = Card32(p + 8);
  uint32_t width = Card32(p + 16), height = Card32(p + 20), byteOrder = Card32(p + 28);
  uint32_t bpp = Card32(p + 44), stride = Card32(p + 48);
  uint32_t red = Card32(p + 56), green = Card32(p + 60), blue = Card32(p + 64), colours = Card32(p + 76);
  // The size limits also protect the arithmetic below: 16384 pixels of 4 bytes are 65536, so the
  // row length cannot overflow 32 bits.
  if (version != 7 || format != 2 || (bpp != 32 && bpp != 24) || width == 0 || height == 0 || width > 16384 ||
      height > 16384) {
    return false;
  }
  // Pixels follow the header and a colour table of 12 bytes an entry. The sum is done in 64 bits
  // because both numbers come from the file.
  uint64_t start = uint64_t(headerSize) + uint64_t(colours) * 12;
  // Checks that all rows lie inside the data and that a row is long enough for its pixels, so the
  // loops below need no check of their own.
  if (data.size() < start + uint64_t(stride) * height || stride < width * (bpp / 8)) return false;
  *out = juce::Image(juce::Image::RGB, int(width), int(height), false);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Rows are stepped by stride, not by width, because a row may end in padding.
      const unsigned char* q = p + start + uint64_t(y) * stride + x * (bpp / 8);
      uint32_t v = 0;
      for (uint32_t b = 0; b < bpp / 8; ++b) {
        // Byte order 0 means the lowest byte comes first: with 24 bits, bytes 11 22 33 give
        // 0x332211, and in the other order 0x112233.
        v |= byteOrder == 0 ? uint32_t(q[b]) << (8 * b) : uint32_t(q[b]) << (8 * (bpp / 8 - 1 - b));
      }
      out->setPixelAt(int(x), int(y),
                      juce::Colour(juce::uint8((v & red) >> Shift(red)), juce::uint8((v & green) >> Shift(green)),
                                   juce::uint8((v & blue) >> Shift(blue))));
    }
  }
  return true;
}

bool WritePng(const juce::Image& image, const char* path) {
  // juce::File needs a full path, so a relative one is resolved against the current directory; an
  // absolute one is kept as it is.
  juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
  // A JUCE file stream opens an existing file at its end, so without this the new picture would be
  // appended to the old bytes.
  file.deleteFile();
  juce::FileOutputStream out(file);
  juce::PNGImageFormat png;
  if (!out.openedOk() || !png.writeImageToStream(image, out)) {
    std::fprintf(stderr, "ui-render: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The dump mode needs only an image and the PNG writer, so it is finished here. Both modes exit
  // with 1 when reading or writing fails and 2 for wrong arguments.
  if (argc == 4 && std::string(argv[1]) == "--xwd") {
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image image;
    if (!ReadXwd(argv[2], &image)) {
      std::fprintf(stderr, "ui-render: %s is not a TrueColor window dump\n", argv[2]);
      return 1;
    }
    return WritePng(image, argv[3]) ? 0 : 1;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: ui-render SNAPSHOT PICTURE.png | ui-render --xwd WINDOW.xwd PICTURE.png\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "ui-render: cannot read %s\n", argv[1]);
    return 1;
  }
  int width = 0, height = 0;
  std::string caption;
  std::vector<Control> controls;
  std::vector<std::string> menuBar;
  std::string line;
  // Each line is parsed in a stream of its own, so a short line cannot take values from the next.
  // Lines of an unknown kind are passed over.
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string kind;
    f >> kind;
    if (kind == "window") {
      f >> width >> height;
      caption = ReadQuoted(f);
    } else if (kind == "menubar") {
      for (;;) {
        std::string item = ReadQuoted(f);
        // ReadQuoted has no failure result. After the last item the next call runs off the line,
        // and the stream state tells that empty text from a real item.
        if (!f) break;
        menuBar.push_back(item);
      }
    } else if (kind == "control") {
      Control c;
      std::string style;
      int focus = 0;
      f >> c.cls >> style >> c.x >> c.y >> c.w >> c.h >> c.check >> focus;
      // The style is written in hexadecimal, so it is read as text first; reading it straight into
      // a number would take it as decimal.
      c.style = static_cast<unsigned>(std::stoul(style, nullptr, 16));
      c.focus = focus != 0;
      c.text = ReadQuoted(f);
      controls.push_back(c);
    } else if (kind == "item" && !controls.empty()) {
      // An item belongs to the last control read, so a list box's lines must follow its control
      // line. Items before any control are ignored.
      Item item;
      int selected = 0;
      f >> selected;
      item.selected = selected != 0;
      item.text = ReadQuoted(f);
      controls.back().items.push_back(item);
    }
  }
  // The sizes stay 0 when there was no window line, so this catches a file that is not a snapshot.
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "ui-render: %s holds no window\n", argv[1]);
    return 1;
  }
  juce::ScopedJuceInitialiser_GUI juce;
  const int bar = menuBar.empty() ? 0 : kMenuBar;
  // A client area of 400 by 300 with a menu bar gives 406 by 348: 3 on every side, 23 for the
  // caption and 19 for the bar.
  juce::Image image(juce::Image::ARGB, width + 2 * kFrame, height + 2 * kFrame + kCaption + bar, true);
  {
    juce::Graphics g(image);
    // Fills the whole picture with the frame colour. The menu bar and client area are painted over
    // it, and what stays uncovered is the frame and caption.
    g.fillAll(juce::Colour(0xff0078d7));
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(juce::Font::getDefaultSansSerifFontName(), 13.0f, juce::Font::plain));
    g.drawText(caption, juce::Rectangle<int>(8, 0, width - 40, kCaption + kFrame), juce::Justification::centredLeft);
    g.drawText("X", juce::Rectangle<int>(width - 24, 0, 24, kCaption + kFrame), juce::Justification::centred);
    if (bar) {
      juce::Font barFont(juce::Font::getDefaultSansSerifFontName(), 11.0f, juce::Font::plain);
      g.setColour(juce::Colours::white);
      g.fillRect(kFrame, kFrame + kCaption, width, bar);
      g.setColour(juce::Colours::black);
      g.setFont(barFont);
      int x = kFrame;
      for (const std::string& item : menuBar) {
        // Each item is as wide as its text plus 14 pixels, 7 on either side, and the next begins
        // where it ends.
        int w = int(barFont.getStringWidthFloat(item)) + 14;
        g.drawText(item, juce::Rectangle<int>(x, kFrame + kCaption, w, bar), juce::Justification::centred);
        x += w;
      }
    }
    // From here 0,0 is the corner of the client area, so the controls' coordinates can be used as
    // they are. The frame, caption and menu bar had to be drawn before this.
    g.setOrigin(kFrame, kFrame + kCaption + bar);
    g.setColour(juce::Colour(0xfff0f0f0));
    g.fillRect(0, 0, width, height);
    juce::Font font(juce::Font::getDefaultSansSerifFontName(), 11.0f, juce::Font::plain);
    // Drawn in file order, so where controls overlap the later one is on top.
    for (const Control& c : controls) Draw(g, c, font);
  }
  return WritePng(image, argv[2]) ? 0 : 1;
}
