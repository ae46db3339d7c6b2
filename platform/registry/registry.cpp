/*
 * Keeps a tree of keys, their typed values and an event log in three SQLite tables, and turns
 * SQLite result codes into Status. Paths are split and folded, then Resolve walks them row by row
 * through ChildOf, following links, to an id that later calls take. Writers open a Transaction,
 * which holds mu_ and starts a database transaction or a savepoint by nesting depth; an early
 * return rolls it back through the destructor. Readers take just the mutex. The path builders,
 * base keys and machine root serve one process-wide Store that Machine opens on demand and
 * ResetMachine closes.
 */
#include "platform/registry.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vorn::registry {

// Returns string literals, so the caller frees nothing; a number outside the enum gives "?".
const char* StatusName(Status s) {
  switch (s) {
    case Status::Ok: return "Ok";
    case Status::NotFound: return "NotFound";
    case Status::KeyDeleted: return "KeyDeleted";
    case Status::HasSubkeys: return "HasSubkeys";
    case Status::NoMoreItems: return "NoMoreItems";
    case Status::InvalidArgument: return "InvalidArgument";
    case Status::Busy: return "Busy";
    case Status::IoError: return "IoError";
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// Text helpers

std::string ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    // A high surrogate joins the low one right after it: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600. A surrogate without its partner falls through unchanged and takes the
    // three-byte form, which FromUtf8 turns back into the same unit, so such names survive the
    // round trip through the database.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    uint32_t c;
    size_t n;
    // The lead byte gives the sequence length n and the first payload bits. A byte that fits no
    // lead pattern, such as a stray continuation byte, becomes one U+FFFD and the scan moves on by
    // one byte.
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out += u'\uFFFD'; ++i; continue; }
    // A sequence cut off by the end of the input gives one U+FFFD and ends the conversion, so the
    // loop below can't read past s.
    if (i + n > s.size()) { out += u'\uFFFD'; break; }
    // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Maps one unit to one unit, so the length stays the same; characters outside the ranges below are
// kept as they are. The result is stored in the fold columns and their UNIQUE constraints rest on
// it: after a change to this mapping, rows written under the old one might no longer be found.
std::u16string FoldName(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) {
    // The exclusions have no capital at the same distance: 0xF7 is the division sign, and 0x3C2
    // (final sigma) would land on the unassigned 0x3A2. The last Cyrillic range sits 0x50 above
    // its capitals, so 0x451 becomes 0x401.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0x430 && c <= 0x44F) c = static_cast<char16_t>(c - 0x20);
    else if (c >= 0x450 && c <= 0x45F) c = static_cast<char16_t>(c - 0x50);
  }
  return out;
}

