#pragma once

#include <memory>
#include <string>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "ocr/read_result.h"

namespace vel::ocr {

class OcrPipelineHandle;

// The built-in engine's state: one per process, made on first use and never freed.
struct BuiltinOcr {
    std::unique_ptr<OcrPipelineHandle> handle;  // absent until the models loaded
    bool ready = false;
    std::string error;  // why the start failed; empty when it succeeded
};

// The process's engine, loaded exactly once (concurrent first callers wait for that load).
BuiltinOcr& builtinOcr();

// Loads the models from the program's resources into the state.
void loadBuiltinOcr();

// Reads the picture; `offset` is added to every line box.
ReadResult recognizeBuiltin(const Image& picture, Point offset);

}  // namespace vel::ocr
