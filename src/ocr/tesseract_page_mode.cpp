/*
 * Keeps the mode in a function-local static atomic, initialised on first use, so callers need no
 * lock.
 */
#include "ocr/tesseract_page_mode.h"

#include <atomic>

namespace vel::ocr {

namespace {

std::atomic<int>& defaultPageMode() {
    static std::atomic<int> mode{11};
    return mode;
}

}  // namespace

void setTesseractPageMode(int psm) { defaultPageMode().store(psm); }

int tesseractPageMode() { return defaultPageMode().load(); }

}  // namespace vel::ocr
