#include "rename/rename_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/file_io.hpp"
#include "platform/lazy_libraries.hpp"
#include "rename/base64.hpp"
#include "rename/document_branch.hpp"
#include "rename/image_header.hpp"
#include "rename/left_queue.hpp"
#include "rename/path_parts.hpp"
#include "rename/queue_state.hpp"
#include "rename/rename_on_disk.hpp"
#include "rename/service_request.hpp"
#include "rename/service_settings.hpp"

namespace quillory {

namespace {

// Set by the entry or a test: see set_video_branch.
std::atomic<VideoBranchFn> video_branch{nullptr};

enum class StopTest { go_on, stop };

// Only the exact text "stop" asks for a stop; the file is then emptied.
Result<StopTest> test_stop_file(AppHandle& app) {
    auto dir = app.app_data_dir();
    if (!dir) return StopTest::go_on;
    const std::string path = (*dir / k_stop_file_name).string();
    auto text = read_whole_file(path, k_max_preference_bytes);
    if (!text || *text != k_stop_word) return StopTest::go_on;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(os_error_text(errno));
    ::close(fd);
    return StopTest::stop;
}

Result<void> carry_out_stop(AppHandle& app, const std::vector<RenameResponse>& queue) {
    update_progress_tray(app, k_queue_progress_idle);
    // What was renamed before the stop is still to be recorded.
    keep_unrecorded_entries(app, queue);
    delete_queue_file(app);
    if (auto sent = app.emit(k_queue_cleared_event, Json()); !sent) return sent;
    return app.emit(k_rename_selected_files_event, Json::array());
}

// The answer's texts go into the queue entry with its success: what the
// history needs of a renamed file when the run cannot record it.
void carry_answer_texts(std::vector<RenameResponse>& queue, const std::string& path,
                        const RenameResponse& answer) {
    RenameResponse* entry = find_queue_entry(queue, path);
    if (!entry) return;
    entry->ocr_texts = answer.ocr_texts;
    entry->image_understanding = answer.image_understanding;
    entry->keywords = answer.keywords;
}

// One image: its content, the request, then the rename. An image whose header
// gives no pixel size fails alone; the other errors of its content end the run.
Result<void> handle_image(const std::string& path, RunState& run) {
    auto content = gather_image(path, run.links);
    if (!content) return std::unexpected(std::move(content.error()));
    if (content->header_error) {
        mark_entry_failed(path, *content->header_error, run);
        return {};
    }

    update_file_state(run.queue, true, false, std::nullopt, std::nullopt, "", path, run.app);
    auto answer = rename_image_req(run.app, content->file_name, content->base64, content->metadata);
    if (!answer) {
        mark_entry_failed(path, answer.error(), run);
        return {};
    }
    return finish_renamed_file(path, std::move(*answer), run);
}

}  // namespace

Result<FileKind> file_kind(std::string_view path) {
    const auto extension = path_extension(path);
    if (!extension) return fail(std::string(k_file_name_not_found));
    if (!is_valid_utf8(*extension)) return fail(std::string(k_file_name_not_utf8));
    const std::string lower = ascii_lower(*extension);
    if (lower == "pdf" || lower == "docx" || lower == "xlsx") return FileKind::document;
    if (lower == "mov" || lower == "mp4" || lower == "webm") return FileKind::video;
    return FileKind::image;
}

Result<ImageContent> gather_image(const std::string& path, LinkRule links) {
    auto bytes = read_whole_file(path, k_max_image_bytes, links);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!crypto_library().loaded())
        return fail("the image cannot be encoded: " + crypto_library().failure());
    ImageContent content;
    content.base64 = encode_base64(*bytes);

    auto file_name = get_file_name_from_full_path(path);
    if (!file_name) return std::unexpected(std::move(file_name.error()));
    content.file_name = std::move(*file_name);

    auto created = read_file_created_at(path);
    if (!created) return std::unexpected(std::move(created.error()));
    content.metadata.file_created_at = std::move(*created);

