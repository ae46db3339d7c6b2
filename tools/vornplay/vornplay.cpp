// vornplay: plays and records through a wave filter of the running machine, as an audio engine
// does: the format from the filter's intersection, a pin per direction, the cyclic buffer mapped
// into this program, a notification event, then writes and reads as the positions move. A pin
// without a cyclic buffer (the WavePci port of a machine older than Vista) is fed with stream
// requests instead: four overlapped writes or reads of 10 ms each kept going.
//
//   vornplay [--root DIR] play FILTER (--wav F | --tone HZ) [--rate R] [--bits B] [--channels C]
//            [--seconds S] [--notify N] [--record F]
//   vornplay [--root DIR] record FILTER F --seconds S [--rate R] [--bits B] [--channels C]
#include <platform/win32.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "machine_devices.h"
#include "wav_file.h"

namespace {

const char kUsage[] =
    "usage: vornplay [--root DIR] play FILTER (--wav F | --tone HZ) [--rate R] [--bits B] [--channels C]\n"
    "                [--seconds S] [--notify N] [--record F]\n"
    "       vornplay [--root DIR] record FILTER F --seconds S [--rate R] [--bits B] [--channels C]\n";

struct Options {
  std::string filter, wav, record;
  double tone = 0, seconds = 1;
  ULONG rate = 48000, bits = 32, channels = 2, notify = 2;
  bool play = true;
};

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool Property(HANDLE h, const GUID& set, ULONG id, ULONG verb, const void* extra, size_t extraBytes, void* value,
              DWORD valueBytes, DWORD* got = nullptr) {
  std::vector<uint8_t> in(sizeof(KSPROPERTY) + extraBytes);
  KSPROPERTY p = {set, id, verb};
  std::memcpy(in.data(), &p, sizeof p);
  if (extraBytes) std::memcpy(in.data() + sizeof p, extra, extraBytes);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, IOCTL_KS_PROPERTY, in.data(), static_cast<DWORD>(in.size()), value, valueBytes,
                            &returned, nullptr);
  if (got) *got = returned;
  return ok != FALSE;
}

// The filter's format for the pin: its intersection with a range of exactly what was asked.
bool Intersect(HANDLE filter, ULONG pinId, const Options& o, std::vector<uint8_t>* format) {
  struct {
    ULONG pinId, reserved;
    KSMULTIPLE_ITEM items;
    KSDATARANGE_AUDIO range;
  } in = {};
  in.pinId = pinId;
  in.items = {sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE_AUDIO), 1};
  in.range.DataRange.FormatSize = sizeof in.range;
  in.range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  in.range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  in.range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  in.range.MaximumChannels = o.channels;
  in.range.MinimumBitsPerSample = o.bits;
  in.range.MaximumBitsPerSample = o.bits;
  in.range.MinimumSampleFrequency = o.rate;
  in.range.MaximumSampleFrequency = o.rate;
  format->assign(sizeof(KSDATAFORMAT_WAVEFORMATEXTENSIBLE), 0);
  DWORD got = 0;
  if (!Property(filter, KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, &in, sizeof in,
                format->data(), static_cast<DWORD>(format->size()), &got)) {
    std::fprintf(stderr, "vornplay: no format of pin %u meets %u Hz, %u bits, %u channels: error=%u\n", pinId, o.rate,
                 o.bits, o.channels, static_cast<unsigned>(GetLastError()));
    return false;
  }
  format->resize(got);
  return true;
}

constexpr ULONG kRequests = 4;

// One write or read of stream data in flight: a KSSTREAM_HEADER and its bytes.
struct Request {
  std::vector<uint8_t> frame;
  OVERLAPPED overlapped = {};
  bool pending = false;
};

// One streaming pin with its mapped buffer and notification event, or (a pin without a cyclic
// buffer) its stream requests.
struct Stream {
  HANDLE pin = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  uint8_t* buffer = nullptr;
  ULONG size = 0;
  ULONG last = 0;  // position at the last look, bytes into the buffer
  bool requests = false;
  bool capture = false;
  ULONG chunk = 0;  // bytes of one request
  Request queue[kRequests];
  ULONG next = 0;  // the oldest request

