#pragma once

#include <string>
#include <string_view>

namespace vel::test {

// `text` with each ${name} replaced by its value in `variables`; unknown references stay as written. One
// level only, which is all expression tests and benchmarks need from a resolver.
template <typename Map>
std::string expandFromMap(std::string_view text, const Map& variables) {
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t open = text.find("${", pos);
        const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
        if (close == std::string_view::npos) {
            out += text.substr(pos);
            return out;
        }
        out += text.substr(pos, open - pos);
        const std::string_view name = text.substr(open + 2, close - open - 2);
        const auto it = [&] {
            if constexpr (requires { variables.find(name); }) {
                return variables.find(name);  // a map with a transparent comparator looks up without a copy
            } else {
                return variables.find(std::string(name));
            }
        }();
        out += it != variables.end() ? std::string_view(it->second) : text.substr(open, close + 1 - open);
        pos = close + 1;
    }
}

}  // namespace vel::test
