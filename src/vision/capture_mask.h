#pragma once

#include "foundation/geometry.h"
#include "foundation/image.h"

namespace vel::vision {

// A desktop rectangle that the player's own captures leave out (its window, when the macro asks for
// that): those pixels come out opaque black. X11 cannot hide a window from other programs' captures, only
// from ours. An empty rectangle masks nothing. Any thread.
void setCaptureMask(const Rect& rect);
Rect captureMask();

// Blacks out the masked part of an image that shows the desktop from `origin` on.
void applyCaptureMask(Image& image, const Point& origin);

}  // namespace vel::vision
