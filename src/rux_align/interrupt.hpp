#pragma once

namespace rux_align {

/// Ends the run as well-behaved tools do when SIGINT, SIGTERM, SIGHUP or SIGPIPE arrives: the
/// listed temporary paths are removed and the process ends by the signal itself, so that shells
/// and workflow engines see the interruption (and a closed pipe ends the run quietly). While an
/// output is in the middle of a line the end waits for that line to be complete, so no output
/// ever ends in a half-written line. Called once at the start of `main`.
void install_interrupt_handlers();

/// Marks an output as being written or left in the middle of a line; an interrupting signal ends
/// the process only once no output is marked. The first `hold` of a writer marks it, `release`
/// unmarks it; both are no-ops when already in that state. An owner that is destroyed releases.
class OutputHold {
public:
    OutputHold() = default;
    OutputHold(OutputHold&& other) noexcept;
    OutputHold& operator=(OutputHold&& other) noexcept;
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;
    ~OutputHold();

    void hold() noexcept;
    void release() noexcept;

private:
    bool held_ = false;
};

}  // namespace rux_align
