/*
 * Builds and queries the substitution scores used by the kernels. SubstitutionMatrix::make checks
 * a square table against its alphabet and upper-cases each symbol into a 256-entry index, so lower
 * case resolves to the same row. It then flattens the rows in row-major order. blosum62 builds the
 * built-in matrix once and shares it. SubstitutionScoring holds either plain match/mismatch values
 * or a shared matrix, and a match/mismatch model with an ambiguous score is turned into a matrix
 * over every byte that is not lower case. score, first_missing and max_abs_score each branch on
 * whether a matrix is present.
 */
#include "rux_dp/scoring/substitution.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "rux_dp/base/invariant.hpp"

namespace rux_dp {

namespace {

// This order gives the row and column order of the table below. make rejects a repeated symbol.
constexpr std::string_view blosum62_alphabet = "ARNDCQEGHILKMFPSTWYVBZX*";

// BLOSUM62 (Henikoff & Henikoff 1992) over the alphabet above, row-major.
constexpr std::int32_t blosum62_scores[24][24] = {
    {4, -1, -2, -2, 0, -1, -1, 0, -2, -1, -1, -1, -1, -2, -1, 1, 0, -3, -2, 0, -2, -1, 0, -4},
    {-1, 5, 0, -2, -3, 1, 0, -2, 0, -3, -2, 2, -1, -3, -2, -1, -1, -3, -2, -3, -1, 0, -1, -4},
    {-2, 0, 6, 1, -3, 0, 0, 0, 1, -3, -3, 0, -2, -3, -2, 1, 0, -4, -2, -3, 3, 0, -1, -4},
    {-2, -2, 1, 6, -3, 0, 2, -1, -1, -3, -4, -1, -3, -3, -1, 0, -1, -4, -3, -3, 4, 1, -1, -4},
    {0, -3, -3, -3, 9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1, -3, -3, -2, -4},
    {-1, 1, 0, 0, -3, 5, 2, -2, 0, -3, -2, 1, 0, -3, -1, 0, -1, -2, -1, -2, 0, 3, -1, -4},
    {-1, 0, 0, 2, -4, 2, 5, -2, 0, -3, -3, 1, -2, -3, -1, 0, -1, -3, -2, -2, 1, 4, -1, -4},
    {0, -2, 0, -1, -3, -2, -2, 6, -2, -4, -4, -2, -3, -3, -2, 0, -2, -2, -3, -3, -1, -2, -1, -4},
    {-2, 0, 1, -1, -3, 0, 0, -2, 8, -3, -3, -1, -2, -1, -2, -1, -2, -2, 2, -3, 0, 0, -1, -4},
    {-1, -3, -3, -3, -1, -3, -3, -4, -3, 4, 2, -3, 1, 0, -3, -2, -1, -3, -1, 3, -3, -3, -1, -4},
    {-1, -2, -3, -4, -1, -2, -3, -4, -3, 2, 4, -2, 2, 0, -3, -2, -1, -2, -1, 1, -4, -3, -1, -4},
    {-1, 2, 0, -1, -3, 1, 1, -2, -1, -3, -2, 5, -1, -3, -1, 0, -1, -3, -2, -2, 0, 1, -1, -4},
    {-1, -1, -2, -3, -1, 0, -2, -3, -2, 1, 2, -1, 5, 0, -2, -1, -1, -1, -1, 1, -3, -1, -1, -4},
    {-2, -3, -3, -3, -2, -3, -3, -3, -1, 0, 0, -3, 0, 6, -4, -2, -2, 1, 3, -1, -3, -3, -1, -4},
    {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4, 7, -1, -1, -4, -3, -2, -2, -1, -2, -4},
    {1, -1, 1, 0, -1, 0, 0, 0, -1, -2, -2, 0, -1, -2, -1, 4, 1, -3, -2, -2, 0, 0, 0, -4},
    {0, -1, 0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1, 1, 5, -2, -2, 0, -1, -1, 0, -4},
    {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1, 1, -4, -3, -2, 11, 2, -3, -4, -3, -2, -4},
    {-2, -2, -2, -3, -2, -1, -2, -3, 2, -1, -1, -2, -1, 3, -3, -2, -2, 2, 7, -1, -3, -2, -1, -4},
    {0, -3, -3, -3, -1, -2, -2, -3, -3, 3, 1, -2, 1, -1, -2, -2, 0, -3, -1, 4, -3, -2, -1, -4},
    {-2, -1, 3, 4, -3, 0, 1, -1, 0, -3, -4, 0, -3, -3, -2, 0, -1, -4, -3, -3, 4, 1, -1, -4},
    {-1, 0, 0, 1, -3, 3, 4, -2, 0, -3, -3, 1, -1, -3, -1, 0, -1, -3, -2, -2, 1, 4, -1, -4},
    {0, -1, -1, -1, -2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -2, 0, 0, -2, -1, -1, -1, -1, -1, -4},
    {-4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, 1},
};

// Every byte but the lower-case letters (which a matrix finds through upper-casing): sequences
// reach the kernels upper-cased, so this scores exactly as the byte comparison does.
std::shared_ptr<const SubstitutionMatrix> ambiguous_matrix(std::int32_t match,
                                                           std::int32_t mismatch,
                                                           std::int32_t ambiguous) {
    // Collects the 230 bytes outside 'a'..'z'. Lower-case bytes need no rows, because lookup
    // upper-cases them.
    std::vector<std::uint8_t> alphabet;
    for (int b = 0; b < 256; ++b) {
        if (b < 'a' || b > 'z')
            alphabet.push_back(static_cast<std::uint8_t>(b));
    }
    std::vector<std::vector<std::int32_t>> rows(alphabet.size(),
                                                std::vector<std::int32_t>(alphabet.size()));
    for (std::size_t r = 0; r < alphabet.size(); ++r) {
        for (std::size_t c = 0; c < alphabet.size(); ++c) {
            // Any pair that includes 'N' takes the ambiguous score, N against N included.
            // Otherwise the diagonal holds match and every other cell holds mismatch, which
            // match_mismatch has already negated.
            if (alphabet[r] == 'N' || alphabet[c] == 'N')
                rows[r][c] = ambiguous;
            else
                rows[r][c] = r == c ? match : mismatch;
        }
    }
    auto matrix = SubstitutionMatrix::make("match-mismatch", alphabet, rows);
    // make can only fail here if the table built above is malformed, so the check is an invariant
    // rather than an error result.
    invariant(matrix.has_value(), "match/mismatch matrix with ambiguous score must be valid");
    return std::make_shared<const SubstitutionMatrix>(std::move(*matrix));
}

}  // namespace

// Bytes 33..126 print as themselves. Space, control bytes and high bytes become "?".
std::string display_symbol(std::uint8_t symbol) {
    if (symbol >= 33 && symbol <= 126)
        return std::string(1, static_cast<char>(symbol));
    return "?";
}

std::string MatrixSymbolError::text() const {
    return "substitution matrix '" + matrix_name + "' does not contain symbol '"
           + display_symbol(symbol) + "'";
}

// Checks the shape first: the alphabet must be non-empty, there must be one row per symbol, and
// each row must be as long as the alphabet. Symbols are upper-cased before indexing, so 'a' and
// 'A' in one alphabet collide and fail as a duplicate 'A'. The rows are copied in order, so the
// pair (r, c) sits at r * size + c.
Result<SubstitutionMatrix> SubstitutionMatrix::make(
    std::string name, const std::vector<std::uint8_t>& alphabet,
    const std::vector<std::vector<std::int32_t>>& rows) {
    if (alphabet.empty())
        return std::unexpected("substitution matrix alphabet must not be empty");
    if (rows.size() != alphabet.size())
        return std::unexpected("substitution matrix must have one row per alphabet symbol");
    for (const auto& row : rows) {
        if (row.size() != alphabet.size())
            return std::unexpected("substitution matrix must be square");
    }
    SubstitutionMatrix matrix;
    matrix.name = std::move(name);
    matrix.alphabet.reserve(alphabet.size());
    for (std::size_t k = 0; k < alphabet.size(); ++k) {
        const std::uint8_t upper = ascii_upper(alphabet[k]);
        // Any set entry marks a repeat, even one holding index 0, because lookup holds optionals
        // rather than raw indices.
        if (matrix.lookup[upper])
            return std::unexpected("duplicate substitution matrix symbol '" + display_symbol(upper)
                                   + "'");
        matrix.lookup[upper] = static_cast<std::uint8_t>(k);
        matrix.alphabet.push_back(upper);
    }
    // An alphabet of more than 256 distinct bytes cannot exist, so the index fits a byte.
    matrix.scores.reserve(alphabet.size() * alphabet.size());
    for (const auto& row : rows)
        matrix.scores.insert(matrix.scores.end(), row.begin(), row.end());
    return matrix;
}

std::shared_ptr<const SubstitutionMatrix> SubstitutionMatrix::blosum62() {
    // Built on the first call, which C++ makes thread-safe for a static. Every caller gets the
    // same shared pointer.
    static const std::shared_ptr<const SubstitutionMatrix> built = [] {
        std::vector<std::uint8_t> alphabet(blosum62_alphabet.begin(), blosum62_alphabet.end());
        std::vector<std::vector<std::int32_t>> rows;
        for (const auto& row : blosum62_scores)
            rows.emplace_back(std::begin(row), std::end(row));
        auto matrix = make("BLOSUM62", alphabet, rows);
        invariant(matrix.has_value(), "built-in BLOSUM62 matrix must be valid");
        return std::make_shared<const SubstitutionMatrix>(std::move(*matrix));
    }();
    return built;
}

// For example, a penalty of 3 becomes 0u - 3 = 4294967293, which casts back to -3.
SubstitutionScoring SubstitutionScoring::match_mismatch(
    std::int32_t match_score, std::int32_t mismatch_penalty,
    std::optional<std::int32_t> ambiguous_score) {
    SubstitutionScoring s;
    s.mm_ = {match_score, mismatch_penalty};
    // Negated once here, in unsigned arithmetic: a record may carry INT32_MIN, whose plain
    // negation is undefined; it wraps to itself.
    s.mismatch_score_ =
        static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(mismatch_penalty));
    // With an ambiguous score, the model becomes a matrix built from the negated mismatch, so
    // score and contains take the matrix path. mm_ still keeps the raw values.
    if (ambiguous_score) {
        s.ambiguous_ = ambiguous_score;
        s.matrix_ = ambiguous_matrix(match_score, s.mismatch_score_, *ambiguous_score);
    }
    return s;
}

