/*
 * Hands the whole program to Run and returns its exit code.
 */
#include "QMixerOptions.h"

int main() { return qmixeroptions::Run(nullptr); }