  // Sends request i (a write carries its bytes already).
  bool Send(ULONG i) {
    Request& r = queue[i];
    KSSTREAM_HEADER h = {};
    h.Size = sizeof h;
    h.FrameExtent = chunk;
    h.DataUsed = capture ? 0 : chunk;
    std::memcpy(r.frame.data(), &h, sizeof h);
    ResetEvent(r.overlapped.hEvent);
    BOOL ok = capture ? DeviceIoControl(pin, IOCTL_KS_READ_STREAM, nullptr, 0, r.frame.data(),
                                        static_cast<DWORD>(r.frame.size()), nullptr, &r.overlapped)
                      : DeviceIoControl(pin, IOCTL_KS_WRITE_STREAM, r.frame.data(), static_cast<DWORD>(r.frame.size()),
                                        nullptr, 0, nullptr, &r.overlapped);
    r.pending = ok || GetLastError() == ERROR_IO_PENDING;
    return r.pending;
  }
  // Waits for the oldest request (up to `ms`); its data (a read's) and whether it came back in
  // time. A request that failed ends the stream (false in *ok).
  bool Take(DWORD ms, std::vector<uint8_t>* data, bool* ok) {
    Request& r = queue[next];
    *ok = true;
    if (!r.pending) return false;
    if (WaitForSingleObject(r.overlapped.hEvent, ms) != WAIT_OBJECT_0) return false;
    DWORD got = 0;
    r.pending = false;
    if (!GetOverlappedResult(pin, &r.overlapped, &got, TRUE)) {
      *ok = false;
      return true;
    }
    if (capture && data && got >= sizeof(KSSTREAM_HEADER)) {
      KSSTREAM_HEADER h;
      std::memcpy(&h, r.frame.data(), sizeof h);
      const ULONG used = std::min<ULONG>(h.DataUsed, got - sizeof h);
      data->assign(r.frame.begin() + sizeof h, r.frame.begin() + sizeof h + used);
    }
    next = (next + 1) % kRequests;
    return true;
  }
  uint8_t* Bytes(ULONG i) { return queue[i].frame.data() + sizeof(KSSTREAM_HEADER); }
  // After STOP: what was still pending comes back cancelled before its memory goes. A request
  // that reached the pin after the STOP would wait there for the next RUN: it is cancelled too.
  void Drain() {
    for (Request& r : queue) {
      if (r.pending) CancelIoEx(pin, &r.overlapped);
    }
    for (Request& r : queue) {
      DWORD got = 0;
      if (r.pending) GetOverlappedResult(pin, &r.overlapped, &got, TRUE);
      r.pending = false;
      if (r.overlapped.hEvent) CloseHandle(r.overlapped.hEvent);
      r.overlapped.hEvent = nullptr;
    }
  }

