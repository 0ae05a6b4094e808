#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

namespace quillory {

// What the end of the process must know of the work in progress: a gate that
// every step changing a user's file holds until the step is published, which
// the end closes once, and the work folders of the runs in progress, which the
// end removes and the start-up sweep keeps. Thread-safe; never reopens.
class ProcessLife {
public:
    // Held while one step runs; the end waits for every pass given out.
    class StepPass {
    public:
        explicit StepPass(std::shared_lock<std::shared_timed_mutex> lock)
            : lock_(std::move(lock)) {}

    private:
        std::shared_lock<std::shared_timed_mutex> lock_;
    };

    // A pass for one step, or none once the end has begun: the caller stops there.
    std::optional<StepPass> begin_step();
    bool ending() const;
    // Refuses every later step and waits up to timeout for the steps in
    // progress; false when some were still running then.
    bool close(std::chrono::milliseconds timeout);

    // Registered before the folder is made and removed after it is gone, so a
    // sweep that lists temp/ first and asks here second never takes a live one.
    void add_work_folder(const std::filesystem::path& folder);
    void remove_work_folder(const std::filesystem::path& folder);
    bool owns_work_folder(const std::filesystem::path& folder) const;
    std::vector<std::filesystem::path> work_folders() const;

private:
    mutable std::mutex mutex_;
    bool ending_ = false;
    std::set<std::filesystem::path> folders_;
    std::shared_timed_mutex steps_;
};

}  // namespace quillory
