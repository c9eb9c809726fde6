#pragma once

#include <cstddef>

namespace vel::vision {

// Float buffers kept between searches. Fresh memory costs a page fault per 4 KiB on first touch, which on
// some machines takes longer than the transforms themselves, while a search needs only a few buffers;
// those of finished searches wait here for the next one. Any thread may take and give back buffers.
class ScratchFloats {
public:
    explicit ScratchFloats(size_t count);
    ~ScratchFloats();
    ScratchFloats(const ScratchFloats&) = delete;
    ScratchFloats& operator=(const ScratchFloats&) = delete;

    float* data() const { return data_; }

private:
    float* data_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace vel::vision
