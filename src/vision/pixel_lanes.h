#pragma once

#include <immintrin.h>

#include <cstdint>

namespace vel::vision {

// Eight pixels of one channel of a frame row, widened to 32-bit lanes, for the AVX2 paths of the search kernels.

// Whether eight pixels from pixel x of a row of `count` may be read at once: with three channels the read runs
// 4 bytes past the eight pixels, and stays within the row's own pixels.
template <int kChannels>
inline bool eightReadable(int x, int count) {
    return kChannels == 1 ? x + 8 <= count : 3 * x + 28 <= 3 * count;
}

// Channel kChannel of the eight pixels at `pixels` (kChannels interleaved bytes each). With three channels,
// channel c of pixels 0-3 comes from the first 16 bytes and of pixels 4-7 from 16 bytes at pixel 4.
template <int kChannels, int kChannel>
__attribute__((target("avx2"))) inline __m256i channelOfEight(const std::uint8_t* pixels) {
    if constexpr (kChannels == 1) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)));
    } else {
        constexpr char c = kChannel;
        const __m128i first = _mm_setr_epi8(c, c + 3, c + 6, c + 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i second = _mm_setr_epi8(-1, -1, -1, -1, c, c + 3, c + 6, c + 9, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), first);
        const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 12)), second);
        return _mm256_cvtepu8_epi32(_mm_or_si128(low, high));
    }
}

}  // namespace vel::vision
