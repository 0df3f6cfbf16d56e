// The global linear certified band on AVX-512BW: the anti-diagonal sweeps in 32-bit and 16-bit
// lanes, run by nw_banded.cpp.

#include "rux_dp/problems/kernels/nw_band_kernels.hpp"

#if defined(__x86_64__)

// GCC 12's AVX-512 headers pass _mm512_undefined values on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl"))), \
                             apply_to = function)
#endif

namespace rux_dp::detail::nw_band {

// Sixteen cells of the 32-bit sweeps from their corner, up and left neighbours: the three
// candidates, the best (impossible outside `live`) and its flags, as the cell-by-cell table
// forms them.
struct Cells32 {
    __m512i if_match;
    __m512i if_mismatch;
    __m512i gaps;
    __m512i impossible = _mm512_set1_epi32(kImpossible);
    __m128i one = _mm_set1_epi8(from_diagonal);
    __m128i two = _mm_set1_epi8(from_up);
    __m128i four = _mm_set1_epi8(from_left);

    explicit Cells32(const NwProblem& problem)
        : if_match(_mm512_set1_epi32(problem.scoring.match_mismatch_values().match_score)),
          if_mismatch(_mm512_set1_epi32(problem.scoring.score('A', 'C'))),
          gaps(_mm512_set1_epi32(problem.gap)) {}

    __m512i best(__m512i corner, __m512i up, __m512i left, __mmask16 same, __mmask16 live,
                 __m128i& code) const {
        const __m512i d =
            _mm512_add_epi32(corner, _mm512_mask_blend_epi32(same, if_mismatch, if_match));
        const __m512i u = _mm512_add_epi32(up, gaps);
        const __m512i l = _mm512_add_epi32(left, gaps);
        const __m512i v =
            _mm512_mask_mov_epi32(impossible, live, _mm512_max_epi32(d, _mm512_max_epi32(u, l)));
        code = _mm_or_si128(_mm_or_si128(_mm_maskz_mov_epi8(_mm512_cmpeq_epi32_mask(v, d), one),
                                         _mm_maskz_mov_epi8(_mm512_cmpeq_epi32_mask(v, u), two)),
                            _mm_maskz_mov_epi8(_mm512_cmpeq_epi32_mask(v, l), four));
        return v;
    }
};

// Thirty-two cells of the 16-bit sweeps (relative to their base) from their corner, up and left
// neighbours: the candidates added with saturation, the best (kNone16 outside `live`) and its
// flags; and the constants both sweeps share.
struct Cells16 {
    __m512i if_match;
    __m512i if_mismatch;
    __m512i gaps;
    __m512i none = _mm512_set1_epi16(kNone16);
    __m512i high = _mm512_set1_epi16(kRebase16);
    __m512i low = _mm512_set1_epi16(-kRebase16);
    __m256i one = _mm256_set1_epi8(from_diagonal);
    __m256i two = _mm256_set1_epi8(from_up);
    __m256i four = _mm256_set1_epi8(from_left);
    __m512i back;  // lane 0 takes lane 31 of the vector before, lane x lane x - 1 of this one

    explicit Cells16(const NwProblem& problem)
        : if_match(_mm512_set1_epi16(
            static_cast<std::int16_t>(problem.scoring.match_mismatch_values().match_score))),
          if_mismatch(
              _mm512_set1_epi16(static_cast<std::int16_t>(problem.scoring.score('A', 'C')))),
          gaps(_mm512_set1_epi16(static_cast<std::int16_t>(problem.gap))) {
        alignas(64) std::array<std::int16_t, 32> lanes{};
        for (std::size_t x = 0; x < lanes.size(); ++x)
            lanes[x] = static_cast<std::int16_t>(x == 0 ? 31 : 31 + x);
        back = _mm512_load_si512(lanes.data());
    }