    auto size = read_pixel_size(*bytes);
    if (!size) {
        content.header_error = std::move(size.error());
        return content;
    }
    content.metadata.image_dimension = format_image_dimension(*size);
    return content;
}

ImageRequestBody image_request_body(const std::string& file_name,
                                    const std::optional<std::string>& prompt,
                                    std::string_view base64, const Json& api_config,
                                    const FileMetadata& metadata) {
    ImageRequestBody body;
    body.head =
        "{\"file_name\":" + to_compact_json(Json(file_name)) +
        ",\"file_rename_preference_prompt\":" + to_compact_json(prompt ? Json(*prompt) : Json()) +
        ",\"base64\":\"";
    body.base64 = base64;
    body.tail = "\",\"api_config\":" + to_compact_json(api_config) +
                ",\"meta\":" + to_compact_json(to_json(metadata)) + "}";
    return body;
}

Result<RenameResponse> rename_image_req(AppHandle& app, const std::string& file_name,
                                        const std::string& base64, const FileMetadata& metadata) {
    auto body = image_request_of_settings(app, file_name, base64, metadata);
    if (!body) return std::unexpected(std::move(body.error()));
    auto answer = send_req_api(app, k_rename_path, body->pieces());
    if (!answer) return std::unexpected(std::move(answer.error()));

    return rename_response_of_answer(app, *answer);
}

Result<ImageRequestBody> image_request_of_settings(const AppHandle& app,
                                                   const std::string& file_name,
                                                   std::string_view base64,
                                                   const FileMetadata& metadata) {
    auto prompt = get_custom_prompt_from_disk(app);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    auto keys = get_api_keys_from_disk(app);
    if (!keys) return std::unexpected(std::move(keys.error()));
    return image_request_body(file_name, *prompt, base64, *keys ? to_json(**keys) : Json(),
                              metadata);
}

Result<void> finish_renamed_file(const std::string& path, RenameResponse answer, RunState& run,
                                 const KindSteps& steps) {
    // The end of the process waits for this step to be published, and stops the
    // run here once it has begun.
    auto pass = run.app.life().begin_step();
    if (!pass) return fail(std::string(k_process_ending));
    auto renamed = run.folder && *run.folder ? rename_file(*run.folder, path, answer.new_file_name)
                                             : rename_file(path, answer.new_file_name);
    if (!renamed) {
        std::cerr << k_rename_error_prefix << renamed.error().report() << std::endl;
        if (steps.after_failed_rename) steps.after_failed_rename();
        mark_entry_failed(path, renamed.error(), run);
        return {};
    }
    carry_answer_texts(run.queue, path, answer);
    // Kept on disk by the update, for the next start to record should the
    // process be killed from now on.
    update_file_state(run.queue, false, true, std::nullopt, *renamed, "", path, run.app);

    auto name = get_file_name_from_full_path(*renamed);
    if (!name) return std::unexpected(std::move(name.error()));
    answer.old_file_full_path = path;
    answer.new_file_name = std::move(*name);
    answer.new_file_full_path = std::move(*renamed);
    if (steps.after_renamed) steps.after_renamed(answer);
    run.results.push_back(std::move(answer));
    return {};
}

void mark_entry_failed(const std::string& path, const Error& error, RunState& run) {
    update_file_state(run.queue, false, false, std::nullopt, std::nullopt, error.message(), path,
                      run.app);
}

void set_video_branch(VideoBranchFn branch) { video_branch.store(branch); }

Result<void> notify_and_mark_failed(const std::string& path, const Error& error, RunState& run) {
    if (auto sent = run.app.emit(k_notification_event, Json(error.message())); !sent) return sent;
    mark_entry_failed(path, error, run);
    return {};
}

namespace {

// Work handed off the run's thread, one job at a time: while the run waits for
// the service's answer on one image, the lane renames the image before it and
// reads the one after it. The requests stay on the run's thread: on a lane of
// their own, a thread's waking would lie between every answer and the next
// request.
class WorkLane {
public:
    using Job = std::packaged_task<Result<void>()>;

