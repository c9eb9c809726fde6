// The built-in OCR inside a module, as the player carries its OCR code: the module test loads this from a
// section of its own program file through a memory file.
#include "ocr/builtin_ocr.h"

extern "C" __attribute__((visibility("default"))) void* velmaron_ocr_probe_read() {
    return reinterpret_cast<void*>(&vel::ocr::recognizeBuiltin);
}
