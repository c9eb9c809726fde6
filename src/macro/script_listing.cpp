/*
 * Turns a list of steps into indented, readable text in one pass. renderScript tracks the current
 * section and block depth, works out each step's indent from them and hands finished lines to
 * ListingBuilder, which collects them and joins them at the end. The optional line map is filled
 * on the way, so a step must be mapped after any separating blank line and before its own first
 * line is added.
 */
#include "macro/script_listing.h"

#include <optional>

#include "macro/block_header.h"
#include "macro/listing_text.h"
#include "macro/step_line.h"

namespace vel {

namespace {

bool isAsciiSpace(char c) {
    // Tests a fixed ASCII set, so the result does not depend on the locale, and the bytes of
    // non-ASCII characters count as visible.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool hasVisibleChar(const std::string& text) {
    for (char c : text) {
        if (!isAsciiSpace(c)) return true;
    }
    return false;
}

class ListingBuilder {
public:
    explicit ListingBuilder(std::vector<int32_t>* lineMap) : lineMap_(lineMap) {}

    // Adds a blank line only after a line with text, so the listing never starts with one and
    // repeated calls never double it.
    void separate() {
        if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    }

    bool empty() const { return lines_.empty(); }

    // Every text goes through escapeLineBreaks here too, so no step can ever add a line of its own.
    void add(const std::string& indent, std::string_view text) { lines_.push_back(indent + escapeLineBreaks(text)); }

    // The number is that of the next line to be added: with 4 lines present the step maps to 5.
    void mapStep(size_t stepIndex) {
        if (lineMap_ != nullptr) (*lineMap_)[stepIndex] = static_cast<int32_t>(lines_.size() + 1);
    }

    // The blank last line makes the text end in a line break; with no lines at all the result is
    // empty.
    std::string join() {
        separate();
        return joinStrings(lines_, "\n");
    }

private:
    std::vector<std::string> lines_;
    std::vector<int32_t>* lineMap_;
};

void addMovePath(ListingBuilder& out, const std::string& indent, const RecordedEvent& step) {
    out.add(indent, "move_path([");
    for (const PathPoint& point : step.path) {
        out.add(indent, formatPlaceholders("    (%1, %2, %3),", point.x, point.y, formatNumber(point.t)));
    }
    std::vector<std::string> keywords;
    if (step.humanize) addKeywordArg(keywords, "humanize", boolWord(true));
    if (!step.label.empty()) addKeywordArg(keywords, "label", quoteText(step.label));
    out.add(indent, formatPlaceholders("]%1)", keywords.empty() ? std::string() : ", " + joinStrings(keywords, ", ")));
}

}  // namespace

std::string renderScript(const std::vector<RecordedEvent>& steps, std::vector<int32_t>* lineMap) {
    if (lineMap != nullptr) lineMap->assign(steps.size(), 0);
    ListingBuilder out(lineMap);
    std::optional<int32_t> section;
    int depth = 0;

    for (size_t i = 0; i < steps.size(); ++i) {
        const RecordedEvent& step = steps[i];
        bool headerWritten = false;
        // An empty optional differs from any number, so the first step enters here too, even in
        // section 0, which gets no header.
        if (section != step.recordingNode) {
            out.separate();
            if (step.recordingNode >= 1) {
                std::string title = hasVisibleChar(step.componentName)
                                        ? step.componentName
                                        : formatPlaceholders("Recording %1", step.recordingNode);
                out.add("", formatPlaceholders("with section(%1):", quoteText(title)));
                headerWritten = true;
            }
            section = step.recordingNode;
            // A block left open in one section must not indent the next. A loopend that then
            // arrives at depth 0 is ignored by the guard below.
            depth = 0;
        }
        // Section 2 at depth 1 gives 4 + 4 = 8 blanks. A loopstart prints at this indent before
        // depth grows, so its header stays level with the steps around the block.
        const std::string indent(static_cast<size_t>((*section >= 1 ? 4 : 0) + 4 * depth), ' ');

        switch (step.type) {
            case EventType::LoopEnd:
                if (depth > 0) --depth;
                break;
            case EventType::LoopStart:
                // A block gets a blank line before it, except straight under its section header.
                if (!headerWritten) out.separate();
                out.mapStep(i);
                out.add(indent, renderLoopHeader(step));
                ++depth;
                break;
            case EventType::Comment:
                out.mapStep(i);
                out.add(indent, "# " + step.text);
                break;
            default:
                out.mapStep(i);
                if (step.type == EventType::MouseMove && !step.path.empty()) {
                    addMovePath(out, indent, step);
                } else {
                    out.add(indent, renderStep(step));
                }
                break;
        }
    }
    return out.join();
}

}  // namespace vel
