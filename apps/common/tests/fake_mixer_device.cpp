/*
 * Answers the device requests of a client under test from maps in memory. Tests fill the maps with
 * cards, control values and MIDI bytes, then look at what the client's requests left behind. A
 * request enters through DeviceControl, which asks InjectedFailure for a forced status first and
 * calls Serve only when there is none; either way it ends in the log. One mutex guards the state:
 * public methods take it, while FindCard, InjectedFailure and Serve expect it to be held already,
 * since locking a std::mutex twice on one thread is undefined.
 */
#include "fake_mixer_device.h"

#include <algorithm>
#include <cstring>

// Replaces a card already under that number. Control values, MIDI queues and claims are kept in
// maps of their own and stay as they were.
void FakeMixerDevice::AddCard(USHORT adapter, Card card) {
  std::lock_guard<std::mutex> guard(lock_);
  cards_[adapter] = card;
}

// Only the identity goes. Control values of the adapter stay stored and are served again once a
// card is added back.
void FakeMixerDevice::RemoveCard(USHORT adapter) {
  std::lock_guard<std::mutex> guard(lock_);
  cards_.erase(adapter);
}

// Takes no lock itself, because SetControlBytes does. The four bytes are stored in memory order,
// the same order in which a get request copies them out.
void FakeMixerDevice::SetControlValue(Address address, ULONG value) {
  std::vector<UCHAR> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  SetControlBytes(address, std::move(bytes));
}

void FakeMixerDevice::SetControlBytes(Address address, std::vector<UCHAR> bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  controls_[address] = std::move(bytes);
}

std::optional<ULONG> FakeMixerDevice::ControlValue(Address address) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = controls_.find(address);
  if (it == controls_.end()) return std::nullopt;
  // Starting from zero lets a stored value shorter than 4 bytes fill just the low bytes: the
  // single byte 0x05 reads as 5. Of a longer block only the first 4 bytes count.
  ULONG value = 0;
  std::memcpy(&value, it->second.data(), std::min<size_t>(4, it->second.size()));
  return value;
}

void FakeMixerDevice::Fail(Match match, NTSTATUS status, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  // Rules are tried in the order they were added, so an earlier rule that still applies hides a
  // later one.
  failures_.push_back({match, status, count});
}

void FakeMixerDevice::ClearFailures() {
  std::lock_guard<std::mutex> guard(lock_);
  failures_.clear();
}

void FakeMixerDevice::QueueMidiInput(USHORT adapter, const std::vector<UCHAR>& bytes) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& queue = midiIn_[adapter];
  queue.insert(queue.end(), bytes.begin(), bytes.end());
}

std::vector<UCHAR> FakeMixerDevice::MidiOutput(USHORT adapter) const {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = midiOut_.find(adapter);
  return it == midiOut_.end() ? std::vector<UCHAR>{} : it->second;
}

bool FakeMixerDevice::MidiClaimed(USHORT adapter) const {
  std::lock_guard<std::mutex> guard(lock_);
  return midiClaims_.count(adapter) != 0;
}

std::vector<FakeMixerDevice::Request> FakeMixerDevice::Log() const {
  std::lock_guard<std::mutex> guard(lock_);
  return log_;
}

size_t FakeMixerDevice::CountOf(ULONG code) const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::count_if(log_.begin(), log_.end(), [code](const Request& r) { return r.code == code; });
}

size_t FakeMixerDevice::RequestCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return log_.size();
}

void FakeMixerDevice::ClearLog() {
  std::lock_guard<std::mutex> guard(lock_);
  log_.clear();
}

int FakeMixerDevice::OpenFiles() const {
  std::lock_guard<std::mutex> guard(lock_);
  return openFiles_;
}

NTSTATUS FakeMixerDevice::Create(vorn::win32::InProcessFile&) {
  std::lock_guard<std::mutex> guard(lock_);
  ++openFiles_;
  return STATUS_SUCCESS;
}

NTSTATUS FakeMixerDevice::Close(vorn::win32::InProcessFile& file) {
  std::lock_guard<std::mutex> guard(lock_);
  --openFiles_;
  // A handle closed without releasing its MIDI claims releases them.
  for (auto it = midiClaims_.begin(); it != midiClaims_.end();) {
    // erase returns the element after the removed one, so the iterator moves on exactly once on
    // either path.
    it = it->second == file.id ? midiClaims_.erase(it) : std::next(it);
  }
  return STATUS_SUCCESS;
}

// The map is keyed by 16 bits, so the range check has to use the full number: 0x10002 would narrow
// to 2 and find card 2. The pointer leads into cards_ and is good only while the lock is held.
const FakeMixerDevice::Card* FakeMixerDevice::FindCard(ULONG adapter) const {
  auto it = cards_.find(static_cast<USHORT>(adapter));
  return adapter < MIXER_MAX_ADAPTERS && it != cards_.end() ? &it->second : nullptr;
}

