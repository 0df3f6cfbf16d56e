// The linear-gap row kernels (the technique is described in linear_rows_detail.cpp), written once
// over a lane type V. linear_rows_avx2.cpp and linear_rows_avx512.cpp include this file inside
// their `#pragma GCC target` region and unnamed namespace, so every function here is compiled for
// that set only. No include guard on purpose.
//
// Each vector holds V::lanes columns: T(j) = max(up(j - 1) + s(j - 1), up(j) + gap) (floored at 0
// when local), then H(j) = max over k <= j of T(k) + (j - k) gap, a max-plus prefix scan within
// the vector in log2(lanes) steps, joined to the vectors before by a carry (the row's H at the
// vector's last column), so each row costs one sweep.
//
// V provides: Lane, Reg, lanes, two_per_step (whether two vectors go per step: their scans are
// independent, only the carry links them), zero, set1 (the value cut to Lane), add, mul, max,
// iota (lane l holds l), last(x) (every lane the last lane of x), highest(x) (the highest lane),
// and the two places where the sets differ:
//   scan_step<D>(x, g): lane l >= D becomes max(x(l), x(l - D) + g), the lanes below D stay.
//     AVX2 shifts a sentinel into the low lanes; AVX-512 rotates and masks the wrapped lanes out
//     of the max, so no sentinel rides in the lanes.
//   Live, live(count), load_live(live, p), store_live(live, p, x), max_live(top, live, x): the
//     last vector of a row, whose first `count` lanes are columns. every() is a whole vector. AVX2
//     runs the last vector whole over the padding after column n (the rows keep kPad spare
//     elements) and keeps the padding lanes out of the best cell; AVX-512 loads and stores only
//     the live lanes.
// store(p, x) stores a whole vector; it and load_live and store_live take unaligned addresses.

// The constants of one gap: scan[k] = 2^k gaps for the scan steps, whole = lanes gaps (the carry
// from one vector to the next), ramp(l) = (l + 1) gaps (the carry into lane l).
template <class V>
struct RowGaps {
    using Reg = typename V::Reg;
    static constexpr std::size_t steps = std::bit_width(V::lanes) - 1;
    Reg scan[steps];
    Reg whole;
    Reg ramp;
};

template <class V>
[[gnu::always_inline]] inline RowGaps<V> row_gaps(typename V::Lane gap) {
    RowGaps<V> c;
    for (std::size_t k = 0; k < RowGaps<V>::steps; ++k)
        c.scan[k] = V::set1(gap * (std::int32_t{1} << k));
    c.whole = V::set1(gap * static_cast<std::int32_t>(V::lanes));
    c.ramp = V::mul(V::add(V::iota(), V::set1(1)), c.scan[0]);
    return c;
}

// The max-plus prefix scan of x within the vector: lane l becomes the max over k <= l of
// x(k) + (l - k) gap.
template <class V, std::size_t K = 0>
[[gnu::always_inline]] inline typename V::Reg scan_within(typename V::Reg x, const RowGaps<V>& c) {
    if constexpr (K == RowGaps<V>::steps)
        return x;
    else
        return scan_within<V, K + 1>(V::template scan_step<std::size_t{1} << K>(x, c.scan[K]), c);
}

// The diagonal and vertical candidates of the columns from j. Lanes that `live` leaves out read
// nothing real; since the scan only carries values upwards, they never reach a live lane.
template <class V>
struct Candidates {
    typename V::Reg diagonal, vertical;
};

template <class V>
[[gnu::always_inline]] inline Candidates<V> candidates(const typename V::Lane* up,
                                                       const typename V::Lane* s, std::size_t j,
                                                       const RowGaps<V>& c, typename V::Live live) {
    return {.diagonal = V::add(V::load_live(live, up + j - 1), V::load_live(live, s + j - 1)),
            .vertical = V::add(V::load_live(live, up + j), c.scan[0])};
}

