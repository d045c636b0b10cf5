// Events, mutex, threads and the tick of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::Thread;
using platform::ThreadPriority;

// Exercises the platform layer's events, threads, mutex, ticks, local time and thread slots,
// mostly with real threads. The thread procedures take a void pointer to a struct of shared state,
// block or count there, and report through events, atomics or their return value. A wait of 0
// probes a state without blocking, kInfinite is used where a signal is due, and a wait of 20 shows
// that nothing comes. The tick tests replace a process-wide source and hand back nullptr when
// done.
TEST(Event, ManualResetStaysSignalledUntilReset)
{
    Event e(true, false);
    EXPECT_FALSE(e.Wait(0));
    e.Signal();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(e.Wait(0)) << "wait " << i;
    EXPECT_TRUE(e.Wait(kInfinite));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));

    Event initiallySet(true, true);
    EXPECT_TRUE(initiallySet.Wait(0));
    EXPECT_TRUE(initiallySet.Wait(0));
}

TEST(Event, AutoResetSignalWaitsForItsTaker)
{
    Event e(false, false);
    e.Signal(); // nobody waits yet: the signal is kept for the next Wait
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));

    // The initial signal counts as one signal: the first wait uses it up and the second finds
    // none.
    Event initiallySet(false, true);
    EXPECT_TRUE(initiallySet.Wait(0));
    EXPECT_FALSE(initiallySet.Wait(0));

    // Reset also drops a signal that no wait has taken yet.
    e.Signal();
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, TimedWaitReturnsFalseAfterTheTime)
{
    Event e(false, false);
    // Unsigned subtraction below keeps the elapsed time right even if the tick wraps during the
    // wait.
    uint32_t before = platform::GetTickCount();
    EXPECT_FALSE(e.Wait(20));
    // The wait lasted its time (a lower bound; the tick counts whole ms).
    EXPECT_GE(platform::GetTickCount() - before, 19u);
}

// Borrowed pointers only; both threads of TwoWaiters share one instance.
struct Waiter {
    Event* gate;
    std::atomic<int>* released;
    Event* done;
};

unsigned WaitOnGate(void* arg)
{
    Waiter* w = static_cast<Waiter*>(arg);
    w->gate->Wait(kInfinite);
    // Counted before `done` is signalled, so a test woken by `done` reads a count that includes
    // this thread.
    w->released->fetch_add(1);
    w->done->Signal();
    return 0;
}

// Two threads blocked on one gate event; each signals `done` when let through.
class TwoWaiters : public ::testing::Test {
protected:
    void StartOn(bool manualReset)
    {
        // The gate starts unsignalled so that the threads block on it. It and `w` must be filled
        // in before the first Start, since the threads read them at once.
        gate = std::make_unique<Event>(manualReset, false);
        w = Waiter{gate.get(), &released, &done};
        ASSERT_TRUE(a.Start(WaitOnGate, &w, ThreadPriority::Normal));
        ASSERT_TRUE(b.Start(WaitOnGate, &w, ThreadPriority::Normal));
    }
    void JoinBoth()
    {
        EXPECT_TRUE(a.Join(kInfinite));
        EXPECT_TRUE(b.Join(kInfinite));
    }
    std::unique_ptr<Event> gate;
    // Auto-reset, so each wait uses up one report and a later wait cannot succeed on an old one.
    Event done{false, false};
    std::atomic<int> released{0};
    Waiter w{};
    Thread a, b;
};

TEST_F(TwoWaiters, AutoResetReleasesExactlyOne)
{
    StartOn(false);
    // The threads may not have reached the gate yet; an auto-reset event keeps the signal for
    // whichever comes first.
    gate->Signal();
    ASSERT_TRUE(done.Wait(kInfinite));
    EXPECT_EQ(released.load(), 1);
    // The second waiter stays blocked: no further release comes.
    EXPECT_FALSE(done.Wait(20));
    EXPECT_EQ(released.load(), 1);

    // Lets the remaining thread through; without it JoinBoth would wait forever.
    gate->Signal();
    ASSERT_TRUE(done.Wait(kInfinite));
    EXPECT_EQ(released.load(), 2);
    JoinBoth();
}

TEST_F(TwoWaiters, ManualResetReleasesBoth)
{
    StartOn(true);
    gate->Signal();
    JoinBoth();
    // Read after both joins, when both increments are certain to have happened.
    EXPECT_EQ(released.load(), 2);
}