std::optional<NTSTATUS> FakeMixerDevice::InjectedFailure(ULONG code, const UCHAR* buffer,
                                                         ULONG inLength) {
  // What the request names, as far as its input holds it.
  std::optional<Address> address;
  std::optional<USHORT> adapter;
  // A control request is matched by its header alone, so the value behind it plays no part. Other
  // requests are taken to begin with a 32-bit adapter number.
  if ((code == IOCTL_MIXER_GET_CONTROL || code == IOCTL_MIXER_SET_CONTROL) &&
      inLength >= CONTROL_REQUEST_HEADER_SIZE) {
    ControlRequest request;
    std::memcpy(&request, buffer, CONTROL_REQUEST_HEADER_SIZE);
    address = Address{request.adapter, request.destination, request.source, request.control,
                      request.channel};
    adapter = request.adapter;
  } else if (inLength >= 4) {
    ULONG number;
    std::memcpy(&number, buffer, 4);
    adapter = static_cast<USHORT>(number);
  }
  for (Failure& failure : failures_) {
    if (failure.remaining == 0) continue;
    const Match& m = failure.match;
    if (m.code && *m.code != code) continue;
    // The filters of a rule add up. One that names a control passes over requests without an
    // address, and one that names an adapter passes over requests too short to hold a number.
    if (m.control && !(address && *address == *m.control)) continue;
    if (m.adapter && !(adapter && *adapter == *m.adapter)) continue;
    // With count 1 the first hit leaves 0 and the rule is skipped from then on. A negative count
    // is not lowered, so it lasts until ClearFailures.
    if (failure.remaining > 0) --failure.remaining;
    return failure.status;
  }
  return std::nullopt;
}

NTSTATUS FakeMixerDevice::DeviceControl(vorn::win32::InProcessFile& file, ULONG code, void* buffer,
                                        ULONG inLength, ULONG outLength, ULONG_PTR* information) {
  std::lock_guard<std::mutex> guard(lock_);
  UCHAR* bytes = static_cast<UCHAR*>(buffer);
  // The input is copied before serving, because Serve writes its reply into the same buffer and
  // the log must show what was sent.
  Request entry{code, std::vector<UCHAR>(bytes, bytes + inLength), outLength, STATUS_SUCCESS};
  *information = 0;
  std::optional<NTSTATUS> injected = InjectedFailure(code, bytes, inLength);
  // An injected failure bypasses Serve, so a refused set stores nothing and a refused MIDI read
  // leaves its queue alone.
  entry.status = injected ? *injected : Serve(file.id, code, bytes, inLength, outLength, information);
  if (injected) *information = 0;
  log_.push_back(std::move(entry));
  // entry has been moved from, so the status comes from the logged copy.
  return log_.back().status;
}

