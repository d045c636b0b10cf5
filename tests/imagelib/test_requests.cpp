// Queued and immediate requests against the loader thread, with the loader
// held inside VFile::Open so that "it is loading ID x right now" is a state
// the test makes.
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "ImageLibFixture.h"

using namespace imagelibtest;

namespace {

class RequestTest : public ImageLibTest {};

std::vector<unsigned> Queue(const ImageLibSnapshot& s)
{
    return s.queue;
}

TEST_F(RequestTest, FirstRequestQueuesLaterRequestCountsTwo)
{
    const unsigned id = ItemID(1);
    Put(id, 3);
    m_gate.Hold(FileNameOf(id));
    EXPECT_EQ(m_pLib->RequestImage(id), 0);
    ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(id)));
    EXPECT_EQ(Queue(Snap()), std::vector<unsigned>{id}) << "the ID leaves the queue only when stored";
    EXPECT_EQ(m_pLib->GetImageRef(id), 0);
    m_gate.Let(FileNameOf(id));
    ASSERT_TRUE(Idle());

    EXPECT_TRUE(Snap().queue.empty());
    EXPECT_EQ(m_pLib->GetImageRef(id), 1) << "the library's own reference";
    EXPECT_EQ(m_pLib->RequestImage(id), 2);
    EXPECT_EQ(m_pLib->RequestImage(id), 3);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 2);
    EXPECT_EQ(m_pLib->GetImageRef(id), 2);

    // The forwarders reach the stored image.
    EXPECT_EQ(m_pLib->GetImageFrameCount(id), 3);
    EXPECT_EQ(m_pLib->GetImageDirCount(id), 1);
    EXPECT_EQ(m_pLib->GetImageFramesPerDir(id, 0), 3);
    ASSERT_NE(m_pLib->GetImageInfo(id), nullptr);
    EXPECT_EQ(m_pLib->GetImageInfo(id)->nWidth, 2);
    IDFrameInfo* frame = m_pLib->GetImageFrame(id, 0, 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->nLeft, 2);
    EXPECT_EQ(frame->nTop, 4);
    EXPECT_NE(frame->pImage, nullptr);
    EXPECT_NE(m_pLib->GetImageDirInfo(id, 0), nullptr);
    EXPECT_EQ(m_pLib->GetImageWord(id), 0);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 1);
}

TEST_F(RequestTest, FirstImmediateLoadCountsTwo)
{
    const unsigned id = ItemID(2);
    Put(id);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 2);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 3) << "a cached image is only counted";
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 1);
}

TEST_F(RequestTest, QueuedIDIsNeitherQueuedTwiceNorSignalledAgain)
{
    const unsigned a = ItemID(1), b = ItemID(2);
    Put(a);
    Put(b);
    m_gate.Hold(FileNameOf(a));
    m_pLib->RequestImage(a);
    ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(a)));
    EXPECT_EQ(m_pLib->RequestImage(b), 0);
    const unsigned signals = Snap().requestSignals;
    EXPECT_EQ(m_pLib->RequestImage(b), 0);
    EXPECT_EQ(m_pLib->RequestImage(a), 0) << "the ID being loaded still stands in the queue";
    ImageLibSnapshot s = Snap();
    EXPECT_EQ(s.queue, (std::vector<unsigned>{a, b}));
    EXPECT_EQ(s.requestSignals, signals);
    m_gate.Let(FileNameOf(a));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(a)), 1);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(b)), 1);
}

// While the loader loads a from the queue, an immediate load of c takes c
// out of the queue, keeps b and d in their order, and is served right after
// a, before b.
TEST_F(RequestTest, ImmediateLoadOfQueuedIDIsServedNextAndKeepsTheOthersOrder)
{
    const unsigned a = ItemID(1), b = ItemID(2), c = ItemID(3), d = ItemID(4);
    for (unsigned id : {a, b, c, d})
        Put(id);
    m_gate.Hold(FileNameOf(a));
    for (unsigned id : {a, b, c, d})
        m_pLib->RequestImage(id);
    ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(a)));

    std::future<int> immediate = std::async(std::launch::async, [&] { return m_pLib->LoadImageImmediate(c); });
    ASSERT_TRUE(Eventually([&] { return Snap().immediateID == c; }));
    EXPECT_EQ(Snap().queue, (std::vector<unsigned>{a, b, d}));
    EXPECT_EQ(immediate.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout)
        << "the immediate load waits for the load in progress";

    m_gate.Let(FileNameOf(a));
    EXPECT_EQ(immediate.get(), 2);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_gate.Order(), (std::vector<std::string>{FileNameOf(a), FileNameOf(c), FileNameOf(b), FileNameOf(d)}));
    for (unsigned id : {a, b, c, d})
        EXPECT_EQ(m_pLib->GetImageRef(id), id == c ? 2 : 1) << std::hex << id;
}

