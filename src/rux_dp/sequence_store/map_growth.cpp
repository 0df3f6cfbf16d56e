/*
 * Sizes LMDB maps on demand. `reserve_map` reads the last page in use and the current map size,
 * and only when the free room falls short grows the map to a quarter more than it needs, rounded
 * up to whole MiB. `entry_footprint` gives callers a per-entry byte bound to add up and pass to
 * it; both rely on `store_page_size`. `store_error_text` turns LMDB codes into text, reporting EIO
 * on a nearly full file system as a full disk.
 */
#include "rux_dp/sequence_store/map_growth.hpp"

#include <lmdb.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace rux_dp {

namespace {

constexpr std::size_t map_step = std::size_t{1} << 20;

}  // namespace

std::size_t store_page_size(MDB_env* env) {
    MDB_stat stat{};
    if (mdb_env_stat(env, &stat) != 0 || stat.ms_psize == 0)
        return 4096;
    return stat.ms_psize;
}

Result<void> reserve_map(MDB_env* env, std::size_t bytes, std::string_view store) {
    MDB_envinfo info{};
    int rc = mdb_env_info(env, &info);
    if (rc != 0)
        return std::unexpected(std::string(store) + " cannot be sized: " + mdb_strerror(rc));
    // Pages 0 through `me_last_pgno` are in use, so a last page of 9 with 4,096-byte pages counts
    // 40,960 bytes.
    const std::size_t used = (info.me_last_pgno + 1) * store_page_size(env);
    const std::size_t limit = std::numeric_limits<std::size_t>::max() / 2;
    // Written as `bytes > limit - used` so that the sum cannot overflow before it is compared.
    if (bytes > limit - used)
        return std::unexpected(std::string(store) + " cannot grow past " + std::to_string(limit)
                               + " bytes");
    const std::size_t need = used + bytes;
    if (need <= info.me_mapsize)
        return {};
    // For example, a need of 10 MiB becomes 12.5 MiB, which rounds up to 13 MiB.
    std::size_t size = need + need / 4;
    size = (size + map_step - 1) / map_step * map_step;
    rc = mdb_env_set_mapsize(env, size);
    if (rc != 0)
        return std::unexpected(std::string(store) + " cannot grow to " + std::to_string(size)
                               + " bytes: " + mdb_strerror(rc));
    return {};
}

std::size_t entry_footprint(MDB_env* env, std::size_t key_size, std::size_t value_size) {
    return entry_footprint(store_page_size(env), key_size, value_size);
}

std::size_t entry_footprint(std::size_t page, std::size_t key_size, std::size_t value_size) {
    const std::size_t node = key_size + value_size + 64;
    // A small node is counted twice over for half-full pages after splits: 100 + 200 + 64 = 364,
    // under 1,024 of a 4,096-byte page, gives 728.
    if (node < page / 4)
        return 2 * node;
    // A node of 5,000 bytes with 4,096-byte pages rounds to 8,192, plus 16,384, for 24,576.
    return (node + page - 1) / page * page + 4 * page;
}

std::string store_error_text(MDB_env* env, int rc) {
    if (rc == EIO) {
        int fd = -1;
        struct statvfs fs {};
        // Less than 1 MiB available to unprivileged users counts as full.
        if (mdb_env_get_fd(env, &fd) == 0 && fstatvfs(fd, &fs) == 0
            && fs.f_bavail * fs.f_frsize < (std::size_t{1} << 20))
            return std::strerror(ENOSPC);
    }
    return mdb_strerror(rc);
}

}  // namespace rux_dp
