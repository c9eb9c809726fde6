// The player's OCR engines come from the module stored in its own file, loaded on the first need to read
// text: Tesseract, the networks and their libraries then cost nothing to a macro that never reads text.
// Linked into the player as an object file, this definition keeps the linked-in engines out.
#include <string>

#include "app/program_module_table.h"
#include "foundation/logger.h"
#include "ocr/ocr_engines.h"
#include "platform/files/program_module.h"

namespace vel::ocr {

namespace {

player::ModuleTable<OcrEngines> loadEngines() {
    // The networks' runtime is no system package: the program carries it, and it must be in place before the
    // module that names it is loaded.
    std::string runtimeError;
    if (!platform::loadCarriedLibrary("ONNXRUNTIME", 1, runtimeError) && !runtimeError.empty())
        log(LogLevel::Warn, "the carried ONNX Runtime could not be loaded: " + runtimeError);
    // Tesseract's thread limit is in the environment by now (limitTesseractThreads, from main): the OpenMP
    // library reads it when it is loaded, which loading the module brings about.
    return player::loadModuleTable<OcrEngines>("OCRMODULE", "velmaron_ocr_engines", "text recognition is unavailable");
}

}  // namespace

const OcrEngines* ocrEngines(std::string* whyNot) {
    static const player::ModuleTable<OcrEngines> loaded = loadEngines();
    return loaded.answer(whyNot);
}

}  // namespace vel::ocr
