// Telling this program's key events from the user's among those a keyboard hold took.
#include <gtest/gtest.h>

#include "platform/x11_input/taken_keys.h"

namespace vel::platform {
namespace {

// Only equality of these keycodes matters to the expectations; no X server is involved.
constexpr unsigned kA = 38, kB = 56, kShift = 50, kS = 39;

// Numbers the events one after another from first, so four events from 10 get 10, 11, 12 and 13.
std::vector<KeyEventSent> sentFrom(uint64_t first, const std::vector<KeyEventTaken>& events) {
    std::vector<KeyEventSent> sent;
    for (const KeyEventTaken& event : events) sent.push_back({first++, event.keycode, event.down});
    return sent;
}

TEST(TakenKeys, OursAreTheLatestSentFoundInOrderTheRestIsTheUsers) {
    struct Case {
        const char* name;
        std::vector<KeyEventTaken> sent;  // numbered from 10
        std::vector<KeyEventTaken> taken;
        std::vector<bool> ours;
        std::optional<uint64_t> firstOwn;
        // Only a press with its release counts here: in the last case the lone press of kS is the
        // user's, yet the expected list is empty.
        std::vector<KeyEventTaken> usersPairs;
    };
    // In the first case kA's press and release are 10 and 11 and kB's are 12 and 13. The hold took
    // only kB's pair, so firstOwn is 12. With nothing of ours among the taken events, firstOwn is
    // nullopt.
    const Case cases[] = {
        {"the tail of a text", {{kA, true}, {kA, false}, {kB, true}, {kB, false}},
         {{kB, true}, {kB, false}}, {true, true}, 12, {}},
        {"a release only: its press reached the window", {{kA, true}, {kA, false}},
         {{kA, false}}, {true}, 11, {}},
        {"a capital cut after its Shift", {{kShift, true}, {kA, true}, {kA, false}, {kShift, false}},
         {{kA, true}, {kA, false}, {kShift, false}}, {true, true, true}, 11, {}},
        {"the user's key after ours", {{kA, true}, {kA, false}},
         {{kA, true}, {kA, false}, {kS, true}, {kS, false}}, {true, true, false, false}, 10,
         {{kS, true}, {kS, false}}},
        {"none of ours", {{kA, true}, {kA, false}},
         {{kS, true}, {kS, false}}, {false, false}, std::nullopt, {{kS, true}, {kS, false}}},
        {"the user's press still down is no pair", {{kA, true}, {kA, false}},
         {{kS, true}}, {false}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TakenAttribution who = attributeTaken(c.taken, sentFrom(10, c.sent));
        EXPECT_EQ(who.ours, c.ours);
        EXPECT_EQ(who.firstOwn, c.firstOwn);
        // Works on the flags attributeTaken just returned, so a wrong attribution shows up here as
        // well.
        EXPECT_EQ(usersWholePairs(c.taken, who.ours), c.usersPairs);
    }
}

}  // namespace
}  // namespace vel::platform