// T of the columns from j, then its scan within the vector.
template <class V, bool kLocal>
[[gnu::always_inline]] inline typename V::Reg scan_vector(const typename V::Lane* up,
                                                          const typename V::Lane* s, std::size_t j,
                                                          const RowGaps<V>& c,
                                                          typename V::Live live) {
    const Candidates<V> t = candidates<V>(up, s, j, c, live);
    typename V::Reg x = V::max(t.diagonal, t.vertical);
    if constexpr (kLocal)
        x = V::max(x, V::zero());
    return scan_within<V>(x, c);
}

// One row with the constants of its gap already built (a pass builds them once for all rows).
template <class V, bool kLocal>
[[gnu::always_inline]] inline void row_with(const typename V::Lane* up, typename V::Lane* cur,
                                            const typename V::Lane* s, std::size_t n,
                                            typename V::Lane gap, typename V::Lane* best,
                                            const RowGaps<V>& c) {
    using Lane = typename V::Lane;
    using Reg = typename V::Reg;
    constexpr std::size_t lanes = V::lanes;
    cur[0] = kLocal ? Lane{0} : static_cast<Lane>(up[0] + gap);
    Reg top = V::zero();
    Reg carry = V::set1(cur[0]);
    std::size_t j = 1;
    if constexpr (V::two_per_step) {
        for (; j + 2 * lanes <= n + 1; j += 2 * lanes) {
            Reg a = scan_vector<V, kLocal>(up, s, j, c, V::every());
            Reg b = scan_vector<V, kLocal>(up, s, j + lanes, c, V::every());
            const Reg a_last = V::last(a);
            const Reg b_last = V::last(b);
            a = V::max(a, V::add(carry, c.ramp));
            carry = V::max(a_last, V::add(carry, c.whole));
            b = V::max(b, V::add(carry, c.ramp));
            carry = V::max(b_last, V::add(carry, c.whole));
            V::store(cur + j, a);
            V::store(cur + j + lanes, b);
            if constexpr (kLocal)
                top = V::max(top, V::max(a, b));
        }
    }
    for (; j + lanes <= n + 1; j += lanes) {
        Reg x = scan_vector<V, kLocal>(up, s, j, c, V::every());
        const Reg x_last = V::last(x);
        x = V::max(x, V::add(carry, c.ramp));
        carry = V::max(x_last, V::add(carry, c.whole));
        V::store(cur + j, x);
        if constexpr (kLocal)
            top = V::max(top, x);
    }
    // The last columns, fewer than a vector.
    if (j <= n) {
        const typename V::Live live = V::live(n + 1 - j);
        Reg x = scan_vector<V, kLocal>(up, s, j, c, live);
        x = V::max(x, V::add(carry, c.ramp));
        V::store_live(live, cur + j, x);
        if constexpr (kLocal)
            top = V::max_live(top, live, x);
    }
    if constexpr (kLocal)
        *best = std::max(*best, static_cast<Lane>(V::highest(top)));
}

template <class V, bool kLocal>
void row(const typename V::Lane* up, typename V::Lane* cur, const typename V::Lane* s,
         std::size_t n, typename V::Lane gap, typename V::Lane* best) {
    row_with<V, kLocal>(up, cur, s, n, gap, best, row_gaps<V>(gap));
}

// All rows of a pass: the gap's constants once, then row after row. `up` holds the first row on
// entry and the last one on return; `cur` is scratch of the same size. Every row is also stored
// in `table` when it is not null.
template <class V, bool kLocal>
void rows(typename V::Lane*& up, typename V::Lane*& cur,
          const SubstitutionProfile<typename V::Lane>& profile, std::string_view query,
          std::size_t n, typename V::Lane gap, typename V::Lane* best, std::int32_t* table) {
    const RowGaps<V> c = row_gaps<V>(gap);
    for (std::size_t i = 0; i < query.size(); ++i) {
        row_with<V, kLocal>(up, cur, profile.row(query[i]), n, gap, best, c);
        if (table != nullptr) {
            std::int32_t* out = table + i * (n + 1);
            for (std::size_t j = 0; j <= n; ++j)
                out[j] = cur[j];
        }
        std::swap(up, cur);
    }
}
