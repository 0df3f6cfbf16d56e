#include "rux_dp/alignment/trace.hpp"

#include "rux_dp/base/invariant.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rux_dp {

std::string_view op_kind_name(AlignmentOpKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < op_kind_names.size() ? op_kind_names[index] : op_kind_names[0];
}

namespace {

// Calls `step(op, i0, j0)` for each move of `cells`, in order, after checking that it is a unit
// move inside the sequences.
template <class Step>
void for_each_step(std::string_view query, std::string_view target, std::span<const PathCell> cells,
                   Step&& step) {
    for (std::size_t k = 1; k < cells.size(); ++k) {
        const auto [i0, j0] = cells[k - 1];
        const auto [i1, j1] = cells[k];
        invariant(i1 >= i0, "alignment path rows must be monotone");
        invariant(j1 >= j0, "alignment path columns must be monotone");
        AlignmentOpKind op;
        if (i1 == i0) {
            invariant(j1 == j0 + 1, "alignment path contains a non-unit move");
            invariant(j0 < target.size(), "target path coordinate out of bounds");
            op = AlignmentOpKind::deletion;
        } else {
            invariant(i1 == i0 + 1, "alignment path contains a non-unit move");
            if (j1 == j0) {
                invariant(i0 < query.size(), "query path coordinate out of bounds");
                op = AlignmentOpKind::insertion;
            } else {
                invariant(j1 == j0 + 1, "alignment path contains a non-unit move");
                invariant(i0 < query.size(), "query path coordinate out of bounds");
                invariant(j0 < target.size(), "target path coordinate out of bounds");
                op = step_base(query[i0]) == step_base(target[j0]) ? AlignmentOpKind::match
                                                                   : AlignmentOpKind::mismatch;
            }
        }
        step(op, i0, j0);
    }
}

}  // namespace

AlignmentTrace AlignmentTrace::from_cells(std::string_view query, std::string_view target,
                                          std::span<const PathCell> cells, bool with_operations) {
    AlignmentTrace trace;
    if (cells.empty())
        return trace;
    trace.query_span = {cells.front().first, cells.back().first};
    trace.target_span = {cells.front().second, cells.back().second};
    if (with_operations)
        trace.operations.reserve(cells.size() - 1);

    // The CIGAR is run-length encoded as the steps go; the op orders of AlignmentOpKind and
    // CigarOp agree.
    std::size_t run = 0;
    AlignmentOpKind run_op = AlignmentOpKind::match;
    for_each_step(query, target, cells,
                  [&](AlignmentOpKind op, std::uint64_t i0, std::uint64_t j0) {
                      if (with_operations) {
                          AlignmentStep step;
                          step.op = op;
                          if (op != AlignmentOpKind::deletion) {
                              step.query_pos = i0;
                              step.query_base = step_base(query[i0]);
                          }
                          if (op != AlignmentOpKind::insertion) {
                              step.target_pos = j0;
                              step.target_base = step_base(target[j0]);
                          }
                          trace.operations.push_back(step);
                      }
                      if (run > 0 && op != run_op) {
                          push_cigar_run(trace.cigar, run, static_cast<CigarOp>(run_op));
                          run = 0;
                      }
                      run_op = op;
                      ++run;
                  });
    if (run > 0)
        push_cigar_run(trace.cigar, run, static_cast<CigarOp>(run_op));
    return trace;
}

