/*
 * Converts a problem's scoring from its record form into the prepared form the kernels use, and
 * checks it. `prepare_problem` first checks that the scoring variant fits the mode.
 * `prepare_scoring` then builds the substitution model through `substitution_internal` and copies
 * the gap values into a `PreparedScoring`; edit distance gives one with no substitution model.
 * `check_score_range` takes that prepared form with a pair's two lengths and refuses pairs whose
 * scores could leave the kernels' exact range.
 */
#include "rux_dp/oracle/scheme.hpp"

#include "rux_dp/oracle/record_schema.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

namespace rux_dp {

// The alternatives are tested in order: match/mismatch, then BLOSUM62. `std::get` then assumes the
// remaining alternative is `MatrixScheme`.
Result<SubstitutionScoring> substitution_internal(const SubstitutionScheme& scheme) {
    if (const auto* mm = std::get_if<MatchMismatchScheme>(&scheme))
        return SubstitutionScoring::match_mismatch(mm->match_score, mm->mismatch_penalty,
                                                   mm->ambiguous_score);
    if (std::holds_alternative<Blosum62Scheme>(scheme))
        return SubstitutionScoring::matrix(SubstitutionMatrix::blosum62());
    const auto& given = std::get<MatrixScheme>(scheme);
    std::vector<std::uint8_t> alphabet;
    alphabet.reserve(given.alphabet.size());
    for (const std::string& symbol : given.alphabet) {
        // A symbol must be exactly one byte below 0x80, so an empty string or a multi-byte UTF-8
        // character is refused, with its text quoted in the message.
        if (symbol.size() != 1 || static_cast<unsigned char>(symbol[0]) >= 0x80)
            return std::unexpected("matrix alphabet symbol '" + symbol
                                   + "' must be one ASCII character");
        // Each symbol is passed through `ascii_upper` before `make` sees the alphabet.
        alphabet.push_back(SubstitutionMatrix::ascii_upper(static_cast<std::uint8_t>(symbol[0])));
    }
    // `make` validates the name, alphabet and scores together, and its message is returned
    // unchanged.
    auto matrix = SubstitutionMatrix::make(given.name, alphabet, given.scores);
    if (!matrix)
        return std::unexpected(std::move(matrix).error());
    return SubstitutionScoring::matrix(
        std::make_shared<const SubstitutionMatrix>(std::move(*matrix)));
}

// Indexes `variant_kinds` by the variant's index, so that table's order must follow the order of
// `ScoringScheme`'s alternatives.
std::string_view scoring_kind_name(const ScoringScheme& scoring) {
    // The "kind" each model is written with: a new model has none until it is described.
    return variant_kinds<ScoringScheme>[scoring.index()];
}

bool scoring_fits_mode(AlignmentMode mode, const ScoringScheme& scoring) {
    switch (mode) {
        case AlignmentMode::edit_distance:
        case AlignmentMode::edit_distance_infix:
        case AlignmentMode::edit_distance_prefix:
            return std::holds_alternative<EditDistanceScoring>(scoring);
        case AlignmentMode::global_affine:
        case AlignmentMode::local_affine:
        case AlignmentMode::semiglobal_affine:
            return std::holds_alternative<AffineScoring>(scoring)
                   || std::holds_alternative<TwoPieceAffineScoring>(scoring);
        case AlignmentMode::global_linear:
        case AlignmentMode::local_linear:
        case AlignmentMode::semiglobal_linear:
            return std::holds_alternative<LinearScoring>(scoring);
    }
    // Reached only for a mode value outside the listed enumerators, which then fits no scoring.
    return false;
}

// Each branch converts its substitution scheme first and fails with that message. Linear sets only
// `gap`. Affine sets `affine` with open/extend. Two-piece does the same and also fills
// `two_piece`.
Result<PreparedScoring> prepare_scoring(const ScoringScheme& scoring) {
    if (const auto* linear = std::get_if<LinearScoring>(&scoring)) {
        auto substitution = substitution_internal(linear->substitution);
        if (!substitution)
            return std::unexpected(std::move(substitution).error());
        return PreparedScoring{.substitution = std::move(*substitution), .gap = linear->gap};
    }
    if (const auto* affine = std::get_if<AffineScoring>(&scoring)) {
        auto substitution = substitution_internal(affine->substitution);
        if (!substitution)
            return std::unexpected(std::move(substitution).error());
        return PreparedScoring{.substitution = std::move(*substitution),
                               .affine = true,
                               .gap_open = affine->gap_open,
                               .gap_extend = affine->gap_extend};
    }
    if (const auto* two_piece = std::get_if<TwoPieceAffineScoring>(&scoring)) {
        auto substitution = substitution_internal(two_piece->substitution);
        if (!substitution)
            return std::unexpected(std::move(substitution).error());
        return PreparedScoring{.substitution = std::move(*substitution),
                               .affine = true,
                               .gap_open = two_piece->gap_open,
                               .gap_extend = two_piece->gap_extend,
                               .two_piece = TwoPieceGaps{.gap_open2 = two_piece->gap_open2,
                                                         .gap_extend2 = two_piece->gap_extend2}};
    }
    // Edit distance gives an empty `PreparedScoring`; `check_score_range` and `validate_sequences`
    // treat the missing substitution model as unit costs.
    return PreparedScoring{};
}

Result<void> check_scoring_fits(const ProblemSpec& problem) {
    if (scoring_fits_mode(problem.mode, problem.scoring))
        return {};
    return std::unexpected("scoring model '" + std::string(scoring_kind_name(problem.scoring))
                           + "' is incompatible with mode " + std::string(mode_name(problem.mode)));
}

// Fit is checked before conversion, so a mismatched scheme reports the incompatibility even if its
// matrix is also invalid.
Result<PreparedProblem> prepare_problem(const ProblemSpec& problem) {
    if (auto fits = check_scoring_fits(problem); !fits)
        return std::unexpected(std::move(fits).error());
    auto scoring = prepare_scoring(problem.scoring);
    if (!scoring)
        return std::unexpected(std::move(scoring).error());
    return PreparedProblem{.mode = problem.mode, .scoring = std::move(*scoring)};
}

// The kernels compute in 32-bit integers with sentinels at -2^29 and -2^28. Any alignment score
// is bounded in absolute value by (m + n) times the largest absolute value of one column, so
// below 2^28 nothing can wrap or meet a sentinel. Beyond that the pair is refused rather than
// risking a wrong score reported as exact.
Result<void> check_score_range(const PreparedScoring& scoring, std::uint64_t query_length,
                               std::uint64_t target_length) {
    if (!scoring.substitution)
        return {};  // unit costs: distances are bounded by the lengths
    // Widening before negating keeps INT32_MIN from overflowing: it becomes 2^31.
    const auto abs64 = [](std::int32_t v) { return v < 0 ? -static_cast<std::int64_t>(v) : v; };
    // An affine gap's worst single column pays open plus extend; a linear gap pays `gap` alone.
    std::int64_t largest_gap =
        scoring.affine ? abs64(scoring.gap_open) + abs64(scoring.gap_extend) : abs64(scoring.gap);
    if (scoring.two_piece)
        largest_gap = std::max(largest_gap, abs64(scoring.two_piece->gap_open2)
                                                + abs64(scoring.two_piece->gap_extend2));
    // 2^28 = 268,435,456.
    constexpr long double limit = static_cast<long double>(1 << 28);
    const long double per_column =
        static_cast<long double>(std::max(scoring.substitution->max_abs_score(), largest_gap));
    const long double columns =
        static_cast<long double>(query_length) + static_cast<long double>(target_length);
    // long double keeps the product from overflowing. Example: a largest column value of 10 with
    // lengths 10,000,000 and 16,000,000 gives 260,000,000, which passes; a target of 17,000,000
    // gives 270,000,000, which is refused.
    if (per_column * columns < limit)
        return {};
    return std::unexpected(
        "alignment scores of this pair could exceed the exact 32-bit kernel range; use smaller "
        "scoring values");
}

}  // namespace rux_dp
