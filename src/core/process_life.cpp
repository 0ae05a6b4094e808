#include "core/process_life.hpp"

namespace quillory {

std::optional<ProcessLife::StepPass> ProcessLife::begin_step() {
    // The end holds the lock exclusively for good once it has it: never wait
    // for it unboundedly, look at the mark in between.
    std::shared_lock pass(steps_, std::defer_lock);
    while (!pass.try_lock_for(std::chrono::milliseconds(20)))
        if (ending()) return std::nullopt;
    if (ending()) return std::nullopt;
    return StepPass(std::move(pass));
}

bool ProcessLife::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

bool ProcessLife::close(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    // Taken exclusively once the passes out are back, and kept: no step starts again.
    return steps_.try_lock_for(timeout);
}

void ProcessLife::add_work_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.insert(folder);
}

void ProcessLife::remove_work_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    folders_.erase(folder);
}

bool ProcessLife::owns_work_folder(const std::filesystem::path& folder) const {
    std::lock_guard lock(mutex_);
    return folders_.contains(folder);
}

std::vector<std::filesystem::path> ProcessLife::work_folders() const {
    std::lock_guard lock(mutex_);
    return {folders_.begin(), folders_.end()};
}

}  // namespace quillory
