// The built-in engine's place in builds that do not carry its networks: it never becomes ready and says
// why in the words of the real engine's failed load, so callers take the same road as with missing models.
#include <mutex>

#include "foundation/logger.h"
#include "ocr/builtin_ocr.h"

namespace vel::ocr {

class OcrPipelineHandle {};

namespace {

BuiltinOcr& state() {
    static BuiltinOcr ocr;
    return ocr;
}

}  // namespace

void loadBuiltinOcr() {
    BuiltinOcr& ocr = state();
    ocr.ready = false;
    ocr.error = "OCR models are missing from this executable";
    log(LogLevel::Error, ocr.error);
}

BuiltinOcr& builtinOcr() {
    static std::once_flag loaded;
    std::call_once(loaded, loadBuiltinOcr);
    return state();
}

ReadResult recognizeBuiltin(const Image& /*picture*/, Point /*offset*/) {
    builtinOcr();
    return {};
}

}  // namespace vel::ocr
