#include "foundation/image.h"

#include <algorithm>
#include <cstring>

namespace vel {

bool Image::empty() const { return width < 1 || height < 1 || pixels.empty(); }

namespace {

// One axis of the clipped rectangle: its start and length inside [0, size). Computed in 64 bits so
// that offsets near the int32 limits (x + w, or w + x for a negative x) cannot overflow.
struct Span {
    int64_t start = 0;
    int64_t length = 0;
};

Span clipAxis(int32_t pos, int32_t len, int32_t size) {
    int64_t start = pos;
    int64_t usable = len;
    if (start < 0) {
        usable += start;
        start = 0;
    }
    const int64_t room = static_cast<int64_t>(size) - start;
    return {start, std::min(usable, room)};
}

}  // namespace

Image Image::crop(int32_t x, int32_t y, int32_t w, int32_t h) const {
    if (empty() || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
        return {};
    }
    const Span cols = clipAxis(x, w, width);
    const Span rows = clipAxis(y, h, height);
    if (cols.length <= 0 || rows.length <= 0) {
        return {};
    }
    Image out;
    out.width = static_cast<int32_t>(cols.length);
    out.height = static_cast<int32_t>(rows.length);
    out.pixels.resize(static_cast<size_t>(cols.length) * static_cast<size_t>(rows.length));
    for (int64_t r = 0; r < rows.length; ++r) {
        const uint32_t* src = pixels.data() + (rows.start + r) * width + cols.start;
        std::memcpy(out.pixels.data() + r * cols.length, src, static_cast<size_t>(cols.length) * sizeof(uint32_t));
    }
    return out;
}

}  // namespace vel
