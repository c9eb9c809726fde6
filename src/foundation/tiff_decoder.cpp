#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/picture_decoders.h"

namespace vel {

namespace {

// libtiff reads through these callbacks from the bytes in memory; it never writes.
struct Input {
    std::span<const uint8_t> bytes;
    toff_t offset = 0;
};

tmsize_t readInput(thandle_t handle, void* into, tmsize_t wanted) {
    auto* input = static_cast<Input*>(handle);
    if (wanted <= 0 || input->offset >= input->bytes.size()) return 0;
    const size_t count = std::min(static_cast<size_t>(wanted), static_cast<size_t>(input->bytes.size() - input->offset));
    std::memcpy(into, input->bytes.data() + input->offset, count);
    input->offset += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t seekInput(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<Input*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) base = input->offset;
    if (whence == SEEK_END) base = input->bytes.size();
    // Offsets come from the file: a seek past the end is allowed (reads there find nothing), a wrap is not.
    if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
    input->offset = base + offset;
    return input->offset;
}

int closeInput(thandle_t) { return 0; }
toff_t inputSize(thandle_t handle) { return static_cast<Input*>(handle)->bytes.size(); }
int noMapping(thandle_t, void**, toff_t*) { return 0; }
void noUnmapping(thandle_t, void*, toff_t) {}

// Damaged files are an expected input: nothing may reach the process's standard error.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// libtiff hands R, G, B, A bytes with colour premultiplied by alpha; the image wants B, G, R, A unpremultiplied.
uint32_t toBgra(uint32_t rgba) {
    uint32_t r = TIFFGetR(rgba), g = TIFFGetG(rgba), b = TIFFGetB(rgba);
    const uint32_t a = TIFFGetA(rgba);
    if (a != 0 && a != 255) {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
    }
    return a << 24 | r << 16 | g << 8 | b;
}

// The rows in the order the file stores them, first row on top, whatever its orientation tag says: picture
// decoders leave turning a picture to the program that shows it, and a crop must come out as it was cut.
bool readRowsAsStored(TIFF* tiff, uint32_t width, uint32_t height, uint32_t* raster) {
    char message[1024] = {};
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&reader, tiff, 1, message)) return false;
    reader.req_orientation = reader.orientation;
    const bool ok = TIFFRGBAImageGet(&reader, raster, width, height) != 0;
    TIFFRGBAImageEnd(&reader);
    return ok;
}

}  // namespace

Image decodeTiff(std::span<const uint8_t> bytes, int64_t maxPixels) {
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (options == nullptr) return {};
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    // A strip or tile that claims more than the whole picture may hold is damage, not data.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(std::min<int64_t>(maxPixels, INT64_MAX / 8) * 8));
    Input input{bytes};
    // "m": never map the handle as a file; the bytes are already in memory and the callbacks read them.
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("picture", "rm", &input, readInput, refuseWrite, seekInput,
                                                             closeInput, inputSize, noMapping, noUnmapping,
                                                             options.get()));
    if (tiff == nullptr) return {};  // opening reads the first page's directory, so later pages play no part
    uint32_t width = 0;
    uint32_t height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height)) {
        return {};
    }
    Image image = blankFrame(width, height, maxPixels);
    if (image.pixels.empty() || !readRowsAsStored(tiff.get(), width, height, image.pixels.data())) return {};
    for (uint32_t& pixel : image.pixels) pixel = toBgra(pixel);
    return image;
}

}  // namespace vel
