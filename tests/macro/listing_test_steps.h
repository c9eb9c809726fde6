#pragma once

#include "macro/recorded_event.h"

namespace vel::test {

inline constexpr uint16_t kKeyA = 0x04;
inline constexpr uint16_t kKeyEnter = 0x28;

// A step as the script reader leaves it for an object holding only "t": the reader's values differ from
// a default-constructed record in dwell, abort and humanize.
inline RecordedEvent readStep(EventType type) {
    RecordedEvent e;
    e.type = type;
    e.dwell = 60;
    e.abort = false;
    e.humanize = type == EventType::MouseMove;
    return e;
}

inline RecordedEvent block(LoopKind kind) {
    RecordedEvent e = readStep(EventType::LoopStart);
    e.loopkind = kind;
    return e;
}

}  // namespace vel::test
