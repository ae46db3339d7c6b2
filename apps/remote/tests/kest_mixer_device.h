// The test mixer device with simulated converter units behind the MIDI ports of some adapters:
// what the driver transport writes reaches a unit's face, what the face sends is queued as the
// adapter's MIDI input at each read.
#pragma once

#include <cstring>
#include <map>
#include <memory>

#include <sim/kest/KestMidiFace.h>

#include "fake_mixer_device.h"
#include "remote_test_support.h"

class KestMixerDevice : public FakeMixerDevice {
 public:
  void Plug(USHORT adapter, const vorn::sim::KestSetup& setup) {
    auto& unit = units[adapter];
    unit.converter = std::make_unique<vorn::sim::SimConverter>(setup.config);
    unit.face = std::make_unique<vorn::sim::KestMidiFace>(*unit.converter, setup.faults);
  }
  vorn::sim::KestMidiFace& Face(USHORT adapter) { return *units[adapter].face; }
  vorn::sim::SimConverter& Converter(USHORT adapter) { return *units[adapter].converter; }

  NTSTATUS DeviceControl(vorn::win32::InProcessFile& file, ULONG code, void* buffer, ULONG inLength,
                         ULONG outLength, ULONG_PTR* information) override {
    if (code == IOCTL_MIXER_MIDI_READ) {
      for (auto& [adapter, unit] : units) {
        uint8_t bytes[4096];
        size_t n;
        while ((n = unit.face->Take(bytes, sizeof bytes)) != 0) {
          QueueMidiInput(adapter, Bytes(bytes, bytes + n));
        }
      }
    }
    NTSTATUS status = FakeMixerDevice::DeviceControl(file, code, buffer, inLength, outLength, information);
    if (code == IOCTL_MIXER_MIDI_WRITE && NT_SUCCESS(status)) {
      MidiPortRequest request;
      std::memcpy(&request, buffer, sizeof request);
      auto it = units.find(static_cast<USHORT>(request.adapter));
      if (it != units.end()) it->second.face->Receive(request.data, request.count);
    }
    return status;
  }

 private:
  struct Unit {
    std::unique_ptr<vorn::sim::SimConverter> converter;
    std::unique_ptr<vorn::sim::KestMidiFace> face;
  };
  std::map<USHORT, Unit> units;
};

