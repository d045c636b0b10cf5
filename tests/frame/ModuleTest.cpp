// The shared module implementation, the library log and the singleton base,
// against a fake host written here that records every call.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "frame/Diagnostics.h"
#include "frame/Module.h"
#include "kernel.h"
#include "platform/Platform.h"

namespace {

// Host doubles append the calls they get, as a name and integer arguments or as a log line, and
// the tests compare those records with what a module or log function had to send. A module learns
// its kernel and owner through Initialize, and the forwarding and release tests assign the ID
// after it because Initialize resets the ID. Forwarders run from one table, each row pairing a
// module method with the host object, host call and word count expected of it. Release and log
// tests choose the host's answer or leave out one piece, then look at the log lines and a
// destruction counter. The kernel source and the message-box hook are plain functions, so they
// share state with their tests through globals.
struct Call {
    std::string what;
    std::vector<int> words;
};

// The recorded calls put the module ID at words[0]; FindModule records nothing and finds nothing.
class FakeRegistry : public IModuleManager {
public:
    IModule* FindModule(const char*) override { return nullptr; }
    int UnloadModule(const char* name, int moduleID) override
    {
        calls.push_back({std::string("UnloadModule:") + name, {moduleID}});
        return result;
    }
    int Dispatch7(int id, int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        calls.push_back({"Dispatch7", {id, w1, w2, w3, w4, w5, w6, w7}});
        return result;
    }
    int Dispatch6(int id, int w1, int w2, int w3, int w4, int w5, int w6) override
    {
        calls.push_back({"Dispatch6", {id, w1, w2, w3, w4, w5, w6}});
        return result;
    }
    std::vector<Call> calls;
    // Answer of every recorded call. Tests set unusual values here to see whether the module
    // passes them back unchanged.
    int result = 0;
};

class FakeLog : public IMessageLog {
public:
    void Write(const char* tag, const char* format, ...) override
    {
        // Holds the longest text the tests send, 3002 characters; vsnprintf would cut anything
        // past 8191 and the comparison would then fail.
        char text[8192];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        // Tag, format and text are copied into strings, since the caller's buffers may be gone
        // when the test looks. The raw format is kept so that a test can tell how the text was
        // handed over.
        lines.push_back({tag, format, text});
    }
    struct Line {
        std::string tag, format, text;
    };
    std::vector<Line> lines;
};

class FakeKernel : public IKernel {
public:
    IModuleManager* GetModuleRegistry() override { return registry; }
    int KernelDispatch8(int id, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) override
    {
        calls.push_back({"KernelDispatch8", {id, w1, w2, w3, w4, w5, w6, w7, w8}});
        return result;
    }
    int KernelDispatch7(int id, int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        calls.push_back({"KernelDispatch7", {id, w1, w2, w3, w4, w5, w6, w7}});
        return result;
    }
    IMessageLog* GetMessageLog() override { return log; }
    // Null until a test sets it, which is how a kernel without a registry or a log is made. The
    // fake does not own either object.
    IModuleManager* registry = nullptr;
    IMessageLog* log = nullptr;
    std::vector<Call> calls;
    int result = 0;
};

// Supplies the Destroy that TModule's users need and counts destructions in an int of the test,
// which must outlive the module.
class TestModule : public TModule<IModule> {
public:
    explicit TestModule(int* destroyed = nullptr) : m_pDestroyed(destroyed) {}
    virtual ~TestModule() = default;
    void Destroy() override
    {
        // Counted before the delete, because the member cannot be read afterwards.
        if (m_pDestroyed)
            ++*m_pDestroyed;
        // Only a module made with new may be destroyed this way; the tests that keep modules on
        // the stack never call Destroy or Release on them.
        delete this;
    }

private:
    int* m_pDestroyed;
};

// Answers its own ID and owner: the forwarders must ask these operations.
class OverridingModule : public TestModule {
public:
    IModuleManager* GetOwner() override { return otherOwner; }
    // Differs from the 42 given to SetModuleID, so the first recorded word tells whether the
    // forwarder asked this method or read the stored ID.
    int GetModuleID() override { return 99; }
    IModuleManager* otherOwner = nullptr;
};

enum Target { kOwner, kRegistry, kKernel };

// One row of the forwarding table. The count in words leaves out the module ID, which the host
// gets in front of them.
struct Forwarder {
    const char* name;
    Target target;
    const char* hostCall;
    int words;
    // Reads as many values from w as the row's words says, so w must hold at least that many. The
    // lambdas capture nothing and therefore convert to this plain pointer.
    int (*call)(IModule* m, const int* w);
};

// Owner and registry rows expect the same host call names, so the name alone cannot tell a wrong
// target; the object that recorded the call does.
const Forwarder kForwarders[] = {
    {"ForwardToOwner7", kOwner, "Dispatch7", 7,
     [](IModule* m, const int* w) { return m->ForwardToOwner7(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); }},
    {"ForwardToOwner6", kOwner, "Dispatch6", 6,
     [](IModule* m, const int* w) { return m->ForwardToOwner6(w[0], w[1], w[2], w[3], w[4], w[5]); }},
    {"ForwardToRegistry7", kRegistry, "Dispatch7", 7,
     [](IModule* m, const int* w) { return m->ForwardToRegistry7(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); }},
    {"ForwardToRegistry6", kRegistry, "Dispatch6", 6,
     [](IModule* m, const int* w) { return m->ForwardToRegistry6(w[0], w[1], w[2], w[3], w[4], w[5]); }},
    {"ForwardToKernel8", kKernel, "KernelDispatch8", 8,
     [](IModule* m, const int* w) { return m->ForwardToKernel8(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]); }},
    {"ForwardToKernel7", kKernel, "KernelDispatch7", 7,
     [](IModule* m, const int* w) { return m->ForwardToKernel7(w[0], w[1], w[2], w[3], w[4], w[5], w[6]); }},
};

