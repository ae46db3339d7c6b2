#include "widgets/InterfaceFont.h"

#include <memory>

namespace {

// Owns the process-wide font. Destroyed at exit with the other statics, so a font the main window
// never released is freed too.
struct FontHolder
{
    std::unique_ptr<juce::Font> font;
};

FontHolder& Holder()
{
    static FontHolder holder;
    return holder;
}

}  // namespace

juce::String InterfaceFont::WantedTypefaceName()
{
#if VORN_REMOTE_BUILD
    return juce::Font::getDefaultSansSerifFontName();
#else
    return "Verdana";
#endif
}

bool InterfaceFont::DrawsGlyphs(const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, "Ag", 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath(outline);
    return !outline.isEmpty();
}

bool InterfaceFont::IsUsable(const juce::Font& font)
{
    const juce::Typeface::Ptr typeface = font.getTypefacePtr();
    if (typeface == nullptr || typeface->getName().isEmpty())
        return false;  // the typeface was not found
    return juce::Font::findAllTypefaceNames().contains(typeface->getName(), true) &&
           DrawsGlyphs(font);
}

juce::Font InterfaceFont::Make()
{
    return MakeWithTypeface(WantedTypefaceName());
}

juce::Font InterfaceFont::MakeWithTypeface(const juce::String& typefaceName)
{
    juce::Font wanted(typefaceName, kStyle, kHeight);
    if (IsUsable(wanted))
        return wanted;

    juce::Font fallback(kFallbackTypeface, kStyle, kHeight);
    if (IsUsable(fallback))
        return fallback;

    // No DejaVu either: take the first installed family that draws anything.
    for (const auto& name : juce::Font::findAllTypefaceNames())
    {
        juce::Font any(name, kStyle, kHeight);
        if (IsUsable(any))
            return any;
    }
    return wanted;
}

void InterfaceFont::Create()
{
    Holder().font = std::make_unique<juce::Font>(Make());
}

void InterfaceFont::Release()
{
    Holder().font.reset();
}

bool InterfaceFont::Exists()
{
    return Holder().font != nullptr;
}

juce::Font InterfaceFont::Get()
{
    if (const auto& font = Holder().font)
        return *font;
    // Nothing may paint outside the main window's lifetime, but a late paint gets a font of the
    // same kind rather than a freed one.
    return Make();
}
