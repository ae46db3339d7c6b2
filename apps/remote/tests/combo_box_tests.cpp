// The remote program's combo box: its face drawn pixel by pixel, its own text, and the
// framework's items and selection underneath.
#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include "VornComboBox.h"
#include "widget_test_support.h"

namespace {

using widget_test::CountNear;
using widget_test::Paint;
using widget_test::Pixel;

// The holder owns the box and must outlive the returned pointer, which is there for shorter calls
// in the tests.
VornComboBox* MakeBox(std::unique_ptr<VornComboBox>& holder, int w, int h) {
  holder = std::make_unique<VornComboBox>("box");
  holder->setSize(w, h);
  return holder.get();
}

}  // namespace

TEST(VornComboBox, FaceEdgesCornersAndArrows) {
  std::unique_ptr<VornComboBox> holder;
  VornComboBox* box = MakeBox(holder, 105, 20);
  const juce::Image image = Paint(*box);
  // In a box of 105 by 20 the last column is 104 and the last row 19. Each corner is two pixels
  // beside the outermost one, such as (1, 0) and (0, 1), so the edge lines start at 2.
  struct Row {
    int x, y;
    juce::uint32 argb;
    const char* what;
  } rows[] = {
      {2, 0, 0xff222222, "top edge"},        {100, 0, 0xff222222, "top edge end"},
      {0, 2, 0xff222222, "left edge"},       {104, 17, 0xff222222, "right edge"},
      {2, 19, 0xff181818, "bottom edge"},    {50, 1, 0xff484848, "inner top"},
      {1, 9, 0xff3e3e3e, "inner left"},      {103, 9, 0xff3e3e3e, "inner right"},
      {50, 18, 0xff3e3e3e, "inner bottom"},  {1, 0, 0xff303030, "corner"},
      {0, 1, 0xff303030, "corner"},          {103, 0, 0xff303030, "corner"},
      {104, 1, 0xff303030, "corner"},        {0, 18, 0xff303030, "corner"},
      {1, 19, 0xff303030, "corner"},         {104, 18, 0xff303030, "corner"},
      {97, 8, 0xffaeaeae, "up arrow"},
      {97, 12, 0xffaeaeae, "down arrow"},
  };
  for (const Row& row : rows) EXPECT_EQ(Pixel(image, row.x, row.y), row.argb) << row.what << " " << row.x << "," << row.y;
  // The top byte of the ARGB value is alpha, so 0 means that nothing was drawn there.
  EXPECT_EQ(Pixel(image, 0, 0) >> 24, 0u) << "the outer corner stays unpainted";
  // The face darkens downwards; the gap between the arrows shows the face.
  EXPECT_TRUE(widget_test::Near(Pixel(image, 2, 2), 0xff4b4b4b, 2)) << std::hex << Pixel(image, 2, 2);
  // The face is a gradient, so its samples are compared with a small tolerance, unlike the flat
  // colours in the table.
  EXPECT_TRUE(widget_test::Near(Pixel(image, 5, 16), 0xff3d3d3d, 3)) << std::hex << Pixel(image, 5, 16);
  EXPECT_NE(Pixel(image, 97, 10), 0xffaeaeaeu);
}

TEST(VornComboBox, DrawsTheSelectedItemsTextCentredInItsOwnColour) {
  std::unique_ptr<VornComboBox> holder;
  VornComboBox* box = MakeBox(holder, 105, 20);
  box->addItem("+24dBu", 1);
  box->addItem("+0dBV", 8);
  // The baseline with nothing selected. The region ends at x = 80, clear of the arrows near 97
  // that share the text colour, and the tolerance of 40 keeps out the face: 0xae - 0x4b is 99.
  const int blank = CountNear(Paint(*box), {20, 2, 60, 16}, 0xffaeaeae, 40);
  EXPECT_EQ(blank, 0);

  box->setSelectedId(8, juce::dontSendNotification);
  EXPECT_EQ(box->getText(), "+0dBV");
  const juce::Image image = Paint(*box);
  // Glyph shapes and smoothing depend on the font, so the check asks for a fair number of near
  // pixels, not an exact picture.
  EXPECT_GT(CountNear(image, {20, 2, 60, 16}, 0xffaeaeae, 40), 20);
  // Centred: the text leaves both ends of the box to the face.
  EXPECT_EQ(CountNear(image, {3, 3, 12, 14}, 0xffaeaeae, 40), 0);

  // The framework's label is never laid out, also after a change of look.
  box->resized();
  // JUCE's combo box rebuilds its label on a change of look. A label with a size would draw the
  // text a second time, over the box's own.
  box->sendLookAndFeelChange();
  for (auto* child : box->getChildren()) EXPECT_TRUE(child->getBounds().isEmpty());
  EXPECT_EQ(box->getText(), "+0dBV");
}

TEST(VornComboBox, TinyBoxDrawsOnlyCornersAndFace) {
  // The corners use two pixels at both ends of a side, which leaves 105 - 4 = 101 for an edge
  // line, but 0 at size 4 and -1 at size 3. Neither may draw a line.
  for (int size : {3, 4}) {
    std::unique_ptr<VornComboBox> holder;
    VornComboBox* box = MakeBox(holder, size, size);
    const juce::Image image = Paint(*box);
    for (juce::uint32 edge : {0xff222222u, 0xff181818u, 0xff484848u, 0xff3e3e3eu})
      EXPECT_EQ(CountNear(image, image.getBounds(), edge), 0) << size << " " << std::hex << edge;
    EXPECT_EQ(Pixel(image, 1, 0), 0xff303030u) << size;
  }
}

TEST(VornComboBox, SelectionAndListenersAreTheFrameworks) {
  std::unique_ptr<VornComboBox> holder;
  VornComboBox* box = MakeBox(holder, 105, 20);
  box->addItem("AES", 1);
  box->addItem("SPDIF Coax", 2);
  struct Counter : juce::ComboBox::Listener {
    void comboBoxChanged(juce::ComboBox*) override { ++changes; }
    int changes = 0;
  } counter;
  box->addListener(&counter);
  // Selecting 2 silently first makes the next call a real change. That one notifies synchronously,
  // so the count is ready without a message loop.
  box->setSelectedId(2, juce::dontSendNotification);
  box->setSelectedId(1, juce::sendNotificationSync);
  EXPECT_EQ(counter.changes, 1);
  EXPECT_EQ(box->getSelectedId(), 1);
  // An id without an item leaves nothing selected and no text.
  box->setSelectedId(4, juce::dontSendNotification);
  // JUCE uses id 0 for no selection, so items need ids from 1 up.
  EXPECT_EQ(box->getSelectedId(), 0);
  EXPECT_EQ(box->getText(), "");
  // The counter is declared after the holder and so is destroyed before the box, which must not
  // keep a pointer to it.
  box->removeListener(&counter);
}