    __m512i best(__m512i corner, __m512i up, __m512i left, __mmask32 same, __mmask32 live,
                 __m256i& code) const {
        const __m512i d =
            _mm512_adds_epi16(corner, _mm512_mask_blend_epi16(same, if_mismatch, if_match));
        const __m512i u = _mm512_adds_epi16(up, gaps);
        const __m512i l = _mm512_adds_epi16(left, gaps);
        const __m512i v =
            _mm512_mask_mov_epi16(none, live, _mm512_max_epi16(d, _mm512_max_epi16(u, l)));
        code = _mm256_or_si256(
            _mm256_or_si256(_mm256_maskz_mov_epi8(live & _mm512_cmpeq_epi16_mask(v, d), one),
                            _mm256_maskz_mov_epi8(live & _mm512_cmpeq_epi16_mask(v, u), two)),
            _mm256_maskz_mov_epi8(live & _mm512_cmpeq_epi16_mask(v, l), four));
        return v;
    }
};

// The band by anti-diagonals, 16 cells (32-bit lanes) per vector, for a match/mismatch model.
// Cell (i, t - i) sits at row offset i: its up neighbour at i - 1 and its left one at i of
// t - 1, its diagonal one at i - 1 of t - 2. The lanes outside the band's rows are stored
// impossible, every vector whole, so each entry next to the band reads as minus infinity; the
// lanes beside row 0 (before every anti-diagonal) stay impossible from the start. The values are
// the cell-by-cell ones: the same candidates, the same 32-bit sums, compared the same way.
void sweep_avx512(NwBandFill& fill) {
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const NwProblem& problem = fill.problem;
    constexpr std::int64_t slack = 64;
    std::vector<char> q(static_cast<std::size_t>(m + 2 * slack), 0);
    std::copy(problem.query.begin(), problem.query.end(), q.begin() + slack);
    std::vector<char> r(static_cast<std::size_t>(n + 2 * slack), 0);
    std::reverse_copy(problem.target.begin(), problem.target.end(), r.begin() + slack);
    const Cells32 cells(problem);
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const BandRows rows = band_rows(t, m, n, fill.table.band);
        const std::int64_t k0 = std::max<std::int64_t>(rows.first - 1, 0) / kLanes * kLanes;
        const std::int64_t k_end = (rows.last + 1) / kLanes * kLanes + kLanes;
        const std::int32_t* old = fill.diagonal(t - 1);
        const std::int32_t* older = fill.diagonal(t - 2 + 3);
        std::int32_t* cur = fill.diagonal(t);
        std::uint8_t* flags = fill.flags_start(t, k0);
        // Row i: query[i - 1] and target[t - i - 1] = reversed[n - t + i].
        const char* const qs = q.data() + slack - 1;
        const char* const ts = r.data() + slack + (n - t);
        __m512i old_before = _mm512_loadu_si512(old + k0 - kLanes);
        __m512i older_before = _mm512_loadu_si512(older + k0 - kLanes);
        for (std::int64_t k = k0; k < k_end; k += kLanes) {
            const __m512i left = _mm512_loadu_si512(old + k);
            const __m512i up = _mm512_alignr_epi32(left, old_before, 15);
            const __m512i older_here = _mm512_loadu_si512(older + k);
            const __m512i corner = _mm512_alignr_epi32(older_here, older_before, 15);
            old_before = left;
            older_before = older_here;
            const __mmask16 same =
                _mm_cmpeq_epi8_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(qs + k)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(ts + k)));
            const std::int64_t from = std::max<std::int64_t>(rows.first - k, 0);
            const std::int64_t to = std::min<std::int64_t>(rows.last - k, kLanes - 1);
            const auto live =
                to < from ? __mmask16{0}
                          : static_cast<__mmask16>((0xFFFFu << from) & (0xFFFFu >> (15 - to)));
            __m128i code;
            const __m512i v = cells.best(corner, up, left, same, live, code);
            _mm512_storeu_si512(cur + k, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(flags + (k - k0)), code);
        }
    }
}

