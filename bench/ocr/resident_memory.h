#pragma once

namespace vel::bench {

// This process's resident memory (VmRSS), in megabytes; 0 when it cannot be read.
double residentMegabytes();

}  // namespace vel::bench
