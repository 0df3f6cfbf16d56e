// Diagonal transition for the unit-cost edit distance: the wavefronts, run with the step kernel
// of the active instruction set (edit_front.hpp), and the upper bound they give. Included by
// edit_distance.cpp inside its unnamed namespace, so these stay local to that file and inline as
// before. No include guard on purpose.

FrontKernel front_kernel() {
    switch (simd::active_isa()) {
        case simd::Isa::avx512bw:
            return &front_avx512;
        case simd::Isa::avx2:
            return &front_avx2;
        case simd::Isa::scalar:
            break;
    }
    return &front_scalar;
}

// Diagonal transition (Ukkonen, Landau and Vishkin): for each cost s, the furthest row reached
// with cost s on each diagonal k = j - i, |k| <= s. Values never decrease along a diagonal, so
// D(i, j) <= s exactly when row i is at most that furthest row. O(n + s^2) work for distance s,
// which beats the bit-parallel band for small distances (see `prefer_wavefronts`). With `Keep`,
// every wavefront is kept, with two margins, for the traceback.
template <bool Keep>
class Wavefronts {
public:
    // With `Keep`, the wavefronts are kept in `kept`'s memory (left for the next pair).
    Wavefronts(const PaddedPair& pair, std::string_view query, std::string_view target,
               detail::EditTraceBuffers* kept = nullptr)
        : pair_(pair),
          m_(static_cast<std::int32_t>(query.size())),
          n_(static_cast<std::int32_t>(target.size())),
          fronts_(kept) {}

    // Lengths up to this use 32-bit rows.
    static constexpr std::uint64_t longest = std::numeric_limits<std::int32_t>::max() / 2;

    // The distance if it is at most `limit`, else nothing. Only paths of cost <= limit matter, and
    // a path through diagonal k after cost s costs at least s + |k - (n - m)|, so wavefront s
    // needs only the diagonals with s + |k - (n - m)| <= limit: those of every such path,
    // optimal ones included, are then exact.
    std::optional<std::uint64_t> run(std::uint64_t limit) {
        const auto goal = n_ - m_;
        // The distance is at least |m - n|.
        if (limit < static_cast<std::uint64_t>(goal < 0 ? -std::int64_t{goal} : goal))
            return std::nullopt;
        const auto reach = static_cast<std::int32_t>(limit);
        const FrontStep step{pair_.query(), pair_.target(), m_, n_};
        const FrontKernel kernel = front_kernel();
        // Wavefront s is stored with two unreached diagonals beyond each end, so the neighbours
        // k - 1 and k + 1 of every diagonal of wavefront s + 1 are readable without tests.
        // Without `Keep`, two buffers for diagonals -limit - 2 to limit + 2 are used alternately.
        std::int32_t* previous = nullptr;
        std::int32_t* current = nullptr;
        if constexpr (!Keep) {
            const auto span = static_cast<std::size_t>(2 * reach + 5);
            std::int32_t* rolling = small_rolling_.data();
            if (2 * span > small_rolling_.size()) {
                rolling_ = std::make_unique_for_overwrite<std::int32_t[]>(2 * span);
                rolling = rolling_.get();
            }
            previous = rolling + reach + 2;
            current = previous + span;
        }
        for (std::int32_t cost = 0; cost <= reach; ++cost) {
            const std::int32_t low = std::max(std::max(-cost, -m_), goal - (reach - cost));
            const std::int32_t high = std::min(std::min(cost, n_), goal + (reach - cost));
            if constexpr (Keep) {
                current = fronts_.next(cost, low, high);
            } else {
                std::fill_n(current + low - 2, 2, unreached);
                std::fill_n(current + high + 1, 2, unreached);
            }
            if (cost == 0) {
                current[0] = slide(step.query, step.target, 0, 0, std::min(m_, n_));
            } else {
                kernel(step, previous, current, low, high);
            }
            if (goal >= low && goal <= high && current[goal] >= m_)
                return static_cast<std::uint64_t>(cost);
            std::swap(current, previous);
        }
        return std::nullopt;
    }

    // Wavefront `cost` as kept (Keep only): rows of its diagonals low - 2 to high + 2, the outer
    // two on each side unreached.
    const detail::EditFront& front(std::int32_t cost) const { return fronts_.front(cost); }

    const PaddedPair& pair() const { return pair_; }

private:
    static constexpr std::int32_t unreached = unreached_row;

    // Every wavefront, in chunks that are never moved while in use: wavefront s holds its
    // diagonals low - 2 to high + 2, the outer two unreached. Chunks are taken as the distance
    // grows, so a pair with a small distance touches little memory however large the limit; they
    // and the list of wavefronts are the scratch's, so the next pair allocates nothing.
    class Store {
    public:
        explicit Store(detail::EditTraceBuffers* kept) : kept_(kept) {
            if (kept_ == nullptr)
                return;
            kept_->fronts.clear();
            // The first chunk, left by an earlier pair, is usually large enough for the run.
            if (!kept_->chunks.empty()) {
                free_ = kept_->chunks[0].data();
                room_ = kept_->chunks[0].size();
                chunk_ = 1;
            }
        }

