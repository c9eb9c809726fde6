/*
 * Carries a box request through a pipe as one byte for the icon, one for the buttons, then caption
 * and text, each a 32-bit length followed by its bytes. Writer and reader must keep the same order
 * and widths, as nothing in the stream names its fields.
 */
#include "platform/processes/box_process.h"

#include <cstdint>
#include <unistd.h>

#include "platform/files/descriptor_io.h"

namespace vel::platform {

namespace {

bool writeField(int fd, const std::string& text) {
    uint32_t size = static_cast<uint32_t>(text.size());
    return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), text.size());
}

bool readField(int fd, std::string& text) {
    uint32_t size = 0;
    // The limit of 64 MiB is tested before the resize, so a garbled length cannot ask for
    // gigabytes.
    if (!readAll(fd, &size, sizeof size) || size > (64u << 20)) return false;
    text.resize(size);
    return readAll(fd, text.data(), size);
}

}  // namespace

bool writeBoxRequest(int fd, const BoxRequest& request) {
    uint8_t kinds[2] = {static_cast<uint8_t>(request.icon), static_cast<uint8_t>(request.buttons)};
    return writeAll(fd, kinds, sizeof kinds) && writeField(fd, request.caption) && writeField(fd, request.text);
}

bool readBoxRequest(BoxRequest& request) {
    uint8_t kinds[2];
    if (!readAll(kBoxRequestFd, kinds, sizeof kinds)) return false;
    // The mask keeps an unexpected byte within the four icons: 6 becomes 2, Error.
    request.icon = static_cast<BoxIcon>(kinds[0] & 3);
    request.buttons = kinds[1] == 1 ? BoxButtons::YesNo : BoxButtons::Ok;
    bool ok = readField(kBoxRequestFd, request.caption) && readField(kBoxRequestFd, request.text);
    ::close(kBoxRequestFd);
    return ok;
}

}  // namespace vel::platform