// Eight different values, as many as the widest forwarder takes, so a dropped, repeated or swapped
// word shows. The extremes would reveal narrowing or a changed sign. Shorter forwarders use the
// first six or seven.
const int kWords[8] = {-1, 2, INT_MAX, INT_MIN, 0, 6, 0x70000007, 8};

// A full host: an owner and a kernel registry that are different objects, so
// that a forwarder reaching the wrong one shows.
class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override { kernel.registry = &registry; }
    // Deletes directly instead of calling Release, so teardown depends on neither the owner nor
    // the ID a test left behind.
    void TearDown() override { delete module; }

    std::vector<Call>& CallsOf(Target t)
    {
        return t == kOwner ? owner.calls : t == kRegistry ? registry.calls : kernel.calls;
    }
    // Counts over all three objects, so a stray call on the wrong one is noticed as well as a
    // missing one.
    size_t AllCalls() const { return owner.calls.size() + registry.calls.size() + kernel.calls.size(); }

    FakeRegistry owner, registry;
    FakeKernel kernel;
    TestModule* module = new TestModule;
};

TEST_F(ForwarderTest, ModuleIdFirstThenEveryWordAndTheHostsResultUnchanged)
{
    module->Initialize(&kernel, &owner);
    module->SetModuleID(42);
    // Negative answers are included because -1 is also what a forwarder gives for a missing host;
    // -7 and INT_MIN must not be folded into it.
    for (int hostResult : {0, 12345, -7, INT_MIN}) {
        // All three objects give the same answer, so the result cannot show which one was reached;
        // the call counts below do.
        owner.result = registry.result = kernel.result = hostResult;
        for (const Forwarder& f : kForwarders) {
            SCOPED_TRACE(std::string(f.name) + " result " + std::to_string(hostResult));
            owner.calls.clear();
            registry.calls.clear();
            kernel.calls.clear();

            EXPECT_EQ(f.call(module, kWords), hostResult);

            // Fatal on failure, as is the next count, because calls[0] is read afterwards.
            ASSERT_EQ(AllCalls(), 1u) << "exactly one host call, on the right object";
            const std::vector<Call>& calls = CallsOf(f.target);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].what, f.hostCall);
            // For ForwardToOwner6 this becomes 42, -1, 2, INT_MAX, INT_MIN, 0, 6: the ID and the
            // first six words.
            std::vector<int> expected{42};
            expected.insert(expected.end(), kWords, kWords + f.words);
            EXPECT_EQ(calls[0].words, expected);
        }
    }
}

