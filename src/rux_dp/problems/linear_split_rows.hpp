#pragma once

// The rows the local and semiglobal linear selections keep at the reconstruction's split rows, and
// the split columns they give (the argument is above `find_terminal` in each problem).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace rux_dp::detail {

/// Values the forward rows kept at split rows may take in all (8 MiB): the first levels of the
/// reconstruction hold most of its passes' work, the deeper ones little.
inline constexpr std::uint64_t kKeptSplitValues = std::uint64_t{1} << 21;

/// The forward pass's rows at some of the reconstruction's split rows, and, once the backward pass
/// has crossed them, the first column of each where forward + backward reaches the best score.
class KeptSplitRows {
public:
    KeptSplitRows() = default;
    /// Of `rows` (the engine's order: root first), the first ones within [1, last_row] whose rows
    /// of `width` values fit `kKeptSplitValues`.
    KeptSplitRows(std::span<const std::uint64_t> rows, std::size_t width, std::uint64_t last_row)
        : width_(width) {
        const std::uint64_t most = width == 0 ? 0 : kKeptSplitValues / width;
        for (const std::uint64_t row : rows) {
            if (rows_.size() >= most)
                break;
            if (row >= 1 && row <= last_row)
                rows_.push_back(row);
        }
        std::sort(rows_.begin(), rows_.end());
        rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
        values_.resize(rows_.size() * width_);
        columns_.resize(rows_.size());
    }

    /// The kept rows, increasing.
    std::span<const std::uint64_t> rows() const { return rows_; }

    /// Stores the forward row (`width` values) on `row` when it is kept.
    void keep_forward(std::uint64_t row, std::span<const std::int32_t> values) {
        if (const auto k = slot(row))
            std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(width_),
                      values_.begin() + static_cast<std::ptrdiff_t>(*k * width_));
    }

    /// With the backward row on `row` (`backward[end_col - j]` belongs to column j), the first
    /// column j <= end_col where forward + backward equals `best`.
    void settle(std::uint64_t row, std::span<const std::int32_t> backward, std::size_t end_col,
                std::int32_t best) {
        const auto k = slot(row);
        if (!k)
            return;
        const std::int32_t* forward = values_.data() + *k * width_;
        for (std::size_t j = 0; j <= end_col; ++j) {
            if (std::int64_t{forward[j]} + backward[end_col - j] == best) {
                columns_[*k] = j;
                return;
            }
        }
    }

    /// The column `settle` found on `row`, if any.
    std::optional<std::uint64_t> column(std::uint64_t row) const {
        const auto k = slot(row);
        return k ? columns_[*k] : std::nullopt;
    }

private:
    std::optional<std::size_t> slot(std::uint64_t row) const {
        const auto it = std::lower_bound(rows_.begin(), rows_.end(), row);
        if (it == rows_.end() || *it != row)
            return std::nullopt;
        return static_cast<std::size_t>(it - rows_.begin());
    }

    std::size_t width_ = 0;
    std::vector<std::uint64_t> rows_;
    std::vector<std::int32_t> values_;
    std::vector<std::optional<std::uint64_t>> columns_;
};

/// Runs a pass over positions [begin, end) as `pass(from, to)` pieces that end at each of `stops`
/// (increasing) inside (begin, end], calling `at(stop)` after each; returns the largest value a
/// piece returned (0 with none).
template <class Pass, class At>
std::int32_t advance_with_stops(std::uint64_t begin, std::uint64_t end,
                                std::span<const std::uint64_t> stops, const Pass& pass,
                                const At& at) {
    std::int32_t best = 0;
    std::uint64_t from = begin;
    for (auto it = std::upper_bound(stops.begin(), stops.end(), begin);
         it != stops.end() && *it <= end; ++it) {
        best = std::max(best, pass(from, *it));
        from = *it;
        at(*it);
    }
    if (from < end)
        best = std::max(best, pass(from, end));
    return best;
}

}  // namespace rux_dp::detail
