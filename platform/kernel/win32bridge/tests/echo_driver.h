#pragma once

#include <memory>
#include <vector>

constexpr unsigned long kEchoCode = 0x1D4C00;  // buffered, sound device type
constexpr unsigned long kPendCode = 0x1D4C04;
// The machine with the echo driver loaded, for as long as the returned object lives.
std::shared_ptr<void> StartEchoMachine();
std::vector<int> EchoMajors();  // major functions in arrival order
size_t EchoLeftovers();         // kernel objects left behind plus rules broken
