#pragma once

#include <cstdint>

namespace vel::vision {

// One channel of a row of frame bytes as floats less `offset`, for a transform tile: `count` pixels of
// `channels` interleaved bytes from `pixels`, channel `channel`. Returns the sum of the squared centred
// values, exact. Eight pixels at a time where the processor has AVX2; the same numbers either way.
std::int64_t centredRow(const std::uint8_t* pixels, int channels, int channel, int count, std::int32_t offset,
                        float* out);

}  // namespace vel::vision