// The immediate load of the ID being loaded from the queue takes over the
// load in progress: the file is read once and the caller is woken by it.
TEST_F(RequestTest, ImmediateLoadOfTheIDBeingLoadedReadsTheFileOnce)
{
    const unsigned a = ItemID(1), b = ItemID(2);
    Put(a);
    Put(b);
    m_gate.Hold(FileNameOf(a));
    m_pLib->RequestImage(a);
    m_pLib->RequestImage(b);
    ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(a)));

    std::future<int> immediate = std::async(std::launch::async, [&] { return m_pLib->LoadImageImmediate(a); });
    ASSERT_TRUE(Eventually([&] { return Snap().immediateID == a; }));
    EXPECT_EQ(Snap().queue, std::vector<unsigned>{b});
    m_gate.Let(FileNameOf(a));
    EXPECT_EQ(immediate.get(), 2);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(a)), 1);
    EXPECT_EQ(m_pLib->GetImageRef(a), 2);
    EXPECT_EQ(m_pLib->GetImageRef(b), 1);
}

TEST_F(RequestTest, ReleaseOfQueuedIDWithdrawsItAndItsLoadIsDestroyed)
{
    const unsigned a = ItemID(1), b = ItemID(2);
    Put(a, 4);
    Put(b);
    m_gate.Hold(FileNameOf(a));
    m_pLib->RequestImage(a);
    m_pLib->RequestImage(b);
    ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(a)));
    EXPECT_EQ(m_pLib->ReleaseImage(a), 0);
    EXPECT_EQ(Snap().queue, std::vector<unsigned>{b});
    m_gate.Let(FileNameOf(a));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Cached(a), nullptr);
    ASSERT_NE(Cached(b), nullptr);
    EXPECT_EQ(Surfaces(), 1) << "the four surfaces of the withdrawn load are gone";
}

TEST_F(RequestTest, ReleaseOfAnIDNotYetLoadedTakesOnlyThatIDOut)
{
    const unsigned a = ItemID(1), b = ItemID(2), c = ItemID(3);
    for (unsigned id : {a, b, c})
        Put(id);
    m_gate.Hold(FileNameOf(a));
    for (unsigned id : {a, b, c})
        m_pLib->RequestImage(id);
    ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(a)));
    EXPECT_EQ(m_pLib->ReleaseImage(b), 0);
    EXPECT_EQ(Snap().queue, (std::vector<unsigned>{a, c}));
    m_gate.Let(FileNameOf(a));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(b)), 0);
    EXPECT_EQ(Cached(b), nullptr);
    EXPECT_NE(Cached(c), nullptr);
}

// Withdrawn while loading and requested again: the first load is kept only
// when the ID stands at the front again by the time the load ends.
TEST_F(RequestTest, WithdrawnAndRequeuedLoadIsKeptOnlyAtTheFront)
{
    struct Case {
        const char* name;
        bool otherQueued; // another ID stands between the withdrawal and the new request
        int opens;        // opens of the withdrawn ID in the end
    };
    const Case cases[] = {
        {"requeued behind another ID: discarded, loaded again", true, 2},
        {"requeued at the front: kept", false, 1},
    };
    unsigned n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned a = ItemID(n++), b = ItemID(n++);
        Put(a);
        Put(b);
        m_gate.Hold(FileNameOf(a));
        m_pLib->RequestImage(a);
        if (c.otherQueued)
            m_pLib->RequestImage(b);
        ASSERT_TRUE(m_gate.WaitArrived(FileNameOf(a)));
        m_pLib->ReleaseImage(a);
        m_pLib->RequestImage(a);
        m_gate.Let(FileNameOf(a));
        ASSERT_TRUE(Idle());
        EXPECT_EQ(m_vfile->OpenCount(FileNameOf(a)), c.opens);
        ASSERT_NE(Cached(a), nullptr);
        EXPECT_EQ(Cached(a)->ref, 1);
        EXPECT_EQ(Surfaces(), c.otherQueued ? 2 : 1);
        // Leave the next case a clean cache.
        FakeClock::Advance(20000);
        m_pLib->Update(0);
        EXPECT_TRUE(Snap().cache.empty());
    }
}

