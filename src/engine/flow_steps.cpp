// Jumps, loops, conditions, break and continue: the steps the run carries out itself.
#include "engine/flow_steps.h"

#include "engine/flow_limits.h"
#include "engine/player.h"
#include "engine/run_state.h"

namespace vel {

namespace {

// Covers the while and the if forms alike; callers use isIfKind where the two must differ.
bool isImageKind(LoopKind kind) {
    return kind == LoopKind::WhileImage || kind == LoopKind::WhileNoImage || kind == LoopKind::IfImage ||
           kind == LoopKind::IfNoImage;
}

bool isColorKind(LoopKind kind) {
    return kind == LoopKind::WhileColor || kind == LoopKind::WhileNoColor || kind == LoopKind::IfColor ||
           kind == LoopKind::IfNoColor;
}

// The "No" kinds run the same screen search as their partners, and screenCondition turns the
// answer round afterwards.
bool isNegated(LoopKind kind) {
    return kind == LoopKind::WhileNoImage || kind == LoopKind::IfNoImage || kind == LoopKind::WhileNoColor ||
           kind == LoopKind::IfNoColor;
}

// The screen condition of an image or colour head. False in `ok` when the run must end: it was stopped,
// or the condition reported an error. Only an error of this condition counts: `failed` may still hold
// one that the run went on after.
bool screenCondition(Player& player, RunState& run, const RecordedEvent& head, bool& ok) {
    ok = false;
    if (!player.running.load()) return false;
    // Compares the number of stored errors before and after the search, because a plain false from
    // it could also mean that the condition doesn't hold.
    const uint64_t errorsBefore = player.errorsStored();
    bool holds = isImageKind(head.loopkind) ? player.imageCondition(run, head) : player.colorCondition(run, head);
    if (player.errorsStored() != errorsBefore) return false;
    ok = true;
    return isNegated(head.loopkind) ? !holds : holds;
}

// Tells whether the branch linked to this one recorded a taken chain. A missing link or flag
// counts as not taken, so an else without one runs its block.
bool chainTaken(const RunState& run, int start) {
    auto link = run.indexes.chainLink.find(start);
    if (link == run.indexes.chainLink.end()) return false;
    auto flag = run.chainFlags.find(link->second);
    return flag != run.chainFlags.end() && flag->second;
}

// Decides whether the block is entered. Entering leaves the cursor on the head, and skipping moves
// it to the block's end. The cursor advances after the step, so a skipped block's end step isn't
// run and can't loop back. False is returned when a condition couldn't be decided.
bool loopStart(Player& player, RunState& run, const RecordedEvent& step) {
    const int w = run.cursor;
    auto end = run.indexes.loopEndOf.find(w);
    // A head without a matching end does nothing, and the run goes on with the next step.
    if (end == run.indexes.loopEndOf.end()) return true;

    bool enter = true;
    const LoopKind kind = step.loopkind;
    if (kind == LoopKind::Repeat) {
        int count = step.count < 1 ? 0 : step.count;
        // Set anew each time the head is run, so an inner loop gets its full count on each pass of
        // the outer one. A count below 1 becomes 0 and skips the block.
        run.repeatCounters[w] = count;
        enter = count > 0;
    } else if (kind == LoopKind::WhileValue || kind == LoopKind::IfValue) {
        if (!player.valueCondition(step, enter)) return false;
        if (kind == LoopKind::IfValue) run.chainFlags[w] = enter;
    } else if (kind == LoopKind::Else) {
        enter = !chainTaken(run, w);
    } else if (kind == LoopKind::Elif) {
        if (chainTaken(run, w)) {
            enter = false;
            // The flag means that the chain is settled, not that this block ran. A later branch
            // linked to this one then sees it as taken too, and this condition isn't evaluated at
            // all.
            run.chainFlags[w] = true;
        } else {
            if (!player.valueCondition(step, enter)) return false;
            run.chainFlags[w] = enter;
        }
    } else if (isImageKind(kind) || isColorKind(kind)) {
        bool ok = false;
        enter = screenCondition(player, run, step, ok);
        if (!ok) return false;
        if (isIfKind(kind)) run.chainFlags[w] = enter;
    }
    if (!enter) run.cursor = end->second;
    return true;
}

// Decides at the end of a block whether to go round again. Looping back puts the cursor on the
// head, which then advances into the body, so the head step isn't run again. That is why while
// conditions are tested here a second time and why the repeat counter isn't refilled.
bool loopEnd(Player& player, RunState& run, const RecordedEvent&) {
    const int w = run.cursor;
    auto start = run.indexes.loopStartOf.find(w);
    if (start == run.indexes.loopStartOf.end()) return true;
    const int s = start->second;
    const RecordedEvent& head = run.steps()[static_cast<size_t>(s)];
    const LoopKind kind = head.loopkind;

    bool again = false;
    if (kind == LoopKind::Repeat) {
        auto counter = run.repeatCounters.find(s);
        int left = counter == run.repeatCounters.end() ? 0 : counter->second;
        if (left > 0) run.repeatCounters[s] = left - 1;
        // The counter includes the pass just finished. With a count of 3 the end sees 3, 2 and 1,
        // and loops back on the first two, which makes three passes.
        again = left > 1;
    } else if (kind == LoopKind::WhileValue) {
        if (!player.valueCondition(head, again)) return false;
    } else if (isImageKind(kind) || isColorKind(kind)) {
        // The image and colour kinds include if heads, whose end must not repeat the block or
        // search the screen again.
        if (isIfKind(kind)) return true;
        bool ok = false;
        again = screenCondition(player, run, head, ok);
        if (!ok) return false;
    } else {
        return true;  // the end of an if, elif or else block
    }
    if (!again) return true;
    // Counted before the test, so the 1,000,000th jump still passes and the next one ends the run.
    // Breaks and continues add to the same counter.
    if (++run.jumpCount > kJumpLimit) {
        player.storeError(kLoopGuardText);
        return false;
    }
    run.cursor = s;
    return true;
}

// Break and continue share everything but where they land.
bool leaveOrContinue(Player& player, RunState& run, bool leave) {
    // Two lookups: from this step to the head of its loop, then from the head to the loop's end.
    // If either is missing, the step does nothing.
    auto target = run.indexes.breakTarget.find(run.cursor);
    if (target == run.indexes.breakTarget.end()) return true;
    auto end = run.indexes.loopEndOf.find(target->second);
    if (end == run.indexes.loopEndOf.end()) return true;
    if (++run.jumpCount > kJumpLimit) return player.fail(kJumpGuardText);
    // The cursor advances after the step: break lands after the loop's end, continue on the end itself.
    run.cursor = leave ? end->second : end->second - 1;
    return true;
}

}  // namespace

// Ties each flow step type to its executor. The executors move only the cursor and leave the
// advance after the step to the run, so a new one must allow for that extra step too.
void addFlowExecutors(ExecutorTable& table) {
    table.set(EventType::Goto, [](Player& player, RunState& run, const RecordedEvent& step) {
        return player.jumpToLabel(run, step.target);
    });
    table.set(EventType::LoopStart, loopStart);
    table.set(EventType::LoopEnd, loopEnd);
    table.set(EventType::LoopBreak,
              [](Player& player, RunState& run, const RecordedEvent&) { return leaveOrContinue(player, run, true); });
    table.set(EventType::LoopContinue,
              [](Player& player, RunState& run, const RecordedEvent&) { return leaveOrContinue(player, run, false); });
}

}  // namespace vel
