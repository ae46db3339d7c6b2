// CMidiInterface: one kind of path to converters (the driver's MIDI requests, USB MIDI ports,
// Dante, a TCP/IP peer). A transport numbers the converters it found as connections 0..n-1 and
// moves whole messages out and raw received bytes in.
#pragma once

#include <cstdint>

enum : uint8_t {
  kTransportDriver = 0,
  kTransportUsbMidi = 1,
  kTransportDante = 2,
  kTransportTcpip = 3,
};

class CMidiInterface {
 public:
  virtual ~CMidiInterface() = default;
  // A transport-specific text: a device-name filter (USB), the peer address (TCP/IP); ignored by
  // the others.
  virtual void SetDeviceFilter(const char* text) = 0;
  virtual uint16_t GetNumberOfConnections() = 0;
  // A name for the user, cut to `capacity` bytes with its terminator.
  virtual bool GetConnectionName(uint16_t connection, char* text, uint32_t capacity) = 0;
  // kTransportDriver .. kTransportTcpip.
  virtual uint8_t GetType() = 0;
  virtual bool SetPortFlag(uint16_t connection, bool flag) = 0;
  virtual bool IsOpen(uint16_t connection) = 0;
  virtual bool Open(uint16_t connection) = 0;
  virtual bool Close(uint16_t connection) = 0;
  // Sends one complete message.
  virtual bool Write(uint16_t connection, const uint8_t* bytes, uint32_t length) = 0;
  // Copies up to `capacity` received bytes into buffer, *received = their number (0 when none
  // wait); false when the connection cannot receive.
  virtual bool Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) = 0;
};
