// The program's one label font. Each GUI program's main window creates it in its constructor and
// releases it in its destructor; the lamps, buttons, about box and panels draw their labels with it.
//
//   mixer program:  "Verdana", Bold, 13.5
//   remote program: the framework's default sans-serif typeface, Bold, 14
//
// A typeface this machine lacks falls back to DejaVu Sans (then to any installed typeface), so a
// label is never drawn with a face that has no glyphs. Get() hands out a copy (JUCE fonts are
// shared, reference-counted values), so nothing keeps a pointer into the font: painting before
// Create() or after Release() still gets a font of the same kind, and a holder releases what is
// left at process exit.
#pragma once

#include <juce_graphics/juce_graphics.h>

class InterfaceFont
{
public:
    // Creates the font, replacing (and releasing) any earlier one.
    static void Create();
    // Releases the font; later Get() calls build a stand-in of the same kind.
    static void Release();
    static bool Exists();

    // The font to draw labels with.
    static juce::Font Get();

    // The font this build asks for, with the fallback applied.
    static juce::Font Make();
    // The label font in the given typeface (this build's style and height), or the fallback when
    // that typeface draws nothing here.
    static juce::Font MakeWithTypeface(const juce::String& typefaceName);

    // Typeface, style and height this build asks for (before any fallback).
    static juce::String WantedTypefaceName();
    static constexpr const char* kStyle = "Bold";
#if VORN_REMOTE_BUILD
    static constexpr float kHeight = 14.0f;
#else
    static constexpr float kHeight = 13.5f;
#endif
    static constexpr const char* kFallbackTypeface = "DejaVu Sans";

    // True when the font's own typeface is installed here and draws text. (JUCE would draw the
    // glyphs of a missing typeface with a regular-weight stand-in and the wrong metrics.)
    static bool IsUsable(const juce::Font& font);
    // True when text set in the font produces visible outlines, by whatever typeface.
    static bool DrawsGlyphs(const juce::Font& font);
};
