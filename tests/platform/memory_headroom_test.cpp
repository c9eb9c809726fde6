#include "platform/system/memory_headroom.h"

#include <gtest/gtest.h>

#include "support/large_pictures.h"

namespace vel::platform {
namespace {

// The address-space limit is the tightest here: what is left of it is what may still be allocated.
TEST(MemoryHeadroom, FollowsTheAddressSpaceLimit) {
    const std::optional<uint64_t> unlimited = allocatableBytes();
    ASSERT_TRUE(unlimited.has_value()) << "every Linux system reports its available memory";
    constexpr uint64_t kExtra = uint64_t{96} << 20;
    test::ScopedAddressSpaceLimit limit(kExtra);
    if (!limit.ok()) GTEST_SKIP() << "no address-space limit under the address sanitizer";
    const std::optional<uint64_t> limited = allocatableBytes();
    ASSERT_TRUE(limited.has_value());
    EXPECT_LE(*limited, kExtra);
    EXPECT_GE(*limited, kExtra / 2);  // reading the figures itself maps little
}

}  // namespace
}  // namespace vel::platform
