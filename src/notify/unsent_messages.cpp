#include "notify/unsent_messages.h"

#include <atomic>

#include "foundation/logger.h"

namespace vel::notify {

namespace {

std::atomic<UnsentMessageHandler> unsentHandler{nullptr};

}  // namespace

void tellUnsent(const std::string& line) {
    log(LogLevel::Warn, line);
    if (UnsentMessageHandler handler = unsentHandler.load()) handler(line);
}

void setUnsentMessageHandler(UnsentMessageHandler handler) { unsentHandler.store(handler); }

}  // namespace vel::notify