// Both events are manual-reset, so `release` may be signalled before the thread even starts and
// still lets it pass.
struct Blocked {
    Event release{true, false};
    Event finished{true, false};
    std::atomic<bool> ranToEnd{false};
};

unsigned BlockUntilReleased(void* arg)
{
    Blocked* b = static_cast<Blocked*>(arg);
    b->release.Wait(kInfinite);
    // Set before `finished` is signalled, so whoever wakes on that event finds it true.
    b->ranToEnd = true;
    b->finished.Signal();
    return 77;
}

TEST(Thread, JoinTimesOutWhileBlockedAndReturnsTheResultAfterwards)
{
    for (ThreadPriority priority : {ThreadPriority::Normal, ThreadPriority::Low, ThreadPriority::High}) {
        SCOPED_TRACE(static_cast<int>(priority));
        Blocked b;
        Thread t;
        ASSERT_TRUE(t.Start(BlockUntilReleased, &b, priority));
        EXPECT_TRUE(t.Running());
        EXPECT_FALSE(t.Start(BlockUntilReleased, &b, priority)) << "a running thread cannot start again";

        unsigned result = 0;
        // A join that times out must leave the result alone, hence the 0 checked next.
        EXPECT_FALSE(t.Join(20, &result));
        EXPECT_EQ(result, 0u);
        EXPECT_TRUE(t.Running());

        b.release.Signal();
        EXPECT_TRUE(t.Join(kInfinite, &result));
        EXPECT_EQ(result, 77u);
        EXPECT_FALSE(t.Running());
    }
}

TEST(Thread, ThreadThatDidNotEndRunsOnAfterDetachOrDestruction)
{
    for (bool viaDestructor : {false, true}) {
        SCOPED_TRACE(viaDestructor ? "destructor" : "Detach");
        // Declared outside the inner block because the thread outlives `t` and goes on using it.
        Blocked b;
        {
            Thread t;
            ASSERT_TRUE(t.Start(BlockUntilReleased, &b, ThreadPriority::Normal));
            EXPECT_FALSE(t.Join(0));
            if (!viaDestructor) {
                t.Detach();
                EXPECT_FALSE(t.Running());
            }
        }
        // Not killed: it still finishes its work when released.
        b.release.Signal();
        EXPECT_TRUE(b.finished.Wait(kInfinite));
        EXPECT_TRUE(b.ranToEnd);
    }
}

TEST(Thread, ThreadCanBeStartedAgainAfterItWasJoined)
{
    Blocked first;
    first.release.Signal();
    Thread t;
    ASSERT_TRUE(t.Start(BlockUntilReleased, &first, ThreadPriority::Normal));
    ASSERT_TRUE(t.Join(kInfinite));
    Blocked second;
    second.release.Signal();
    EXPECT_TRUE(t.Start(BlockUntilReleased, &second, ThreadPriority::Normal));
    unsigned result = 0;
    EXPECT_TRUE(t.Join(kInfinite, &result));
    EXPECT_EQ(result, 77u);
    // Tried after the join, so the refusal is due to the null procedure and not to a running
    // thread.
    EXPECT_FALSE(t.Start(nullptr, nullptr, ThreadPriority::Normal));
}

struct Counter {
    platform::Mutex mutex;
    long value = 0;
};

// Each round adds 2: one under both locks, one under the outer lock alone.
unsigned CountUnderLock(void* arg)
{
    Counter* c = static_cast<Counter*>(arg);
    for (int i = 0; i < 2000; ++i) {
        platform::MutexLock outer(c->mutex);
        {
            platform::MutexLock inner(c->mutex); // the owner may lock again
            ++c->value;
        }
        // Still held: the inner unlock only undid the inner lock.
        const long seen = c->value;
        // Invites the other thread in between the read and the write. Had the inner unlock freed
        // the mutex, that thread's additions would be overwritten by seen + 1 and the total would
        // fall short.
        std::this_thread::yield();
        c->value = seen + 1;
    }
    return 0;
}

TEST(Mutex, ExcludesOtherThreadsAndLetsItsOwnerLockAgain)
{
    Counter c;
    Thread a, b;
    ASSERT_TRUE(a.Start(CountUnderLock, &c, ThreadPriority::Normal));
    ASSERT_TRUE(b.Start(CountUnderLock, &c, ThreadPriority::Normal));
    EXPECT_TRUE(a.Join(kInfinite));
    EXPECT_TRUE(b.Join(kInfinite));
    // 2 threads x 2000 rounds x 2 additions.
    EXPECT_EQ(c.value, 8000);
}