  bool Open(HANDLE filter, ULONG pinId, const std::vector<uint8_t>& format, ULONG requested, ULONG notify) {
    std::vector<uint8_t> connect(sizeof(KSPIN_CONNECT) + format.size());
    KSPIN_CONNECT c = {};
    c.Interface.Set = KSINTERFACESETID_Standard;
    c.Medium.Set = KSMEDIUMSETID_Standard;
    c.PinId = pinId;
    c.Priority.PriorityClass = KSPRIORITY_NORMAL;
    std::memcpy(connect.data(), &c, sizeof c);
    std::memcpy(connect.data() + sizeof c, format.data(), format.size());
    DWORD error = KsCreatePin(filter, reinterpret_cast<PKSPIN_CONNECT>(connect.data()), GENERIC_READ | GENERIC_WRITE,
                              &pin);
    if (error) {
      std::fprintf(stderr, "vornplay: pin %u: error=%u\n", pinId, static_cast<unsigned>(error));
      return false;
    }
    KSRTAUDIO_BUFFER_PROPERTY_WITH_NOTIFICATION in = {};
    in.RequestedBufferSize = requested;
    in.NotificationCount = notify;
    KSRTAUDIO_BUFFER out = {};
    if (!Property(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION, KSPROPERTY_TYPE_GET,
                  reinterpret_cast<uint8_t*>(&in) + sizeof(KSPROPERTY), sizeof in - sizeof(KSPROPERTY), &out,
                  sizeof out)) {
      const DWORD error = GetLastError();
      // No cyclic buffer, but allocator framing: a pin that takes stream requests.
      KSALLOCATOR_FRAMING framing = {};
      if (Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET, nullptr,
                   0, &framing, sizeof framing)) {
        requests = true;
        capture = pinId == 1;
        chunk = requested;
        size = chunk * kRequests;
        for (Request& r : queue) {
          r.frame.assign(sizeof(KSSTREAM_HEADER) + chunk, 0);
          r.overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
          if (!r.overlapped.hEvent) return false;
        }
        return true;
      }
      std::fprintf(stderr, "vornplay: buffer of pin %u: error=%u\n", pinId, static_cast<unsigned>(error));
      return false;
    }
    buffer = static_cast<uint8_t*>(out.BufferAddress);
    size = out.ActualBufferSize;
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    KSRTAUDIO_NOTIFICATION_EVENT_PROPERTY ev = {};
    ev.NotificationEvent = event;
    if (!event || !Property(pin, KSPROPSETID_RtAudio, KSPROPERTY_RTAUDIO_REGISTER_NOTIFICATION_EVENT,
                            KSPROPERTY_TYPE_GET, reinterpret_cast<uint8_t*>(&ev) + sizeof(KSEVENT),
                            sizeof ev - sizeof(KSEVENT), nullptr, 0)) {
      std::fprintf(stderr, "vornplay: event of pin %u: error=%u\n", pinId, static_cast<unsigned>(GetLastError()));
      return false;
    }
    return true;
  }
  bool SetState(KSSTATE state) {
    ULONG v = state;
    return Property(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET, nullptr, 0, &v,
                    sizeof v);
  }
  // Bytes the hardware moved since the last look.
  ULONG Moved() {
    KSAUDIO_POSITION p = {};
    if (!Property(pin, KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET, nullptr, 0, &p, sizeof p)) {
      return 0;
    }
    const ULONG now = static_cast<ULONG>(p.PlayOffset % size);
    const ULONG moved = (now + size - last) % size;
    last = now;
    return moved;
  }
  void Close() {
    if (pin != INVALID_HANDLE_VALUE) {
      SetState(KSSTATE_STOP);
      if (requests) Drain();
      CloseHandle(pin);
    }
    if (event) CloseHandle(event);
  }
};

bool WriteWav(const std::string& path, const WAVEFORMATEX& w, const std::vector<uint8_t>& data) {
  return vornplay::WriteWavFile(path, {w.nSamplesPerSec, w.nChannels, w.wBitsPerSample}, data.data(), data.size());
}

bool ReadWav(const std::string& path, Options* o, std::vector<uint8_t>* samples) {
  vornplay::WavFormat f;
  if (!vornplay::ReadWavFile(path, &f, samples)) return false;
  o->channels = f.channels;
  o->rate = f.rate;
  o->bits = f.bits;
  return true;
}

