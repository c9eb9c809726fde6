/*
 * Builds a PNG in memory that is small as a file but huge once decoded, and caps the process's
 * address space so that large allocations fail. libpng hands its output to a vector through a
 * callback; the cap is undone on destruction.
 */
#include "support/large_pictures.h"

#include <fstream>
#include <png.h>
#include <string>

namespace vel::test {

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

// The address space the process maps now (VmSize), in bytes.
uint64_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        // The value is in units of 1024 bytes: 2048 there returns 2097152.
        if (key == "VmSize:") {
            uint64_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

}  // namespace

std::vector<uint8_t> whiteOneBitPng(uint32_t width, uint32_t height) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rounded up to whole bytes: 10 pixels need 2. A set bit is white in one-bit grey.
    std::vector<png_byte> row((width + 7) / 8, 0xFF);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

ScopedAddressSpaceLimit::ScopedAddressSpaceLimit(uint64_t extraBytes) {
    rlimit old{};
    if (underAddressSanitizer() || getrlimit(RLIMIT_AS, &old) != 0) return;
    rlimit limited = old;
    // Only the soft limit moves; with the hard one untouched, the process may raise it again
    // without privileges.
    limited.rlim_cur = mappedBytes() + extraBytes;
    // Filled only on success, so old_ also tells ok() and the destructor whether there is a limit
    // to restore.
    if (setrlimit(RLIMIT_AS, &limited) == 0) old_ = old;
}

ScopedAddressSpaceLimit::~ScopedAddressSpaceLimit() {
    if (old_) setrlimit(RLIMIT_AS, &*old_);
}

}  // namespace vel::test
