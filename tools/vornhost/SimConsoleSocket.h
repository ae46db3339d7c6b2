// Where the simulation console of a machine root listens, and how a request and its answer look:
// the request is one line "CARD COMMAND ARG..."; the answer a line with the exit status ("0" or
// "1"), then the output text, and the host closes the connection.
#pragma once

#include <string>

namespace vornhost {

// A folder of its own, mode 0700, so that only the machine's user reaches the cards.
inline std::string SimConsoleDirectory(const std::string& root) { return root + "/run/sim"; }
inline std::string SimConsolePath(const std::string& root) { return SimConsoleDirectory(root) + "/console"; }

}  // namespace vornhost
