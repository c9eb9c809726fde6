/*
 * Puts the Tesseract and built-in functions into one table that lives as long as the process; the
 * captureless lambdas turn state fields into plain function pointers.
 */
#include "ocr/ocr_engines.h"

#include "ocr/builtin_ocr.h"
#include "ocr/tesseract_ocr.h"

namespace vel::ocr {

const OcrEngines& linkedOcrEngines() {
    static const OcrEngines engines{
        .tesseractReady = &tesseractReady,
        .tesseractError = &tesseractError,
        .recognizeTesseract = &recognizeTesseract,
        .builtinReady = [] { return builtinOcr().ready; },
        .builtinError = [] { return builtinOcr().error; },
        .recognizeBuiltin = &recognizeBuiltin,
    };
    return engines;
}

}  // namespace vel::ocr
