#pragma once

#include <memory>
#include <string>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "ocr/read_result.h"

namespace vel::ocr {

class OcrPipelineHandle;

// The built-in engine's state: one per process, loaded on first use and never freed.
struct BuiltinOcr {
    BuiltinOcr();
    ~BuiltinOcr();
    BuiltinOcr(const BuiltinOcr&) = delete;
    BuiltinOcr& operator=(const BuiltinOcr&) = delete;

    std::unique_ptr<OcrPipelineHandle> handle;
    bool ready = false;
    // Why the engine did not start; empty when it did.
    std::string error;
};

// The process's engine, loaded exactly once (concurrent first callers wait for that one load). Any thread.
BuiltinOcr& builtinOcr();

// Loads the models (resources OCRMODEL 1 to 4 of the program file) into the process's state. builtinOcr calls
// it once; nothing else should.
void loadBuiltinOcr();

// Reads the picture's text; every line box is moved by offset. The empty result when the engine is not ready
// or the picture is empty; never throws. Reads of several threads run one after another.
ReadResult recognizeBuiltin(const Image& picture, Point offset);

}  // namespace vel::ocr
