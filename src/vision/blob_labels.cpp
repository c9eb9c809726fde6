// Labelling a band mask into 8-connected blobs. Run-based, on row bands that run on threads of their
// own, then joined across the band edges: a full-HD mask takes a fraction of what one OpenCV labelling
// call takes on one core. The blobs come out in OpenCV's label order (connectedComponentsWithStats with
// its default algorithm, 8-connectivity), which numbers components by the first 2x2 block of the image,
// in block raster order, that holds one of their pixels; the tests compare both on random masks.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

#include "vision/opencv_searches.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vel::vision {
namespace {

constexpr size_t kPixelsPerBand = 256 * 1024;
constexpr int kMaxBands = 4;

struct Run {
    int32_t y;
    int32_t x0;  // first pixel
    int32_t x1;  // last pixel
};

// Bit i set when pixel i of the `count` (at most 64) is in the band.
uint64_t maskBits(const uint8_t* pixels, int count) {
    uint64_t bits = 0;
#if defined(__SSE2__)
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const __m128i empty = _mm_cmpeq_epi8(bytes, _mm_setzero_si128());
        bits |= uint64_t{static_cast<uint16_t>(~_mm_movemask_epi8(empty))} << i;
    }
    for (; i < count; ++i) {
        bits |= uint64_t{pixels[i] != 0} << i;
    }
#else
    for (int i = 0; i < count; ++i) {
        bits |= uint64_t{pixels[i] != 0} << i;
    }
#endif
    return bits;
}

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void unite(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = findRoot(parent, a);
    b = findRoot(parent, b);
    if (a < b) {
        parent[b] = a;
    } else if (b < a) {
        parent[a] = b;
    }
}

// Joins the runs of one row with those of the row above that touch them, diagonals included.
void joinRows(std::vector<uint32_t>& parent, const std::vector<Run>& runs, size_t above, size_t aboveEnd, size_t row,
              size_t rowEnd) {
    size_t a = above;
    for (size_t b = row; b < rowEnd; ++b) {
        // Runs above that end left of this one's reach cannot touch it, nor any later one in this row.
        while (a < aboveEnd && runs[a].x1 + 1 < runs[b].x0) {
            ++a;
        }
        for (size_t k = a; k < aboveEnd && runs[k].x0 <= runs[b].x1 + 1; ++k) {
            unite(parent, static_cast<uint32_t>(k), static_cast<uint32_t>(b));
        }
    }
}

struct Component {
    uint64_t order = std::numeric_limits<uint64_t>::max();  // first 2x2 block: block row, then block column
    int64_t sumX = 0;
    int64_t sumY = 0;
    int32_t area = 0;
    int32_t left = std::numeric_limits<int32_t>::max();
    int32_t top = std::numeric_limits<int32_t>::max();
    int32_t right = -1;
    int32_t bottom = -1;

    void add(const Run& run) {
        const int64_t length = run.x1 - run.x0 + 1;
        area += static_cast<int32_t>(length);
        sumX += (int64_t{run.x0} + run.x1) * length / 2;  // an even product: exact
        sumY += int64_t{run.y} * length;
        left = std::min(left, run.x0);
        right = std::max(right, run.x1);
        top = std::min(top, run.y);
        bottom = std::max(bottom, run.y);
        order = std::min(order, (uint64_t{static_cast<uint32_t>(run.y >> 1)} << 32) | static_cast<uint32_t>(run.x0 >> 1));
    }
    void add(const Component& other) {
        area += other.area;
        sumX += other.sumX;
        sumY += other.sumY;
        left = std::min(left, other.left);
        right = std::max(right, other.right);
        top = std::min(top, other.top);
        bottom = std::max(bottom, other.bottom);
        order = std::min(order, other.order);
    }
};



// The runs of rows [top, bottom), joined inside the band into the band's own components (numbered in
// the order of their first run), with their statistics.
struct BandRuns {
    std::vector<Run> runs;
    std::vector<uint32_t> parent;  // union-find over the runs, at the end each run's component
    std::vector<size_t> rowStart;  // index of the first run of each row, plus the end
    std::vector<Component> components;
};

void labelBand(const BandMask& mask, int top, int bottom, BandRuns* out) {
    const int width = mask.width;
    out->rowStart.reserve(static_cast<size_t>(bottom - top) + 1);
    for (int y = top; y < bottom; ++y) {
        out->rowStart.push_back(out->runs.size());
        const uint8_t* row = mask.bytes.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        // 64 pixels at a time as bits; runs then come from the bit edges, one step per run rather than
        // one branch per pixel.
        int runStart = -1;
        for (int x0 = 0; x0 < width; x0 += 64) {
            const int count = std::min(64, width - x0);
            const uint64_t bits = maskBits(row + x0, count);
            uint64_t edges = bits ^ ((bits << 1) | (runStart >= 0 ? 1u : 0u));
            if (count < 64) {
                edges &= (uint64_t{1} << count) - 1;
            }
            while (edges != 0) {
                const int at = x0 + std::countr_zero(edges);
                edges &= edges - 1;
                if (runStart < 0) {
                    runStart = at;
                } else {
                    out->runs.push_back({y, runStart, at - 1});
                    runStart = -1;
                }
            }
        }
        if (runStart >= 0) {
            out->runs.push_back({y, runStart, width - 1});
        }
    }
    out->rowStart.push_back(out->runs.size());
    out->parent.resize(out->runs.size());
    for (size_t i = 0; i < out->parent.size(); ++i) {
        out->parent[i] = static_cast<uint32_t>(i);
    }
    for (int y = top + 1; y < bottom; ++y) {
        const size_t r = static_cast<size_t>(y - top);
        joinRows(out->parent, out->runs, out->rowStart[r - 1], out->rowStart[r], out->rowStart[r],
                 out->rowStart[r + 1]);
    }
    // Parents only ever point to lower indices (unite keeps the lower root), so in one pass in index
    // order every parent already points to its root, and every root is numbered before its runs.
    std::vector<uint32_t> componentOf(out->runs.size());
    for (size_t i = 0; i < out->runs.size(); ++i) {
        const uint32_t root = out->parent[out->parent[i]];
        out->parent[i] = root;
        uint32_t component;
        if (root == i) {
            component = static_cast<uint32_t>(out->components.size());
            out->components.emplace_back();
        } else {
            component = componentOf[root];
        }
        componentOf[i] = component;
        out->components[component].add(out->runs[i]);
    }
    out->parent = std::move(componentOf);
}

}  // namespace

