// The reference kernel: log lines, event delivery, registry and dispatchers.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "refhost/RefHost.h"

using namespace refhost;

namespace {

// Exercises the log, event source, registry and kernel objects directly, with each test building
// its own instance so that no state carries over. Two helpers watch from the outside: a listener
// that stores the keys of each event it gets and hands back a settable result, and a module that
// reports its own destruction through a counter owned by the test. An event goes from Send through
// the matching subscriptions into OnEvent, and the listener's result comes back as the result of
// Send, so a test can check both ends of one call.
struct Listener : IEventListener {
    std::vector<std::pair<int, int>> seen;
    int result = 0;
    // Runs inside OnEvent after the keys are stored, so a test can change the subscriptions in the
    // middle of a delivery. An empty function is skipped.
    std::function<void()> onEvent;
    int RegisterEvents(IEventSource*) override { return 0; }
    int UnregisterEvents(IEventSource*) override { return 0; }
    int OnEvent(const KernelEvent* e) override
    {
        seen.emplace_back(e->nKey1, e->nKey2);
        if (onEvent)
            onEvent();
        return result;
    }
};

struct CountedModule final : TModule<IModule> {
    // Belongs to the test, because the module itself is gone by the time the count is checked.
    int* destroyed;
    explicit CountedModule(int* counter) : destroyed(counter) {}
    void Destroy() override
    {
        ++*destroyed;
        // The module must come from new, since it frees itself here. The counter is raised first,
        // while the member can still be read.
        delete this;
    }
};

} // namespace

TEST(RefMessageLog, KeepsFormattedLinesOfAnyLength)
{
    RefMessageLog log;
    std::string longText(5000, 'x');
    log.Write("ImageLib", "load %s fail id=%08x", "a.gso", 0x12345u);
    log.Write("ResourceModule", "%s", longText.c_str());
    // A null tag is stored as an empty string. This line and the one with empty text after it are
    // both kept.
    log.Write(nullptr, "no tag");
    log.Write("T", "");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].tag, "ImageLib");
    EXPECT_EQ(lines[0].text, "load a.gso fail id=00012345");
    EXPECT_EQ(lines[1].text, longText);
    EXPECT_EQ(lines[2].tag, "");
    EXPECT_EQ(lines[3].text, "");
    log.Clear();
    EXPECT_TRUE(log.Lines().empty());
}

TEST(RefMessageLog, TwoWritersLoseNoLine)
{
    RefMessageLog log;
    constexpr int kEach = 2000;
    auto writer = [&](const char* tag) {
        for (int i = 0; i < kEach; ++i)
            log.Write(tag, "line %d", i);
    };
    std::thread a(writer, "A"), b(writer, "B");
    a.join();
    b.join();
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u * kEach);
    // Each writer's lines stay whole and in its own order.
    int next[2] = {0, 0};
    // The two writers may interleave freely, but next[who] is the number that writer's next line
    // must carry, so a lost, doubled or swapped line breaks the comparison from there on.
    for (const auto& l : lines) {
        int who = l.tag == "A" ? 0 : 1;
        EXPECT_EQ(l.text, "line " + std::to_string(next[who]));
        ++next[who];
    }
}

TEST(RefEventSource, DeliversToMatchingSubscriptionsInOrder)
{
    // A subscribed key of 0 matches any sent value in its place: 2,0 takes 2,999 and 0,0 even
    // takes -5,12. 0,4 still rejects 2,100, because the second key differs.
    struct Case {
        int subKey1, subKey2;
        int sendKey1, sendKey2;
        bool delivered;
    } cases[] = {
        {2, 100, 2, 100, true},   {2, 100, 2, 4, false}, {2, 100, 3, 100, false},
        {0, 100, 7, 100, true},   {2, 0, 2, 999, true},  {0, 0, -5, 12, true},
        {4700, 2, 4700, 2, true}, {0, 4, 2, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.subKey1) + "," + std::to_string(c.subKey2) + " <- " +
                     std::to_string(c.sendKey1) + "," + std::to_string(c.sendKey2));
        RefEventSource events;
        Listener l;
        // Nonzero, to tell a delivered event from an unmatched one, for which Send answers 0.
        l.result = 7;
        events.Subscribe(c.subKey1, c.subKey2, 3, &l);
        int r = events.Send(c.sendKey1, c.sendKey2);
        ASSERT_EQ(l.seen.size(), c.delivered ? 1u : 0u);
        EXPECT_EQ(r, c.delivered ? 7 : 0);
        if (c.delivered) {
            EXPECT_EQ(l.seen[0], std::make_pair(c.sendKey1, c.sendKey2));
        }
    }
}

