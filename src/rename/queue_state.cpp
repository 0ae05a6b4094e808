#include "rename/queue_state.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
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
#include <unordered_map>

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
// ones not yet started itself. A write not yet started gives way to a newer
// one for the same file: the file then goes from one whole queue to a newer
// one and ends with the last, without a write for every update of a large
// queue.
class QueueFileWriter {
public:
    QueueFileWriter() = default;
    QueueFileWriter(const QueueFileWriter&) = delete;
    QueueFileWriter& operator=(const QueueFileWriter&) = delete;

    void write(std::filesystem::path target, std::shared_ptr<const EventPayload> content) {
        std::unique_lock lock(mutex_);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { work(); });
            } catch (const std::system_error&) {
                lock.unlock();
                if (auto written = write_whole_file(target, content->text()); !written)
                    report(written.error());
                return;
            }
        }
        if (!pending_.empty() && pending_.back().target.native() == target.native()) {
            pending_.back().content = std::move(content);
            ++pending_.back().updates;
            ++asked_;
            return;
        }
        // Updates for several files in turn can outrun the disk: hold the
        // caller back rather than keep every queue it published.
        changed_.wait(lock, [&] { return pending_.size() < k_most_pending; });
        pending_.push_back({std::move(target), std::move(content), 1});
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
        std::shared_ptr<const EventPayload> content;  // made when its write starts
        std::uint64_t updates;  // the updates whose queues this write stands for
    };
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t k_most_pending = 64;
    static constexpr int k_rest_per_write = 20;

    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !writing_ && !pending_.empty(); });
            const auto started = Clock::now();
            write_next(lock);
            // A large queue changes faster than it is written, and every write
            // of it is the disk's work too: the thread rests for a multiple of
            // what the write took while newer updates overtake the waiting one.
            // Whoever waits for the writes makes them at once.
            const auto written = Clock::now();
            const auto until = written + (written - started) * k_rest_per_write;
            while (changed_.wait_until(lock, until) != std::cv_status::timeout) {
            }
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
        if (auto written = write_whole_file(job.target, job.content->text()); !written)
            report(written.error());
        job.content.reset();  // its text goes now, not when the next job comes
        lock.lock();
        writing_ = false;
        done_ += job.updates;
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

bool succeeded(const RenameResponse& entry) { return entry.success.value_or(false); }

std::string progress_title(std::size_t succeeded, std::size_t entries) {
    if (succeeded == entries) return std::string(k_queue_progress_idle);
    return std::string(k_queue_progress_prefix) + std::to_string(succeeded) + "/" +
           std::to_string(entries);
}

std::string entry_text(const RenameResponse& entry) {
    std::string text;
    append_json_text(text, entry);
    return text;
}

// One version of a queue as the texts of its entries, in pieces shared with the
// versions before and after it: the next version copies the list of pieces and
// the piece of the entry that changed. Pieces hold about the square root of the
// queue's length, so both copies stay short however long the queue. The whole
// text is made at most once, by whoever needs it first.
class QueueText final : public EventPayload {
public:
    // Entry texts are shared too: copying a piece copies pointers, not texts.
    using Piece = std::vector<std::shared_ptr<const std::string>>;
    using Pieces = std::vector<std::shared_ptr<const Piece>>;
    static constexpr std::size_t k_fewest_piece_entries = 16;

    QueueText(Pieces pieces, std::size_t piece_entries, std::size_t entries, std::size_t succeeded)
        : pieces_(std::move(pieces)),
          piece_entries_(piece_entries),
          entries_(entries),
          succeeded_(succeeded) {}

    static std::shared_ptr<const QueueText> of(const std::vector<RenameResponse>& queue) {
        const auto piece_entries =
            std::max(k_fewest_piece_entries,
                     static_cast<std::size_t>(std::sqrt(static_cast<double>(queue.size()))));
        Pieces pieces;
        std::size_t done = 0;
        for (std::size_t first = 0; first < queue.size(); first += piece_entries) {
            auto piece = std::make_shared<Piece>();
            for (std::size_t i = first; i < std::min(queue.size(), first + piece_entries); ++i) {
                piece->push_back(std::make_shared<const std::string>(entry_text(queue[i])));
                if (succeeded(queue[i])) ++done;
            }
            pieces.push_back(std::move(piece));
        }
        return std::make_shared<QueueText>(std::move(pieces), piece_entries, queue.size(), done);
    }