SubstitutionScoring SubstitutionScoring::matrix(std::shared_ptr<const SubstitutionMatrix> matrix) {
    invariant(matrix != nullptr, "substitution matrix must be present");
    SubstitutionScoring s;
    s.matrix_ = std::move(matrix);
    return s;
}

// A plain match/mismatch model scores every byte, so it never reports a missing symbol. A matrix
// model reports the first byte whose upper-cased form is outside its alphabet.
std::optional<MatrixSymbolError> SubstitutionScoring::first_missing(
    std::string_view sequence) const {
    if (!matrix_)
        return std::nullopt;
    for (const char c : sequence) {
        const auto b = static_cast<std::uint8_t>(c);
        if (!matrix_->contains(b))
            return MatrixSymbolError{matrix_->name, b};
    }
    return std::nullopt;
}

// With no matrix, returns the larger magnitude of match and penalty, taken as long long so the
// magnitude of INT32_MIN fits. A matrix model scans every stored score, which for an ambiguous
// model includes the ambiguous value.
std::int64_t SubstitutionScoring::max_abs_score() const {
    if (!matrix_) {
        return std::max(std::llabs(mm_.match_score), std::llabs(mm_.mismatch_penalty));
    }
    std::int64_t best = 0;
    for (const std::int32_t s : matrix_->scores)
        best = std::max<std::int64_t>(best, std::llabs(s));
    return best;
}

// score reaches this only when a symbol falls outside the matrix. It throws, so score never
// indexes with -1.
void SubstitutionScoring::missing_pair(std::uint8_t a, std::uint8_t b) const {
    throw InvariantViolation("substitution matrix '" + matrix_->name
                             + "' does not contain symbol pair '" + display_symbol(a) + "'/'"
                             + display_symbol(b) + "'");
}

}  // namespace rux_dp
