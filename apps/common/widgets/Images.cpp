#include "widgets/Images.h"

// Written by the image generator at build time.
namespace VornImageData {
extern const unsigned char* const data[];
extern const std::size_t size[];
}  // namespace VornImageData

namespace {

int Index(VornImage image)
{
    return static_cast<int>(image);
}

}  // namespace

namespace VornImages {

juce::Image Get(VornImage image)
{
    return juce::ImageCache::getFromMemory(Data(image), static_cast<int>(Size(image)));
}

const void* Data(VornImage image)
{
    return VornImageData::data[Index(image)];
}

std::size_t Size(VornImage image)
{
    return VornImageData::size[Index(image)];
}

}  // namespace VornImages
