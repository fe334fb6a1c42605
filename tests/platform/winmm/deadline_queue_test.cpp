// The timer service's deadline queue against a plain sorted list: random pushes, removals, moves
// and clock changes, drained in order, on both clocks and across the manual clock's wrap.
#include "platform/posix/winmm/deadline_queue.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tavi::winmm::Deadline;
using tavi::winmm::DeadlineQueue;
using tavi::winmm::kNotQueued;

struct Item {
    uint32_t queued = kNotQueued;
    Deadline deadline{};
    bool inQueue = false;
};

// The order the queue must give: earliest first on the chosen clock, then the earlier order.
bool Before(const Item* a, const Item* b, bool manual) {
    if (manual) {
        int32_t d = static_cast<int32_t>(a->deadline.dueMs - b->deadline.dueMs);
        if (d != 0) return d < 0;
    } else if (a->deadline.dueNs != b->deadline.dueNs) {
        return a->deadline.dueNs < b->deadline.dueNs;
    }
    return a->deadline.order < b->deadline.order;
}

// Takes every entry off the top and checks that each comes in the expected order.
void DrainInOrder(DeadlineQueue<Item>* queue, std::vector<Item*> expected, bool manual) {
    std::stable_sort(expected.begin(), expected.end(),
                     [manual](const Item* a, const Item* b) { return Before(a, b, manual); });
    ASSERT_EQ(queue->size(), expected.size());
    for (Item* want : expected) {
        ASSERT_GT(queue->size(), 0u);
        Item* got = queue->Top().item;
        ASSERT_EQ(got, want) << "dueMs " << got->deadline.dueMs << " vs " << want->deadline.dueMs;
        EXPECT_EQ(got->queued, 0u) << "the top knows its place";
        queue->Remove(got);
        EXPECT_EQ(got->queued, kNotQueued);
    }
    EXPECT_EQ(queue->size(), 0u);
}

TEST(DeadlineQueue, RandomOperationsKeepDeadlineOrder) {
    struct Row {
        const char* what;
        bool manual;
        uint32_t msBase;  // the manual clock's deadlines lie in [msBase, msBase + 2^20)
    };
    const Row rows[] = {
        {"monotonic clock", false, 0},
        {"manual clock", true, 1000},
        {"manual clock across its wrap", true, 0xFFFFFFFFu - (1u << 19)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE(seed);
            std::mt19937 random(seed);
            std::vector<Item> items(64);
            uint64_t order = 0;
            // Few distinct deadlines, so that ties (broken by order) are common.
            auto fresh = [&]() {
                uint32_t step = random() % 50;
                return Deadline{1000000u + step * 1000u, row.msBase + step * 20000u, ++order};
            };
            DeadlineQueue<Item> queue;
            queue.UseClock(row.manual, [](Item* item) { return item->deadline; });
            for (int op = 0; op < 400; ++op) {
                Item& item = items[random() % items.size()];
                switch (random() % 3) {
                    case 0:
                        if (item.inQueue) break;
                        item.deadline = fresh();
                        ASSERT_TRUE(queue.Reserve(queue.size() + 1));
                        queue.Push(&item, item.deadline);
                        item.inQueue = true;
                        break;
                    case 1:
                        queue.Remove(&item);  // also for an item that is not queued
                        item.inQueue = false;
                        break;
                    case 2:
                        if (!item.inQueue) break;
                        item.deadline = fresh();
                        queue.Move(&item, item.deadline);
                        break;
                }
            }
            std::vector<Item*> expected;
            for (Item& item : items) {
                if (item.inQueue) expected.push_back(&item);
            }
            DrainInOrder(&queue, expected, row.manual);
        }
    }
}

TEST(DeadlineQueue, AChangeOfClockReordersOnTheNewDeadlines) {
    // On the monotonic clock a < b < c; on the manual one c < b < a, a after the wrap.
    Item a, b, c;
    a.deadline = {100, 5, 1};
    b.deadline = {200, 0xFFFFFFF0u, 2};
    c.deadline = {300, 0xFFFFFF00u, 3};
    DeadlineQueue<Item> queue;
    ASSERT_TRUE(queue.Reserve(3));
    for (Item* item : {&c, &a, &b}) queue.Push(item, item->deadline);
    EXPECT_EQ(queue.Top().item, &a);
    queue.UseClock(true, [](Item* item) { return item->deadline; });
    EXPECT_TRUE(queue.manual());
    DrainInOrder(&queue, {&a, &b, &c}, true);
}

TEST(DeadlineQueue, IsDueOnEachClock) {
    Item item;
    DeadlineQueue<Item> queue;
    ASSERT_TRUE(queue.Reserve(1));
    queue.Push(&item, Deadline{5000, 0xFFFFFFFEu, 1});
    EXPECT_FALSE(queue.IsDue(queue.Top(), 0, 4999));
    EXPECT_TRUE(queue.IsDue(queue.Top(), 0, 5000));
    queue.UseClock(true, [](Item*) { return Deadline{5000, 0xFFFFFFFEu, 1}; });
    EXPECT_FALSE(queue.IsDue(queue.Top(), 0xFFFFFFFDu, 0));
    EXPECT_TRUE(queue.IsDue(queue.Top(), 0xFFFFFFFEu, 0));
    EXPECT_TRUE(queue.IsDue(queue.Top(), 3, 0)) << "past the wrap the deadline has passed";
}

TEST(DeadlineQueue, GrowingKeepsEveryEntry) {
    std::vector<Item> items(100);
    DeadlineQueue<Item> queue;
    std::vector<Item*> expected;
    for (size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(queue.Reserve(static_cast<uint32_t>(i + 1)));
        items[i].deadline = Deadline{1000 - i, 0, i};
        queue.Push(&items[i], items[i].deadline);
        expected.push_back(&items[i]);
    }
    DrainInOrder(&queue, expected, false);
}

}  // namespace
