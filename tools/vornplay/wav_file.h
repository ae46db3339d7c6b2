// PCM WAV files for the tools that play and record through the machine: the format of the
// "fmt " chunk and the bytes of the "data" chunk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vornplay {

struct WavFormat {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
};

bool WriteWavFile(const std::string& path, const WavFormat& format, const void* data, size_t bytes);
// False when the file is not a RIFF WAVE file with a format before its data; the format's tag is
// not checked (the callers check what they can play).
bool ReadWavFile(const std::string& path, WavFormat* format, std::vector<uint8_t>* data, uint16_t* tag = nullptr);

}  // namespace vornplay
