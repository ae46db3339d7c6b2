// What the tools share about the running machine: its root option and its devices file.
#pragma once

#include <string>
#include <vector>

namespace vornctl {

// A leading "--root DIR" chooses the machine root (VORN_ROOT) and leaves the arguments.
void TakeRootOption(std::vector<std::string>* args);

// The devices file of the running host, or false with a message (on stderr, after `tool`) when
// none runs.
bool ReadDevicesFile(const char* tool, std::string* text);

// FILTER as `vornctl devices` lists it: NAME (the first card's), CARD:NAME, or the filter's device
// (anything with a '#'). False with a message when the host runs no such filter.
bool FindFilter(const char* tool, const std::string& filter, std::string* device);

}  // namespace vornctl
