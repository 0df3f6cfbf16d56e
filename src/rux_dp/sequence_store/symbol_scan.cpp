#include "rux_dp/sequence_store/symbol_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace rux_dp {

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#endif

namespace {

// Values below 0x80 are kept as a 16-byte table: entry `v & 15` has bit `v >> 4` set when value
// `v` was seen. Two byte shuffles then tell, for 32 bytes at once, whether each one is in the
// table: the entry of its low half and the bit of its high half (no bit for 0x80 and above, which
// are always looked at one by one).
struct Seen {
    alignas(16) std::uint8_t table[16] = {};
    SymbolSet high;  // values of 0x80 and above

    void add(unsigned char c) {
        if (c < 0x80)
            table[c & 15] = static_cast<std::uint8_t>(table[c & 15] | (1u << (c >> 4)));
        else
            high.words[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    void add_all(const unsigned char* bytes, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k)
            add(bytes[k]);
    }
    SymbolSet symbols() const {
        SymbolSet set = high;
        for (unsigned low = 0; low < 16; ++low) {
            for (unsigned bits = table[low]; bits != 0; bits &= bits - 1) {
                const unsigned value = (static_cast<unsigned>(std::countr_zero(bits)) << 4) | low;
                set.words[value >> 6] |= std::uint64_t{1} << (value & 63);
            }
        }
        return set;
    }
};

// The bytes of `block` (a bit each) below 0x80 that are not in `table` (see `Seen`).
inline unsigned unseen(__m256i block, __m256i table) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high_bits =
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32,
                         64, -128, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i rows = _mm256_shuffle_epi8(table, _mm256_and_si256(block, nibble));
    const __m256i bits =
        _mm256_shuffle_epi8(high_bits, _mm256_and_si256(_mm256_srli_epi16(block, 4), nibble));
    const __m256i missing = _mm256_cmpeq_epi8(_mm256_and_si256(rows, bits), _mm256_setzero_si256());
    // Bytes of 0x80 and above shuffle to zero, so they always look unseen: leave them out.
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_andnot_si256(block, missing)));
}

}  // namespace

SymbolSet scan_symbols_avx2(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    Seen seen;
    if (size < 32) {
        seen.add_all(bytes, size);
        return seen.symbols();
    }
    // The table lives in a register while blocks are checked: adding a value sets bit `v >> 4`
    // in lane `v & 15` of both halves, with no trip through memory.
    __m256i table = _mm256_setzero_si256();
    const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0,
                                           1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const auto check = [&](std::size_t at) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
        // A value not seen yet is added and the block tested again, so a block costs one test per
        // new value in it (four in the first block of a DNA sequence), not a look at each byte.
        // The table only grows, so each test leaves a subset of the bytes before, less the one
        // just added: at most 32 rounds.
        for (unsigned missing = unseen(block, table); missing != 0;
             missing = unseen(block, table) & (missing & (missing - 1))) {
            const unsigned value = bytes[at + static_cast<unsigned>(std::countr_zero(missing))];
            const __m256i lane =
                _mm256_cmpeq_epi8(lanes, _mm256_set1_epi8(static_cast<char>(value & 15)));
            table = _mm256_or_si256(
                table,
                _mm256_and_si256(lane, _mm256_set1_epi8(static_cast<char>(1u << (value >> 4)))));
        }
        for (unsigned high = static_cast<unsigned>(_mm256_movemask_epi8(block)); high != 0;
             high &= high - 1)
            seen.add(bytes[at + static_cast<unsigned>(std::countr_zero(high))]);
    };
    std::size_t k = 0;
    for (; size - k >= 32; k += 32)
        check(k);
    // The last block overlaps the one before: its bytes are all in the sequence, so looking at
    // some twice changes nothing.
    if (k < size)
        check(size - 32);
    _mm_store_si128(reinterpret_cast<__m128i*>(seen.table), _mm256_castsi256_si128(table));
    return seen.symbols();
}

