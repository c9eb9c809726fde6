#include "vision/centred_rows.h"

#include <immintrin.h>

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

// Centres eight bytes, stores them as floats and adds their squares to `energy`'s lanes.
__attribute__((target("avx2"))) inline void centreEight(__m128i bytes, __m256i offset, float* out, __m256i& energy) {
    const __m256i v = _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), offset);
    _mm256_storeu_ps(out, _mm256_cvtepi32_ps(v));
    energy = _mm256_add_epi32(energy, _mm256_mullo_epi32(v, v));
}

__attribute__((target("avx2"))) std::int64_t centredWide(const std::uint8_t* pixels, int channels, int channel,
                                                         int count, std::int32_t offset, float* out) {
    const __m256i centre = _mm256_set1_epi32(offset);
    std::int64_t energy = 0;
    int x = 0;
    // Lanes of 32 bits hold the squares of a few thousand pixels at most before they are added up.
    constexpr int kFlushEvery = 2048;
    while (x < count) {
        __m256i lanes = _mm256_setzero_si256();
        const int end = x + kFlushEvery < count ? x + kFlushEvery : count;
        if (channels == 1) {
            for (; x + 8 <= end; x += 8) {
                centreEight(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels + x)), centre, out + x, lanes);
            }
        } else {
            // Channel c of pixels 0-3 from the first 16 bytes, of pixels 4-7 from 16 bytes at pixel 4; the
            // second read ends 4 bytes past the eight pixels, so it stays within the row's own pixels.
            const char c = static_cast<char>(channel);
            const __m128i first = _mm_setr_epi8(c, c + 3, c + 6, c + 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, c, c + 3, c + 6, c + 9, -1, -1, -1, -1, -1, -1, -1, -1);
            for (; x + 8 <= end && 3 * x + 28 <= 3 * count; x += 8) {
                const std::uint8_t* p = pixels + 3 * x;
                const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
                const __m128i high =
                    _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), second);
                centreEight(_mm_or_si128(low, high), centre, out + x, lanes);
            }
        }
        alignas(32) std::int32_t parts[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(parts), lanes);
        for (const std::int32_t part : parts) {
            energy += part;
        }
        if (x + 8 > end || (channels == 3 && 3 * x + 28 > 3 * count)) {
            energy += centredPlain(pixels, channels, channel, x, end, offset, out);
            x = end;
        }
    }
    return energy;
}

}  // namespace

std::int64_t centredRow(const std::uint8_t* pixels, int channels, int channel, int count, std::int32_t offset,
                        float* out) {
    if (wideVectorsAvailable() && (channels == 1 || channels == 3)) {
        return centredWide(pixels, channels, channel, count, offset, out);
    }
    return centredPlain(pixels, channels, channel, 0, count, offset, out);
}

}  // namespace vel::vision