TEST_F(ForwarderTest, MissingHostObjectGivesMinusOneAndCallsNothing)
{
    FakeKernel kernelWithoutRegistry; // its registry answers null
    // The flags say which targets cannot be reached. The registry comes from the kernel, so a null
    // kernel makes both missing.
    struct Setup {
        const char* name;
        IKernel* kernel;
        IModuleManager* owner;
        bool ownerMissing, registryMissing, kernelMissing;
    } setups[] = {
        {"null kernel, null owner", nullptr, nullptr, true, true, true},
        {"null kernel", nullptr, &owner, false, true, true},
        {"kernel without registry", &kernelWithoutRegistry, &owner, false, true, false},
        {"null owner", &kernel, nullptr, true, false, false},
    };
    for (const Setup& s : setups) {
        // The same module is initialized again for each setup, so the new kernel and owner must
        // replace the earlier ones, null included.
        module->Initialize(s.kernel, s.owner);
        module->SetModuleID(42);
        for (const Forwarder& f : kForwarders) {
            bool missing = f.target == kOwner ? s.ownerMissing : f.target == kRegistry ? s.registryMissing : s.kernelMissing;
            // Targets that are present are skipped. With "null kernel" the two owner rows drop out
            // and the four registry and kernel rows run.
            if (!missing)
                continue;
            SCOPED_TRACE(std::string(s.name) + ": " + f.name);
            owner.calls.clear();
            registry.calls.clear();
            kernel.calls.clear();
            kernelWithoutRegistry.calls.clear();
            EXPECT_EQ(f.call(module, kWords), -1);
            // The kernel without a registry is local to this test and not part of AllCalls, so its
            // calls are added here.
            EXPECT_EQ(AllCalls() + kernelWithoutRegistry.calls.size(), 0u);
        }
    }
}

TEST_F(ForwarderTest, ForwardersAskTheModulesOwnOperations)
{
    FakeRegistry otherOwner;
    OverridingModule* m = new OverridingModule;
    m->Initialize(&kernel, &owner);
    m->SetModuleID(42);
    m->otherOwner = &otherOwner;

    // One forwarder for each kind of target is enough to see where owner and ID are taken from.
    m->ForwardToOwner6(1, 2, 3, 4, 5, 6);
    m->ForwardToRegistry7(1, 2, 3, 4, 5, 6, 7);
    m->ForwardToKernel8(1, 2, 3, 4, 5, 6, 7, 8);
    // Initialize was given this owner, yet GetOwner answers another, so a call here would mean the
    // stored pointer was used.
    EXPECT_TRUE(owner.calls.empty());
    ASSERT_EQ(otherOwner.calls.size(), 1u);
    ASSERT_EQ(registry.calls.size(), 1u);
    ASSERT_EQ(kernel.calls.size(), 1u);
    EXPECT_EQ(otherOwner.calls[0].words[0], 99);
    EXPECT_EQ(registry.calls[0].words[0], 99);
    EXPECT_EQ(kernel.calls[0].words[0], 99);
    // The fixture deletes only its own module, so this one has to be destroyed here.
    m->Destroy();
}

