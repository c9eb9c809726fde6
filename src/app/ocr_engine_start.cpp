/*
 * Settles the default OCR engine and page mode on a background thread while reads of text are held
 * back. The constructor sets the hold, choose lifts it once the defaults are in place, and the
 * destructor joins the thread or lifts the hold itself.
 */
#include "app/ocr_engine_start.h"

#include <algorithm>
#include <system_error>

#include "ocr/engine_start_gate.h"
#include "ocr/ocr.h"
#include "platform/processes/environment_defaults.h"

namespace vel::player {

void limitTesseractThreads() { platform::setEnvironmentDefaults({{"OMP_THREAD_LIMIT", "1"}}); }

bool readsText(const Recording& recording) {
    return std::any_of(recording.events.begin(), recording.events.end(),
                       [](const RecordedEvent& step) { return step.type == EventType::ReadText; });
}

OcrEngineStart::OcrEngineStart(bool wanted, int documentEngine, int documentPageMode)
    : wanted_(wanted), documentEngine_(documentEngine), documentPageMode_(documentPageMode) {
    if (wanted_) ocr::holdReadsForEngineStart();
}

OcrEngineStart::~OcrEngineStart() {
    if (thread_.joinable()) {
        thread_.join();
    } else if (wanted_) {  // never started: nothing may wait for it
        ocr::releaseReadsAfterEngineStart();
    }
}

void OcrEngineStart::start() {
    if (!wanted_ || thread_.joinable()) return;
    try {
        // The thread works on this object's members, so the destructor has to join it before they
        // go.
        thread_ = std::thread(&OcrEngineStart::choose, this);
    } catch (const std::system_error&) {  // no thread to be had: choose here
        choose();
    }
}

void OcrEngineStart::choose() {
    // Asking about an engine starts it.
    const int engine = documentEngine_ == ocr::kTesseractEngine ? ocr::kTesseractEngine : ocr::kBuiltinEngine;
    const bool available = ocr::engineAvailable(engine);
    // A document that asks for Tesseract where it is unavailable gets the built-in engine.
    ocr::setDefaultEngine(engine == ocr::kTesseractEngine && available ? ocr::kTesseractEngine : ocr::kBuiltinEngine);
    if (documentPageMode_ != 0) ocr::setPageMode(documentPageMode_);
    // Released last, so that a waiting read finds both choices made.
    ocr::releaseReadsAfterEngineStart();
}

}  // namespace vel::player
