#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "macro/recorded_event.h"

namespace vel {

// Where the flow-control steps of one recording lead. Built once per run so that every jump, loop-back
// and chain decision is one hash lookup, whatever the size of the macro.
struct RunIndexes {
    // Collapsed label or section name to step index; a label wins over a section of the same name, and
    // the first step carrying a name wins over later ones.
    std::unordered_map<std::string, int> labels;
    std::unordered_map<int, int> loopEndOf;    // loop start index -> paired loop end index
    std::unordered_map<int, int> loopStartOf;  // loop end index -> paired loop start index
    // "else" / "elif" start -> the if-kind start of the block right before it.
    std::unordered_map<int, int> chainLink;
    // "loopbreak" / "loopcontinue" -> the innermost enclosing real loop (if-blocks are passed over).
    std::unordered_map<int, int> breakTarget;

    // The step a name denotes (white space collapsed first), or -1.
    int labelIndex(std::string_view name) const;
};

RunIndexes buildRunIndexes(const Recording& recording);

// Loops proper: repeat, while_image, while_no_image, while_value, while_color, while_no_color.
bool isLoopKind(LoopKind kind);
// Blocks that can head or continue an if-chain: if_value, if_image, if_no_image, elif, if_color, if_no_color.
bool isIfKind(LoopKind kind);

}  // namespace vel
