/*
 * Turns samples into a WAV file and back, working on the header as bytes in memory. The writer
 * puts one fixed 44-byte header in front of the samples; the reader loads the whole file and walks
 * its chunks until a format and then data have turned up. Numbers are built and taken apart low
 * byte first by shifting, so the host's own byte order does not matter.
 */
#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace vornplay {
namespace {

void PutLe(std::string* s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

bool WriteWavFile(const std::string& path, const WavFormat& f, const void* data, size_t bytes) {
  const uint32_t align = static_cast<uint32_t>(f.channels) * f.bits / 8;
  std::string h = "RIFF";
  // Counts what follows this field: the 44-byte header less its first 8 bytes, plus the samples.
  PutLe(&h, static_cast<uint32_t>(36 + bytes), 4);
  h += "WAVEfmt ";
  PutLe(&h, 16, 4);
  PutLe(&h, 1, 2);  // PCM
  PutLe(&h, f.channels, 2);
  PutLe(&h, f.rate, 4);
  // Bytes per second: 48000 Hz with 2 channels of 32 bits gives align 8 and 384000 here.
  PutLe(&h, f.rate * align, 4);
  PutLe(&h, align, 2);
  PutLe(&h, f.bits, 2);
  h += "data";
  PutLe(&h, static_cast<uint32_t>(bytes), 4);
  std::ofstream out(path, std::ios::binary);
  out.write(h.data(), static_cast<std::streamsize>(h.size()));
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(out);
}

bool ReadWavFile(const std::string& path, WavFormat* format, std::vector<uint8_t>* data, uint16_t* tag) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(b[at + i]) << (8 * i);
    return v;
  };
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
  bool fmt = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t len = le(at + 4, 4);
    // A chunk that claims more than the file holds ends the walk, which keeps the reads below in
    // bounds.
    if (at + 8 + len > b.size()) break;
    if (!std::memcmp(b.data() + at, "fmt ", 4) && len >= 16) {
      if (tag) *tag = static_cast<uint16_t>(le(at + 8, 2));
      format->channels = static_cast<uint16_t>(le(at + 10, 2));
      format->rate = le(at + 12, 4);
      format->bits = static_cast<uint16_t>(le(at + 22, 2));
      fmt = true;
    } else if (!std::memcmp(b.data() + at, "data", 4) && fmt) {
      data->assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
      return true;
    }
    // Chunks start at even offsets: a length of 5 moves on by 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return false;
}

}  // namespace vornplay
