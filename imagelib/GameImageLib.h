// The image library module: the ID-image cache, the loader thread and the
// housekeeping pass.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "IImageLib.h"
#include "frame/Module.h"
#include "kernel.h"
#include "platform/Platform.h"

class CIDImage;
struct KernelEvent;

// "资源装载失败 ID=%d", logged under the tag "ImageLib" whenever a request
// finds an ID whose load failed.
constexpr const char kImageLibLoadFailed[] = "\xd7\xca\xd4\xb4\xd7\xb0\xd4\xd8\xca\xa7\xb0\xdc ID=%d";
constexpr const char kImageLibTag[] = "ImageLib";

// The library's containers as seen at one moment, taken under the library
// mutex (tests and tools; the library never reads it).
struct ImageLibSnapshot {
    struct Entry {
        unsigned id;
        bool failed;       // null entry: the load failed
        int ref;           // GetRef of the image, 0 for a failed entry
        uint32_t lastUse;  // GetLastUse of the image
    };
    bool started = false;
    std::vector<unsigned> queue;   // m_RequestImg, front first
    unsigned immediateID = 0;      // m_ImLoadImgID
    int immediateWaiters = 0;      // host threads waiting in LoadImageImmediate
    std::vector<Entry> cache;      // m_IDImagSet in ascending ID order
    std::vector<CIDImage*> garbage;
    unsigned requestSignals = 0;   // times the request event was signalled
    int passCount = 0;
};

class CGameImageLib final : public TModule<CGameImageLibFaces>, public CSingleton<CGameImageLib> {
public:
    CGameImageLib();
    ~CGameImageLib();
    CGameImageLib(const CGameImageLib&) = delete;
    CGameImageLib& operator=(const CGameImageLib&) = delete;

    void Destroy() override;

    int RequestImage(unsigned id) override;
    int LoadImageImmediate(unsigned id) override;
    int GetImageRef(unsigned id) override;
    int ReleaseImage(unsigned id) override;
    int GetImageDirCount(unsigned id) override;
    int GetImageFrameCount(unsigned id) override;
    int GetImageFramesPerDir(unsigned id, int dir) override;
    IDImageInfo* GetImageInfo(unsigned id) override;
    IDFrameInfo* GetImageFrame(unsigned id, int dir, int frame) override;
    IDDirInfo* GetImageDirInfo(unsigned id, int dir) override;
    bool IsImageExist(unsigned id) override;
    void CollectGarbage() override;
    void ReleaseSurface(TImage** surface) override;
    bool IsInRanges(int n) override;
    void SetVFile(VFile* vfile) override;
    void Reserved(int) override;
    int GetImageWord(unsigned id) override;
    void DumpImages() override;

    int Update(int) override;

    int RegisterEvents(IEventSource* source) override;
    int UnregisterEvents(IEventSource* source) override;
    int OnEvent(const KernelEvent* event) override;

    // The start, run by the event (2, 100): mutex, events and loader thread,
    // then the host's "VFile" and "Display" and the static GIF cache. A
    // later start repeats only the look-ups and the cache (one loader only).
    void Start();

    ImageLibSnapshot Snapshot() const;

    // Waits until the loader thread has found nothing to do (queue empty, no
    // immediate load pending). True when it is idle within the time.
    bool WaitLoaderIdle(uint32_t milliseconds) const;

    // How long the destructor waits for the loader thread (2000 ms unless
    // changed). A loader that has not ended by then is left to finish alone.
    static void SetStopWait(uint32_t milliseconds);
    // Waits until no loader thread runs any more, those left running by a
    // destructor included; true when that happened within the time.
    static bool WaitAllLoadersEnded(uint32_t milliseconds);
    // How many loader threads destructors have left running so far.
    static int DetachedLoaders();

private:
    struct LoaderState;
    struct EventRow {
        int key1;
        int key2;
        int (CGameImageLib::*action)(const KernelEvent* event);
    };
    static const EventRow kEventMap[];

    void StartLoader();
    static unsigned LoaderMain(void* arg);
    // The end of a load, under the mutex: stores the result, or returns the
    // image to discard when nobody wants it any more.
    CIDImage* StoreLoaded(unsigned id, CIDImage* image);
    bool Store(unsigned id, CIDImage* image, bool* inserted);
    // Looks id up; false when not cached. *image is null for a failed load.
    bool Find(unsigned id, CIDImage** image) const;
    CIDImage* FindImage(unsigned id) const;
    // The same; a missing or failed image raises "pimage".
    CIDImage* FindImageOrAssert(unsigned id) const;
    int AddRefFound(CIDImage* image, unsigned id);
    void SignalRequest();
    void LogLoadFailed(unsigned id);
    void ReviewPathImages(uint32_t now);

    int OnStart(const KernelEvent* event);
    int OnReleaseGifCache(const KernelEvent* event);
    int OnIgnored(const KernelEvent* event);

    platform::Mutex* m_hMutex = nullptr;
    platform::Event* m_hRequestEvent = nullptr;
    platform::Event* m_hLoadedEvent = nullptr;
    platform::Thread* m_hThread = nullptr;
    LoaderState* m_pLoader = nullptr; // owns the three above; shared with the thread
    uint32_t m_dwLastCollect = 0;
    std::deque<unsigned> m_RequestImg;
    unsigned m_ImLoadImgID = 0;
    std::map<unsigned, CIDImage*> m_IDImagSet;
    std::list<CIDImage*> m_IDImageGarbage;
    std::unordered_map<unsigned, bool> m_ExistCache;
    int m_nPassCount = 0;
    unsigned m_nRequestSignals = 0;
    int m_nImmediateWaiters = 0;
    unsigned m_ImLoadFailedID = 0; // the last immediate load, when it could not be stored
};