TEST(RefEventSource, UnsubscribeStopsOnlyThatPairAndModule)
{
    RefEventSource events;
    Listener a, b;
    a.result = 1;
    b.result = 2;
    events.Subscribe(2, 100, 1, &a);
    events.Subscribe(2, 4, 1, &a);
    events.Subscribe(2, 100, 9, &b);
    EXPECT_EQ(events.Send(2, 100), 2); // the last listener's result
    // Removal needs both keys and the third number to match: a keeps 2,4 and b, under 9, keeps
    // 2,100, so two of three subscriptions remain.
    events.Unsubscribe(2, 100, 1);
    events.Send(2, 100);
    events.Send(2, 4);
    EXPECT_EQ(a.seen, (std::vector<std::pair<int, int>>{{2, 100}, {2, 4}}));
    EXPECT_EQ(b.seen, (std::vector<std::pair<int, int>>{{2, 100}, {2, 100}}));
    EXPECT_EQ(events.Subscriptions().size(), 2u);
}

TEST(RefEventSource, ListenerMayUnsubscribeWhileHandling)
{
    RefEventSource events;
    Listener l;
    // Changes the subscriptions while Send is still delivering. The running delivery has to
    // survive that, and the second Send finds no listener.
    l.onEvent = [&] { events.Unsubscribe(2, 100, 5); };
    events.Subscribe(2, 100, 5, &l);
    events.Send(2, 100);
    events.Send(2, 100);
    EXPECT_EQ(l.seen.size(), 1u);
}

TEST(RefRegistry, FindsByExactNameAndUnloadDestroys)
{
    RefRegistry reg;
    int destroyed = 0;
    // There is no delete in this test: UnloadModule ends in Destroy, which frees m, so m must not
    // be used after that.
    auto* m = new CountedModule(&destroyed);
    reg.Register("VFile", m);
    EXPECT_EQ(reg.FindModule("VFile"), m);
    EXPECT_EQ(reg.FindModule("vfile"), nullptr);
    EXPECT_EQ(reg.FindModule("Display"), nullptr);
    EXPECT_EQ(reg.FindModule(nullptr), nullptr);

    // An unknown name answers -1 and destroys nothing, yet the attempt is recorded in unloads just
    // like the successful one.
    EXPECT_EQ(reg.UnloadModule("Display", 4), -1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(reg.UnloadModule("VFile", 12), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(reg.FindModule("VFile"), nullptr);
    EXPECT_EQ(reg.unloads, (std::vector<std::pair<std::string, int>>{{"Display", 4}, {"VFile", 12}}));
}

TEST(RefKernel, DispatchersRecordEveryWordAndAnswerTheSetResult)
{
    RefKernel k;
    // Two different results show that the kernel and its registry each answer with their own value
    // and keep their own call list.
    k.dispatchResult = -9;
    k.registry.dispatchResult = -3;
    EXPECT_EQ(k.KernelDispatch8(5, 1, 2, 3, 4, 5, 6, 7, 8), -9);
    EXPECT_EQ(k.KernelDispatch7(5, -1, 2, 3, 4, 5, 6, 7), -9);
    EXPECT_EQ(k.registry.Dispatch7(6, 1, 2, 3, 4, 5, 6, 7), -3);
    EXPECT_EQ(k.registry.Dispatch6(6, 1, 2, 3, 4, 5, 6), -3);
    ASSERT_EQ(k.calls.size(), 2u);
    EXPECT_EQ(k.calls[0].what, "KernelDispatch8");
    // The first argument is part of the record, so KernelDispatch8 leaves nine words and the
    // seven-word form eight.
    EXPECT_EQ(k.calls[0].words, (std::vector<int>{5, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(k.calls[1].what, "KernelDispatch7");
    EXPECT_EQ(k.calls[1].words, (std::vector<int>{5, -1, 2, 3, 4, 5, 6, 7}));
    ASSERT_EQ(k.registry.calls.size(), 2u);
    EXPECT_EQ(k.registry.calls[0].what, "Dispatch7");
    EXPECT_EQ(k.registry.calls[0].words, (std::vector<int>{6, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(k.registry.calls[1].what, "Dispatch6");
    EXPECT_EQ(k.registry.calls[1].words, (std::vector<int>{6, 1, 2, 3, 4, 5, 6}));
}

TEST(RefKernel, SwitchesHideRegistryAndLog)
{
    RefKernel k;
    EXPECT_EQ(k.GetModuleRegistry(), &k.registry);
    EXPECT_EQ(k.GetMessageLog(), &k.log);
    k.hasRegistry = false;
    k.hasLog = false;
    EXPECT_EQ(k.GetModuleRegistry(), nullptr);
    EXPECT_EQ(k.GetMessageLog(), nullptr);
}