std::optional<PathWalk> walk_path(std::string_view query, std::string_view target,
                                  std::span<const PathCell> cells) {
    PathWalk walk;
    if (cells.size() < 2)
        return walk;
    // With every move a unit step forwards, a last cell inside the table keeps every cell inside
    // it. The bytes are read only inside the sequences even on a path found malformed later.
    if (cells.back().first > query.size() || cells.back().second > target.size())
        return std::nullopt;
    walk.runs.reserve(16);
    const char* q = query.data();
    const char* t = target.data();
    const PathCell* cell = cells.data();
    const PathCell* const last = cells.data() + cells.size() - 1;
    std::uint64_t cost = 0;
    while (cell != last) {
        const auto [i0, j0] = cell[0];
        // Wraps to a large value for a move backwards.
        const std::uint64_t di = cell[1].first - i0;
        const std::uint64_t dj = cell[1].second - j0;
        CigarOp op;
        std::uint64_t run = 1;
        if (di == 1 && dj == 1) {
            if (i0 >= query.size() || j0 >= target.size())
                return std::nullopt;
            if (q[i0] == t[j0]) {
                // A run of matches: diagonal moves between equal bytes.
                op = CigarOp::match;
                const std::uint64_t available = std::min({static_cast<std::uint64_t>(last - cell),
                                                          query.size() - i0, target.size() - j0});
                while (run < available && cell[run + 1].first == i0 + run + 1
                       && cell[run + 1].second == j0 + run + 1 && q[i0 + run] == t[j0 + run])
                    ++run;
            } else {
                ++cost;
                // Distinct bytes are one step base only when both are outside ASCII.
                op = step_base(q[i0]) == step_base(t[j0]) ? CigarOp::match : CigarOp::mismatch;
            }
        } else if (di == 0 && dj == 1) {
            op = CigarOp::deletion;
            ++cost;
        } else if (di == 1 && dj == 0) {
            op = CigarOp::insertion;
            ++cost;
        } else {
            return std::nullopt;
        }
        cell += run;
        if (!walk.runs.empty() && walk.runs.back().op == op)
            walk.runs.back().length += run;
        else
            walk.runs.push_back(CigarRun{.length = run, .op = op});
    }
    walk.unit_cost = cost;
    return walk;
}

namespace {

// Word loads of exactly the bytes named: no read leaves a run's own bytes.
std::uint64_t load8(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}
std::uint32_t load4(const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Whether the `length` bytes at `a` and `b` are all equal, reading only those bytes: 16 at a
// time, the last block (or the last two words, or halves) overlapping what came before.
bool same_bytes(const char* a, const char* b, std::uint64_t length) {
    if (length >= 16) {
        std::uint64_t k = 0;
        for (; k + 16 < length; k += 16) {
            if (((load8(a + k) ^ load8(b + k)) | (load8(a + k + 8) ^ load8(b + k + 8))) != 0)
                return false;
        }
        k = length - 16;
        return ((load8(a + k) ^ load8(b + k)) | (load8(a + k + 8) ^ load8(b + k + 8))) == 0;
    }
    if (length >= 8) {
        return ((load8(a) ^ load8(b)) | (load8(a + length - 8) ^ load8(b + length - 8))) == 0;
    }
    if (length >= 4) {
        return ((load4(a) ^ load4(b)) | (load4(a + length - 4) ^ load4(b + length - 4))) == 0;
    }
    for (std::uint64_t k = 0; k < length; ++k) {
        if (a[k] != b[k])
            return false;
    }
    return true;
}

// Whether every aligned pair of the `length` bytes at `a` and `b` reads differently: the bytes
// differ and are not both outside ASCII (both read as U+FFFD). Eight pairs at a time: a zero
// byte of a ^ b is an equal pair, a high bit of a & b an alike one.
bool all_differ(const char* a, const char* b, std::uint64_t length) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = 0x8080808080808080;
    if (std::endian::native == std::endian::little && length >= 8) {
        std::uint64_t bad = 0;
        for (std::uint64_t k = 0; k < length; k += 8) {
            const std::uint64_t at = std::min(k, length - 8);
            const std::uint64_t x = load8(a + at);
            const std::uint64_t y = load8(b + at);
            const std::uint64_t d = x ^ y;
            bad |= ((d - ones) & ~d & highs) | (x & y & highs);
        }
        return bad == 0;
    }
    unsigned bad = 0;
    for (std::uint64_t k = 0; k < length; ++k) {
        const auto x = static_cast<unsigned char>(a[k]);
        const auto y = static_cast<unsigned char>(b[k]);
        bad |= static_cast<unsigned>(x == y) | (x & y & 0x80u);
    }
    return bad == 0;
}

// A "=" run's pairs one at a time, past the test of its bytes as a whole: a differing pair is "="
// only when both bytes are outside ASCII, and costs one. Nothing when a pair contradicts "=".
std::optional<std::uint64_t> alike_pairs_cost(const char* q, const char* t, std::uint64_t length) {
    std::uint64_t cost = 0;
    for (std::uint64_t k = 0; k < length; ++k) {
        if (q[k] == t[k])
            continue;
        if (step_base(q[k]) != step_base(t[k]))
            return std::nullopt;
        ++cost;
    }
    return cost;
}

std::optional<std::uint64_t> block_runs_cost(std::string_view query, std::string_view target,
                                             std::span<const CigarRun> runs);

#if defined(__SSE2__)

// Short pairs are copied beside a block of padding so that every run is tested with the same
// wide compares, 16 pairs at a time, and no branch on its operation: the bits beyond its length
// are masked off, and the padding is never counted. As with the masked loads below, the pairs
// that contradict their operation gather in one mask over all runs, which the route reading each
// run on its own settles when it is not empty.
constexpr std::size_t pair_block = 16;
constexpr std::size_t padded_side = 1024;

// The pairs among the 16 at `x` and `y` that contradict `want_equal` (0xffff for "=", 0 for "X"):
// unequal under "=", equal or both outside ASCII under "X".
inline unsigned contradicting_pairs16(const char* x, const char* y, unsigned want_equal) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(a, b)));
    return (equal ^ want_equal) | (high & ~want_equal);
}

