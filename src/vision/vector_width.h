#pragma once

namespace vel::vision {

// Whether the search kernels take their AVX2 and FMA paths: every x86-64 processor of the last decade has them, and the
// plain paths give the same numbers. Tests turn the wide paths off to check the plain ones.
bool wideVectorsAvailable();
void setWideVectorsAllowed(bool allowed);

}  // namespace vel::vision
