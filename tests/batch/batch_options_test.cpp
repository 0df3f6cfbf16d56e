#include "rux_dp/batch/batch_options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace rux_dp {
namespace {

TEST(BatchOptions, DefaultsFollowTheProcessorsAvailable) {
    const std::uint64_t processors = available_processors();
    EXPECT_GE(processors, 1U);  // Linux always reports the affinity mask
    const BatchOptions options = BatchOptions::defaults();
    EXPECT_EQ(options.threads, std::min<std::uint64_t>(processors, 8));
    EXPECT_EQ(options.max_in_flight, std::max<std::uint64_t>(2 * options.threads, 1024));
    EXPECT_EQ(options.max_in_flight_bases, 64'000'000U);
    EXPECT_FALSE(options.fail_fast);
    EXPECT_TRUE(options.validate());
}

TEST(BatchOptions, DefaultWindowIsLargeAndSaturates) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {1, 1024}, {8, 1024}, {512, 1024}, {513, 1026}, {max / 2, max - 1}, {max / 2 + 1, max}};
    for (const auto& [threads, expected] : cases)
        EXPECT_EQ(default_max_in_flight(threads), expected) << threads;
}

}  // namespace
}  // namespace rux_dp
