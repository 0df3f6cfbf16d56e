#pragma once

#include "rux_dp/base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

struct MDB_env;

namespace rux_dp {

/// The temporary LMDB stores reserve address space for their map, which counts against a
/// virtual-memory limit (`ulimit -v`, as clusters set) whether or not it is used. So a store's
/// map starts at `initial_map_size` and grows as data arrives, by a quarter more than asked, so
/// that a run needs address space in proportion to its data.
inline constexpr std::size_t initial_map_size = std::size_t{64} << 20;

/// Space for one transaction beyond its records: the copied path of the tree and the free list.
inline constexpr std::size_t transaction_overhead = std::size_t{256} << 10;

/// Grows the map of `env`, which has no transaction open, until at least `bytes` are free beyond
/// the pages in use. Fails with "{store} cannot grow to {size} bytes: {reason}".
[[nodiscard]] Result<void> reserve_map(MDB_env* env, std::size_t bytes, std::string_view store);

/// A generous bound on the bytes that storing one entry of `key_size` and `value_size` bytes adds
/// to the map: half-full pages after splits for small entries, whole pages for large ones.
std::size_t entry_footprint(MDB_env* env, std::size_t key_size, std::size_t value_size);
/// The same for a store whose page size, `store_page_size(env)`, the caller looked up once.
std::size_t entry_footprint(std::size_t page_size, std::size_t key_size, std::size_t value_size);
/// The page size of `env` (4,096 if LMDB cannot tell).
std::size_t store_page_size(MDB_env* env);

/// The operating system's or LMDB's text for `rc`, with a short write of a full disk (which LMDB
/// reports as EIO) told as "No space left on device" when the file system of `env` is full.
std::string store_error_text(MDB_env* env, int rc);

}  // namespace rux_dp
