/*
 * Tests EventOutbox, which queues named events for a taker and hands them over in batches. Names
 * given to the constructor are snapshots: while waiting, a newer snapshot pushed directly behind
 * an older one replaces it, and all other events stay in order. take hands over everything
 * waiting, but only once the previous batch has been acknowledged in full; forget_handed_over
 * drops that requirement for a new taker. A payload may be an EventPayload object whose text is
 * made only when needed.
 */
#include "shell/event_outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace quillory {
namespace {

// The only snapshot name in these tests, passed to each outbox's constructor.
constexpr const char* k_snapshot = "rename-selected-files";

// The batch as "name=payload" texts.
std::vector<std::string> texts(const std::vector<EventOutbox::Event>& batch) {
    std::vector<std::string> out;
    // e.text() makes the payload's text, which counts as a use for CountedPayload.
    for (const auto& e : batch) out.push_back(e.name + "=" + std::string(e.text()));
    return out;
}

TEST(EventOutbox, ABusyTakerGetsTheLatestSnapshotAndEveryOtherEventInOrder) {
    EventOutbox outbox({k_snapshot});
    outbox.push(k_snapshot, "q0");
    // With nothing outstanding, the first take hands over at once.
    EXPECT_EQ(texts(outbox.take()), (std::vector<std::string>{"rename-selected-files=q0"}));

    // While the taker is busy: snapshots give way only to a newer one right
    // behind them; the other events all stay, in order.
    outbox.push(k_snapshot, "q1");
    outbox.push(k_snapshot, "q2");
    outbox.push("notification", "n1");
    outbox.push(k_snapshot, "q3");
    outbox.push("images-added", "2");
    outbox.push("images-added", "3");
    outbox.push(k_snapshot, "q4");
    outbox.push(k_snapshot, "q5");
    EXPECT_TRUE(outbox.take().empty()) << "the last batch is not acknowledged";
    // Eight pushes leave six events: q2 replaced q1, and q5 replaced q4. q3 survives because other
    // events sit between it and q5.
    EXPECT_EQ(outbox.waiting(), 6u);

    outbox.acknowledge(1);
    EXPECT_EQ(texts(outbox.take()),
              (std::vector<std::string>{"rename-selected-files=q2", "notification=n1",
                                        "rename-selected-files=q3", "images-added=2",
                                        "images-added=3", "rename-selected-files=q5"}));
    // q6 arrives while the six-event batch is outstanding, and five acknowledgements do not cover
    // it.
    outbox.push(k_snapshot, "q6");
    outbox.acknowledge(5);
    EXPECT_TRUE(outbox.take().empty()) << "one of the six still unacknowledged";
    outbox.acknowledge(1);
    EXPECT_EQ(texts(outbox.take()), (std::vector<std::string>{"rename-selected-files=q6"}));
}

TEST(EventOutbox, ANewTakerStartsAfreshAndTooManyAcknowledgementsDoNoHarm) {
    EventOutbox outbox({k_snapshot});
    outbox.push("notification", "a");
    ASSERT_EQ(outbox.take().size(), 1u);
    outbox.push("notification", "b");
    outbox.forget_handed_over();
    EXPECT_EQ(texts(outbox.take()), (std::vector<std::string>{"notification=b"}));
    // Ten acknowledgements against one outstanding event leave the outbox able to hand over normal
    // batches.
    outbox.acknowledge(10);
    outbox.push("notification", "c");
    // Two identical notifications both stay, because merging applies only to snapshot names.
    outbox.push("notification", "c");
    EXPECT_EQ(texts(outbox.take()), (std::vector<std::string>{"notification=c", "notification=c"}));
    // The c batch has not been acknowledged, so nothing more is handed over.
    EXPECT_TRUE(outbox.take().empty());
}

// A payload that counts how often its text was made.
class CountedPayload : public EventPayload {
public:
    // Counts every call of text() in an atomic. The counter is mutable because text() is const.
    explicit CountedPayload(std::string text) : text_(std::move(text)) {}
    const std::string& text() const override {
        ++made;
        return text_;
    }
    mutable std::atomic<int> made{0};

private:
    std::string text_;
};

TEST(EventOutbox, PayloadsMadeLaterAreMadeOnlyWhenHandedOverAndKeepTheirPlace) {
    EventOutbox outbox({k_snapshot});
    std::vector<std::shared_ptr<CountedPayload>> queues;
    for (int i = 0; i < 4; ++i)
        queues.push_back(std::make_shared<CountedPayload>("q" + std::to_string(i)));
    outbox.push(k_snapshot, "q-text");
    outbox.push(k_snapshot, queues[0]);
    outbox.push(k_snapshot, queues[1]);
    outbox.push("notification", "n1");
    outbox.push(k_snapshot, queues[2]);
    outbox.push(k_snapshot, "q-after");
    outbox.push(k_snapshot, queues[3]);
    // q-text and queues[0] give way to queues[1], and queues[2] to q-after and then queues[3]. The
    // replaced payloads never have their text made, before or after the hand-over.
    const auto batch = outbox.take();
    EXPECT_EQ(queues[0]->made, 0) << "overtaken before it was handed over";
    EXPECT_EQ(queues[2]->made, 0);
    EXPECT_EQ(texts(batch), (std::vector<std::string>{"rename-selected-files=q1", "notification=n1",
                                                      "rename-selected-files=q3"}));
    EXPECT_EQ(queues[0]->made, 0);
    EXPECT_EQ(queues[2]->made, 0);
}

}  // namespace
}  // namespace quillory
