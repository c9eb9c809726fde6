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

// The 32 bytes from which one shuffle per channel picks eight three-byte pixels: the first 16 bytes in the low
// half, 16 bytes from pixel 4 in the high half, so that each half holds four whole pixels.
__attribute__((target("avx2"))) inline __m256i eightPixelHalves(const std::uint8_t* pixels) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Channel kChannel of eight three-byte pixels arranged by eightPixelHalves: each byte lands zero-extended in its
// own 32-bit lane, within the same half.
template <int kChannel>
__attribute__((target("avx2"))) inline __m256i pickChannel(__m256i halves) {
    constexpr char c = kChannel;
    const __m256i pick = _mm256_setr_epi8(c, -1, -1, -1, c + 3, -1, -1, -1, c + 6, -1, -1, -1, c + 9, -1, -1, -1, c,
                                          -1, -1, -1, c + 3, -1, -1, -1, c + 6, -1, -1, -1, c + 9, -1, -1, -1);
    return _mm256_shuffle_epi8(halves, pick);
}

// Channel kChannel of the eight pixels at `pixels` (kChannels interleaved bytes each).
template <int kChannels, int kChannel>
__attribute__((target("avx2"))) inline __m256i channelOfEight(const std::uint8_t* pixels) {
    if constexpr (kChannels == 1) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)));
    } else {
        return pickChannel<kChannel>(eightPixelHalves(pixels));
    }
}

// Every channel of the eight pixels at `pixels`, the bytes read once.
template <int kChannels>
__attribute__((target("avx2"))) inline void channelsOfEight(const std::uint8_t* pixels, __m256i* out) {
    if constexpr (kChannels == 1) {
        out[0] = channelOfEight<1, 0>(pixels);
    } else {
        const __m256i halves = eightPixelHalves(pixels);
        out[0] = pickChannel<0>(halves);
        out[1] = pickChannel<1>(halves);
        out[2] = pickChannel<2>(halves);
    }
}

}  // namespace vel::vision
