#include <webp/decode.h>
#include <webp/demux.h>

#include "foundation/picture_decoders.h"

namespace vel {

namespace {

// A still picture, or one frame's bitstream out of an animation.
Image decodeStill(const uint8_t* data, size_t size, int64_t maxPixels) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(data, size, &width, &height)) return {};
    Image image = blankFrame(width, height, maxPixels);
    if (image.pixels.empty()) return {};
    const size_t stride = static_cast<size_t>(width) * 4;
    // B, G, R, A bytes, alpha not premultiplied, 255 where the file has none.
    if (WebPDecodeBGRAInto(data, size, reinterpret_cast<uint8_t*>(image.pixels.data()), stride * static_cast<size_t>(height),
                           static_cast<int>(stride)) == nullptr) {
        return {};
    }
    return image;
}

Image decodeFirstFrame(std::span<const uint8_t> bytes, int64_t maxPixels) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (demux == nullptr) return {};
    Image image;
    WebPIterator frame;
    if (WebPDemuxGetFrame(demux, 1, &frame)) {
        image = decodeStill(frame.fragment.bytes, frame.fragment.size, maxPixels);
        WebPDemuxReleaseIterator(&frame);
    }
    WebPDemuxDelete(demux);
    return image;
}

}  // namespace

Image decodeWebp(std::span<const uint8_t> bytes, int64_t maxPixels) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return {};
    if (features.has_animation) return decodeFirstFrame(bytes, maxPixels);
    return decodeStill(bytes.data(), bytes.size(), maxPixels);
}

}  // namespace vel
