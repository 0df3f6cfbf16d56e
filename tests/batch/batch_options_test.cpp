/*
 * Checks that the default batch options take their thread count and in-flight bounds from the
 * processors available, and that these defaults pass validation.
 */
#include "rux_dp/batch/batch_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace rux_dp {
namespace {

TEST(BatchOptions, DefaultsFollowTheProcessorsAvailable) {
    const std::uint64_t processors = available_processors();
    EXPECT_GE(processors, 1U);  // Linux always reports the affinity mask
    const BatchOptions options = BatchOptions::defaults();
    EXPECT_EQ(options.threads, std::min<std::uint64_t>(processors, 8));
    // For example, 4 processors give 4 threads and max(8, 1024) = 1024 items in flight, since
    // threads are capped at 8.
    EXPECT_EQ(options.max_in_flight, std::max<std::uint64_t>(2 * options.threads, 1024));
    EXPECT_EQ(options.max_in_flight_bases, 64'000'000U);
    EXPECT_FALSE(options.fail_fast);
    EXPECT_TRUE(options.validate());
}

}  // namespace
}  // namespace rux_dp