TEST(ModuleRelease, OwnedModuleWithIdGoesBackThroughUnloadOtherwiseDestroysItself)
{
    // Release goes through the owner only when there is both an owner and an assigned ID; the
    // other three combinations destroy the module directly.
    struct Case {
        const char* name;
        bool hasOwner;
        int id; // -1: never assigned
        bool unloaded;
    } cases[] = {
        {"owner and ID", true, 7, true},
        {"owner, ID never assigned", true, -1, false},
        {"no owner, ID assigned", false, 7, false},
        {"no owner, no ID", false, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRegistry owner;
        owner.result = -3; // the host's answer comes back unchanged
        FakeLog log;
        FakeKernel kernel;
        kernel.log = &log;
        int destroyed = 0;
        TestModule* m = new TestModule(&destroyed);
        m->Initialize(&kernel, c.hasOwner ? &owner : nullptr);
        m->SetName("ResourceModule");
        if (c.id != -1)
            m->SetModuleID(c.id);

        // In the cases that are not unloaded, m is already deleted after this line and must not be
        // used again.
        int result = m->Release();

        if (c.unloaded) {
            EXPECT_EQ(result, -3);
            ASSERT_EQ(owner.calls.size(), 1u);
            EXPECT_EQ(owner.calls[0].what, "UnloadModule:ResourceModule");
            // The braces make a vector of the one element 7; parentheses would make seven zeros.
            EXPECT_EQ(owner.calls[0].words, std::vector<int>{c.id});
            EXPECT_EQ(destroyed, 0) << "the host destroys it, not Release";
            ASSERT_EQ(log.lines.size(), 1u) << "a failed UnloadModule is said once";
            EXPECT_EQ(log.lines[0].tag, "ResourceModule");
            // Searches for a part of the line, so wording around it may change, but name, ID and
            // answer must appear in this form.
            EXPECT_NE(log.lines[0].text.find("UnloadModule(\"ResourceModule\", 7) answered -3"), std::string::npos)
                << log.lines[0].text;
            // FakeRegistry only records the unload, so the module is still alive here. In the
            // other branch a Destroy would delete it twice.
            m->Destroy();
        } else {
            EXPECT_TRUE(owner.calls.empty());
            EXPECT_EQ(destroyed, 1);
            EXPECT_TRUE(log.lines.empty());
        }
    }
}

// A registry that knows the module destroys it and answers 0: no line. The
// line is written from what Release copied before the call, never from the
// module the host may have destroyed.
TEST(ModuleRelease, ARegistryThatUnloadsLeavesNoLogLine)
{
    // Destroys the module inside UnloadModule, while the module's own Release is still running, so
    // Release may not touch a member once the call returns.
    struct DestroyingRegistry : FakeRegistry {
        IModule* module = nullptr;
        int answer = 0;
        int UnloadModule(const char* name, int moduleID) override
        {
            // Called by its qualified name to record the call without entering this override
            // again; its result is dropped in favour of answer.
            FakeRegistry::UnloadModule(name, moduleID);
            module->Destroy();
            return answer;
        }
    };
    // Only a negative answer counts as a failure: 0 and 1 leave the log empty, -1 gives one line.
    for (int answer : {0, 1, -1}) {
        SCOPED_TRACE(answer);
        DestroyingRegistry owner;
        owner.answer = answer;
        FakeLog log;
        FakeKernel kernel;
        kernel.log = &log;
        int destroyed = 0;
        TestModule* m = new TestModule(&destroyed);
        owner.module = m;
        m->Initialize(&kernel, &owner);
        m->SetName("ImageLib");
        m->SetModuleID(3);
        EXPECT_EQ(m->Release(), answer);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(log.lines.size(), answer < 0 ? 1u : 0u);
        if (answer < 0) {
            EXPECT_NE(log.lines[0].text.find("\"ImageLib\", 3"), std::string::npos) << log.lines[0].text;
        }
    }
}

TEST(ModuleIdentity, InitializeAndTheFixedAnswers)
{
    FakeRegistry owner;
    FakeKernel kernel;
    TestModule m;
    m.SetModuleID(5);
    EXPECT_EQ(m.Initialize(&kernel, &owner), 0);
    EXPECT_EQ(m.GetModuleID(), -1) << "Initialize clears an earlier ID";
    EXPECT_EQ(m.GetOwner(), &owner);
    EXPECT_EQ(m.GetKernel(), &kernel);
    EXPECT_EQ(m.GetStatus(), 1);
    EXPECT_EQ(m.GetVersion(), 256);
    EXPECT_EQ(m.OnDispatch(1, 2, 3, 4, 5, 6), 0);
    // OnDispatch answers 0 by itself and passes nothing on to the host.
    EXPECT_TRUE(owner.calls.empty() && kernel.calls.empty());

    char name[] = "ImageLib";
    m.SetName(name);
    name[0] = 'X'; // the module keeps its own copy
    EXPECT_STREQ(m.GetName(), "ImageLib");
    // A null name is stored as an empty string; EXPECT_STREQ would tell a null pointer from "".
    m.SetName(nullptr);
    EXPECT_STREQ(m.GetName(), "");
}

TEST(LibLog, FormatsEveryArgumentAndHandsTheHostTheFinishedText)
{
    FakeLog log;
    FakeKernel kernel;
    kernel.log = &log;
    TestModule m;
    // No owner is needed, since the log is reached through the kernel.
    m.Initialize(&kernel, nullptr);

    WriteLibLog(&m, "ImageLib", "%s %d %u %08x %c %.2f %%", "a", -3, 4u, 0xbeefu, 'z', 1.5);
    // A caller's text with conversions in it reaches the host as it is.
    WriteLibLog(&m, "ImageLib", "%s", "100%s%n");
    std::string longText(3000, 'q');
    WriteLibLog(&m, "ResourceModule", "[%s]", longText.c_str());

    ASSERT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(log.lines[0].tag, "ImageLib");
    EXPECT_EQ(log.lines[0].text, "a -3 4 0000beef z 1.50 %");
    EXPECT_EQ(log.lines[1].text, "100%s%n");
    EXPECT_EQ(log.lines[2].tag, "ResourceModule");
    EXPECT_EQ(log.lines[2].text, "[" + longText + "]");
    // The finished text travels as an argument of "%s", so percent signs in it are not interpreted
    // a second time by the host.
    for (const FakeLog::Line& line : log.lines)
        EXPECT_EQ(line.format, "%s");
}

// Around the 512 bytes the text is first formatted into: a message of 511
// characters fits with its end, one of 512 or 513 does not and is formatted
// again; each reaches the host whole.
TEST(LibLog, MessagesAroundTheFirstBufferReachTheHostWhole)
{
    FakeLog log;
    FakeKernel kernel;
    kernel.log = &log;
    TestModule m;
    m.Initialize(&kernel, nullptr);
    for (size_t length : {510u, 511u, 512u, 513u}) {
        SCOPED_TRACE(length);
        log.lines.clear();
        // Formed from arguments: a text, then a number as the last 3 characters.
        const std::string text(length - 3, static_cast<char>('a' + length % 26));
        // The letter differs with each length, 510 giving 'q' and 513 giving 't', so text left
        // from another round would not match.
        WriteLibLog(&m, "ImageLib", "%s%03d", text.c_str(), static_cast<int>(length % 1000));
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].text.size(), length);
        // Every length here has three digits, so to_string gives the same characters as %03d.
        EXPECT_EQ(log.lines[0].text, text + std::to_string(length % 1000));
    }
}