namespace {

int64_t NowFileTime() {
  using namespace std::chrono;
  // 100 ns units between 1601-01-01 and 1970-01-01.
  constexpr int64_t kEpochDelta = 116444736000000000LL;
  // The clock counts from 1970 in nanoseconds; it is divided down to 100 ns units first because
  // kEpochDelta is already in them.
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return kEpochDelta + ns / 100;
}

std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t i = 0;
  // Each turn takes the text up to the next backslash or the end and drops it when empty, so
  // "\A\\B\" gives A and B, and "" or "\" gives no parts. An empty result makes Resolve return the
  // parent itself.
  while (i <= path.size()) {
    size_t j = path.find(u'\\', i);
    if (j == std::u16string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Statements

struct Store::Stmt {
  // A failed prepare is kept in rc and comes back from Step, so callers check one result, after
  // binding. With st null, the binds and the finalize do nothing harmful.
  Stmt(sqlite3* db, const char* sql) {
    rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  }
  ~Stmt() { sqlite3_finalize(st); }
  // Parameters count from 1, while the columns read by Int, Text and Blob count from 0. Returning
  // *this lets the binds be chained.
  Stmt& Bind(int i, int64_t v) { sqlite3_bind_int64(st, i, v); return *this; }
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. This is needed because the UTF-16 overload
    // passes a temporary string that is gone before Step runs. An empty string is bound as empty
    // text, not NULL, which the NOT NULL name columns require.
    sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, std::u16string_view v) { return Bind(i, ToUtf8(v)); }
  Stmt& BindBlob(int i, const void* p, size_t n) {
    // A null pointer would bind NULL and break the NOT NULL blob columns, so empty data is bound
    // as a zero-length blob through the non-null "".
    sqlite3_bind_blob(st, i, n ? p : "", static_cast<int>(n), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindNull(int i) { sqlite3_bind_null(st, i); return *this; }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return rc == SQLITE_OK ? sqlite3_step(st) : rc; }
  int64_t Int(int c) { return sqlite3_column_int64(st, c); }
  bool IsNull(int c) { return sqlite3_column_type(st, c) == SQLITE_NULL; }
  std::u16string Text(int c) {
    // The text pointer is fetched before the byte count, since the fetch may convert the column
    // and change its length. NULL reads as an empty string; callers that must tell the two apart
    // use IsNull.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
    return p ? FromUtf8(std::string_view(p, sqlite3_column_bytes(st, c))) : std::u16string();
  }
  std::vector<uint8_t> Blob(int c) {
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; both give an empty
    // vector.
    auto p = static_cast<const uint8_t*>(sqlite3_column_blob(st, c));
    int n = sqlite3_column_bytes(st, c);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }
  sqlite3_stmt* st = nullptr;
  int rc;
};

// Expects primary result codes, which SQLite returns unless extended codes are switched on for the
// connection; an extended busy code would end up as IoError.
static Status FromSqlite(int rc) {
  switch (rc) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return Status::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Status::Busy;
    default: return Status::IoError;
  }
}

// ---------------------------------------------------------------------------------------------
// Store

Store::Store(const std::string& path) : path_(path) {
  // The store and its journal files are the owner's only: made so before SQLite opens it (its
  // journal files take the database's mode), or narrowed when an older store was wider.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::string file = path + suffix;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0) {
      // The mask can only take rights away, and a file of another user is left alone.
      if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) chmod(file.c_str(), st.st_mode & 0600);
    } else if (*suffix == '\0') {
      // Just the database itself is created here; SQLite makes the side files when it needs them.
      // A failed open is ignored because sqlite3_open_v2 then reports the problem.
      int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
    }
  }
  int rc = sqlite3_open_v2(path.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // SQLite can hand back a handle even when opening fails. It carries the message and must be
  // closed here, as the destructor doesn't run for an object whose constructor throws.
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("registry: cannot open " + path + ": " + msg);
  }
  // Set before the first statement, so that the switch to WAL and the setup below also wait, up to
  // 30 seconds, for another process.
  sqlite3_busy_timeout(db_, 30000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  // The tables declare no foreign keys; the delete methods remove values and sub-keys themselves.
  Exec("PRAGMA foreign_keys=OFF");
  {
    Transaction t(*this);
    Exec(
        "CREATE TABLE IF NOT EXISTS keys ("
        " id INTEGER PRIMARY KEY, parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
        " volatile INTEGER NOT NULL DEFAULT 0, link TEXT, last_write INTEGER NOT NULL DEFAULT 0,"
        " UNIQUE(parent, fold))");
    Exec(
        "CREATE TABLE IF NOT EXISTS vals ("
        " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL, type INTEGER NOT NULL,"
        " data BLOB NOT NULL, UNIQUE(key, fold))");
    // AUTOINCREMENT keeps ids rising even after the log is emptied, so a reader's last seen id
    // stays valid as the argument of ReadEvents.
    Exec(
        "CREATE TABLE IF NOT EXISTS eventlog ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, source TEXT NOT NULL,"
        " error_code INTEGER NOT NULL, unique_value INTEGER NOT NULL, final_status INTEGER NOT NULL,"
        " strings BLOB NOT NULL, packet BLOB NOT NULL)");
    // The root must have id 1 to match kRoot. Its parent 0 names no row, and OR IGNORE keeps the
    // existing row when the database is opened again.
    Exec("INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES (1, 0, '', '')");
    if (t.Commit() != Status::Ok) {
      // Commit has already marked t as done, so its destructor doesn't use the closed handle while
      // the exception unwinds.
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("registry: cannot set up " + path);
    }
  }
  layout::EnsureBaseKeys(*this);
}

Store::~Store() {
  if (db_) sqlite3_close(db_);
}

Status Store::Exec(const char* sql) {
  return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr));
}

// IMMEDIATE takes the write lock at the start. A transaction that read first and asked for the
// lock later could fail when another process had written in between. Deeper levels use savepoints
// named by depth (s1, s2 ...), because SQLite doesn't nest BEGIN.
Status Store::Begin(int depth) {
  if (depth == 0) return Exec("BEGIN IMMEDIATE");
  std::string sp = "SAVEPOINT s" + std::to_string(depth);
  return Exec(sp.c_str());
}