// The same values for a band of at most 16 cells an anti-diagonal (hi - lo <= 30), each
// anti-diagonal one vector kept in a register: lane x holds row f(t) + x, f(t) the band's first
// row on anti-diagonal t, and the anti-diagonal's flags are kept from row f(t) on. f grows by 0
// or 1 a step (a maximum of three terms that do), so the up, left and corner neighbours of lane x
// sit in lanes x - 1 + (f(t) - f(t - 1)), x + (f(t) - f(t - 1)) and x - 1 + (f(t) - f(t - 2)) of
// the vectors before: each a shift by at most one lane, the lane shifted in impossible. The
// band's rows of an anti-diagonal all lie in its vector, and its lanes past them are stored
// impossible, so every neighbour outside the band reads minus infinity as in the sweep above;
// the candidates and their 32-bit sums are the same, so are the values and the flags.
std::int32_t sweep_narrow_avx512(NwBandFill& fill) {
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const LinearBand& band = fill.table.band;
    invariant(band.hi - band.lo <= 2 * (kLanes - 1), "the narrow band sweep takes 16 cells");
    const NwProblem& problem = fill.problem;
    // The sequences padded by a vector on either side (the target reversed).
    constexpr std::int64_t slack = kLanes;
    const PaddedPair<slack> padded(problem.query, problem.target);
    const char* const q = padded.query();
    const char* const r = padded.target();
    const Cells32 cells(problem);
    // Lane x takes lane x - 1 (`down`) or x + 1 (`up`) of v.
    const __m512i impossible = cells.impossible;
    const auto down = [&](__m512i v) { return _mm512_alignr_epi32(v, impossible, 15); };
    const auto up = [&](__m512i v) { return _mm512_alignr_epi32(impossible, v, 1); };
    // Anti-diagonal 0 holds the start cell; the one before it nothing.
    __m512i older = impossible;
    __m512i old = _mm512_mask_mov_epi32(impossible, 1, _mm512_setzero_si512());
    std::int64_t f_older = 0;
    std::int64_t f_old = 0;
    const char* const qs = q + slack - 1;
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const BandRows rows = band_rows(t, m, n, band);
        const std::int64_t f = rows.first;
        const bool moved = f != f_old;
        const std::int64_t moved2 = f - f_older;
        const __m512i up_v = moved ? old : down(old);
        const __m512i left_v = moved ? up(old) : old;
        const __m512i corner = moved2 == 0 ? down(older) : moved2 == 1 ? older : up(older);
        // Row i: query[i - 1] and target[t - i - 1] = reversed[n - t + i].
        const __mmask16 same = _mm_cmpeq_epi8_mask(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(qs + f)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + slack + (n - t) + f)));
        const std::int64_t count = rows.last - f + 1;
        const auto live =
            count <= 0 ? __mmask16{0} : static_cast<__mmask16>(0xFFFFu >> (kLanes - count));
        __m128i code;
        const __m512i v = cells.best(corner, up_v, left_v, same, live, code);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(fill.flags_start(t, f)), code);
        older = old;
        old = v;
        f_older = f_old;
        f_old = f;
    }
    alignas(64) std::array<std::int32_t, kLanes> last{};
    _mm512_store_si512(last.data(), old);
    const std::int64_t at = m - f_old;
    return at >= 0 && at < kLanes ? last[static_cast<std::size_t>(at)] : kImpossible;
}

// Forwards over the block's anti-diagonals, a 16-bit mask of lanes each, laid out as
// `sweep_narrow_avx512` lays them: a cell is reached when one of its predecessors that keeps the
// value is (left: lane x + (f(t) - f(t - 1)) of t - 1; up: one lane less; diagonal: lane x - 1 +
// (f(t) - f(t - 2)) of t - 2). Steps only go down and right, so every cell reached lies at or
// below and right of the start, and a path to a cell of the block stays within the block's rows
// and columns: no cell needs masking to the block (the cells reached past its last row are
// never read). A lane outside the band is stored impossible, and so is every lane shifted in: its
// flags can only name another impossible neighbour (a possible value plus a step is never the
// impossible one), never a reached cell.
void block_reach_avx512(const NwBandTable& table, std::uint64_t a, std::uint64_t h,
                        std::uint64_t c0, std::uint64_t c1, std::uint16_t* reach) {
    const __m128i one = _mm_set1_epi8(from_diagonal);
    const __m128i two = _mm_set1_epi8(from_up);
    const __m128i four = _mm_set1_epi8(from_left);
    const auto sa = static_cast<std::int64_t>(a);
    const auto sh = static_cast<std::int64_t>(h);
    const auto sc0 = static_cast<std::int64_t>(c0);
    const std::int64_t t0 = sa + sc0;
    const std::int64_t t1 = sa + sh + static_cast<std::int64_t>(c1);
    std::int64_t f_old = static_cast<std::int64_t>(table.first_row(static_cast<std::uint64_t>(t0)));
    std::int64_t f_older = f_old;  // nothing reached before the start
    std::uint32_t old = 1u << (sa - f_old);
    std::uint32_t older = 0;
    reach[0] = static_cast<std::uint16_t>(old);
    for (std::int64_t t = t0 + 1; t <= t1; ++t) {
        const auto at = static_cast<std::uint64_t>(t);
        const auto f = static_cast<std::int64_t>(table.first_row(at));
        const __m128i code =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.diagonal_flags(at)));
        const auto moved = static_cast<std::uint32_t>(f - f_old);
        const auto moved2 = static_cast<std::uint32_t>(f - f_older);
        const std::uint32_t now = (_mm_test_epi8_mask(code, four) & (old >> moved))
                                  | (_mm_test_epi8_mask(code, two) & ((old << 1) >> moved))
                                  | (_mm_test_epi8_mask(code, one) & ((older << 1) >> moved2));
        reach[t - t0] = static_cast<std::uint16_t>(now);
        older = old;
        old = now;
        f_older = f_old;
        f_old = f;
    }
}

