#pragma once

#include "rux_dp/base/result.hpp"
#include "rux_dp/base/source_sequence.hpp"
#include "rux_dp/oracle/records.hpp"

#include <array>
#include <string>
#include <string_view>

namespace rux_dp {

inline constexpr std::string_view integrity_version = "rux-align.integrity.v1";
inline constexpr std::string_view integrity_hash_algorithm = "sha256";

/// SHA-256 (FIPS 180-4) of `bytes`.
using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest sha256(std::string_view bytes);
/// SHA-256 of bytes given in pieces: `finish` gives `sha256` of the pieces joined in order.
class Sha256Stream {
public:
    Sha256Stream();
    void add(std::string_view bytes);
    /// Once, after the last piece.
    Sha256Digest finish();

private:
    // OpenSSL's context, held opaque so that its deprecated header stays out of this one.
    alignas(8) std::array<unsigned char, 112> context_{};
};
/// A digest as 64 lower-case hexadecimal digits.
std::string sha256_text(const Sha256Digest& digest);
/// The same into `text`, reusing its buffer.
void assign_sha256_text(std::string& text, const Sha256Digest& digest);
/// SHA-256 (FIPS 180-4) of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// The digests of two byte strings, the same as `sha256` of each. Where the processor has the SHA
/// instructions both are hashed at once, their rounds interleaved (the cost of one digest is the
/// latency of its chain of rounds, which the other's fills); elsewhere OpenSSL hashes one after
/// the other, as `sha256` always does.
std::array<Sha256Digest, 2> sha256_pair(std::string_view first, std::string_view second);
/// `sha256_pair` as 64 lower-case hexadecimal digits each.
std::array<std::string, 2> sha256_hex_pair(std::string_view first, std::string_view second);

/// The digest recorded with a stored sequence, else `sha256_hex` of its bytes.
std::string source_sha256(const SourceSequence& sequence);
/// `source_sha256` of a pair's query and target, the two computed at once (`sha256_pair`) when
/// neither is recorded.
std::array<std::string, 2> source_sha256_pair(const SourceSequence& query,
                                              const SourceSequence& target);

/// The canonical JSON object of the record's deterministic members, those its description
/// (record_schema.hpp) marks as fingerprinted: "schema_version", "producer", "pair", "problem",
/// "alignment", "verification", in that order.
std::string fingerprint_text(const AlignmentRecord& record);

/// The fingerprint of `record`: the SHA-256 of its fingerprint text. Metrics, record type and any
/// fingerprint already attached play no part.
[[nodiscard]] Result<IntegrityFingerprint> integrity_for(const AlignmentRecord& record);

/// Whether the record's fingerprint matches its contents. A missing fingerprint, an unsupported
/// version or an unsupported hash algorithm is an error, not a false verdict.
[[nodiscard]] Result<bool> verify_integrity(const AlignmentRecord& record);

}  // namespace rux_dp
