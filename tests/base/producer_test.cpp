#include "rux_dp/base/producer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rux_dp {
namespace {

// A reused producer is compared before it is refilled: whatever it held before (another tool's
// texts of the same length, longer or shorter ones, no commit), it ends as a fresh one.
TEST(Producer, AssignOverAnyEarlierProducerGivesAFreshOne) {
    const Producer fresh = Producer::rux_align("rux");
    const std::string commit = *fresh.commit;
    const auto changed_last = [](std::string text) {
        if (!text.empty())
            text.back() = text.back() == 'x' ? 'y' : 'x';
        return text;
    };
    const std::vector<Producer> earlier = {
        Producer{},
        fresh,
        Producer{.name = changed_last(fresh.name),
                 .version = changed_last(fresh.version),
                 .commit = changed_last(commit),
                 .backend = "rux-linear"},
        Producer{.name = fresh.name + "-longer",
                 .version = "",
                 .commit = std::nullopt,
                 .backend = std::string(100, 'b')},
        Producer{.name = "r", .version = fresh.version, .commit = "", .backend = "ru"},
    };
    for (const Producer& before : earlier) {
        for (const std::string backend : {"rux", "myers", ""}) {
            SCOPED_TRACE(before.name + " / " + backend);
            Producer reused = before;
            Producer::assign_rux_align(reused, backend);
            EXPECT_EQ(reused, Producer::rux_align(backend));
        }
    }
}

}  // namespace
}  // namespace rux_dp
