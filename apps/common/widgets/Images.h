// The pictures the programs' widgets draw: PNG data compiled into the library, decoded once per
// process through JUCE's image cache. Every picture is drawn by this project itself at build time
// (images/draw_images.cpp).
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

// id, file name, width, height
#define VORN_IMAGE_LIST(X)                                      \
    X(PannerKnob, "PannerKnob.png", 33, 33)                     \
    X(PannerBackground, "PannerBackground.png", 33, 36)         \
    X(FaderThumb, "FaderKnobLogic.png", 24, 45)                 \
    X(LinkOff, "LinkOff.png", 23, 18)                           \
    X(LinkOn, "LinkOn.png", 23, 18)                             \
    X(ScaleUp, "ScaleUp.png", 40, 40)                           \
    X(ScaleUpPressed, "ScaleUpPressed.png", 40, 40)             \
    X(ScaleDown, "ScaleDown.png", 40, 40)                       \
    X(ScaleDownPressed, "ScaleDownPressed.png", 40, 40)         \
    X(BandLabels, "BandLabels.png", 480, 9)                     \
    X(VestraLogo, "VestraLogo.png", 150, 24)

enum class VornImage
{
#define VORN_IMAGE_ENUM(id, file, w, h) id,
    VORN_IMAGE_LIST(VORN_IMAGE_ENUM)
#undef VORN_IMAGE_ENUM
};

namespace VornImages {

constexpr int kCount = 0
#define VORN_IMAGE_COUNT(id, file, w, h) +1
    VORN_IMAGE_LIST(VORN_IMAGE_COUNT)
#undef VORN_IMAGE_COUNT
    ;

// The decoded picture (a shared, reference-counted image).
juce::Image Get(VornImage image);

// The PNG bytes as compiled in.
const void* Data(VornImage image);
std::size_t Size(VornImage image);

struct Info
{
    const char* file;
    int width;
    int height;
};

inline constexpr Info kInfo[] = {
#define VORN_IMAGE_INFO(id, file, w, h) {file, w, h},
    VORN_IMAGE_LIST(VORN_IMAGE_INFO)
#undef VORN_IMAGE_INFO
};

constexpr const char* FileName(VornImage image) { return kInfo[static_cast<int>(image)].file; }
constexpr int Width(VornImage image) { return kInfo[static_cast<int>(image)].width; }
constexpr int Height(VornImage image) { return kInfo[static_cast<int>(image)].height; }

}  // namespace VornImages
