// A small module for the loader's tests: two exported functions.
extern "C" __attribute__((visibility("default"))) int VornTestAnswer() { return 42; }
extern "C" __attribute__((visibility("default"))) int VornTestTwice(int x) { return 2 * x; }
