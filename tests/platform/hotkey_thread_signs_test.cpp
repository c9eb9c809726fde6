// The guardian's judgement of whether the player can answer its hot keys, from the player's own signs: a
// thread that goes round its loop answers; a silent one (hung), a stopped one and a traced one do not.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/system/steady_now.h"
#include "platform/x11_input/hotkey_thread_signs.h"

namespace vel::platform {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// A child that only waits, for the tests to stop or trace; killed with the test.
class WaitingChild {
public:
    WaitingChild() : pid_(fork()) {
        if (pid_ == 0) {
            for (;;) pause();
        }
    }
    ~WaitingChild() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, __WALL);
    }
    pid_t pid() const { return pid_; }

    // Waits until its state in /proc is `state`.
    bool reaches(char wanted) const {
        for (int i = 0; i < 500; ++i) {
            if (stateIs(wanted)) return true;
            usleep(10'000);
        }
        return false;
    }

private:
    bool stateIs(char wanted) const {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", pid_);
        FILE* file = fopen(path, "r");
        if (file == nullptr) return false;
        char line[512] = {};
        const bool read = fgets(line, sizeof line, file) != nullptr;
        fclose(file);
        const char* close = read ? strrchr(line, ')') : nullptr;
        return close != nullptr && close[1] == ' ' && close[2] == wanted;
    }

    pid_t pid_;
};

TEST(HotkeyThreadSigns, AThreadThatGoesRoundAnswersAndASilentOneDoesNot) {
    WaitingChild child;
    ASSERT_GT(child.pid(), 0);
    auto page = std::make_unique<LedgerPage>();
    const int64_t now = steadyNowNs();
    page->hotkeyBeatNs.store(now - kSecond / 4);
    EXPECT_FALSE(HotkeyThreadSigns::cannotAnswer(child.pid(), *page, now)) << "a quarter of a second since its sign";
    page->hotkeyBeatNs.store(now - HotkeyThreadSigns::kSilentLimitNs);
    EXPECT_TRUE(HotkeyThreadSigns::cannotAnswer(child.pid(), *page, now)) << "silent for a second: hung";
}

TEST(HotkeyThreadSigns, AStoppedOrTracedThreadCannotAnswerWhateverItsLastSign) {
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "held by a debugger" : "stopped by a signal");
        WaitingChild child;
        ASSERT_GT(child.pid(), 0);
        auto page = std::make_unique<LedgerPage>();
        page->hotkeyThread.store(child.pid());  // its only thread
        page->hotkeyBeatNs.store(steadyNowNs());
        EXPECT_FALSE(HotkeyThreadSigns::cannotAnswer(child.pid(), *page, steadyNowNs()));
        if (traced) {
            ASSERT_EQ(ptrace(PTRACE_SEIZE, child.pid(), nullptr, nullptr), 0);
            ASSERT_EQ(ptrace(PTRACE_INTERRUPT, child.pid(), nullptr, nullptr), 0);
            int status = 0;
            waitpid(child.pid(), &status, __WALL);
            ASSERT_TRUE(child.reaches('t'));
        } else {
            kill(child.pid(), SIGSTOP);
            ASSERT_TRUE(child.reaches('T'));
        }
        EXPECT_TRUE(HotkeyThreadSigns::cannotAnswer(child.pid(), *page, steadyNowNs()));
    }
}

}  // namespace
}  // namespace vel::platform
