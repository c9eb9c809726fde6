#pragma once

#include <cstdint>

// The desktop's pixel positions and rectangles live here, at the bottom, because the input injector and
// the screen grabber speak in them and this layer includes nothing above itself. Everything else reaches
// them through foundation/geometry.h.

namespace vel {

// A pixel position on the virtual desktop.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// A pixel rectangle on the virtual desktop. A rectangle with a side below 1 is empty; an empty step
// or row region means the whole capture.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool empty() const { return w < 1 || h < 1; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace vel
