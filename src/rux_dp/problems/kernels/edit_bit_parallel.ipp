// Myers' bit-parallel edit distance (Myers 1999, Hyyro's formulation): one word, a column of
// 64-row blocks, and the pruned band of blocks that the banded distance and traceback of
// edit_distance.cpp sweep. Included by edit_distance.cpp inside its unnamed namespace, after
// `all_ones`, so these stay local to that file and inline as before. No include guard on purpose.

// Myers 1999 in Hyyro's formulation, one word: bit i of VP / VN is the +1 / -1 vertical
// difference between rows i and i + 1 of the current column; the score tracks row m.
std::uint32_t myers_one_word(std::string_view query, std::string_view target) {
    const std::size_t m = query.size();
    std::array<std::uint64_t, 256> peq{};
    for (std::size_t i = 0; i < m; ++i)
        peq[static_cast<unsigned char>(query[i])] |= std::uint64_t{1} << i;
    const std::uint64_t mask = m == 64 ? all_ones : (std::uint64_t{1} << m) - 1;
    const std::uint64_t high = std::uint64_t{1} << (m - 1);

    std::uint64_t vp = mask;
    std::uint64_t vn = 0;
    auto score = static_cast<std::uint32_t>(m);
    for (const char c : target) {
        const std::uint64_t eq = peq[static_cast<unsigned char>(c)];
        const std::uint64_t d0 = ((((eq | vn) & vp) + vp) ^ vp) | eq | vn;
        const std::uint64_t hp = vn | ~((d0 & mask) | vp);
        const std::uint64_t hn = vp & d0 & mask;
        if (hp & high) {
            ++score;
        } else if (hn & high) {
            --score;
        }
        const std::uint64_t hps = ((hp & mask) << 1) | 1;
        vp = (~(d0 | hps) | (hn << 1)) & mask;
        vn = d0 & mask & hps;
    }
    return score;
}

// The block version: word w holds rows 64w to 64w + 63. The addition's carry and the horizontal
// differences' top bits ripple from word w to word w + 1. Word w's new VP / VN depend only on the
// old VP / VN of word w and on what word w - 1 passes up, so one pass can update them in place.
std::uint32_t myers_blocks(std::string_view query, std::string_view target) {
    const std::size_t m = query.size();
    const std::size_t words = (m + 63) / 64;
    const std::uint64_t last_mask = m % 64 == 0 ? all_ones : (std::uint64_t{1} << (m % 64)) - 1;
    const std::uint64_t high = std::uint64_t{1} << ((m - 1) % 64);

    // Symbol-major, so the words of one target symbol are contiguous.
    std::vector<std::uint64_t> peq(256 * words, 0);
    for (std::size_t i = 0; i < m; ++i)
        peq[static_cast<unsigned char>(query[i]) * words + i / 64] |= std::uint64_t{1} << (i % 64);
    std::vector<std::uint64_t> vp(words, all_ones);
    std::vector<std::uint64_t> vn(words, 0);
    vp[words - 1] = last_mask;

    auto score = static_cast<std::uint32_t>(m);
    const std::size_t last = words - 1;
    for (const char c : target) {
        const std::uint64_t* eq = peq.data() + static_cast<unsigned char>(c) * words;
        std::uint64_t carry = 0;
        // Row 0 of the table rises by 1 per column: a +1 horizontal difference enters word 0.
        std::uint64_t hp_in = 1;
        std::uint64_t hn_in = 0;
        for (std::size_t w = 0; w <= last; ++w) {
            const std::uint64_t wmask = w == last ? last_mask : all_ones;
            const std::uint64_t v_p = vp[w];
            const std::uint64_t v_n = vn[w];
            const std::uint64_t x = eq[w] | v_n;
            const std::uint64_t addend = x & v_p;
            const std::uint64_t partial = addend + v_p;
            const std::uint64_t sum = partial + carry;
            carry = static_cast<std::uint64_t>(partial < addend)
                    | static_cast<std::uint64_t>(sum < partial);
            const std::uint64_t d0 = ((sum ^ v_p) | x) & wmask;
            const std::uint64_t hp = (v_n | ~(v_p | d0)) & wmask;
            const std::uint64_t hn = d0 & v_p;
            if (w == last) {
                if (hp & high) {
                    ++score;
                } else if (hn & high) {
                    --score;
                }
            }
            const std::uint64_t hps = ((hp << 1) | hp_in) & wmask;
            vp[w] = (~(d0 | hps) | ((hn << 1) | hn_in)) & wmask;
            vn[w] = hps & d0;
            hp_in = hp >> 63;
            hn_in = hn >> 63;
        }
    }
    return score;
}

