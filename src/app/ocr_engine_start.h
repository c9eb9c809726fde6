#pragma once

#include <thread>

#include "macro/recorded_event.h"

namespace vel::player {

// Whether a recording can read text (has a read-text step): only then are the OCR engines started.
bool readsText(const Recording& recording);

// Tesseract runs its recogniser on OpenMP threads, a team of four that meets at a barrier many times a line.
// On a busy machine a member that is not scheduled holds up the rest: with one busy loop per core a full-HD
// read took 11 to 65 s against 1.5 to 3.4 s on one thread, a 300x60 read 0.2 to 1.8 s against 20 to 60 ms;
// on a quiet machine the team gained nothing measurable. So Tesseract reads on the calling thread alone, and
// no worker is left behind to wait. The OpenMP library reads its limit from the environment when it is loaded,
// long after start-up, but the environment may only change before any thread starts: main calls this first.
// A limit the user set stays as it is; the programs a macro starts never see the one set here.
void limitTesseractThreads();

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
