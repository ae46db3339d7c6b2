// The pin properties a port answers for its filter from the miniport's pin descriptors: pin
// types, instances, data flow, communication, data ranges, category, name, and the intersection
// of a program's data ranges with a pin's (the miniport's, or the port's own when the miniport
// leaves it to the port), and whether a format lies within a pin's ranges.
#include <platform/portcls.h>
#include <platform/portcls_host.h>
#include <platform/registry.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "internal.h"

namespace vorn::portcls {

NTSTATUS AnswerValue(const void* data, ULONG size, PVOID value, ULONG* valueSize) {
  // Zero must be tested before the general shortage, which it would also satisfy.
  // STATUS_BUFFER_OVERFLOW is a warning, so KsDeviceControl still reports the size;
  // STATUS_BUFFER_TOO_SMALL is an error, and there the size is not passed on.
  if (*valueSize == 0) {
    *valueSize = size;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (*valueSize < size) {
    *valueSize = size;
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::memcpy(value, data, size);
  *valueSize = size;
  return STATUS_SUCCESS;
}

NTSTATUS AnswerConnectionState(ULONG verb, KSSTATE current, bool removed, PVOID value, ULONG* valueSize,
                               const std::function<NTSTATUS(KSSTATE)>& stepTo) {
  if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
    ULONG access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    return AnswerValue(&access, sizeof access, value, valueSize);
  }
  if (verb == KSPROPERTY_TYPE_GET) {
    // Widened to a ULONG so that the answer has the same four-byte form that a set request is read
    // in.
    ULONG state = current;
    return AnswerValue(&state, sizeof state, value, valueSize);
  }
  if (*valueSize < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
  ULONG target;
  std::memcpy(&target, value, sizeof target);
  // The comparison is unsigned, so a negative number from the caller counts as a huge one and is
  // refused too. Only after this check is the cast to KSSTATE made.
  if (target > KSSTATE_RUN) return STATUS_INVALID_PARAMETER;
  // STOP stays possible after removal so that a pin still open can be brought to rest.
  if (removed && target != KSSTATE_STOP) return STATUS_NO_SUCH_DEVICE;
  *valueSize = 0;
  // A set hands no data back, so the size is already 0 whatever stepTo returns.
  return stepTo(static_cast<KSSTATE>(target));
}

namespace {

// Ranges in a KSMULTIPLE_ITEM list start at multiples of 8: a size of 68 takes up 72 bytes, and 72
// stays 72.
ULONG Align8(ULONG n) { return (n + 7) & ~7u; }

NTSTATUS AnswerUlong(ULONG v, PVOID value, ULONG* valueSize) { return AnswerValue(&v, sizeof v, value, valueSize); }

// A range's GUID matches a format's when equal, or when the range's is the wildcard.
bool GuidMatches(const GUID& range, const GUID& format) {
  return IsEqualGUIDAligned(range, GUID_NULL) || IsEqualGUIDAligned(range, format);
}

// A wave-format range also describes the DirectSound form of its formats (the same wave format
// behind a buffer description).
bool SpecifiersMatch(const GUID& range, const GUID& other) {
  return IsEqualGUIDAligned(range, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
         IsEqualGUIDAligned(other, KSDATAFORMAT_SPECIFIER_DSOUND);
}

// Both sides are ranges here, so a wildcard on either one matches. GuidMatches, used for concrete
// formats, accepts it on the range's side only. The DirectSound exception is one-way: `a` must be
// the pin's range, as Intersect passes it.
bool RangesMatch(const KSDATARANGE& a, const KSDATARANGE& b) {
  auto either = [](const GUID& x, const GUID& y) {
    return IsEqualGUIDAligned(x, GUID_NULL) || IsEqualGUIDAligned(y, GUID_NULL) || IsEqualGUIDAligned(x, y);
  };
  return either(a.MajorFormat, b.MajorFormat) && either(a.SubFormat, b.SubFormat) &&
         (either(a.Specifier, b.Specifier) || SpecifiersMatch(a.Specifier, b.Specifier));
}

// The pin's data ranges without the attribute lists that follow ranges with attributes.
template <class F>
void ForEachRange(const KSPIN_DESCRIPTOR& d, F&& f) {
  // The callback returns true to go on and false to stop. Null entries are skipped, and a null
  // array yields no ranges at all.
  for (ULONG r = 0; r < d.DataRangesCount; ++r) {
    const KSDATARANGE* range = d.DataRanges ? d.DataRanges[r] : nullptr;
    if (!range) continue;
    if (!f(range)) return;
    // The entry after such a range is its attribute list, not a range. With entries range, list,
    // range, the walk visits 0 and 2; reading entry 1 as a KSDATARANGE would misinterpret it.
    if (range->Flags & KSDATARANGE_ATTRIBUTES) ++r;
  }
}

// The size is checked along with the specifier because a true answer lets callers copy a whole
// KSDATARANGE_AUDIO from the range.
bool IsAudioRange(const KSDATARANGE& r) {
  return IsEqualGUIDAligned(r.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
         r.FormatSize >= sizeof(KSDATARANGE_AUDIO);
}

// Picks the side that names a real GUID; if both are wildcards the result is still GUID_NULL.
const GUID& Concrete(const GUID& mine, const GUID& theirs) {
  return IsEqualGUIDAligned(mine, GUID_NULL) ? theirs : mine;
}

// The port's own intersection: for wave ranges the most channels, bits and rate both ranges
// allow; for others the pin's range as a format.
NTSTATUS DefaultIntersection(const KSDATARANGE* client, ULONG clientSize, const KSDATARANGE* mine, PVOID value,
                             ULONG* valueSize) {
  // The client's own length is checked too, since its range may claim the wave specifier and yet
  // be just a bare header. Such a range falls through to the general answer below.
  if (IsAudioRange(*mine) && IsEqualGUIDAligned(client->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) &&
      clientSize >= sizeof(KSDATARANGE_AUDIO)) {
    KSDATARANGE_AUDIO a, b;
    std::memcpy(&a, mine, sizeof a);
    std::memcpy(&b, client, sizeof b);
    // Example: a pin with up to 2 channels, 16 to 24 bits and 44100 to 96000 Hz, against a client
    // with up to 6 channels, 16 bits and 8000 to 48000 Hz, gives 2 channels, 16 bits and 48000 Hz.
    ULONG channels = std::min(a.MaximumChannels, b.MaximumChannels);
    ULONG bits = std::min(a.MaximumBitsPerSample, b.MaximumBitsPerSample);
    ULONG rate = std::min(a.MaximumSampleFrequency, b.MaximumSampleFrequency);
    // The smaller maximum must still reach the larger minimum, or the ranges do not overlap: a pin
    // starting at 44100 Hz has nothing for a client ending at 22050. Channels and bits must also
    // fit the 16-bit fields of WAVEFORMATEX.
    if (channels == 0 || channels > 0xFFFF || bits < std::max(a.MinimumBitsPerSample, b.MinimumBitsPerSample) ||
        bits == 0 || bits > 0xFFFF || rate < std::max(a.MinimumSampleFrequency, b.MinimumSampleFrequency) || rate == 0) {
      return STATUS_NO_MATCH;
    }
    KSDATAFORMAT_WAVEFORMATEX f = {};
    f.DataFormat.FormatSize = sizeof f;
    f.DataFormat.MajorFormat = Concrete(mine->MajorFormat, client->MajorFormat);
    f.DataFormat.SubFormat = Concrete(mine->SubFormat, client->SubFormat);
    f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    f.WaveFormatEx.wFormatTag = WAVE_FORMAT_PCM;
    f.WaveFormatEx.nChannels = static_cast<WORD>(channels);
    f.WaveFormatEx.wBitsPerSample = static_cast<WORD>(bits);
    f.WaveFormatEx.nSamplesPerSec = rate;
    // Bits are rounded up to whole bytes per sample: 2 channels of 20 bits take 2 * 3 = 6 bytes, 2
    // of 16 bits take 4. The byte rate and SampleSize below build on this.
    f.WaveFormatEx.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
    f.WaveFormatEx.nAvgBytesPerSec = rate * f.WaveFormatEx.nBlockAlign;
    f.DataFormat.SampleSize = f.WaveFormatEx.nBlockAlign;
    return AnswerValue(&f, sizeof f, value, valueSize);
  }
  // Just the common header is kept. Whatever follows it in the pin's range describes limits, not a
  // format, so FormatSize is cut to the header and the range's flags are cleared.
  KSDATAFORMAT f;
  std::memcpy(&f, mine, sizeof f);
  f.FormatSize = sizeof f;
  f.Flags = 0;
  f.MajorFormat = Concrete(mine->MajorFormat, client->MajorFormat);
  f.SubFormat = Concrete(mine->SubFormat, client->SubFormat);
  f.Specifier = Concrete(mine->Specifier, client->Specifier);
  return AnswerValue(&f, sizeof f, value, valueSize);
}

// The program's ranges (a KSMULTIPLE_ITEM after the KSP_PIN) against the pin's, in the program's
// order: the first pair that intersects gives the format.
NTSTATUS Intersect(ISubdevice* subdevice, ULONG pinId, const PCPIN_DESCRIPTOR& pin, const uint8_t* items,
                   ULONG itemsLength, PVOID value, ULONG* valueSize) {
  KSMULTIPLE_ITEM header;
  if (itemsLength < sizeof header) return STATUS_INVALID_BUFFER_SIZE;
  std::memcpy(&header, items, sizeof header);
  // Size counts the header as well, so it may not be less than that. From here on Size, not
  // itemsLength, bounds the walk.
  if (header.Size < sizeof header || header.Size > itemsLength) return STATUS_INVALID_BUFFER_SIZE;
  // The miniport reference taken here is dropped at the end of the function, so errors inside the
  // loop leave it by break rather than by return.
  PUNKNOWN unknown = subdevice->GetMiniport();
  PMINIPORT miniport = nullptr;
  if (!unknown || !NT_SUCCESS(unknown->QueryInterface(IID_IMiniport, reinterpret_cast<PVOID*>(&miniport)))) {
    return STATUS_INVALID_DEVICE_STATE;
  }
  NTSTATUS result = STATUS_NO_MATCH;
  ULONG at = sizeof header;
  // Any result other than STATUS_NO_MATCH ends the search, including the warning that answers a
  // size query.
  for (ULONG i = 0; i < header.Count && result == STATUS_NO_MATCH; ++i) {
    KSDATARANGE probe;
    // Count comes from the caller and may promise more ranges than Size holds. The subtraction
    // cannot wrap because `at` never passes header.Size.
    if (header.Size - at < sizeof probe) {
      result = STATUS_INVALID_BUFFER_SIZE;
      break;
    }
    std::memcpy(&probe, items + at, sizeof probe);
    if (probe.FormatSize < sizeof probe || probe.FormatSize > header.Size - at) {
      result = STATUS_INVALID_BUFFER_SIZE;
      break;
    }
    // An aligned copy of the whole range, which the miniport may read as its own kind.
    std::vector<uint64_t> client((probe.FormatSize + 7) / 8);
    std::memcpy(client.data(), items + at, probe.FormatSize);
    auto* clientRange = reinterpret_cast<PKSDATARANGE>(client.data());
    ForEachRange(pin.KsPinDescriptor, [&](const KSDATARANGE* range) {
      auto* mine = const_cast<PKSDATARANGE>(range);
      if (!RangesMatch(*mine, *clientRange)) return true;
      // Each attempt works on its own copy of the size, so a pair that does not match cannot spoil
      // the caller's buffer size for the next one.
      ULONG size = *valueSize;
      // With no room the miniport gets a null buffer and size 0, which makes the call a size
      // query.
      NTSTATUS s = miniport->DataRangeIntersection(pinId, clientRange, mine, size, size ? value : nullptr, &size);
      // This status hands the choice to the port. The size is reset first because the miniport may
      // have changed it.
      if (s == STATUS_NOT_IMPLEMENTED) {
        size = *valueSize;
        s = DefaultIntersection(clientRange, probe.FormatSize, mine, value, &size);
      }
      // Only a plain mismatch moves on to the pin's next range; a success, a size answer or any
      // other failure is final.
      if (s == STATUS_NO_MATCH) return true;
      *valueSize = size;
      result = s;
      return false;
    });
    at += Align8(probe.FormatSize);
    // The last range may come without its padding. With Size 76 and a 68-byte range at 8, the
    // aligned step leads to 80, which is pulled back to 76; a further range would then be refused
    // as too short.
    if (at > header.Size) at = header.Size;
  }
  miniport->Release();
  return result;
}

// Two walks over the same ranges: the first adds up sizes, the second copies. They must skip the
// same entries, or the copies would not fit the buffer made from the sum.
NTSTATUS DataRanges(const PCPIN_DESCRIPTOR& pin, PVOID value, ULONG* valueSize) {
  const KSPIN_DESCRIPTOR& d = pin.KsPinDescriptor;
  KSMULTIPLE_ITEM header = {sizeof(KSMULTIPLE_ITEM), 0};
  ForEachRange(d, [&](const KSDATARANGE* range) {
    header.Size += Align8(range->FormatSize);
    header.Count++;
    return true;
  });
  // The vector starts zeroed, so the padding between ranges goes out as zeros. One range of 84
  // bytes makes 8 + 88 = 96 bytes in all, with the last 4 zero.
  std::vector<uint8_t> out(header.Size);
  std::memcpy(out.data(), &header, sizeof header);
  ULONG at = sizeof header;
  ForEachRange(d, [&](const KSDATARANGE* range) {
    std::memcpy(out.data() + at, range, range->FormatSize);
    at += Align8(range->FormatSize);
    return true;
  });
  return AnswerValue(out.data(), header.Size, value, valueSize);
}

// A pin's name: the name registered for its name GUID (or, without one, its category) under the
// machine's media categories.
NTSTATUS PinName(const PCPIN_DESCRIPTOR& pin, PVOID value, ULONG* valueSize) {
  const GUID* id = pin.KsPinDescriptor.Name ? pin.KsPinDescriptor.Name : pin.KsPinDescriptor.Category;
  if (!id) return STATUS_NOT_FOUND;
  char text[40];
  // The registry key is the GUID in braces: 38 characters and the terminator, which fit the 40
  // bytes.
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id->Data1),
           id->Data2, id->Data3, id->Data4[0], id->Data4[1], id->Data4[2], id->Data4[3], id->Data4[4], id->Data4[5],
           id->Data4[6], id->Data4[7]);
  registry::Store& store = registry::Machine();
  registry::KeyId key;
  if (store.OpenKey(registry::kRoot,
                    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories\\" +
                        registry::FromUtf8(text),
                    &key) != registry::Status::Ok) {
    return STATUS_NOT_FOUND;
  }
  registry::Value name;
  registry::Status got = store.QueryValue(key, u"Name", &name);
  if (got != registry::Status::Ok || name.type != registry::kRegSz) return STATUS_NOT_FOUND;
  std::u16string s(reinterpret_cast<const char16_t*>(name.data.data()), name.data.size() / 2);
  while (!s.empty() && s.back() == 0) s.pop_back();
  // A stored string may end with no zero or with several. They were trimmed above, so exactly one
  // goes out and is counted in the size: "Mic" answers 8 bytes.
  s.push_back(0);
  return AnswerValue(s.data(), static_cast<ULONG>(s.size() * sizeof(char16_t)), value, valueSize);
}

}  // namespace

// The caller must already have made sure that FormatSize bytes are present, as CreatePin does
// before calling. One range that accepts the format is enough; a pin without ranges accepts none.
bool FormatMatchesPin(const PCPIN_DESCRIPTOR& pin, const KSDATAFORMAT* format) {
  bool match = false;
  ForEachRange(pin.KsPinDescriptor, [&](const KSDATARANGE* range) {
    const bool dsound = SpecifiersMatch(range->Specifier, format->Specifier);
    if (!GuidMatches(range->MajorFormat, format->MajorFormat) || !GuidMatches(range->SubFormat, format->SubFormat) ||
        (!dsound && !GuidMatches(range->Specifier, format->Specifier))) {
      return true;
    }
    // Ranges that carry no wave limits are decided by their GUIDs alone.
    if (!IsAudioRange(*range)) {
      match = true;
      return false;
    }
    // The wave format follows the header, or the buffer description of a DirectSound format.
    const ULONG at = dsound ? offsetof(KSDATAFORMAT_DSOUND, BufferDesc.WaveFormatEx) : sizeof(KSDATAFORMAT);
    // A format too short for a WAVEFORMATEX fails this range but not the whole check, since a
    // later range may accept it without wave limits.
    if (format->FormatSize < at + sizeof(WAVEFORMATEX)) return true;
    KSDATARANGE_AUDIO audio;
    std::memcpy(&audio, range, sizeof audio);
    WAVEFORMATEX wave;
    std::memcpy(&wave, reinterpret_cast<const uint8_t*>(format) + at, sizeof wave);
    // The limits are inclusive at both ends. A range has no minimum for channels, so at least 1 is
    // required here: a range of up to 2 channels takes mono and stereo but not 0.
    match = wave.nChannels >= 1 && wave.nChannels <= audio.MaximumChannels &&
            wave.wBitsPerSample >= audio.MinimumBitsPerSample && wave.wBitsPerSample <= audio.MaximumBitsPerSample &&
            wave.nSamplesPerSec >= audio.MinimumSampleFrequency && wave.nSamplesPerSec <= audio.MaximumSampleFrequency;
    // Stops at the first range that fits and goes on otherwise, so `match` holds the verdict of
    // the last wave range tried.
    return !match;
  });
  return match;
}

NTSTATUS PinPropertyRequest(ISubdevice* subdevice, const ULONG* filterPinCounts, const KSPROPERTY& property,
                            const void* request, ULONG requestLength, PVOID value, ULONG* valueSize) {
  const PCFILTER_DESCRIPTOR* description = subdevice->GetFilterDescription();
  ULONG verb = property.Flags & (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  // Ids up to the intersection are consecutive, while the other three are named one by one.
  // Anything else is refused before the verb is considered, so basic support is not claimed for
  // it.
  bool known = property.Id <= KSPROPERTY_PIN_DATAINTERSECTION || property.Id == KSPROPERTY_PIN_COMMUNICATION ||
               property.Id == KSPROPERTY_PIN_CATEGORY || property.Id == KSPROPERTY_PIN_NAME;
  if (!known) return STATUS_NOT_FOUND;
  // Pin properties are read, never set.
  if (verb == KSPROPERTY_TYPE_SET) return STATUS_NOT_FOUND;
  if (verb == KSPROPERTY_TYPE_BASICSUPPORT) {
    ULONG access = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT;
    return AnswerUlong(access, value, valueSize);
  }
  // The pin count belongs to the filter, so it is answered before a KSP_PIN is demanded; a bare
  // KSPROPERTY is enough.
  if (property.Id == KSPROPERTY_PIN_CTYPES) return AnswerUlong(description->PinCount, value, valueSize);

  if (requestLength < sizeof(KSP_PIN)) return STATUS_INVALID_BUFFER_SIZE;
  KSP_PIN pinProperty;
  std::memcpy(&pinProperty, request, sizeof pinProperty);
  const PCPIN_DESCRIPTOR* pin = PinOf(description, pinProperty.PinId);
  // Past this check the pin id is below the filter's pin count, which the index into
  // filterPinCounts relies on.
  if (!pin) return STATUS_INVALID_PARAMETER;
  const KSPIN_DESCRIPTOR& d = pin->KsPinDescriptor;
  switch (property.Id) {
    case KSPROPERTY_PIN_CINSTANCES: {
      // Possible instances come from the per-filter limit, current ones from this filter's file
      // alone. Without counts the current number is given as 0.
      KSPIN_CINSTANCES c = {pin->MaxFilterInstanceCount, filterPinCounts ? filterPinCounts[pinProperty.PinId] : 0};
      return AnswerValue(&c, sizeof c, value, valueSize);
    }
    case KSPROPERTY_PIN_DATAFLOW:
      return AnswerUlong(d.DataFlow, value, valueSize);
    case KSPROPERTY_PIN_COMMUNICATION:
      return AnswerUlong(d.Communication, value, valueSize);
    case KSPROPERTY_PIN_DATARANGES:
      return DataRanges(*pin, value, valueSize);
    case KSPROPERTY_PIN_CATEGORY:
      if (!d.Category) return STATUS_NOT_FOUND;
      return AnswerValue(d.Category, sizeof(GUID), value, valueSize);
    case KSPROPERTY_PIN_NAME:
      return PinName(*pin, value, valueSize);
    case KSPROPERTY_PIN_DATAINTERSECTION:
      // The client's ranges follow the KSP_PIN directly. The length check above keeps this
      // subtraction from wrapping.
      return Intersect(subdevice, pinProperty.PinId, *pin, static_cast<const uint8_t*>(request) + sizeof(KSP_PIN),
                       requestLength - static_cast<ULONG>(sizeof(KSP_PIN)), value, valueSize);
    default:
      return STATUS_NOT_FOUND;
  }
}

}  // namespace vorn::portcls
