#include "vision/scratch_floats.h"

#include <algorithm>
#include <mutex>
#include <opencv2/core.hpp>
#include <vector>

namespace vel::vision {
namespace {

// Enough for one search of four bands and its template, plus one: the memory kept stays bounded, and a
// second search at the same time allocates its own.
constexpr size_t kKept = 6;
// Only a huge template needs more (its tiles cannot be smaller than twice its size); such a search is
// rare and may pay for its own memory.
constexpr size_t kMaxKeptFloats = size_t{2} << 20;

struct Buffer {
    float* data = nullptr;
    size_t capacity = 0;
};

// Never destroyed: a search on another thread may still run while the program's statics go.
std::mutex& keptMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<Buffer>& keptBuffers() {
    static auto* kept = new std::vector<Buffer>;
    return *kept;
}

}  // namespace

ScratchFloats::ScratchFloats(size_t count) {
    {
        std::lock_guard<std::mutex> lock(keptMutex());
        auto& kept = keptBuffers();
        // The smallest that fits, else the largest, to grow.
        auto better = [count](const Buffer& a, const Buffer& b) {
            const bool aFits = a.capacity >= count;
            if (aFits != (b.capacity >= count)) {
                return aFits;
            }
            return aFits ? a.capacity < b.capacity : a.capacity > b.capacity;
        };
        const auto chosen = std::min_element(kept.begin(), kept.end(), better);
        if (chosen != kept.end()) {
            data_ = chosen->data;
            capacity_ = chosen->capacity;
            kept.erase(chosen);
        }
    }
    if (capacity_ < count) {
        cv::fastFree(data_);
        data_ = nullptr;
        capacity_ = 0;
        data_ = static_cast<float*>(cv::fastMalloc(count * sizeof(float)));
        capacity_ = count;
    }
}

ScratchFloats::~ScratchFloats() {
    std::lock_guard<std::mutex> lock(keptMutex());
    if (keptBuffers().size() < kKept && capacity_ <= kMaxKeptFloats) {
        keptBuffers().push_back({data_, capacity_});
    } else {
        cv::fastFree(data_);
    }
}

}  // namespace vel::vision
