// What the image library tests share: a reference host with the library
// started on it, frame files on disk, a fake clock, a gate that holds the
// loader inside VFile::Open, and a recorder of assertions.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/FoundationTempDir.h"
#include "support/FrameFileWriter.h"
#include "HostModules.h"
#include "ResourceModule2.h"
#include "frame/Diagnostics.h"
#include "imagelib/GameImageLib.h"
#include "platform/Platform.h"
#include "refhost/RefHost.h"

namespace imagelibtest {

// IDs of type 202 (items): "item\item\item%04d.gso".
inline unsigned ItemID(unsigned n)
{
    return (202u << 16) | (n & 0xFFFF);
}

inline std::string FileNameOf(unsigned id)
{
    char buf[512] = {};
    IDIMAGE_ImageID2FileName(id, buf);
    return buf;
}

// A frame file of version 0x10000 with one direction and `frames` frames of
// w x h 8888 pixels; frame f stands at (f, 2f).
inline std::string FrameFile(int frames, int w = 2, int h = 2)
{
    framefile::File file;
    file.version = kFrameVersionFirst;
    file.width = w;
    file.height = h;
    for (int f = 0; f < frames; ++f) {
        framefile::Frame frame;
        frame.left = f;
        frame.top = 2 * f;
        frame.main = framefile::MakeSurface(w, h, kAttrib8888, static_cast<uint8_t>(f));
        file.frames.push_back(frame);
    }
    std::vector<uint8_t> bytes = framefile::Build(file);
    return std::string(bytes.begin(), bytes.end());
}

// A GIF of one white pixel: the smallest picture a path image loads.
inline std::string TinyGif()
{
    static const unsigned char kBytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen 1 x 1, two-colour table
        0xFF, 0xFF, 0xFF, 0, 0, 0,                            // white, black
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,                      // image 1 x 1 at (0, 0)
        2, 2, 0x44, 0x01, 0,                                  // LZW: clear, index 0, end
        0x3B};
    return std::string(reinterpret_cast<const char*>(kBytes), sizeof kBytes);
}

// The clock the library reads while a test runs.
class FakeClock {
public:
    static void Set(uint32_t t) { Now().store(t); }
    static void Advance(uint32_t ms) { Now().fetch_add(ms); }
    static uint32_t Get() { return Now().load(); }
    static void Install() { platform::SetTickSource(&FakeClock::Get); }
    static void Uninstall() { platform::SetTickSource(nullptr); }

private:
    static std::atomic<uint32_t>& Now()
    {
        static std::atomic<uint32_t> now{100000};
        return now;
    }
};

// Holds chosen opens inside VFile::Open until the test lets them go, and
// records the order of every open.
class OpenGate {
public:
    // The next open of name waits until Let(name) (or LetAll).
    void Hold(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.insert(name);
    }
    // Every open waits from now until LetAll.
    void HoldAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdAll = true;
    }
    void Let(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.erase(name);
        m_changed.notify_all();
    }
    void LetAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held.clear();
        m_holdAll = false;
        m_changed.notify_all();
    }
    // True once an open of name is waiting in the gate.
    bool WaitArrived(const std::string& name, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_waiting.count(name) > 0; });
    }
    // True once any open is waiting in the gate.
    bool WaitAnyArrived(int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_waiting.empty(); });
    }
    bool AnyWaiting()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_waiting.empty();
    }
    std::vector<std::string> Order()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

    void Pass(const std::string& name)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_order.push_back(name);
        if (!m_holdAll && m_held.count(name) == 0)
            return;
        m_waiting.insert(name);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_holdAll && m_held.count(name) == 0; });
        m_waiting.erase(name);
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_held;
    std::multiset<std::string> m_waiting;
    bool m_holdAll = false;
    std::vector<std::string> m_order;
};

// Collects the expressions of assertions raised while it lives (from either
// thread), through the assertion dialog with a message-box hook.
class AssertionRecorder {
public:
    AssertionRecorder()
    {
        Clear();
        SetAssertDialog(true);
        platform::SetMessageBoxHook(&AssertionRecorder::Hook);
    }
    ~AssertionRecorder()
    {
        platform::SetMessageBoxHook(nullptr);
        SetAssertDialog(false);
    }
    AssertionRecorder(const AssertionRecorder&) = delete;
    AssertionRecorder& operator=(const AssertionRecorder&) = delete;

