// Draws the widgets' pictures and writes them, PNG-encoded, as a C++ source file that the widget
// library compiles in. Run at build time:
//
//     vorn_draw_images OUTPUT.cpp [PNG-DIRECTORY]
//
// With a PNG directory it also writes each picture there as a file, for looking at.
#include "widgets/Images.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

using juce::Colour;
using juce::Graphics;

constexpr float kPi = juce::MathConstants<float>::pi;

juce::Point<float> OnCircle(float cx, float cy, float radius, float angle)
{
    // angle 0 points up, positive turns clockwise, as the knob turns.
    return {cx + radius * std::sin(angle), cy - radius * std::cos(angle)};
}

void DrawKnob(Graphics& g, int w, int)
{
    const float c = static_cast<float>(w) / 2.0f;

    g.setColour(Colour(0x60000000));
    g.fillEllipse(c - 14.5f, c - 13.5f, 29.0f, 29.0f);

    juce::ColourGradient body(Colour(0xff7a7a7a), c - 9.0f, c - 11.0f, Colour(0xff262626),
                              c + 8.0f, c + 13.0f, true);
    g.setGradientFill(body);
    g.fillEllipse(c - 14.0f, c - 14.0f, 28.0f, 28.0f);
    g.setColour(Colour(0xff141414));
    g.drawEllipse(c - 14.0f, c - 14.0f, 28.0f, 28.0f, 1.0f);

    juce::ColourGradient cap(Colour(0xff585858), c, c - 9.0f, Colour(0xff343434), c, c + 9.0f,
                             false);
    g.setGradientFill(cap);
    g.fillEllipse(c - 9.0f, c - 9.0f, 18.0f, 18.0f);
    g.setColour(Colour(0xff1c1c1c));
    g.drawEllipse(c - 9.0f, c - 9.0f, 18.0f, 18.0f, 0.8f);

    // Pointer, straight up at the centre value.
    g.setColour(Colour(0xffe8e8e8));
    g.drawLine(c, c - 12.5f, c, c - 5.0f, 2.2f);
}

void DrawKnobBackground(Graphics& g, int w, int)
{
    const float c = static_cast<float>(w) / 2.0f;
    const float maxAngle = 0.8f * kPi;

    // Scale arc from full left to full right, with ticks at the ends, the quarters and the centre.
    juce::Path arc;
    arc.addCentredArc(c, c, 15.5f, 15.5f, 0.0f, -maxAngle, maxAngle, true);
    g.setColour(Colour(0xff4a4a4a));
    g.strokePath(arc, juce::PathStrokeType(1.0f));

    for (int i = -4; i <= 4; ++i)
    {
        const float angle = maxAngle * static_cast<float>(i) / 4.0f;
        const bool major = i == 0 || i == -4 || i == 4;
        g.setColour(Colour(major ? 0xffb0b0b0 : 0xff6a6a6a));
        g.drawLine(juce::Line<float>(OnCircle(c, c, major ? 13.0f : 14.5f, angle),
                                     OnCircle(c, c, 16.5f, angle)),
                   major ? 1.4f : 1.0f);
    }

    // Left and right marks under the scale's ends.
    g.setColour(Colour(0xff8a8a8a));
    g.fillRect(3, 33, 4, 2);
    g.fillRect(w - 7, 33, 4, 2);
    g.fillRect(w - 6, 32, 2, 4);
}

void DrawFaderThumb(Graphics& g, int w, int h)
{
    const auto body = juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(w - 2),
                                             static_cast<float>(h - 2));
    g.setColour(Colour(0x70000000));
    g.fillRoundedRectangle(body.translated(0.0f, 1.0f), 2.5f);

    g.setGradientFill(juce::ColourGradient(Colour(0xff676767), 0.0f, 1.0f, Colour(0xff2b2b2b),
                                           0.0f, static_cast<float>(h - 1), false));
    g.fillRoundedRectangle(body, 2.5f);
    g.setColour(Colour(0xff101010));
    g.drawRoundedRectangle(body.reduced(0.5f), 2.5f, 1.0f);

    // Grip grooves above and below the centre line.
    for (int y : {7, 11, 15, 29, 33, 37})
    {
        g.setColour(Colour(0xff1e1e1e));
        g.fillRect(4, y, w - 8, 1);
        g.setColour(Colour(0xff787878));
        g.fillRect(4, y + 1, w - 8, 1);
    }

    // Centre line: the fader's value is read here.
    g.setColour(Colour(0xfff0f0f0));
    g.fillRect(2, h / 2 - 1, w - 4, 2);
}