namespace {

// The register sweep below for N registers an anti-diagonal.
template <std::size_t N>
std::int32_t sweep_registers16(NwBandFill& fill) {
    constexpr std::int64_t lanes = 32;
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const LinearBand& band = fill.table.band;
    const NwProblem& problem = fill.problem;
    // The sequences padded on either side (the target reversed) by more than the registers read
    // past the band's rows.
    constexpr std::int64_t slack = lanes * (static_cast<std::int64_t>(N) + 1);
    std::vector<char> q(static_cast<std::size_t>(m + 2 * slack), 0);
    std::copy(problem.query.begin(), problem.query.end(), q.begin() + slack);
    std::vector<char> r(static_cast<std::size_t>(n + 2 * slack), 0);
    std::reverse_copy(problem.target.begin(), problem.target.end(), r.begin() + slack);
    const Cells16 cells(problem);
    const __m512i none = cells.none;
    // `cells.back` takes lane 31 of the register before into lane 0; `ahead`: lane x takes lane
    // x + 1 of this one, lane 31 lane 0 of the register after.
    alignas(64) std::array<std::int16_t, lanes> ahead_lanes{};
    for (std::int64_t x = 0; x < lanes; ++x)
        ahead_lanes[static_cast<std::size_t>(x)] = static_cast<std::int16_t>(x + 1);
    const __m512i back = cells.back;
    const __m512i ahead = _mm512_load_si512(ahead_lanes.data());
    // An anti-diagonal's registers (a plain array: std::array drops the vector type's
    // attributes).
    struct Diagonal {
        __m512i v[N];
        __m512i& operator[](std::size_t k) { return v[k]; }
        const __m512i& operator[](std::size_t k) const { return v[k]; }
    };
    const auto down = [&](const Diagonal& v, std::size_t k) {
        return _mm512_permutex2var_epi16(k == 0 ? none : v[k - 1], back, v[k]);
    };
    const auto up = [&](const Diagonal& v, std::size_t k) {
        return _mm512_permutex2var_epi16(v[k], ahead, k + 1 == N ? none : v[k + 1]);
    };
    // Anti-diagonal 0 holds the start cell; the one before it nothing.
    Diagonal older;
    Diagonal old;
    for (std::size_t k = 0; k < N; ++k)
        older[k] = old[k] = none;
    old[0] = _mm512_mask_mov_epi16(none, 1, _mm512_setzero_si512());
    std::int64_t f_older = 0;
    std::int64_t f_old = 0;
    std::int64_t base = 0;
    const char* const qs = q.data() + slack - 1;
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const BandRows rows = band_rows(t, m, n, band);
        const std::int64_t f = rows.first;
        const bool moved = f != f_old;
        const std::int64_t moved2 = f - f_older;
        const std::int64_t count = rows.last - f + 1;
        std::uint8_t* flags = fill.flags_start(t, f);
        // Row i: query[i - 1] and target[t - i - 1] = reversed[n - t + i].
        const char* const ts = r.data() + slack + (n - t);
        Diagonal cur;
        __m512i best = none;
        // Unrolled, the registers stay registers.
#pragma GCC unroll 8
        for (std::size_t k = 0; k < N; ++k) {
            const __m512i up_v = moved ? old[k] : down(old, k);
            const __m512i left_v = moved ? up(old, k) : old[k];
            const __m512i corner = moved2 == 0   ? down(older, k)
                                   : moved2 == 1 ? older[k]
                                                 : up(older, k);
            const std::int64_t row = f + static_cast<std::int64_t>(k) * lanes;
            const __mmask32 same = _mm256_cmpeq_epi8_mask(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qs + row)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ts + row)));
            const std::int64_t here =
                std::clamp<std::int64_t>(count - static_cast<std::int64_t>(k) * lanes, 0, lanes);
            const auto live = static_cast<__mmask32>((std::uint64_t{1} << here) - 1);
            __m256i code;
            const __m512i v = cells.best(corner, up_v, left_v, same, live, code);
            cur[k] = v;
            best = _mm512_max_epi16(best, v);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(flags + k * lanes), code);
        }
        if (count > 0
            && (_mm512_cmpgt_epi16_mask(best, cells.high) != 0
                || _mm512_cmpge_epi16_mask(best, cells.low) == 0)) {
            alignas(64) std::array<std::int16_t, lanes> values{};
            _mm512_store_si512(values.data(), best);
            const std::int16_t mu = *std::max_element(values.begin(), values.end());
            const __m512i by = _mm512_set1_epi16(mu);
            for (Diagonal* diagonal : {&cur, &old})
                for (__m512i& v : diagonal->v)
                    v = _mm512_mask_mov_epi16(_mm512_subs_epi16(v, by),
                                              _mm512_cmpeq_epi16_mask(v, none), none);
            base += mu;
        }
        older = old;
        old = cur;
        f_older = f_old;
        f_old = f;
    }
    alignas(64) std::array<std::int16_t, lanes * N> last{};
    for (std::size_t k = 0; k < N; ++k)
        _mm512_store_si512(last.data() + k * lanes, old[k]);
    const std::int64_t at = m - f_old;
    invariant(at >= 0 && at < lanes * static_cast<std::int64_t>(N),
              "the end cell lies in the last anti-diagonal's registers");
    return static_cast<std::int32_t>(last[static_cast<std::size_t>(at)] + base);
}

}  // namespace

