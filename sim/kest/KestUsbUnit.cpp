/*
 * Passes bytes arriving from the device to the face, then drains the face through the splitter so
 * that each device_.Send gets one whole message.
 */
#include "sim/kest/KestUsbUnit.h"

namespace vorn::sim {

KestUsbUnit::KestUsbUnit(const KestSetup& setup) : KestUnitBody(setup) {}

KestUsbUnit::~KestUsbUnit() { Stop(); }

bool KestUsbUnit::Start(const std::string& name, std::string* error) {
  if (!device_.Create(name, true, true, error)) return false;
  device_.Start(
      [this](const uint8_t* bytes, size_t n) {
        face_->Receive(bytes, n);
        Flush();
      },
      [this] { Flush(); });
  return true;
}

void KestUsbUnit::Stop() { device_.Close(); }

void KestUsbUnit::Flush() {
  uint8_t chunk[4096];
  size_t n;
  while ((n = face_->Take(chunk, sizeof chunk)) != 0) {
    // A message cut by the end of the chunk stays in splitter_ until the next Feed, in this loop
    // or a later Flush.
    splitter_.Feed(chunk, n, [this](const uint8_t* m, size_t length) { device_.Send(m, length); });
  }
}

}  // namespace vorn::sim