// Myers' match table for the banded kernels: bit r - 1 - 64b of word b of a symbol is set when
// query row r holds that symbol. Symbol-major, so a column reads contiguous words.
class MatchTable {
public:
    explicit MatchTable(std::string_view query)
        : rows_(query.size()), words_((query.size() + 63) / 64), bits_(256 * words_, 0) {
        for (std::size_t i = 0; i < query.size(); ++i)
            bits_[static_cast<unsigned char>(query[i]) * words_ + i / 64] |= std::uint64_t{1}
                                                                             << (i % 64);
    }

    std::uint64_t rows() const { return rows_; }
    std::size_t words() const { return words_; }
    const std::uint64_t* symbol(char c) const {
        return bits_.data() + static_cast<unsigned char>(c) * words_;
    }
    // The rows of block b, and the bit of its last row.
    std::uint64_t block_rows(std::size_t b) const {
        return std::min<std::uint64_t>(64, rows_ - 64 * std::uint64_t{b});
    }
    unsigned last_bit(std::size_t b) const { return static_cast<unsigned>(block_rows(b) - 1); }

private:
    std::uint64_t rows_;
    std::size_t words_;
    std::vector<std::uint64_t> bits_;
};

// A horizontal difference of +1 (p) or -1 (n) between two columns, entering a block's first row
// from the row above or leaving its last row.
struct HorizontalStep {
    std::uint64_t p;
    std::uint64_t n;
};

// One 64-row block of one column, Hyyro's block formulation: VP / VN of the previous column
// become those of this one; `in` is the step of the row above the block, the returned step that
// of the block's row `out_bit`. Bits above the last query row carry no meaning.
inline HorizontalStep advance_block(std::uint64_t& vp, std::uint64_t& vn, std::uint64_t eq,
                                    HorizontalStep in, unsigned out_bit) {
    const std::uint64_t xv = eq | vn;
    eq |= in.n;
    const std::uint64_t xh = (((eq & vp) + vp) ^ vp) | eq;
    std::uint64_t hp = vn | ~(xh | vp);
    std::uint64_t hn = vp & xh;
    const HorizontalStep out{(hp >> out_bit) & 1, (hn >> out_bit) & 1};
    hp = (hp << 1) | in.p;
    hn = (hn << 1) | in.n;
    vp = hn | ~(xv | hp);
    vn = hp & xv;
    return out;
}

// The blocks of one column of the pruned band: `first` to `last` were computed, `head` to `kept`
// are kept for the next column, and `score` is the value at block `kept`'s last row.
struct ColumnBlocks {
    std::size_t first;
    std::size_t last;
    std::size_t head;
    std::size_t kept;
    std::uint64_t score;
};