// The band in registers of 16-bit lanes: anti-diagonal t in N registers of 32 lanes, lane x of
// register k holding row f(t) + 32 k + x (f(t) the band's first row on t), as the one-register
// sweep above lays out its one register: the up, left and corner neighbours are the registers
// before shifted by at most one lane across each register boundary, the lane shifted in at either
// end impossible (every band row of an anti-diagonal lies in its registers, so that lane is
// outside the band). The values are those of the 16-bit sweep below: kept relative to a base
// moved by the same rule after the same anti-diagonals (their best value is the same), the
// impossible value kNone16 kept by saturation and never tying with a possible one, the same
// candidates, comparisons and flags. Flags are kept 32 N entries an anti-diagonal from row f(t).
std::int32_t sweep_registers16_avx512(NwBandFill& fill) {
    switch (nw_band_registers16(fill.table.band)) {
        case 1:
            return sweep_registers16<1>(fill);
        case 2:
            return sweep_registers16<2>(fill);
        case 3:
            return sweep_registers16<3>(fill);
        case 4:
            return sweep_registers16<4>(fill);
        case 5:
            return sweep_registers16<5>(fill);
        case 6:
            return sweep_registers16<6>(fill);
        default:
            invariant(false, "the register sweep takes at most six registers an anti-diagonal");
            return 0;
    }
}

