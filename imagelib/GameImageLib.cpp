// The image library module: requests, the loader thread, housekeeping,
// events, the dump and the teardown.
#include "GameImageLib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include "HostModules.h"
#include "gif/Gif.h"
#include "frame/LibStatics.h"
#include "idimage/IDImage.h"
#include "pathimage/Image.h"
#include "platform/NoThrow.h"
#include "surface/ImageSurface.h"

namespace {

const char kSource[] = "resourceModuleImpl";

#define LIB_ASSERT(expr) ReportAssertion(expr, kSource, __LINE__)

constexpr uint32_t kCollectInterval = 2000; // ms between housekeeping passes
constexpr uint32_t kIdleRelease = 10000;    // ms an image only the library holds stays
constexpr int kReviewEvery = 10;            // passes between reviews of g_IImageSet

uint32_t g_dwStopWait = 2000;

// Loader threads that have not ended yet, the detached ones included.
struct LoaderCount {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
    int detached = 0;
};

LoaderCount& Loaders()
{
    // Never destroyed: a detached loader may end after static destruction.
    // Made in static storage, so that making it cannot fail.
    alignas(LoaderCount) static unsigned char storage[sizeof(LoaderCount)];
    static LoaderCount* count = ::new (static_cast<void*>(storage)) LoaderCount;
    return *count;
}

void LoaderStarted()
{
    std::lock_guard<std::mutex> lock(Loaders().mutex);
    ++Loaders().running;
}

void LoaderEnded()
{
    LoaderCount& c = Loaders();
    std::lock_guard<std::mutex> lock(c.mutex);
    --c.running;
    c.ended.notify_all();
}

// Locks the library mutex when there is one (there is none before the start).
class OptionalLock {
public:
    explicit OptionalLock(platform::Mutex* m) : m_pMutex(m)
    {
        if (m_pMutex)
            m_pMutex->Lock();
    }
    ~OptionalLock()
    {
        if (m_pMutex)
            m_pMutex->Unlock();
    }
    OptionalLock(const OptionalLock&) = delete;
    OptionalLock& operator=(const OptionalLock&) = delete;

private:
    platform::Mutex* m_pMutex;
};

// The library mutex as a lockable of the standard library, for waiting on a
// condition under it.
struct LibraryLock {
    platform::Mutex& mutex;
    void lock() { mutex.Lock(); }
    void unlock() { mutex.Unlock(); }
};

// Creates and loads the image of id; null when its load failed.
CIDImage* LoadIDImage(unsigned id)
{
    CIDImage* image = new (std::nothrow) CIDImage;
    if (!image)
        return nullptr;
    image->SetID(id);
    // A load that runs out of memory is a failed load like any other.
    if (platform::NoThrow(0, [image] { return image->AddRef(); }) == 0) {
        delete image;
        return nullptr;
    }
    return image;
}

struct Range {
    int low, high;
};
constexpr Range kRanges[] = {{0, 200}, {1001, 2200}};

const char kDumpSeparator[] = "-----------------------------------------------------------";

void WriteDumpImageLine(FILE* file, int index, CIDImage* image)
{
    char line[256];
    std::snprintf(line, sizeof line, "%d file=%s", index, image->GetFileName());
    std::fprintf(file, "%s\n", line);
}

} // namespace

// What the library and its loader thread share. It outlives the library when
// the destructor has to leave a loader running: the thread then finds bStop
// set, discards what it loaded and frees this state itself.
struct CGameImageLib::LoaderState {
    explicit LoaderState(CGameImageLib* owner) : lib(owner) {}

    platform::Mutex mutex;
    platform::Event requestEvent{true, false};
    platform::Event loadedEvent{false, false};
    platform::Event idleEvent{true, false};
    // Woken whenever an immediate load has been stored: every host thread
    // waiting in LoadImageImmediate then looks for its own ID.
    std::condition_variable_any immediateDone;
    CGameImageLib* lib; // valid while bStop is clear
    bool bStop = false; // guarded by mutex
    // What the loader thread may still ask of the host (HostStop): set to
    // stopping with bStop, to abandoned when the destructor stops waiting.
    std::atomic<int> hostStop{kHostRunning};
    std::atomic<int> refs{1};

