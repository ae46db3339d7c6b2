/*
 * Paints the toolbar's pictures in code and hands them out by file name. GetPicture looks in its
 * cache first and on a miss asks Draw, which finds the transport icons by comparing the name with
 * what ConnectionIconName returns. A connection icon is built in layers: a rounded plate, a glyph
 * and, when disconnected, a red stroke. The cache has no lock, so calls from several threads would
 * need one around them.
 */
#include "RemotePictures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

namespace vorn::remote {
namespace {

constexpr int kSize = 24;


// The last argument clears the pixels, so the corners outside a disc or rounded plate stay
// transparent.
juce::Image NewPicture() { return juce::Image(juce::Image::ARGB, kSize, kSize, true); }

juce::Image DrawMenuButton() {
  juce::Image image = NewPicture();
  juce::Graphics g(image);
  g.setGradientFill(juce::ColourGradient(juce::Colour(0xff8a8a8a), 12.0f, 2.0f, juce::Colour(0xff3a3a3a), 12.0f, 22.0f,
                                         false));
  g.fillEllipse(1.0f, 1.0f, 22.0f, 22.0f);
  g.setColour(juce::Colour(0xff202020));
  g.drawEllipse(1.0f, 1.0f, 22.0f, 22.0f, 1.0f);
  g.setColour(juce::Colours::white);
  // The bars start at y 7, 11 and 15 and are 2 high, so the stack spans 7 to 17, centred on 12
  // like the disc.
  for (int i = 0; i < 3; ++i) g.fillRoundedRectangle(7.0f, 7.0f + 4.0f * static_cast<float>(i), 10.0f, 2.0f, 1.0f);
  return image;
}

// The glyph of a transport kind in a 24-pixel square.
void DrawGlyph(juce::Graphics& g, int kind) {
  // Everything is drawn in the colour the caller has set on g. Kind 3 has no case of its own and
  // takes the default branch.
  juce::Path path;
  switch (kind) {
    case 0:  // a lightning bolt
      path.startNewSubPath(14.0f, 3.0f);
      path.lineTo(6.0f, 13.5f);
      path.lineTo(11.5f, 13.5f);
      path.lineTo(9.5f, 21.0f);
      path.lineTo(18.0f, 10.0f);
      path.lineTo(12.5f, 10.0f);
      path.closeSubPath();
      g.fillPath(path);
      break;
    case 1:  // a trident on a stem
      g.fillRect(11, 5, 2, 15);
      g.fillEllipse(9.0f, 17.0f, 6.0f, 5.0f);
      path.addTriangle(12.0f, 2.0f, 9.0f, 6.0f, 15.0f, 6.0f);
      g.fillPath(path);
      g.drawLine(12.0f, 14.0f, 7.0f, 10.0f, 1.6f);
      g.drawLine(12.0f, 12.0f, 17.0f, 8.5f, 1.6f);
      g.fillRect(5, 8, 4, 3);
      g.fillEllipse(15.5f, 6.0f, 3.5f, 3.5f);
      break;
    case 2:  // three nodes joined
      g.drawLine(6.0f, 17.0f, 12.0f, 6.0f, 1.6f);
      g.drawLine(12.0f, 6.0f, 18.0f, 17.0f, 1.6f);
      g.drawLine(6.0f, 17.0f, 18.0f, 17.0f, 1.6f);
      g.fillEllipse(3.0f, 14.0f, 6.0f, 6.0f);
      g.fillEllipse(9.0f, 3.0f, 6.0f, 6.0f);
      g.fillEllipse(15.0f, 14.0f, 6.0f, 6.0f);
      break;
    default:  // wireless arcs
      for (int i = 0; i < 3; ++i) {
        const float r = 4.0f + 4.0f * static_cast<float>(i);
        juce::Path arc;
        // Angles are in radians clockwise from the top, so -0.8 to 0.8 opens upwards. The radii 4,
        // 8 and 12 share the centre (12, 19) with the dot below, which puts the tops of the arcs
        // at y 15, 11 and 7.
        arc.addCentredArc(12.0f, 19.0f, r, r, 0.0f, -0.8f, 0.8f, true);
        g.strokePath(arc, juce::PathStrokeType(2.0f));
      }
      g.fillEllipse(10.0f, 17.0f, 4.0f, 4.0f);
      break;
  }
}

juce::Image DrawConnection(int kind, bool connected) {
  juce::Image image = NewPicture();
  juce::Graphics g(image);
  const juce::Colour top = connected ? juce::Colour(0xff3cc84a) : juce::Colour(0xff6a6a6a);
  const juce::Colour bottom = connected ? juce::Colour(0xff1a7a24) : juce::Colour(0xff383838);
  g.setGradientFill(juce::ColourGradient(top, 12.0f, 1.0f, bottom, 12.0f, 23.0f, false));
  g.fillRoundedRectangle(1.0f, 1.0f, 22.0f, 22.0f, 4.0f);
  g.setColour(juce::Colour(0xff151515));
  g.drawRoundedRectangle(1.0f, 1.0f, 22.0f, 22.0f, 4.0f, 1.0f);
  // Replaces the outline colour before the glyph is drawn, since DrawGlyph sets none itself.
  g.setColour(connected ? juce::Colours::white : juce::Colour(0xffb0b0b0));
  if (kind >= 0) {
    DrawGlyph(g, kind);
  } else {  // no connection yet: a plug's two pins
    g.fillRect(8, 5, 2, 6);
    g.fillRect(14, 5, 2, 6);
    g.fillRoundedRectangle(6.0f, 10.0f, 12.0f, 6.0f, 2.0f);
    g.fillRect(11, 16, 2, 4);
  }
  // Comes last so that the stroke lies over the glyph or plug.
  if (!connected) {
    g.setColour(juce::Colour(0xffe04040));
    g.drawLine(4.0f, 20.0f, 20.0f, 4.0f, 2.2f);
  }
  return image;
}

juce::Image Draw(const juce::String& name) {
  if (name == "ButtonRoundMenu.png") return DrawMenuButton();
  if (name == "ConnectionOFF.png") return DrawConnection(-1, false);
  // The range must match the one ConnectionIconName accepts; a new kind needs a glyph, its names
  // and a higher limit here.
  for (int kind = 0; kind < 4; ++kind) {
    if (name == ConnectionIconName(kind, true)) return DrawConnection(kind, true);
    if (name == ConnectionIconName(kind, false)) return DrawConnection(kind, false);
  }
  return {};
}

}  // namespace

juce::Image GetPicture(const juce::String& name) {
  static std::map<juce::String, juce::Image> cache;
  auto found = cache.find(name);
  // A juce::Image is a handle to shared pixels, so painting on a returned picture would change it
  // for later callers too.
  if (found != cache.end()) return found->second;
  juce::Image image = Draw(name);
  // Unknown names are not stored, so they do not fill the map and are looked up afresh each time.
  if (image.isValid()) cache[name] = image;
  return image;
}

const char* ConnectionIconName(int kind, bool connected) {
  static const char* const kOn[] = {"ConnectionThunderboltON.png", "ConnectionUSBON.png", "ConnectionDanteON.png",
                                    "ConnectionWiFiON.png"};
  static const char* const kOff[] = {"ConnectionThunderboltOFF.png", "ConnectionUSBOFF.png", "ConnectionDanteOFF.png",
                                     "ConnectionWiFiOFF.png"};
  // Guards the array index; -1, for instance, gives the neutral icon whatever connected says.
  if (kind < 0 || kind > 3) return "ConnectionOFF.png";
  return connected ? kOn[kind] : kOff[kind];
}

const char* ConnectionTooltip(int kind, bool connected) {
  // Both tables run in the same kind order as the icon names, so that a tooltip and its icon
  // agree.
  static const char* const kOn[] = {"Thunderbolt: Connected", "USB: Connected", "Dante: Connected",
                                    "VornRedirector: Connected"};
  static const char* const kOff[] = {"Thunderbolt: Disconnected", "USB: Disconnected", "Dante: Disconnected",
                                     "VornRedirector: Disconnected"};
  if (kind < 0 || kind > 3) return "Current Connection Status";
  return connected ? kOn[kind] : kOff[kind];
}

}  // namespace vorn::remote
