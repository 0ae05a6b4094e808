#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quillory {

inline constexpr const char* k_poisoned_lock_text = "poisoned lock: another task failed inside";
inline constexpr std::string_view k_slot_unusable_text = "state slot empty or marked failed: ";

// A shared, mutex-guarded optional value with a failure mark. Copies share one
// mutex and one value. A guard whose scope is left by an exception marks the slot
// failed; later takers still get the lock and see the mark.
template <class T>
class Slot {
    struct Inner {
        std::mutex mutex;
        std::optional<T> value;
        bool failed = false;
    };

public:
    class Guard {
    public:
        explicit Guard(Inner& inner)
            : inner_(&inner),
              lock_(inner.mutex),
              exceptions_at_start_(std::uncaught_exceptions()) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        ~Guard() {
            if (inner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
                inner_->failed = true;
            }
        }

        // True when an earlier holder failed while it held the lock.
        bool failed() const { return inner_->failed; }
        // Marks the slot failed, as a holder that ends abnormally does.
        void mark_failed() { inner_->failed = true; }

        std::optional<T>& value() { return inner_->value; }
        T* get() { return inner_->value ? &*inner_->value : nullptr; }

        void unlock() { lock_.unlock(); }

    private:
        Inner* inner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_start_;
    };

    Slot() : inner_(std::make_shared<Inner>()) {}

    // Blocks until the lock is free.
    Guard lock() const { return Guard(*inner_); }

private:
    std::shared_ptr<Inner> inner_;
};

// The value a guard holds, or an error naming the slot when it is empty or an
// earlier holder failed.
template <class Guard>
auto usable(Guard& guard, std::string_view slot) -> Result<decltype(guard.get())> {
    if (guard.failed() || !guard.get())
        return fail(std::string(k_slot_unusable_text) + std::string(slot));
    return guard.get();
}

}  // namespace quillory
