#pragma once

#include <chrono>
#include <functional>

namespace vel::test {

// Asks `condition` every 20 ms until it holds or `timeout` has passed; whether it held. For signs that come
// from another thread or process: give a timeout that a machine under load meets, since a quiet one returns
// as soon as the sign is there.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace vel::test
