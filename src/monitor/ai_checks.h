#pragma once

// The rules an AI row's check applies to its picture and to the answer, apart from the thread that runs it.

#include <string>
#include <vector>

#include "foundation/geometry.h"
#include "foundation/image.h"
#include "macro/macro_document.h"

namespace vel::monitor {

// The part of a frame (whose corner sits at `frameOrigin` on the desktop) that an AI row sends: the row's
// region cut to the frame, or the whole frame when the row has no region.
Image aiPicture(const Image& frame, Point frameOrigin, const Rect& region);

// True when every pixel of a coarse grid (every tenth row and column, about 100 samples) equals the first
// one: a blank area is never worth a question. Also true for an empty picture.
bool looksBlank(const Image& picture);

// Whether an answer counts as seeing the thing: any answer for a row that reports every answer; else any
// text but exactly "0".
bool answerFound(const MonitorRow& row, const std::string& answer);

// What the status line says about a question that got no answer.
std::string aiFailureReason(const std::string& error);

// Where an AI alert points: the answer's first point (percentages of the picture's size) placed on the
// desktop, without a size; without a usable point the row's region; without either, all zero. A list with
// a single value, or a value that is not a finite number, counts as no point.
Rect aiAlertRect(const std::vector<double>& points, int32_t pictureWidth, int32_t pictureHeight, Point pictureOrigin,
                 const Rect& region);

}  // namespace vel::monitor
