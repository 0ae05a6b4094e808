#pragma once

// Runs one measurement in a forked child of its own, which gives its time and
// how far its resident memory grew, so that contenders do not share a heap.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file_io.hpp"
#include "platform/ooxml_package.hpp"

namespace quillory::bench {

inline std::size_t status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::stoul(line.substr(line.find(':') + 1));
    return 0;
}

struct Measure {
    double seconds = 0;  // negative when the work failed
    double peak_growth_mib = 0;
};

// Runs work in a child; its time and the growth of its peak resident memory.
inline Measure in_child(const std::function<bool()>& work) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        const std::size_t start_kib = status_kib("VmRSS:");
        const auto start = std::chrono::steady_clock::now();
        const bool ok = work();
        Measure m{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  static_cast<double>(status_kib("VmHWM:") - start_kib) / 1024.0};
        if (!ok) m.seconds = -1;
        (void)!::write(pipe_fds[1], &m, sizeof m);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Measure m;
    (void)!::read(pipe_fds[0], &m, sizeof m);
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return m;
}

// The baseline of the document readers: the file read whole and one of its
// zip members inflated to its end, as any reader of the member has to.
inline bool inflate_member(const std::string& path, const char* member, std::size_t limit) {
    auto bytes = read_whole_file(path);
    if (!bytes) return false;
    auto archive = ZipArchive::open(std::move(*bytes));
    std::size_t total = 0;
    return archive && archive->stream(member, limit, [&](std::string_view piece) {
        total += piece.size();
        return true;
    });
}

}  // namespace quillory::bench
