// Programs that link the engines (tests, tools, benchmarks) read with the ones built into them.
#include "ocr/ocr_engines.h"

namespace vel::ocr {

const OcrEngines* ocrEngines(std::string* /*whyNot*/) { return &linkedOcrEngines(); }

}  // namespace vel::ocr
