/*
 * Polls a geometry file until a line for the wanted button role turns up, then returns the
 * position on that line.
 */
#include "support/box_geometry.h"

#include <sstream>
#include <thread>

#include "support/test_files.h"

namespace vel::test {

std::optional<std::pair<int, int>> waitForBoxButton(const std::filesystem::path& geometryFile, const std::string& role,
                                                    std::chrono::milliseconds patience) {
    constexpr std::chrono::milliseconds kPoll{10};
    // Only the sleeps count towards patience: 25 ms gives looks at 0, 10 and 20, and zero patience
    // gives none.
    for (auto waited = std::chrono::milliseconds{0}; waited < patience; waited += kPoll) {
        std::istringstream in(readFile(geometryFile));
        std::string name;
        int x = 0;
        int y = 0;
        while (in >> name >> x >> y)
            if (name == role) return std::make_pair(x, y);
        std::this_thread::sleep_for(kPoll);
    }
    return std::nullopt;
}

}  // namespace vel::test
