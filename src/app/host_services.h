#pragma once

// The player's process-wide services as its modules reach them. A module links its own copies of the static
// libraries it uses, and each copy would bring its own function-local statics: a second logger that no sink
// is ever given to, a page mode that start-up never sets, a second set of per-thread sleep state. In a module,
// every file that holds such state is replaced whole by one that forwards to this table (hosted_services.cpp),
// which the loader hands to the module before it calls anything else in it.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/picture_decoders.h"

namespace vel::player {

// Plain function pointers, one per operation of those files: the player and its modules are built together,
// so both sides agree on every signature.
struct HostServices {
    // foundation/logger.h
    void (*log)(LogLevel level, const std::string& message);
    void (*addLogSink)(LogSink sink);
    void (*clearLogSinks)();
    std::vector<std::string>& (*logArguments)();
    // ocr/tesseract_page_mode.h
    void (*setTesseractPageMode)(int psm);
    int (*tesseractPageMode)();
    // platform/monotonic_sleep.h: per-thread state, so the calls themselves cross, not an address
    bool (*sleepMonotonicUs)(std::int64_t microseconds);
    bool (*threadSleepPrepared)();
    std::int64_t (*threadTimerSlackNs)();
    // foundation/picture_decoders.h: the player's own picture module, so that a module which reaches the image
    // codec (the OCR module's diagnostic pictures) links no GIF, TIFF or WebP library and no decoders of its own
    const PictureDecoders* (*pictureDecoders)(std::string* whyNot);
};

// The services of this program: the ones it hands to each module it loads.
const HostServices& hostServices();

// The function by which a module takes the table, exported by every module that links hosted_services.cpp:
// `extern "C" void velmaron_use_host_services(const HostServices*)`.
inline constexpr const char* kUseHostServicesFunction = "velmaron_use_host_services";
using UseHostServices = void (*)(const HostServices*);

}  // namespace vel::player