    // This version with the entry at index given the text and success.
    std::shared_ptr<const QueueText> with(std::size_t index, std::string text,
                                          std::size_t succeeded) const {
        Pieces pieces = pieces_;
        auto piece = std::make_shared<Piece>(*pieces[index / piece_entries_]);
        (*piece)[index % piece_entries_] = std::make_shared<const std::string>(std::move(text));
        pieces[index / piece_entries_] = std::move(piece);
        return std::make_shared<QueueText>(std::move(pieces), piece_entries_, entries_, succeeded);
    }

    const std::string& text() const override {
        std::call_once(made_, [this] {
            std::size_t size = 2;
            for (const auto& piece : pieces_)
                for (const auto& entry : *piece) size += entry->size() + 1;
            text_.reserve(size);
            text_ += '[';
            for (const auto& piece : pieces_) {
                for (const auto& entry : *piece) {
                    if (text_.size() > 1) text_ += ',';
                    text_ += *entry;
                }
            }
            text_ += ']';
        });
        return text_;
    }

    bool all_succeeded() const { return succeeded_ == entries_; }
    std::string title() const { return progress_title(succeeded_, entries_); }

private:
    Pieces pieces_;
    std::size_t piece_entries_;
    std::size_t entries_;
    std::size_t succeeded_;
    mutable std::once_flag made_;
    mutable std::string text_;
};

Result<std::filesystem::path> queue_file_of(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected(std::move(dir.error()));
    return *dir / k_queue_file_name;
}