// The part of the table a path of cost <= t can use, found column by column (the pruning of
// A*PA2, with the gap cost as the heuristic). With g = D(i, j) and h = |(m - i) - (n - j)|, a
// lower bound on the cost from (i, j) to (m, n) that no move lowers by more than its cost,
// f = g + h never decreases along an optimal path, so every cell of a path of cost <= t, and
// every cell such a path is computed from, has f <= t.
//
// Each column computes a run of blocks: those the previous column kept, then one more below if
// the previous column's last kept cell (the diagonal predecessor of the cell under this column's
// last kept one) has f <= t, and on down while the last cell computed has f <= t (cells below it
// are reached only through it). Then blocks whose cells all have f > t are dropped from both
// ends. Above row i* = j + m - n, h falls by one per row, so f never rises down the column and a
// block's least f is at its last row; below i*, f never falls, so a block under a cell with
// f > t has none with f <= t; blocks holding i* stay. The row above the first block is taken to
// rise by 1 per column, and a block that enters below starts one more per row than the last
// cell kept above it: both only bound the true values from above, and cells with f <= t are
// computed from cells with f <= t alone, so they are exact. The run lies within Ukkonen's
// diagonal band for cut-off t and a block of it, and on similar pairs holds about half of it.
class PrunedBand {
public:
    PrunedBand(const MatchTable& peq, std::string_view target, std::uint64_t t)
        : peq_(peq),
          target_(target),
          m_(static_cast<std::int64_t>(peq.rows())),
          n_(static_cast<std::int64_t>(target.size())),
          t_(static_cast<std::int64_t>(std::min<std::uint64_t>(t, peq.rows() + target.size()))),
          vp_(peq.words()),
          vn_(peq.words()) {
        // Column 0: D(i, 0) = i exactly, and f = i + |i - (m - n)| <= t down to row
        // (t + m - n) / 2.
        const std::int64_t reach = (t_ + m_ - n_) / 2;
        const auto rows = static_cast<std::uint64_t>(std::clamp<std::int64_t>(reach, 1, m_));
        kept_ = static_cast<std::size_t>((rows - 1) / 64);
        for (std::size_t b = 0; b <= kept_; ++b) {
            vp_[b] = all_ones;
            vn_[b] = 0;
        }
        first_ = 0;
        score_ = last_row(kept_);
        above_ = kept_ > 0 ? last_row(kept_ - 1) : 0;
        top_ = last_row(0);
    }

    std::size_t first() const { return first_; }
    std::size_t kept() const { return kept_; }
    std::uint64_t score() const { return score_; }
    const std::uint64_t* vp() const { return vp_.data(); }
    const std::uint64_t* vn() const { return vn_.data(); }
    // Column 0's blocks, as a column record.
    ColumnBlocks start() const { return {0, kept_, 0, kept_, score_}; }
    // After the last column: the cost of a path to (m, n) when the band reached row m, else
    // all ones. At most t exactly when the distance is, and then it is the distance.
    std::uint64_t corner() const { return kept_ == peq_.words() - 1 ? score_ : all_ones; }

