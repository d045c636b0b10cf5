// Allocation failures: the global operator new of this program fails the Nth
// allocation of the calling thread, for every N over every export and every
// interface operation, and over a load on the loader thread. No exception
// may leave the library, nothing may end the process, and after each run the
// same operation works again. The reference host's own allocations are not
// counted (its modules are reached through wrappers that pause the count):
// what is tested is the library's handling of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "HostModules.h"
#include "ResourceModule2.h"
#include "SampleFiles.h"
#include "idimage/IDImage.h"
#include "imagelib/GameImageLib.h"
#include "frame/LibStatics.h"
#include "pathimage/Image.h"
#include "refhost/RefHost.h"
#include "support/FoundationTempDir.h"
#include "support/FrameFileWriter.h"
#include "support/Win32Compat.h"

namespace oom {

// Each thread counts its own allocations, so an armed host thread is not disturbed by the loader
// thread, and the host cannot arm the loader from outside. The loader tests get round this with an
// open hook that runs on the loader thread.
thread_local long t_left = 0; // the allocation that fails, counted down; 0: none
thread_local bool t_hit = false;
thread_local int t_paused = 0; // inside the host
// Set by whichever thread suffers the failure, because t_hit of the loader thread cannot be read
// from the host thread. The loader tests clear it before a load and read it afterwards.
std::atomic<bool> g_hit{false};

// The order of the tests matters: the count goes down only on an armed thread that is outside the
// host. With Arm(3) the first two calls take t_left to 2 and 1 and succeed, and the third takes it
// to 0 and fails. From then on t_left is 0, so later allocations succeed and one run holds exactly
// one failure.
void* Take(std::size_t n) noexcept
{
    if (t_left > 0 && t_paused == 0 && --t_left == 0) {
        t_hit = true;
        g_hit.store(true);
        return nullptr;
    }
    // malloc(0) may return null, which operator new would take for a failure that nobody armed;
    // asking for one byte avoids that.
    return std::malloc(n ? n : 1);
}

void Arm(long n)
{
    t_hit = false;
    t_left = n;
}

// True when the armed allocation failed.
bool Disarm()
{
    // Needed even when the failure never came, since a leftover count would strike the test's own
    // allocations. t_hit keeps its value until the next Arm.
    t_left = 0;
    return t_hit;
}

// Host code runs with the count paused.
struct InHost {
    // A counter and not a flag, so that a wrapper reached from inside another wrapper does not
    // resume the count when the inner one returns.
    InHost() { ++t_paused; }
    ~InHost() { --t_paused; }
    // A copy would lower t_paused a second time without having raised it, so copying is ruled out.
    InHost(const InHost&) = delete;
    InHost& operator=(const InHost&) = delete;
};

} // namespace oom

