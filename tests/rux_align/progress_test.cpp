/*
 * Checks that Progress writes nothing when its descriptor is a pipe, and that on a pseudo-terminal
 * it redraws one line with a record count and a rate. A FakeClock supplies the time, so each
 * redraw happens at a point the test chooses. `drain` reads the master end to see exactly what
 * Progress wrote.
 */
#include "rux_align/progress.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace rux_align {
namespace {

using namespace std::chrono_literals;

/// Whatever is waiting on `fd`, without blocking.
std::string drain(int fd) {
    std::string text;
    char buffer[512];
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // The 50 ms poll timeout ends the loop once nothing more arrives, so an empty terminal yields
    // "" instead of blocking.
    while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    Progress::Clock clock() {
        // The lambda captures `this`, so the FakeClock must outlive every Progress given this
        // clock; moving `now` moves the time Progress sees.
        return [this] { return now; };
    }
};

TEST(Progress, DrawsOnATerminalOnly) {
    FakeClock time;
    {
        // A pipe is not a terminal: nothing is ever written.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        {
            Progress progress(fds[1], "", time.clock());
            EXPECT_FALSE(progress.enabled());
            for (int k = 0; k < 10; ++k) {
                time.now += 1s;
                progress.tick();
            }
            progress.finish();
        }
        close(fds[1]);
        char byte = 0;
        // A read returning 0 is end of file: the write end is closed and no byte was ever written.
        EXPECT_EQ(read(fds[0], &byte, 1), 0);
        close(fds[0]);
    }

    // A pseudo-terminal pair: Progress writes to the slave end, and the master end reads back what
    // it drew.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        Progress progress(terminal, "shard 2/4: ", time.clock());
        EXPECT_TRUE(progress.enabled());
        // Nothing within the first interval, so that quick runs stay silent.
        for (int k = 0; k < 100; ++k)
            progress.tick();
        time.now += 500ms;
        progress.tick();
        EXPECT_EQ(drain(master), "");
        time.now += 500ms;
        // At 1 s with 102 ticks, the rate is 102 / 1 = 102 records/s.
        progress.tick();  // 102 records in one second
        EXPECT_EQ(drain(master), "\rshard 2/4: 102 records, 102 records/s\033[K");
        for (int k = 0; k < 98; ++k)
            progress.tick();
        time.now += 1s;
        progress.finish();  // 200 records in two seconds, and the line ends
        // 200 ticks over 2 s gives 200 / 2 = 100 records/s, and finish ends the line with "\r\n".
        EXPECT_EQ(drain(master), "\rshard 2/4: 200 records, 100 records/s\033[K\r\n");
    }
    close(terminal);
    close(master);
}

}  // namespace
}  // namespace rux_align
