/*
 * Checks the embedded pictures: that each one is PNG data which decodes to its declared size with
 * an alpha channel, and that repeated requests share one decoded image. A second test fixes the
 * sizes and a few key pixels that the widgets' layout depends on.
 */
#include "widgets/Images.h"

#include <gtest/gtest.h>

namespace {

int OpaquePixels(const juce::Image& image)
{
    // Each comparison adds 1 or 0, so half-transparent edge pixels are not counted.
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt(x, y).getAlpha() == 0xff;
    return n;
}

}  // namespace

TEST(Images, EveryPictureDecodesAtItsSizeWithAlpha)
{
    // The cast needs the enum values to run from 0 to kCount - 1 without gaps.
    for (int i = 0; i < VornImages::kCount; ++i)
    {
        const auto id = static_cast<VornImage>(i);
        SCOPED_TRACE(VornImages::FileName(id));
        const auto* png = static_cast<const unsigned char*>(VornImages::Data(id));
        // Asserted before the bytes are read. A PNG signature alone takes 8 bytes, so real data
        // must be longer.
        ASSERT_GT(VornImages::Size(id), 8u);
        EXPECT_EQ(png[1], 'P');
        EXPECT_EQ(png[2], 'N');
        EXPECT_EQ(png[3], 'G');

        const juce::Image image = VornImages::Get(id);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), VornImages::Width(id));
        EXPECT_EQ(image.getHeight(), VornImages::Height(id));
        EXPECT_TRUE(image.hasAlphaChannel());
        // Guards against a picture that decodes at the right size but comes out blank.
        EXPECT_GT(OpaquePixels(image), 10);
        EXPECT_EQ(VornImages::Get(id), image);  // decoded once, shared
    }
}

TEST(Images, SizesTheStripsAreLaidOutFor)
{
    EXPECT_EQ(VornImages::Get(VornImage::PannerKnob).getBounds(), juce::Rectangle<int>(0, 0, 33, 33));
    EXPECT_EQ(VornImages::Get(VornImage::PannerBackground).getBounds(), juce::Rectangle<int>(0, 0, 33, 36));
    EXPECT_EQ(VornImages::Get(VornImage::FaderThumb).getBounds(), juce::Rectangle<int>(0, 0, 24, 45));
    EXPECT_EQ(VornImages::Get(VornImage::LinkOff).getBounds(), juce::Rectangle<int>(0, 0, 23, 18));
    EXPECT_EQ(VornImages::Get(VornImage::LinkOn).getBounds(), juce::Rectangle<int>(0, 0, 23, 18));
    EXPECT_EQ(VornImages::Get(VornImage::VestraLogo).getBounds(), juce::Rectangle<int>(0, 0, 150, 24));

    // The knob's pointer is straight up and its corners are clear, so it can turn in place.
    const auto knob = VornImages::Get(VornImage::PannerKnob);
    // x 16 is the middle of 33 columns, so a bright pixel near the top there belongs to an upright
    // pointer.
    EXPECT_GT(knob.getPixelAt(16, 6).getBrightness(), 0.8f);
    EXPECT_EQ(knob.getPixelAt(0, 0).getAlpha(), 0);
    EXPECT_EQ(knob.getPixelAt(32, 32).getAlpha(), 0);

    // The thumb's value line is its centre row.
    EXPECT_GT(VornImages::Get(VornImage::FaderThumb).getPixelAt(12, 22).getBrightness(), 0.9f);
}
