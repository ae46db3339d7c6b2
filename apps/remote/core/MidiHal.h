// CMidiHal: converters behind the maker's Thunderbolt cards, reached through a card's mixer
// device: the program claims the adapter's converter MIDI ports for its handle and moves message
// bytes with the device's MIDI read and write requests. One connection is one adapter whose model
// the caller accepts.
#pragma once

#include <cstdint>
#include <vector>

#include "MidiInterface.h"

class CMixerAPI;

class CMidiHal : public CMidiInterface {
 public:
  static constexpr uint16_t kNoAdapter = 0xFFFF;
  static constexpr uint32_t kReadSize = 2048;

  // Opens the first mixer device and takes the adapters whose model is accepted (or, with an
  // empty list, every Thunderbolt-attached converter).
  explicit CMidiHal(const std::vector<uint16_t>& acceptedModels);
  // Releases every claim still held, then closes the device.
  ~CMidiHal() override;

  void SetDeviceFilter(const char*) override {}
  uint16_t GetNumberOfConnections() override { return count; }
  bool GetConnectionName(uint16_t connection, char* text, uint32_t capacity) override;
  uint8_t GetType() override { return kTransportDriver; }
  bool SetPortFlag(uint16_t, bool) override { return false; }
  bool IsOpen(uint16_t connection) override;
  bool Open(uint16_t connection) override;
  bool Close(uint16_t connection) override;
  bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) override;
  bool Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) override;

  uint16_t GetAdapterNumber(uint16_t connection) const;
  // The transport's own driver client (null until constructed); the program reads the card's
  // driver controls through it.
  CMixerAPI* GetClient() const { return client; }

 private:
  uint16_t AdapterOf(uint16_t connection) const;

  uint16_t count = 0;
  CMixerAPI* client = nullptr;
  uint16_t adapter[8];
  // Bytes a read request delivered beyond what the caller could take, served first next time.
  struct Pending {
    uint8_t bytes[kReadSize];
    uint32_t offset = 0;
    uint32_t length = 0;
  };
  Pending pending[8];
};
