/*
 * Reads Windows INF files and carries out their install sections. Opening a file parses it into
 * sections of raw lines, fills the string table and stores the result behind a handle. Installing
 * looks that object up and runs an Install over one section: files first, then registry, then
 * Start Menu items, each only when its flag is set. Fields stay raw until they are used, when Text
 * replaces %names% and takes off quotes. Failures are reported through the last error and a
 * per-thread line number, and work done before a failure stays done.
 */
#include <platform/win32/inf.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <platform/registry.h>
#include <platform/win32/files.h>
#include <platform/win32/handles.h>
#include <platform/win32/shell.h>
#include <platform/win32/sysinfo.h>

namespace vorn::win32 {
namespace {

// Per thread, like the Win32 last error, so InfErrorLine answers for the calling thread. Opening
// and installing both reset it to 0 before they do anything that can fail.
thread_local UINT gErrorLine = 0;

std::string Fold(std::string s) {
  // The cast matters: tolower is undefined for negative values, which bytes above 0x7F become
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

struct Line {
  UINT number = 0;
  std::string key;                  // empty when the line has none
  std::vector<std::string> fields;  // raw: quotes kept, strings not yet replaced
};

struct Section {
  std::string name;
  std::vector<Line> lines;
};

// Filled while the INF is opened and only read afterwards, so the pointers Find returns stay good
// as long as the object lives.
class InfFile : public HandleObject {
 public:
  std::string path;    // as given
  std::string folder;  // the INF's folder, as a Windows path
  std::map<std::string, Section> sections;  // by folded name
  std::map<std::string, std::string> strings;

  const Section* Find(const std::string& name) const {
    auto it = sections.find(Fold(Trim(name)));
    return it == sections.end() ? nullptr : &it->second;
  }
};

// Splits a value at commas outside quotes; each field trimmed, quotes kept.
std::vector<std::string> SplitFields(const std::string& value) {
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  for (char c : value) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.push_back(Trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  // The last field has no comma after it, so it is added here even when empty: a,,b gives three
  // fields and an empty value gives one.
  fields.push_back(Trim(current));
  return fields;
}

// Parses the text; false with the error and line.
bool Parse(const std::string& text, InfFile* inf, DWORD* error, UINT* errorLine) {
  std::istringstream in(text);
  std::string raw;
  UINT number = 0;
  // Points into a std::map, whose elements stay in place while more sections are added.
  Section* section = nullptr;
  std::string pending;
  UINT pendingStart = 0;
  while (std::getline(in, raw)) {
    ++number;
    if (number == 1 && raw.size() >= 3 && static_cast<unsigned char>(raw[0]) == 0xEF) raw = raw.substr(3);  // BOM
    // The comment goes, outside quotes.
    std::string line;
    // Starts afresh on each physical line, before continued lines are joined.
    bool quoted = false;
    for (char c : raw) {
      if (c == '"') quoted = !quoted;
      if (c == ';' && !quoted) break;
      line += c;
    }
    line = Trim(line);
    // Tested after the comment is gone, so a backslash with a comment behind it still continues
    // the line. The parts are joined with nothing added between them.
    if (!line.empty() && line.back() == '\\') {
      if (pending.empty()) pendingStart = number;
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    UINT at = number;
    if (!pending.empty()) {
      line = pending + line;
      at = pendingStart;
      pending.clear();
    }
    if (line.empty()) continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A bracket at position 1 is the empty name [].
      if (close == std::string::npos || close == 1) {
        *error = ERROR_BAD_SECTION_NAME_LINE;
        *errorLine = at;
        return false;
      }
      std::string name = Trim(line.substr(1, close - 1));
      if (name.size() > 255) {
        *error = ERROR_SECTION_NAME_TOO_LONG;
        *errorLine = at;
        return false;
      }
      // A section that appears twice is merged: the second heading finds the first entry and adds
      // its lines there. The lookup key is folded, while name keeps the latest spelling.
      section = &inf->sections[Fold(name)];
      section->name = name;
      continue;
    }
    if (section == nullptr) {
      *error = ERROR_EXPECTED_SECTION_NAME;
      *errorLine = at;
      return false;
    }
    Line entry;
    entry.number = at;
    // "key = value": the first '=' outside quotes.
    size_t eq = std::string::npos;
    quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') quoted = !quoted;
      if (line[i] == '=' && !quoted) {
        eq = i;
        break;
      }
    }
    if (eq != std::string::npos) {
      entry.key = Trim(line.substr(0, eq));
      // Keys are compared with their quotes off, so a key wholly in quotes loses them here.
      if (entry.key.size() >= 2 && entry.key.front() == '"' && entry.key.back() == '"') {
        entry.key = entry.key.substr(1, entry.key.size() - 2);
      }
      entry.fields = SplitFields(line.substr(eq + 1));
    } else {
      // Without an equals sign the whole line is a list of fields and the key stays empty, as in a
      // plain list of files.
      entry.fields = SplitFields(line);
    }
    // An odd count means a quote was left open, which would have hidden the commas after it from
    // SplitFields.
    if (std::count(line.begin(), line.end(), '"') % 2 != 0) {
      *error = ERROR_GENERAL_SYNTAX;
      *errorLine = at;
      return false;
    }
    section->lines.push_back(entry);
  }
  return true;
}

std::string DirectoryOf(const std::string& id, const std::string& sourceRoot);

// A field's text: %name% replaced from [Strings] (%dirid% by the directory's path), quotes taken
// off.
std::string Text(const InfFile& inf, const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c == '"') {
      // A doubled quote gives one quote, unless the second is the field's last character and so
      // closes it. Thus "a""b" gives a"b, while "" gives an empty text.
      if (i + 1 < field.size() && field[i + 1] == '"' && i + 1 != field.size() - 1) {
        out += '"';
        ++i;
      }
      continue;
    }
    if (c == '%') {
      size_t close = field.find('%', i + 1);
      // A percent sign without a partner is kept as plain text.
      if (close == std::string::npos) {
        out += c;
        continue;
      }
      std::string name = field.substr(i + 1, close - i - 1);
      // %% gives a single percent sign.
      if (name.empty()) {
        out += '%';
      } else {
        // A string from [Strings] wins over a directory id of the same name. %01% gives the INF's
        // own folder, even when the install was given another source root. An unknown name stays
        // as written, percent signs included. Replaced text is not scanned again.
        auto it = inf.strings.find(Fold(name));
        std::string folder = std::isdigit(static_cast<unsigned char>(name[0])) ? DirectoryOf(name, inf.folder) : "";
        if (it != inf.strings.end()) out += it->second;
        else if (!folder.empty()) out += folder;
        else out += "%" + name + "%";
      }
      i = close;
      continue;
    }
    out += c;
  }
  return out;
}

// A missing field reads as empty text, so callers can ask for optional fields without checking the
// count.
std::string Field(const InfFile& inf, const Line& line, size_t index) {
  return index < line.fields.size() ? Text(inf, line.fields[index]) : std::string();
}

std::string WindowsFolder() {
  char buffer[MAX_PATH];
  GetWindowsDirectoryA(buffer, sizeof buffer);
  return buffer;
}

std::string ProgramFilesFolder() {
  HKEY key;
  char value[MAX_PATH];
  DWORD size = sizeof value, type = 0;
  std::string folder;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    // The size counts the terminator, so a size of 1 is an empty string and leads to the fallback
    // below.
    if (RegQueryValueExA(key, "ProgramFilesDir", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && size > 1) {
      // Registry strings can be stored without a terminator, so one is added, held inside the
      // buffer by the min.
      value[std::min<DWORD>(size, sizeof value - 1)] = '\0';
      folder = value;
    }
    RegCloseKey(key);
  }
  // The first two characters of the Windows folder are its drive, such as C: from C:\Windows.
  if (folder.empty()) folder = WindowsFolder().substr(0, 2) + "\\Program Files";
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  return folder;
}

// Puts exactly one backslash at the seam when one or neither side has it: C:\A and \b.sys give
// C:\A\b.sys. An empty side adds nothing, not even a separator.
std::string Join(const std::string& a, const std::string& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  return (a.back() == '\\' ? a : a + "\\") + (b.front() == '\\' ? b.substr(1) : b);
}

// The folder of a directory id; empty for one the engine does not know.
std::string DirectoryOf(const std::string& id, const std::string& sourceRoot) {
  char* end = nullptr;
  // The whole id must be a decimal number: 01 reads as 1, while 1x stops at the x and is refused.
  long n = strtol(id.c_str(), &end, 10);
  if (id.empty() || *end != '\0') return {};
  std::string windows = WindowsFolder();
  switch (n) {
    case 1: return sourceRoot;
    case 10: return windows;
    case 11: return windows + "\\System32";
    case 12: return windows + "\\System32\\Drivers";
    case 17: return windows + "\\INF";
    // Only the drive, without a backslash; Join adds that when a name follows.
    case 24: return windows.substr(0, 2);
    case 16419: return windows.substr(0, 2) + "\\ProgramData";
    case 16422: return ProgramFilesFolder();
    case 16427: return ProgramFilesFolder() + "\\Common Files";
    default: return {};
  }
}

bool Fails(DWORD error, UINT line) {
  SetLastError(error);
  gErrorLine = line;
  return false;
}

// Creates a folder and those above it.
void MakeFolders(const std::string& folder) {
  // Starts behind the drive letter and colon. For C:\A\B it tries C:, C:\A and C:\A\B in turn. The
  // results are ignored because a folder that already exists also reports failure.
  for (size_t i = 2; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '\\') CreateDirectoryA(folder.substr(0, i).c_str(), nullptr);
  }
}

