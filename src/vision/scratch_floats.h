#pragma once

#include <cstddef>
#include <opencv2/core/mat.hpp>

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

    // Rows of a power-of-two length put a column's elements into the same few cache sets, which made the
    // column transforms of 1024-wide tiles about a third slower; a few more floats per row spread them.
    static constexpr int kRowPadding = 16;
    static size_t planeFloats(cv::Size size) {
        return static_cast<size_t>(size.width + kRowPadding) * static_cast<size_t>(size.height);
    }

    float* data() const { return data_; }

    // The index-th matrix of this size in the buffer.
    cv::Mat plane(cv::Size size, int index) const {
        return {size, CV_32F, data_ + static_cast<size_t>(index) * planeFloats(size),
                static_cast<size_t>(size.width + kRowPadding) * sizeof(float)};
    }

private:
    float* data_ = nullptr;
    size_t capacity_ = 0;
};

}  // namespace vel::vision
