#pragma once

#include <string>

#include "foundation/json_value.h"
#include "macro/hsv_band.h"

// Pieces shared by the readers of the macro's JSON documents (the script and the whole macro document).
namespace vel {

// Stores `message` where the caller asked for it (`error` may be null) and returns false, so that a reader
// can end with `return failWith(error, ...)`.
bool failWith(std::string* error, std::string message);

// A band switched on from an [hLo, sLo, vLo, hHi, sHi, vHi] array, clamped; anything that is not an array of
// at least six gives `fallback` unchanged.
HsvBand readHsvBand(const json::Value& hsv, const HsvBand& fallback);

}  // namespace vel