std::optional<std::uint64_t> padded_runs_cost(std::string_view query, std::string_view target,
                                              std::span<const CigarRun> runs) {
    char q[padded_side + pair_block];
    char t[padded_side + pair_block];
    // An empty view may have no data at all, which memcpy must not be given.
    if (!query.empty())
        std::memcpy(q, query.data(), query.size());
    std::memset(q + query.size(), 0, pair_block);
    if (!target.empty())
        std::memcpy(t, target.data(), target.size());
    std::memset(t + target.size(), 0, pair_block);
    const std::uint64_t m = query.size();
    const std::uint64_t n = target.size();
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    std::uint64_t cost = 0;
    unsigned wrong = 0;
    for (const CigarRun& run : runs) {
        // Masks instead of branches: the operations follow no pattern a predictor could learn.
        const std::uint64_t length = run.length;
        const std::uint64_t match = -std::uint64_t{run.op == CigarOp::match};
        const std::uint64_t on_query = length & -std::uint64_t{run.op != CigarOp::deletion};
        const std::uint64_t on_target = length & -std::uint64_t{run.op != CigarOp::insertion};
        if (static_cast<int>(length == 0) | static_cast<int>(on_query > m - i)
            | static_cast<int>(on_target > n - j))
            return std::nullopt;
        // The pairs a diagonal run aligns; none for a gap.
        const std::uint64_t paired = on_query & on_target;
        const auto want_equal = static_cast<unsigned>(match & 0xffffu);
        wrong |= contradicting_pairs16(q + i, t + j, want_equal)
                 & ((1u << std::min<std::uint64_t>(paired, pair_block)) - 1);
        if (paired > pair_block) {
            for (std::uint64_t k = pair_block; k < paired; k += pair_block) {
                wrong |= contradicting_pairs16(q + i + k, t + j + k, want_equal)
                         & ((1u << std::min<std::uint64_t>(paired - k, pair_block)) - 1);
            }
        }
        cost += length & ~match;
        i += on_query;
        j += on_target;
    }
    if (i != m || j != n)
        return std::nullopt;
    if (wrong != 0)
        return block_runs_cost(query, target, runs);
    return cost;
}

#endif

#if defined(__x86_64__)

