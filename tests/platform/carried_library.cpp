// A tiny shared library for the carried-library tests: the program carries it, the system does not have it.
extern "C" __attribute__((visibility("default"))) int vel_carried_answer() { return 42; }