TEST(LibLog, MissingPieceWritesNothing)
{
    FakeLog log;
    FakeKernel kernel, kernelWithoutLog;
    kernel.log = &log;
    TestModule withKernel, withoutKernel, withoutLog;
    withKernel.Initialize(&kernel, nullptr);
    withoutKernel.Initialize(nullptr, nullptr);
    withoutLog.Initialize(&kernelWithoutLog, nullptr);

    // Each of the five calls lacks one thing: module, tag, format, kernel, log.
    WriteLibLog(static_cast<TestModule*>(nullptr), "ImageLib", "x");
    WriteLibLog(&withKernel, nullptr, "x");
    WriteLibLog(&withKernel, "ImageLib", nullptr);
    WriteLibLog(&withoutKernel, "ImageLib", "x");
    WriteLibLog(&withoutLog, "ImageLib", "x");
    // The last two calls have no log that could record them; for those the check is that they
    // return without a crash.
    EXPECT_TRUE(log.lines.empty());
}

// The log of the code below the image library reaches whatever kernel the
// named source gives at the time of the message.
FakeKernel* g_sourceKernel = nullptr;
// Reads the global at each call, so the test can change the kernel without setting the source
// again.
IKernel* SourceKernel() { return g_sourceKernel; }

TEST(LibLog, ImageLibLogWritesToTheKernelOfItsSource)
{
    FakeLog log;
    FakeKernel kernel;
    kernel.log = &log;
    SetImageLibKernelSource(nullptr);
    WriteImageLibLog("ImageLib", "no source %d", 1);
    SetImageLibKernelSource(SourceKernel);
    // A source is now set but gives no kernel, so this message is dropped too.
    g_sourceKernel = nullptr;
    WriteImageLibLog("ImageLib", "no kernel %d", 2);
    // Only the global changes here; the next message arrives because the source is asked again for
    // each one.
    g_sourceKernel = &kernel;
    WriteImageLibLog("ImageLib", "load %s failed", "a.gso");
    WriteImageLibLog(nullptr, "no tag");
    // Takes the source away again, because the kernel behind it is local to this test.
    SetImageLibKernelSource(nullptr);

    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].tag, "ImageLib");
    EXPECT_EQ(log.lines[0].text, "load a.gso failed");
}

