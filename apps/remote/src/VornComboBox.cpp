/*
 * Paints the whole box by hand from its current size and text, working from the outer edges
 * inwards, with the arrows and the text last. The near-empty overrides hold back the base class's
 * own layout and look handling, so its label cannot draw the text a second time.
 */
#include "VornComboBox.h"

#include <widgets/InterfaceFont.h>

VornComboBox::VornComboBox(const juce::String& name) : juce::ComboBox(name) {}

VornComboBox::~VornComboBox() = default;

void VornComboBox::lookAndFeelChanged() { repaint(); }

void VornComboBox::resized() {}

void VornComboBox::paint(juce::Graphics& g) {
  const int w = getWidth();
  const int h = getHeight();
  const float wf = static_cast<float>(w);
  const float hf = static_cast<float>(h);
  const float fw = wf - 2.0f;
  const float fh = hf - 2.0f;
  using R = juce::Rectangle<float>;

  // Outer edges: dark top and sides, darker bottom.
  g.setColour(juce::Colour(0xff222222));
  // The straight lines stop two pixels short of each end, leaving the corners to a later step: at
  // width 100, fw is 98 and this line covers x 2 to 98. The guards skip lines that would have no
  // length.
  if (fw > 2.0f) g.fillRect(R(2.0f, 0.0f, fw - 2.0f, 1.0f));
  if (fh > 2.0f) {
    g.fillRect(R(0.0f, 2.0f, 1.0f, fh - 2.0f));
    g.fillRect(R(wf - 1.0f, 2.0f, 1.0f, fh - 2.0f));
  }
  g.setColour(juce::Colour(0xff181818));
  if (fw > 2.0f) g.fillRect(R(2.0f, hf - 1.0f, fw - 2.0f, 1.0f));

  // Inner bevel: a light top line, darker sides and bottom.
  g.setColour(juce::Colour(0xff484848));
  if (fw > 2.0f) g.fillRect(R(2.0f, 1.0f, fw - 2.0f, 1.0f));
  g.setColour(juce::Colour(0xff3e3e3e));
  if (fh > 2.0f) {
    g.fillRect(R(1.0f, 2.0f, 1.0f, fh - 2.0f));
    g.fillRect(R(wf - 2.0f, 2.0f, 1.0f, fh - 2.0f));
  }
  if (fw > 2.0f) g.fillRect(R(2.0f, hf - 2.0f, fw - 2.0f, 1.0f));

  // Softened corners.
  g.setColour(juce::Colour(0xff303030));
  for (const R& corner : {R(1.0f, 0.0f, 1.0f, 1.0f), R(0.0f, 1.0f, 2.0f, 1.0f), R(wf - 2.0f, 0.0f, 1.0f, 1.0f),
                          R(wf - 2.0f, 1.0f, 2.0f, 1.0f), R(0.0f, hf - 2.0f, 2.0f, 1.0f), R(1.0f, hf - 1.0f, 1.0f, 1.0f),
                          R(wf - 2.0f, hf - 2.0f, 2.0f, 1.0f), R(wf - 2.0f, hf - 1.0f, 1.0f, 1.0f)})
    g.fillRect(corner);

  // Face.
  g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4b4b4b), 2.0f, 2.0f, juce::Colour(0xff3b3b3b), 2.0f,
                                         hf - 4.0f, false));
  g.fillRect(R(2.0f, 2.0f, wf - 4.0f, hf - 4.0f));

  // The up and down arrows at the right end.
  const float b = wf - 15.0f;
  // Both triangles are six pixels wide in the last 15 pixels, while their heights scale with the
  // box: at height 20 the upper spans y 5 to 9, the lower 11 to 15.
  juce::Path arrows;
  arrows.addTriangle(b + 7.5f, 0.25f * hf, b + 10.5f, 0.45f * hf, b + 4.5f, 0.45f * hf);
  arrows.addTriangle(b + 7.5f, 0.75f * hf, b + 10.5f, 0.55f * hf, b + 4.5f, 0.55f * hf);
  g.setColour(juce::Colour(kTextColour));
  g.fillPath(arrows);

  g.setFont(InterfaceFont::Get());
  // Centred over the full width, arrow strip included.
  g.drawFittedText(getText(), 0, 0, w, h, juce::Justification::centred, 1);
}
