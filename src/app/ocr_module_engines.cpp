// The player's OCR engines come from the module stored in its own file, loaded on the first need to read
// text: Tesseract, the networks and their libraries then cost nothing to a macro that never reads text.
// Linked into the player as an object file, this definition keeps the linked-in engines out.
#include <string>

#include "app/program_module_table.h"
#include "foundation/logger.h"
#include "ocr/ocr_engines.h"
#include "platform/environment_defaults.h"
#include "platform/program_module.h"

namespace vel::ocr {

namespace {

player::ModuleTable<OcrEngines> loadEngines() {
    // The networks' runtime is no system package: the program carries it, and it must be in place before the
    // module that names it is loaded.
    std::string runtimeError;
    if (!platform::loadCarriedLibrary("ONNXRUNTIME", 1, runtimeError) && !runtimeError.empty())
        log(LogLevel::Warn, "the carried ONNX Runtime could not be loaded: " + runtimeError);
    // Tesseract runs its recogniser on OpenMP threads, a team of four that meets at a barrier many times a line.
    // On a busy machine a member that is not scheduled holds up the rest: with one busy loop per core a full-HD
    // read took 11 to 65 s against 1.5 to 3.4 s on one thread, a 300x60 read 0.2 to 1.8 s against 20 to 60 ms;
    // on a quiet machine the team gained nothing measurable. So Tesseract reads on the calling thread alone,
    // and no worker is left behind to wait. The OpenMP library reads the limit only when it is loaded, which
    // loading the module brings about; a limit the user set stays as it is.
    player::ModuleTable<OcrEngines> table;
    platform::withEnvironmentDefaults({{"OMP_THREAD_LIMIT", "1"}}, [&table] {
        table = player::loadModuleTable<OcrEngines>("OCRMODULE", "velmaron_ocr_engines",
                                                    "text recognition is unavailable");
    });
    return table;
}

}  // namespace

const OcrEngines* ocrEngines(std::string* whyNot) {
    static const player::ModuleTable<OcrEngines> loaded = loadEngines();
    return loaded.answer(whyNot);
}

}  // namespace vel::ocr
