#pragma once

#include <signal.h>

#include <filesystem>

namespace rux_dp {

/// Temporary paths that must not outlive the process, even when a signal ends it.
///
/// A signal handler may only make async-signal-safe calls, so it cannot walk a directory tree or
/// touch the heap. The list is therefore a fixed table of NUL-terminated paths whose slots change
/// hands through atomics, and removing them takes nothing but `unlink` and `rmdir`: every file
/// that can exist inside a listed directory is listed itself while it has a name.
class RemovalList {
public:
    /// Entries of one process at once; a run holds a handful.
    static constexpr int capacity = 64;

    /// Lists `path` until the returned entry is released. A path that does not fit, or a full
    /// table, is simply not listed: the entry is then empty and the path is removed only by
    /// the normal release of its owner.
    class Entry {
    public:
        Entry() = default;
        explicit Entry(const std::filesystem::path& path) noexcept;
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        ~Entry();

        /// Stops listing the path (it was removed, or handed to someone else).
        void release() noexcept;

    private:
        int slot_ = -1;
    };

    /// Unlinks every listed file, then removes every listed directory (once emptied by the
    /// first pass). Async-signal-safe; errors are ignored.
    static void remove_all() noexcept;

    /// Holds signals back from this thread while a path is created and listed, so that a signal
    /// finds it either absent or listed; they arrive when it is released. Stores are created
    /// before a run starts its worker threads, so no other thread takes them meanwhile.
    class Deferral {
    public:
        Deferral() noexcept;
        Deferral(const Deferral&) = delete;
        Deferral& operator=(const Deferral&) = delete;
        ~Deferral();

    private:
        sigset_t previous_;
    };
};

}  // namespace rux_dp
