#include "rename/queue_state.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/debug_text.hpp"
#include "platform/file_io.hpp"
#include "rename/left_queue.hpp"
#include "rename/path_parts.hpp"

namespace quillory {

namespace {

constexpr std::string_view k_publish_failed = "Queue update not published: ";
constexpr std::string_view k_old_queue_left = "Replaced queue file not removed: ";

// Kind names of the removal outcome line, for the errors a removal meets.
std::string_view error_kind(int error_number) {
    switch (error_number) {
        case ENOENT:
            return "NotFound";
        case EACCES:
        case EPERM:
            return "PermissionDenied";
        case EISDIR:
            return "IsADirectory";
        case EROFS:
            return "ReadOnlyFilesystem";
        case EBUSY:
            return "ResourceBusy";
        case ENOTDIR:
            return "NotADirectory";
        default:
            return "Uncategorized";
    }
}

std::string os_error_debug_form(int error_number) {
    char buffer[256];
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return "Err(Os { code: " + std::to_string(error_number) +
           ", kind: " + std::string(error_kind(error_number)) + ", message: " + debug_quoted(text) +
           " })";
}

// Moves the written temporary file to target; 0 or -1 with errno, as rename().
// ext4 starts writing out a file renamed over another at once (about 0.6 ms
// a queue here); it does not for an exchange, after which the temporary name
// holds the old queue, removed at once. The price: after a power loss the
// file may be empty, which the Queue page reads as no queue.
int put_in_place(const std::string& temporary, const std::filesystem::path& target) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        if (::unlink(temporary.c_str()) != 0)
            std::cerr << (std::string(k_old_queue_left) + temporary + ": " + os_error_text(errno) +
                          '\n')
                      << std::flush;
        return 0;
    }
    // No queue.json yet, or a file system without exchanges.
    return ::rename(temporary.c_str(), target.c_str());
}

// Replaces the file whole: a reader never sees half a queue, and two runs
// writing at once each leave a complete one.
Result<void> write_whole_file(const std::filesystem::path& target, std::string_view content) {
    char tag[9];
    std::snprintf(tag, sizeof tag, "%08x", randombytes_random());
    const std::string temporary = target.string() + ".tmp-" + tag;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error_number = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail(os_error_text(error_number));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 || put_in_place(temporary, target) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return fail(os_error_text(error_number));
    }
    return {};
}

// One write per line, so that lines from the writer and a run do not mix.
void report(const Error& error) {
    std::cerr << (std::string(k_publish_failed) + error.report() + '\n') << std::flush;
}

// Replaces queue.json off the caller's thread: making, filling and moving a
// file costs as much as a part of an image. Writes run one at a time in the
// order asked for, so the last update still decides the content, and whoever
// removes the file or ends a run waits for those asked for before, making the
// ones not yet started itself.
class QueueFileWriter {
public:
    QueueFileWriter() = default;
    QueueFileWriter(const QueueFileWriter&) = delete;
    QueueFileWriter& operator=(const QueueFileWriter&) = delete;

    void write(std::filesystem::path target, std::string content) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                lock.unlock();
                if (auto written = write_whole_file(target, content); !written)
                    report(written.error());
                return;
            }
        }
        // A video's progress can outrun the disk: hold the caller back
        // rather than keep every queue it published.
        changed_.wait(lock, [&] { return pending_.size() < k_most_pending; });
        pending_.push_back({std::move(target), std::move(content)});
        ++asked_;
        changed_.notify_all();
    }

    // Makes the writes that no thread has taken yet itself, in order, rather
    // than wait for the writer thread to wake for each.
    void wait_until_written() {
        std::unique_lock lock(mutex_);
        const std::uint64_t asked = asked_;
        while (done_ < asked) {
            if (!writing_ && !pending_.empty()) {
                write_next(lock);
            } else {
                changed_.wait(lock);
            }
        }
    }