// Every allocation of this program comes from malloc, so free frees it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n)
{
    if (void* p = oom::Take(n))
        return p;
    // The throwing forms turn the null from Take into bad_alloc, while the nothrow forms below
    // hand the null on. Both kinds share one count, so N covers them in the order the code under
    // test reaches them.
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    if (void* p = oom::Take(n))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return oom::Take(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return oom::Take(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using oom::InHost;

// ---- The reference host behind wrappers that pause the count ---------------

class QuietStream final : public IVFileStream {
public:
    explicit QuietStream(IVFileStream* s) : m_pStream(s) {}
    bool Read(void* buffer, int length) override
    {
        InHost h;
        return m_pStream->Read(buffer, length);
    }
    int Seek(int offset, int origin) override
    {
        InHost h;
        return m_pStream->Seek(offset, origin);
    }
    int GetSize() override
    {
        InHost h;
        return m_pStream->GetSize();
    }
    int Tell() override
    {
        InHost h;
        return m_pStream->Tell();
    }
    std::string GetPath() override
    {
        InHost h;
        return m_pStream->GetPath();
    }
    // Ends the wrapper as well as the stream: the object deletes itself, so it must come from new,
    // as Quiet makes it, and must not be touched after this call.
    void Close() override
    {
        {
            InHost h;
            m_pStream->Close();
        }
        delete this;
    }

private:
    IVFileStream* m_pStream;
};

// The wrapper belongs to the test, so its own new is made with the count paused and can never be
// the allocation that fails. A null stream stays null, so a failed open still looks like one to
// the library.
IVFileStream* Quiet(IVFileStream* s)
{
    InHost h;
    return s ? new QuietStream(s) : nullptr;
}

class QuietVFile : public refhost::RefVFile {
public:
    using RefVFile::RefVFile;
    // The real open runs paused, and so does the wrapping in Quiet. An open therefore uses up none
    // of the count, and the first allocation counted is one the library makes itself.
    IVFileStream* Open(const char* name, int flags) override
    {
        IVFileStream* s;
        {
            InHost h;
            s = RefVFile::Open(name, flags);
        }
        return Quiet(s);
    }
    bool Exists(const char* name, int what) override
    {
        InHost h;
        return RefVFile::Exists(name, what);
    }
};

// The drawing and surface calls go to the base class with the count paused, so what the reference
// display allocates for handles and surfaces does not shift N.
class QuietDisplay : public refhost::RefDisplay {
public:
    uint32_t CreateHandle(const TImage* s) override
    {
        InHost h;
        return RefDisplay::CreateHandle(s);
    }
    void UpdateHandle(uint32_t handle, int a, int b, const TImage* s) override
    {
        InHost h;
        RefDisplay::UpdateHandle(handle, a, b, s);
    }
    void ReleaseHandle(uint32_t handle) override
    {
        InHost h;
        RefDisplay::ReleaseHandle(handle);
    }
    void DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color) override
    {
        InHost h;
        RefDisplay::DrawHandle(x, y, handle, flags, color);
    }
    void SetDisplayOrigin(float x, float y) override
    {
        InHost h;
        RefDisplay::SetDisplayOrigin(x, y);
    }
    void SetDisplayScale(float sx, float sy) override
    {
        InHost h;
        RefDisplay::SetDisplayScale(sx, sy);
    }
    void SetDisplayRotation(float r) override
    {
        InHost h;
        RefDisplay::SetDisplayRotation(r);
    }
    int GetNativeFormat() override
    {
        InHost h;
        return RefDisplay::GetNativeFormat();
    }
    TImage* CreateSurface(int w, int hgt, int attrib) override
    {
        InHost h;
        return RefDisplay::CreateSurface(w, hgt, attrib);
    }
    void DestroySurface(TImage** s) override
    {
        InHost h;
        RefDisplay::DestroySurface(s);
    }
};

class QuietLog : public IMessageLog {
public:
    explicit QuietLog(IMessageLog* log) : m_pLog(log) {}
    // Variable arguments cannot be passed on through another ellipsis, so the text is formatted
    // here and handed over as the argument of a plain %s; a percent sign in the finished text is
    // then not read as a format again. Text beyond 2047 characters is cut.
    void Write(const char* tag, const char* format, ...) override
    {
        InHost h;
        char text[2048];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        m_pLog->Write(tag, "%s", text);
    }

private:
    IMessageLog* m_pLog;
};

// Only the registry's own work is paused. FindModule returns what was registered, and the fixture
// registers the quiet display and file modules, so the library's later calls to them are paused as
// well.
class QuietRegistry : public IModuleManager {
public:
    explicit QuietRegistry(refhost::RefRegistry* r) : m_pRegistry(r) {}
    IModule* FindModule(const char* name) override
    {
        InHost h;
        return m_pRegistry->FindModule(name);
    }
    int UnloadModule(const char* name, int id) override
    {
        InHost h;
        return m_pRegistry->UnloadModule(name, id);
    }
    int Dispatch7(int id, int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        InHost h;
        return m_pRegistry->Dispatch7(id, w1, w2, w3, w4, w5, w6, w7);
    }
    int Dispatch6(int id, int w1, int w2, int w3, int w4, int w5, int w6) override
    {
        InHost h;
        return m_pRegistry->Dispatch6(id, w1, w2, w3, w4, w5, w6);
    }

private:
    refhost::RefRegistry* m_pRegistry;
};

class QuietEvents : public IEventSource {
public:
    explicit QuietEvents(refhost::RefEventSource* e) : m_pEvents(e) {}
    void Subscribe(int k1, int k2, int id, IEventListener* l) override
    {
        InHost h;
        m_pEvents->Subscribe(k1, k2, id, l);
    }
    void Unsubscribe(int k1, int k2, int id) override
    {
        InHost h;
        m_pEvents->Unsubscribe(k1, k2, id);
    }

private:
    refhost::RefEventSource* m_pEvents;
};

// Hands out the quiet registry and log in place of the plain ones. The tests pass quietRegistry
// and quietEvents explicitly where the library asks for a registry or an event source.
class QuietKernel : public refhost::RefKernel {
public:
    IModuleManager* GetModuleRegistry() override { return &quietRegistry; }
    IMessageLog* GetMessageLog() override { return &quietLog; }
    int KernelDispatch8(int id, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) override
    {
        InHost h;
        return RefKernel::KernelDispatch8(id, w1, w2, w3, w4, w5, w6, w7, w8);
    }
    int KernelDispatch7(int id, int w1, int w2, int w3, int w4, int w5, int w6, int w7) override
    {
        InHost h;
        return RefKernel::KernelDispatch7(id, w1, w2, w3, w4, w5, w6, w7);
    }

    // These point into the base class's members, which are built before this class's own and
    // destroyed after them.
    QuietRegistry quietRegistry{&registry};
    QuietLog quietLog{&log};
    QuietEvents quietEvents{&events};
};

// ---- The runs -------------------------------------------------------------

struct Op {
    const char* name;
    std::function<void()> call;         // counted
    // May be left empty, in which case RunAll skips it. It runs after failed runs too, so it has
    // to cope with a call that made nothing.
    std::function<void()> after = {};   // not counted: frees what the call made
};

// The value is 0x00CA0007: type 202 in the high word, number 7 in the low. The tests add at most
// 1099 to it, which gives a low word of 1106 and never carries into the type.
constexpr unsigned kItemID = (202u << 16) | 7u;

// A missing sample is recorded as a failure that does not stop the test, and the caller goes on
// with an empty string.
std::string Sample(const std::vector<fuzzsample::Sample>& samples, const std::string& name)
{
    for (const auto& s : samples)
        if (s.name == name)
            return s.bytes;
    ADD_FAILURE() << "no sample " << name;
    return {};
}

// Gives each test a temporary directory filled with samples, the quiet host on top of it, and the
// library's display and file module set to that host. RunAll then drives each operation through
// its failures.
class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Names such as a.gsa and ResBin/item.bin are relative, so the working directory moves
        // into the temporary one; the file module is given the same directory as its root.
        cwd = std::make_unique<ScopedWorkingDirectory>(dir.Path());
        frameFile = Sample(fuzzsample::FrameFiles(), "v10002-points-second.gso");
        gsa = Sample(fuzzsample::GsaFiles(), "tiled-8888.gsa");
        gif = Sample(fuzzsample::GifFiles(), "anim-dispose.gif");
        dir.Write(fuzzsample::FileNameOfID(kItemID), frameFile);
        dir.Write("a.gsa", gsa);
        dir.Write("a.gif", gif);
        dir.Write("ResBin/vmb/wyn_res.vmb", Sample(fuzzsample::MetaLibs(), "small.vmb"));
        dir.Write("ResBin/item.bin", Sample(fuzzsample::ResFiles(), "v3-keys32.bin"));
        std::filesystem::create_directories(dir.Path() / "Dump");
        vfile = std::make_unique<QuietVFile>(dir.Path().generic_string());
        kernel.registry.Register("VFile", vfile.get());
        kernel.registry.Register("Display", &display);
        SetLibDisplay(&display);
        SetLibVFile(vfile.get());
    }
    void TearDown() override
    {
        // The library's pointers are cleared first, because the fixture's members are destroyed
        // after TearDown and the library must not keep pointers to them. The working directory
        // scope ends here too, before dir is destroyed.
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        kernel.registry.Unregister("VFile");
        kernel.registry.Unregister("Display");
        cwd.reset();
    }

    // Every N from 1 until a run makes no more allocations than N - 1.
    void RunAll(const std::vector<Op>& ops)
    {
        for (const Op& op : ops) {
            SCOPED_TRACE(op.name);
            for (long n = 1;; ++n) {
                bool threw = false;
                oom::Arm(n);
                try {
                    op.call();
                } catch (...) {
                    // Only noted here, because ADD_FAILURE allocates for its message; the report
                    // waits until Disarm has ended the count.
                    threw = true;
                }
                const bool hit = oom::Disarm();
                if (threw)
                    ADD_FAILURE() << op.name << ": an exception left the library at allocation " << n;
                if (op.after)
                    op.after();
                // No failure came, so the call made fewer than N counted allocations and larger
                // values of N would find nothing new.
                if (!hit)
                    break;
                // Stops an operation that meets a failure on every run, for instance one whose
                // allocations grow with each repetition.
                if (n > 100000) {
                    ADD_FAILURE() << op.name << " never ends";
                    break;
                }
            }
        }
    }

    TempDir dir;
    std::unique_ptr<ScopedWorkingDirectory> cwd;
    std::string frameFile, gsa, gif;
    QuietKernel kernel;
    QuietDisplay display;
    std::unique_ptr<QuietVFile> vfile;
};