// Singleton: observed through the assertion dialog with a message-box hook.
std::vector<std::string> g_boxTexts;
// Keeps the text and answers at once, so no real dialog waits for a user.
platform::MessageBoxResult RecordBox(const char* text, const char*)
{
    g_boxTexts.push_back(text);
    return platform::MessageBoxResult::Cancel;
}

// Passing itself as the template argument gives this type an m_pSingleton shared with no other
// singleton.
struct Lone : CSingleton<Lone> {};

TEST(Singleton, LatestInstanceWinsAndSecondDestructionAsserts)
{
    g_boxTexts.clear();
    // The assertion reaches the hook only as a dialog, so the dialog is switched on and the hook
    // set before any instance exists.
    SetAssertDialog(true);
    platform::SetMessageBoxHook(RecordBox);

    Lone* first = new Lone;
    EXPECT_EQ(Lone::m_pSingleton, first);
    Lone* second = new Lone; // replaces the first without a check
    EXPECT_EQ(Lone::m_pSingleton, second);
    delete second;
    // The pointer becomes null although the first instance is still alive; it does not fall back
    // to it.
    EXPECT_EQ(Lone::m_pSingleton, nullptr);
    EXPECT_TRUE(g_boxTexts.empty());

    delete first; // the pointer is already null: assertion, then on as before
    EXPECT_EQ(Lone::m_pSingleton, nullptr);

    // Both settings are undone before the ASSERT below, which would leave the function on failure
    // and carry them into later tests.
    platform::SetMessageBoxHook(nullptr);
    SetAssertDialog(false);
    ASSERT_EQ(g_boxTexts.size(), 1u);
    // Finding the text with rfind at position 0 is a test for a prefix; the line number after it
    // is left open.
    EXPECT_EQ(g_boxTexts[0].rfind(" expression: m_pSingleton\n file: include\\kernel\n line: ", 0), 0u)
        << g_boxTexts[0];
}

} // namespace
