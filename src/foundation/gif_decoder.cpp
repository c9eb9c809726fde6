/*
 * Decodes the first image of a GIF held in memory, using giflib. decodeGif walks the file's
 * records in order, remembers the transparent index from the graphic control extensions it passes,
 * and hands over to decodeFrame at the first image descriptor; later frames are not read. giflib
 * pulls its data through readInput, which advances the offset in Input. Since the stream moves
 * only forward, each record must be consumed before the next is asked for. Any error gives an
 * empty Image.
 */
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "foundation/picture_decoders.h"

namespace vel {

namespace {

// The read position giflib sees through UserData. It only views the bytes, and offset never passes
// their end, so the subtraction in readInput cannot wrap.
struct Input {
    std::span<const uint8_t> bytes;
    size_t offset = 0;
};

int readInput(GifFileType* gif, GifByteType* into, int wanted) {
    auto* input = static_cast<Input*>(gif->UserData);
    // Near the end fewer bytes than wanted are handed over, and the count returned tells giflib
    // so. A negative request counts as zero.
    const size_t count = std::min(static_cast<size_t>(wanted < 0 ? 0 : wanted), input->bytes.size() - input->offset);
    std::memcpy(into, input->bytes.data() + input->offset, count);
    input->offset += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// The transparent colour index that a graphic control extension declares, or -1.
int transparentIndex(GifFileType* gif, int code, GifByteType* block) {
    // Taken from the first block before the loop below replaces block. Besides -1 for no
    // transparency, the result can be -2, which means the stream failed.
    int index = -1;
    // Block layout: length, flags (bit 0: transparency), delay (2 bytes), index.
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4 && (block[1] & 1) != 0) index = block[4];
    // The remaining sub-blocks must be drained even when unused, or the next record would be read
    // from the middle of this extension. giflib sets block to null after the last one.
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return -2;
    }
    return index;
}

Image decodeFrame(GifFileType* gif, int transparent, int64_t maxPixels) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return {};
    const GifImageDesc& desc = gif->Image;
    // The frame's own colour table takes precedence over the global one. Either belongs to gif, so
    // it must stay open while rows are converted.
    const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr) return {};
    // The size is the frame's own, not that of the GIF's logical screen.
    Image image = blankFrame(desc.Width, desc.Height, maxPixels);
    if (image.pixels.empty()) return {};
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Interlaced frames store rows in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
    // every 2nd from 1.
    constexpr int kPassStart[] = {0, 4, 2, 1};
    constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    // Rows arrive in pass order but are written to their final place. An interlaced frame of
    // height 10 fills rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
    for (int pass = 0; pass < passes; ++pass) {
        const int step = desc.Interlace ? kPassStep[pass] : 1;
        for (int row = desc.Interlace ? kPassStart[pass] : 0; row < desc.Height; row += step) {
            if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return {};
            uint32_t* out = image.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(desc.Width);
            for (int x = 0; x < desc.Width; ++x) {
                const int index = line[static_cast<size_t>(x)];
                // Tested before the table's range, so a transparent index past the table still
                // gives a clear pixel. Without transparency the value is -1, which no stored index
                // equals.
                if (index == transparent) {
                    out[x] = 0;
                } else if (index < colours->ColorCount) {
                    const GifColorType& c = colours->Colors[index];
                    out[x] = 0xFF000000u | uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue;
                } else {
                    out[x] = 0xFF000000u;  // an index past the colour table: black, as a viewer would show it
                }
            }
        }
    }
    return image;
}

}  // namespace

Image decodeGif(std::span<const uint8_t> bytes, int64_t maxPixels) {
    // giflib keeps a pointer to this object, so it is declared before gif and destroyed after it.
    Input input{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, readInput, &error));
    if (gif == nullptr) return {};
    int transparent = -1;  // a graphic control extension applies to the image that follows it
    try {
        while (true) {
            GifRecordType record = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return {};
            if (record == IMAGE_DESC_RECORD_TYPE) return decodeFrame(gif.get(), transparent, maxPixels);
            if (record == TERMINATE_RECORD_TYPE) return {};
            if (record == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return {};
                const int index = transparentIndex(gif.get(), code, block);
                if (index == -2) return {};
                // A later graphic control extension replaces an earlier one, even resetting the
                // index to -1; other extensions leave it alone.
                if (code == GRAPHICS_EXT_FUNC_CODE) transparent = index;
            }
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace vel
