// The timer service's deadline queue: an indexed binary min-heap of items by deadline. Each item
// keeps its place in the heap, so a timer is removed or moved by itself in O(log n). Deadlines
// are on one of two clocks: the monotonic one in nanoseconds, or the tests' manual clock in
// milliseconds, compared across its wrap. Equal deadlines keep the order the items were given.
#pragma once

#include <cstdint>
#include <new>

namespace tavi::winmm {

constexpr uint32_t kNotQueued = ~0u;

struct Deadline {
    uint64_t dueNs;  // monotonic clock
    uint32_t dueMs;  // manual clock
    uint64_t order;  // the earlier item comes first on equal deadlines
};

// `Item` has a `uint32_t queued` member: its place in the heap, or kNotQueued. The queue does not
// own its items. Callers serialise all calls.
template <typename Item>
class DeadlineQueue {
  public:
    // The deadline beside the item, so that the heap's comparisons stay in its own memory.
    struct Entry {
        uint64_t dueNs;
        uint64_t order;
        Item* item;
        uint32_t dueMs;
    };

    DeadlineQueue() = default;
    ~DeadlineQueue() { delete[] heap_; }
    DeadlineQueue(const DeadlineQueue&) = delete;
    DeadlineQueue& operator=(const DeadlineQueue&) = delete;

    uint32_t size() const { return size_; }
    bool manual() const { return manual_; }
    // The earliest entry; the queue must not be empty.
    const Entry& Top() const { return heap_[0]; }

    bool Earlier(const Entry& a, const Entry& b) const {
        if (manual_) {
            int32_t d = static_cast<int32_t>(a.dueMs - b.dueMs);
            if (d != 0) return d < 0;
        } else if (a.dueNs != b.dueNs) {
            return a.dueNs < b.dueNs;
        }
        return a.order < b.order;
    }

    bool IsDue(const Entry& e, uint32_t nowMs, uint64_t nowNs) const {
        if (manual_) return static_cast<int32_t>(nowMs - e.dueMs) >= 0;
        return e.dueNs <= nowNs;
    }

    // Room for `count` entries, so that Push cannot fail. False, and nothing changed, when
    // memory is short.
    bool Reserve(uint32_t count) {
        if (capacity_ >= count) return true;
        uint32_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        while (capacity < count) capacity *= 2;
        Entry* heap = new (std::nothrow) Entry[capacity];
        if (heap == nullptr) return false;
        for (uint32_t i = 0; i < size_; ++i) heap[i] = heap_[i];
        delete[] heap_;
        heap_ = heap;
        capacity_ = capacity;
        return true;
    }

    // Needs the room reserved.
    void Push(Item* item, const Deadline& deadline) {
        Place(size_++, EntryOf(item, deadline));
        SiftUp(size_ - 1);
    }

    // Takes `item` out; nothing when it is not queued.
    void Remove(Item* item) {
        if (item->queued == kNotQueued) return;
        uint32_t i = item->queued;
        item->queued = kNotQueued;
        const Entry last = heap_[--size_];
        if (i == size_) return;
        Place(i, last);
        SiftDown(i);
        SiftUp(last.item->queued);
    }

    // Gives a queued item its new deadline, earlier or later.
    void Move(Item* item, const Deadline& deadline) {
        uint32_t i = item->queued;
        heap_[i] = EntryOf(item, deadline);
        SiftDown(i);
        SiftUp(item->queued);
    }

    // Puts the queue on the deadlines of the clock `manual` says, `deadlineOf(item)` giving each
    // item's deadline on it.
    template <typename DeadlineOf>
    void UseClock(bool manual, DeadlineOf deadlineOf) {
        manual_ = manual;
        for (uint32_t i = 0; i < size_; ++i)
            heap_[i] = EntryOf(heap_[i].item, deadlineOf(heap_[i].item));
        for (uint32_t i = size_ / 2; i-- > 0;) SiftDown(i);
    }

    // Forgets every entry and gives the memory back.
    void Release() {
        delete[] heap_;
        heap_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

  private:
    static Entry EntryOf(Item* item, const Deadline& d) {
        return Entry{d.dueNs, d.order, item, d.dueMs};
    }

    void Place(uint32_t i, const Entry& e) {
        heap_[i] = e;
        e.item->queued = i;
    }

    void SiftUp(uint32_t i) {
        const Entry e = heap_[i];
        while (i > 0) {
            uint32_t parent = (i - 1) / 2;
            if (!Earlier(e, heap_[parent])) break;
            Place(i, heap_[parent]);
            i = parent;
        }
        Place(i, e);
    }

    void SiftDown(uint32_t i) {
        const Entry e = heap_[i];
        for (;;) {
            uint32_t child = 2 * i + 1;
            if (child >= size_) break;
            if (child + 1 < size_ && Earlier(heap_[child + 1], heap_[child])) ++child;
            if (!Earlier(heap_[child], e)) break;
            Place(i, heap_[child]);
            i = child;
        }
        Place(i, e);
    }

    Entry* heap_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    bool manual_ = false;
};

}  // namespace tavi::winmm