// Appends one line to the journal, whole in one write: a process killed
// around it leaves the line or nothing.
Result<void> append_line(int fd, std::string line) {
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

struct PublishedQueue::State {
    std::vector<RenameResponse>& queue;
    AppHandle& app;
    std::unordered_map<std::string, std::size_t> first_of_key;
    std::vector<bool> entry_succeeded;
    std::size_t succeeded_count = 0;
    std::shared_ptr<const QueueText> current;
    std::filesystem::path journal;
    int journal_fd = -1;
    std::string changed_text;  // of the entry changed last
    std::optional<std::filesystem::path> queue_file_path;

    std::optional<std::size_t> index_of(const std::string& key) const {
        auto found = first_of_key.find(key);
        if (found == first_of_key.end()) return std::nullopt;
        return found->second;
    }

    std::shared_ptr<const QueueText> changed(std::size_t index) {
        const bool now = succeeded(queue[index]);
        if (now != entry_succeeded[index]) {
            entry_succeeded[index] = now;
            succeeded_count = now ? succeeded_count + 1 : succeeded_count - 1;
        }
        changed_text = entry_text(queue[index]);
        current = current->with(index, changed_text, succeeded_count);
        return current;
    }

    Result<std::filesystem::path> queue_file() {
        if (!queue_file_path) {
            auto file = queue_file_of(app);
            if (!file) return file;
            queue_file_path = std::move(*file);
        }
        return *queue_file_path;
    }

    // The entry changed last, as its text; false when it could not be kept there.
    bool keep_in_journal() {
        if (journal_fd < 0) {
            auto dir = app.app_data_dir();
            if (!dir) return false;
            char tag[9];
            std::snprintf(tag, sizeof tag, "%08x", randombytes_random());
            journal = *dir / (std::string(k_unrecorded_journal_prefix) + tag +
                              std::string(k_unrecorded_journal_suffix));
            journal_fd =
                ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
            if (journal_fd < 0) {
                report(Error(os_error_text(errno)));
                return false;
            }
        }
        if (auto kept = append_line(journal_fd, changed_text); !kept) {
            report(kept.error());
            return false;
        }
        return true;
    }
};

namespace {

// The queues published now, by their address; each only ever used by the
// thread of its run, so only the list needs the lock.
std::mutex published_mutex;
std::unordered_map<const std::vector<RenameResponse>*, PublishedQueue::State*>& published_queues() {
    static auto* const queues =
        new std::unordered_map<const std::vector<RenameResponse>*, PublishedQueue::State*>;
    return *queues;
}

PublishedQueue::State* published_state(const std::vector<RenameResponse>& queue) {
    std::lock_guard lock(published_mutex);
    auto found = published_queues().find(&queue);
    return found == published_queues().end() ? nullptr : found->second;
}

std::optional<std::size_t> index_of_key(const std::vector<RenameResponse>& queue,
                                        const PublishedQueue::State* published,
                                        const std::string& key) {
    if (published) return published->index_of(key);
    for (std::size_t i = 0; i < queue.size(); ++i)
        if (queue[i].file_name == key) return i;
    return std::nullopt;
}

}  // namespace

PublishedQueue::PublishedQueue(std::vector<RenameResponse>& queue, AppHandle& app) {
    auto state = std::make_unique<State>(
        State{queue, app, {}, {}, 0, QueueText::of(queue), {}, -1, {}, std::nullopt});
    for (std::size_t i = 0; i < queue.size(); ++i) {
        state->first_of_key.emplace(queue[i].file_name, i);
        state->entry_succeeded.push_back(succeeded(queue[i]));
        if (state->entry_succeeded.back()) ++state->succeeded_count;
    }
    std::lock_guard lock(published_mutex);
    if (published_queues().emplace(&queue, state.get()).second) state_ = std::move(state);
}

PublishedQueue::~PublishedQueue() {
    if (!state_) return;
    {
        std::lock_guard lock(published_mutex);
        published_queues().erase(&state_->queue);
    }
    if (state_->journal_fd < 0) return;
    // What it holds is in queue.json (or unrecorded.json) from now on.
    wait_for_queue_file();
    ::close(state_->journal_fd);
    ::unlink(state_->journal.c_str());
}

RenameResponse* find_queue_entry(std::vector<RenameResponse>& queue, const std::string& key) {
    const auto index = index_of_key(queue, published_state(queue), key);
    return index ? &queue[*index] : nullptr;
}

std::string queue_progress_title(const std::vector<RenameResponse>& queue) {
    std::size_t done = 0;
    for (const auto& entry : queue)
        if (succeeded(entry)) ++done;
    return progress_title(done, queue.size());
}

void update_file_state(std::vector<RenameResponse>& queue, bool in_progress, bool success,
                       std::optional<std::string> progress, std::optional<std::string> new_name,
                       std::string error, std::string key, AppHandle& app) {
    PublishedQueue::State* published = published_state(queue);
    const std::optional<std::size_t> index = index_of_key(queue, published, key);
    if (index) {
        RenameResponse& entry = queue[*index];
        entry.rename_in_progress = in_progress;
        entry.success = success;
        entry.error = std::move(error);
        entry.new_file_name = new_name ? std::move(*new_name) : std::string();
        entry.progress = std::move(progress);
    }

    const std::shared_ptr<const QueueText> whole =
        published ? (index ? published->changed(*index) : published->current)
                  : QueueText::of(queue);
    if (auto sent = app.emit_payload(k_rename_selected_files_event, whole); !sent)
        report(sent.error());

    if (whole->all_succeeded()) {
        // Its entries are still to be recorded: kept beside it until the run has.
        keep_unrecorded_entries(app, queue);
        delete_queue_file(app);
    } else if (auto file = published ? published->queue_file() : queue_file_of(app); !file) {
        report(file.error());
    } else {
        queue_file_writer().write(std::move(*file), whole);
    }
    // A renamed file is on disk before the run goes on, so a process killed
    // from now on leaves it for the next start to record.
    if (index && success && !(published && published->keep_in_journal())) wait_for_queue_file();

    update_progress_tray(app, whole->title());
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