TEST_F(RequestTest, MissingFileIsLoadedOnceAndEveryRequestLogsIt)
{
    AssertionRecorder asserts;
    const unsigned id = ItemID(77);
    EXPECT_EQ(m_pLib->RequestImage(id), 0);
    ASSERT_TRUE(Idle());
    ASSERT_NE(Cached(id), nullptr);
    EXPECT_TRUE(Cached(id)->failed);
    EXPECT_EQ(LogCount(LoadFailedText(id)), 0) << "the first request only queues";

    EXPECT_EQ(m_pLib->RequestImage(id), 0);
    EXPECT_EQ(m_pLib->RequestImage(id), 0);
    EXPECT_EQ(LogCount(LoadFailedText(id)), 2);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 0);
    EXPECT_EQ(LogCount(LoadFailedText(id)), 2) << "the immediate load is silent";
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 1);
    EXPECT_TRUE(asserts.Expressions().empty());

    // Every operation on a failed entry reports it; info and word quietly.
    EXPECT_EQ(m_pLib->ReleaseImage(id), 0);
    EXPECT_EQ(m_pLib->GetImageRef(id), 0);
    EXPECT_EQ(m_pLib->GetImageDirCount(id), 0);
    EXPECT_EQ(m_pLib->GetImageFrameCount(id), 0);
    EXPECT_EQ(m_pLib->GetImageFramesPerDir(id, 0), 0);
    EXPECT_EQ(m_pLib->GetImageFrame(id, 0, 0), nullptr);
    EXPECT_EQ(m_pLib->GetImageDirInfo(id, 0), nullptr);
    EXPECT_EQ(m_pLib->GetImageInfo(id), nullptr);
    EXPECT_EQ(m_pLib->GetImageWord(id), 0);
    EXPECT_EQ(asserts.Count("pimage"), 6);
    EXPECT_EQ(asserts.Expressions().size(), 6u);
}

TEST_F(RequestTest, FirstImmediateLoadOfMissingFileGivesZero)
{
    const unsigned id = ItemID(78);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 0);
    ASSERT_NE(Cached(id), nullptr);
    EXPECT_TRUE(Cached(id)->failed);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 0);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 1);
}

TEST_F(RequestTest, IDZeroReachesNeitherQueueNorImmediateLoad)
{
    AssertionRecorder asserts;
    const unsigned id = ItemID(5);
    Put(id);
    EXPECT_EQ(m_pLib->RequestImage(0), 0);
    EXPECT_EQ(m_pLib->LoadImageImmediate(0), 0) << "returns at once instead of waiting forever";
    ImageLibSnapshot s = Snap();
    EXPECT_TRUE(s.queue.empty());
    EXPECT_EQ(s.immediateID, 0u);
    EXPECT_EQ(asserts.Count("m_ImLoadImgID != 0"), 2);
    EXPECT_EQ(m_pLib->ReleaseImage(0), 0);

    // Nothing is held back behind it.
    m_pLib->RequestImage(id);
    ASSERT_TRUE(Idle());
    EXPECT_EQ(m_pLib->RequestImage(id), 2);
    EXPECT_EQ(asserts.Expressions().size(), 2u);
}

TEST_F(RequestTest, OperationsOnAnUncachedIDAssertWhereTheyMust)
{
    AssertionRecorder asserts;
    const unsigned id = ItemID(9);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 0);
    EXPECT_EQ(m_pLib->GetImageRef(id), 0);
    EXPECT_EQ(m_pLib->GetImageInfo(id), nullptr);
    EXPECT_EQ(m_pLib->GetImageWord(id), 0);
    EXPECT_TRUE(asserts.Expressions().empty());
    EXPECT_EQ(m_pLib->GetImageFrameCount(id), 0);
    EXPECT_EQ(m_pLib->GetImageFrame(id, 0, 0), nullptr);
    EXPECT_EQ(asserts.Count("pimage"), 2);
}

TEST_F(RequestTest, ReleaseStopsAtZeroAndTheNextRequestReloads)
{
    const unsigned id = ItemID(6);
    Put(id);
    EXPECT_EQ(m_pLib->LoadImageImmediate(id), 2);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 1);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 0);
    EXPECT_EQ(m_pLib->ReleaseImage(id), 0);
    ASSERT_NE(Cached(id), nullptr);
    EXPECT_EQ(Cached(id)->ref, 0);

    // The next request that finds it loads it again, on the host thread.
    EXPECT_EQ(m_pLib->RequestImage(id), 1);
    EXPECT_EQ(m_vfile->OpenCount(FileNameOf(id)), 2);
    EXPECT_EQ(Surfaces(), 1);
}

TEST_F(RequestTest, IsImageExistAsksTheVFileOncePerID)
{
    const unsigned present = ItemID(1), missing = ItemID(2);
    Put(present);
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(m_pLib->IsImageExist(present));
        EXPECT_FALSE(m_pLib->IsImageExist(missing));
    }
    EXPECT_EQ(m_vfile->ExistsArgs(), (std::vector<int>{3, 3}));
    // Remembered, even when the file appears later.
    Put(missing);
    EXPECT_FALSE(m_pLib->IsImageExist(missing));
}

