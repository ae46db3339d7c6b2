/*
 * Reads, builds and queries version resources. A file or an in-memory image is wrapped in a
 * Reader, ImageVersionBlock picks the PE or ELF path by the magic bytes, and the block found is
 * trimmed to the length in its first two bytes. VerQueryValueW later relies on that length, since
 * it gets no buffer size, and walks the node tree with ParseNode. BuildVersionBlock and
 * BuildPeWithVersion produce the same layouts in the other direction. Callers of the Win32
 * functions fetch the block first and then query it.
 */
#include <platform/win32/version.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <platform/registry.h>
#include <platform/win32/paths.h>

namespace vorn::win32 {
namespace {

// Random access to an image's bytes; every read is bounds-checked by its source.
using Reader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// Copies raw bytes, so T has to match the field's width and the host must share the files'
// little-endian order.
template <typename T>
bool ReadAt(const Reader& read, uint64_t offset, T* out) {
  return read(offset, out, sizeof *out);
}

constexpr uint32_t kMaxBlock = 1u << 20;  // a version block is a few kilobytes

// ---- PE: the resource directory's RT_VERSION entry -------------------------------------------

constexpr uint32_t kRtVersion = 16;

struct Section {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t size, uint64_t* out) {
  for (const Section& s : sections) {
    uint32_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
    // The sums are 64-bit so a large rva cannot wrap. The range must also lie in the raw bytes,
    // because a section's virtual tail is not in the file. With a section at 0x1000 stored at
    // 0x200, rva 0x1058 becomes 0x258.
    if (rva >= s.virtualAddress && static_cast<uint64_t>(rva) + size <= static_cast<uint64_t>(s.virtualAddress) + extent &&
        static_cast<uint64_t>(rva - s.virtualAddress) + size <= s.rawSize) {
      *out = static_cast<uint64_t>(s.rawOffset) + (rva - s.virtualAddress);
      return true;
    }
  }
  return false;
}

// The entry of a resource directory with the id (any id when `id` is 0): its offset field.
bool DirectoryEntry(const Reader& read, uint64_t base, uint32_t dir, uint32_t id, uint32_t* target) {
  uint16_t counts[2];  // named entries, id entries
  // A directory is a 16-byte header with the two counts at 12, followed by 8-byte entries of id
  // and target. Directory offsets are relative to `base`, the start of the resource tree.
  if (!read(base + dir + 12, counts, sizeof counts)) return false;
  uint32_t total = static_cast<uint32_t>(counts[0]) + counts[1];
  if (total > 4096) return false;
  for (uint32_t i = 0; i < total; ++i) {
    uint32_t entry[2];
    if (!read(base + dir + 16 + 8ull * i, entry, sizeof entry)) return false;
    bool named = (entry[0] & 0x80000000u) != 0;
    if (id == 0 || (!named && entry[0] == id)) {
      *target = entry[1];
      return true;
    }
  }
  return false;
}

bool PeVersionBlock(const Reader& read, std::vector<uint8_t>* block, DWORD* error) {
  uint32_t peOffset = 0;
  uint32_t signature = 0;
  // The dword at 0x3C locates the PE signature; the 20-byte COFF header follows it directly, and
  // then the optional header.
  if (!ReadAt(read, 0x3C, &peOffset) || !ReadAt(read, peOffset, &signature) || signature != 0x00004550) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  uint64_t coff = peOffset + 4ull;
  if (!ReadAt(read, coff + 2, &sectionCount) || !ReadAt(read, coff + 16, &optionalSize) ||
      !ReadAt(read, coff + 20, &magic)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  uint64_t optional = coff + 20;
  // PE32+ (0x20B) has its data directories at 112, PE32 (0x10B) at 96, and the directory count in
  // the four bytes before them. Resources are the third 8-byte entry, hence the offset of 16 and
  // the check that three entries fit: 136 bytes for PE32+.
  uint32_t directoryOffset = magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0;
  uint32_t resource[2] = {0, 0};  // rva, size
  uint32_t directoryCount = 0;
  if (directoryOffset == 0 || !ReadAt(read, optional + directoryOffset - 4, &directoryCount) ||
      directoryOffset + 8u * 3 > optionalSize) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  if (directoryCount < 3 || !read(optional + directoryOffset + 16, resource, sizeof resource) ||
      resource[0] == 0) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  std::vector<Section> sections;
  // Section headers are 40 bytes and start with an 8-byte name, which is skipped. A failed read
  // ends the list, and the sections read so far are used.
  for (uint16_t i = 0; i < sectionCount && i < 96; ++i) {
    uint32_t fields[4];  // virtual size, virtual address, raw size, raw offset
    if (!read(optional + optionalSize + 40ull * i + 8, fields, sizeof fields)) break;
    sections.push_back({fields[1], fields[0], fields[2], fields[3]});
  }
  uint64_t base = 0;
  if (!RvaToOffset(sections, resource[0], 16, &base)) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  // Type, then name, then language: the first two levels are directories, the third a data entry.
  uint32_t type = 0, name = 0, language = 0;
  // The high bit of a target marks a subdirectory, so it has to be set twice and then clear. Id 0
  // takes the first name and the first language present.
  if (!DirectoryEntry(read, base, 0, kRtVersion, &type) || (type & 0x80000000u) == 0 ||
      !DirectoryEntry(read, base, type & 0x7FFFFFFFu, 0, &name) || (name & 0x80000000u) == 0 ||
      !DirectoryEntry(read, base, name & 0x7FFFFFFFu, 0, &language) || (language & 0x80000000u) != 0) {
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return false;
  }
  uint32_t data[2];  // rva, size
  uint64_t offset = 0;
  // The data entry is found relative to the directory base, but it holds an rva and needs the
  // section table again. The size is checked before the resize, so a damaged value cannot ask for
  // a huge buffer.
  if (!read(base + language, data, sizeof data) || data[1] == 0 || data[1] > kMaxBlock ||
      !RvaToOffset(sections, data[0], data[1], &offset)) {
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  block->resize(data[1]);
  if (!read(offset, block->data(), block->size())) {
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  return true;
}

// ---- ELF: our own binaries' version section --------------------------------------------------

bool ElfVersionBlock(const Reader& read, std::vector<uint8_t>* block, DWORD* error) {
  uint8_t ident[6];
  uint64_t sectionTable = 0;
  uint16_t entrySize = 0, count = 0, namesIndex = 0;
  // The fields sit at fixed offsets of the 64-bit ELF header. namesIndex >= count also rejects a
  // file with no sections.
  if (!read(0, ident, sizeof ident) || ident[4] != 2 /* 64-bit */ || ident[5] != 1 /* little */ ||
      !ReadAt(read, 0x28, &sectionTable) || !ReadAt(read, 0x3A, &entrySize) ||
      !ReadAt(read, 0x3C, &count) || !ReadAt(read, 0x3E, &namesIndex) || entrySize < 64 ||
      namesIndex >= count) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  auto header = [&](uint16_t index, uint32_t* name, uint64_t* offset, uint64_t* size) {
    uint64_t at = sectionTable + static_cast<uint64_t>(entrySize) * index;
    return ReadAt(read, at, name) && ReadAt(read, at + 24, offset) && ReadAt(read, at + 32, size);
  };
  uint32_t unused = 0;
  uint64_t namesOffset = 0, namesSize = 0;
  if (!header(namesIndex, &unused, &namesOffset, &namesSize)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  // The terminator counts, so a longer name with the same start does not match. With it the name
  // has to fit the 32 bytes of `text` below.
  const size_t wantedLength = std::strlen(kVersionSectionName) + 1;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t name = 0;
    uint64_t offset = 0, size = 0;
    if (!header(i, &name, &offset, &size) || name + wantedLength > namesSize) continue;
    char text[32] = {};
    if (!read(namesOffset + name, text, wantedLength) || std::memcmp(text, kVersionSectionName, wantedLength) != 0)
      continue;
    // This is the wanted section, so a bad size ends the search instead of moving on to the next
    // one.
    if (size == 0 || size > kMaxBlock) break;
    block->resize(size);
    if (!read(offset, block->data(), block->size())) break;
    // The section may be padded: the block's own length says where it ends.
    uint16_t length = 0;
    std::memcpy(&length, block->data(), block->size() >= 2 ? 2 : 0);
    if (length == 0 || length > block->size()) break;
    block->resize(length);
    return true;
  }
  *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
  return false;
}

bool ImageVersionBlock(const Reader& read, std::vector<uint8_t>* block, DWORD* error) {
  uint8_t magic[4] = {};
  if (!read(0, magic, sizeof magic)) {
    *error = ERROR_BAD_EXE_FORMAT;
    return false;
  }
  bool found = false;
  if (magic[0] == 'M' && magic[1] == 'Z') {
    found = PeVersionBlock(read, block, error);
  } else if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
    found = ElfVersionBlock(read, block, error);
  } else {
    *error = ERROR_BAD_EXE_FORMAT;
  }
  if (!found) return false;
  // The block's own length bounds every later query: it must lie within the bytes read.
  uint16_t length = 0;
  if (block->size() >= 2) std::memcpy(&length, block->data(), 2);
  if (length < 6 || length > block->size()) {
    *error = ERROR_RESOURCE_DATA_NOT_FOUND;
    return false;
  }
  block->resize(length);
  return true;
}

// The version block of the named file; sets the last error on failure.
bool FileVersionBlock(LPCWSTR name, std::vector<uint8_t>* block) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = FindLibraryFile(name);
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Any failed open, not just a missing file, is reported as not found.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  Reader read = [fd](uint64_t offset, void* out, size_t size) {
    // A short read counts as a failure; this is the bounds check, as pread returns fewer bytes at
    // the end of the file.
    return pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
  };
  DWORD error = ERROR_SUCCESS;
  bool found = ImageVersionBlock(read, block, &error);
  close(fd);
  if (!found) SetLastError(error);
  return found;
}

// ---- The block's node tree ---------------------------------------------------------------------

struct Node {
  size_t start = 0, end = 0;     // the node's bytes in the block
  std::u16string key;
  size_t value = 0;              // value offset
  size_t valueBytes = 0;
  uint16_t valueLength = 0;      // as stored (characters for text, bytes for binary)
  bool text = false;
  size_t children = 0;           // first child offset
};

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// `size` is the limit for the node: the block's length for the root, the parent's end for a child.
// On failure *node may be partly filled. A node without a value can leave `children` past `end`,
// so callers compare the two before parsing on.
bool ParseNode(const uint8_t* block, size_t size, size_t at, Node* node) {
  if (at + 6 > size) return false;
  uint16_t header[3];
  std::memcpy(header, block + at, sizeof header);
  if (header[0] < 6 || at + header[0] > size) return false;
  node->start = at;
  node->end = at + header[0];
  node->valueLength = header[1];
  node->text = header[2] == 1;
  node->key.clear();
  size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > node->end) return false;
    char16_t c;
    std::memcpy(&c, block + p, 2);
    if (c == 0) break;
    node->key += c;
  }
  // The root key "VS_VERSION_INFO" has 15 characters: 6 + 30 + 2 = 38, so the value starts at 40
  // and, after 52 bytes of fixed info, the children at 92.
  node->value = Align4(p + 2);
  node->valueBytes = node->text ? 2u * header[1] : header[1];
  if (node->valueBytes != 0 && node->value + node->valueBytes > node->end) return false;
  node->children = node->valueBytes == 0 ? node->value : Align4(node->value + node->valueBytes);
  return true;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  return registry::FoldName(a) == registry::FoldName(b);
}

// Writes header, key, value and children in order, then fills in the length, which is known only
// at the end. The leading padding comes before `start`, so it belongs to the parent. Alignment
// counts from the start of the vector, so the root has to be its first content. The length field
// has 16 bits, which limits a node with all its children to 65535 bytes.
void AppendNode(std::vector<uint8_t>* out, const std::u16string& key, const void* value,
                uint16_t valueLength, size_t valueBytes, bool text,
                const std::function<void(std::vector<uint8_t>*)>& children) {
  while (out->size() % 4) out->push_back(0);
  size_t start = out->size();
  uint16_t header[3] = {0, valueLength, static_cast<uint16_t>(text ? 1 : 0)};
  out->insert(out->end(), reinterpret_cast<uint8_t*>(header), reinterpret_cast<uint8_t*>(header) + 6);
  for (char16_t c : key) {
    out->push_back(static_cast<uint8_t>(c & 0xFF));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
  if (valueBytes != 0) {
    while (out->size() % 4) out->push_back(0);
    const uint8_t* v = static_cast<const uint8_t*>(value);
    out->insert(out->end(), v, v + valueBytes);
  }
  if (children) children(out);
  uint16_t length = static_cast<uint16_t>(out->size() - start);
  // Goes through the index, as the inserts may have moved the storage.
  std::memcpy(out->data() + start, &length, 2);
}

}  // namespace

std::vector<uint8_t> BuildVersionBlock(const VersionInfo& info) {
  VS_FIXEDFILEINFO fixed{};
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileVersionMS = info.fileVersionMS;
  fixed.dwFileVersionLS = info.fileVersionLS;
  fixed.dwProductVersionMS = info.productVersionMS;
  fixed.dwProductVersionLS = info.productVersionLS;
  fixed.dwFileFlagsMask = 0x3F;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = info.fileType;
  std::vector<uint8_t> out;
  AppendNode(&out, u"VS_VERSION_INFO", &fixed, sizeof fixed, sizeof fixed, false, [&](std::vector<uint8_t>* o) {
    if (!info.tables.empty()) {
      AppendNode(o, u"StringFileInfo", nullptr, 0, 0, true, [&](std::vector<uint8_t>* o2) {
        for (const auto& table : info.tables) {
          char key[9];
          // Language 0x0409 with code page 0x04B0 gives "040904b0", eight digits plus the
          // terminator.
          std::snprintf(key, sizeof key, "%04x%04x", table.language, table.codePage);
          AppendNode(o2, registry::FromUtf8(key), nullptr, 0, 0, true, [&](std::vector<uint8_t>* o3) {
            for (const auto& [name, value] : table.strings) {
              // The terminator is part of the value and is counted: "1.0" is stored with length 4
              // and 8 bytes.
              std::u16string text = value + u'\0';
              AppendNode(o3, name, text.data(), static_cast<uint16_t>(text.size()), 2 * text.size(), true, nullptr);
            }
          });
        }
      });
    }
    if (info.withTranslation) {
      AppendNode(o, u"VarFileInfo", nullptr, 0, 0, true, [&](std::vector<uint8_t>* o2) {
        std::vector<WORD> words;
        for (const auto& [language, codePage] : info.translations) {
          words.push_back(language);
          words.push_back(codePage);
        }
        // The value is binary, so its length is in bytes: one pair makes 4. With no translations
        // the node has no value, and a query for it fails.
        AppendNode(o2, u"Translation", words.data(), static_cast<uint16_t>(2 * words.size()),
                   2 * words.size(), false, nullptr);
      });
    }
  });
  return out;
}

// Builds a one-section image with the fields PeVersionBlock reads: headers up to 0x200, then the
// section, mapped at 0x1000. The section header runs from 0x148 to 0x170, inside the header area.
std::vector<uint8_t> BuildPeWithVersion(const std::vector<uint8_t>& block) {
  constexpr uint32_t kPe = 0x40, kOptionalSize = 240, kRawOffset = 0x200, kRva = 0x1000;
  // Resource section: three directories (type, name, language) of one entry each, the data
  // entry, then the block.
  std::vector<uint8_t> rsrc(3 * 24 + 16, 0);
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); };
  auto put16 = [](std::vector<uint8_t>& v, size_t at, uint16_t x) { std::memcpy(v.data() + at, &x, 2); };
  // Each level takes 24 bytes, so the directories sit at 0, 24 and 48 and the data entry at 72.
  // The first two targets carry the subdirectory bit; the last does not.
  for (int level = 0; level < 3; ++level) {
    size_t dir = 24u * level;
    put16(rsrc, dir + 14, 1);  // one id entry
    put32(rsrc, dir + 16, level == 0 ? 16 : level == 1 ? 1 : 0x409);
    put32(rsrc, dir + 20, level < 2 ? (0x80000000u | static_cast<uint32_t>(24 * (level + 1))) : 72);
  }
  // rsrc is 88 bytes long at this point, which is where the block will start, giving rva 0x1058;
  // this has to come before the insert.
  put32(rsrc, 72, kRva + static_cast<uint32_t>(rsrc.size()));
  put32(rsrc, 76, static_cast<uint32_t>(block.size()));
  rsrc.insert(rsrc.end(), block.begin(), block.end());
  while (rsrc.size() % 0x200) rsrc.push_back(0);

  std::vector<uint8_t> image(kRawOffset + rsrc.size(), 0);
  std::memcpy(image.data() + kRawOffset, rsrc.data(), rsrc.size());
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, kPe);
  put32(image, kPe, 0x00004550);
  size_t coff = kPe + 4;
  put16(image, coff, 0x8664);            // machine
  put16(image, coff + 2, 1);             // sections
  put16(image, coff + 16, kOptionalSize);
  put16(image, coff + 18, 0x2022);       // executable, large address aware, DLL
  size_t optional = coff + 20;
  put16(image, optional, 0x20B);         // PE32+
  put32(image, optional + 56, kRva + static_cast<uint32_t>(rsrc.size()));  // size of image
  put32(image, optional + 60, kRawOffset);                                  // size of headers
  put32(image, optional + 108, 16);      // data directories
  put32(image, optional + 112 + 16, kRva);
  put32(image, optional + 112 + 20, static_cast<uint32_t>(3 * 24 + 16 + block.size()));
  size_t section = optional + kOptionalSize;
  std::memcpy(image.data() + section, ".rsrc", 5);
  put32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
  put32(image, section + 12, kRva);
  put32(image, section + 16, static_cast<uint32_t>(rsrc.size()));
  put32(image, section + 20, kRawOffset);
  put32(image, section + 36, 0x40000040);  // initialised data, readable
  return image;
}

