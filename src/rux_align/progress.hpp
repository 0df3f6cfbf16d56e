#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace rux_align {

/// How far a long run is, on a terminal only: "{label}N records, R records/s", redrawn in place
/// at most every `interval` and first after one interval, so quick runs show nothing. It writes
/// only when its descriptor is a terminal, never into a pipe or a file.
class Progress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    /// Standard error, when it is a terminal.
    static Progress on_stderr(std::string label);
    /// `fd` when it is a terminal; `clock` replaces the steady clock (for tests).
    Progress(int fd, std::string label, Clock clock = {},
             std::chrono::milliseconds interval = std::chrono::milliseconds(1000));
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    /// Ends a drawn line, so that a following message starts on a line of its own.
    ~Progress();

    bool enabled() const { return fd_ >= 0; }
    /// One more record done.
    void tick() {
        ++done_;
        if (fd_ >= 0)
            maybe_draw();
    }
    /// Draws the final count (if anything was drawn) and ends the line.
    void finish();

private:
    std::chrono::steady_clock::time_point now() const;
    void maybe_draw();
    void draw();

    int fd_ = -1;
    std::string label_;
    Clock clock_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
    std::uint64_t done_ = 0;
    bool drawn_ = false;
};

}  // namespace rux_align