    // Columns `begin` to `end`, each from the one before. With `Record`, the step each computed
    // block passes down at its last row is written, one byte per block, from `steps` on: column
    // by column, each from its first computed block. `column(j, blocks)` sees every column.
    template <bool Record, class Column>
    std::uint8_t* run(std::uint64_t begin, std::uint64_t end, std::uint8_t* steps,
                      Column&& column) {
        std::uint64_t* vp = vp_.data();
        std::uint64_t* vn = vn_.data();
        const std::size_t words = peq_.words();
        const unsigned final_bit = peq_.last_bit(words - 1);
        const std::int64_t t = t_;
        std::size_t first = first_;
        std::size_t kept = kept_;
        std::uint64_t score = score_;
        std::uint64_t above = above_;
        std::uint64_t top = top_;
        // f at a block's last row, for a column whose row i* is `pivot`.
        const auto f_at = [&](std::size_t block, std::uint64_t value, std::int64_t pivot) {
            const auto row = static_cast<std::int64_t>(last_row(block));
            return static_cast<std::int64_t>(value) + (row > pivot ? row - pivot : pivot - row);
        };
        const auto out_bit = [&](std::size_t b) { return b + 1 == words ? final_bit : 63u; };
        // Column j's steps, from its first block.
        const auto record = [&](std::size_t b, HorizontalStep step) {
            if constexpr (Record)
                steps[b - first] = static_cast<std::uint8_t>(step.p | (step.n << 1));
        };
        for (std::uint64_t j = begin; j <= end; ++j) {
            const std::uint64_t* eq = peq_.symbol(target_[j - 1]);
            const std::int64_t pivot = static_cast<std::int64_t>(j) + m_ - n_;
            // The block below the kept ones is needed if the last kept cell of the previous
            // column, its diagonal predecessor, has f <= t, or if this column's last kept cell
            // does.
            bool below = kept + 1 < words && f_at(kept, score, pivot - 1) <= t;
            HorizontalStep step{1, 0};
            if (first < kept) {
                step = advance_block(vp[first], vn[first], eq[first], step, 63);
                record(first, step);
                top = top + step.p - step.n;
                for (std::size_t b = first + 1; b < kept; ++b) {
                    step = advance_block(vp[b], vn[b], eq[b], step, 63);
                    record(b, step);
                }
                above = above + step.p - step.n;
            }
            step = advance_block(vp[kept], vn[kept], eq[kept], step, out_bit(kept));
            record(kept, step);
            std::uint64_t base = score;
            score = score + step.p - step.n;
            if (first == kept)
                top = score;
            std::size_t last = kept;
            below = below || (last + 1 < words && f_at(last, score, pivot) <= t);
            while (below) {
                ++last;
                vp[last] = all_ones;
                vn[last] = 0;
                base += peq_.block_rows(last);
                step = advance_block(vp[last], vn[last], eq[last], step, out_bit(last));
                record(last, step);
                above = score;
                score = base + step.p - step.n;
                below = last + 1 < words && f_at(last, score, pivot) <= t;
            }
            const std::size_t computed = last;
            // Blocks wholly below i* under a cell with f > t.
            while (last > first && static_cast<std::int64_t>(last_row(last - 1)) >= pivot
                   && f_at(last - 1, above, pivot) > t) {
                score = above;
                --last;
                if (last > first)
                    above = score - block_sum(last);
            }
            // Blocks wholly above i* whose last cell has f > t.
            std::size_t head = first;
            while (head < last && static_cast<std::int64_t>(last_row(head)) <= pivot
                   && f_at(head, top, pivot) > t) {
                ++head;
                top += block_sum(head);
            }
            column(j, ColumnBlocks{first, computed, head, last, score});
            if constexpr (Record)
                steps += computed - first + 1;
            first = head;
            kept = last;
        }
        first_ = first;
        kept_ = kept;
        score_ = score;
        above_ = above;
        top_ = top;
        return steps;
    }

    std::uint64_t last_row(std::size_t b) const {
        return 64 * std::uint64_t{b} + peq_.block_rows(b);
    }

private:
    // The rise of the values over block b: its last-row value less the one above its first row.
    std::uint64_t block_sum(std::size_t b) const {
        const std::uint64_t rows = (std::uint64_t{2} << peq_.last_bit(b)) - 1;
        return static_cast<std::uint64_t>(std::popcount(vp_[b] & rows))
               - static_cast<std::uint64_t>(std::popcount(vn_[b] & rows));
    }

    const MatchTable& peq_;
    std::string_view target_;
    std::int64_t m_;
    std::int64_t n_;
    std::int64_t t_;
    std::vector<std::uint64_t> vp_;
    std::vector<std::uint64_t> vn_;
    std::size_t first_ = 0;
    std::size_t kept_ = 0;
    // The last-row values of blocks kept_, kept_ - 1 (when below first_) and first_.
    std::uint64_t score_ = 0;
    std::uint64_t above_ = 0;
    std::uint64_t top_ = 0;
};

// D(m, n) if it is at most t; else the cost of some path, or all ones (see `corner`).
std::uint64_t banded_score(const MatchTable& peq, std::string_view target, std::uint64_t t) {
    PrunedBand band(peq, target, t);
    band.run<false>(1, target.size(), nullptr, [](std::uint64_t, const ColumnBlocks&) {});
    return band.corner();
}