void DrawLink(Graphics& g, int w, int h, bool on)
{
    if (on)
    {
        g.setGradientFill(juce::ColourGradient(Colour(0xff205e7b), 0.0f, 0.0f, Colour(0xff194c64),
                                               0.0f, static_cast<float>(h), false));
        g.fillRoundedRectangle(0.5f, 0.5f, static_cast<float>(w - 1), static_cast<float>(h - 1),
                               3.0f);
    }

    // Two chain links, the right one through the left one.
    const Colour ink(on ? 0xff92ddff : 0xff8a8a8a);
    const float y = static_cast<float>(h) / 2.0f - 4.0f;
    g.setColour(ink);
    g.drawRoundedRectangle(3.0f, y, 10.0f, 8.0f, 4.0f, 2.0f);
    g.drawRoundedRectangle(static_cast<float>(w) - 13.0f, y, 10.0f, 8.0f, 4.0f, 2.0f);
    g.fillRect(8.0f, static_cast<float>(h) / 2.0f - 1.0f, static_cast<float>(w) - 16.0f, 2.0f);
}

// A round black push button of the analyser's scale, marked in white; pressed, the mark turns
// yellow and the lower edge lights.
void DrawScaleButton(Graphics& g, int w, int h, const char* mark, bool pressed)
{
    const float c = static_cast<float>(w) / 2.0f;
    const float r = static_cast<float>(std::min(w, h)) / 2.0f - 2.0f;

    g.setColour(Colour(0x60000000));
    g.fillEllipse(c - r - 1.0f, c - r, 2.0f * r + 2.0f, 2.0f * r + 2.0f);

    g.setGradientFill(juce::ColourGradient(Colour(0xff4a4a4a), c, c - r, Colour(0xff050505), c,
                                           c + r, false));
    g.fillEllipse(c - r, c - r, 2.0f * r, 2.0f * r);
    if (pressed)
    {
        juce::Path rim;
        rim.addCentredArc(c, c, r - 1.5f, r - 1.5f, 0.0f, 0.6f * kPi, 1.4f * kPi, true);
        g.setColour(Colour(0xffffd000));
        g.strokePath(rim, juce::PathStrokeType(2.0f));
    }
    g.setColour(Colour(0xff000000));
    g.drawEllipse(c - r, c - r, 2.0f * r, 2.0f * r, 1.2f);

    g.setColour(pressed ? Colour(0xffffd000) : Colour(0xffffffff));
    g.setFont(juce::Font("DejaVu Sans", "Bold", 15.0f));
    g.drawText(mark, 0, pressed ? 1 : 0, w, h, juce::Justification::centred, false);
}

// The analyser's band labels: white on black, one centred in each 16-pixel column.
void DrawBandLabels(Graphics& g, int w, int h)
{
    static const char* const kBands[30] = {"25",   "31",   "40",  "50",  "62",   "80",
                                           "100",  "125",  "157", "200", "250",  "315",
                                           "400",  "500",  "630", "800", "1K",   "1.2K",
                                           "1.6K", "2K",   "2.5K", "3.2K", "4K", "5K",
                                           "6.3K", "8K",   "10K", "12K", "16K",  "20K"};
    g.fillAll(Colour(0xff000000));
    g.setColour(Colour(0xffffffff));
    g.setFont(juce::Font("DejaVu Sans", "Regular", 8.5f));
    const int column = w / 30;
    for (int b = 0; b < 30; ++b)
        g.drawFittedText(kBands[b], b * column, 0, column, h, juce::Justification::centred, 1, 0.5f);
}