TEST_F(AllocationFailureTest, ImageLibraryOperations)
{
    CGameImageLib* lib = nullptr;
    // Used in two roles: as the uncounted cleanup after each creation, and at the end as the
    // counted call itself. Clearing lib makes a further run do nothing, so the destruction run
    // ends even if its first pass met a failure.
    auto drop = [&] {
        if (lib) {
            KernelEvent release{2, 4};
            lib->OnEvent(&release);
            lib->Destroy();
        }
        lib = nullptr;
    };
    // Does nothing while lib stands, so a second call cannot overwrite and lose a living library.
    auto make = [&] {
        if (!lib)
            lib = static_cast<CGameImageLib*>(CreateGameImageLib(&kernel, &kernel.quietRegistry, "ImageLib"));
    };
    RunAll({{"CreateGameImageLib", [&] { make(); }, drop}});
    make();
    ASSERT_NE(lib, nullptr);
    KernelEvent start{2, 100};
    // One library serves the whole list, so the order is part of the test: events are registered
    // and the start event sent before the loads, the queries on kItemID follow its load, and the
    // release, the collection and UnregisterEvents come late. Only kItemID has a file; kItemID + 1
    // and + 2 exercise IDs without one.
    const std::vector<Op> ops = {
        {"RegisterEvents", [&] { lib->RegisterEvents(&kernel.quietEvents); }},
        {"OnEvent start", [&] { lib->OnEvent(&start); }},
        {"RequestImage", [&] { lib->RequestImage(kItemID + 1); }},
        {"LoadImageImmediate", [&] { lib->LoadImageImmediate(kItemID); }},
        {"GetImageRef", [&] { lib->GetImageRef(kItemID); }},
        {"GetImageDirCount", [&] { lib->GetImageDirCount(kItemID); }},
        {"GetImageFrameCount", [&] { lib->GetImageFrameCount(kItemID); }},
        {"GetImageFramesPerDir", [&] { lib->GetImageFramesPerDir(kItemID, 0); }},
        {"GetImageInfo", [&] { lib->GetImageInfo(kItemID); }},
        {"GetImageFrame", [&] { lib->GetImageFrame(kItemID, 0, 0); }},
        {"GetImageDirInfo", [&] { lib->GetImageDirInfo(kItemID, 0); }},
        {"GetImageWord", [&] { lib->GetImageWord(kItemID); }},
        {"IsImageExist", [&] { lib->IsImageExist(kItemID + 2); }},
        {"IsInRanges", [&] { lib->IsInRanges(5); }},
        {"ReleaseSurface",
         [&] {
             // The surface is made inside the counted call, so the failure can fall in CreateImage
             // as well as in ReleaseSurface.
             TImage* s = CreateImage(2, 2, kAttrib8888);
             lib->ReleaseSurface(&s);
         }},
        {"SetVFile", [&] { lib->SetVFile(vfile.get()); }},
        {"Reserved", [&] { lib->Reserved(0); }},
        {"DumpImages", [&] { lib->DumpImages(); }},
        {"ReleaseImage", [&] { lib->ReleaseImage(kItemID); }},
        {"CollectGarbage and Update",
         [&] {
             lib->CollectGarbage();
             lib->Update(0);
         }},
        {"SetName", [&] { lib->SetName("a module name longer than any short string buffer holds"); }},
        {"module words",
         [&] {
             lib->GetName();
             lib->SetModuleID(3);
             lib->GetModuleID();
             lib->GetStatus();
             lib->GetVersion();
             lib->GetOwner();
             lib->ForwardToOwner7(1, 2, 3, 4, 5, 6, 7);
             lib->ForwardToOwner6(1, 2, 3, 4, 5, 6);
             lib->ForwardToRegistry7(1, 2, 3, 4, 5, 6, 7);
             lib->ForwardToRegistry6(1, 2, 3, 4, 5, 6);
             lib->ForwardToKernel8(1, 2, 3, 4, 5, 6, 7, 8);
             lib->ForwardToKernel7(1, 2, 3, 4, 5, 6, 7);
             lib->OnDispatch(1, 2, 3, 4, 5, 6);
             // Initialized again with the same quiet kernel and registry, so the operations after
             // this one still reach the host through the pausing wrappers.
             lib->Initialize(&kernel, &kernel.quietRegistry);
         }},
        {"UnregisterEvents", [&] { lib->UnregisterEvents(&kernel.quietEvents); }},
    };
    RunAll(ops);
    // After every failure the library still serves a load.
    EXPECT_GE(lib->LoadImageImmediate(kItemID), 2);
    RunAll({{"destruction", drop}});
    // Checked after the destruction, since images still in the cache may hold surfaces until then.
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

// The loader thread fails the Nth allocation of a load, counted from its
// open of the file: the load fails or succeeds whole, the waiting host
// thread is answered, and the next load works.
TEST_F(AllocationFailureTest, LoaderThreadTakesAFailureForAFailedLoad)
{
    // Static because the hook is stored in vfile, which outlives the test body; a captured local
    // would be gone by then. It is atomic because the host thread writes it and the loader thread
    // takes it.
    static std::atomic<long> armNext{0};
    vfile->SetOpenHook([](const std::string&) {
        oom::t_hit = false;
        // Runs on the thread that opens the file, which is how the loader's own counter gets set.
        // exchange takes the number once, so the next open finds 0 and disarms the thread. The
        // hook runs inside the paused open, so counting starts once the open has returned.
        oom::t_left = armNext.exchange(0);
    });
    CGameImageLib* lib = static_cast<CGameImageLib*>(CreateGameImageLib(&kernel, &kernel.quietRegistry, "ImageLib"));
    ASSERT_NE(lib, nullptr);
    KernelEvent start{2, 100};
    lib->OnEvent(&start);
    unsigned refused = 0;
    for (unsigned n = 1; n < 1000; ++n) {
        // A new ID for each n, because an ID that already has a cache entry need not be opened
        // again, and without an open the loader would not be armed. For n = 1 the low word is 7 +
        // 100 + 1 = 108.
        const unsigned id = kItemID + 100 + n;
        dir.Write(fuzzsample::FileNameOfID(id), frameFile);
        oom::g_hit.store(false);
        armNext.store(long(n));
        const int ref = lib->LoadImageImmediate(id);
        // 2 is the cache's own reference plus the one this caller just took; 0 is a failed load.
        // Any other value would mean a half-finished load or a wrong count.
        EXPECT_TRUE(ref == 0 || ref == 2) << "allocation " << n << ": " << ref;
        // No failure struck, so the whole load took fewer than n allocations and each earlier
        // point has been covered.
        if (!oom::g_hit.load())
            break;
        ++refused;
    }
    // Guards against a test that passes without testing: if the first load were never hit, the
    // loop would end at once with nothing tried.
    EXPECT_GT(refused, 0u) << "the load allocates after its open";
    // One more load disarms the loader thread at its open.
    armNext.store(0);
    // No file is written for this ID and the answer is not checked; the call matters only for its
    // open, which sets the loader's t_left to 0 in case the last run left a count behind.
    lib->LoadImageImmediate(kItemID + 98);
    dir.Write(fuzzsample::FileNameOfID(kItemID + 99), frameFile);
    EXPECT_EQ(lib->LoadImageImmediate(kItemID + 99), 2);
    KernelEvent release{2, 4};
    lib->OnEvent(&release);
    lib->Destroy();
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

// The loader thread loads the image whole and then runs out of memory while
// storing it: the immediate caller gets 0, and the file is read once for
// it; nothing stands for the ID in the cache, so the next call with memory
// to spare loads it again (the file read once more) and answers 2.
TEST_F(AllocationFailureTest, FailedStoreOfALoadedImageLeavesTheIDToLoadAgain)
{
    static std::atomic<long> armNext{0};
    vfile->SetOpenHook([](const std::string&) {
        oom::t_hit = false;
        oom::t_left = armNext.exchange(0);
    });
    CGameImageLib* lib = static_cast<CGameImageLib*>(CreateGameImageLib(&kernel, &kernel.quietRegistry, "ImageLib"));
    ASSERT_NE(lib, nullptr);
    KernelEvent start{2, 100};
    lib->OnEvent(&start);
    // Looks through a fresh snapshot, so the answer shows the cache as it stands after the call.
    // It tells the two failures apart: one during loading leaves an entry for the ID, one during
    // storing leaves none.
    auto cached = [&](unsigned id) {
        for (const auto& e : lib->Snapshot().cache)
            if (e.id == id)
                return true;
        return false;
    };
    bool storeFailed = false;
    // Walks the failure point forward through the load until it first falls in the store, then
    // stops through storeFailed. n is not fixed in advance, because the number of allocations a
    // load makes before its store is not known here.
    for (unsigned n = 1; n < 1000 && !storeFailed; ++n) {
        SCOPED_TRACE(n);
        const unsigned id = kItemID + 100 + n;
        dir.Write(fuzzsample::FileNameOfID(id), frameFile);
        oom::g_hit.store(false);
        armNext.store(long(n));
        // TotalOpens runs on over the whole test, so the checks below use the difference from this
        // value.
        const int opens = vfile->TotalOpens();
        const int ref = lib->LoadImageImmediate(id);
        if (!oom::g_hit.load())
            break; // the whole load and store took fewer allocations
        if (cached(id))
            continue; // failed while loading: a failed entry, as any failed load
        storeFailed = true;
        EXPECT_EQ(ref, 0);
        EXPECT_EQ(vfile->TotalOpens() - opens, 1) << "the file is read once per call";
        // armNext was emptied by the first open, so this call's open disarms the loader and the
        // load runs without a failure.
        EXPECT_EQ(lib->LoadImageImmediate(id), 2) << "the same ID loads with memory to spare";
        EXPECT_EQ(vfile->TotalOpens() - opens, 2);
        // The caller's reference goes and the cache's own remains: 2 becomes 1.
        EXPECT_EQ(lib->ReleaseImage(id), 1);
    }
    // Fails the test if the loop ended without reaching a store failure, since the checks inside
    // it would then not have run.
    EXPECT_TRUE(storeFailed) << "no failed store was seen (or the call that saw it loaded again)";
    armNext.store(0);
    KernelEvent release{2, 4};
    lib->OnEvent(&release);
    lib->Destroy();
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

TEST_F(AllocationFailureTest, IDImageOperations)
{
    auto image = std::make_unique<CIDImage>();
    image->SetID(kItemID);
    // One image passes through the whole list: the first entry loads it, so the saves and tables
    // work on loaded data, and unloading comes last.
    const std::vector<Op> ops = {
        {"AddRef (the load)", [&] { image->AddRef(); }},
        {"Load", [&] { image->Load(); }},
        {"LoadExt", [&] { image->LoadExt(); }},
        {"Save whole", [&] { image->Save(kFrameVersionNewest, 0); }},
        {"Save one direction", [&] { image->Save(kFrameVersionNewest, 1); }},
        {"tables",
         [&] {
             image->GetRef();
             image->GetDirCount();
             image->GetFrameCount();
             image->GetFramesPerDir(0);
             image->GetInfo();
             image->GetFrame(0, 0);
             image->GetDirInfo(0);
             image->GetVersion();
             image->GetID();
             image->GetFileName();
             image->GetLastUse();
             image->GetImageWord();
             int l, t, r, b;
             image->ComputeBounds(&l, &t, &r, &b);
             image->BuildColumns(4);
             image->SetColumn(0, 1);
             image->HitColumn(1, 1, 2, true);
             image->ResetDirInfo();
             image->SetVersion(kFrameVersionNewest);
             image->SetFileName("name");
             // The three counts are set to the values just read, so the setters run without
             // changing the image's layout for the next repetition.
             image->SetFrameCount(image->GetFrameCount());
             image->SetDirCount(image->GetDirCount());
             image->SetFramesPerDir(image->GetFramesPerDir(0));
             image->SetLastUse(5);
         }},
        {"Release and TryUnload",
         [&] {
             // Leaves the image unloaded, and the entry's cleanup sets the ID again without
             // counting, so a repeated run starts with a known ID.
             image->Release();
             image->TryUnload();
             image->Unload();
         },
         [&] { image->SetID(kItemID); }},
    };
    RunAll(ops);
    image.reset();
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

TEST_F(AllocationFailureTest, PathImagesAndTheirFactories)
{
    InitializeStaticGifAni();
    IImage* made = nullptr;
    // Takes no action when the factory returned null, and clears made so that an image is never
    // released twice.
    auto release = [&] {
        if (made)
            made->Release();
        made = nullptr;
    };
    // Each image is given back after its run. Left alive, it would be shared with the next call
    // for the same path and flags, as the check of again against kept below shows, and that run
    // would not go through the load.
    std::vector<Op> ops = {
        {"CreateIImageByPath full", [&] { made = CreateIImageByPath(&display, "a.gsa", 0, 0, 1); }, release},
        {"CreateIImageByPath reloadable", [&] { made = CreateIImageByPath(&display, "a.gsa", 0, 0, 0); }, release},
        {"CreateIImageByPath streaming", [&] { made = CreateIImageByPath(&display, "a.gsa", 0, 1, 1); }, release},
        {"CreateIImageByPath gray GIF", [&] { made = CreateIImageByPath(&display, "a.gif", 1, 0, 0); }, release},
        {"CreateGrayIImageByPath", [&] { made = CreateGrayIImageByPath(&display, "a.gsa", 40); }, release},
        {"CreateIImageByData", [&] { made = CreateIImageByData(&display, gif.data(), int(gif.size()), 0, 1); },
         release},
        {"CreateStaticIImageByData", [&] { made = CreateStaticIImageByData(&display, gif.data(), int(gif.size())); },
         release},
    };
    RunAll(ops);

    // One image of each kind lives through the operations below: shared and fully loaded,
    // reloadable, and streaming. They are made with nothing armed, so a null here is a plain
    // failure and ends the test.
    IImage* kept = CreateIImageByPath(&display, "a.gsa", 0, 0, 1);
    IImage* reloadable = CreateIImageByPath(&display, "a.gif", 0, 0, 0);
    IImage* streaming = CreateIImageByPath(&display, "a.gsa", 0, 1, 1);
    ASSERT_TRUE(kept && reloadable && streaming);
    const PixelColor white{255, 255, 255, 255};
    // One record serves SetFrames and the source tiles of MakeGray. The test frees it itself,
    // after the runs that release the images.
    TImageAni* rec = LoadImageAni("a.gsa");
    ASSERT_NE(rec, nullptr);
    ops.clear();
    // The operations run long after this loop has ended, so their lambdas copy the pointers; a
    // reference to the loop variable would dangle.
    for (IImage* image : {kept, reloadable, streaming}) {
        ops.push_back({"draws",
                       [=] {
                           // The uncounted step after each run unloads the image if it is
                           // reloadable, so the next run has to load its pixels again and meets
                           // the failure there too.
                           image->DrawVisible(0, 0, 0, 0, 0, 6, 6);
                           image->Draw(0, 0, 0);
                           image->DrawFrame(0, 0, white, 0);
                           image->DrawFrameFlags(0, 0, 0, 16, white);
                       },
                       [=] { static_cast<CImage*>(image)->UnloadIfReloadable(); }});
        ops.push_back({"state",
                       [=] {
                           image->GetWidth();
                           image->GetHeight();
                           image->GetNumFrame();
                           image->UpdateTile(0, 0, 0, nullptr);
                           image->GetPixelColor(0, 0, 0);
                           image->SetScale(2);
                           image->SetScaleXY(1, 1);
                           // Set to 1 here and back to 0 further down, so the later operations
                           // draw with the mode at 0.
                           image->SetBlendMode(1);
                           image->SetRotation(0);
                           image->SetOrigin(0, 0);
                           image->SetBlendMode(0);
                           image->GetAnimation();
                           image->GetRawPixel(0, 0, 0);
                           image->SetRawPixel(0, 0, 0, 0);
                       }});
        ops.push_back({"SetFrames", [=] { image->SetFrames(rec); }});
        // kept is the stamp for all three images, so in the first round it is stamped onto itself.
        // It must stay alive until these have run, which is why the releases are added last.
        ops.push_back({"StampImage", [=] { image->StampImage(0, 0, kept, 4, 0, 1, 1, 1); }});
        ops.push_back({"MakeGray", [=] {
                           // The target is made and destroyed within the run, at the size of the
                           // first tile, so repeated runs leave no surface behind for the final
                           // check.
                           TImage* src = TImageAniTiles(rec)[0];
                           TImage* dst = CreateImage(src->w, src->h, kAttrib4444);
                           image->MakeGray(src, dst);
                           DestroyImage(&dst);
                       }});
    }
    // The ends: a shared image given back once, then each destroyed.
    IImage* again = CreateIImageByPath(&display, "a.gsa", 0, 0, 1);
    // The same path and flags give back the same object, now held twice. The first release below
    // must therefore leave kept usable, and the second one ends it.
    ASSERT_EQ(again, kept);
    // RunAll repeats a call that meets a failure, so the release entries count on a release making
    // no counted allocation: it then runs once, at N = 1, and gives back exactly one reference.
    ops.push_back({"Release of a shared image", [=] { again->Release(); }});
    ops.push_back({"Release", [=] { kept->Release(); }});
    ops.push_back({"ForceRelease", [=] { reloadable->ForceRelease(); }});
    ops.push_back({"Release of a streaming image", [=] { streaming->Release(); }});
    RunAll(ops);
    DestroyImageAni(&rec);
    FinalizeStaticGifAni();
    EXPECT_EQ(display.LiveSurfaces(), 0);
    EXPECT_EQ(display.LiveHandles(), 0);
    // Images that have been released must also have left the set of shared ones, or a later lookup
    // would find a dead pointer.
    EXPECT_TRUE(g_IImageSet->empty());
}

TEST_F(AllocationFailureTest, PlainExports)
{
    TImage* made = nullptr;
    TImageAni* rec = nullptr;
    // Most operations fill only one of the two, and destroy runs after each pass, so it counts on
    // a pointer to null being accepted and on a freed pointer being cleared.
    auto destroy = [&] {
        DestroyImage(&made);
        DestroyImageAni(&rec);
    };
    TImage* a = CreateImage(4, 4, kAttrib8888);
    TImage* dxt = CreateImage(1, 1, kAttribDXT1);
    FILE* scratch = portable::ScratchFile();
    // Puts a whole image into the stream before the first run, so a run whose write stops short
    // still has earlier bytes to read back.
    NakedWriteImage(a, scratch);
    char name[512];
    unsigned boy = (200u << 16) | 3;
    const std::vector<Op> ops = {
        {"IDIMAGE functions",
         [&] {
             IDIMAGE_ImageID2FileName(kItemID, name);
             IDIMAGE_FileNameToImageID("object\\CC\\CC_MCH_0007.gso");
             IDIMAGE_GetTypeDir(kItemID);
             IDIMAGE_GetTypeDirOld(kItemID);
             int flag = 0;
             IDIMAGE_GetTypeName(kItemID, &flag);
             IDIMAGE_GetCityChName(0x1F010007);
             IDIMAGE_GetCityEnName(0x1F010007);
             IDIMAGE_IsImageExist(kItemID);
             IDIMAGE_IsBoyType(&boy);
         }},
        {"surfaces",
         [&] {
             made = DuplicateImage(a);
             ClearImage(made);
             BltImage(made, 1, 1, a);
         },
         destroy},
        {"pixel formats",
         [&] {
             // Takes the four components of each pixel in turn; the values matter less than the
             // calls, which should make no trouble at any N.
             uint8_t c[4];
             ReduceHi1555(ComposeHi1555(1, 2, 3, 4), c, c + 1, c + 2, c + 3);
             ReduceHi4444(ComposeHi4444(1, 2, 3, 4), c, c + 1, c + 2, c + 3);
             ReduceHi8888(ComposeHi8888(1, 2, 3, 4), c, c + 1, c + 2, c + 3);
             getAlpha1555(0x8000);
             getAlpha4444(0xF000);
             // The format change takes the address of the surface pointer and may replace the
             // surface, so it works on a copy and dxt stays as it is for the next run.
             made = DuplicateImage(dxt);
             TImageFormatChangeInLib(&made, kAttrib8888);
         },
         destroy},
        {"naked streams",
         [&] {
             // C requires a repositioning between reading and writing the same stream. This one
             // follows the previous run's read, and the second one stands between the write and
             // the read.
             std::rewind(scratch);
             NakedWriteImage(a, scratch);
             writeNullImg(scratch);
             std::rewind(scratch);
             NakedReadImage(&made, scratch);
         },
         destroy},
        {"NakedReadImageV",
         [&] {
             // The stream is opened through the quiet module, so opening, seeking and reading use
             // up none of the count. Close also frees the wrapper, so s is not used after it.
             IVFileStream* s = OpenVFile("a.gsa", "rb");
             if (s) {
                 s->Seek(36, kVSeekSet);
                 NakedReadImageV(&made, s, true);
                 s->Close();
             }
         },
         destroy},
        {"animations",
         [&] {
             rec = CreateImageAni(2, 2, 4, 4, 1);
             IsImageAniFile("a.gsa");
         },
         destroy},
        {"LoadImageAni .gsa", [&] { rec = LoadImageAni("a.gsa"); }, destroy},
        {"LoadImageAni GIF", [&] { rec = LoadImageAni("a.gif"); }, destroy},
        {"LoadImageAniEx",
         [&] {
             IVFileStream* s = OpenVFile("a.gsa", "rb");
             // The record has one owner at a time: if the load gives a result, destroy frees it
             // through rec; otherwise empty is freed here. Either of the two inputs may be null,
             // and then the load is skipped.
             TImageAni* empty = CreateImageAni(4, 4, 8, 7, 2);
             if (s && empty)
                 rec = LoadImageAniEx(s, empty, 0, 0, 8, 7);
             if (!rec)
                 DestroyImageAni(&empty);
             if (s)
                 s->Close();
         },
         destroy},
        {"SaveImageAni",
         [&] {
             // Load, save and destruction share one count, so as N grows the failure moves from
             // the load into the save.
             TImageAni* loaded = LoadImageAni("a.gsa");
             SaveImageAni("saved.gsa", loaded);
             DestroyImageAni(&loaded);
         }},
        {"static GIF cache",
         [&] {
             // Set up and torn down within the run, so each N meets an empty cache and the GIF is
             // loaded anew.
             InitializeStaticGifAni();
             LoadStaticGifAni("a.gif");
             FinalizeStaticGifAni();
         }},
    };
    RunAll(ops);
    std::fclose(scratch);
    DestroyImage(&a);
    DestroyImage(&dxt);
    EXPECT_EQ(display.LiveSurfaces(), 0);
}

TEST_F(AllocationFailureTest, RecordLoaderAndTables)
{
    IRecordLoader* loader = nullptr;
    // Clears loader as well, so that as the counted call at the end it does nothing if RunAll has
    // to repeat it.
    auto drop = [&] {
        if (loader)
            loader->Destroy();
        loader = nullptr;
    };
    RunAll({{"CreateRecordLoader", [&] { loader = CreateRecordLoader(&kernel, &kernel.quietRegistry, "RecordLoader"); },
             drop}});
    loader = CreateRecordLoader(&kernel, &kernel.quietRegistry, "RecordLoader");
    ASSERT_NE(loader, nullptr);
    // Filled by the first operation, whose last run meets no failure, and then used by the table
    // operations. It is obtained from the loader, so it is not used once the loader is destroyed.
    IRecordTable* table = nullptr;
    const std::vector<Op> ops = {
        {"GetTable", [&] { table = loader->GetTable("ResBin\\item.bin"); }},
        {"GetTable of a missing file", [&] { loader->GetTable("ResBin\\missing_table_with_a_long_name.bin"); }},
        {"table operations",
         [&] {
             // Without a table there is nothing to call; the run then counts no allocation and
             // ends at N = 1.
             if (!table)
                 return;
             table->FindRecord(7, 4);
             table->GetRecord(0);
             table->GetRecordCount();
             table->GetRecordData();
             table->IsLoaded();
         }},
        {"SetName", [&] { loader->SetName("a record loader name longer than a short string"); }},
    };
    RunAll(ops);
    // Asked for once more with nothing armed: neither the failed runs nor the missing file may
    // have spoilt the table for later callers.
    EXPECT_NE(loader->GetTable("ResBin\\item.bin"), nullptr);
    RunAll({{"destruction", drop}});
}

} // namespace