uint32_t g_fakeTick = 0;
uint32_t FakeTick()
{
    return g_fakeTick;
}

TEST(Tick, WrapsAsUnsignedThirtyTwoBitsThroughTheSource)
{
    platform::SetTickSource(FakeTick);
    g_fakeTick = 0xFFFFFFF0u;
    uint32_t before = platform::GetTickCount();
    // 0xFFFFFFF0 + 0x20 is 0x100000010, cut to 0x10 in 32 bits; the unsigned difference is still
    // 0x20.
    g_fakeTick += 0x20u; // past the wrap
    uint32_t after = platform::GetTickCount();
    platform::SetTickSource(nullptr);

    EXPECT_EQ(before, 0xFFFFFFF0u);
    EXPECT_EQ(after, 0x10u);
    EXPECT_EQ(after - before, 0x20u);
}

TEST(Tick, TheCoarseTickFollowsTheTickAndItsSource)
{
    platform::SetTickSource(nullptr);
    for (int i = 0; i < 1000; ++i) {
        // Read before the fine tick: a coarse value ahead of it would make the unsigned difference
        // wrap to a huge number and fail the check.
        const uint32_t coarse = platform::GetCoarseTickCount();
        const uint32_t fine = platform::GetTickCount();
        // Never ahead, and only a clock tick behind.
        ASSERT_LT(fine - coarse, 100u) << "coarse " << coarse << " fine " << fine;
    }
    platform::SetTickSource(FakeTick);
    g_fakeTick = 12345u;
    EXPECT_EQ(platform::GetCoarseTickCount(), 12345u);
    platform::SetTickSource(nullptr);
}

#ifndef _WIN32
TEST(Tick, SystemTickIsTheMonotonicClockInMillisecondsTruncated)
{
    platform::SetTickSource(nullptr);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Computed in 64 bits and only then cut to 32, as the tick is. 5 s and 7999999 ns give 5007.
    uint32_t expected = static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
    // Read after the clock, so it cannot be smaller; the bound of 1000 leaves room for the thread
    // being held up between the two reads.
    uint32_t tick = platform::GetTickCount();
    EXPECT_LT(tick - expected, 1000u) << "tick " << tick << " clock " << expected;
}
#endif

TEST(LocalTime, FieldsAreInTheirRanges)
{
    platform::LocalTime t = platform::GetLocalTime();
    EXPECT_GE(t.year, 2000);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12);
    EXPECT_TRUE(t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
    EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
    // 60 allows for a leap second.
    EXPECT_TRUE(t.second >= 0 && t.second <= 60);
    EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
}

} // namespace

namespace {

// Each thread sees its own pointer, null until it sets one, and two slots
// do not share values.
TEST(ThreadSlot, EveryThreadHasItsOwnPointerInEachSlot)
{
    platform::ThreadSlot a, b;
    EXPECT_EQ(a.Get(), nullptr);
    int mainValue = 0, other = 0;
    ASSERT_TRUE(a.Set(&mainValue));
    EXPECT_EQ(a.Get(), &mainValue);
    EXPECT_EQ(b.Get(), nullptr);

    constexpr int kThreads = 4;
    int values[kThreads] = {};
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The main thread has already set `a`, so a value shared between threads would show
            // here.
            if (a.Get() != nullptr || b.Get() != nullptr)
                ++faults;
            for (int round = 0; round < 1000; ++round) {
                // `a` gets a different address in each thread and `b` the same one in all; only
                // the addresses matter, the ints are never written.
                if (!a.Set(&values[t]) || !b.Set(&other))
                    ++faults;
                if (a.Get() != &values[t] || b.Get() != &other)
                    ++faults;
            }
            // Clearing one slot must leave the other slot's pointer in place.
            a.Set(nullptr);
            if (a.Get() != nullptr || b.Get() != &other)
                ++faults;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0);
    // The main thread's pointers are untouched by what the workers set and cleared.
    EXPECT_EQ(a.Get(), &mainValue);
    EXPECT_EQ(b.Get(), nullptr);
    a.Set(nullptr);
}

} // namespace
