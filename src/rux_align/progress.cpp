/*
 * Draws a live record counter in place on a terminal and ends its line cleanly. tick counts
 * records and redraws once an interval has passed since the last draw. finish draws the final
 * count and ends the line, then clears drawn_ so the destructor adds no second newline.
 */
#include "rux_align/progress.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace rux_align {

Progress Progress::on_stderr(std::string label) {
    return Progress(STDERR_FILENO, std::move(label));
}

// A descriptor that is not a terminal is stored as -1, which turns off every draw.
Progress::Progress(int fd, std::string label, Clock clock, std::chrono::milliseconds interval)
    : fd_(isatty(fd) == 1 ? fd : -1),
      label_(std::move(label)),
      clock_(std::move(clock)),
      interval_(interval) {
    // last_ starts at start_, so the first draw waits one full interval.
    start_ = now();
    last_ = start_;
}

Progress::~Progress() {
    if (drawn_) {
        const char newline = '\n';
        [[maybe_unused]] const auto ignored = write(fd_, &newline, 1);
    }
}

std::chrono::steady_clock::time_point Progress::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void Progress::maybe_draw() {
    const auto at = now();
    if (at - last_ < interval_)
        return;
    last_ = at;
    draw();
}

void Progress::draw() {
    const double seconds = std::chrono::duration<double>(last_ - start_).count();
    // For example, 1500 records 3 s after the start draw "1500 records, 500 records/s" after the
    // label. At zero seconds the rate shows as 0.
    const double rate = seconds > 0 ? static_cast<double>(done_) / seconds : 0.0;
    char line[160];
    // "\r" returns to the start of the line; "\033[K" clears what a longer line left behind.
    const int size = std::snprintf(line, sizeof line, "\r%s%llu records, %.0f records/s\033[K",
                                   label_.c_str(), static_cast<unsigned long long>(done_), rate);
    if (size <= 0)
        return;
    // snprintf returns the untruncated length, so a long line is cut to what fits in the buffer.
    std::size_t left = std::min<std::size_t>(static_cast<std::size_t>(size), sizeof line - 1);
    const char* p = line;
    while (left > 0) {
        const ssize_t n = write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a terminal that went away is no reason to stop the run
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    drawn_ = true;
}

void Progress::finish() {
    if (fd_ < 0 || !drawn_)
        return;
    last_ = now();
    draw();
    const char newline = '\n';
    [[maybe_unused]] const auto ignored = write(fd_, &newline, 1);
    drawn_ = false;
}

}  // namespace rux_align