    void Release()
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

const CGameImageLib::EventRow CGameImageLib::kEventMap[] = {
    {2, 100, &CGameImageLib::OnStart},
    {2, 4, &CGameImageLib::OnReleaseGifCache},
    {4700, 2, &CGameImageLib::OnIgnored},
};

CGameImageLib::CGameImageLib() : m_dwLastCollect(platform::GetTickCount())
{
    // The ID images' load messages go to the kernel of the image library
    // that exists at the time of the message.
    SetImageLibKernelSource([]() -> IKernel* {
        CGameImageLib* lib = CSingleton<CGameImageLib>::m_pSingleton;
        return lib ? lib->GetKernel() : nullptr;
    });
}

CGameImageLib::~CGameImageLib()
{
    if (m_pLoader) {
        {
            platform::MutexLock lock(m_pLoader->mutex);
            m_pLoader->bStop = true;
            m_pLoader->hostStop.store(kHostStopping);
            m_pLoader->requestEvent.Signal();
        }
        if (m_hThread) {
            // Never terminated: a thread killed inside the host's file or
            // allocator code could leave a lock held. One that has not ended
            // runs on alone on the shared state and discards its result,
            // making no host call after the one it is in; its code stays
            // mapped under it even when the host unloads the library.
            if (!m_hThread->Join(g_dwStopWait)) {
                m_pLoader->hostStop.store(kHostAbandoned);
                platform::PinThisModule();
                m_hThread->Detach();
                std::lock_guard<std::mutex> lock(Loaders().mutex);
                ++Loaders().detached;
            }
            delete m_hThread;
            m_hThread = nullptr;
        }
        m_pLoader->Release();
        m_pLoader = nullptr;
        m_hMutex = nullptr;
        m_hRequestEvent = nullptr;
        m_hLoadedEvent = nullptr;
    }

    for (auto& entry : m_IDImagSet)
        delete entry.second;
    if (g_IImageSet)
        g_IImageSet->clear();
    m_ExistCache.clear();
    // A parked image whose surfaces have been freed meanwhile goes now; one
    // still in use is left alone, its surfaces belong to their users.
    for (CIDImage* image : m_IDImageGarbage) {
        if (image->TryUnload())
            delete image;
    }
    m_IDImageGarbage.clear();
    m_IDImagSet.clear();
    m_RequestImg.clear();
}

void CGameImageLib::Destroy()
{
    delete this;
}

void CGameImageLib::Start()
{
    m_dwLastCollect = platform::GetTickCount();
    // A start that ran out of memory before its thread ran is tried again.
    if (!m_pLoader || !m_hThread)
        StartLoader();

    IModuleManager* registry = m_pKernel ? m_pKernel->GetModuleRegistry() : nullptr;
    if (registry) {
        if (IModule* vfile = registry->FindModule("VFile"))
            SetVFile(static_cast<VFile*>(vfile));
        if (IModule* display = registry->FindModule("Display"))
            SetLibDisplay(static_cast<Display*>(display));
    }
    InitializeStaticGifAni();
}

void CGameImageLib::StartLoader()
{
    // Without memory for the shared state the library stays unstarted (every
    // request answers 0); without a thread it runs without a loader. Either
    // way the next start event tries again.
    if (!m_pLoader)
        m_pLoader = platform::NoThrow<LoaderState*>(nullptr, [this] { return new LoaderState(this); });
    if (!m_pLoader)
        return;
    m_hMutex = &m_pLoader->mutex;
    m_hRequestEvent = &m_pLoader->requestEvent;
    m_hLoadedEvent = &m_pLoader->loadedEvent;

    m_hThread = platform::NoThrow<platform::Thread*>(nullptr, [] { return new platform::Thread; });
    if (!m_hThread)
        return;
    m_pLoader->refs.fetch_add(1);
    LoaderStarted();
    if (!platform::NoThrow(false, [this] {
            return m_hThread->Start(&CGameImageLib::LoaderMain, m_pLoader, platform::ThreadPriority::Normal);
        })) {
        LoaderEnded();
        m_pLoader->refs.fetch_sub(1);
        delete m_hThread;
        m_hThread = nullptr;
    }
}

unsigned CGameImageLib::LoaderMain(void* arg)
{
    LoaderState* state = static_cast<LoaderState*>(arg);
    SetThreadHostStop(&state->hostStop);
    for (;;) {
        state->requestEvent.Wait(platform::kInfinite);
        unsigned id = 0;
        {
            platform::MutexLock lock(state->mutex);
            if (state->bStop)
                break;
            CGameImageLib* lib = state->lib;
            if (lib->m_ImLoadImgID != 0)
                id = lib->m_ImLoadImgID;
            else if (!lib->m_RequestImg.empty())
                id = lib->m_RequestImg.front();
            if (id == 0) {
                // Reset only here, under the mutex: whoever queues work next
                // signals again after this, so no wake-up is lost.
                state->idleEvent.Signal();
                state->requestEvent.Reset();
                continue;
            }
        }

        CIDImage* image = LoadIDImage(id);

        CIDImage* discard = image;
        {
            platform::MutexLock lock(state->mutex);
            if (!state->bStop)
                discard = state->lib->StoreLoaded(id, image);
        }
        delete discard;
    }
    SetThreadHostStop(nullptr);
    state->Release();
    LoaderEnded();
    return 0;
}

// Enters the load of id into the cache unless id is there already; false
// when there is no memory for the entry.
bool CGameImageLib::Store(unsigned id, CIDImage* image, bool* inserted)
{
    *inserted = false;
    return platform::NoThrow(false, [&] {
        *inserted = m_IDImagSet.emplace(id, image).second;
        return true;
    });
}

CIDImage* CGameImageLib::StoreLoaded(unsigned id, CIDImage* image)
{
    const bool atFront = !m_RequestImg.empty() && m_RequestImg.front() == id;
    bool inserted = false;
    if (id == m_ImLoadImgID) {
        if (atFront)
            LIB_ASSERT("plib->m_RequestImg.empty() || id!=plib->m_RequestImg.front()");
        if (image)
            image->SetLastUse(platform::GetTickCount());
        // Without memory for the entry the load counts as failed, and the
        // callers waiting for it are told so.
        m_ImLoadFailedID = Store(id, image, &inserted) ? 0 : id;
        m_ImLoadImgID = 0;
        m_hLoadedEvent->Signal();
        m_pLoader->immediateDone.notify_all();
        return inserted ? nullptr : image;
    }
    if (atFront) {
        if (id == m_ImLoadImgID)
            LIB_ASSERT("id != plib->m_ImLoadImgID");
        if (image)
            image->SetLastUse(platform::GetTickCount());
        // Without memory for the entry the load counts as failed; the ID
        // leaves the queue all the same and the next request asks again.
        Store(id, image, &inserted);
        m_RequestImg.pop_front();
        return inserted ? nullptr : image;
    }
    // Withdrawn while it loaded (perhaps queued again behind other IDs): the
    // ID stays wherever it stands now and is loaded anew when its turn comes.
    return image;
}

bool CGameImageLib::Find(unsigned id, CIDImage** image) const
{
    auto it = m_IDImagSet.find(id);
    if (it == m_IDImagSet.end()) {
        *image = nullptr;
        return false;
    }
    *image = it->second;
    return true;
}

CIDImage* CGameImageLib::FindImage(unsigned id) const
{
    OptionalLock lock(m_hMutex);
    CIDImage* image = nullptr;
    Find(id, &image);
    return image;
}

CIDImage* CGameImageLib::FindImageOrAssert(unsigned id) const
{
    CIDImage* image = FindImage(id);
    if (!image)
        LIB_ASSERT("pimage");
    return image;
}

int CGameImageLib::AddRefFound(CIDImage* image, unsigned id)
{
    // A hit reads the coarse clock: a few milliseconds are nothing to the
    // idle time, and the fine clock would cost more than the look-up.
    image->SetLastUse(platform::GetCoarseTickCount());
    int ref = image->AddRef();
    if (ref == 0)
        LogLoadFailed(id);
    return ref;
}

void CGameImageLib::SignalRequest()
{
    m_pLoader->idleEvent.Reset();
    m_hRequestEvent->Signal();
    ++m_nRequestSignals;
}

void CGameImageLib::LogLoadFailed(unsigned id)
{
    if (!m_pKernel)
        return;
    if (IMessageLog* log = m_pKernel->GetMessageLog())
        log->Write(kImageLibTag, kImageLibLoadFailed, static_cast<int>(id));
}

int CGameImageLib::RequestImage(unsigned id)
{
    // 0 means "nothing to load" to the loader thread: queued, it would stay
    // at the front and hold back every ID behind it.
    if (id == 0) {
        LIB_ASSERT("m_ImLoadImgID != 0");
        return 0;
    }
    if (!m_pLoader)
        return 0;
    platform::MutexLock lock(*m_hMutex);
    CIDImage* image = nullptr;
    if (Find(id, &image)) {
        if (!image) {
            LogLoadFailed(id);
            return 0;
        }
        return AddRefFound(image, id);
    }
    if (m_ImLoadImgID != 0)
        LIB_ASSERT("m_ImLoadImgID == 0");
    if (std::find(m_RequestImg.begin(), m_RequestImg.end(), id) != m_RequestImg.end())
        return 0;
    // Without memory to queue it the ID is not queued; the next request
    // asks again.
    if (!platform::NoThrow(false, [&] {
            m_RequestImg.push_back(id);
            return true;
        }))
        return 0;
    SignalRequest();
    return 0;
}

int CGameImageLib::LoadImageImmediate(unsigned id)
{
    // An immediate load of 0 would never be served: the loader takes 0 for
    // "nothing to do".
    if (id == 0) {
        LIB_ASSERT("m_ImLoadImgID != 0");
        return 0;
    }
    if (!m_pLoader)
        return 0;
    LibraryLock lockable{*m_hMutex};
    std::unique_lock<LibraryLock> lock(lockable);
    for (bool waited = false;; waited = true) {
        CIDImage* image = nullptr;
        if (Find(id, &image))
            return image ? AddRefFound(image, id) : 0;
        // Without a loader thread nobody would ever wake the wait below.
        if (!m_hThread)
            return 0;
        if (waited && m_ImLoadFailedID == id)
            return 0;
        // One immediate load at a time: a host thread that finds another
        // one's pending waits for it to be stored, then takes its turn.
        if (m_ImLoadImgID == 0) {
            m_ImLoadFailedID = 0;
            auto queued = std::find(m_RequestImg.begin(), m_RequestImg.end(), id);
            if (queued != m_RequestImg.end())
                m_RequestImg.erase(queued);
            m_ImLoadImgID = id;
            SignalRequest();
        }
        ++m_nImmediateWaiters;
        m_pLoader->immediateDone.wait(lock);
        --m_nImmediateWaiters;
    }
}

int CGameImageLib::GetImageRef(unsigned id)
{
    CIDImage* image = FindImage(id);
    return image ? image->GetRef() : 0;
}

int CGameImageLib::ReleaseImage(unsigned id)
{
    OptionalLock lock(m_hMutex);
    CIDImage* image = nullptr;
    if (!Find(id, &image)) {
        auto queued = std::find(m_RequestImg.begin(), m_RequestImg.end(), id);
        if (queued != m_RequestImg.end())
            m_RequestImg.erase(queued);
        return 0;
    }
    if (!image) {
        LIB_ASSERT("pimage");
        return 0;
    }
    return image->Release();
}

int CGameImageLib::GetImageDirCount(unsigned id)
{
    CIDImage* image = FindImageOrAssert(id);
    return image ? image->GetDirCount() : 0;
}

int CGameImageLib::GetImageFrameCount(unsigned id)
{
    CIDImage* image = FindImageOrAssert(id);
    return image ? image->GetFrameCount() : 0;
}

int CGameImageLib::GetImageFramesPerDir(unsigned id, int dir)
{
    CIDImage* image = FindImageOrAssert(id);
    return image ? image->GetFramesPerDir(dir) : 0;
}

IDImageInfo* CGameImageLib::GetImageInfo(unsigned id)
{
    CIDImage* image = FindImage(id);
    return image ? image->GetInfo() : nullptr;
}

IDFrameInfo* CGameImageLib::GetImageFrame(unsigned id, int dir, int frame)
{
    CIDImage* image = FindImageOrAssert(id);
    return image ? image->GetFrame(dir, frame) : nullptr;
}

IDDirInfo* CGameImageLib::GetImageDirInfo(unsigned id, int dir)
{
    CIDImage* image = FindImageOrAssert(id);
    return image ? image->GetDirInfo(dir) : nullptr;
}

int CGameImageLib::GetImageWord(unsigned id)
{
    CIDImage* image = FindImage(id);
    return image ? image->GetImageWord() : 0;
}

bool CGameImageLib::IsImageExist(unsigned id)
{
    auto it = m_ExistCache.find(id);
    if (it != m_ExistCache.end())
        return it->second;
    bool exists = IDIMAGE_IsImageExist(id);
    // An answer that cannot be kept is asked for again next time.
    platform::NoThrow([&] { m_ExistCache.emplace(id, exists); });
    return exists;
}

void CGameImageLib::ReleaseSurface(TImage** surface)
{
    if (!surface || !*surface)
        return;
    DestroyImage(surface);
    // Without a Display nothing was destroyed, but the pointer must not be
    // left to the caller as if it still held a surface of its own.
    *surface = nullptr;
}

bool CGameImageLib::IsInRanges(int n)
{
    for (const Range& r : kRanges) {
        if (r.low <= n && n <= r.high)
            return true;
    }
    return false;
}

void CGameImageLib::SetVFile(VFile* vfile)
{
    SetLibVFile(vfile);
}

void CGameImageLib::Reserved(int) {}

int CGameImageLib::Update(int)
{
    CollectGarbage();
    return 0;
}

void CGameImageLib::CollectGarbage()
{
    // Elapsed times are unsigned differences, so the pass keeps its pace
    // when the tick counter wraps at 2^32.
    const uint32_t now = platform::GetTickCount();
    if (now - m_dwLastCollect < kCollectInterval)
        return;
    m_dwLastCollect = now;

    OptionalLock lock(m_hMutex);
    for (auto it = m_IDImagSet.begin(); it != m_IDImagSet.end();) {
        CIDImage* image = it->second;
        if (!image || image->GetRef() > 1 || now - image->GetLastUse() <= kIdleRelease) {
            ++it;
            continue;
        }
        if (image->GetRef() != 1)
            LIB_ASSERT("pimage->m_dwRef == 1");
        if (image->TryUnload()) {
            delete image;
        } else if (!platform::NoThrow(false, [&] {
                       m_IDImageGarbage.push_back(image);
                       return true;
                   })) {
            ++it; // cannot be parked: stays cached until a later pass
            continue;
        }
        it = m_IDImagSet.erase(it);
    }

    for (auto it = m_IDImageGarbage.begin(); it != m_IDImageGarbage.end();) {
        if ((*it)->TryUnload()) {
            delete *it;
            it = m_IDImageGarbage.erase(it);
        } else {
            ++it;
        }
    }

    if (++m_nPassCount >= kReviewEvery) {
        m_nPassCount = 0;
        ReviewPathImages(now);
    }
}

void CGameImageLib::ReviewPathImages(uint32_t now)
{
    if (!g_IImageSet)
        return;
    for (auto it = g_IImageSet->begin(); it != g_IImageSet->end();) {
        CImage* image = it->first;
        // A path image that is not reloadable leaves the table once idle;
        // a reloadable one drops its handles and stays.
        if (!image || (now - it->second >= kIdleRelease && !image->UnloadIfReloadable()))
            it = g_IImageSet->erase(it);
        else
            ++it;
    }
}

void CGameImageLib::DumpImages()
{
    FILE* file = platform::OpenLogFile("Dump\\ImageLib.log", "a+t");
    if (!file)
        return;
    {
        OptionalLock lock(m_hMutex);
        int index = 0;
        for (auto& entry : m_IDImagSet) {
            if (entry.second)
                WriteDumpImageLine(file, index, entry.second);
            ++index;
        }
        std::fprintf(file, "%s\nm_IDImagSet.size() = %d\n\n\n\n", kDumpSeparator, static_cast<int>(m_IDImagSet.size()));

        index = 0;
        for (CIDImage* image : m_IDImageGarbage)
            WriteDumpImageLine(file, index++, image);
        std::fprintf(file, "%s\nm_IDImageGarbage.size() = %d\n\n\n\n", kDumpSeparator,
                     static_cast<int>(m_IDImageGarbage.size()));

        int entries = 0;
        int loaded = 0;
        if (g_IImageSet) {
            entries = static_cast<int>(g_IImageSet->size());
            for (auto& entry : *g_IImageSet) {
                if (entry.first && entry.first->IsLoaded())
                    ++loaded;
            }
        }
        std::fprintf(file, "%s\ng_IImageSet.size() = %d, Loaded Image size = %d\n\n\n\n", kDumpSeparator, entries,
                     loaded);
    }
    std::fclose(file);
}

int CGameImageLib::RegisterEvents(IEventSource* source)
{
    if (!source)
        return 0;
    for (const EventRow& row : kEventMap)
        source->Subscribe(row.key1, row.key2, GetModuleID(), static_cast<IEventListener*>(this));
    return 0;
}

int CGameImageLib::UnregisterEvents(IEventSource* source)
{
    if (!source)
        return 0;
    for (const EventRow& row : kEventMap)
        source->Unsubscribe(row.key1, row.key2, GetModuleID());
    return 0;
}

int CGameImageLib::OnEvent(const KernelEvent* event)
{
    if (!event)
        return 0;
    int result = 0;
    for (const EventRow& row : kEventMap) {
        if ((row.key1 != 0 && row.key1 != event->nKey1) || (row.key2 != 0 && row.key2 != event->nKey2))
            continue;
        result = (this->*row.action)(event);
        if (result == 1 || result == 2)
            return result;
    }
    return result;
}

int CGameImageLib::OnStart(const KernelEvent*)
{
    Start();
    return 0;
}

int CGameImageLib::OnReleaseGifCache(const KernelEvent*)
{
    FinalizeStaticGifAni();
    return 0;
}

int CGameImageLib::OnIgnored(const KernelEvent*)
{
    return 0;
}

ImageLibSnapshot CGameImageLib::Snapshot() const
{
    ImageLibSnapshot s;
    OptionalLock lock(m_hMutex);
    s.started = m_pLoader != nullptr;
    s.queue.assign(m_RequestImg.begin(), m_RequestImg.end());
    s.immediateID = m_ImLoadImgID;
    s.immediateWaiters = m_nImmediateWaiters;
    for (auto& entry : m_IDImagSet) {
        CIDImage* image = entry.second;
        s.cache.push_back({entry.first, image == nullptr, image ? image->GetRef() : 0, image ? image->GetLastUse() : 0});
    }
    s.garbage.assign(m_IDImageGarbage.begin(), m_IDImageGarbage.end());
    s.requestSignals = m_nRequestSignals;
    s.passCount = m_nPassCount;
    return s;
}

bool CGameImageLib::WaitLoaderIdle(uint32_t milliseconds) const
{
    return m_pLoader && m_pLoader->idleEvent.Wait(milliseconds);
}

void CGameImageLib::SetStopWait(uint32_t milliseconds)
{
    g_dwStopWait = milliseconds;
}

int CGameImageLib::DetachedLoaders()
{
    std::lock_guard<std::mutex> lock(Loaders().mutex);
    return Loaders().detached;
}

bool CGameImageLib::WaitAllLoadersEnded(uint32_t milliseconds)
{
    LoaderCount& c = Loaders();
    std::unique_lock<std::mutex> lock(c.mutex);
    return c.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&c] { return c.running == 0; });
}

RM2_API IImageLib* RM2_CALL CreateGameImageLib(IKernel* kernel, IModuleManager* owner, const char* name)
{
    // The containers of a new library allocate as it is made.
    CGameImageLib* lib = platform::NoThrow<CGameImageLib*>(nullptr, [] { return new CGameImageLib; });
    if (!lib)
        return nullptr;
    if (lib->Initialize(kernel, owner) < 0) {
        lib->Destroy();
        return nullptr;
    }
    lib->SetName(name);
    if (kernel && kernel->GetModuleRegistry())
        SetLibVFile(static_cast<VFile*>(kernel->GetModuleRegistry()->FindModule("VFile")));
    return lib;
}
