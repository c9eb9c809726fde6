/*
 * Stands in for the real input injector in tests. Key, button, move and typing calls all end in
 * record(), which appends a line of text to sent and takes the next scripted answer as the return
 * value. Connection state, desktop bounds and pointer position are plain members that a test sets
 * beforehand. Nothing is locked, so a test that injects from another thread must join it before
 * reading them.
 */
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11_input/input_injector.h"

namespace vel::test {

// Records every injection as text ("key 30 down", "button 1 up", "move 0 65535", "type a,Return") and
// answers from a script of refusals, so the backend's bookkeeping can be checked without a display.
class FakeInjector final : public platform::InputInjector {
public:
    std::vector<std::string> sent;
    std::deque<bool> answers;  // consumed one per injection; empty means accept
    std::optional<Rect> bounds = Rect{0, 0, 1920, 1080};
    std::optional<Point> pointer = Point{5, 6};
    bool canConnect = true;
    bool isConnected = false;
    int restores = 0;

    bool connect(std::string& error) override {
        // A refused connect leaves isConnected as it was.
        if (!canConnect) {
            error = platform::kCannotOpenDisplay;
            return false;
        }
        isConnected = true;
        return true;
    }
    void disconnect() override { isConnected = false; }
    bool connected() const override { return isConnected; }
    // Does not look at isConnected, so events sent while disconnected are recorded and answered
    // too.
    bool keyEvent(uint16_t evdevCode, bool down) override {
        return record("key " + std::to_string(evdevCode) + (down ? " down" : " up"));
    }
    bool buttonEvent(unsigned button, bool down) override {
        return record("button " + std::to_string(button) + (down ? " down" : " up"));
    }
    std::optional<Rect> desktopBounds() override { return bounds; }
    bool moveNormalized(int32_t nx, int32_t ny) override {
        return record("move " + std::to_string(nx) + " " + std::to_string(ny));
    }
    bool moveRelative(int32_t dx, int32_t dy) override {
        return record("relative " + std::to_string(dx) + " " + std::to_string(dy));
    }
    // The whole span makes one record and uses up one answer; the flag is ignored. Code points are
    // written in decimal, so the letter a followed by Return gives "type U+97,Return".
    bool typeStrokes(std::span<const platform::TextStroke> strokes, const std::atomic<bool>&) override {
        std::string text = "type ";
        for (const auto& stroke : strokes) {
            // "type " is 5 characters long, so a longer text already holds a stroke and needs a
            // comma.
            if (text.size() > 5) text += ",";
            if (stroke.kind == platform::TextStroke::Kind::Return)
                text += "Return";
            else if (stroke.kind == platform::TextStroke::Kind::Tab)
                text += "Tab";
            else
                text += "U+" + std::to_string(static_cast<uint32_t>(stroke.codePoint));
        }
        return record(text);
    }
    void restoreKeymap() override { ++restores; }
    std::optional<Point> pointerPosition() override { return isConnected ? pointer : std::nullopt; }

private:
    // Stores the event before choosing the answer, so refused injections appear in sent as well.
    // With answers {true, false} the second injection is refused, and the third is accepted
    // because the queue is empty.
    bool record(std::string event) {
        sent.push_back(std::move(event));
        if (answers.empty()) return true;
        bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace vel::test
