#pragma once

#include <atomic>

namespace vel::player {

// Process-wide flags of the player. Written by the start-up, the hot-key thread and the window's timer; all
// false at process start.
inline std::atomic<bool> verbose{false};
inline std::atomic<bool> headless{false};
inline std::atomic<bool> stopKeyPressed{false};
inline std::atomic<bool> runRequested{false};
inline std::atomic<bool> pauseRequested{false};
inline std::atomic<bool> uiLoopActive{false};

}  // namespace vel::player
