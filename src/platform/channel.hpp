#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillory {

// An unbounded first-in-first-out channel between threads. It closes when the
// last Sender is gone or when the receiving side closes it; messages sent before
// the last sender went are still received, messages sent after a close are dropped.
template <class T>
class Channel {
    struct Inner {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> messages;
        int senders = 0;
        bool closed = false;
    };

public:
    class Sender {
    public:
        explicit Sender(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {
            std::lock_guard lock(inner_->mutex);
            ++inner_->senders;
        }
        Sender(const Sender& other) : Sender(other.inner_) {}
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(const Sender&) = delete;
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (!inner_) return;
            std::lock_guard lock(inner_->mutex);
            if (--inner_->senders == 0) inner_->ready.notify_all();
        }

        // False when the channel is closed; the message is then dropped.
        bool send(T message) const {
            std::lock_guard lock(inner_->mutex);
            if (inner_->closed) return false;
            inner_->messages.push_back(std::move(message));
            inner_->ready.notify_one();
            return true;
        }

    private:
        std::shared_ptr<Inner> inner_;
    };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

        // Blocks until a message comes; none once the channel is closed and, when
        // the senders went, every message sent before has been taken.
        std::optional<T> receive() const {
            std::unique_lock lock(inner_->mutex);
            inner_->ready.wait(lock, [this] {
                return inner_->closed || !inner_->messages.empty() || inner_->senders == 0;
            });
            if (inner_->closed || inner_->messages.empty()) return std::nullopt;
            T message = std::move(inner_->messages.front());
            inner_->messages.pop_front();
            return message;
        }

        // Wakes a blocked receive, which then answers none; pending messages are dropped.
        // Safe from any thread.
        void close() const {
            std::lock_guard lock(inner_->mutex);
            inner_->closed = true;
            inner_->messages.clear();
            inner_->ready.notify_all();
        }

    private:
        std::shared_ptr<Inner> inner_;
    };

    static std::pair<Sender, Receiver> make() {
        auto inner = std::make_shared<Inner>();
        return {Sender(inner), Receiver(inner)};
    }
};

}  // namespace quillory
