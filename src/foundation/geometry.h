#pragma once

// Point and Rect, the desktop's pixel positions and rectangles. They are defined in the platform layer,
// which needs them for input and capture and may not include anything above itself.
#include "platform/x11_screen/desktop_geometry.h"