std::vector<ColorBlob> labelMaskBlobs(const BandMask& mask, int minArea) {
    std::vector<ColorBlob> blobs;
    if (mask.bytes.empty() || mask.width < 1 || mask.height < 1 ||
        mask.bytes.size() != static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height)) {
        return blobs;
    }
    try {
        const int bands = static_cast<int>(
            std::clamp<size_t>(mask.bytes.size() / kPixelsPerBand, 1, std::min<size_t>(kMaxBands, mask.height)));
        BandRuns parts[kMaxBands];
        int tops[kMaxBands + 1];
        for (int i = 0; i <= bands; ++i) {
            tops[i] = static_cast<int>(int64_t{mask.height} * i / bands);
        }
        std::thread threads[kMaxBands];
        for (int i = 0; i < bands; ++i) {
            if (i + 1 < bands) {
                try {
                    threads[i] = std::thread(labelBand, std::cref(mask), tops[i], tops[i + 1], &parts[i]);
                    continue;
                } catch (const std::system_error&) {  // no thread to be had: this band is done here
                }
            }
            labelBand(mask, tops[i], tops[i + 1], &parts[i]);
        }
        for (std::thread& thread : threads) {
            if (thread.joinable()) {
                thread.join();
            }
        }

        // One index space for the bands' components, joined across the band edges.
        size_t offsets[kMaxBands + 1] = {};
        for (int i = 0; i < bands; ++i) {
            offsets[i + 1] = offsets[i] + parts[i].components.size();
        }
        if (offsets[bands] >= std::numeric_limits<uint32_t>::max()) {
            return {};
        }
        std::vector<uint32_t> parent(offsets[bands]);
        for (size_t i = 0; i < parent.size(); ++i) {
            parent[i] = static_cast<uint32_t>(i);
        }
        for (int i = 1; i < bands; ++i) {
            const BandRuns& upper = parts[i - 1];
            const BandRuns& lower = parts[i];
            const size_t lastRow = upper.rowStart.size() - 2;
            size_t a = upper.rowStart[lastRow];
            const size_t aEnd = upper.rowStart[lastRow + 1];
            for (size_t b = 0; b < lower.rowStart[1]; ++b) {
                while (a < aEnd && upper.runs[a].x1 + 1 < lower.runs[b].x0) {
                    ++a;
                }
                for (size_t k = a; k < aEnd && upper.runs[k].x0 <= lower.runs[b].x1 + 1; ++k) {
                    unite(parent, static_cast<uint32_t>(offsets[i - 1] + upper.parent[k]),
                          static_cast<uint32_t>(offsets[i] + lower.parent[b]));
                }
            }
        }
        // Roots come first in band order, so the merged statistics gather on them in one pass. A band's
        // component that touches neither of its edge rows is whole already: one too small to keep is
        // passed over (on a noisy screen that is nearly all of them).
        const int smallest = std::max(minArea, 1);
        std::vector<Component> components;
        std::vector<uint32_t> merged(parent.size());
        for (int i = 0; i < bands; ++i) {
            for (size_t j = 0; j < parts[i].components.size(); ++j) {
                const Component& part = parts[i].components[j];
                if (part.area < smallest && part.top > tops[i] && part.bottom < tops[i + 1] - 1) {
                    continue;
                }
                const auto index = static_cast<uint32_t>(offsets[i] + j);
                const uint32_t root = findRoot(parent, index);
                if (root == index) {
                    merged[index] = static_cast<uint32_t>(components.size());
                    components.push_back(parts[i].components[j]);
                } else {
                    components[merged[root]].add(parts[i].components[j]);
                }
            }
        }
        // Only the blobs kept need their order.
        std::erase_if(components, [smallest](const Component& c) { return c.area < smallest; });
        std::sort(components.begin(), components.end(),
                  [](const Component& a, const Component& b) { return a.order < b.order; });
        for (const Component& c : components) {
            ColorBlob blob;
            blob.x = c.left;
            blob.y = c.top;
            blob.w = c.right - c.left + 1;
            blob.h = c.bottom - c.top + 1;
            blob.cx = static_cast<int32_t>(std::lround(static_cast<double>(c.sumX) / c.area));
            blob.cy = static_cast<int32_t>(std::lround(static_cast<double>(c.sumY) / c.area));
            blob.area = c.area;
            blobs.push_back(blob);
        }
    } catch (const std::bad_alloc&) {  // no blobs rather than no program
        return {};
    }
    return blobs;
}

}  // namespace vel::vision
