/*
 * Maps connection numbers to mixer adapters and carries MIDI bytes between the caller and the
 * driver client. The constructor picks the adapters once, and AdapterOf then translates a
 * connection, giving kNoAdapter for a number out of range. Open has to succeed before Write and
 * Service move anything, since both ask the client whether the adapter's MIDI is open. Received
 * bytes pass through a Pending buffer per connection, emptied when a claim is newly made or given
 * up.
 */
#include "MidiHal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <client/MixerAPI.h>
#include <vorn_models.h>

namespace {
// Adapter models that carry a converter's MIDI ports (bridges, with or without a converter code).
using namespace vorn::models;
constexpr uint16_t kThunderboltModels[] = {kKcTb,   kKcTb3,  kVestra16Tb, kVestra8Tb,
                                           kKestTb, kKestTb3, kVestraNTb, kVestraNTb3};
}  // namespace

CMidiHal::CMidiHal(const std::vector<uint16_t>& acceptedModels) {
  std::fill(std::begin(adapter), std::end(adapter), kNoAdapter);
  client = new CMixerAPI();
  // After a failed open the count stays 0, so no connection number resolves to an adapter; the
  // client object still exists for the destructor to delete.
  if (client->Open() != 0) return;
  for (uint16_t a = 0; a < CMixerAPI::kAdapterCount; ++a) {
    // The client asks the driver once and caches the model; a failed request is not cached.
    uint16_t model = client->GetDeviceId(a);
    if (model == 0) continue;
    bool take;
    if (!acceptedModels.empty()) {
      take = std::find(acceptedModels.begin(), acceptedModels.end(), model) != acceptedModels.end();
    } else {
      take = std::find(std::begin(kThunderboltModels), std::end(kThunderboltModels), model) !=
             std::end(kThunderboltModels);
    }
    // Accepted adapters are packed in ascending order: if adapters 1 and 3 match, they become
    // connections 0 and 1.
    if (take) adapter[count++] = a;
  }
}

CMidiHal::~CMidiHal() {
  // The claims go first because Close works through the client deleted below.
  for (uint16_t c = 0; c < count; ++c) Close(c);
  delete client;
}

uint16_t CMidiHal::AdapterOf(uint16_t connection) const {
  return connection < count ? adapter[connection] : kNoAdapter;
}

uint16_t CMidiHal::GetAdapterNumber(uint16_t connection) const { return AdapterOf(connection); }

bool CMidiHal::GetConnectionName(uint16_t connection, char* text, uint32_t capacity) {
  if (text == nullptr || capacity == 0) return true;
  uint16_t a = AdapterOf(connection);
  // Without an adapter the client is not asked; the 0 matches neither card and ends as "Unknown!".
  uint16_t bridge = a == kNoAdapter ? 0 : CardOf(client->GetDeviceId(a));
  const char* name = bridge == kKcTb ? "Thunderbolt" : bridge == kKcTb3 ? "Thunderbolt 3" : "Unknown!";
  std::snprintf(text, capacity, "%s", name);
  return true;
}

bool CMidiHal::IsOpen(uint16_t connection) {
  uint16_t a = AdapterOf(connection);
  return a != kNoAdapter && client->IsMidiOpen(a);
}

bool CMidiHal::Open(uint16_t connection) {
  uint16_t a = AdapterOf(connection);
  if (a == kNoAdapter) return false;
  // Only a claim the driver grants counts: a refused one leaves the connection closed, so the
  // engine drops the converter instead of talking to ports another program started.
  if (client->IsMidiOpen(a)) return true;
  // Bytes left from an earlier claim must not be served as input of the new one.
  pending[connection].offset = pending[connection].length = 0;
  return client->MidiOpen(a);
}

bool CMidiHal::Close(uint16_t connection) {
  uint16_t a = AdapterOf(connection);
  // Closing what is not open counts as success, so the destructor can call this for each
  // connection.
  if (a >= CMixerAPI::kAdapterCount || !client->IsMidiOpen(a)) return true;
  pending[connection].offset = pending[connection].length = 0;
  return client->MidiClose(a);
}

bool CMidiHal::Write(uint16_t connection, const uint8_t* bytes, uint32_t length) {
  uint16_t a = AdapterOf(connection);
  if (client == nullptr || a == kNoAdapter || !client->IsMidiOpen(a)) return false;
  // A message above kReadSize is refused whole, not split: 2048 bytes pass, 2049 do not.
  if (length > kReadSize) return false;
  return client->MidiWrite(a, bytes, length);
}

bool CMidiHal::Service(uint16_t connection, uint8_t* buffer, uint32_t capacity, uint32_t* received) {
  if (received != nullptr) *received = 0;
  uint16_t a = AdapterOf(connection);
  if (client == nullptr || a == kNoAdapter || !client->IsMidiOpen(a)) return false;
  Pending& p = pending[connection];
  // The driver is asked again only once the last delivery is used up. If it delivers 300 bytes and
  // the caller takes 256, the next call serves the remaining 44 without a read request.
  if (p.offset == p.length) {
    ULONG delivered = 0;
    if (!client->MidiRead(a, p.bytes, kReadSize, &delivered)) return false;
    p.offset = 0;
    p.length = delivered;
  }
  uint32_t n = std::min(capacity, p.length - p.offset);
  if (n != 0) std::memcpy(buffer, p.bytes + p.offset, n);
  p.offset += n;
  if (received != nullptr) *received = n;
  return true;
}
