// SHA-256 (FIPS 180-4) of two messages at once on the processor's SHA instructions. One message
// is bound by the latency of the chain of `sha256rnds2` (two rounds each, every one waiting for
// the last): the digest of a 150-byte sequence is three blocks of 32 such steps, and OpenSSL
// already runs exactly these instructions. Two independent messages, their rounds interleaved,
// fill the gaps of each other's chain, so a pair's two digests cost little more than one.

#include "rux_dp/oracle/sha256_lanes.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace rux_dp::detail {

#if defined(__x86_64__)

bool sha256_lanes_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3") == 0 || __builtin_cpu_supports("sse4.1") == 0)
            return false;
        // The SHA instructions: CPUID leaf 7, sub-leaf 0, EBX bit 29.
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
            return false;
        return (ebx & (1U << 29)) != 0;
    }();
    return available;
}

#pragma GCC push_options
#pragma GCC target("sha,sse4.1,ssse3")
#ifdef __clang__  // clang takes the region in its own pragma
#pragma clang attribute push(__attribute__((target("sha,sse4.1,ssse3"))), apply_to = function)
#endif

namespace {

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

// Big-endian 32-bit words to and from the processor's order.
inline __m128i swap_word_bytes(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL));
}

// The state as the instructions keep it: words A B E F in one register, C D G H in the other
// (lane 0 holds F, resp. H).
struct Lane {
    __m128i abef = _mm_set_epi32(0x6a09e667, static_cast<int>(0xbb67ae85), 0x510e527f,
                                 static_cast<int>(0x9b05688c));
    __m128i cdgh = _mm_set_epi32(0x3c6ef372, static_cast<int>(0xa54ff53a), 0x1f83d9ab, 0x5be0cd19);
};

// One block's working values: the state on entry (added back at the end) and the last sixteen
// schedule words, four per register.
struct Block {
    Lane& lane;
    Lane entry;
    __m128i w[4];

    Block(Lane& state, const unsigned char* data) : lane(state), entry(state) {
        for (int k = 0; k < 4; ++k) {
            w[k] =
                swap_word_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)));
        }
    }
};

// Rounds 4G to 4G+3; from G = 4 on, first the four schedule words they use.
template <int G>
inline void round_group(Block& b) {
    if constexpr (G >= 4) {
        // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
        const __m128i w16 = b.w[G % 4];
        const __m128i w12 = b.w[(G + 1) % 4];
        const __m128i w8 = b.w[(G + 2) % 4];
        const __m128i w4 = b.w[(G + 3) % 4];
        b.w[G % 4] = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(w16, w12), _mm_alignr_epi8(w4, w8, 4)), w4);
    }
    __m128i message = _mm_add_epi32(
        b.w[G % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(round_constants + 4 * G)));
    b.lane.cdgh = _mm_sha256rnds2_epu32(b.lane.cdgh, b.lane.abef, message);
    message = _mm_shuffle_epi32(message, 0x0E);
    b.lane.abef = _mm_sha256rnds2_epu32(b.lane.abef, b.lane.cdgh, message);
}

inline void finish_block(Block& b) {
    b.lane.abef = _mm_add_epi32(b.lane.abef, b.entry.abef);
    b.lane.cdgh = _mm_add_epi32(b.lane.cdgh, b.entry.cdgh);
}

template <int G, typename... Blocks>
inline void round_group_of_each(Blocks&... blocks) {
    (round_group<G>(blocks), ...);
}

// Every round group of the given blocks, the blocks' groups alternating so that their
// independent chains overlap.
template <typename... Blocks, int... G>
inline void all_rounds(std::integer_sequence<int, G...>, Blocks&... blocks) {
    (round_group_of_each<G>(blocks...), ...);
}

void compress_one(Lane& lane, const unsigned char* data) {
    Block b(lane, data);
    all_rounds(std::make_integer_sequence<int, 16>{}, b);
    finish_block(b);
}

void compress_two(Lane& first, const unsigned char* first_data, Lane& second,
                  const unsigned char* second_data) {
    Block a(first, first_data);
    Block b(second, second_data);
    all_rounds(std::make_integer_sequence<int, 16>{}, a, b);
    finish_block(a);
    finish_block(b);
}

// A message as its 64-byte blocks: the whole ones in place, then the tail padded (the byte 0x80,
// zeros, the length in bits big-endian) in one or two blocks of its own.
struct Message {
    const unsigned char* data;
    std::size_t whole;
    std::size_t blocks;
    alignas(16) unsigned char last[128];

    Message(const unsigned char* bytes, std::size_t size)
        : data(bytes), whole(size / 64), blocks(0) {
        // Eight stores, not a loop: GCC turns the loop into a `rep stos`, which costs more than
        // hashing a short block.
        auto* zeros = reinterpret_cast<__m128i*>(last);
        const __m128i zero = _mm_setzero_si128();
        zeros[0] = zero, zeros[1] = zero, zeros[2] = zero, zeros[3] = zero;
        zeros[4] = zero, zeros[5] = zero, zeros[6] = zero, zeros[7] = zero;
        const std::size_t tail = size % 64;
        if (tail > 0)
            std::memcpy(last, bytes + 64 * whole, tail);
        last[tail] = 0x80;
        const std::size_t padded = tail < 56 ? 64 : 128;
        const std::uint64_t bits = __builtin_bswap64(static_cast<std::uint64_t>(size) * 8);
        std::memcpy(last + padded - 8, &bits, 8);
        blocks = whole + padded / 64;
    }

    const unsigned char* block(std::size_t k) const {
        return k < whole ? data + 64 * k : last + 64 * (k - whole);
    }
};

void store_digest(const Lane& lane, unsigned char* digest) {
    const __m128i feba = _mm_shuffle_epi32(lane.abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(lane.cdgh, 0xB1);
    const __m128i abcd = _mm_blend_epi16(feba, dchg, 0xF0);
    const __m128i efgh = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), swap_word_bytes(abcd));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(digest + 16), swap_word_bytes(efgh));
}

}  // namespace

void sha256_two_lanes(const unsigned char* first, std::size_t first_size,
                      const unsigned char* second, std::size_t second_size,
                      unsigned char* first_digest, unsigned char* second_digest) {
    const Message a(first, first_size);
    const Message b(second, second_size);
    Lane lane_a;
    Lane lane_b;
    const std::size_t together = std::min(a.blocks, b.blocks);
    for (std::size_t k = 0; k < together; ++k)
        compress_two(lane_a, a.block(k), lane_b, b.block(k));
    for (std::size_t k = together; k < a.blocks; ++k)
        compress_one(lane_a, a.block(k));
    for (std::size_t k = together; k < b.blocks; ++k)
        compress_one(lane_b, b.block(k));
    store_digest(lane_a, first_digest);
    store_digest(lane_b, second_digest);
}

#ifdef __clang__
#pragma clang attribute pop
#endif
#pragma GCC pop_options

#else

bool sha256_lanes_available() {
    return false;
}

void sha256_two_lanes(const unsigned char*, std::size_t, const unsigned char*, std::size_t,
                      unsigned char*, unsigned char*) {}

#endif

}  // namespace rux_dp::detail