int Run(const Options& given) {
  Options o = given;
  std::vector<uint8_t> wavData;
  if (!o.wav.empty() && !ReadWav(o.wav, &o, &wavData)) {
    std::fprintf(stderr, "vornplay: %s is not a PCM WAV file\n", o.wav.c_str());
    return 1;
  }
  std::string device;
  if (!vornctl::FindFilter("vornplay", o.filter, &device)) return 1;
  std::u16string name = Wide(device);
  HANDLE filter = CreateFileW(reinterpret_cast<LPCWSTR>(name.c_str()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (filter == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "vornplay: cannot open %s: error=%u\n", device.c_str(), static_cast<unsigned>(GetLastError()));
    return 1;
  }
  const bool recording = !o.play || !o.record.empty();
  std::vector<uint8_t> playFormat, recordFormat;
  if ((o.play && !Intersect(filter, 0, o, &playFormat)) || (recording && !Intersect(filter, 1, o, &recordFormat))) {
    CloseHandle(filter);
    return 1;
  }
  const auto& any = o.play ? playFormat : recordFormat;
  WAVEFORMATEX w;
  std::memcpy(&w, any.data() + sizeof(KSDATAFORMAT), sizeof w);
  const ULONG frame = w.nBlockAlign;
  const ULONG requested = w.nSamplesPerSec / 100 * frame;  // 10 ms
  Stream out, in;
  int rc = 0;
  if ((o.play && !out.Open(filter, 0, playFormat, requested, o.notify)) ||
      (recording && !in.Open(filter, 1, recordFormat, requested, o.notify))) {
    rc = 1;
  }
  const ULONGLONG total = static_cast<ULONGLONG>(o.seconds * w.nSamplesPerSec) * frame;
  ULONGLONG written = 0, played = 0, captured = 0;
  ULONG glitches = 0;
  std::vector<uint8_t> recorded;
  std::vector<double> late;  // microseconds
  // The next bytes of the tone or the file.
  auto produce = [&](uint8_t* to, ULONG bytes) {
    for (ULONG i = 0; i < bytes; i += w.wBitsPerSample / 8, ++written) {
      const ULONGLONG at = written * (w.wBitsPerSample / 8);
      if (!wavData.empty()) {
        std::memcpy(to + i, &wavData[at % wavData.size()], w.wBitsPerSample / 8);
        continue;
      }
      const double t = static_cast<double>(written / w.nChannels) / w.nSamplesPerSec;
      const double v = 0.5 * std::sin(2 * M_PI * o.tone * t);
      if (w.wBitsPerSample == 16) {
        const int16_t s = static_cast<int16_t>(v * 32767);
        std::memcpy(to + i, &s, 2);
      } else {
        const int32_t s = static_cast<int32_t>(v * 2147483647.0);
        std::memcpy(to + i, &s, 4);
      }
    }
  };
  if (rc == 0 && (out.requests || in.requests)) {
    // Stream requests: all of them sent before the run, each sent again as it comes back.
    for (ULONG i = 0; i < kRequests; ++i) {
      if (o.play) produce(out.Bytes(i), out.chunk);
      if ((o.play && !out.Send(i)) || (recording && !in.Send(i))) rc = 1;
    }
    if (rc == 0 && recording && !in.SetState(KSSTATE_RUN)) rc = 1;
    if (rc == 0 && o.play && !out.SetState(KSSTATE_RUN)) rc = 1;
    if (rc) std::fprintf(stderr, "vornplay: run: error=%u\n", static_cast<unsigned>(GetLastError()));
    Stream& lead = o.play ? out : in;
    const DWORD ms = 1000 * lead.size / w.nAvgBytesPerSec + 20;
    std::vector<uint8_t> data;
    int stalls = 0;
    auto takeRead = [&](ULONG j, DWORD wait) {
      bool ok = true;
      if (!in.Take(wait, &data, &ok)) return false;
      if (!ok || !in.Send(j)) {
        rc = 1;
        return false;
      }
      recorded.insert(recorded.end(), data.begin(), data.end());
      captured += data.size();
      return true;
    };
    while (rc == 0 && (o.play ? played : captured) < total) {
      bool ok = true;
      const ULONG i = lead.next;
      const bool came = o.play ? out.Take(ms, nullptr, &ok) : takeRead(i, ms);
      if (rc == 0 && ok && !came) {
        ++glitches;
        // The stream does not move at all: give up rather than wait for ever.
        if (++stalls == 20) rc = 1;
        continue;
      }
      stalls = 0;
      if (!ok) rc = 1;
      if (rc == 0 && o.play) {
        played += out.chunk;
        produce(out.Bytes(i), out.chunk);
        if (!out.Send(i)) rc = 1;
        // The reads that came back meanwhile.
        while (recording && rc == 0 && takeRead(in.next, 0)) {
        }
      }
    }
    if (rc) std::fprintf(stderr, "vornplay: stream requests: error=%u\n", static_cast<unsigned>(GetLastError()));
  } else if (rc == 0) {
    if (o.play) produce(out.buffer, out.size);
    if (recording && !in.SetState(KSSTATE_RUN)) rc = 1;
    if (o.play && !out.SetState(KSSTATE_RUN)) rc = 1;
    if (rc) std::fprintf(stderr, "vornplay: run: error=%u\n", static_cast<unsigned>(GetLastError()));
  }
  const ULONGLONG target = total;
  while (rc == 0 && !out.requests && !in.requests && (o.play ? played : captured) < target) {
    HANDLE wait = o.play ? out.event : in.event;
    // A notification later than the whole buffer's time is a glitch.
    if (WaitForSingleObject(wait, 1000 * (o.play ? out.size : in.size) / w.nAvgBytesPerSec + 20) != WAIT_OBJECT_0) {
      ++glitches;
    }
    if (o.play) {
      ULONG moved = out.Moved();
      // How far past its half of the buffer the engine was when the event arrived (DMA-engine
      // cards signal each half's end; the card moves on while the event travels).
      if (moved) late.push_back(1e6 * (out.last % (out.size / 2)) / w.nAvgBytesPerSec);
      if (moved > out.size / 2 + out.size / 4) ++glitches;  // more than the notification period ran
      const ULONG from = static_cast<ULONG>((written * (w.wBitsPerSample / 8)) % out.size);
      for (ULONG done = 0; done < moved;) {
        const ULONG at = (from + done) % out.size;
        const ULONG n = std::min(moved - done, out.size - at);
        produce(out.buffer + at, n);
        done += n;
      }
      played += moved;
    }
    if (recording) {
      const ULONG from = in.last;
      ULONG moved = in.Moved();
      for (ULONG i = 0; i < moved; ++i) recorded.push_back(in.buffer[(from + i) % in.size]);
      captured += moved;
    }
  }
  out.Close();
  in.Close();
  CloseHandle(filter);
  if (rc) return rc;
  if (recording && !WriteWav(o.play ? o.record : o.record, w, recorded)) {
    std::fprintf(stderr, "vornplay: cannot write %s\n", o.record.c_str());
    return 1;
  }
  std::sort(late.begin(), late.end());
  const double median = late.empty() ? 0 : late[late.size() / 2];
  const double p999 = late.empty() ? 0 : late[std::min(late.size() - 1, late.size() * 999 / 1000)];
  std::printf("format=%u Hz %u bits %u channels buffer=%u played=%llu recorded=%llu glitches=%u"
              " late_median_us=%.0f late_p999_us=%.0f\n",
              w.nSamplesPerSec,
              w.wBitsPerSample, w.nChannels, o.play ? out.size : in.size,
              static_cast<unsigned long long>(played / frame), static_cast<unsigned long long>(captured / frame),
              glitches, median, p999);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  vornctl::TakeRootOption(&args);
  Options o;
  if (args.size() < 2 || (args[0] != "play" && args[0] != "record")) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  o.play = args[0] == "play";
  o.filter = args[1];
  size_t i = 2;
  if (!o.play) {
    if (args.size() < 3) {
      std::fputs(kUsage, stderr);
      return 1;
    }
    o.record = args[2];
    i = 3;
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) {
      std::fprintf(stderr, "vornplay: '%s' wants a value\n%s", a.c_str(), kUsage);
      return 1;
    }
    const std::string& v = args[++i];
    char* end = nullptr;
    const double n = std::strtod(v.c_str(), &end);
    const bool number = end && *end == 0 && n >= 0;
    if (a == "--wav") {
      o.wav = v;
    } else if (a == "--record") {
      o.record = v;
    } else if (a == "--tone" && number) {
      o.tone = n;
    } else if (a == "--seconds" && number) {
      o.seconds = n;
    } else if (a == "--rate" && number) {
      o.rate = static_cast<ULONG>(n);
    } else if (a == "--bits" && number) {
      o.bits = static_cast<ULONG>(n);
    } else if (a == "--channels" && number) {
      o.channels = static_cast<ULONG>(n);
    } else if (a == "--notify" && number && (n == 1 || n == 2)) {
      o.notify = static_cast<ULONG>(n);
    } else {
      std::fprintf(stderr, "vornplay: '%s %s' is not an option\n%s", a.c_str(), v.c_str(), kUsage);
      return 1;
    }
  }
  if (o.play && o.wav.empty() && o.tone <= 0) {
    std::fprintf(stderr, "vornplay: play wants --wav F or --tone HZ\n%s", kUsage);
    return 1;
  }
  return Run(o);
}