TEST_F(RequestTest, IsInRangesBounds)
{
    struct Case {
        int n;
        bool in;
    };
    const Case cases[] = {{-1, false}, {0, true},      {200, true},   {201, false}, {1000, false},
                          {1001, true}, {2200, true},  {2201, false}, {INT32_MIN, false}, {INT32_MAX, false}};
    for (const Case& c : cases)
        EXPECT_EQ(m_pLib->IsInRanges(c.n), c.in) << c.n;
}

TEST_F(RequestTest, ReleaseSurfaceDestroysAndClearsThePointer)
{
    TImage* surface = m_display.CreateSurface(4, 4, kAttrib8888);
    ASSERT_NE(surface, nullptr);
    m_pLib->ReleaseSurface(&surface);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(Surfaces(), 0);
    m_pLib->ReleaseSurface(&surface); // already null: nothing happens
    m_pLib->ReleaseSurface(nullptr);
    EXPECT_EQ(Surfaces(), 0);
}

// Immediate loads from several host threads at once: each thread is woken
// for its own ID and gets its reference, whichever load the loader serves
// first. Should a thread never come back, the test reports it and leaves the
// library to the end of the process rather than waiting forever.
TEST_F(RequestTest, ImmediateLoadsFromSeveralThreadsEachGetTheirImage)
{
    struct Case {
        const char* what;
        std::vector<unsigned> ids; // one thread each; the first is held at its open
    };
    const Case cases[] = {
        {"two IDs", {ItemID(1), ItemID(2)}},
        {"the same ID twice", {ItemID(3), ItemID(3)}},
        {"three IDs, one of them twice", {ItemID(4), ItemID(5), ItemID(4), ItemID(6)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (unsigned id : c.ids)
            Put(id, 2);
        m_gate.Hold(FileNameOf(c.ids[0]));
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> results(c.ids.size(), -1);
        size_t finished = 0;
        std::vector<std::thread> threads;
        CGameImageLib* lib = m_pLib;
        for (size_t i = 0; i < c.ids.size(); ++i) {
            threads.emplace_back([&, i] {
                int ref = lib->LoadImageImmediate(c.ids[i]);
                std::lock_guard<std::mutex> lock(mutex);
                results[i] = ref;
                ++finished;
                changed.notify_all();
            });
            // Each thread is in before the next starts; the first holds the
            // loader at its open.
            if (i == 0) {
                EXPECT_TRUE(m_gate.WaitArrived(FileNameOf(c.ids[0])));
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (Snap().immediateWaiters < int(i + 1) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        m_gate.Let(FileNameOf(c.ids[0]));
        bool allBack;
        {
            std::unique_lock<std::mutex> lock(mutex);
            allBack = changed.wait_for(lock, std::chrono::seconds(20), [&] { return finished == c.ids.size(); });
        }
        if (!allBack) {
            ADD_FAILURE() << "a thread waits for ever in LoadImageImmediate";
            for (std::thread& t : threads)
                t.detach();
            m_pLib = nullptr;
            return;
        }
        for (std::thread& t : threads)
            t.join();
        std::map<unsigned, int> asked;
        for (unsigned id : c.ids)
            ++asked[id];
        for (size_t i = 0; i < c.ids.size(); ++i)
            EXPECT_GE(results[i], 2) << "thread " << i;
        for (const auto& entry : asked)
            EXPECT_EQ(m_pLib->GetImageRef(entry.first), 1 + entry.second) << std::hex << entry.first;
        EXPECT_EQ(Snap().immediateID, 0u);
    }
}

class UnstartedRequestTest : public ImageLibTest {
protected:
    bool StartsInSetUp() const override { return false; }
};

// The caller's pointer is null afterwards, also before the start event, when
// there is no Display to destroy the surface: it must not be left dangling.
TEST_F(UnstartedRequestTest, ReleaseSurfaceClearsThePointerWithOrWithoutDisplay)
{
    struct Case {
        const char* what;
        bool started;
        int surfacesLeft;
    };
    const Case cases[] = {{"before the start event, no Display", false, 1}, {"started", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.started)
            m_kernel.events.Send(2, 100);
        const int before = m_display.LiveSurfaces();
        TImage* surface = m_display.CreateSurface(4, 4, kAttrib8888);
        TImage* kept = surface;
        ASSERT_NE(surface, nullptr);
        m_pLib->ReleaseSurface(&surface);
        EXPECT_EQ(surface, nullptr);
        EXPECT_EQ(m_display.LiveSurfaces() - before, c.surfacesLeft);
        if (c.surfacesLeft)
            m_display.DestroySurface(&kept);
    }
}

} // namespace
