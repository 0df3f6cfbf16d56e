#include "rux_dp/oracle/integrity.hpp"

#include "rux_dp/base/invariant.hpp"
#include "rux_dp/oracle/record_schema.hpp"
#include "rux_dp/oracle/sha256_lanes.hpp"

// SHA256_Init and its kin are deprecated in favour of the provider interface; they are used on
// purpose (see `sha256`).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rux_dp {

// The plain SHA-256 functions, not the provider interface: the same block code, without an
// algorithm lookup or a context to allocate, and linking them alone keeps OpenSSL's provider
// tables (a few hundred kilobytes the loader relocates at every start) out of the program.
static_assert(sizeof(SHA256_CTX) <= 112 && alignof(SHA256_CTX) <= 8);

Sha256Stream::Sha256Stream() {
    invariant(SHA256_Init(reinterpret_cast<SHA256_CTX*>(context_.data())) == 1,
              "SHA-256 digest computation failed");
}

void Sha256Stream::add(std::string_view bytes) {
    invariant(
        SHA256_Update(reinterpret_cast<SHA256_CTX*>(context_.data()), bytes.data(), bytes.size())
            == 1,
        "SHA-256 digest computation failed");
}

Sha256Digest Sha256Stream::finish() {
    Sha256Digest digest{};
    invariant(SHA256_Final(digest.data(), reinterpret_cast<SHA256_CTX*>(context_.data())) == 1,
              "SHA-256 digest computation failed");
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Stream stream;
    stream.add(bytes);
    return stream.finish();
}

namespace {

#if defined(__SSE2__)
// Sixteen half-bytes, one per lane, as the digits 0-9a-f.
__m128i hex_digits(__m128i nibbles) {
    const __m128i letter = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(letter, _mm_set1_epi8('a' - '0' - 10)));
}
#endif

// Every record carries two digests: formatting them shows in a batch's profile.
void write_hex(const Sha256Digest& digest, char* out) {
#if defined(__SSE2__)
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    for (std::size_t half = 0; half < 2; ++half) {
        const __m128i bytes =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(digest.data() + 16 * half));
        const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
        const __m128i low = _mm_and_si128(bytes, low_nibble);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half),
                         hex_digits(_mm_unpacklo_epi8(high, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half + 16),
                         hex_digits(_mm_unpackhi_epi8(high, low)));
    }
#else
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t k = 0; k < digest.size(); ++k) {
        out[2 * k] = hex[digest[k] >> 4];
        out[2 * k + 1] = hex[digest[k] & 0x0F];
    }
#endif
}

}  // namespace

std::string sha256_text(const Sha256Digest& digest) {
    std::string text;
    assign_sha256_text(text, digest);
    return text;
}

void assign_sha256_text(std::string& text, const Sha256Digest& digest) {
    // A reused text (a record's digest, pair after pair) is written over in place.
    if (text.size() == 2 * digest.size()) [[likely]] {
        write_hex(digest, text.data());
        return;
    }
    // The size passed to the operation may be the grown capacity (GCC 12): it is not used.
    text.resize_and_overwrite(2 * digest.size(), [&digest](char* out, std::size_t) {
        write_hex(digest, out);
        return 2 * digest.size();
    });
}

std::string sha256_hex(std::string_view bytes) {
    return sha256_text(sha256(bytes));
}

std::array<Sha256Digest, 2> sha256_pair(std::string_view first, std::string_view second) {
    if (!detail::sha256_lanes_available())
        return {sha256(first), sha256(second)};
    std::array<Sha256Digest, 2> digests{};
    detail::sha256_two_lanes(reinterpret_cast<const unsigned char*>(first.data()), first.size(),
                             reinterpret_cast<const unsigned char*>(second.data()), second.size(),
                             digests[0].data(), digests[1].data());
    return digests;
}

std::array<std::string, 2> sha256_hex_pair(std::string_view first, std::string_view second) {
    const std::array<Sha256Digest, 2> digests = sha256_pair(first, second);
    return {sha256_text(digests[0]), sha256_text(digests[1])};
}

std::string source_sha256(const SourceSequence& sequence) {
    if (!sequence.known_sha256().empty())
        return sequence.known_sha256();
    return sha256_hex(sequence.bytes());
}

std::array<std::string, 2> source_sha256_pair(const SourceSequence& query,
                                              const SourceSequence& target) {
    if (query.known_sha256().empty() && target.known_sha256().empty())
        return sha256_hex_pair(query.bytes(), target.bytes());
    return {source_sha256(query), source_sha256(target)};
}

std::string fingerprint_text(const AlignmentRecord& record) {
    std::string out;
    write_json_members(out, record, [](const auto& described) { return described.fingerprinted; });
    return out;
}

Result<IntegrityFingerprint> integrity_for(const AlignmentRecord& record) {
    // The writer cannot fail (it replaces ill-formed UTF-8), so neither can this; the result type
    // leaves room for a writer that can.
    return IntegrityFingerprint{
        .version = std::string(integrity_version),
        .hash_algorithm = std::string(integrity_hash_algorithm),
        .deterministic_fields_sha256 = sha256_hex(fingerprint_text(record)),
    };
}

Result<bool> verify_integrity(const AlignmentRecord& record) {
    if (!record.integrity)
        return std::unexpected("record has no integrity fingerprint");
    const IntegrityFingerprint& given = *record.integrity;
    if (given.version != integrity_version)
        return std::unexpected("unsupported integrity fingerprint version '" + given.version + "'");
    if (given.hash_algorithm != integrity_hash_algorithm)
        return std::unexpected("unsupported integrity hash algorithm '" + given.hash_algorithm
                               + "'");
    auto expected = integrity_for(record);
    if (!expected)
        return std::unexpected(std::move(expected).error());
    return expected->deterministic_fields_sha256 == given.deterministic_fields_sha256;
}

}  // namespace rux_dp
