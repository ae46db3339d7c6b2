/*
 * Formats a line on the caller's stack and passes it to the writer.
 */
#include "RemoteLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "SysExRegisters.h"

namespace {
std::atomic<void (*)(const char*)> programLog{nullptr};
}  // namespace

void CSysExRegisters::SetLogger(void (*logger)(const char* line)) { programLog = logger; }

void RemoteLogLine(const char* line) {
  // Loaded once, so a writer cleared between test and call cannot cause a null call.
  if (auto* log = programLog.load()) log(line);
}

void RemoteLog(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  RemoteLogLine(line);
}