private:
    struct Job {
        std::filesystem::path target;
        std::string content;
    };
    static constexpr std::size_t k_most_pending = 64;

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !writing_ && !pending_.empty(); });
            write_next(lock);
        }
    }

    // One write at a time, whichever thread makes it, so that they land in the
    // order asked for. Called and returns with the lock held.
    void write_next(std::unique_lock<std::mutex>& lock) {
        writing_ = true;
        Job job = std::move(pending_.front());
        pending_.pop_front();
        changed_.notify_all();  // room for a held-back caller
        lock.unlock();
        if (auto written = write_whole_file(job.target, job.content); !written)
            report(written.error());
        lock.lock();
        writing_ = false;
        ++done_;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> pending_;
    std::uint64_t asked_ = 0;
    std::uint64_t done_ = 0;
    bool writing_ = false;
    std::thread thread_;
};

// Never destroyed: runs are detached tasks, and one still under way at exit may
// go on queueing. The writes asked for when the process exits are finished first.
QueueFileWriter& queue_file_writer() {
    static QueueFileWriter* const writer = [] {
        auto* created = new QueueFileWriter;
        std::atexit([] { queue_file_writer().wait_until_written(); });
        return created;
    }();
    return *writer;
}

}  // namespace

std::string queue_progress_title(const std::vector<RenameResponse>& queue) {
    std::size_t succeeded = 0;
    for (const auto& entry : queue)
        if (entry.success.value_or(false)) ++succeeded;
    if (succeeded == queue.size()) return std::string(k_queue_progress_idle);
    return std::string(k_queue_progress_prefix) + std::to_string(succeeded) + "/" +
           std::to_string(queue.size());
}

void update_file_state(std::vector<RenameResponse>& queue, bool in_progress, bool success,
                       std::optional<std::string> progress, std::optional<std::string> new_name,
                       std::string error, std::string key, AppHandle& app) {
    for (auto& entry : queue) {
        if (entry.file_name != key) continue;
        entry.rename_in_progress = in_progress;
        entry.success = success;
        entry.error = std::move(error);
        entry.new_file_name = new_name ? std::move(*new_name) : std::string();
        entry.progress = std::move(progress);
        break;
    }

    const Json payload = to_json(queue);
    if (auto sent = app.emit(k_rename_selected_files_event, payload); !sent) report(sent.error());

    bool all_succeeded = true;
    for (const auto& entry : queue) all_succeeded = all_succeeded && entry.success.value_or(false);
    if (all_succeeded) {
        // Its entries are still to be recorded: kept beside it until the run has.
        keep_unrecorded_entries(app, queue);
        delete_queue_file(app);
    } else if (auto dir = app.app_data_dir(); !dir) {
        report(dir.error());
    } else {
        queue_file_writer().write(*dir / k_queue_file_name, to_compact_json(payload));
    }

    update_progress_tray(app, queue_progress_title(queue));
}

void wait_for_queue_file() { queue_file_writer().wait_until_written(); }

bool wait_for_queue_file_for(std::chrono::milliseconds timeout) {
    auto written = std::make_shared<std::promise<void>>();
    auto future = written->get_future();
    std::thread([written] {
        queue_file_writer().wait_until_written();
        written->set_value();
    }).detach();
    return future.wait_for(timeout) == std::future_status::ready;
}

Result<void> replace_file_whole(const std::filesystem::path& target, std::string_view content) {
    return write_whole_file(target, content);
}

void delete_queue_file(AppHandle& app) {
    // A write still on its way would bring the file back.
    wait_for_queue_file();
    std::string outcome;
    if (auto dir = app.app_data_dir(); !dir) {
        outcome = "Err(" + dir.error().message() + ")";
    } else if (::unlink((*dir / k_queue_file_name).c_str()) != 0) {
        outcome = os_error_debug_form(errno);
    } else {
        outcome = "Ok(())";
    }
    std::cout << k_queue_file_removed << outcome << std::endl;
}

void update_progress_tray(AppHandle& app, std::string_view title) {
    if (auto set = app.set_tray_item_title(k_progress_tray_item, title); !set) report(set.error());
}

}  // namespace quillory
