#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "foundation/text.h"

namespace vel::monitor {

// What raised an alert: an image coming into view (or an AI answer), or a watched image going away. The
// application picks the default text of an alert without a message of its own from it.
enum class AlertKind : std::uint8_t { Appeared, WentAway };

// One alert, handed by a monitor thread to the application's alert callback. Copied freely.
struct Alert {
    std::string name;     // the crop name, or the question of an AI row
    std::string message;  // the row's message; for an AI row without one, the answer
    bool popup = false;
    bool telegram = false;
    bool discord = false;
    bool shot = false;
    bool stop = false;
    std::int32_t x = 0;  // desktop pixels; w or h below 1 means no rectangle
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    double score = -1.0;  // below 0: no score
    AlertKind kind = AlertKind::Appeared;

    // "at X,Y  (WxH)", then "  S%" with the score in percent and one decimal when there is a score; empty
    // without a rectangle. Numbers never depend on the process locale.
    std::string positionText() const {
        if (w < 1 || h < 1) return {};
        std::string text = "at " + decimalText(x) + "," + decimalText(y) + "  (" + decimalText(w) + "x" +
                           decimalText(h) + ")";
        if (score >= 0) {
            char percent[64];
            auto [end, failed] = std::to_chars(percent, percent + sizeof percent, score * 100.0,
                                               std::chars_format::fixed, 1);
            if (failed == std::errc{}) text += "  " + std::string(percent, end) + "%";
        }
        return text.substr(0, 95);
    }
};

}  // namespace vel::monitor
