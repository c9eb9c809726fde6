// The module side of the player's services: linked into a module as an object file, so the static libraries'
// own definitions of these functions, and the statics behind them, are never pulled into the module. Each
// definition forwards to the player's; a module's state-holding file must be replaced here whole, or the link
// fails on the functions defined twice.
#include "app/host_services.h"
#include "foundation/picture_decoders.h"
#include "ocr/tesseract_page_mode.h"
#include "platform/system/monotonic_sleep.h"

namespace vel::player {
namespace {

// Set by the loader before it calls anything else in the module, and never changed after.
const HostServices* host = nullptr;

}  // namespace
}  // namespace vel::player

extern "C" __attribute__((visibility("default"))) void velmaron_use_host_services(
    const vel::player::HostServices* services) {
    vel::player::host = services;
}

namespace vel {

void log(LogLevel level, const std::string& message) { player::host->log(level, message); }

void addLogSink(LogSink sink) { player::host->addLogSink(std::move(sink)); }

void clearLogSinks() { player::host->clearLogSinks(); }

std::vector<std::string>& logArguments() { return player::host->logArguments(); }

const PictureDecoders* pictureDecoders(std::string* whyNot) { return player::host->pictureDecoders(whyNot); }

}  // namespace vel

namespace vel::ocr {

void setTesseractPageMode(int psm) { player::host->setTesseractPageMode(psm); }

int tesseractPageMode() { return player::host->tesseractPageMode(); }

}  // namespace vel::ocr

namespace vel::platform {

bool sleepMonotonicUs(std::int64_t microseconds) { return player::host->sleepMonotonicUs(microseconds); }

bool threadSleepPrepared() { return player::host->threadSleepPrepared(); }

std::int64_t threadTimerSlackNs() { return player::host->threadTimerSlackNs(); }

}  // namespace vel::platform
