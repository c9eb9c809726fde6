/*
 * Supplies ocrEngines() with a table of scripted functions, so the OCR layer runs without real
 * engines. The functions look up the one shared FakeOcrEngines at each call, so a test may change
 * readiness, errors or the answer at any time. Reads are logged in calls and return the scripted
 * answer; resetting clears both.
 */
#include "fake_ocr_engines.h"

#include "foundation/image.h"
#include "ocr/ocr_engines.h"

namespace vel::test {

FakeOcrEngines& fakeOcrEngines() {
    static FakeOcrEngines fakes;
    return fakes;
}

FakeOcrEngines& resetFakeOcrEngines() {
    // Assigns to the same object, so references taken earlier stay valid and see the defaults.
    fakeOcrEngines() = FakeOcrEngines{};
    return fakeOcrEngines();
}

ocr::ReadResult linesResult(const std::vector<std::string>& lines) {
    ocr::ReadResult result;
    for (const std::string& line : lines) {
        if (!result.text.empty()) result.text += '\n';
        result.text += line;
        result.lines.push_back({line, Rect{}, 1.0f});
    }
    result.elapsedMs = lines.empty() ? 0.0 : 1.0;
    return result;
}

}  // namespace vel::test

namespace vel::ocr {

namespace {

using test::fakeOcrEngines;

// The caller leaves the picture field empty; it is filled here from the size the engine was really
// given.
ReadResult record(test::FakeOcrEngines::Call call, const Image& picture) {
    call.picture = Rect{0, 0, picture.width, picture.height};
    fakeOcrEngines().calls.push_back(std::move(call));
    return fakeOcrEngines().answer;
}

const OcrEngines kFakes{
    .tesseractReady = [] { return fakeOcrEngines().tesseractReady; },
    .tesseractError = [] { return fakeOcrEngines().tesseractError; },
    .recognizeTesseract =
        [](const Image& picture, Point offset, int pageMode, bool noDictionary, const std::string& whitelist) {
            return record({"tesseract", {}, offset, pageMode, noDictionary, whitelist}, picture);
        },
    .builtinReady = [] { return fakeOcrEngines().builtinReady; },
    .builtinError = [] { return fakeOcrEngines().builtinError; },
    .recognizeBuiltin = [](const Image& picture, Point offset) { return record({"builtin", {}, offset}, picture); },
};

}  // namespace

const OcrEngines* ocrEngines(std::string* whyNot) {
    // whyNot is written only on failure and may be null.
    if (fakeOcrEngines().loaded) return &kFakes;
    if (whyNot != nullptr) *whyNot = fakeOcrEngines().whyNotLoaded;
    return nullptr;
}

}  // namespace vel::ocr
