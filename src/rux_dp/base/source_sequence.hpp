#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rux_dp {

/// Which byte values occur in a sequence: bit (value % 64) of word (value / 64).
struct SymbolSet {
    std::array<std::uint64_t, 4> words{};

    bool contains(std::uint8_t symbol) const {
        return ((words[symbol >> 6] >> (symbol & 63)) & 1) != 0;
    }
    SymbolSet operator|(const SymbolSet& other) const {
        SymbolSet both;
        for (std::size_t k = 0; k < words.size(); ++k)
            both.words[k] = words[k] | other.words[k];
        return both;
    }
    bool operator==(const SymbolSet&) const = default;
};

inline SymbolSet symbol_set(std::string_view bytes) {
    // A flag per value first: a pass over a whole reference then has no dependent stores.
    unsigned char seen[256] = {};
    for (const char c : bytes)
        seen[static_cast<unsigned char>(c)] = 1;
    // Then eight flags at a time: for 0/1 bytes f0..f7 of a little-endian word, the product
    // with 0x0102040810204080 holds f0..f7 in its top byte, in order, without carries. A read is
    // shorter than the 256 values, so this packing costs as much as the pass over it when done
    // flag by flag.
    SymbolSet set;
    for (std::size_t word = 0; word < set.words.size(); ++word) {
        std::uint64_t bits = 0;
        for (std::size_t byte = 0; byte < 8; ++byte) {
            std::uint64_t flags = 0;
            std::memcpy(&flags, seen + 64 * word + 8 * byte, sizeof flags);
            if constexpr (std::endian::native == std::endian::big)
                flags = std::byteswap(flags);
            bits |= ((flags * 0x0102040810204080ull) >> 56) << (8 * byte);
        }
        set.words[word] = bits;
    }
    return set;
}

/// The bytes of one source sequence: owned, or borrowed from storage that `keeper` keeps valid
/// (a store's read snapshot), so that a record against a long reference carries no copy of it.
/// A stored sequence also brings what was computed once when it was stored: its SHA-256 digest
/// and its symbol set. Copies of a borrowed sequence share the bytes; equality compares bytes.
class SourceSequence {
public:
    SourceSequence() = default;
    SourceSequence(std::string bytes) : owned_(std::move(bytes)) {}  // NOLINT: implicit by design
    SourceSequence(const char* bytes) : owned_(bytes) {}             // NOLINT: implicit by design
    SourceSequence(std::string_view bytes) : owned_(bytes) {}        // NOLINT: implicit by design

    static SourceSequence borrowed(std::string_view bytes, std::shared_ptr<const void> keeper,
                                   std::string sha256_hex, SymbolSet symbols) {
        SourceSequence sequence;
        sequence.borrowed_ = bytes;
        sequence.keeper_ = std::move(keeper);
        sequence.sha256_ = std::move(sha256_hex);
        sequence.symbols_ = symbols;
        return sequence;
    }

    std::string_view bytes() const { return keeper_ ? borrowed_ : std::string_view(owned_); }
    operator std::string_view() const { return bytes(); }  // NOLINT: implicit by design
    std::size_t size() const { return bytes().size(); }
    bool is_borrowed() const { return keeper_ != nullptr; }
    /// Bytes this value holds itself (a borrowed sequence holds none).
    std::size_t owned_size() const { return keeper_ ? 0 : owned_.size(); }
    /// The digest recorded when the sequence was stored (64 lower-case hexadecimal digits), or
    /// empty when none was.
    const std::string& known_sha256() const { return sha256_; }
    const std::optional<SymbolSet>& known_symbols() const { return symbols_; }

    friend bool operator==(const SourceSequence& a, const SourceSequence& b) {
        return a.bytes() == b.bytes();
    }

private:
    std::string owned_;
    std::string_view borrowed_;
    std::shared_ptr<const void> keeper_;
    std::string sha256_;
    std::optional<SymbolSet> symbols_;
};

}  // namespace rux_dp
