#pragma once

// SHA-256 on the processor's SHA instructions, two messages at a time. Internal to integrity.cpp
// (which falls back to OpenSSL where the instructions are missing) and its tests.

#include <cstddef>

namespace rux_dp::detail {

/// Whether this processor has the SHA instructions and the SSSE3/SSE4.1 ones the code also uses.
bool sha256_lanes_available();

/// The SHA-256 digests of `first` and `second` (32 bytes each into `first_digest` and
/// `second_digest`), the two compressions run interleaved so that the latency of one hides the
/// other's. Only where `sha256_lanes_available()`.
void sha256_two_lanes(const unsigned char* first, std::size_t first_size,
                      const unsigned char* second, std::size_t second_size,
                      unsigned char* first_digest, unsigned char* second_digest);

}  // namespace rux_dp::detail