// State of one install call. SetupInstallFromInfSectionA fills it by position, so the fields must
// keep their order, and inf is a reference that must outlive it. The bool methods return false
// only after the error and line are set.
struct Install {
  const InfFile& inf;
  HKEY relativeRoot;
  std::string sourceRoot;
  PSP_FILE_CALLBACK_A callback;
  PVOID context;

  // Without a callback the answer is to go ahead.
  UINT Notify(UINT code, UINT_PTR p1, UINT_PTR p2) { return callback ? callback(context, code, p1, p2) : FILEOP_DOIT; }

  // The section names a line of the install section lists ("A,B").
  std::vector<std::string> ListOf(const Line& line) {
    std::vector<std::string> names;
    for (size_t i = 0; i < line.fields.size(); ++i) {
      std::string name = Trim(Field(inf, line, i));
      // Empty names are dropped, which lets FileSections read name[0] without a check.
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }

  // Finds the target folder of a file section: its own entry in [DestinationDirs], or else
  // DefaultDestDir. Neither loop stops at a match, so the last one wins. With Windows in
  // C:\Windows, an entry of 12,Sub gives C:\Windows\System32\Drivers\Sub.
  bool Destination(const std::string& section, UINT lineNo, std::string* folder) {
    const Section* dirs = inf.Find("DestinationDirs");
    const Line* chosen = nullptr;
    if (dirs) {
      for (const Line& l : dirs->lines) {
        if (Fold(l.key) == Fold(section)) chosen = &l;
      }
      if (!chosen) {
        for (const Line& l : dirs->lines) {
          if (Fold(l.key) == "defaultdestdir") chosen = &l;
        }
      }
    }
    if (!chosen) return Fails(ERROR_LINE_NOT_FOUND, lineNo);
    std::string id = Field(inf, *chosen, 0);
    // An id of -1 has no base folder, and the second field is then the full path. An empty base is
    // therefore an error only for other ids.
    std::string base = id == "-1" ? std::string() : DirectoryOf(id, sourceRoot);
    if (base.empty() && id != "-1") return Fails(ERROR_INVALID_DATA, chosen->number);
    *folder = Join(base, Field(inf, *chosen, 1));
    return true;
  }

  // One operation on one file, with the callback's say on errors. False when the callback aborts.
  bool Run(UINT start, UINT end, UINT errorCode, const std::string& target, const std::string& source,
           const std::function<DWORD()>& act) {
    // Holds bare pointers into target and source, so both strings must live until the last Notify.
    FILEPATHS_A paths{target.c_str(), source.c_str(), 0, 0};
    UINT answer = Notify(start, reinterpret_cast<UINT_PTR>(&paths), 0);
    if (answer == FILEOP_ABORT) return Fails(ERROR_CANCELLED, 0);
    // A skipped file is no failure; the queue goes on with the next one.
    if (answer == FILEOP_SKIP) return true;
    // Any answer other than abort or skip means another try. The count keeps a callback that
    // always asks for a retry from looping forever: act runs at most three times, then the file is
    // passed over.
    for (int attempt = 0;; ++attempt) {
      DWORD error = act();
      if (error == 0) {
        Notify(end, reinterpret_cast<UINT_PTR>(&paths), 0);
        return true;
      }
      paths.Win32Error = error;
      answer = Notify(errorCode, reinterpret_cast<UINT_PTR>(&paths), 0);
      if (answer == FILEOP_ABORT) return Fails(ERROR_CANCELLED, 0);
      if (answer == FILEOP_SKIP || attempt >= 2) return true;
    }
  }

  struct Op {
    std::string target, source;
  };

  bool FileSections(const Line& line, bool copy, std::vector<Op>* ops) {
    for (const std::string& name : ListOf(line)) {
      // An @ names one file directly instead of a section. It goes to the default destination
      // under the same name it has in the source root.
      if (copy && name[0] == '@') {
        std::string folder;
        if (!Destination("DefaultDestDir", line.number, &folder)) return false;
        ops->push_back({Join(folder, name.substr(1)), Join(sourceRoot, name.substr(1))});
        continue;
      }
      const Section* files = inf.Find(name);
      if (!files) return Fails(ERROR_SECTION_NOT_FOUND, line.number);
      std::string folder;
      if (!Destination(files->name, line.number, &folder)) return false;
      for (const Line& f : files->lines) {
        std::string target = Field(inf, f, 0);
        if (!f.key.empty()) target = Text(inf, f.key);
        std::string source = Field(inf, f, 1);
        // A line a.sys,b.sys takes b.sys from the source and writes it as a.sys; a.sys alone uses
        // that name for both.
        if (source.empty()) source = target;
        // This is a plain substring test, so a name like a..b.sys is refused as well.
        if (target.empty() || target.find("..") != std::string::npos) return Fails(ERROR_INVALID_DATA, f.number);
        ops->push_back({Join(folder, target), Join(sourceRoot, source)});
      }
    }
    return true;
  }

  bool Files(const Section& install) {
    // Both lists are built in full before any file is touched, so a missing section or bad
    // destination fails with the disk unchanged.
    std::vector<Op> deletes, copies;
    for (const Line& l : install.lines) {
      std::string key = Fold(l.key);
      if (key == "delfiles" && !FileSections(l, false, &deletes)) return false;
      if (key == "copyfiles" && !FileSections(l, true, &copies)) return false;
    }
    if (deletes.empty() && copies.empty()) return true;
    if (Notify(SPFILENOTIFY_STARTQUEUE, 0, 0) == FILEOP_ABORT) return Fails(ERROR_CANCELLED, 0);
    // Deletes run before copies, whatever their order in the INF, so a file on both lists can be
    // replaced by its new copy.
    if (!deletes.empty()) {
      Notify(SPFILENOTIFY_STARTSUBQUEUE, FILEOP_DELETE, deletes.size());
      for (const Op& op : deletes) {
        bool go = Run(SPFILENOTIFY_STARTDELETE, SPFILENOTIFY_ENDDELETE, SPFILENOTIFY_DELETEERROR, op.target, "", [&] {
          if (DeleteFileA(op.target.c_str())) return DWORD{0};
          DWORD error = GetLastError();
          // A file that is already gone counts as deleted and does not reach the error callback.
          return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DWORD{0} : error;
        });
        if (!go) return false;
      }
      Notify(SPFILENOTIFY_ENDSUBQUEUE, FILEOP_DELETE, 0);
    }
    if (!copies.empty()) {
      Notify(SPFILENOTIFY_STARTSUBQUEUE, FILEOP_COPY, copies.size());
      for (const Op& op : copies) {
        bool go = Run(SPFILENOTIFY_STARTCOPY, SPFILENOTIFY_ENDCOPY, SPFILENOTIFY_COPYERROR, op.target, op.source, [&] {
          // The target up to its last backslash is its folder, which CopyFileA does not create.
          // The FALSE below lets the copy replace an existing file.
          MakeFolders(op.target.substr(0, op.target.rfind('\\')));
          return CopyFileA(op.source.c_str(), op.target.c_str(), FALSE) ? DWORD{0} : GetLastError();
        });
        if (!go) return false;
      }
      Notify(SPFILENOTIFY_ENDSUBQUEUE, FILEOP_COPY, 0);
    }
    Notify(SPFILENOTIFY_ENDQUEUE, 1, 0);
    return true;
  }

  // HKR stands for the key the caller passed in. Without one it is refused like an unknown root
  // name.
  bool Root(const std::string& name, UINT lineNo, HKEY* root) {
    std::string n = Fold(name);
    if (n == "hklm") *root = HKEY_LOCAL_MACHINE;
    else if (n == "hkcu") *root = HKEY_CURRENT_USER;
    else if (n == "hkcr") *root = HKEY_CLASSES_ROOT;
    else if (n == "hku") *root = HKEY_USERS;
    else if (n == "hkr" && relativeRoot) *root = relativeRoot;
    else return Fails(ERROR_INVALID_DATA, lineNo);
    return true;
  }

  static LONG DeleteTree(HKEY root, const std::u16string& path) {
    HKEY key;
    LONG status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (status != ERROR_SUCCESS) return status;
    // Room for 255 characters, the longest registry key name, and the terminator.
    char16_t name[256];
    // Asks for index 0 each time, because deleting a subkey moves the next one down. A failed
    // deletion must end the loop, or the same subkey would come up again forever.
    for (;;) {
      DWORD size = 256;
      if (RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      if (DeleteTree(key, name) != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    // Windows refuses to delete a key that still has subkeys, so a failure further down shows up
    // in this status.
    return RegDeleteKeyW(root, path.c_str());
  }

  bool DelReg(const Section& s) {
    for (const Line& l : s.lines) {
      HKEY root;
      if (!Root(Field(inf, l, 0), l.number, &root)) return false;
      std::string subkey = Field(inf, l, 1);
      // A third field names one value to delete, and a missing key or value is ignored. With only
      // root and subkey, the key goes with all its subkeys.
      if (l.fields.size() >= 3) {
        HKEY key;
        if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
          RegDeleteValueA(key, Field(inf, l, 2).c_str());
          RegCloseKey(key);
        }
        continue;
      }
      LONG status = DeleteTree(root, vorn::registry::FromUtf8(subkey));
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return Fails(static_cast<DWORD>(status), l.number);
    }
    return true;
  }

  bool AddReg(const Section& s) {
    for (const Line& l : s.lines) {
      HKEY root;
      if (!Root(Field(inf, l, 0), l.number, &root)) return false;
      std::string subkey = Field(inf, l, 1), name = Field(inf, l, 2);
      // Base 0 accepts 0x10001 as well as decimal. A missing field gives 0, which means a plain
      // string.
      DWORD flags = static_cast<DWORD>(strtoul(Field(inf, l, 3).c_str(), nullptr, 0));
      HKEY key;
      LONG status = RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr,
                                    &key, nullptr);
      if (status != ERROR_SUCCESS) return Fails(static_cast<DWORD>(status), l.number);
      if (flags & 0x10) {  // key only
        RegCloseKey(key);
        continue;
      }
      if ((flags & 0x2) && RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);  // no clobber
        continue;
      }
      std::vector<BYTE> data;
      DWORD type = REG_SZ;
      // Keeps the bits that choose the type and drops modifiers such as 0x2 and 0x10. Flags of
      // 0x10003 thus give kind 0x10001, a DWORD that is written only if the value does not exist
      // yet.
      const DWORD kind = flags & 0xFFFF0001;
      if (kind == 0x10001) {
        type = REG_DWORD;
        DWORD v = static_cast<DWORD>(strtoul(Field(inf, l, 4).c_str(), nullptr, 0));
        data.assign(reinterpret_cast<BYTE*>(&v), reinterpret_cast<BYTE*>(&v) + 4);
      } else if (kind == 0x1) {
        type = REG_BINARY;
        // Each field from the fifth on is one byte in hex: 0a,ff gives two bytes.
        for (size_t i = 4; i < l.fields.size(); ++i) data.push_back(static_cast<BYTE>(strtoul(Field(inf, l, i).c_str(), nullptr, 16)));
      } else if (kind == 0x10000) {
        type = REG_MULTI_SZ;
        for (size_t i = 4; i < l.fields.size(); ++i) {
          std::string v = Field(inf, l, i);
          data.insert(data.end(), v.begin(), v.end());
          data.push_back(0);
        }
        // Each string has its own terminator and the list needs one more: a,b is stored as a, 0,
        // b, 0, 0.
        data.push_back(0);
      } else {
        type = kind == 0x20000 ? REG_EXPAND_SZ : REG_SZ;
        std::string v;
        // SplitFields also cut at unquoted commas inside the text, so they are put back here.
        // Spaces around them are lost: a, b becomes a,b.
        for (size_t i = 4; i < l.fields.size(); ++i) v += (i > 4 ? "," : "") + Field(inf, l, i);
        data.assign(v.begin(), v.end());
        data.push_back(0);
      }
      // An empty name in the INF means the key's default value, passed as null.
      status = RegSetValueExA(key, name.empty() ? nullptr : name.c_str(), 0, type, data.data(),
                              static_cast<DWORD>(data.size()));
      RegCloseKey(key);
      if (status != ERROR_SUCCESS) return Fails(static_cast<DWORD>(status), l.number);
    }
    return true;
  }

  bool Registry(const Section& install) {
    // Two passes over the section, so deletions run before additions whatever their order in the
    // INF. Otherwise a DelReg could remove what an AddReg had just written.
    for (const char* which : {"delreg", "addreg"}) {
      for (const Line& l : install.lines) {
        if (Fold(l.key) != which) continue;
        for (const std::string& name : ListOf(l)) {
          const Section* s = inf.Find(name);
          if (!s) return Fails(ERROR_SECTION_NOT_FOUND, l.number);
          if (!(std::string(which) == "delreg" ? DelReg(*s) : AddReg(*s))) return false;
        }
      }
    }
    return true;
  }

  std::string ProgramsFolder(bool currentUser) {
    std::string drive = WindowsFolder().substr(0, 2);
    if (!currentUser) return drive + "\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    char user[UNLEN + 1];
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) strcpy(user, "User");
    return drive + "\\Users\\" + user + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
  }

