#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace rux_dp {

/// SHA-256 of `bytes` by the processor's SHA extensions (one call, no context to set up), or
/// nothing when the processor lacks them. Callers fall back to a general implementation.
std::optional<std::array<unsigned char, 32>> sha256_by_cpu(std::string_view bytes);

}  // namespace rux_dp