    WorkLane() : thread_([this] { serve(); }) {}
    WorkLane(const WorkLane&) = delete;
    WorkLane& operator=(const WorkLane&) = delete;
    // Waits for a job under way.
    ~WorkLane() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Hands over the next job once the one before is over.
    std::future<Result<void>> send(std::function<Result<void>()> work) {
        Job job(std::move(work));
        auto done = job.get_future();
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        changed_.notify_all();
        return done;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return closing_ || job_.valid(); });
            if (!job_.valid()) return;
            Job job = std::move(job_);
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Job job_;
    bool closing_ = false;
    std::thread thread_;
};

// An image whose exchange with the service is over: its answer is read and
// the image renamed once the next image's request is on its way.
struct AnsweredImage {
    std::string path;
    UniqueFd folder;
    Result<ServiceAnswer> exchanged;
};

// The answer as rename_image_req gives it, from an exchange made apart.
Result<RenameResponse> response_of_exchange(AppHandle& app, Result<ServiceAnswer> exchanged) {
    if (!exchanged) return std::unexpected(std::move(exchanged.error()));
    if (auto sent = notify_failed_status(app, *exchanged); !sent)
        return std::unexpected(std::move(sent.error()));
    return rename_response_of_answer(app, *exchanged);
}

Result<void> finish_answered(std::optional<AnsweredImage>& answered, RunState& run) {
    if (!answered) return {};
    AnsweredImage image = std::move(*answered);
    answered.reset();
    auto response = response_of_exchange(run.app, std::move(image.exchanged));
    if (!response) {
        mark_entry_failed(image.path, response.error(), run);
        return {};
    }
    run.folder = &image.folder;
    auto finished = finish_renamed_file(image.path, std::move(*response), run);
    run.folder = nullptr;
    return finished;
}

std::optional<struct stat> file_status(const std::string& path, LinkRule links) {
    struct stat status {};
    const int done =
        links == LinkRule::refuse ? ::lstat(path.c_str(), &status) : ::stat(path.c_str(), &status);
    if (done != 0) return std::nullopt;
    return status;
}

bool same_file_unchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// An image read with its folder held, and how its path stood before the read.
struct ReadImage {
    std::string path;
    std::optional<struct stat> before;
    UniqueFd folder;
    Result<ImageContent> content;
};

ReadImage read_image(const std::string& path, LinkRule links) {
    // A braced list runs in order: the status is taken before the read.
    return {path, file_status(path, links), hold_parent_folder(path).value_or(UniqueFd()),
            gather_image(path, links)};
}

// The image at path at its turn: what was read ahead of it, while its path
// still leads to that file unchanged since before the read, else read now.
ReadImage image_at_turn(const std::string& path, std::optional<ReadImage>& ahead, LinkRule links) {
    std::optional<ReadImage> taken = std::move(ahead);
    ahead.reset();
    if (taken && taken->path == path && taken->content && taken->before) {
        const auto now = file_status(path, links);
        if (now && same_file_unchanged(*taken->before, *now)) return std::move(*taken);
    }
    return read_image(path, links);
}

// One image's turn, overlapped with its neighbours: its request goes out while
// the lane reads the answer of the image before it, renames that image and
// reads the next one. False when the turn must go as the other kinds go, one
// step after the other: the image failed to read or has no pixel size (it is
// read again then, after the rename before it).
class OverlappedImages {
public:
    OverlappedImages(RunState& run, const std::vector<std::string>& paths)
        : run_(run), paths_(paths) {}