  bool ProfileItem(const Section& s) {
    std::string name, subdir, workingDir, iconPath, iconIndex, infoTip, target;
    DWORD flags = 0;
    UINT nameLine = 0;
    // The section is read to the end before anything is changed, so keys may come in any order and
    // a repeated key takes its last value.
    for (const Line& l : s.lines) {
      std::string key = Fold(l.key);
      if (key == "name") {
        name = Field(inf, l, 0);
        nameLine = l.number;
      } else if (key == "subdir") {
        subdir = Field(inf, l, 0);
      } else if (key == "workingdir") {
        workingDir = Field(inf, l, 0);
      } else if (key == "iconpath") {
        iconPath = Field(inf, l, 0);
      } else if (key == "iconindex") {
        iconIndex = Field(inf, l, 0);
      } else if (key == "infotip") {
        infoTip = Field(inf, l, 0);
      } else if (key == "flags") {
        flags = static_cast<DWORD>(strtoul(Field(inf, l, 0).c_str(), nullptr, 0));
      } else if (key == "cmdline") {
        std::string base = DirectoryOf(Field(inf, l, 0), sourceRoot);
        if (base.empty()) return Fails(ERROR_INVALID_DATA, l.number);
        // The fields are directory id, subfolder and file name. With Windows in C:\Windows,
        // 11,,tool.exe gives C:\Windows\System32\tool.exe, since Join passes over the empty
        // subfolder.
        target = Join(Join(base, Field(inf, l, 1)), Field(inf, l, 2));
      }
    }
    // The name becomes a single path component, so it may not hold a backslash; deeper folders
    // belong in subdir.
    if (name.empty() || name.find("..") != std::string::npos || name.find('\\') != std::string::npos ||
        subdir.find("..") != std::string::npos) {
      return Fails(ERROR_INVALID_DATA, nameLine ? nameLine : (s.lines.empty() ? 0 : s.lines[0].number));
    }
    // Flag 0x1 picks the current user's menu over the shared one, 0x2 removes instead of creating,
    // and 0x4 makes the item a folder rather than a link.
    std::string folder = Join(ProgramsFolder(flags & 0x1), subdir);
    const bool remove = flags & 0x2, group = flags & 0x4;
    if (group) {
      std::string path = Join(folder, name);
      if (remove) RemoveDirectoryA(path.c_str());  // only when empty
      else MakeFolders(path);
      return true;
    }
    std::string link = Join(folder, name + ".lnk");
    if (remove) {
      // The result is ignored, so removing a link that is not there succeeds.
      DeleteFileA(link.c_str());
      return true;
    }
    // CreateFileA does not create folders, so the link's folder must exist first.
    MakeFolders(folder);
    std::string text = "[Link]\r\nTarget=" + target + "\r\nWorkingDir=" + workingDir + "\r\nIconPath=" + iconPath +
                       "\r\nIconIndex=" + iconIndex + "\r\nInfoTip=" + infoTip + "\r\n";
    HANDLE h = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fails(GetLastError(), nameLine);
    DWORD written = 0;
    BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    // Read before CloseHandle, which may change the last error.
    DWORD error = GetLastError();
    CloseHandle(h);
    return ok ? true : Fails(error, nameLine);
  }

