#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "ocr/builtin_ocr.h"
#include "ocr/read_result.h"

namespace vel::ocr {

// The bytes of resource OCRMODEL id, or no bytes when it is absent or unreadable.
using OcrResourceReader = std::function<std::vector<std::uint8_t>(int id)>;

// Resource id from the running program's file.
std::vector<std::uint8_t> readProgramOcrResource(int id);

// The body of loadBuiltinOcr on a given state and resource source, so that tests can start engines from
// models of their choice. Logs and keeps its error text like the process's engine.
void startBuiltinOcr(BuiltinOcr& state, const OcrResourceReader& read);

// The body of recognizeBuiltin on a given state. keyCountWarned goes to true once the character-count warning
// has been logged.
ReadResult recognizeWithEngine(BuiltinOcr& state, const Image& picture, Point offset,
                               std::atomic<bool>& keyCountWarned);

}  // namespace vel::ocr
