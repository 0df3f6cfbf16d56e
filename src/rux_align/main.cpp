/*
 * Installs the interrupt handlers before any work, then runs the command and returns its status.
 */
#include <exception>
#include <iostream>

#include "rux_align/interrupt.hpp"
#include "rux_align/run.hpp"

int main(int argc, char** argv) {
    rux_align::install_interrupt_handlers();
    try {
        const rux_dp::Result<int> status = rux_align::run(argc, argv, std::cout, std::cerr);
        if (status)
            return *status;
        std::cerr << "rux-align: " << status.error() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "rux-align: " << e.what() << '\n';
    }
    // Any error, whether returned or thrown, ends with status 2 after its message.
    return 2;
}