  bool ProfileItems(const Section& install) {
    for (const Line& l : install.lines) {
      if (Fold(l.key) != "profileitems") continue;
      for (const std::string& name : ListOf(l)) {
        const Section* s = inf.Find(name);
        if (!s) return Fails(ERROR_SECTION_NOT_FOUND, l.number);
        if (!ProfileItem(*s)) return false;
      }
    }
    return true;
  }
};

}  // namespace

UINT InfErrorLine() { return gErrorLine; }

}  // namespace vorn::win32

using vorn::win32::InfFile;

// ErrorLine is optional and set to 0 up front, so it is nonzero only after a parse error. The
// caller owns the returned handle and gives it up through SetupCloseInfFile.
HINF SetupOpenInfFileA(PCSTR FileName, PCSTR /*InfClass*/, DWORD InfStyle, PUINT ErrorLine) {
  if (ErrorLine) *ErrorLine = 0;
  vorn::win32::gErrorLine = 0;
  if (!FileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileA(FileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  std::string text;
  char buffer[8192];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);

  auto inf = std::make_shared<InfFile>();
  inf->path = FileName;
  size_t slash = inf->path.find_last_of('\\');
  // A bare file name leaves the folder empty, and source names then stay relative.
  inf->folder = slash == std::string::npos ? std::string() : inf->path.substr(0, slash);
  DWORD error = 0;
  UINT line = 0;
  if (!vorn::win32::Parse(text, inf.get(), &error, &line)) {
    if (ErrorLine) *ErrorLine = line;
    vorn::win32::gErrorLine = line;
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Strings are expanded in file order, so a value can use those defined above it. A reference to
  // a later one stays as written.
  if (const vorn::win32::Section* strings = inf->Find("Strings")) {
    for (const vorn::win32::Line& l : strings->lines) {
      if (l.key.empty()) continue;
      std::string value;
      for (size_t i = 0; i < l.fields.size(); ++i) value += (i ? "," : "") + vorn::win32::Text(*inf, l.fields[i]);
      inf->strings[vorn::win32::Fold(l.key)] = value;
    }
  }
  // The signature is checked only when the caller asks for this style. It is folded first, so case
  // does not matter.
  if (InfStyle & INF_STYLE_WIN4) {
    std::string signature;
    const vorn::win32::Section* version = inf->Find("Version");
    if (version) {
      for (const vorn::win32::Line& l : version->lines) {
        if (vorn::win32::Fold(l.key) == "signature") signature = vorn::win32::Fold(vorn::win32::Field(*inf, l, 0));
      }
    }
    if (signature != "$windows nt$" && signature != "$chicago$") {
      SetLastError(ERROR_WRONG_INF_STYLE);
      return INVALID_HANDLE_VALUE;
    }
  }
  return vorn::win32::InsertHandle(inf);
}

void SetupCloseInfFile(HINF InfHandle) {
  // The typed lookup comes first, so a handle that does not lead to an InfFile is not closed here.
  if (vorn::win32::LookupHandleAs<InfFile>(InfHandle)) CloseHandle(InfHandle);
}

BOOL SetupInstallFromInfSectionA(HWND, HINF InfHandle, PCSTR SectionName, UINT Flags, HKEY RelativeKeyRoot,
                                 PCSTR SourceRootPath, UINT /*CopyFlags*/, PSP_FILE_CALLBACK_A MsgHandler,
                                 PVOID Context, HDEVINFO, PSP_DEVINFO_DATA) {
  vorn::win32::gErrorLine = 0;
  auto inf = vorn::win32::LookupHandleAs<InfFile>(InfHandle);
  if (!inf) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null section name is reported just like one that is not in the INF.
  const vorn::win32::Section* install = SectionName ? inf->Find(SectionName) : nullptr;
  if (!install) {
    SetLastError(ERROR_SECTION_NOT_FOUND);
    return FALSE;
  }
  // A null or empty source root means the folder the INF was opened from.
  vorn::win32::Install run{*inf, RelativeKeyRoot,
                           SourceRootPath && *SourceRootPath ? std::string(SourceRootPath) : inf->folder, MsgHandler,
                           Context};
  // The stages run in this order and the first failure ends the call, with the error and line
  // already set by Fails.
  if ((Flags & SPINST_FILES) && !run.Files(*install)) return FALSE;
  if ((Flags & SPINST_REGISTRY) && !run.Registry(*install)) return FALSE;
  if ((Flags & SPINST_PROFILEITEMS) && !run.ProfileItems(*install)) return FALSE;
  // Clears errors left by steps that may fail without harm, such as deleting a file that is
  // already gone.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
