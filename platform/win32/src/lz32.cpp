/*
 * Packs and unpacks the SZDD format in memory and offers the LZ file calls on top. LZOpenFileA
 * gives a file handle a small number, LZCopy reads the source to its end, expands it if it bears
 * the signature and writes the result, and LZClose drops the number. Compressor and expander must
 * agree on the ring size, its start position and the match lengths. The mutex guards the number
 * table, not the file I/O.
 */
#include <platform/win32/lz32.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <platform/win32/fileapi.h>
#include <platform/win32/files.h>

namespace vorn::win32 {
namespace {

constexpr uint8_t kSignature[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
// Eight signature bytes, the algorithm letter, the missing character and a four-byte little-endian
// length make 14.
constexpr size_t kHeader = 14;
constexpr size_t kRing = 4096;
constexpr size_t kRingStart = kRing - 16;
constexpr size_t kMinMatch = 3;
// The length is stored as length - 3 in four bits, hence 3 to 18.
constexpr size_t kMaxMatch = 18;
// References stay well inside the ring, so that no byte they name has been written over.
constexpr size_t kMaxDistance = kRing - kMaxMatch;

std::mutex gMu;
std::map<INT, HANDLE> gHandles;
INT gNext = 0x400;

HANDLE Lookup(INT h) {
  std::lock_guard<std::mutex> lock(gMu);
  auto it = gHandles.find(h);
  return it == gHandles.end() ? nullptr : it->second;
}

}  // namespace

std::vector<uint8_t> CompressSzdd(const std::vector<uint8_t>& data, char missing) {
  std::vector<uint8_t> out(kSignature, kSignature + 8);
  out.push_back('A');
  out.push_back(static_cast<uint8_t>(missing));
  uint32_t length = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));

  // Greedy matching over hash chains of three-byte prefixes.
  constexpr size_t kHashSize = 1 << 14;
  std::vector<int> head(kHashSize, -1), prev(data.size(), -1);
  // Needs three bytes from i on, which both users check first. Collisions do no harm, since a
  // candidate's bytes are compared anyway.
  auto hash = [&](size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & (kHashSize - 1);
  };
  // Links position i in front of the earlier positions with the same hash, so a chain runs from
  // newest to oldest.
  auto insert = [&](size_t i) {
    if (i + kMinMatch > data.size()) return;
    size_t h = hash(i);
    prev[i] = head[h];
    head[h] = static_cast<int>(i);
  };
  size_t flagAt = 0;
  int bit = 8;
  size_t i = 0;
  while (i < data.size()) {
    // A flag byte leads each group of up to eight items. It is reserved as 0 and patched when a
    // literal follows, so a clear bit means a reference.
    if (bit == 8) {
      flagAt = out.size();
      out.push_back(0);
      bit = 0;
    }
    size_t bestLength = 0, bestAt = 0;
    if (i + kMinMatch <= data.size()) {
      int steps = 0;
      // Positions fall along the chain, so the first one too far away ends the search. The limit
      // of 512 steps bounds the time spent on repetitive data.
      for (int j = head[hash(i)]; j >= 0 && i - j <= kMaxDistance && steps < 512; j = prev[j], ++steps) {
        // A match may run past i into itself: in "aaaaaa", position 1 matches position 0 for 5
        // bytes.
        size_t n = 0;
        while (n < kMaxMatch && i + n < data.size() && data[j + n] == data[i + n]) ++n;
        if (n > bestLength) {
          bestLength = n;
          bestAt = static_cast<size_t>(j);
          if (n == kMaxMatch) break;
        }
      }
    }
    if (bestLength >= kMinMatch) {
      // Input byte 0 lands at ring position 4080, so a match at input position 20 is written as
      // (20 + 4080) & 4095 = 4.
      size_t ring = (bestAt + kRingStart) & (kRing - 1);
      out.push_back(static_cast<uint8_t>(ring & 0xFF));
      // Ring position 0xABC with length 5 becomes the bytes BC A2.
      out.push_back(static_cast<uint8_t>(((ring >> 4) & 0xF0) | (bestLength - kMinMatch)));
      // Positions inside the match are indexed too, so later matches can start there.
      for (size_t k = 0; k < bestLength; ++k) insert(i + k);
      i += bestLength;
    } else {
      out[flagAt] |= static_cast<uint8_t>(1 << bit);
      out.push_back(data[i]);
      insert(i);
      ++i;
    }
    ++bit;
  }
  return out;
}