        std::int32_t* next(std::int32_t cost, std::int32_t low, std::int32_t high) {
            const auto size = static_cast<std::size_t>(high - low + 5);
            if (size > room_) [[unlikely]]
                take_chunk(size);
            std::int32_t* begin = free_;
            free_ += size;
            room_ -= size;
            // The step writes every diagonal from low to high; only the margins need filling.
            begin[0] = unreached;
            begin[1] = unreached;
            begin[size - 2] = unreached;
            begin[size - 1] = unreached;
            std::int32_t* zero = begin + 2 - low;
            // Wavefronts come in order of cost, from 0 after the list was cleared.
            invariant(kept_->fronts.size() == static_cast<std::size_t>(cost),
                      "edit-distance wavefronts are kept in order of cost");
            kept_->fronts.push_back({zero, low, high});
            return zero;
        }
        const detail::EditFront& front(std::int32_t cost) const {
            return kept_->fronts[static_cast<std::size_t>(cost)];
        }

    private:
        static constexpr std::size_t first_chunk = std::size_t{1} << 18;

        // Moves on to the next chunk, made to hold at least `size`: a chunk not used yet in this
        // run may grow; those in use never move.
        [[gnu::noinline]] void take_chunk(std::size_t size) {
            std::vector<std::vector<std::int32_t>>& chunks = kept_->chunks;
            if (chunk_ == chunks.size())
                chunks.emplace_back();
            if (chunks[chunk_].size() < size)
                chunks[chunk_].resize(std::max(first_chunk, size));
            free_ = chunks[chunk_].data();
            room_ = chunks[chunk_].size();
            ++chunk_;
        }

        detail::EditTraceBuffers* kept_;
        std::size_t chunk_ = 0;         // chunks in use
        std::int32_t* free_ = nullptr;  // the first unused value of the last chunk in use
        std::size_t room_ = 0;          // values left after it
    };

    const PaddedPair& pair_;
    std::int32_t m_;
    std::int32_t n_;
    // The two rolling wavefronts in the object for small limits (the first try of every pair),
    // else on the heap.
    std::array<std::int32_t, 2 * (2 * 32 + 5)> small_rolling_;
    std::unique_ptr<std::int32_t[]> rolling_;
    Store fronts_;
};

// An upper bound on the distance: the cost at which diagonal transition reaches (m, n) when each
// wavefront keeps only the diagonals whose remaining distance max(m - i, n - j) is within a
// slack of the least (the pruning of WFA-adaptive). Every row it reaches is reached by a path of
// that cost, so the result is the cost of a path; on similar pairs it is almost always the
// distance itself. O((m + n) * width) work.
std::uint64_t adaptive_bound(const PaddedPair& pair, std::int32_t m, std::int32_t n) {
    constexpr std::int32_t slack = 40;
    constexpr std::int32_t narrowest = 16;
    const FrontStep step{pair.query(), pair.target(), m, n};
    const FrontKernel kernel = front_kernel();
    const auto span = static_cast<std::size_t>(m) + static_cast<std::size_t>(n) + 5;
    const auto buffer = std::make_unique_for_overwrite<std::int32_t[]>(2 * span);
    std::int32_t* previous = buffer.get() + m + 2;
    std::int32_t* current = previous + span;
    const std::int32_t goal = n - m;
    const auto remaining = [&](std::int32_t k) {
        return std::max(m - current[k], n - k - current[k]);
    };
    std::int32_t low = 0;
    std::int32_t high = 0;
    // Some path costs at most max(m, n).
    const std::int32_t most = std::max(m, n);
    for (std::int32_t cost = 0; cost < most; ++cost) {
        if (cost > 0) {
            low = std::max(low - 1, -m);
            high = std::min(high + 1, n);
        }
        // Dropped diagonals keep their rows, which still belong to paths; only the two beyond
        // each end of the ones computed must read as unreached.
        std::fill_n(current + low - 2, 2, unreached_row);
        std::fill_n(current + high + 1, 2, unreached_row);
        if (cost == 0) {
            current[0] = slide(step.query, step.target, 0, 0, std::min(m, n));
        } else {
            kernel(step, previous, current, low, high);
        }
        if (goal >= low && goal <= high && current[goal] >= m)
            return static_cast<std::uint64_t>(cost);
        if (high - low + 1 > narrowest) {
            std::int32_t least = std::numeric_limits<std::int32_t>::max();
            for (std::int32_t k = low; k <= high; ++k)
                least = std::min(least, remaining(k));
            while (high - low + 1 > narrowest && remaining(low) > least + slack)
                ++low;
            while (high - low + 1 > narrowest && remaining(high) > least + slack)
                --high;
        }
        std::swap(current, previous);
    }
    return static_cast<std::uint64_t>(most);
}