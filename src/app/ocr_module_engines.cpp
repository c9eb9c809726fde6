// The player's OCR engines come from the module stored in its own file, loaded on the first need to read
// text: Tesseract, the networks and their libraries then cost nothing to a macro that never reads text.
// Linked into the player as an object file, this definition keeps the linked-in engines out.
#include <string>

#include "foundation/logger.h"
#include "ocr/ocr_engines.h"
#include "platform/program_module.h"

namespace vel::ocr {

namespace {

struct LoadedEngines {
    const OcrEngines* engines = nullptr;
    std::string error;
};

const LoadedEngines& loadedEngines() {
    static const LoadedEngines loaded = [] {
        LoadedEngines result;
        // The networks' runtime is no system package: the program carries it, and it must be in place before
        // the module that names it is loaded.
        std::string runtimeError;
        if (!platform::loadCarriedLibrary("ONNXRUNTIME", 1, runtimeError) && !runtimeError.empty())
            log(LogLevel::Warn, "the carried ONNX Runtime could not be loaded: " + runtimeError);
        void* entry = platform::loadProgramModuleFunction("OCRMODULE", 1, "velmaron_ocr_engines", result.error);
        if (entry == nullptr) {
            log(LogLevel::Error, "text recognition is unavailable: " + result.error);
            return result;
        }
        result.engines = reinterpret_cast<const OcrEngines* (*)()>(entry)();
        return result;
    }();
    return loaded;
}

}  // namespace

const OcrEngines* ocrEngines(std::string* whyNot) {
    const LoadedEngines& loaded = loadedEngines();
    if (loaded.engines == nullptr && whyNot != nullptr) *whyNot = loaded.error;
    return loaded.engines;
}

}  // namespace vel::ocr