// The pairs of `live` at `x` and `y` that contradict `want_equal` (all ones for "=", none for
// "X"): unequal under "=", equal or both outside ASCII under "X". Only the live bytes are read.
[[gnu::target("avx512f,avx512bw"), gnu::always_inline]] inline __mmask64 contradicting_pairs(
    const char* x, const char* y, __mmask64 live, __mmask64 want_equal) {
    const __m512i a = _mm512_maskz_loadu_epi8(live, x);
    const __m512i b = _mm512_maskz_loadu_epi8(live, y);
    const __mmask64 equal = _mm512_cmpeq_epi8_mask(a, b);
    const __mmask64 high =
        _mm512_test_epi8_mask(_mm512_and_si512(a, b), _mm512_set1_epi8(static_cast<char>(0x80)));
    return _kand_mask64(
        live, _kor_mask64(_kxor_mask64(equal, want_equal), _kandn_mask64(want_equal, high)));
}

// With AVX-512BW, a masked load reads only its lanes (and faults on no other byte), so the runs
// are tested in place, 64 pairs at a time: no copy of the sequences. A run's first 64 pairs (all
// of nearly every run) are one block taken without a loop; the pairs that contradict their
// operation gather in one mask over all runs, and only a mask left non-empty (an "=" over
// distinct bytes outside ASCII, or runs that are wrong) sends the whole list to the route that
// reads each run on its own, which settles either exactly.
[[gnu::target("avx512f,avx512bw,bmi2")]] std::optional<std::uint64_t> masked_runs_cost(
    std::string_view query, std::string_view target, std::span<const CigarRun> runs) {
    constexpr std::uint64_t block = 64;
    const char* q = query.data();
    const char* t = target.data();
    const std::uint64_t m = query.size();
    const std::uint64_t n = target.size();
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    std::uint64_t cost = 0;
    __mmask64 wrong = 0;
    for (const CigarRun& run : runs) {
        const std::uint64_t length = run.length;
        const std::uint64_t match = -std::uint64_t{run.op == CigarOp::match};
        const std::uint64_t on_query = length & -std::uint64_t{run.op != CigarOp::deletion};
        const std::uint64_t on_target = length & -std::uint64_t{run.op != CigarOp::insertion};
        if (static_cast<int>(length == 0) | static_cast<int>(on_query > m - i)
            | static_cast<int>(on_target > n - j))
            return std::nullopt;
        // A gap run has no pairs: its mask is empty and nothing is read.
        const std::uint64_t paired = on_query & on_target;
        const __mmask64 want_equal = _cvtu64_mask64(match);
        wrong = _kor_mask64(
            wrong, contradicting_pairs(
                       q + i, t + j,
                       _cvtu64_mask64(_bzhi_u64(~std::uint64_t{0},
                                                static_cast<unsigned>(std::min(paired, block)))),
                       want_equal));
        if (paired > block) [[unlikely]] {
            for (std::uint64_t k = block; k < paired; k += block) {
                const auto live = static_cast<unsigned>(std::min(paired - k, block));
                wrong = _kor_mask64(
                    wrong, contradicting_pairs(q + i + k, t + j + k,
                                               _cvtu64_mask64(_bzhi_u64(~std::uint64_t{0}, live)),
                                               want_equal));
            }
        }
        cost += length & ~match;
        i += on_query;
        j += on_target;
    }
    if (i != m || j != n)
        return std::nullopt;
    if (_cvtmask64_u64(wrong) != 0) [[unlikely]]
        return block_runs_cost(query, target, runs);
    return cost;
}

bool masked_route_available() {
    static const bool available = __builtin_cpu_supports("avx512f") != 0
                                  && __builtin_cpu_supports("avx512bw") != 0
                                  && __builtin_cpu_supports("bmi2") != 0;
    return available;
}

#else

bool masked_route_available() {
    return false;
}

#endif

