#pragma once

#include "rux_dp/alignment/trace.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace rux_dp {

namespace detail {

/// Buffers of the linear leaf tables and split searches.
struct LinearBuffers {
    std::vector<std::int32_t> table, forward, backward;
    std::string query, target;
};

/// Buffers of one row pass in lane type T: the substitution profile and two rows.
template <class T>
struct PassBuffers {
    std::vector<T> profile, up, cur;
};

/// One kept wavefront of the edit-distance traceback: diagonal 0 (possibly outside the span
/// stored) and the diagonals stored.
struct EditFront {
    std::int32_t* zero;
    std::int32_t low;
    std::int32_t high;
};

/// Buffers of the edit-distance traceback: the kept wavefronts, in chunks, and the path.
struct EditTraceBuffers {
    std::vector<std::vector<std::int32_t>> chunks;
    std::vector<EditFront> fronts;
    std::vector<PathCell> cells;  // filled from the end: the path is a suffix
    std::vector<CigarRun> runs;   // the path as CIGAR runs, when the cells are not wanted
    // A record's CIGAR handed back once the record is written, for the next path's CIGAR.
    std::vector<CigarRun> cigar;
};

/// An anonymous mapping of a banded affine table, kept for the next table.
struct TableMapping {
    void* base = nullptr;
    std::size_t length = 0;
    std::uint8_t* data = nullptr;  // 2 MiB aligned inside the mapping
    std::size_t usable = 0;
};

/// Buffers of the certified linear band's path walk: the optimal cells' marks (a bit per band cell
/// by row and diagonal, each word cleared by the walk that set it) and the words set, the rows'
/// counts of optimal cells entered from above, whether a block's start reaches each of its cells
/// (unknown, reached or not; cleared by what was set, not by the block's area), and the
/// searches' stacks.
struct BandWalkBuffers {
    std::vector<std::uint64_t> optimal;
    std::vector<std::size_t> touched;
    std::vector<std::uint8_t> entries;
    std::vector<std::uint8_t> reach;
    std::vector<std::size_t> touched_reach;
    std::vector<std::pair<std::int64_t, std::int64_t>> pending;
    std::vector<std::pair<std::int64_t, std::int64_t>> stack;
    std::vector<std::uint16_t> lanes;  // a block's reach by anti-diagonal (one-register tables)
    bool clean = true;                 // no marks left set
};

/// A fresh anonymous mapping of at least `size` bytes (zeros), on a 2 MiB boundary, with huge
/// pages asked for if `huge_pages` (else each page is faulted in, and cleared, only once
/// touched); an empty one when the system refuses.
TableMapping map_table(std::size_t size, bool huge_pages = true);
void unmap_table(TableMapping& mapping);

/// A state of the global affine band's walk: cell (i, j), state s (Match, GapInT, GapInS).
struct AffineBandNode {
    std::int64_t i = 0;
    std::int64_t j = 0;
    std::int32_t s = 0;
    bool operator==(const AffineBandNode&) const = default;
};

/// The global affine band walk's buffers besides its marks.
struct AffineBandWalk {
    std::vector<std::uint64_t> touched_reach, touched_optimal, touched_local;
    std::vector<std::uint8_t> entries;  // optimal Match and GapInT states of each row, up to 2
    std::vector<AffineBandNode> entry;  // one of them
    std::vector<std::int64_t> cut_above, cut_below;  // the nearest cut rows around each row
    std::vector<AffineBandNode> candidates, targets, pending, stack, cells;
};

}  // namespace detail

/// The reusable working memory of the alignment kernels. The kernels keep nothing between calls:
/// whoever runs a job (a solve, a batch worker) owns one of these and passes it down to them, so
/// that a kernel is re-entrant, two computations with two scratches run side by side, and the
/// memory held between calls is the owner's to see and release. It serves one computation at a
/// time. Small buffers are kept for the next call, so the many passes of one pair and the pairs of
/// a batch do not allocate again; a buffer past the caps below belongs to its call alone.
struct KernelScratch {
    /// Elements up to which a row pass's or a leaf table's buffer is kept; a larger one has
    /// storage of its own for the call.
    static constexpr std::size_t kept_elements = std::size_t{1} << 14;
    /// The largest banded affine table mapping kept for the next table.
    static constexpr std::size_t kept_mapping_bytes = std::size_t{32} << 20;
    /// Bytes up to which `trim` keeps a buffer: the whole-table buffers of a short pair stay.
    static constexpr std::size_t kept_buffer_bytes = std::size_t{2} << 20;

    KernelScratch() = default;
    ~KernelScratch();
    KernelScratch(const KernelScratch&) = delete;
    KernelScratch& operator=(const KernelScratch&) = delete;

    /// Bytes held now: the capacity of every buffer and the kept mapping.
    std::size_t capacity_bytes() const;
    /// Releases every buffer larger than `kept_buffer_bytes`; the mapping stays (it is at most
    /// `kept_mapping_bytes`). For an owner that keeps the scratch from one job to the next.
    void trim();
    /// Releases everything.
    void release();

    /// The row pass buffers of lane type T (std::int16_t or std::int32_t).
    template <class T>
    detail::PassBuffers<T>& pass() {
        if constexpr (std::is_same_v<T, std::int16_t>)
            return pass16;
        else
            return pass32;
    }

    // The kernels' buffers, each used by one kernel at a time (no kernel calls another that uses
    // the same one).
    detail::LinearBuffers linear;              // leaf tables and split searches
    detail::PassBuffers<std::int16_t> pass16;  // row passes
    detail::PassBuffers<std::int32_t> pass32;
    std::vector<std::uint32_t> whole_bits;  // whole-table runs
    std::vector<std::int32_t> whole_table, whole_row;
    std::vector<std::uint64_t> block_diagonal, block_vertical, block_horizontal, block_reach;
    std::vector<PathCell> block_cells;
    std::vector<std::uint32_t> row_bits;  // predecessor bits of the semiglobal and local rows
    detail::EditTraceBuffers edit_trace;  // edit-distance tracebacks
    detail::TableMapping table_mapping;   // banded affine tables
    detail::BandWalkBuffers band_walk;    // certified linear band tracebacks
    // The global affine band: its flags, its walk's marks (all zero between walks) and the
    // walk's other buffers.
    detail::TableMapping affine_band_flags, affine_band_marks;
    detail::AffineBandWalk affine_band_walk;
};

/// `given`, or else a scratch of its own that lives as long as this: for the public entry points
/// whose caller passes none.
class ScratchOrLocal {
public:
    explicit ScratchOrLocal(KernelScratch* given) : given_(given) {}
    KernelScratch& get() { return given_ != nullptr ? *given_ : own_; }

private:
    KernelScratch* given_;
    KernelScratch own_;
};

}  // namespace rux_dp
