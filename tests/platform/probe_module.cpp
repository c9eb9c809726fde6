// A module for module_probe, built twice with a different answer.
extern "C" __attribute__((visibility("default"))) const char* velmaron_probe() { return PROBE_ANSWER; }
