// A mixer control device served in the test process, standing in for the driver: cards with
// their identity, a map of control values, MIDI ports, failures injected per request, and a log
// of every request it was sent. Register it under "PxMixer<n>" (ScopedInProcessDevice) and the
// Win32 device calls reach it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include <platform/win32/devices.h>
#include <vorn_ioctl.h>

class FakeMixerDevice : public vorn::win32::InProcessDevice {
 public:
  struct Card {
    USHORT deviceId = 0;
    USHORT pciBus = 0;
    USHORT pciDevice = 0;
    ULONG slot = 0;
  };

  struct Address {
    USHORT adapter, destination, source, control, channel;
    bool operator<(const Address& o) const {
      return std::tie(adapter, destination, source, control, channel) <
             std::tie(o.adapter, o.destination, o.source, o.control, o.channel);
    }
    bool operator==(const Address& o) const { return !(*this < o) && !(o < *this); }
  };

  struct Request {
    ULONG code;
    std::vector<UCHAR> input;  // the input bytes as sent
    ULONG outLength;
    NTSTATUS status;
  };

  // Which requests an injected failure hits; an empty field matches anything.
  struct Match {
    std::optional<ULONG> code;
    std::optional<Address> control;  // get and set control requests of that address
    std::optional<USHORT> adapter;   // any request naming that adapter
  };

  // Cards. Requests for an adapter without a card fail as the driver fails them.
  void AddCard(USHORT adapter, Card card);
  void RemoveCard(USHORT adapter);

  // Controls. A get of an address that holds no value fails (the card does not serve it); a set
  // stores the value. Values longer than 4 bytes serve the shared blocks.
  void SetControlValue(Address address, ULONG value);
  void SetControlBytes(Address address, std::vector<UCHAR> bytes);
  std::optional<ULONG> ControlValue(Address address) const;

  // Failures: the next `count` matching requests (all of them when count < 0) end with `status`.
  void Fail(Match match, NTSTATUS status, int count = -1);
  void ClearFailures();

  // MIDI: bytes the converter sends (delivered by read requests), bytes written to it, claims.
  void QueueMidiInput(USHORT adapter, const std::vector<UCHAR>& bytes);
  std::vector<UCHAR> MidiOutput(USHORT adapter) const;
  bool MidiClaimed(USHORT adapter) const;

  // The log of requests, oldest first.
  std::vector<Request> Log() const;
  size_t CountOf(ULONG code) const;
  size_t RequestCount() const;
  void ClearLog();
  int OpenFiles() const;

  NTSTATUS Create(vorn::win32::InProcessFile& file) override;
  NTSTATUS Close(vorn::win32::InProcessFile& file) override;
  NTSTATUS DeviceControl(vorn::win32::InProcessFile& file, ULONG code, void* buffer, ULONG inLength,
                         ULONG outLength, ULONG_PTR* information) override;

 private:
  struct Failure {
    Match match;
    NTSTATUS status;
    int remaining;
  };

  std::optional<NTSTATUS> InjectedFailure(ULONG code, const UCHAR* buffer, ULONG inLength);
  NTSTATUS Serve(ULONG_PTR file, ULONG code, UCHAR* buffer, ULONG inLength, ULONG outLength,
                 ULONG_PTR* information);
  const Card* FindCard(ULONG adapter) const;

  mutable std::mutex lock_;
  std::map<USHORT, Card> cards_;
  std::map<Address, std::vector<UCHAR>> controls_;
  std::vector<Failure> failures_;
  std::vector<Request> log_;
  std::map<USHORT, std::vector<UCHAR>> midiIn_, midiOut_;
  std::map<USHORT, ULONG_PTR> midiClaims_;  // adapter -> file that claimed it
  int openFiles_ = 0;
};