    Result<bool> turn(std::size_t index) {
        const std::string& path = paths_[index];
        // The rename before would take this file's name from under its request.
        if (answered_ && answered_->path == path) return false;
        ReadImage image = image_at_turn(path, ahead_, run_.links);
        if (!image.content || image.content->header_error) return false;

        auto body = image_request_of_settings(run_.app, image.content->file_name,
                                              image.content->base64, image.content->metadata);
        if (!body) {
            if (auto finished = finish(); !finished)
                return std::unexpected(std::move(finished.error()));
            mark_in_progress(path);
            mark_entry_failed(path, body.error(), run_);
            return true;
        }

        // The lane owns the run's state until its job is over. The queue goes
        // through the states it goes through when turns do not overlap: the
        // image before is renamed before this one is in progress.
        if (!lane_) lane_.emplace();
        auto done = lane_->send([this, index, &path]() -> Result<void> {
            if (auto finished = finish(); !finished) return finished;
            mark_in_progress(path);
            read_ahead(index + 1);
            return {};
        });
        auto exchanged =
            exchange_with_service(k_rename_path, body->pieces(), run_.app.service_endpoint());
        if (auto finished = done.get(); !finished)
            return std::unexpected(std::move(finished.error()));

        answered_ = AnsweredImage{path, std::move(image.folder), std::move(exchanged)};
        return true;
    }

    // Whatever comes next that is not an overlapped turn, the last answered image
    // is renamed first, as though the turns had not overlapped.
    Result<void> finish() { return finish_answered(answered_, run_); }

private:
    void mark_in_progress(const std::string& path) {
        update_file_state(run_.queue, true, false, std::nullopt, std::nullopt, "", path, run_.app);
    }

    void read_ahead(std::size_t index) {
        if (index >= paths_.size()) return;
        const std::string& path = paths_[index];
        auto kind = file_kind(path);
        if (!kind || *kind != FileKind::image || path == paths_[index - 1]) return;
        ahead_ = read_image(path, run_.links);
    }

    RunState& run_;
    const std::vector<std::string>& paths_;
    std::optional<AnsweredImage> answered_;
    std::optional<ReadImage> ahead_;
    // Last, so that it is gone first: a job under way uses the members above.
    std::optional<WorkLane> lane_;
};

Result<std::vector<RenameResponse>> run_files(const std::vector<std::string>& paths,
                                              std::vector<RenameResponse>& queue, AppHandle& app,
                                              LinkRule links) {
    std::vector<RenameResponse> results;
    RunState run{queue, results, app};
    run.links = links;
    OverlappedImages images(run, paths);
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        const bool ending = app.life().ending();
        auto stop = ending ? Result<StopTest>(StopTest::go_on) : test_stop_file(app);
        auto kind = file_kind(path);
        if (!ending && stop && *stop == StopTest::go_on && kind && *kind == FileKind::image) {
            auto overlapped = images.turn(index);
            if (!overlapped) return std::unexpected(std::move(overlapped.error()));
            if (*overlapped) continue;
        }

        if (auto finished = images.finish(); !finished)
            return std::unexpected(std::move(finished.error()));
        if (ending) return fail(std::string(k_process_ending));
        if (!stop) return std::unexpected(std::move(stop.error()));
        if (*stop == StopTest::stop) {
            if (auto done = carry_out_stop(app, queue); !done)
                return std::unexpected(std::move(done.error()));
            break;
        }
        if (!kind) return std::unexpected(std::move(kind.error()));
        const UniqueFd folder = hold_parent_folder(path).value_or(UniqueFd());
        run.folder = &folder;
        Result<void> handled;
        switch (*kind) {
            case FileKind::document:
                handled = run_document_branch(path, run);
                break;
            case FileKind::video:
                if (VideoBranchFn branch = video_branch.load()) {
                    handled = branch(path, run);
                } else {
                    handled = fail(std::string(k_no_video_branch));
                }
                break;
            case FileKind::image:
                handled = handle_image(path, run);
                break;
        }
        run.folder = nullptr;
        if (!handled) return std::unexpected(std::move(handled.error()));
    }
    if (auto finished = images.finish(); !finished)
        return std::unexpected(std::move(finished.error()));
    return results;
}

}  // namespace

Result<std::vector<RenameResponse>> get_new_names_gpt(const std::vector<std::string>& paths,
                                                      std::vector<RenameResponse>& queue,
                                                      AppHandle& app, LinkRule links) {
    Result<std::vector<RenameResponse>> results;
    {
        PublishedQueue published(queue, app);
        results = run_files(paths, queue, app, links);
    }
    // However the run ends, queue.json holds its last update when it returns.
    wait_for_queue_file();
    return results;
}

}  // namespace quillory
