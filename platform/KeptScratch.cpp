#include "platform/KeptScratch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The head before every block: its capacity, in a slot as large as malloc's
// alignment so that the bytes after it keep that alignment.
union Head {
    size_t capacity;
    std::max_align_t align;
};

// Whoever takes a block out of the slot (exchange) owns it alone.
std::atomic<Head*> g_kept{nullptr};

Head* HeadOf(void* block) { return static_cast<Head*>(block) - 1; }

// The small block: while kept, its first word holds its capacity (the block
// has no head, so that a caller may free a block it was handed).
std::atomic<void*> g_small{nullptr};

static_assert(kKeptSmallBytes >= sizeof(size_t), "a kept small block holds its capacity");

} // namespace

void* TakeScratch(size_t bytes, size_t* capacity)
{
    if (bytes == 0)
        bytes = 1;
    if (Head* head = g_kept.exchange(nullptr, std::memory_order_acquire)) {
        if (head->capacity >= bytes) {
            *capacity = head->capacity;
            return head + 1;
        }
        // Too small for this one, but maybe not for the next: kept unless
        // another block came meanwhile.
        Head* none = nullptr;
        if (!g_kept.compare_exchange_strong(none, head, std::memory_order_release, std::memory_order_relaxed))
            std::free(head);
    }
    *capacity = 0;
    if (bytes > SIZE_MAX - sizeof(Head))
        return nullptr;
    Head* head = static_cast<Head*>(std::malloc(sizeof(Head) + bytes));
    if (!head)
        return nullptr;
    head->capacity = bytes;
    *capacity = bytes;
    return head + 1;
}

void GiveScratch(void* block, size_t capacity)
{
    if (!block)
        return;
    Head* head = HeadOf(block);
    head->capacity = capacity;
    if (capacity > kKeptScratchBytes) {
        std::free(head);
        return;
    }
    Head* old = g_kept.exchange(head, std::memory_order_acq_rel);
    if (!old)
        return;
    if (old->capacity <= capacity) {
        std::free(old);
        return;
    }
    // The block that was kept is the larger: it goes back, and whatever is
    // in the slot now (this block, another thread's, or nothing) is freed.
    std::free(g_kept.exchange(old, std::memory_order_acq_rel));
}

void ReleaseKeptScratch()
{
    std::free(g_kept.exchange(nullptr, std::memory_order_acquire));
    std::free(g_small.exchange(nullptr, std::memory_order_acquire));
}

void* TakeSmallZeroed(size_t bytes)
{
    if (bytes == 0)
        bytes = 1;
    if (bytes <= kKeptSmallBytes) {
        if (void* block = g_small.exchange(nullptr, std::memory_order_acquire)) {
            size_t capacity;
            std::memcpy(&capacity, block, sizeof capacity);
            if (capacity >= bytes) {
                std::memset(block, 0, bytes);
                return block;
            }
            GiveSmall(block, capacity);
        }
    }
    return std::calloc(1, bytes);
}

void GiveSmall(void* block, size_t capacity)
{
    if (!block)
        return;
    if (capacity < sizeof(size_t) || capacity > kKeptSmallBytes) {
        std::free(block);
        return;
    }
    std::memcpy(block, &capacity, sizeof capacity);
    void* none = nullptr;
    if (!g_small.compare_exchange_strong(none, block, std::memory_order_release, std::memory_order_relaxed))
        std::free(block);
}

size_t KeptSmallCapacity()
{
    void* block = g_small.exchange(nullptr, std::memory_order_acquire);
    if (!block)
        return 0;
    size_t capacity;
    std::memcpy(&capacity, block, sizeof capacity);
    GiveSmall(block, capacity);
    return capacity;
}

size_t KeptScratchCapacity()
{
    Head* head = g_kept.exchange(nullptr, std::memory_order_acquire);
    if (!head)
        return 0;
    const size_t capacity = head->capacity;
    GiveScratch(head + 1, capacity);
    return capacity;
}

} // namespace platform
