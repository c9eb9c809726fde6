#pragma once

namespace vel {

// A uniformly distributed number in [a, b) from the calling thread's own generator (seeded once per thread
// from the system's random device on its first draw); returns a, drawing nothing, when a >= b or either bound
// is not a number. Any thread, no lock.
double randomUniform(double a, double b);

}  // namespace vel
