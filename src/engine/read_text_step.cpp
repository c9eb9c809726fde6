#include "engine/read_text_step.h"

#include "engine/player.h"

namespace vel {

void addReadTextExecutor(ExecutorTable& table) {
    table.set(EventType::ReadText, [](Player& player, RunState&, const RecordedEvent& step) {
        if (step.var.empty()) return player.fail("read_text has no variable to store into");
        return player.fail("OCR is not available in this build");
    });
}

}  // namespace vel
