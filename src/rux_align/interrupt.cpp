#include "rux_align/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "rux_dp/base/removal_list.hpp"

namespace rux_align {

// How it works, and why it is safe in a signal handler:
//
// The handler may run on any thread, at any instruction, so it touches only lock-free atomics
// and makes only async-signal-safe calls (unlink, rmdir, sigaction, sigprocmask, raise). The
// temporary stores keep no named files past their creation (their files are unlinked once open),
// so what is left to remove is a short list of paths kept by `RemovalList` in static memory.
//
// The one thing a handler cannot do safely is stop a thread in the middle of writing a line of
// output. So one word holds the number of outputs being written or left mid-line, a "pending"
// bit and a "dying" bit. The handler ends the process at once when no output is held; otherwise
// it records the signal and returns, and the thread whose release brings the count to zero ends
// the process with that signal. Whoever sets "dying" first does the ending; a writer that finds
// it set waits for the end instead of starting another write.
namespace {

constexpr unsigned dying = 1u << 31;
constexpr unsigned pending = 1u << 30;
constexpr unsigned held_mask = pending - 1;

std::atomic<unsigned> state{0};
std::atomic<int> pending_signal{0};

static_assert(std::atomic<unsigned>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

[[noreturn]] void end_by_signal(int sig) noexcept {
    rux_dp::RemovalList::remove_all();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
    // Only reached if the signal's default action does not end the process.
    ::_exit(128 + sig);
}

[[noreturn]] void wait_for_the_end() noexcept {
    for (;;)
        ::pause();
}

extern "C" void on_interrupt(int sig) {
    int none = 0;
    pending_signal.compare_exchange_strong(none, sig);
    unsigned seen = state.load();
    for (;;) {
        if ((seen & dying) != 0)
            return;  // another thread is ending the process already
        const unsigned next = (seen & held_mask) == 0 ? seen | dying : seen | pending;
        if (state.compare_exchange_weak(seen, next)) {
            if ((next & dying) != 0)
                end_by_signal(pending_signal.load());
            return;
        }
    }
}

}  // namespace

void install_interrupt_handlers() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // Every handled signal is blocked while one is handled, so the handler never nests.
    for (const int sig : handled_signals)
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (const int sig : handled_signals) {
        // A signal ignored by whoever started the run (nohup, a pipeline) stays ignored.
        struct sigaction previous {};
        if (::sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN
            && sig != SIGPIPE)
            continue;
        ::sigaction(sig, &action, nullptr);
    }
}

OutputHold::OutputHold(OutputHold&& other) noexcept : held_(std::exchange(other.held_, false)) {}

OutputHold& OutputHold::operator=(OutputHold&& other) noexcept {
    if (this != &other) {
        release();
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

OutputHold::~OutputHold() {
    release();
}

void OutputHold::hold() noexcept {
    if (held_)
        return;
    unsigned seen = state.load();
    for (;;) {
        if ((seen & dying) != 0)
            wait_for_the_end();
        if (state.compare_exchange_weak(seen, seen + 1))
            break;
    }
    held_ = true;
}

void OutputHold::release() noexcept {
    if (!held_)
        return;
    held_ = false;
    unsigned seen = state.load();
    for (;;) {
        unsigned next = seen - 1;
        if ((next & held_mask) == 0 && (next & pending) != 0)
            next |= dying;
        if (state.compare_exchange_weak(seen, next)) {
            if ((next & dying) != 0 && (seen & dying) == 0)
                end_by_signal(pending_signal.load());
            return;
        }
    }
}

}  // namespace rux_align