NTSTATUS FakeMixerDevice::Serve(ULONG_PTR file, ULONG code, UCHAR* buffer, ULONG inLength,
                                ULONG outLength, ULONG_PTR* information) {
  switch (code) {
    case IOCTL_MIXER_GET_CONTROL: {
      if (outLength < CONTROL_REQUEST_SIZE) return STATUS_BUFFER_TOO_SMALL;
      ControlRequest request;
      std::memcpy(&request, buffer, CONTROL_REQUEST_HEADER_SIZE);
      *information = request.size + CONTROL_REQUEST_HEADER_SIZE;
      // The length check above keeps this subtraction from wrapping. The reported length was set
      // before the checks, so a get that fails from here on still carries it.
      if (request.size > outLength - CONTROL_REQUEST_HEADER_SIZE) return STATUS_BUFFER_TOO_SMALL;
      if (FindCard(request.adapter) == nullptr) return STATUS_INVALID_PARAMETER;
      auto it = controls_.find(Address{request.adapter, request.destination, request.source,
                                       request.control, request.channel});
      if (it == controls_.end()) return STATUS_INVALID_PARAMETER;
      UCHAR* value = buffer + CONTROL_REQUEST_HEADER_SIZE;
      // Clearing first pads short values: a 4-byte value read with size 1728 gives its 4 bytes and
      // 1724 zeros. A value longer than asked for is cut.
      std::memset(value, 0, request.size);
      std::memcpy(value, it->second.data(), std::min<size_t>(request.size, it->second.size()));
      return STATUS_SUCCESS;
    }
    case IOCTL_MIXER_SET_CONTROL: {
      if (inLength < CONTROL_REQUEST_SIZE) return STATUS_BUFFER_TOO_SMALL;
      ControlRequest request;
      std::memcpy(&request, buffer, CONTROL_REQUEST_SIZE);
      if (FindCard(request.adapter) == nullptr) return STATUS_INVALID_PARAMETER;
      // A set creates the address if it held no value, and it stores 4 bytes even where a longer
      // block was.
      std::vector<UCHAR> value(4);
      std::memcpy(value.data(), &request.value, 4);
      controls_[Address{request.adapter, request.destination, request.source, request.control,
                        request.channel}] = value;
      return STATUS_SUCCESS;
    }
    case IOCTL_MIXER_GET_ADAPTER_INFO: {
      if (inLength < sizeof(AdapterInfoRequest) || outLength < sizeof(AdapterInfoRequest)) {
        return STATUS_BUFFER_TOO_SMALL;
      }
      AdapterInfoRequest info;
      // The whole structure is copied in and back, so fields not assigned below return as the
      // caller sent them.
      std::memcpy(&info, buffer, sizeof info);
      const Card* card = FindCard(info.adapter);
      if (card == nullptr) return STATUS_NO_SUCH_DEVICE;
      info.deviceId = card->deviceId;
      info.pciBus = card->pciBus;
      info.pciDevice = card->pciDevice;
      info.slot = card->slot;
      std::memcpy(buffer, &info, sizeof info);
      *information = sizeof info;
      return STATUS_SUCCESS;
    }
    case IOCTL_MIXER_MIDI_OPEN: {
      if (inLength < 4) return STATUS_BUFFER_TOO_SMALL;
      ULONG adapter;
      std::memcpy(&adapter, buffer, 4);
      const Card* card = FindCard(adapter);
      // The low byte names the bridge: 0x2614 gives 0x14 and is accepted, 0x28 is refused. A
      // missing card gives 0 and fails the same way.
      USHORT bridge = card == nullptr ? 0 : card->deviceId & 0xFF;
      if (bridge != 0x14 && bridge != 0x16) return STATUS_NO_SUCH_DEVICE;
      // Busy also goes to the file that already holds the claim; claims do not nest.
      if (midiClaims_.count(static_cast<USHORT>(adapter)) != 0) return STATUS_DEVICE_BUSY;
      midiClaims_[static_cast<USHORT>(adapter)] = file;
      return STATUS_SUCCESS;
    }
    case IOCTL_MIXER_MIDI_CLOSE: {
      if (inLength < 4) return STATUS_BUFFER_TOO_SMALL;
      ULONG adapter;
      std::memcpy(&adapter, buffer, 4);
      auto claim = midiClaims_.find(static_cast<USHORT>(adapter));
      // Only the file that made the claim can release it.
      if (FindCard(adapter) == nullptr || claim == midiClaims_.end() || claim->second != file) {
        return STATUS_NO_SUCH_DEVICE;
      }
      midiClaims_.erase(claim);
      return STATUS_SUCCESS;
    }
    case IOCTL_MIXER_MIDI_READ: {
      if (outLength < sizeof(MidiPortRequest)) return STATUS_BUFFER_TOO_SMALL;
      ULONG adapter;
      std::memcpy(&adapter, buffer, 4);
      *information = sizeof(MidiPortRequest);
      if (FindCard(adapter) == nullptr) return STATUS_NO_SUCH_DEVICE;
      auto& queue = midiIn_[static_cast<USHORT>(adapter)];
      // One read delivers at most MIDI_PORT_DATA_SIZE bytes and the rest waits for the next. An
      // empty queue is a success with count 0.
      ULONG count = static_cast<ULONG>(std::min<size_t>(queue.size(), MIDI_PORT_DATA_SIZE));
      std::memcpy(buffer + offsetof(MidiPortRequest, count), &count, 4);
      std::memcpy(buffer + offsetof(MidiPortRequest, data), queue.data(), count);
      queue.erase(queue.begin(), queue.begin() + count);
      return STATUS_SUCCESS;
    }
    case IOCTL_MIXER_MIDI_WRITE: {
      if (inLength < sizeof(MidiPortRequest)) return STATUS_BUFFER_TOO_SMALL;
      MidiPortRequest request;
      std::memcpy(&request, buffer, sizeof request);
      if (FindCard(request.adapter) == nullptr) return STATUS_NO_SUCH_DEVICE;
      // Checked before the append, which would otherwise read past the end of request.data.
      if (request.count > MIDI_PORT_DATA_SIZE) return STATUS_INVALID_PARAMETER;
      auto& out = midiOut_[static_cast<USHORT>(request.adapter)];
      out.insert(out.end(), request.data, request.data + request.count);
      return STATUS_SUCCESS;
    }
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}
