/*
 * Turns the quit signals into bytes on a non-blocking pipe. install() makes the pipe, publishes
 * its write end in quit_pipe and then installs the handler for each signal. The handler writes the
 * signal's number, and take() reads it back on the event loop's thread. The destructor restores
 * the default actions before unpublishing the descriptor.
 */
#include "platform/quit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quillory {

namespace {

constexpr int k_quit_signals[] = {SIGTERM, SIGINT, SIGHUP};

// -1 means no pipe, and the handler then writes nothing; it is atomic because the handler reads
// it.
std::atomic<int> quit_pipe{-1};

extern "C" void on_quit_signal(int signal_number) {
    // Saved and restored so that the interrupted code finds its own errno after the write.
    const int saved = errno;
    const int fd = quit_pipe.load();
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    if (fd >= 0) (void)!::write(fd, &byte, 1);
    errno = saved;
}

}  // namespace

Result<QuitSignals> QuitSignals::install() {
    auto pipe = make_pipe();
    if (!pipe) return std::unexpected(pipe.error().context("the quit signals' pipe"));
    // The write end is non-blocking so the handler never waits on a full pipe; the read end is
    // non-blocking so take() returns 0 instead of waiting.
    for (int fd : {pipe->read.get(), pipe->write.get()})
        if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
            return fail(os_error_text(errno));
    // Published before the handlers are installed, so a signal arriving right afterwards finds the
    // pipe.
    quit_pipe.store(pipe->write.get());
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int signal_number : k_quit_signals) ::sigaction(signal_number, &action, nullptr);
    return QuitSignals(std::move(pipe->read), std::move(pipe->write));
}

QuitSignals::~QuitSignals() {
    // A moved-from object has no write end and restores nothing.
    if (!write_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    for (int signal_number : k_quit_signals) ::sigaction(signal_number, &action, nullptr);
    quit_pipe.store(-1);
}

int QuitSignals::take() {
    unsigned char byte = 0;
    ssize_t n;
    while ((n = ::read(read_.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    // A read of 0 bytes, or -1 when the pipe is empty, gives 0; signal numbers are never 0.
    return n == 1 ? byte : 0;
}

}  // namespace quillory
