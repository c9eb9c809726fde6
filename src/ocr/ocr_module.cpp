// The OCR engines as a module: the player stores it inside its own program file and loads it on the first
// need to read text.
#include "ocr/ocr_engines.h"

extern "C" __attribute__((visibility("default"))) const vel::ocr::OcrEngines* velmaron_ocr_engines() {
    return &vel::ocr::linkedOcrEngines();
}