void DrawVestraLogo(Graphics& g, int w, int h)
{
    juce::Font font("DejaVu Sans", "Bold", 19.0f);
    font.setExtraKerningFactor(0.18f);
    g.setFont(font);
    g.setColour(Colour(0xffe6e6e6));
    g.drawText("VESTRA", 0, 0, w - 34, h - 3, juce::Justification::centredLeft, false);

    // A bar under the name and a small mark after it.
    g.setColour(Colour(0xff92ddff));
    g.fillRect(0, h - 3, w - 40, 2);
    g.fillEllipse(static_cast<float>(w) - 30.0f, static_cast<float>(h) / 2.0f - 6.0f, 10.0f,
                  10.0f);
    g.setColour(Colour(0xff205e7b));
    g.fillEllipse(static_cast<float>(w) - 27.0f, static_cast<float>(h) / 2.0f - 3.0f, 4.0f, 4.0f);
}

juce::Image Draw(VornImage id)
{
    const int w = VornImages::Width(id);
    const int h = VornImages::Height(id);
    juce::Image image(juce::Image::ARGB, w, h, true);
    Graphics g(image);
    switch (id)
    {
        case VornImage::PannerKnob: DrawKnob(g, w, h); break;
        case VornImage::PannerBackground: DrawKnobBackground(g, w, h); break;
        case VornImage::FaderThumb: DrawFaderThumb(g, w, h); break;
        case VornImage::LinkOff: DrawLink(g, w, h, false); break;
        case VornImage::LinkOn: DrawLink(g, w, h, true); break;
        case VornImage::ScaleUp: DrawScaleButton(g, w, h, "+3", false); break;
        case VornImage::ScaleUpPressed: DrawScaleButton(g, w, h, "+3", true); break;
        case VornImage::ScaleDown: DrawScaleButton(g, w, h, "-3", false); break;
        case VornImage::ScaleDownPressed: DrawScaleButton(g, w, h, "-3", true); break;
        case VornImage::BandLabels: DrawBandLabels(g, w, h); break;
        case VornImage::VestraLogo: DrawVestraLogo(g, w, h); break;
    }
    return image;
}

juce::MemoryBlock EncodePng(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, out))
        return {};
    return out.getMemoryBlock();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp [PNG-DIRECTORY]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    juce::String source;
    source << "// Generated by vorn_draw_images from images/draw_images.cpp. Do not edit.\n"
           << "#include <cstddef>\n\nnamespace VornImageData {\n\n";
    juce::StringArray names;

    for (int i = 0; i < VornImages::kCount; ++i)
    {
        const auto id = static_cast<VornImage>(i);
        const juce::Image image = Draw(id);
        const juce::MemoryBlock png = EncodePng(image);
        if (png.getSize() == 0)
        {
            std::fprintf(stderr, "vorn_draw_images: cannot encode %s\n", VornImages::FileName(id));
            return 1;
        }

        if (argc == 3)
        {
            const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
            dir.createDirectory();
            if (!dir.getChildFile(VornImages::FileName(id)).replaceWithData(png.getData(), png.getSize()))
            {
                std::fprintf(stderr, "vorn_draw_images: cannot write %s\n", VornImages::FileName(id));
                return 1;
            }
        }

        const juce::String name = "image" + juce::String(i);
        names.add(name);
        source << "// " << VornImages::FileName(id) << ", " << image.getWidth() << " x "
               << image.getHeight() << "\n";
        source << "static const unsigned char " << name << "[] = {";
        const auto* bytes = static_cast<const unsigned char*>(png.getData());
        for (size_t b = 0; b < png.getSize(); ++b)
        {
            if (b % 16 == 0)
                source << "\n   ";
            source << " " << juce::String(static_cast<int>(bytes[b])) << ",";
        }
        source << "\n};\n\n";
    }

    source << "extern const unsigned char* const data[] = {" << names.joinIntoString(", ")
           << "};\n";
    source << "extern const std::size_t size[] = {";
    for (int i = 0; i < names.size(); ++i)
        source << (i ? ", " : "") << "sizeof " << names[i];
    source << "};\n\n}  // namespace VornImageData\n";

    const juce::File output = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    // Leave an unchanged file alone so that nothing downstream rebuilds.
    if (output.existsAsFile() && output.loadFileAsString() == source)
        return 0;
    if (!output.replaceWithText(source, false, false, "\n"))
    {
        std::fprintf(stderr, "vorn_draw_images: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
