// Events shared between processes: the machine's kernel (in vornhost) and the programs act on the
// same object. An event is a small file of its own: a named one is "$VORN_ROOT/run/obj/<name>"
// (the folder has mode 0700), an unnamed one a file without a name there, handed to another
// process as a descriptor. Both map the file and meet on two words in it: the state, and a
// sequence counted up at every set, on which waiters sleep (a futex; several at once with
// futex_waitv).
//
// A named event lives while a handle of it is open in any process: each handle holds a shared
// lock on the file, and the handle that closes last (it can take the lock alone) removes the
// name. A process that dies lets go of its locks, so its handles no longer count; a file left
// without holders is taken as new by the next create.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vorn::sharedobj {

// The folder of the machine's shared objects, "<machine root>/run/obj", made with mode 0700 when
// missing. Empty (with *error) when it cannot be.
std::string ObjectDirectory(std::string* error = nullptr);

class Event {
 public:
  // Creates the event `name` (empty: unnamed), or opens the one of that name (*existed set, its
  // type and state kept). Null with *error (an errno value) when the file cannot be made.
  static std::shared_ptr<Event> Create(const std::string& name, bool manualReset, bool initialState,
                                       bool* existed = nullptr, int* error = nullptr);
  // Opens the named event; null with ENOENT when there is none.
  static std::shared_ptr<Event> Open(const std::string& name, int* error = nullptr);
  // An event whose descriptor came from another process; takes `fd`. Null when the file is not an
  // event.
  static std::shared_ptr<Event> Adopt(int fd);

  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  bool ManualReset() const { return manualReset_; }

  // Each returns the state before (1 signalled, 0 not).
  long Set();
  long Reset();
  long State() const;
  // A wait is satisfied: true when the event is signalled; an auto-reset event is reset by the
  // one who takes it.
  bool TryTake();
  // Gives back what TryTake took (a wait for all that could not take every event).
  void GiveBack();

  // The word waiters sleep on.
  std::atomic<uint32_t>* SequenceWord() const;

 private:
  Event() = default;
  static std::shared_ptr<Event> Map(int fd, const std::string& name, const std::string& path);

  int fd_ = -1;
  std::string name_;
  std::string path_;  // named: the file's path
  bool manualReset_ = true;
  void* record_ = nullptr;
};

// Sleeps until one of `words` no longer holds its value in `expected` (or a wake reaches it), or
// until `deadline` (CLOCK_MONOTONIC; null: no limit) has passed. False when the deadline passed.
// The words may lie in shared or private memory.
bool WaitForChange(const std::vector<std::atomic<uint32_t>*>& words, const std::vector<uint32_t>& expected,
                   const timespec* deadline);
// Wakes every sleeper on the word.
void WakeAll(std::atomic<uint32_t>* word);

}  // namespace vorn::sharedobj
