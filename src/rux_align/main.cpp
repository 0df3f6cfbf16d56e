#include <malloc.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "rux_align/interrupt.hpp"
#include "rux_align/run.hpp"

namespace {

/// Large tables (bands, rows) are allocated and freed once per pair. The allocator would serve the
/// first ones of each size with fresh mappings and return them at once, so every pair paid its
/// page faults again until its adaptive threshold caught up; starting at the threshold it adapts
/// to anyway (32 MiB, trimming past twice that) keeps them for the next pair. A user's own malloc
/// settings in the environment win.
void tune_allocator() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    if ((tunables != nullptr
         && std::string_view(tunables).find("glibc.malloc.") != std::string_view::npos)
        || std::getenv("MALLOC_MMAP_THRESHOLD_") != nullptr
        || std::getenv("MALLOC_TRIM_THRESHOLD_") != nullptr)
        return;
    constexpr int mmap_threshold = 32 << 20;
    mallopt(M_MMAP_THRESHOLD, mmap_threshold);
    mallopt(M_TRIM_THRESHOLD, 2 * mmap_threshold);
}

}  // namespace

int main(int argc, char** argv) {
    tune_allocator();
    rux_align::install_interrupt_handlers();
    try {
        const rux_dp::Result<int> status = rux_align::run(argc, argv, std::cout, std::cerr);
        if (status)
            return *status;
        std::cerr << "rux-align: " << status.error() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "rux-align: " << e.what() << '\n';
    }
    return 2;
}