Status Store::End(int depth, bool commit) {
  if (depth == 0) return Exec(commit ? "COMMIT" : "ROLLBACK");
  std::string n = "s" + std::to_string(depth);
  // ROLLBACK TO undoes the changes but leaves the savepoint on the stack, so the RELEASE below is
  // needed in both cases.
  if (!commit) Exec(("ROLLBACK TO " + n).c_str());
  return Exec(("RELEASE " + n).c_str());
}

// lock_ is declared before depth_ and so is taken first: the store's depth_ may be read and
// changed only under mu_. The mutex is recursive, so the same thread can nest transactions. A
// constructor has no Status to return, so a failed Begin is kept in begun_ for Commit to report.
Store::Transaction::Transaction(Store& store) : store_(store), lock_(store.mu_) {
  depth_ = store_.depth_++;
  begun_ = store_.Begin(depth_);
}

Store::Transaction::~Transaction() {
  // Runs on every early return in the writers. Statements declared after the Transaction are
  // destroyed before it, so they are finalized by the time of the rollback. The mutex is released
  // last, with lock_.
  if (!done_) {
    if (begun_ == Status::Ok) store_.End(depth_, false);
    --store_.depth_;
  }
}

Status Store::Transaction::Commit() {
  // A Transaction can be committed once; a second call changes nothing. The mutex stays held after
  // Commit until the object is destroyed.
  if (done_) return Status::InvalidArgument;
  done_ = true;
  --store_.depth_;
  if (begun_ != Status::Ok) return begun_;
  Status s = store_.End(depth_, true);
  // A failed COMMIT can leave the transaction open, and with done_ set the destructor won't undo
  // it, so it is rolled back here.
  if (s != Status::Ok) store_.End(depth_, false);
  return s;
}

Status Store::KeyExists(KeyId key) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Stmt q(db_, "SELECT 1 FROM keys WHERE id = ?");
  q.Bind(1, key);
  int rc = q.Step();
  if (rc == SQLITE_ROW) return Status::Ok;
  // No row means the id is no longer in use, which callers holding an old id see as KeyDeleted
  // rather than NotFound.
  return rc == SQLITE_DONE ? Status::KeyDeleted : FromSqlite(rc);
}

Status Store::ChildOf(KeyId parent, const std::u16string& name, KeyId* out, std::u16string* link) {
  Stmt q(db_, "SELECT id, link FROM keys WHERE parent = ? AND fold = ?");
  // The lookup uses the folded name, so "System" finds a key created as "SYSTEM". An empty link on
  // return means an ordinary key; both outputs are set only with Ok.
  q.Bind(1, parent).Bind(2, FoldName(name));
  int rc = q.Step();
  if (rc == SQLITE_DONE) return Status::NotFound;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *out = q.Int(0);
  *link = q.IsNull(1) ? std::u16string() : q.Text(1);
  return Status::Ok;
}

Status Store::Touch(KeyId key) {
  Stmt u(db_, "UPDATE keys SET last_write = ? WHERE id = ?");
  u.Bind(1, NowFileTime()).Bind(2, key);
  return FromSqlite(u.Step());
}

