#pragma once

// Test plugins planted where a player must not look for code: loading one leaves a file
// "<the plugin's path>.loaded" beside it, whatever the loader then makes of the plugin.
#include <dlfcn.h>

#include <cstdio>

namespace {

void markAnchor() {}

struct MarkOnLoad {
    MarkOnLoad() {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&markAnchor), &info) == 0 || info.dli_fname == nullptr) return;
        char path[4096];
        std::snprintf(path, sizeof path, "%s.loaded", info.dli_fname);
        if (std::FILE* file = std::fopen(path, "a")) {
            std::fputs("loaded\n", file);
            std::fclose(file);
        }
    }
} markOnLoad;

}  // namespace
