#pragma once

#include <charconv>
#include <system_error>
#include <cstdint>
#include <string>

namespace vel::monitor {

// What a monitor row hands to the application when its condition changes (or, for an AI row that reports
// every answer, at each answer). A plain record, copied freely.
struct Alert {
    std::string name;     // the row's display name: its crop name, or the question of an AI row
    std::string message;  // the row's message; for an AI row without one, the answer
    bool popup = false;
    bool telegram = false;
    bool discord = false;
    bool shot = false;
    bool stop = false;
    // Raised because the watched thing went away (a "gone" row) rather than because it came into view: the
    // application picks its default text by this.
    bool gone = false;
    int32_t x = 0;  // desktop pixels
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    double score = -1.0;  // below 0: no score

    // "at X,Y  (WxH)", with "  S%" (one decimal) when there is a score; empty without a rectangle.
    std::string positionText() const {
        if (w < 1 || h < 1) return {};
        std::string text = "at " + std::to_string(x) + "," + std::to_string(y) + "  (" + std::to_string(w) + "x" +
                           std::to_string(h) + ")";
        if (score >= 0) {
            // Locale-free on purpose: the window's toolkit switches the process locale.
            char buffer[48];
            const auto result =
                std::to_chars(buffer, buffer + sizeof buffer, score * 100.0, std::chars_format::fixed, 1);
            if (result.ec != std::errc{}) return text;
            text += "  ";
            text.append(buffer, result.ptr);
            text += "%";
        }
        return text;
    }
};

}  // namespace vel::monitor
