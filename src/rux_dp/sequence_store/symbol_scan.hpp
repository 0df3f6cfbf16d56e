#pragma once

#include "rux_dp/base/source_sequence.hpp"

#include <string_view>

namespace rux_dp {

/// `symbol_set(bytes)`, in a pass that checks 32 bytes at a time against the values already seen
/// and looks at single bytes only in blocks that hold a new value. A sequence uses few values, so
/// a store build takes most blocks in a handful of instructions. Uses AVX2 when the processor has
/// it, else `symbol_set`.
SymbolSet scan_symbols(std::string_view bytes);

/// The AVX2 version itself; only for a processor that has AVX2 (tests compare it).
SymbolSet scan_symbols_avx2(std::string_view bytes);

/// Whether this processor runs `scan_symbols_avx2`.
bool scan_symbols_has_avx2();

/// `scan_symbols` for a run of sequences that mostly share their few values (reads of one
/// file): each is first checked against the values of those before it, one compare per value
/// and 32-byte block, which also tells which of them occur; a sequence holding another value is
/// scanned afresh and its values join the ones checked (up to `hint_capacity`). The sets are
/// those of `symbol_set` whatever the order.
class SymbolScanner {
public:
    static constexpr int hint_capacity = 8;

    SymbolSet scan(std::string_view bytes);

private:
    void learn(const SymbolSet& symbols);

    int count_ = 0;  // values checked first, none before the first sequence
    unsigned char values_[hint_capacity] = {};
};

}  // namespace rux_dp
