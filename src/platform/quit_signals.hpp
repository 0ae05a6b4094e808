#pragma once

#include "platform/error.hpp"
#include "platform/file_io.hpp"

namespace quillory {

// SIGTERM, SIGINT and SIGHUP turned into bytes on a pipe, for an event loop to
// read on its own thread: the handler only writes the signal's number (a
// write that cannot block; a full pipe drops the byte, one is enough). At most
// one object at a time: the handler finds the pipe through one process-wide
// descriptor, the only state a signal handler can reach. Destroying it puts
// the default actions back.
class QuitSignals {
public:
    static Result<QuitSignals> install();
    QuitSignals(QuitSignals&&) noexcept = default;
    QuitSignals& operator=(QuitSignals&&) noexcept = default;
    ~QuitSignals();

    // Readable when a signal came; reading it is take()'s job.
    int fd() const { return read_.get(); }
    // The number of a signal that came, or 0 when none is waiting.
    int take();

private:
    QuitSignals(UniqueFd read, UniqueFd write) : read_(std::move(read)), write_(std::move(write)) {}
    UniqueFd read_;
    UniqueFd write_;
};

}  // namespace quillory
