/*
 * Computes SHA-256 in a single call with the x86 SHA instructions, or returns nothing when the
 * processor lacks them so the caller can use another implementation. `sha256_by_cpu` checks
 * support once, passes every whole 64-byte block of the input straight to `compress`, then builds
 * the padded last one or two blocks in a local buffer and compresses those. The eight state words
 * stay in the caller's array in their usual order between calls; `compress` rearranges them for
 * the instructions only while it runs. On other architectures `sha256_by_cpu` always returns
 * nothing.
 */
#include "rux_dp/base/sha256.hpp"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace rux_dp {

#if defined(__x86_64__)

namespace {

// Read four at a time, one group per four rounds; `_mm_load_si128` is an aligned load, hence the
// 16-byte alignment.
alignas(16) constexpr std::uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

bool has_sha_extensions() {
    // A function-local static, so the CPUID probe runs once and later calls only read the cached
    // flag.
    static const bool has = [] {
        __builtin_cpu_init();
        // The SHA extensions are CPUID leaf 7, EBX bit 29; the code also needs SSSE3 and SSE4.1.
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        // Leaf 7 is queried only after confirming the processor reports a maximum leaf of at least
        // 7.
        if (__builtin_cpu_supports("sse4.1") == 0 || __get_cpuid_max(0, nullptr) < 7)
            return false;
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        return (ebx & (1u << 29)) != 0;
    }();
    return has;
}

// The compression function over whole 64-byte blocks. The state is held as the instructions
// want it: ABEF in one register, CDGH in the other.
__attribute__((target("sha,sse4.1"))) void compress(std::uint32_t state[8],
                                                    const unsigned char* data, std::size_t blocks) {
    // The shuffle that turns each four input bytes into a big-endian word, the order SHA-256 reads
    // the message in.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The state words are rearranged into the ABEF and CDGH registers the round instructions take;
    // the stores at the end undo this.
    __m128i cdab =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i efgh =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i w[4];  // the last four groups of four schedule words
        // Sixteen groups of four rounds make the 64 rounds; the first four groups load message
        // words, the rest derive them from the previous sixteen.
        for (int g = 0; g < 16; ++g) {
            __m128i words;
            if (g < 4) {
                words = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byte_swap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                const __m128i& w16 = w[g % 4];
                // `w` is a ring of four groups: before group g overwrites slot g % 4, that slot
                // still holds group g-4 and the next slots hold g-3, g-2 and g-1.
                const __m128i& w12 = w[(g + 1) % 4];
                const __m128i& w8 = w[(g + 2) % 4];
                const __m128i& w4 = w[(g + 3) % 4];
                words = _mm_sha256msg2_epu32(
                    _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4)), w4);
            }
            // Overwrites group g-4, which this group was the last to need.
            w[g % 4] = words;
            __m128i message = _mm_add_epi32(
                words, _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * g)));
            // Each instruction does two rounds with the low two words of `message`; the shuffle
            // brings the high two down for the next pair.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        // Adds the block's starting state, as SHA-256 requires after every block.
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace

std::optional<std::array<unsigned char, 32>> sha256_by_cpu(std::string_view bytes) {
    if (!has_sha_extensions())
        return std::nullopt;
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t whole = bytes.size() / 64;
    compress(state, data, whole);
    // The tail, the 0x80 byte, zeros and the length in bits (big-endian): one or two blocks.
    unsigned char last[128] = {};
    const std::size_t tail = bytes.size() % 64;
    if (tail > 0)
        std::memcpy(last, data + 64 * whole, tail);
    last[tail] = 0x80;
    // The 0x80 byte and the eight length bytes must both fit after the tail: a 55-byte tail ends
    // at byte 63 in one block, while a 56-byte tail needs a second. Empty input gives one block
    // with 0x80 first.
    const std::size_t size = tail < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int k = 0; k < 8; ++k)
        last[size - 1 - k] = static_cast<unsigned char>(bits >> (8 * k));
    compress(state, last, size / 64);
    std::array<unsigned char, 32> digest{};
    // Each state word is written out most significant byte first.
    for (int k = 0; k < 8; ++k) {
        for (int b = 0; b < 4; ++b)
            digest[4 * k + b] = static_cast<unsigned char>(state[k] >> (24 - 8 * b));
    }
    return digest;
}

#else

std::optional<std::array<unsigned char, 32>> sha256_by_cpu(std::string_view) {
    return std::nullopt;
}

#endif

}  // namespace rux_dp