// The same sweep in 16-bit lanes, 32 cells per vector, where `nw_band_fits_16_bit_lanes` holds.
// Values are kept relative to a base (true value = stored value + base); after each
// anti-diagonal whose best value leaves [-kRebase16, kRebase16], it and the one before it are
// moved down by that best value. Impossible entries are exactly kNone16: gap values <= 0 added
// with saturation keep them there, a substitution score lifts them by at most `step`, far below
// every possible value, so they never tie with one. Every cell inside the band has a possible
// predecessor inside it, so its value is possible, formed from the same candidates as the 32-bit
// sweep less the base, without saturating: the comparisons, hence the flags, are the same.
void sweep16_avx512(NwBandFill& fill) {
    constexpr std::int64_t lanes = 32;
    const std::int64_t m = fill.m;
    const std::int64_t n = fill.n;
    const NwProblem& problem = fill.problem;
    constexpr std::int64_t slack = 128;
    std::vector<char> q(static_cast<std::size_t>(m + 2 * slack), 0);
    std::copy(problem.query.begin(), problem.query.end(), q.begin() + slack);
    std::vector<char> r(static_cast<std::size_t>(n + 2 * slack), 0);
    std::reverse_copy(problem.target.begin(), problem.target.end(), r.begin() + slack);
    // Three anti-diagonals by row, with two vectors of impossible entries before row 0 and room
    // for whole vectors after row m.
    const std::size_t span = static_cast<std::size_t>(m + 1 + 5 * lanes);
    std::vector<std::int16_t> storage(3 * span, kNone16);
    const auto diagonal = [&](std::int64_t t) {
        return storage.data() + static_cast<std::size_t>(t % 3) * span + 2 * lanes;
    };
    diagonal(0)[0] = 0;
    std::int64_t base = 0;
    const Cells16 cells(problem);
    const __m512i none = cells.none;
    const __m512i one_back = cells.back;
    const auto stride = static_cast<std::int64_t>(detail::band_stride(fill.table.band));
    for (std::int64_t t = 1; t <= m + n; ++t) {
        const BandRows rows = band_rows(t, m, n, fill.table.band);
        const std::int64_t k0 = std::max<std::int64_t>(rows.first - 1, 0) / kLanes * kLanes;
        // Vectors start on multiples of 32 rows, so each load reads exactly what one store of the
        // anti-diagonal before wrote (a load across two recent stores waits for both to land).
        const std::int64_t k_start = k0 / lanes * lanes;
        const std::int64_t k_end = k_start + (rows.last + 2 - k_start + lanes - 1) / lanes * lanes;
        const std::int16_t* old = diagonal(t - 1);
        const std::int16_t* older = diagonal(t - 2 + 3);
        std::int16_t* cur = diagonal(t);
        std::uint8_t* flags = fill.flags_start(t, k0);
        const char* const qs = q.data() + slack - 1;
        const char* const ts = r.data() + slack + (n - t);
        __m512i old_before = _mm512_loadu_si512(old + k_start - lanes);
        __m512i older_before = _mm512_loadu_si512(older + k_start - lanes);
        __m512i best = none;
        for (std::int64_t k = k_start; k < k_end; k += lanes) {
            const __m512i left = _mm512_loadu_si512(old + k);
            const __m512i up = _mm512_permutex2var_epi16(old_before, one_back, left);
            const __m512i older_here = _mm512_loadu_si512(older + k);
            const __m512i corner = _mm512_permutex2var_epi16(older_before, one_back, older_here);
            old_before = left;
            older_before = older_here;
            const __mmask32 same = _mm256_cmpeq_epi8_mask(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qs + k)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ts + k)));
            const std::int64_t from = std::max<std::int64_t>(rows.first - k, 0);
            const std::int64_t to = std::min<std::int64_t>(rows.last - k, lanes - 1);
            const auto live =
                to < from
                    ? __mmask32{0}
                    : static_cast<__mmask32>((0xFFFFFFFFu << from) & (0xFFFFFFFFu >> (31 - to)));
            __m256i code;
            const __m512i v = cells.best(corner, up, left, same, live, code);
            _mm512_storeu_si512(cur + k, v);
            best = _mm512_max_epi16(best, v);
            // The first vector may start 16 rows before the anti-diagonal's room and the last one
            // pass its end; their lanes there are not cells.
            const std::int64_t skip = std::max<std::int64_t>(k0 - k, 0);
            const std::int64_t room = std::min<std::int64_t>(stride - (k - k0), lanes);
            const auto kept =
                static_cast<__mmask32>((0xFFFFFFFFu << skip) & (0xFFFFFFFFu >> (lanes - room)));
            _mm256_mask_storeu_epi8(flags + (k - k0), kept, code);
        }
        // An anti-diagonal with no cell (a band of one diagonal, every other one) is all
        // impossible.
        if (rows.first <= rows.last
            && (_mm512_cmpgt_epi16_mask(best, cells.high) != 0
                || _mm512_cmpge_epi16_mask(best, cells.low) == 0)) {
            alignas(64) std::array<std::int16_t, lanes> values{};
            _mm512_store_si512(values.data(), best);
            const std::int16_t mu = *std::max_element(values.begin(), values.end());
            for (std::int16_t* slot : {cur, diagonal(t - 1)})
                for (std::int64_t x = -2 * lanes; x < static_cast<std::int64_t>(span) - 2 * lanes;
                     ++x)
                    slot[x] = slot[x] == kNone16
                                  ? kNone16
                                  : static_cast<std::int16_t>(
                                      std::clamp<std::int32_t>(slot[x] - mu, kNone16, 32767));
            base += mu;
        }
    }
    fill.table.score = static_cast<std::int32_t>(diagonal(m + n)[m] + base);
}

}  // namespace rux_dp::detail::nw_band

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options
#pragma GCC diagnostic pop

#endif