namespace {

// Which of `K` values occur in `bytes` (at least 32 of them), a bit each in `present`; false when
// some byte is none of them. Per 32-byte block, a compare per value, whose matches are kept for
// each value and joined to check that every byte matched one.
template <int K>
bool within_values(const unsigned char* bytes, std::size_t size, const unsigned char* values,
                   unsigned& present) {
    __m256i wanted[K];
    __m256i seen[K];
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j) {
        wanted[j] = _mm256_set1_epi8(static_cast<char>(values[j]));
        seen[j] = _mm256_setzero_si256();
    }
    __m256i matched = _mm256_set1_epi8(-1);
    // One loop, without a lambda, so that the per-value vectors stay in registers. The last
    // block overlaps the one before, as in `scan_symbols_avx2`.
    const std::size_t last = size - 32;
    for (std::size_t at = 0;; at += 32) {
        at = std::min(at, last);
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at));
        __m256i any = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int j = 0; j < K; ++j) {
            const __m256i equal = _mm256_cmpeq_epi8(block, wanted[j]);
            seen[j] = _mm256_or_si256(seen[j], equal);
            any = _mm256_or_si256(any, equal);
        }
        matched = _mm256_and_si256(matched, any);
        if (at == last)
            break;
    }
    if (_mm256_movemask_epi8(matched) != -1)
        return false;
    present = 0;
#pragma GCC unroll 8
    for (int j = 0; j < K; ++j)
        if (_mm256_movemask_epi8(seen[j]) != 0)
            present |= 1u << j;
    return true;
}

using WithinValues = bool (*)(const unsigned char*, std::size_t, const unsigned char*, unsigned&);

constexpr WithinValues within_values_of[SymbolScanner::hint_capacity + 1] = {
    nullptr,          within_values<1>, within_values<2>, within_values<3>, within_values<4>,
    within_values<5>, within_values<6>, within_values<7>, within_values<8>};

}  // namespace

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

SymbolSet SymbolScanner::scan(std::string_view bytes) {
    if (count_ > 0 && bytes.size() >= 32 && scan_symbols_has_avx2()) {
        unsigned present = 0;
        if (within_values_of[count_](reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), values_, present)) {
            SymbolSet set;
            for (; present != 0; present &= present - 1) {
                const unsigned value = values_[std::countr_zero(present)];
                set.words[value >> 6] |= std::uint64_t{1} << (value & 63);
            }
            return set;
        }
    }
    const SymbolSet set = scan_symbols(bytes);
    learn(set);
    return set;
}

#else

SymbolSet SymbolScanner::scan(std::string_view bytes) {
    const SymbolSet set = scan_symbols(bytes);
    learn(set);
    return set;
}

#endif

void SymbolScanner::learn(const SymbolSet& symbols) {
    SymbolSet known;
    for (int j = 0; j < count_; ++j)
        known.words[values_[j] >> 6] |= std::uint64_t{1} << (values_[j] & 63);
    // The values seen so far and the new ones when they fit, else the new ones alone (a file
    // whose alphabet changes), else none: too many values to check one by one.
    for (const SymbolSet& keep : {known | symbols, symbols}) {
        int count = 0;
        for (const std::uint64_t word : keep.words)
            count += std::popcount(word);
        if (count > hint_capacity)
            continue;
        count_ = 0;
        for (int value = 0; value < 256; ++value)
            if (keep.contains(static_cast<std::uint8_t>(value)))
                values_[count_++] = static_cast<unsigned char>(value);
        return;
    }
    count_ = 0;
}

#if defined(__x86_64__)

bool scan_symbols_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#else

SymbolSet scan_symbols_avx2(std::string_view bytes) {
    return symbol_set(bytes);
}

bool scan_symbols_has_avx2() {
    return false;
}

#endif

SymbolSet scan_symbols(std::string_view bytes) {
    return scan_symbols_has_avx2() ? scan_symbols_avx2(bytes) : symbol_set(bytes);
}

}  // namespace rux_dp