// Runs compared in blocks read only within each run, for any length and any processor.
std::optional<std::uint64_t> block_runs_cost(std::string_view query, std::string_view target,
                                             std::span<const CigarRun> runs) {
    const char* q = query.data();
    const char* t = target.data();
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    std::uint64_t cost = 0;
    for (const CigarRun& run : runs) {
        const std::uint64_t length = run.length;
        const bool along_query = run.op != CigarOp::deletion;
        const bool along_target = run.op != CigarOp::insertion;
        if (length == 0 || (along_query && length > query.size() - i)
            || (along_target && length > target.size() - j))
            return std::nullopt;
        if (run.op == CigarOp::match) {
            // Equal bytes almost always; a differing pair is "=" only when both bytes are outside
            // ASCII, and costs one.
            if (!same_bytes(q + i, t + j, length)) {
                const std::optional<std::uint64_t> alike = alike_pairs_cost(q + i, t + j, length);
                if (!alike)
                    return std::nullopt;
                cost += *alike;
            }
        } else if (run.op == CigarOp::mismatch) {
            if (!all_differ(q + i, t + j, length))
                return std::nullopt;
            cost += length;
        } else {
            cost += length;
        }
        i += along_query ? length : 0;
        j += along_target ? length : 0;
    }
    if (i != query.size() || j != target.size())
        return std::nullopt;
    return cost;
}

}  // namespace

std::optional<std::uint64_t> global_runs_unit_cost(std::string_view query, std::string_view target,
                                                   std::span<const CigarRun> runs) {
    return detail::runs_unit_cost_by(detail::RunsCostRoute::chosen, query, target, runs);
}

namespace detail {

bool runs_cost_route_available(RunsCostRoute route) {
    switch (route) {
        case RunsCostRoute::masked:
            return masked_route_available();
        case RunsCostRoute::padded:
#if defined(__SSE2__)
            return true;
#else
            return false;
#endif
        case RunsCostRoute::chosen:
        case RunsCostRoute::blocks:
            break;
    }
    return true;
}

std::optional<std::uint64_t> runs_unit_cost_by(RunsCostRoute route, std::string_view query,
                                               std::string_view target,
                                               std::span<const CigarRun> runs) {
    if (route == RunsCostRoute::chosen) {
        if (masked_route_available()) {
            route = RunsCostRoute::masked;
        } else if (runs_cost_route_available(RunsCostRoute::padded) && query.size() <= 1024
                   && target.size() <= 1024) {
            // Short pairs: the copy beside padding costs less than per-run branches.
            route = RunsCostRoute::padded;
        } else {
            route = RunsCostRoute::blocks;
        }
    }
    switch (route) {
#if defined(__x86_64__)
        case RunsCostRoute::masked:
            invariant(masked_route_available(), "the masked rescore needs AVX-512BW");
            return masked_runs_cost(query, target, runs);
#endif
#if defined(__SSE2__)
        case RunsCostRoute::padded:
            invariant(query.size() <= padded_side && target.size() <= padded_side,
                      "the padded rescore takes sequences of at most 1,024 bytes");
            return padded_runs_cost(query, target, runs);
#endif
        default:
            break;
    }
    return block_runs_cost(query, target, runs);
}

}  // namespace detail

Cigar cigar_of_cells(std::string_view query, std::string_view target,
                     std::span<const PathCell> cells) {
    std::vector<CigarRun> runs;
    if (auto walk = walk_path(query, target, cells)) {
        runs = std::move(walk->runs);
    } else {
        // A malformed path: the step-by-step checks say what is wrong with it.
        for_each_step(query, target, cells, [&](AlignmentOpKind op, std::uint64_t, std::uint64_t) {
            const auto cigar_op = static_cast<CigarOp>(op);
            if (!runs.empty() && runs.back().op == cigar_op) {
                ++runs.back().length;
            } else {
                runs.push_back(CigarRun{.length = 1, .op = cigar_op});
            }
        });
    }
    auto cigar = Cigar::make(std::move(runs));
    invariant(cigar.has_value(), "a path's CIGAR runs are positive and fit 64 bits");
    return std::move(*cigar);
}

}  // namespace rux_dp
