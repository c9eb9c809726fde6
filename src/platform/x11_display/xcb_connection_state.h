#pragma once

#include <xcb/xcb.h>

namespace vel::platform {

// Whether a toolkit's X connection (its xcb_connection_t) has broken: the server went away or killed the
// client. Header-only, like xcb_window_events.h: the toolkit's module asks without linking the platform
// library.
inline bool isXcbConnectionBroken(void* connection) {
    return connection != nullptr && xcb_connection_has_error(static_cast<xcb_connection_t*>(connection)) != 0;
}

}  // namespace vel::platform
