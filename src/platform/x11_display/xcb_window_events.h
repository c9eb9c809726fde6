#pragma once

#include <xcb/xproto.h>

#include <cstdint>
#include <string_view>

namespace vel::platform {

// Whether a native event of a toolkit's X connection (its type name and the event) tells that `window` was
// destroyed. Header-only: the toolkit's module reads the event without linking the platform library.
inline bool isWindowDestroyedEvent(std::string_view eventType, const void* event, std::uint64_t window) {
    if (eventType != "xcb_generic_event_t" || event == nullptr || window == 0) return false;
    const auto* generic = static_cast<const xcb_generic_event_t*>(event);
    if ((generic->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
    return static_cast<const xcb_destroy_notify_event_t*>(event)->window == window;
}

}  // namespace vel::platform
