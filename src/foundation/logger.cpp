#include "foundation/logger.h"

#include <mutex>

namespace vel {
namespace {

constexpr LogLevel kMinLevel = LogLevel::Info;

struct Logger {
    std::mutex mutex;
    std::vector<LogSink> sinks;
};

Logger& logger() {
    static Logger instance;
    return instance;
}

}  // namespace

void log(LogLevel level, const std::string& message) {
    std::vector<LogSink> sinks;
    {
        Logger& l = logger();
        std::lock_guard lock(l.mutex);
        if (static_cast<std::int32_t>(level) < static_cast<std::int32_t>(kMinLevel)) return;
        if (l.sinks.empty()) return;
        sinks = l.sinks;
    }
    // Sinks run outside the lock so a slow file or a sink that logs cannot block or deadlock other threads.
    for (const LogSink& sink : sinks) sink(level, message);
}

void addLogSink(LogSink sink) {
    if (!sink) return;
    Logger& l = logger();
    std::lock_guard lock(l.mutex);
    l.sinks.push_back(std::move(sink));
}

void clearLogSinks() {
    std::vector<LogSink> old;
    {
        Logger& l = logger();
        std::lock_guard lock(l.mutex);
        old.swap(l.sinks);
    }
    // Destroyed outside the lock: a sink's destructor may close a file or log.
}

std::vector<std::string>& logArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

}  // namespace vel
