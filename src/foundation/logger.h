#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vel {

// Values are fixed: log lines and diagnostics refer to them by number.
enum class LogLevel : std::int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR", or "?" for any other value. Defined here so that logger.cpp holds only the
// logger's state and the calls on it: the player's modules replace that file whole with calls into the player.
constexpr const char* logLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return "INFO";
        case LogLevel::Warn: return "WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "?";
}

// Receives every line at or above the logger's minimum level, on the thread that logged it, outside the
// logger's lock. An empty callable is no sink.
using LogSink = std::function<void(LogLevel, const std::string&)>;

// The process-wide logger: drops lines below INFO and hands the others to every sink in the order they were
// added. Never fails; with no sink the line is dropped. Any thread.
void log(LogLevel level, const std::string& message);

// Adds a sink unless it is empty; it takes effect from the next line logged. Any thread.
void addLogSink(LogSink sink);

// Removes every sink: for shut-down and for tests that install their own sinks.
void clearLogSinks();

// Process-wide arguments that can switch file logging on ("--log", any case). Fill it before the first
// makeFileSink call, which reads it once; nothing in the player fills it.
std::vector<std::string>& logArguments();

// Process-wide diagnostics word: any non-zero value switches file logging on; single bits (0x4, 0x8, 0x10,
// 0x80) switch on extra diagnostic log lines. 0 unless a build sets it.
inline std::atomic<std::uint32_t> diagnosticsFlags{0};

}  // namespace vel
