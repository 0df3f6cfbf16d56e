/*
 * Checks CIGAR parsing, construction from runs and text output against each other. Parsing is
 * tested through a table of accepted and rejected texts with their exact messages. `make` is
 * tested for merging adjacent runs and for the order of its checks, and the storage-reusing
 * overload must agree with it. Seeded random runs are also round-tripped through text.
 */
#include "rux_dp/alignment/cigar.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace rux_dp {
namespace {

// The largest run length. One more run of the same operation merged onto it overflows.
constexpr std::uint64_t u64_max = ~std::uint64_t{0};

struct ParseCase {
    std::string_view text;
    std::string_view written;  // the text form of the parsed CIGAR, when it parses
    std::string_view error;    // the message, when it does not
};
// Both "" and "*" parse to an empty CIGAR, and adjacent runs of the same operation merge ("2=3="
// becomes "5="). Leading zeros are accepted if the value is positive ("01=" becomes "1="). Only
// '=', 'X', 'I' and 'D' are operations, and a multi-byte character is quoted whole in the error.
// Overflow is caught in a single number (2^64) and in a merge (u64_max + 1).
constexpr ParseCase parse_cases[] = {
    {"", "", ""},
    {"*", "", ""},
    {"10=", "10=", ""},
    {"3=1X2I4D", "3=1X2I4D", ""},
    {"1=1=", "2=", ""},
    {"2=3=1X1X1X", "5=3X", ""},
    {"01=", "1=", ""},
    {"18446744073709551615D", "18446744073709551615D", ""},
    {"5M", "", "unsupported canonical CIGAR operation 'M'"},
    {"3=2S", "", "unsupported canonical CIGAR operation 'S'"},
    {"1H", "", "unsupported canonical CIGAR operation 'H'"},
    {"4N", "", "unsupported canonical CIGAR operation 'N'"},
    {"2P", "", "unsupported canonical CIGAR operation 'P'"},
    {"3=1x", "", "unsupported canonical CIGAR operation 'x'"},
    {"3\xC3\xA9", "", "unsupported canonical CIGAR operation '\xC3\xA9'"},
    {"=", "", "invalid CIGAR run before '='"},
    {"3=X", "", "invalid CIGAR run before 'X'"},
    {"0=", "", "invalid CIGAR run before '='"},
    {"00I", "", "invalid CIGAR run before 'I'"},
    {"3=0X", "", "invalid CIGAR run before 'X'"},
    {"-1=", "", "invalid CIGAR run before '-'"},
    {"3= 2X", "", "invalid CIGAR run before ' '"},
    {"1=*", "", "invalid CIGAR run before '*'"},
    {"**", "", "invalid CIGAR run before '*'"},
    {"\xC3\xA9"
     "1=",
     "", "invalid CIGAR run before '\xC3\xA9'"},
    {"12", "", "CIGAR ends with a length and no operation"},
    {"3=12", "", "CIGAR ends with a length and no operation"},
    {"999999999999999999999=", "", "CIGAR run length overflowed usize"},
    {"18446744073709551616=", "", "CIGAR run length overflowed usize"},
    {"18446744073709551615=1=", "", "CIGAR run length overflowed usize"},
};

TEST(Cigar, ParseTable) {
    for (const auto& c : parse_cases) {
        SCOPED_TRACE(std::string(c.text));
        const Result<Cigar> cigar = Cigar::parse(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(cigar.has_value()) << cigar.error();
            EXPECT_EQ(cigar->text(), c.written);
        } else {
            // The message is only built when the assertion fails, which is when the result holds a
            // value, so `cigar->text()` is safe there.
            ASSERT_FALSE(cigar.has_value()) << cigar->text();
            EXPECT_EQ(cigar.error(), c.error);
        }
    }
}

TEST(Cigar, EmptyCigarWritesEmptyText) {
    const Result<Cigar> star = Cigar::parse("*");
    ASSERT_TRUE(star.has_value());
    EXPECT_TRUE(star->empty());
    EXPECT_EQ(star->text(), "");
    EXPECT_EQ(*star, Cigar{});
}

TEST(Cigar, MakeChecksEveryRunBeforeMerging) {
    // The zero run comes last and after a merge that would overflow: positivity is checked first.
    const Result<Cigar> zero = Cigar::make({{3, CigarOp::match}, {0, CigarOp::mismatch}});
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error(), "CIGAR runs must be positive");
    const Result<Cigar> both =
        Cigar::make({{u64_max, CigarOp::match}, {1, CigarOp::match}, {0, CigarOp::deletion}});
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error(), "CIGAR runs must be positive");

    // Without a zero run the same runs reach the merge, and the overflow error shows.
    const Result<Cigar> overflow = Cigar::make({{u64_max, CigarOp::match}, {1, CigarOp::match}});
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error(), "CIGAR run length overflowed usize");
}

