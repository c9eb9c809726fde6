// Builds a recording from the input bytes and checks that the listing keeps one line per step: every
// mapped line number rises, lies inside the listing, and no carriage return gets through.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "macro/script_listing.h"

namespace {

// Reads past the end give 0 instead of failing, so a step begun on the last input byte is still
// filled in completely. The bytes are borrowed, not copied.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::string text() {
        std::string out;
        // The length byte is reduced to 0 to 11, so 14 asks for two characters; the text is
        // shorter if the input ends first.
        for (size_t n = byte() % 12; n > 0 && !done(); --n) out += static_cast<char>(byte());
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteReader in(data, size);
    std::vector<vel::RecordedEvent> steps;
    // Each pass consumes at least one byte, so the loop ends even without the cap of 200 steps.
    while (!in.done() && steps.size() < 200) {
        vel::RecordedEvent e;
        // The remainder keeps the cast inside the range of event types, whatever the byte.
        e.type = static_cast<vel::EventType>(in.byte() % vel::kEventTypeCount);
        e.loopkind = static_cast<vel::LoopKind>(in.byte() % (vel::kLoopKindMax + 1));
        e.recordingNode = in.byte() % 3;
        e.componentName = in.text();
        e.label = in.text();
        e.text = in.text();
        e.var = in.text();
        e.intovar = in.text();
        e.imagex = in.text();
        e.xe = in.text();
        e.rgnx = in.text();
        e.aitemp = in.text();
        e.band.enabled = (in.byte() & 1) != 0;
        if ((in.byte() & 3) == 0) e.path.push_back({1, 2, 0.5});
        steps.push_back(std::move(e));
    }
    std::vector<int32_t> lineMap;
    const std::string listing = vel::renderScript(steps, &lineMap);
    if (listing.find('\r') != std::string::npos) std::abort();
    int32_t lineCount = 0;
    for (char c : listing) lineCount += c == '\n' ? 1 : 0;
    int32_t previous = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        // A loop end has no line of its own: it must map to 0, and it leaves the previous line
        // number as it was.
        if (steps[i].type == vel::EventType::LoopEnd) {
            if (lineMap[i] != 0) std::abort();
            continue;
        }
        if (lineMap[i] <= previous || lineMap[i] > lineCount) std::abort();
        previous = lineMap[i];
    }
    return 0;
}
