#pragma once

#include <thread>

#include "macro/recorded_event.h"

namespace vel::player {

// Whether a recording can read text (has a read-text step): only then are the OCR engines started.
bool readsText(const Recording& recording);

// The start-up choice of the OCR engine and page mode from the document, run on a thread of its own beside
// the run's first steps: the engines' start (loading their module and data) takes far longer than a macro's
// first steps. From construction until the choice is made, reads of text wait for it.
class OcrEngineStart {
public:
    // `wanted` is false for a macro that never reads text: nothing is held or started then.
    OcrEngineStart(bool wanted, int documentEngine, int documentPageMode);
    OcrEngineStart(const OcrEngineStart&) = delete;
    OcrEngineStart& operator=(const OcrEngineStart&) = delete;
    ~OcrEngineStart();  // waits for a start under way

    void start();

private:
    void choose();

    bool wanted_;
    int documentEngine_;
    int documentPageMode_;
    std::thread thread_;
};

}  // namespace vel::player