TEST(Cigar, MakeMergesAdjacentRuns) {
    // 2I + 3I merge to 5I. Then (u64_max - 1) + 1 reaches exactly u64_max, the limit, without
    // overflowing.
    const Result<Cigar> cigar = Cigar::make({{2, CigarOp::insertion},
                                             {3, CigarOp::insertion},
                                             {1, CigarOp::deletion},
                                             {u64_max - 1, CigarOp::match},
                                             {1, CigarOp::match}});
    ASSERT_TRUE(cigar.has_value());
    EXPECT_EQ(cigar->runs(),
              (std::vector<CigarRun>{
                  {5, CigarOp::insertion}, {1, CigarOp::deletion}, {u64_max, CigarOp::match}}));
    EXPECT_EQ(cigar->text(), "5I1D18446744073709551615=");
    const Result<Cigar> none = Cigar::make({});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

// The copy into reused storage gives what `make` gives for the same runs, whatever the storage
// held before: canonical runs, runs to merge, a zero run, an overflowing merge, none.
TEST(Cigar, MakeIntoStorageAgreesWithMake) {
    using R = std::vector<CigarRun>;
    // Covers runs already canonical, runs to merge, a zero run, an overflowing merge, alternating
    // insertions and deletions that must not merge, and no runs at all.
    const R cases[] = {
        {},
        {{4, CigarOp::match}},
        {{2, CigarOp::match}, {1, CigarOp::mismatch}, {3, CigarOp::insertion}, {1, CigarOp::match}},
        {{1, CigarOp::deletion}, {2, CigarOp::deletion}, {5, CigarOp::match}},
        {{3, CigarOp::match}, {0, CigarOp::mismatch}, {1, CigarOp::match}},
        {{u64_max, CigarOp::match}, {1, CigarOp::match}},
        {{1, CigarOp::insertion}, {1, CigarOp::deletion}, {1, CigarOp::insertion}},
    };
    // Storage that starts empty, with one run, or with twelve runs, so anything left over from its
    // old contents would show up in the result.
    const R storages[] = {{}, {{9, CigarOp::deletion}}, R(12, {7, CigarOp::mismatch})};
    for (const R& runs : cases) {
        for (const R& storage : storages) {
            const Result<Cigar> expected = Cigar::make(runs);
            const Result<Cigar> copied = Cigar::make(std::span<const CigarRun>(runs), storage);
            ASSERT_EQ(copied.has_value(), expected.has_value());
            if (expected)
                EXPECT_EQ(copied->runs(), expected->runs());
            else
                EXPECT_EQ(copied.error(), expected.error());
        }
    }
}
TEST(Cigar, PushRunWritesPlainDecimal) {
    std::string text = "7=";
    // Appends the run to the existing text with no separator, writing the length in plain decimal
    // up to u64_max.
    push_cigar_run(text, 12, CigarOp::deletion);
    push_cigar_run(text, 1, CigarOp::mismatch);
    push_cigar_run(text, u64_max, CigarOp::insertion);
    EXPECT_EQ(text, "7=12D1X18446744073709551615I");
    EXPECT_EQ(cigar_char(CigarOp::match), '=');
    EXPECT_EQ(cigar_char(CigarOp::mismatch), 'X');
    EXPECT_EQ(cigar_char(CigarOp::insertion), 'I');
    EXPECT_EQ(cigar_char(CigarOp::deletion), 'D');
}

// The seed is fixed, so each run sees the same 200 cases. Each case has 0 to 7 runs with lengths
// from 1 to 1000.
TEST(Cigar, RandomRunsRoundTrip) {
    std::mt19937_64 rng(3);
    for (int rep = 0; rep < 200; ++rep) {
        std::vector<CigarRun> runs(rng() % 8);
        std::string text;
        for (CigarRun& run : runs) {
            run = {1 + rng() % 1000, static_cast<CigarOp>(rng() % 4)};
            // Indexing "=XID" by the operation's value relies on the order match, mismatch,
            // insertion, deletion, the same mapping `cigar_char` is checked for above.
            text += std::to_string(run.length) + "=XID"[static_cast<int>(run.op)];
        }
        const Result<Cigar> made = Cigar::make(runs);
        const Result<Cigar> parsed = Cigar::parse(text);
        ASSERT_TRUE(made.has_value() && parsed.has_value()) << text;
        ASSERT_EQ(*made, *parsed) << text;
        ASSERT_EQ(Cigar::parse(made->text()).value(), *made) << text;
        // Merging leaves no two neighbouring runs with the same operation, even when the random
        // runs repeated one.
        for (std::size_t k = 1; k < made->runs().size(); ++k)
            ASSERT_NE(made->runs()[k].op, made->runs()[k - 1].op) << text;
    }
}

}  // namespace
}  // namespace rux_dp
