// The anti-diagonal passes of the linear-gap recurrence, written once over a lane type Ops.
// linear_diagonal_avx512.cpp includes this file inside its `#pragma GCC target` region and unnamed
// namespace. No include guard on purpose.
//
// Anti-diagonal passes, scores only, for a match/mismatch model. Cell (i, j) of a
// pass (row i of the pass; row 0 is the row it starts from) lies on anti-diagonal t = i + j at
// offset i. Its left neighbour (i, j - 1) is at offset i of t - 1, the one above (i - 1, j) at
// offset i - 1 of t - 1, and the diagonal one (i - 1, j - 1) at offset i - 1 of t - 2: all on
// earlier anti-diagonals, so a vector of cells needs no scan along a row. The one-lane shifts are
// made in registers from vectors loaded at the offsets they were stored at (a load across two
// recent stores would wait for both). The query runs forward along an anti-diagonal and the
// target backward, so both are read from contiguous (reversed) bytes. The pass's first row enters
// at offset 0 and column 0 at offset t; the last row leaves at offset m. Every neighbour of a
// cell inside the pass lies inside the pass, so the lanes outside it hold anything: they are only
// read by lanes outside it, or by the two boundary lanes, which are then overwritten. Each value
// is a candidate of its cell as in the row kernels, under the same bound.
//
// Ops provides: Lane, Reg, Mask, lanes, set1, add, max, load and store (aligned), shifted(x,
// before, index) (lane l from lane l - 1 of x, lane 0 from the last lane of before) with its
// shift_index(), same(a, b) (the lanes whose bytes of a and b are equal), blend, put(x, k, v) (v in
// the lanes of k), max_where(x, k, v) and highest(x).

// The pass over `query` from `row` (n + 1 values), leaving the last row in `row`; with kLocal
// the floor at 0 (from a row of zeros) and the best cell, which it returns.
template <class Ops, bool kLocal>
std::int32_t diagonal_pass(std::span<std::int32_t> row, std::string_view query,
                           std::string_view target, const SubstitutionScoring& scoring,
                           std::int32_t gap) {
    using T = typename Ops::Lane;
    using Mask = typename Ops::Mask;
    using Reg = typename Ops::Reg;
    constexpr auto lanes = static_cast<std::int64_t>(Ops::lanes);
    const auto m = static_cast<std::int64_t>(query.size());
    const auto n = static_cast<std::int64_t>(target.size());

    // The query forward and the target reversed, with room on both sides for whole vectors.
    constexpr std::int64_t slack = 64;
    std::vector<char> q(static_cast<std::size_t>(m + 2 * slack), 0);
    std::copy(query.begin(), query.end(), q.begin() + slack);
    std::vector<char> r(static_cast<std::size_t>(n + 2 * slack), 0);
    std::reverse_copy(target.begin(), target.end(), r.begin() + slack);

    // Three anti-diagonals, offsets -lanes to the last vector's end, offset 0 on a cache line.
    const std::int64_t span = lanes + (m + 1 + lanes - 1) / lanes * lanes + lanes;
    std::vector<T> storage(static_cast<std::size_t>(3 * span) + kPad<T>);
    T* const base = aligned_at(storage, static_cast<std::size_t>(lanes));
    T* older = base + lanes;
    T* old = older + span;
    T* next = old + span;

    const auto& mm = scoring.match_mismatch_values();
    const Reg if_match = Ops::set1(mm.match_score);
    const Reg if_mismatch =
        Ops::set1(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(mm.mismatch_penalty)));
    const Reg gaps = Ops::set1(gap);
    const Reg zero = Ops::set1(0);
    const Reg index = Ops::shift_index();
    const std::int32_t first_column = row[0];
    Reg best = zero;

    for (std::int64_t t = 0; t <= m + n; ++t) {
        const std::int64_t lo = std::max<std::int64_t>(0, t - n);
        const std::int64_t hi = std::min(m, t);
        const std::int64_t k0 = lo / lanes * lanes;
        const std::int64_t k_end = hi / lanes * lanes + lanes;
        // Offset k is (k, t - k): query[k - 1] and target[t - k - 1] = reversed[n - t + k].
        const char* const qs = q.data() + slack - 1;
        const char* const ts = r.data() + slack + (n - t);
        Reg old_before = zero;
        Reg older_before = zero;
        if (k0 > 0) {
            old_before = Ops::load(old + k0 - lanes);
            older_before = Ops::load(older + k0 - lanes);
        }
        for (std::int64_t k = k0; k < k_end; k += lanes) {
            const Reg left = Ops::load(old + k);
            const Reg up = Ops::shifted(left, old_before, index);
            const Reg older_here = Ops::load(older + k);
            const Reg diagonal = Ops::shifted(older_here, older_before, index);
            old_before = left;
            older_before = older_here;
            const Reg s = Ops::blend(Ops::same(qs + k, ts + k), if_mismatch, if_match);
            Reg v = Ops::max(Ops::add(diagonal, s), Ops::add(Ops::max(up, left), gaps));
            if constexpr (kLocal)
                v = Ops::max(v, zero);
            // The pass's first row at offset 0, column 0 at offset t.
            if (k == 0 && t <= n)
                v = Ops::put(v, Mask{1}, Ops::set1(row[static_cast<std::size_t>(t)]));
            if (t <= m && k <= t && t - k < lanes)
                v = Ops::put(
                    v, static_cast<Mask>(Mask{1} << (t - k)),
                    Ops::set1(kLocal ? 0
                                     : static_cast<std::int32_t>(
                                         first_column + static_cast<std::int64_t>(t) * gap)));
            if constexpr (kLocal) {
                const std::int64_t from = std::max(lo - k, std::int64_t{0});
                const std::int64_t to = std::min(hi - k, lanes - 1);
                const auto live = static_cast<Mask>((~std::uint64_t{0} << from)
                                                    & (~std::uint64_t{0} >> (63 - to)));
                best = Ops::max_where(best, live, v);
            }
            Ops::store(next + k, v);
        }
        // Row m, column t - m, lies at offset m.
        if (t >= m)
            row[static_cast<std::size_t>(t - m)] = next[m];
        T* const free = older;
        older = old;
        old = next;
        next = free;
    }
    return kLocal ? Ops::highest(best) : 0;
}
