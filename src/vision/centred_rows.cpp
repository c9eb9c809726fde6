/*
 * Subtracts an offset from one channel of a pixel row, writes the results as floats and sums their
 * squares in integers. The entry point picks the AVX2 loop for one or three channels when the
 * processor has it, else the scalar loop. The AVX2 loop also hands its leftover pixels to the
 * scalar one, so both must compute the same values.
 */
#include "vision/centred_rows.h"

#include <immintrin.h>

#include "vision/pixel_lanes.h"
#include "vision/vector_width.h"

namespace vel::vision {
namespace {

std::int64_t centredPlain(const std::uint8_t* pixels, int channels, int channel, int from, int count,
                          std::int32_t offset, float* out) {
    std::int64_t energy = 0;
    for (int x = from; x < count; ++x) {
        const std::int32_t v = std::int32_t{pixels[channels * x + channel]} - offset;
        out[x] = static_cast<float>(v);
        energy += v * v;
    }
    return energy;
}

// Compiled for AVX2 whatever the rest of the program targets, so call it only after
// wideVectorsAvailable() has said yes.
template <int kChannels, int kChannel>
__attribute__((target("avx2"))) std::int64_t centredWide(const std::uint8_t* pixels, int count, std::int32_t offset,
                                                         float* out) {
    const __m256i centre = _mm256_set1_epi32(offset);
    std::int64_t energy = 0;
    int x = 0;
    // Lanes of 32 bits hold the squares of a few thousand pixels at most before they are added up.
    constexpr int kFlushEvery = 2048;
    // Each block adds at most 2048 / 8 = 256 squares to a lane. With an offset within 0..255 that
    // is at most 256 * 65025 = 16646400, far below the 32-bit limit.
    while (x < count) {
        __m256i lanes = _mm256_setzero_si256();
        const int end = x + kFlushEvery < count ? x + kFlushEvery : count;
        for (; x + 8 <= end && eightReadable<kChannels>(x, count); x += 8) {
            const __m256i v = _mm256_sub_epi32(channelOfEight<kChannels, kChannel>(pixels + kChannels * x), centre);
            _mm256_storeu_ps(out + x, _mm256_cvtepi32_ps(v));
            lanes = _mm256_add_epi32(lanes, _mm256_mullo_epi32(v, v));
        }
        alignas(32) std::int32_t parts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(parts), lanes);
        for (const std::int32_t part : parts) {
            energy += part;
        }
        // A block finished in eights arrives with x equal to end, and the scalar call adds
        // nothing. If eightReadable stopped the loop early, setting x to end is what lets the
        // outer loop move on.
        if (x + 8 > end || !eightReadable<kChannels>(x, count)) {
            energy += centredPlain(pixels, kChannels, kChannel, x, end, offset, out);
            x = end;
        }
    }
    return energy;
}

}  // namespace

std::int64_t centredRow(const std::uint8_t* pixels, int channels, int channel, int count, std::int32_t offset,
                        float* out) {
    if (wideVectorsAvailable() && channels == 1) {
        return centredWide<1, 0>(pixels, count, offset, out);
    }
    if (wideVectorsAvailable() && channels == 3) {
        switch (channel) {
        case 0:
            return centredWide<3, 0>(pixels, count, offset, out);
        case 1:
            return centredWide<3, 1>(pixels, count, offset, out);
        // The channel is a template argument, so it is chosen here once per row; anything but 0 or
        // 1 reads channel 2.
        default:
            return centredWide<3, 2>(pixels, count, offset, out);
        }
    }
    return centredPlain(pixels, channels, channel, 0, count, offset, out);
}

}  // namespace vel::vision
