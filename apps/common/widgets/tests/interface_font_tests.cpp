/*
 * Checks how the shared label font is created, fetched, replaced and released, and which typeface
 * it ends up with. The expected height and name depend on the build, and in one build also on the
 * fonts installed on the machine.
 */
#include "widgets/InterfaceFont.h"

#include <gtest/gtest.h>

namespace {

struct Font : ::testing::Test
{
    // Runs even when an assertion ends a test early, so no font is carried over into the next
    // test.
    ~Font() override { InterfaceFont::Release(); }
};

bool IsInstalled(const juce::String& family)
{
    // The second argument makes the comparison ignore case.
    return juce::Font::findAllTypefaceNames().contains(family, true);
}

}  // namespace

TEST_F(Font, BuildsTheProgramsLabelFont)
{
    InterfaceFont::Create();
    ASSERT_TRUE(InterfaceFont::Exists());
    const juce::Font font = InterfaceFont::Get();

#if VORN_REMOTE_BUILD
    EXPECT_FLOAT_EQ(font.getHeight(), 14.0f);
    EXPECT_EQ(InterfaceFont::WantedTypefaceName(), juce::Font::getDefaultSansSerifFontName());
#else
    EXPECT_FLOAT_EQ(font.getHeight(), 13.5f);
    EXPECT_EQ(InterfaceFont::WantedTypefaceName(), "Verdana");
    // Either outcome is correct, depending on the machine, so the test asks the system first.
    if (IsInstalled("Verdana"))
        EXPECT_EQ(font.getTypefaceName(), "Verdana");
    else
        EXPECT_EQ(font.getTypefaceName(), "DejaVu Sans");
#endif
    EXPECT_TRUE(font.isBold());
    EXPECT_TRUE(InterfaceFont::IsUsable(font));
}

TEST_F(Font, AMissingTypefaceFallsBackToDejaVuSans)
{
    ASSERT_TRUE(IsInstalled("DejaVu Sans")) << "scripts/setup installs fonts-dejavu-core";
    // JUCE builds a font object for an unknown name without failing, so IsUsable is what has to
    // notice.
    const juce::Font missing("No Such Typeface Here", "Bold", 13.5f);
    EXPECT_FALSE(InterfaceFont::IsUsable(missing));

    const juce::Font font = InterfaceFont::MakeWithTypeface("No Such Typeface Here");
    EXPECT_EQ(font.getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ(font.getTypefaceStyle(), "Bold");
    EXPECT_FLOAT_EQ(font.getHeight(), InterfaceFont::kHeight);
    EXPECT_TRUE(InterfaceFont::IsUsable(font));
}

TEST_F(Font, ReleasedOrReplacedFontsLeaveNothingDangling)
{
    InterfaceFont::Create();
    // Kept across both the replacement and the release, to be checked at the end.
    const juce::Font held = InterfaceFont::Get();  // a copy shares the typeface, not a pointer
    InterfaceFont::Create();                       // the window made again: replaced
    EXPECT_TRUE(InterfaceFont::Exists());
    InterfaceFont::Release();
    EXPECT_FALSE(InterfaceFont::Exists());

    EXPECT_TRUE(InterfaceFont::IsUsable(held));
    const juce::Font late = InterfaceFont::Get();  // painting after the window is gone
    EXPECT_TRUE(InterfaceFont::IsUsable(late));
    EXPECT_FLOAT_EQ(late.getHeight(), InterfaceFont::kHeight);
}
