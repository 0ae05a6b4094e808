#pragma once

#include <functional>
#include <string>
#include <thread>

namespace quillory {

// A task on a thread of its own. join() waits until it is over; dropping the handle
// without joining lets the task run on by itself (a tray click's rename, say).
class Task {
public:
    Task() = default;
    explicit Task(std::thread thread) : thread_(std::move(thread)) {}
    Task(Task&&) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        return *this;
    }
    ~Task() {
        if (thread_.joinable()) thread_.detach();
    }

    bool joinable() const { return thread_.joinable(); }
    void join() { thread_.join(); }

private:
    std::thread thread_;
};

// Runs work on a thread of its own and returns at once. An exception that ends the
// work is written to standard error; the slot guards the work held at that moment
// mark their slots failed.
Task spawn_task(std::string name, std::function<void()> work);

}  // namespace quillory
