// Command steps with real processes; open and power steps through a launcher that only records.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/command_steps.h"
#include "executor_test_support.h"
#include "support/temp_home.h"

namespace vel::test {
namespace {

using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// By default the step waits without a time limit, which is what timeout 0 means here, and takes no
// notice of a non-zero exit code. The tweak runs last and can override any of this.
RecordedEvent command(std::string cmd, const std::function<void(RecordedEvent&)>& tweak = {}) {
    RecordedEvent event = step(EventType::RunCommand);
    event.cmd = std::move(cmd);
    event.wait = true;
    event.timeout = 0;
    event.abort = false;
    if (tweak) tweak(event);
    return event;
}

// The pid a command wrote to `file`, once it is there.
pid_t pidFrom(const std::filesystem::path& file) {
    // The shell creates the file before echo writes into it, so an existing but empty file is
    // normal. Each pass opens it afresh and tries again, for about two seconds at least.
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(1ms);
    }
    // Callers must check for a positive pid before they call kill: kill(-1, SIGKILL) would hit
    // every process the user may signal.
    return -1;
}

// Signal 0 delivers nothing and only asks whether the pid exists. A child that has ended but was
// not waited for still counts as existing.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// True once the process has disappeared entirely, as it does only when someone has reaped it.
bool goneWithin(pid_t pid, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (!std::filesystem::exists("/proc/" + std::to_string(pid))) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class RealCommands : public testing::Test {
protected:
    // The harnesses borrow this launcher as a raw pointer. As a fixture member it outlives the
    // ones created in the test bodies.
    std::unique_ptr<ISystemLauncher> launcher = makeSystemLauncher();
    std::filesystem::path dir = makeTempDir();
};

TEST_F(RealCommands, ExitCodeAgainstTargetAbortAndNeither) {
    struct Case {
        const char* name;
        std::string cmd;
        std::function<void(RecordedEvent&)> tweak;
        std::string trace;
        std::string error;
    };
    // The step marked "later" directly follows "after", so a trace of "after later" means the run
    // went straight on, and "later" alone means it jumped. A command ended by a signal is reported
    // as 128 plus the signal number, so signal 9 gives 137.
    const Case cases[] = {
        {"exit 0 goes on", "exit 0", {}, "after later", ""},
        {"with a target the run jumps", "exit 3", [](auto& e) { e.target = "later"; }, "later", ""},
        {"target wins over abort", "exit 3", [](auto& e) { e.target = "later"; e.abort = true; }, "later", ""},
        {"abort ends the run", "exit 3", [](auto& e) { e.abort = true; }, "",
         "run: \"exit 3\" exited with code 3"},
        {"neither goes on silently", "exit 3", {}, "after later", ""},
        {"a killed child names its signal", "kill -9 $$", [](auto& e) { e.abort = true; }, "",
         "run: \"kill -9 $$\" exited with code 137: ended by signal 9, Killed"},
        {"a command the shell cannot find is named so", "velmaron-no-such-command --flag",
         [](auto& e) { e.abort = true; }, "",
         "run: \"velmaron-no-such-command --flag\" exited with code 127: the command was not found"},
        {"a file that is no program is told apart", "/dev/null", [](auto& e) { e.abort = true; }, "",
         "run: \"/dev/null\" exited with code 126: the command was found but cannot be executed (not a program, "
         "or not permitted)"},
        {"quotes reach the shell unchanged", "test \"a b\" = 'a b'", [](auto& e) { e.abort = true; },
         "after later", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorHarness h(launcher.get());
        LogCapture log;
        RecordedEvent later = mark("later");
        later.label = "later";
        EXPECT_EQ(h.play({command(c.cmd, c.tweak), mark("after"), later}), c.trace);
        EXPECT_EQ(h.player.lastError(), c.error);
        // Both rows that jump use "exit 3" as their command, so the expected log line can be fixed
        // text.
        if (std::string(c.trace) == "later") {
            EXPECT_TRUE(log.has("INFO run: \"exit 3\" exited with code 3 - jumping to \"later\""));
        }
    }
}

TEST_F(RealCommands, TimeOutLeavesTheChildRunningAndItIsReapedLater) {
    ExecutorHarness h(launcher.get());
    auto pidFile = dir / "pid";
    // exec replaces the shell with sleep under the same pid. The number written by echo is
    // therefore the child that was started, and killing it leaves no sleep behind.
    std::string cmd = "echo $$ > '" + pidFile.string() + "'; exec sleep 30";
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({command(cmd, [](auto& e) { e.timeout = 300; }), mark("after")}), "after");
    const double tookMs = msBetween(startNs, steadyNowNs());
    // The lower bound allows a millisecond for rounding. The upper one is far below the 30 seconds
    // of the sleep, so it shows that the step did not wait for the child.
    EXPECT_GE(tookMs, 299);
    EXPECT_LT(tookMs, 3000);
    EXPECT_EQ(h.player.lastError(), "");
    pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    // Running out of time only ends the waiting and does not kill the command. The test has to do
    // that itself.
    EXPECT_TRUE(alive(pid));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(goneWithin(pid, 3s)) << "the abandoned child was not reaped";
}

TEST_F(RealCommands, TimeOutMessageWithAbort) {
    ExecutorHarness h(launcher.get());
    auto pidFile = dir / "pid";
    std::string cmd = "echo $$ > '" + pidFile.string() + "'; exec sleep 30";
    EXPECT_EQ(h.play({command(cmd, [](auto& e) { e.timeout = 100; e.abort = true; }), mark("after")}), "");
    // With abort set the same time-out becomes an error, and its text says that the command goes
    // on running.
    EXPECT_EQ(h.player.lastError(), "run: \"" + cmd + "\" did not finish within 100 ms (it is still running)");
    pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(goneWithin(pid, 3s));
}

// The shell answers 127 for a missing command, a missing interpreter, one named with a carriage return after
// it, and a script that says 127 itself: only the first is "not found".
TEST_F(RealCommands, ExitCodesSayWhatTheShellCouldNotRun) {
    // Binary mode keeps the carriage returns exactly as given. The temporary stream closes at the
    // end of its statement, so the file is complete and no longer open for writing when it is run.
    // Permissions come last, as none of those used allows writing. The returned path is quoted
    // because one of the names contains a space.
    auto script = [&](const char* name, const std::string& text, std::filesystem::perms perms) {
        const std::filesystem::path file = dir / name;
        std::ofstream(file, std::ios::binary) << text;
        std::filesystem::permissions(file, perms);
        return "'" + file.string() + "'";
    };
    // Reading is needed as well as executing, because the interpreter opens the script itself.
    const auto executable = std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec;
    const std::string noInterpreter = script("no interpreter.sh", "#!/velmaron/nope\necho hi\n", executable);
    // The carriage return becomes part of the interpreter's name, so the system looks for
    // "/bin/sh" with an extra character and finds nothing. In the next script env is found, but
    // then fails in the same way to find "sh".
    const std::string crlf = script("crlf.sh", "#!/bin/sh\r\necho hi\r\n", executable);
    const std::string crlfThroughEnv = script("env-crlf.sh", "#!/usr/bin/env sh\r\necho hi\r\n", executable);
    const std::string crlfWithoutInterpreter =
        script("crlf-plain.sh", "velmaron-no-such-command\r\n", executable);
    const std::string crlfHint = "its first line ends in a carriage return, as in a file with Windows line endings: "
                                 "save the script with Unix line endings";
    // The script runs properly and merely ends with 127, so the message must give the bare code
    // and not claim that something was missing.
    const std::string says127 = script("says127.sh", "#!/bin/sh\nexit 127\n", executable);
    const std::string notExecutable = script("plain.sh", "#!/bin/sh\nexit 0\n", std::filesystem::perms::owner_read);
    const std::string missing = "'" + (dir / "missing.sh").string() + "'";
    // The reason starts with the exit code, and an explanation follows only where one can be
    // given. In "true && ..." the 127 could come from either part, so the wording leaves both
    // possibilities open. Signals again add 128: 15 gives 143 and 1 gives 129.
    const struct {
        std::string cmd, reason;
    } cases[] = {
        {noInterpreter + " --flag", "127: its interpreter \"/velmaron/nope\" was not found"},
        {crlf, "127: " + crlfHint},
        {crlfThroughEnv + " 2>/dev/null", "127: " + crlfHint},
        {crlfWithoutInterpreter, "127: " + crlfHint},
        {says127, "127"},
        {"X=1 exec " + says127 + " >/dev/null 2>&1", "127"},
        {"exit 127", "127"},
        {missing, "127: the command was not found"},
        {"velmaron-no-such-command", "127: the command was not found"},
        {notExecutable, "126: the command was found but cannot be executed (not a program, or not permitted)"},
        {"true && velmaron-no-such-command",
         "127: a command in it was not found, or a program in it answered 127 itself"},
        {"kill -TERM $$", "143: ended by signal 15, Terminated"},
        {"kill -HUP $$", "129: ended by signal 1, Hangup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        ExecutorHarness h(launcher.get());
        EXPECT_EQ(h.play({command(c.cmd, [](auto& e) { e.abort = true; })}), "");
        EXPECT_EQ(h.player.lastError(), "run: \"" + c.cmd + "\" exited with code " + c.reason);
    }
}

TEST_F(RealCommands, StopDuringAWaitEndsTheRunWithoutAnError) {
    ExecutorHarness h(launcher.get());
    auto pidFile = dir / "pid";
    h.begin({command("echo $$ > '" + pidFile.string() + "'; exec sleep 30"), mark("after")});
    // Waiting for the pid makes sure the command is really running before the stop, so that the
    // stop interrupts a wait and not the start of the run.
    pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    const int64_t stopNs = steadyNowNs();
    h.player.stop();
    // The child would sleep for 30 seconds, so a stop that waited for it would miss this limit by
    // far.
    EXPECT_LT(msBetween(stopNs, steadyNowNs()), 1000);
    EXPECT_EQ(h.traced(), "");
    // Being stopped is not a failure, so no error is recorded, and the step after the command is
    // not played either.
    EXPECT_EQ(h.player.lastError(), "");
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(goneWithin(pid, 3s));
}

TEST_F(RealCommands, WithoutWaitTheStepReturnsAtOnceAndTheChildIsReaped) {
    ExecutorHarness h(launcher.get());
    auto pidFile = dir / "pid";
    const int64_t startNs = steadyNowNs();
    EXPECT_EQ(h.play({command("echo $$ > '" + pidFile.string() + "'; exec sleep 2",
                              [](auto& e) { e.wait = false; }),
                      mark("after")}),
              "after");
    // Less than the two seconds the child sleeps, so the step cannot have waited for it.
    EXPECT_LT(msBetween(startNs, steadyNowNs()), 1500);
    pid_t pid = pidFrom(pidFile);
    ASSERT_GT(pid, 0);
    // No step waits for this child, yet it must not stay behind as a zombie. The limit covers its
    // two seconds of sleep with room to spare.
    EXPECT_TRUE(goneWithin(pid, 6s));
}

TEST_F(RealCommands, AProgramThatCannotBeStartedIsReportedNotRun) {
    std::string error;
    // There is no shell in between to answer 127, so the launcher itself has to report the missing
    // program: no process object, and a reason in the error string.
    EXPECT_EQ(launcher->startProgram({"velmaron-no-such-program"}, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(CommandStep, ASpawnFailureEndsTheRunWhateverTargetAndAbortSay) {
    ExecutorHarness h;
    h.fakeLauncher.refuse = true;
    RecordedEvent later = mark("later");
    later.label = "later";
    // The target would catch a non-zero exit code, but a command that never started has none, so
    // the run ends without jumping. The variable is filled in before the launch, and so the
    // message shows "make all".
    EXPECT_EQ(h.play({setVar("what", "all"), command("make ${what}", [](auto& e) { e.target = "later"; }), later}), "");
    EXPECT_EQ(h.player.lastError(), "run: the system could not start \"make all\"");
    // The fake records an attempt even when it refuses it, with "<shell>" in place of the command
    // interpreter.
    EXPECT_EQ(h.fakeLauncher.started(), (std::vector<Argv>{{"<shell>", "make all"}}));
}

TEST(CommandStep, APlayerWithoutLauncherRefusesToStartAnything) {
    TraceBackend backend;
    LogCapture log;
    // Built by hand and not through the harness, so that no launcher is installed.
    Player player(&backend);
    player.start(recordingOf({command("true")}), 1, 1.0);
    waitForEnd(player);
    player.stop();
    EXPECT_EQ(player.lastError(), "run: the system could not start \"true\"");
    EXPECT_TRUE(log.has("INFO Could not start the command interpreter: no process launcher is installed"));
}

TEST(OpenStep, CommandLines) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string path;
        bool admin;
        Argv argv;
    };
    // Web and mail addresses pass unchanged, and anything else relative is put under the current
    // directory. That also keeps a file called --help from being read as an option by the opener.
    // A single letter before the colon is no address scheme, so C:/x is a file name. An empty
    // path, or an address to be opened with elevation, gives an empty command line, which means
    // there is nothing to start.
    const Case cases[] = {
        {"/home/me/report.pdf", false, {"xdg-open", "/home/me/report.pdf"}},
        {"https://example.org/a?b=-c", false, {"xdg-open", "https://example.org/a?b=-c"}},
        {"mailto:me@example.org", false, {"xdg-open", "mailto:me@example.org"}},
        {"notes.txt", false, {"xdg-open", cwd + "/notes.txt"}},
        {"--help", false, {"xdg-open", cwd + "/--help"}},
        {"C:/x", false, {"xdg-open", cwd + "/C:/x"}},
        {"", false, {}},
        {"/usr/bin/setup", true, {"pkexec", "/usr/bin/setup"}},
        {"-x", true, {"pkexec", cwd + "/-x"}},
        {"https://example.org", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(openCommandLine(c.path, c.admin), c.argv);
    }
}

TEST(OpenStep, OutcomesOfTheOpener) {
    struct Case {
        const char* name;
        std::string path;
        bool admin;
        bool refuse;
        int exitCode;
        std::string trace;
        std::string error;
    };
    // pkexec answers 126 when the user dismisses the prompt and 127 when authorisation is not
    // given, so only 126 is reported as declined. Without elevation, any failure of the opener
    // gets the general message.
    const Case cases[] = {
        {"opened", "/tmp/a b", false, false, 0, "after", ""},
        {"opener failed", "/tmp/a b", false, false, 2, "", "open: the system could not open \"/tmp/a b\""},
        {"opener missing", "/tmp/a b", false, true, 0, "", "open: the system could not open \"/tmp/a b\""},
        {"elevation declined", "/tmp/tool", true, false, 126, "",
         "open: the elevation prompt was declined for \"/tmp/tool\""},
        {"elevation not allowed", "/tmp/tool", true, false, 127, "", "open: the system could not open \"/tmp/tool\""},
        {"nothing to open", "", false, false, 0, "", "open: the system could not open \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExecutorHarness h;
        h.fakeLauncher.refuse = c.refuse;
        h.fakeLauncher.exitCode = c.exitCode;
        // The opener is still busy for the first two polls, so the step has to wait for its exit
        // code and not judge it at once.
        h.fakeLauncher.pollsBeforeExit = 2;
        RecordedEvent open = step(EventType::OpenPath);
        open.cmd = c.path;
        open.admin = c.admin;
        EXPECT_EQ(h.play({open, mark("after")}), c.trace);
        EXPECT_EQ(h.player.lastError(), c.error);
    }
}

// An opener still busy (an elevation prompt) or a power scheduler still waiting for its answer (a password
// prompt) holds the run only until it is stopped.
TEST(OpenAndPowerSteps, AStopWhileTheStartedProgramIsBusyEndsTheRun) {
    RecordedEvent open = step(EventType::OpenPath);
    open.cmd = "/tmp/x";
    for (const RecordedEvent& busy : {open, step(EventType::SystemPower)}) {
        SCOPED_TRACE(static_cast<int>(busy.type));
        ExecutorHarness h;
        // The started program never finishes, so nothing but the stop can end the step.
        h.fakeLauncher.pollsBeforeExit = -1;
        h.begin({busy, mark("after")});
        // Gives the run time to start the program and begin waiting for it.
        std::this_thread::sleep_for(50ms);
        const int64_t stopNs = steadyNowNs();
        h.player.stop();
        EXPECT_LT(msBetween(stopNs, steadyNowNs()), 1000);
        EXPECT_EQ(h.traced(), "");
        EXPECT_EQ(h.player.lastError(), "");
    }
}

TEST(PowerStep, CommandLinesAreLoggedAndStartedNeverRun) {
    struct Case {
        bool restart, force;
        int delay;
        bool superuser;
        Argv argv;
    };
    // An ordinary user schedules through their own service manager with --user, while the
    // superuser uses the system's.
    const Argv userTimer{"systemd-run", "--user", "--quiet", "--collect"};
    const Argv systemTimer{"systemd-run", "--quiet", "--collect"};
    // Takes the shared prefix by value, so each row extends its own copy. The options must come
    // before the action, because systemd-run treats everything after the first non-option as the
    // command to run.
    auto timer = [](Argv head, const std::string& seconds, Argv action) {
        head.push_back("--on-active=" + seconds + "s");
        // systemd timers may fire up to a minute late by default, which would swamp a short delay.
        head.push_back("--timer-property=AccuracySec=1s");
        head.insert(head.end(), action.begin(), action.end());
        return head;
    };
    // Without a positive delay systemctl is called directly, and -5 counts as no delay. Force only
    // adds --check-inhibitors=no. The largest int must appear digit for digit, which it would not
    // if the delay overflowed on the way.
    const Case cases[] = {
        {false, true, 0, false, {"systemctl", "poweroff", "--check-inhibitors=no"}},
        {true, false, 0, true, {"systemctl", "reboot"}},
        {false, false, -5, false, {"systemctl", "poweroff"}},
        {true, false, 30, false, timer(userTimer, "30", {"systemctl", "reboot"})},
        {false, true, 61, false, timer(userTimer, "61", {"systemctl", "poweroff", "--check-inhibitors=no"})},
        {false, false, 1, true, timer(systemTimer, "1", {"systemctl", "poweroff"})},
        {true, true, 2147483647, true,
         timer(systemTimer, "2147483647", {"systemctl", "reboot", "--check-inhibitors=no"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << (c.superuser ? " as superuser" : ""));
        ExecutorHarness h;
        LogCapture log;
        RecordedEvent power = step(EventType::SystemPower);
        power.restart = c.restart;
        power.force = c.force;
        power.delay = c.delay;
        h.fakeLauncher.asSuperuser = c.superuser;
        h.fakeLauncher.pollsBeforeExit = 3;  // the scheduler answers after a moment
        // Scheduling returns once the command has answered, so the run goes on with its next step
        // even after a shutdown was accepted.
        EXPECT_EQ(h.play({power, mark("after")}), "after");
        EXPECT_EQ(h.fakeLauncher.started(), std::vector<Argv>{c.argv});
        std::string line;
        for (const auto& a : c.argv) line += (line.empty() ? "" : " ") + a;
        EXPECT_TRUE(log.has("INFO Power: " + line));
    }
}

// Not started, or started and answering with a non-zero exit code: either way the system refused.
TEST(PowerStep, ARefusalEndsTheRun) {
    for (bool restart : {false, true}) {
        for (bool startRefused : {true, false}) {
            SCOPED_TRACE(testing::Message() << restart << startRefused);
            ExecutorHarness h;
            h.fakeLauncher.refuse = startRefused;
            // Matters only in the passes where the start succeeds. There the exit code of 1 is the
            // refusal, and both ways must give the same message.
            h.fakeLauncher.exitCode = 1;
            RecordedEvent power = step(EventType::SystemPower);
            power.restart = restart;
            power.delay = 30;
            EXPECT_EQ(h.play({power, mark("after")}), "");
            EXPECT_EQ(h.player.lastError(), std::string(restart ? "restart_pc" : "shutdown_pc") +
                                                ": the system refused to schedule it");
        }
    }
}

}  // namespace
}  // namespace vel::test
