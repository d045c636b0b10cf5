// A VFile whose streams hold the loader thread inside a host call until the
// test lets it go: in Open, or in the first Read of a stream. The host
// thread is never held.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "VFile.h"
#include "frame/Module.h"

class StuckVFile : public TModule<VFile> {
public:
    enum class Where { Open, Read };

    StuckVFile(Where where, std::thread::id hostThread) : m_where(where), m_host(hostThread) {}
    void Destroy() override {}

    IVFileStream* Open(const char*, int) override
    {
        if (m_where == Where::Open)
            Hold();
        return new Stream(this);
    }
    bool Exists(const char*, int) override { return true; }

    // Called on the held thread as it comes in, before it waits.
    std::function<void()> onHold;

    // Waits until a loader thread is held; false when none came in time.
    bool WaitHeld(int seconds)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_held; });
    }
    // Lets the held call return (a Read then fails).
    void Let()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_let = true;
        m_changed.notify_all();
    }

private:
    class Stream final : public IVFileStream {
    public:
        explicit Stream(StuckVFile* owner) : m_owner(owner) {}
        bool Read(void*, int) override
        {
            if (m_owner->m_where == Where::Read)
                m_owner->Hold();
            return false;
        }
        int Seek(int, int) override { return 0; }
        int GetSize() override { return 1 << 20; }
        int Tell() override { return 0; }
        std::string GetPath() override { return "stuck"; }
        void Close() override { delete this; }

    private:
        StuckVFile* m_owner;
    };

    void Hold()
    {
        if (std::this_thread::get_id() == m_host)
            return;
        if (onHold)
            onHold();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_let; });
    }

    const Where m_where;
    const std::thread::id m_host;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_let = false;
};