// Returns 0 or a negative LZERROR code. After an error, *out may hold the part expanded so far.
int ExpandSzdd(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  out->clear();
  if (size < kHeader || memcmp(data, kSignature, 8) != 0) return LZERROR_READ;
  if (data[8] != 'A') return LZERROR_UNKNOWNALG;
  uint32_t length = data[10] | (data[11] << 8) | (data[12] << 16) | (static_cast<uint32_t>(data[13]) << 24);
  uint8_t ring[kRing];
  // A reference to a ring position not yet written yields spaces.
  memset(ring, ' ', sizeof ring);
  size_t pos = kRingStart;
  size_t at = kHeader;
  out->reserve(length);
  while (at < size) {
    uint8_t flags = data[at++];
    for (int bit = 0; bit < 8 && at < size; ++bit) {
      if (out->size() >= length) return 0;  // what follows the announced length is not the file's
      if (flags & (1 << bit)) {
        uint8_t c = data[at++];
        out->push_back(c);
        ring[pos] = c;
        pos = (pos + 1) & (kRing - 1);
        continue;
      }
      if (at + 2 > size) return LZERROR_READ;
      // The bytes BC A2 give position 0xBC | 0xA00 = 0xABC and length 2 + 3 = 5.
      size_t from = data[at] | ((data[at + 1] & 0xF0) << 4);
      size_t n = (data[at + 1] & 0x0F) + kMinMatch;
      at += 2;
      for (size_t k = 0; k < n; ++k) {
        // Copying one byte at a time lets a reference read bytes it has just written, which is how
        // overlapping matches repeat.
        uint8_t c = ring[(from + k) & (kRing - 1)];
        // The last reference may run past the announced length; its surplus is dropped.
        if (out->size() < length) out->push_back(c);
        ring[pos] = c;
        pos = (pos + 1) & (kRing - 1);
      }
    }
  }
  if (out->size() != length) return LZERROR_READ;
  return 0;
}

int OpenLzHandles() {
  std::lock_guard<std::mutex> lock(gMu);
  return static_cast<int>(gHandles.size());
}

}  // namespace vorn::win32

INT LZOpenFileA(LPSTR lpFileName, LPOFSTRUCT of, WORD style) {
  // Each failure returns LZERROR_BADINHANDLE; the actual cause is in the last error and, if given,
  // in of->nErrCode.
  auto fail = [&](DWORD error) {
    if (of) of->nErrCode = static_cast<WORD>(error);
    SetLastError(error);
    return LZERROR_BADINHANDLE;
  };
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
  if (of) {
    memset(of, 0, sizeof *of);
    of->cBytes = sizeof *of;
    of->fFixedDisk = 1;
    snprintf(of->szPathName, sizeof of->szPathName, "%s", lpFileName);
  }
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  switch (style & 0x70) {
    case OF_SHARE_EXCLUSIVE: share = 0; break;
    case OF_SHARE_DENY_WRITE: share = FILE_SHARE_READ; break;
    case OF_SHARE_DENY_READ: share = FILE_SHARE_WRITE; break;
    default: break;
  }
  DWORD access = GENERIC_READ;
  if ((style & 3) == OF_WRITE) access = GENERIC_WRITE;
  if ((style & 3) == OF_READWRITE) access = GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  // Creating a file needs write access, even when the style asks for reading.
  if (style & OF_CREATE) {
    disposition = CREATE_ALWAYS;
    access |= GENERIC_WRITE;
  }
  HANDLE file = CreateFileA(lpFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(GetLastError());
  std::lock_guard<std::mutex> lock(vorn::win32::gMu);
  // Numbers count up from 0x400 and are not reused after LZClose, which also keeps them apart from
  // the negative error codes.
  INT h = vorn::win32::gNext++;
  vorn::win32::gHandles[h] = file;
  SetLastError(ERROR_SUCCESS);
  return h;
}

LONG LZCopy(INT hfSource, INT hfDest) {
  HANDLE source = vorn::win32::Lookup(hfSource);
  if (!source) return LZERROR_BADINHANDLE;
  HANDLE dest = vorn::win32::Lookup(hfDest);
  if (!dest) return LZERROR_BADOUTHANDLE;
  std::vector<uint8_t> raw;
  uint8_t buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source, buffer, sizeof buffer, &got, nullptr)) return LZERROR_READ;
    if (got == 0) break;
    raw.insert(raw.end(), buffer, buffer + got);
  }
  std::vector<uint8_t> expanded;
  const std::vector<uint8_t>* result = &raw;
  // A source without the signature is copied unchanged. One with the signature but a cut-off
  // header fails in ExpandSzdd.
  if (raw.size() >= 8 && memcmp(raw.data(), vorn::win32::kSignature, 8) == 0) {
    if (int error = vorn::win32::ExpandSzdd(raw.data(), raw.size(), &expanded)) return error;
    result = &expanded;
  }
  DWORD written = 0;
  // An empty result writes nothing and returns 0; a short write counts as a failure.
  if (!result->empty() &&
      (!WriteFile(dest, result->data(), static_cast<DWORD>(result->size()), &written, nullptr) ||
       written != result->size())) {
    return LZERROR_WRITE;
  }
  return static_cast<LONG>(result->size());
}

void LZClose(INT hFile) {
  HANDLE file = nullptr;
  {
    std::lock_guard<std::mutex> lock(vorn::win32::gMu);
    auto it = vorn::win32::gHandles.find(hFile);
    if (it == vorn::win32::gHandles.end()) return;
    file = it->second;
    vorn::win32::gHandles.erase(it);
  }
  // The entry is already gone, so a second LZClose on the same number returns early and cannot
  // close the handle twice.
  CloseHandle(file);
}
