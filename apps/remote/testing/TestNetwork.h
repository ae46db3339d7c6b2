// A network of the test's own: the process moves into a new user and network namespace (only
// "lo", brought up, with 192.0.2.7/24 added for subnet broadcasts), so tests may bind the fixed
// ports and broadcast without colliding with each other or reaching any real interface. Children
// started afterwards share it. The process must have no other thread when it enters; it enters
// once and stays.
#pragma once

#include <string>

namespace vorn::testnet {

constexpr char kSubnetAddress[] = "192.0.2.7";
constexpr char kSubnetBroadcast[] = "192.0.2.255";

// True once the process is inside; false with *error when the system refuses.
bool Enter(std::string* error);

}  // namespace vorn::testnet
