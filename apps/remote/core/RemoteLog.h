// The remote program's log: one line at a time, to the writer the program sets
// (CSysExRegisters::SetLogger); without one, lines go nowhere. Any thread may log.
#pragma once

void RemoteLogLine(const char* line);
// printf-style; the line is cut at 511 characters.
void RemoteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