// Walks from parent one component at a time, with cur as the key reached so far. Callers hold mu_,
// and with create set also a Transaction, so that a failure halfway leaves no half-made path.
// *created is only ever set to true here; the caller sets it to false first.
Status Store::Resolve(KeyId parent, std::u16string_view path, bool create, bool isVolatile,
                      KeyId* out, bool* created, int linkDepth) {
  // Bounds links that lead to links: a link to itself passes depths 0 to 16 and fails at 17. Two
  // separate links in one path don't add up, as each starts from the depth of this call.
  if (linkDepth > 16) return Status::InvalidArgument;
  if (Status s = KeyExists(parent); s != Status::Ok) return s;
  KeyId cur = parent;
  for (const auto& part : SplitPath(path)) {
    KeyId child = 0;
    std::u16string link;
    Status s = ChildOf(cur, part, &child, &link);
    if (s == Status::NotFound) {
      if (!create) return Status::NotFound;
      Stmt ins(db_, "INSERT INTO keys(parent, name, fold, volatile, last_write) VALUES (?,?,?,?,?)");
      ins.Bind(1, cur).Bind(2, part).Bind(3, FoldName(part)).Bind(4, isVolatile ? 1 : 0)
          .Bind(5, NowFileTime());
      if (int rc = ins.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
      // The row id belongs to the connection, so it must be read before another insert; mu_ keeps
      // other threads out. Touch only updates a row and doesn't disturb it.
      child = sqlite3_last_insert_rowid(db_);
      Touch(cur);
      if (created) *created = true;
    } else if (s != Status::Ok) {
      return s;
    } else if (!link.empty()) {
      // A link's target is resolved from the root, whatever the parent was, and with create set a
      // missing target is made. This holds for the last component too: opening CurrentControlSet
      // gives the id of ControlSet001, and deleting by that id deletes the target, not the link.
      Status ls = Resolve(kRoot, link, create, isVolatile, &child, created, linkDepth + 1);
      if (ls != Status::Ok) return ls;
    }
    cur = child;
  }
  *out = cur;
  return Status::Ok;
}

Status Store::OpenKey(KeyId parent, std::u16string_view path, KeyId* out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return Resolve(parent, path, false, false, out, nullptr, 0);
}

Status Store::CreateKey(KeyId parent, std::u16string_view path, CreateResult* out, bool isVolatile) {
  Transaction t(*this);
  CreateResult r;
  Status s = Resolve(parent, path, true, isVolatile, &r.key, &r.created, 0);
  if (s != Status::Ok) return s;
  s = t.Commit();
  // The result is handed over only after the commit, so the caller never gets an id that was
  // rolled back. A null out is allowed.
  if (s == Status::Ok && out) *out = r;
  return s;
}

Status Store::CreateLink(std::u16string_view path, std::u16string_view target) {
  auto parts = SplitPath(path);
  // An empty target is refused because ChildOf reports an empty link for an ordinary key, so the
  // link would have no effect.
  if (parts.empty() || target.empty()) return Status::InvalidArgument;
  Transaction t(*this);
  std::u16string parentPath;
  // Rebuilds the path without its last component: \A\B\C gives \A\B, and \C gives an empty path,
  // which resolves to the root.
  for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += u"\\" + parts[i];
  KeyId parent;
  Status s = Resolve(kRoot, parentPath, true, false, &parent, nullptr, 0);
  if (s != Status::Ok) return s;
  KeyId child;
  std::u16string link;
  // The last component is looked up with ChildOf, not Resolve, so an existing link is pointed
  // elsewhere instead of being followed. The target isn't checked here; a missing one shows when
  // the link is opened.
  s = ChildOf(parent, parts.back(), &child, &link);
  if (s == Status::Ok) {
    Stmt u(db_, "UPDATE keys SET link = ? WHERE id = ?");
    u.Bind(1, target).Bind(2, child);
    if (int rc = u.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  } else if (s == Status::NotFound) {
    Stmt ins(db_, "INSERT INTO keys(parent, name, fold, link, last_write) VALUES (?,?,?,?,?)");
    ins.Bind(1, parent).Bind(2, parts.back()).Bind(3, FoldName(parts.back())).Bind(4, target)
        .Bind(5, NowFileTime());
    if (int rc = ins.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  } else {
    return s;
  }
  return t.Commit();
}

Status Store::DeleteKey(KeyId key) {
  if (key == kRoot) return Status::InvalidArgument;
  Transaction t(*this);
  if (Status s = KeyExists(key); s != Status::Ok) return s;
  {
    Stmt q(db_, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    q.Bind(1, key);
    // Links count as sub-keys too, since they are rows with this parent.
    if (q.Step() == SQLITE_ROW) return Status::HasSubkeys;
  }
  // The parent must be read while the row still exists; Touch needs it after the delete.
  int64_t parent = 0;
  {
    Stmt q(db_, "SELECT parent FROM keys WHERE id = ?");
    q.Bind(1, key);
    if (q.Step() == SQLITE_ROW) parent = q.Int(0);
  }
  Stmt dv(db_, "DELETE FROM vals WHERE key = ?");
  dv.Bind(1, key);
  if (int rc = dv.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  Stmt dk(db_, "DELETE FROM keys WHERE id = ?");
  dk.Bind(1, key);
  if (int rc = dk.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  Touch(parent);
  return t.Commit();
}

// Deletes depth first, children before their parent. It opens no transaction of its own, so the
// caller must hold one for the whole tree to go or stay together. Only the parent column is
// followed: a link inside the tree is removed, its target is kept.
Status Store::DeleteTreeLocked(KeyId key) {
  // The ids are gathered first and the query is finalized before the recursion, so no rows are
  // deleted under a running SELECT on the same table.
  std::vector<KeyId> children;
  {
    Stmt q(db_, "SELECT id FROM keys WHERE parent = ?");
    q.Bind(1, key);
    while (q.Step() == SQLITE_ROW) children.push_back(q.Int(0));
  }
  for (KeyId c : children) {
    if (Status s = DeleteTreeLocked(c); s != Status::Ok) return s;
  }
  Stmt dv(db_, "DELETE FROM vals WHERE key = ?");
  dv.Bind(1, key);
  if (int rc = dv.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  Stmt dk(db_, "DELETE FROM keys WHERE id = ?");
  dk.Bind(1, key);
  return FromSqlite(dk.Step());
}

Status Store::DeleteTree(KeyId key) {
  if (key == kRoot) return Status::InvalidArgument;
  Transaction t(*this);
  if (Status s = KeyExists(key); s != Status::Ok) return s;
  if (Status s = DeleteTreeLocked(key); s != Status::Ok) return s;
  return t.Commit();
}

Status Store::QueryKey(KeyId key, KeyInfo* out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  KeyInfo info;
  {
    Stmt q(db_, "SELECT name, last_write, volatile FROM keys WHERE id = ?");
    q.Bind(1, key);
    int rc = q.Step();
    if (rc == SQLITE_DONE) return Status::KeyDeleted;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    info.name = q.Text(0);
    info.lastWriteTime = q.Int(1);
    info.isVolatile = q.Int(2) != 0;
  }
  {
    // max over no rows is NULL, so coalesce turns it into 0 for a key without sub-keys; the values
    // query below does the same.
    Stmt q(db_, "SELECT count(*), coalesce(max(length(name)), 0) FROM keys WHERE parent = ?");
    q.Bind(1, key);
    if (q.Step() == SQLITE_ROW) {
      info.subkeys = static_cast<uint32_t>(q.Int(0));
      info.maxSubkeyNameChars = static_cast<uint32_t>(q.Int(1));
    }
  }
  {
    Stmt q(db_,
           "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0)"
           " FROM vals WHERE key = ?");
    q.Bind(1, key);
    if (q.Step() == SQLITE_ROW) {
      info.values = static_cast<uint32_t>(q.Int(0));
      info.maxValueNameChars = static_cast<uint32_t>(q.Int(1));
      info.maxValueDataBytes = static_cast<uint32_t>(q.Int(2));
    }
  }
  // out is filled only when the key was found, and may be null to ask just for the status.
  if (out) *out = std::move(info);
  return Status::Ok;
}

Status Store::KeyPath(KeyId key, std::u16string* out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::u16string path;
  KeyId cur = key;
  for (int guard = 0; cur != kRoot; ++guard) {
    // Stops the climb after 513 rows, so a loop in the parent column ends in IoError instead of
    // running forever.
    if (guard > 512) return Status::IoError;
    Stmt q(db_, "SELECT parent, name FROM keys WHERE id = ?");
    q.Bind(1, cur);
    int rc = q.Step();
    if (rc == SQLITE_DONE) return Status::KeyDeleted;
    if (rc != SQLITE_ROW) return FromSqlite(rc);
    // The climb goes upwards, so each name is put in front: "\SYSTEM", then "\MACHINE\SYSTEM",
    // then "\REGISTRY\MACHINE\SYSTEM". Names of links don't appear, because an id opened through a
    // link is that of its target.
    path = u"\\" + q.Text(1) + path;
    cur = q.Int(0);
  }
  *out = path.empty() ? u"\\" : path;
  return Status::Ok;
}

Status Store::EnumKey(KeyId key, uint32_t index, std::u16string* name) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // Without this check a deleted key would look like one with no sub-keys and give NoMoreItems.
  if (Status s = KeyExists(key); s != Status::Ok) return s;
  // The index is a position in the list at the time of the call. Deleting item 0 moves item 1 to
  // index 0, so a caller that deletes while enumerating should stay at index 0 or go from the end.
  Stmt q(db_, "SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
  q.Bind(1, key).Bind(2, index);
  int rc = q.Step();
  if (rc == SQLITE_DONE) return Status::NoMoreItems;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *name = q.Text(0);
  return Status::Ok;
}

Status Store::EnumValue(KeyId key, uint32_t index, Value* out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (Status s = KeyExists(key); s != Status::Ok) return s;
  // SetValue updates an existing row in place, so overwriting a value keeps its rowid and its
  // position here.
  Stmt q(db_, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid LIMIT 1 OFFSET ?");
  q.Bind(1, key).Bind(2, index);
  int rc = q.Step();
  if (rc == SQLITE_DONE) return Status::NoMoreItems;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  out->name = q.Text(0);
  out->type = static_cast<uint32_t>(q.Int(1));
  out->data = q.Blob(2);
  return Status::Ok;
}

Status Store::SetValue(KeyId key, std::u16string_view name, uint32_t type, const void* data, size_t size) {
  // SQLite takes the blob size as an int, so more than 0x7FFFFFFF bytes is refused before the cast
  // in BindBlob. Null data is accepted only with size 0.
  if (size > 0x7FFFFFFF || (size && !data)) return Status::InvalidArgument;
  Transaction t(*this);
  if (Status s = KeyExists(key); s != Status::Ok) return s;
  std::u16string fold = FoldName(name);
  // Updating first keeps the name's original case and the row's place in EnumValue; replacing the
  // row would lose both.
  Stmt u(db_, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND fold = ?");
  u.Bind(1, type).BindBlob(2, data, size).Bind(3, key).Bind(4, fold);
  if (int rc = u.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  // Counts the rows matched by the update, even if the new data equals the old, so 0 means the
  // value doesn't exist yet. It must be read before Touch, whose own UPDATE resets the count.
  if (sqlite3_changes(db_) == 0) {
    Stmt ins(db_, "INSERT INTO vals(key, name, fold, type, data) VALUES (?,?,?,?,?)");
    ins.Bind(1, key).Bind(2, name).Bind(3, fold).Bind(4, type).BindBlob(5, data, size);
    if (int rc = ins.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  }
  Touch(key);
  return t.Commit();
}

Status Store::QueryValue(KeyId key, std::u16string_view name, Value* out) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  Stmt q(db_, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?");
  q.Bind(1, key).Bind(2, FoldName(name));
  int rc = q.Step();
  if (rc == SQLITE_DONE) {
    // The key is checked only after a miss, to tell a missing value from a deleted key; a hit
    // costs one query.
    Status ks = KeyExists(key);
    return ks == Status::Ok ? Status::NotFound : ks;
  }
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  if (out) {
    out->name = q.Text(0);
    out->type = static_cast<uint32_t>(q.Int(1));
    out->data = q.Blob(2);
  }
  return Status::Ok;
}

Status Store::DeleteValue(KeyId key, std::u16string_view name) {
  Transaction t(*this);
  if (Status s = KeyExists(key); s != Status::Ok) return s;
  Stmt d(db_, "DELETE FROM vals WHERE key = ? AND fold = ?");
  d.Bind(1, key).Bind(2, FoldName(name));
  if (int rc = d.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  // Leaving here rolls back a transaction that changed nothing, and the key's write time stays as
  // it was.
  if (sqlite3_changes(db_) == 0) return Status::NotFound;
  Touch(key);
  return t.Commit();
}

Status Store::SetDword(KeyId key, std::u16string_view name, uint32_t v) {
  // Little-endian whatever the host's byte order: 0x12345678 is stored as 78 56 34 12.
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return SetValue(key, name, kRegDword, b, 4);
}

// Stores UTF-16LE with a two-byte terminator: "AB" becomes 41 00 42 00 00 00, 6 bytes, and an
// empty string 2 bytes. The size given to SetValue includes the terminator.
Status Store::SetString(KeyId key, std::u16string_view name, std::u16string_view s) {
  std::vector<uint8_t> b;
  b.reserve((s.size() + 1) * 2);
  for (char16_t c : s) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(static_cast<uint8_t>(c >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return SetValue(key, name, kRegSz, b.data(), b.size());
}

Status Store::ClearVolatileKeys() {
  Transaction t(*this);
  std::vector<KeyId> ids;
  {
    // Only the top of each volatile sub-tree: everything below a volatile key is volatile too.
    Stmt q(db_,
           "SELECT k.id FROM keys k LEFT JOIN keys p ON p.id = k.parent"
           " WHERE k.volatile = 1 AND (p.volatile IS NULL OR p.volatile = 0)");
    while (q.Step() == SQLITE_ROW) ids.push_back(q.Int(0));
  }
  // The ids were collected before the first delete, and DeleteTreeLocked takes everything below
  // each one. One failure rolls back the whole clearing.
  for (KeyId id : ids) {
    if (Status s = DeleteTreeLocked(id); s != Status::Ok) return s;
  }
  return t.Commit();
}

// ---------------------------------------------------------------------------------------------
// Event log

Status Store::AppendEvent(EventRecord* r) {
  // The strings are packed into one blob as UTF-16LE, each ended by a zero unit: "A" and "" become
  // 41 00 00 00 00 00. ReadEvents splits at those zeros, so a string must not contain one itself.
  std::vector<uint8_t> strings;
  for (const auto& s : r->strings) {
    for (char16_t c : s) {
      strings.push_back(static_cast<uint8_t>(c));
      strings.push_back(static_cast<uint8_t>(c >> 8));
    }
    strings.push_back(0);
    strings.push_back(0);
  }
  Transaction t(*this);
  // A time of 0 means "now", and the chosen time is written back into the caller's record.
  if (r->time == 0) r->time = NowFileTime();
  Stmt ins(db_,
           "INSERT INTO eventlog(time, source, error_code, unique_value, final_status, strings, packet)"
           " VALUES (?,?,?,?,?,?,?)");
  ins.Bind(1, r->time).Bind(2, r->source).Bind(3, r->errorCode).Bind(4, r->uniqueValue)
      .Bind(5, r->finalStatus).BindBlob(6, strings.data(), strings.size())
      .BindBlob(7, r->packet.data(), r->packet.size());
  if (int rc = ins.Step(); rc != SQLITE_DONE) return FromSqlite(rc);
  // Set before the commit, so the caller may rely on the id only when the result is Ok.
  r->id = sqlite3_last_insert_rowid(db_);
  return t.Commit();
}

std::vector<EventRecord> Store::ReadEvents(int64_t afterId) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  std::vector<EventRecord> out;
  Stmt q(db_,
         "SELECT id, time, source, error_code, unique_value, final_status, strings, packet"
         " FROM eventlog WHERE id > ? ORDER BY id");
  // afterId is exclusive: passing the id of the last event read gives just the newer ones, and 0
  // gives the whole log.
  q.Bind(1, afterId);
  while (q.Step() == SQLITE_ROW) {
    EventRecord r;
    r.id = q.Int(0);
    r.time = q.Int(1);
    r.source = q.Text(2);
    r.errorCode = static_cast<uint32_t>(q.Int(3));
    r.uniqueValue = static_cast<uint32_t>(q.Int(4));
    r.finalStatus = static_cast<uint32_t>(q.Int(5));
    auto b = q.Blob(6);
    std::u16string cur;
    // Takes two bytes at a time, low byte first; a zero unit closes the current string, so an
    // empty string is kept as an entry of its own.
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
      char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
      if (c == 0) {
        r.strings.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    r.packet = q.Blob(7);
    out.push_back(std::move(r));
  }
  return out;
}

Status Store::ClearEvents() {
  Transaction t(*this);
  Exec("DELETE FROM eventlog");
  return t.Commit();
}

// ---------------------------------------------------------------------------------------------
// Layout

namespace layout {

// Names ControlSet001 directly instead of going through CurrentControlSet, so the path also works
// before the link exists. The builders here only join text; they neither create nor check a key.
std::u16string ServiceKey(std::u16string_view service) {
  return u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\services\\" + std::u16string(service);
}

std::u16string DeviceInstanceKey(std::u16string_view instanceId) {
  // Backslashes in the id become key levels: PCI\VEN_1234&DEV_0020\4&1&0 lies three levels below
  // Enum.
  return u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum\\" + std::u16string(instanceId);
}

std::u16string DeviceParametersKey(std::u16string_view instanceId) {
  return DeviceInstanceKey(instanceId) + u"\\Device Parameters";
}

std::u16string DriverKey(std::u16string_view classGuid, uint32_t index) {
  char num[8];
  // The remainder keeps the number at four digits, so it fits num with its null: 7 gives "0007".
  // Indexes of 10000 and up wrap, 12345 to "2345", so distinct keys need an index below 10000.
  snprintf(num, sizeof num, "%04u", index % 10000);
  return u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Class\\" + std::u16string(classGuid) +
         u"\\" + FromUtf8(num);
}

Status EnsureBaseKeys(Store& store) {
  Store::Transaction t(store);
  KeyId k;
  // The link is made last and in the same transaction as the other keys, so finding it means the
  // layout is complete. As OpenKey follows it, a missing ControlSet001 also leads to the creation
  // below.
  if (store.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet", &k) == Status::Ok) {
    return t.Commit();
  }
  for (const char16_t* p :
       {u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\services",
        u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum",
        u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Control\\Class",
        u"\\REGISTRY\\MACHINE\\SOFTWARE", u"\\REGISTRY\\USER"}) {
    if (Status s = store.CreateKey(kRoot, p, nullptr); s != Status::Ok) return s;
  }
  Status s = store.CreateLink(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet",
                              u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001");
  if (s != Status::Ok) return s;
  return t.Commit();
}

}  // namespace layout

// ---------------------------------------------------------------------------------------------
// Machine root

namespace {

// A folder of the owner's only: made with mode 0700, or narrowed to it when it is ours and wider.
bool OwnerOnlyDirectory(const std::string& dir, std::string* error) {
  // EEXIST is also what mkdir reports when a plain file has the name, so the stat below decides
  // whether it is a folder.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = std::string("cannot be created: ") + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "is not a folder";
    return false;
  }
  if ((st.st_mode & 077) != 0 && st.st_uid == geteuid()) chmod(dir.c_str(), st.st_mode & 0700);
  return true;
}

}  // namespace

bool PrepareMachineRoot(const std::string& root, std::string* error) {
  std::error_code ec;
  std::filesystem::path parent = std::filesystem::path(root).parent_path();
  // The error code is ignored: when the parents can't be made, the mkdir of root fails next and
  // supplies the message. The parents get the default mode; only root and run are narrowed.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (!OwnerOnlyDirectory(root, error)) return false;
  std::string run = root + "/run";
  if (!OwnerOnlyDirectory(run, nullptr) || access(run.c_str(), W_OK | X_OK) != 0) {
    if (error) *error = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  return true;
}

std::string MachineRoot() {
  std::string root = MachineRootPath();
  // The path is returned even when the preparation fails; for Machine the failure then shows as
  // the exception from Store's constructor.
  PrepareMachineRoot(root, nullptr);
  return root;
}

std::string MachineRootPath() {
  std::string root;
  // A variable that is set but empty counts as unset. With none of the three usable, the result is
  // /tmp/.local/share/vorn.
  if (const char* r = getenv("VORN_ROOT"); r && *r) {
    root = r;
  } else if (const char* x = getenv("XDG_DATA_HOME"); x && *x) {
    root = std::string(x) + "/vorn";
  } else {
    const char* h = getenv("HOME");
    root = std::string(h && *h ? h : "/tmp") + "/.local/share/vorn";
  }
  return root;
}

namespace {
// Guards the pointer gMachine, not the work done on the store, which has its own mutex.
std::mutex gMachineMu;
std::unique_ptr<Store> gMachine;
}  // namespace

Store& Machine() {
  std::lock_guard<std::mutex> lock(gMachineMu);
  // If the constructor throws, gMachine stays empty and the next call tries again. The root is
  // looked up only at this point, so a later change of VORN_ROOT takes effect after ResetMachine.
  if (!gMachine) gMachine = std::make_unique<Store>(MachineRoot() + "/registry.db");
  return *gMachine;
}

// Destroys the store, so references obtained from Machine earlier are dangling afterwards; no
// thread may still be using one.
void ResetMachine() {
  std::lock_guard<std::mutex> lock(gMachineMu);
  gMachine.reset();
}

ScopedTestRoot::ScopedTestRoot() {
  // Remembers whether the variable was set at all, since an empty value and a missing one are
  // restored differently.
  if (const char* r = getenv("VORN_ROOT")) {
    hadOldRoot_ = true;
    oldRoot_ = r;
  }
  std::string base = getenv("TMPDIR") && *getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp";
  std::string tmpl = base + "/vorn-test-XXXXXX";
  // mkdtemp writes the generated name over the X's, so it needs a writable, null-terminated copy.
  // It creates the folder with mode 0700.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  if (!mkdtemp(buf.data())) throw std::runtime_error("cannot make a test root under " + base);
  path_ = buf.data();
  setenv("VORN_ROOT", path_.c_str(), 1);
  // Closes a store opened on the previous root, so the next Machine call opens a database in the
  // new folder.
  ResetMachine();
}

ScopedTestRoot::~ScopedTestRoot() {
  // The store is closed first, so the database isn't open while its files are removed. The error
  // code overload keeps a failed removal from throwing out of the destructor.
  ResetMachine();
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (hadOldRoot_) setenv("VORN_ROOT", oldRoot_.c_str(), 1);
  else unsetenv("VORN_ROOT");
}

}  // namespace vorn::registry