bool FindVersionBlock(const std::vector<uint8_t>& image, std::vector<uint8_t>* block, DWORD* error) {
  Reader read = [&image](uint64_t offset, void* out, size_t size) {
    // Subtracting after the first test avoids offset + size, which could wrap.
    if (offset > image.size() || size > image.size() - offset) return false;
    std::memcpy(out, image.data() + offset, size);
    return true;
  };
  DWORD ignored = 0;
  return ImageVersionBlock(read, block, error != nullptr ? error : &ignored);
}

}  // namespace vorn::win32

DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle != nullptr) *lpdwHandle = 0;
  std::vector<uint8_t> block;
  if (!vorn::win32::FileVersionBlock(lptstrFilename, &block)) return 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD /*dwHandle*/, DWORD dwLen, LPVOID lpData) {
  if (lpData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<uint8_t> block;
  if (!vorn::win32::FileVersionBlock(lptstrFilename, &block)) return FALSE;
  size_t n = block.size() < dwLen ? block.size() : dwLen;
  std::memcpy(lpData, block.data(), n);
  if (n < block.size()) {
    // A short copy claims only what it holds, so no query reads past the caller's buffer.
    uint16_t length = static_cast<uint16_t>(n);
    // A 60-byte buffer for a larger block gets length 60. The root's fixed info would end at 92,
    // so a later query fails in ParseNode.
    if (n >= 2) std::memcpy(lpData, &length, 2);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// The result points into pBlock, so it is valid only as long as the caller keeps that buffer. The
// length comes back in characters for text and in bytes for binary values.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
  using vorn::win32::Node;
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint8_t* block = static_cast<const uint8_t*>(pBlock);
  uint16_t size = 0;
  std::memcpy(&size, block, 2);
  Node node;
  if (!vorn::win32::ParseNode(block, size, 0, &node)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return FALSE;
  }
  // Walk the path's components down the tree.
  std::u16string path(lpSubBlock);
  // A path of "\" or an empty one stops at the root and so returns the fixed info. Repeated
  // backslashes count as one.
  size_t p = 0;
  while (p < path.size()) {
    while (p < path.size() && path[p] == u'\\') ++p;
    if (p == path.size()) break;
    size_t q = path.find(u'\\', p);
    if (q == std::u16string::npos) q = path.size();
    std::u16string component = path.substr(p, q - p);
    p = q;
    bool found = false;
    Node child;
    // Siblings start on 4-byte boundaries, and each step advances by at least the 6 bytes
    // ParseNode insists on, so the scan ends. Passing node.end keeps a child inside its parent.
    for (size_t at = node.children; at + 6 <= node.end; at = vorn::win32::Align4(child.end)) {
      if (!vorn::win32::ParseNode(block, node.end, at, &child)) break;
      if (vorn::win32::SameKey(child.key, component)) {
        found = true;
        break;
      }
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = child;
  }
  // A container such as StringFileInfo can exist without a value; it is then reported as not
  // found.
  if (node.valueBytes == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *lplpBuffer = const_cast<uint8_t*>(block + node.value);
  if (puLen != nullptr) *puLen = node.text ? node.valueLength : static_cast<UINT>(node.valueBytes);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
