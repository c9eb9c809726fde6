/*
 * Resolves a recording's names and block structure into index maps in separate passes over the
 * steps. The pairing of block starts and ends must come before the chain pass, which looks up the
 * block that ended just before an else or elif. Unmatched steps simply get no entry.
 */
#include "engine/run_indexes.h"

#include <vector>

#include "foundation/text.h"

namespace vel {

bool isLoopKind(LoopKind kind) {
    switch (kind) {
    case LoopKind::Repeat:
    case LoopKind::WhileImage:
    case LoopKind::WhileNoImage:
    case LoopKind::WhileValue:
    case LoopKind::WhileColor:
    case LoopKind::WhileNoColor:
        return true;
    default:
        return false;
    }
}

bool isIfKind(LoopKind kind) {
    switch (kind) {
    case LoopKind::IfValue:
    case LoopKind::IfImage:
    case LoopKind::IfNoImage:
    case LoopKind::Elif:
    case LoopKind::IfColor:
    case LoopKind::IfNoColor:
        return true;
    default:
        return false;
    }
}

int RunIndexes::labelIndex(std::string_view name) const {
    // Names are collapsed here just as when the map was built, or lookups would miss.
    auto it = labels.find(collapseSpaces(std::string(name)));
    return it == labels.end() ? -1 : it->second;
}

RunIndexes buildRunIndexes(const Recording& recording) {
    const auto& steps = recording.events;
    const int count = static_cast<int>(steps.size());
    RunIndexes indexes;

    for (int i = 0; i < count; ++i) {
        std::string name = collapseSpaces(steps[i].label);
        if (!name.empty()) indexes.labels.try_emplace(std::move(name), i);
    }
    // Sections come second so that a label of the same name keeps its place.
    for (int i = 0; i < count; ++i) {
        std::string name = collapseSpaces(steps[i].componentName);
        if (!name.empty()) indexes.labels.try_emplace(std::move(name), i);
    }

    // A stack pairs each end with the latest open start: starts at 0 and 1 with ends at 2 and 3
    // give 2-1 and 3-0. A stray end is ignored.
    std::vector<int> open;
    for (int i = 0; i < count; ++i) {
        if (steps[i].type == EventType::LoopStart) {
            open.push_back(i);
        } else if (steps[i].type == EventType::LoopEnd && !open.empty()) {
            indexes.loopEndOf[open.back()] = i;
            indexes.loopStartOf[i] = open.back();
            open.pop_back();
        }
    }

    for (int i = 1; i < count; ++i) {
        const RecordedEvent& step = steps[i];
        if (step.type != EventType::LoopStart) continue;
        if (step.loopkind != LoopKind::Else && step.loopkind != LoopKind::Elif) continue;
        // The previous block must end directly before this step. With an if at 0 ending at 4, an
        // else at 5 links to 0; a step in between would break the chain.
        auto previous = indexes.loopStartOf.find(i - 1);
        if (previous == indexes.loopStartOf.end()) continue;
        if (isIfKind(steps[previous->second].loopkind)) indexes.chainLink[i] = previous->second;
    }

    // Starts that were never closed are still on the stack from the pairing pass.
    open.clear();
    for (int i = 0; i < count; ++i) {
        EventType type = steps[i].type;
        if (type == EventType::LoopStart) {
            open.push_back(i);
        } else if (type == EventType::LoopEnd) {
            if (!open.empty()) open.pop_back();
        } else if (type == EventType::LoopBreak || type == EventType::LoopContinue) {
            // Searches from the innermost block outwards: a break at 2 inside an if at 1 and a
            // repeat at 0 maps to 0.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (isLoopKind(steps[*it].loopkind)) {
                    indexes.breakTarget[i] = *it;
                    break;
                }
            }
        }
    }
    return indexes;
}

}  // namespace vel