    static std::vector<std::string> Expressions()
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        return State().expressions;
    }
    static int Count(const std::string& expression)
    {
        int n = 0;
        for (const std::string& e : Expressions())
            n += e == expression;
        return n;
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().expressions.clear();
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> expressions;
    };
    static Shared& State()
    {
        static Shared s;
        return s;
    }
    static platform::MessageBoxResult Hook(const char* text, const char*)
    {
        static const char kLead[] = " expression: ";
        std::string t = text ? text : "";
        std::string expr;
        if (t.compare(0, sizeof kLead - 1, kLead) == 0)
            expr = t.substr(sizeof kLead - 1, t.find('\n') - (sizeof kLead - 1));
        std::lock_guard<std::mutex> lock(State().mutex);
        State().expressions.push_back(expr);
        return platform::MessageBoxResult::Cancel;
    }
};

// Spins (yielding) until pred holds; false after a few seconds.
inline bool Eventually(const std::function<bool()>& pred, int ms = 5000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

inline std::string LoadFailedText(unsigned id)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, kImageLibLoadFailed, static_cast<int>(id));
    return buf;
}

// A reference host with "VFile" and "Display" registered, and the library
// made by its factory, subscribed and started, on the fake clock.
class ImageLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeClock::Install();
        FakeClock::Set(kStartTick);
        m_vfile = new refhost::RefVFile(m_root.Path().string());
        m_vfile->SetOpenHook([this](const std::string& name) { m_gate.Pass(name); });
        m_kernel.registry.Register("VFile", m_vfile);
        m_kernel.registry.Register("Display", &m_display);
        m_pLib = static_cast<CGameImageLib*>(CreateGameImageLib(&m_kernel, &m_kernel.registry, "ImageLib"));
        ASSERT_NE(m_pLib, nullptr);
        m_pLib->RegisterEvents(&m_kernel.events);
        if (StartsInSetUp())
            m_kernel.events.Send(2, 100);
        m_baseSurfaces = m_display.LiveSurfaces();
    }

    void TearDown() override
    {
        m_gate.LetAll();
        DestroyLib();
        EXPECT_EQ(m_display.LiveSurfaces(), 0) << "surfaces left behind";
        EXPECT_EQ(m_vfile->OpenStreams(), 0) << "streams left open";
        m_kernel.registry.Unregister("VFile");
        m_kernel.registry.Unregister("Display");
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        delete m_vfile;
        FakeClock::Uninstall();
    }

    virtual bool StartsInSetUp() const { return true; }

    // Releases the static GIF cache while the Display still lives, then
    // destroys the library.
    void DestroyLib()
    {
        if (!m_pLib)
            return;
        KernelEvent release{2, 4};
        m_pLib->OnEvent(&release);
        m_pLib->Destroy(); // the registry does not hold the library
        m_pLib = nullptr;
    }

    // Writes a frame file for id.
    void Put(unsigned id, int frames = 1) { m_root.Write(Path(id), FrameFile(frames)); }

    static std::string Path(unsigned id)
    {
        std::string p = FileNameOf(id);
        for (char& c : p)
            if (c == '\\')
                c = '/';
        return p;
    }

    // Surfaces made since the start (the static GIF cache holds some).
    int Surfaces() const { return m_display.LiveSurfaces() - m_baseSurfaces; }

    bool Idle() { return m_pLib->WaitLoaderIdle(5000); }
    ImageLibSnapshot Snap() { return m_pLib->Snapshot(); }

    const ImageLibSnapshot::Entry* Cached(unsigned id)
    {
        m_last = Snap();
        for (const auto& e : m_last.cache)
            if (e.id == id)
                return &e;
        return nullptr;
    }

    int LogCount(const std::string& text)
    {
        int n = 0;
        for (const auto& line : m_kernel.log.Lines())
            n += line.tag == kImageLibTag && line.text == text;
        return n;
    }

    static constexpr uint32_t kStartTick = 100000;

    TempDir m_root;
    refhost::RefKernel m_kernel;
    refhost::RefDisplay m_display;
    refhost::RefVFile* m_vfile = nullptr;
    OpenGate m_gate;
    CGameImageLib* m_pLib = nullptr;
    ImageLibSnapshot m_last;
    int m_baseSurfaces = 0;
};

} // namespace imagelibtest
