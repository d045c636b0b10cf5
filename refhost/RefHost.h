// The reference host: a kernel with a module registry, a message log and an
// event source, a Display that keeps surfaces in memory and records every
// call, and a VFile over plain files under a root folder. Tests, benchmarks
// and tools share it; it is never part of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Display.h"
#include "IModule.h"
#include "VFile.h"
#include "frame/Module.h"

namespace refhost {

// Keeps every line; safe from two threads.
class RefMessageLog : public IMessageLog {
public:
    void Write(const char* tag, const char* format, ...) override;
    struct Line {
        std::string tag;
        std::string text;
    };
    std::vector<Line> Lines() const;
    void Clear();
    // Print every line to stderr as it arrives (tools).
    void SetEcho(bool echo);

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    bool m_bEcho = false;
};

// Delivers events to the listeners subscribed for their keys (0 matches any).
class RefEventSource : public IEventSource {
public:
    void Subscribe(int key1, int key2, int moduleID, IEventListener* listener) override;
    void Unsubscribe(int key1, int key2, int moduleID) override;
    // Sends (key1, key2) to every matching subscription in subscription
    // order; returns the last listener result (0 when none matched).
    int Send(int key1, int key2);
    struct Subscription {
        int key1, key2, moduleID;
        IEventListener* listener;
    };
    std::vector<Subscription> Subscriptions() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Subscription> m_subs;
};

// One recorded Dispatch/KernelDispatch call: its name and every word.
struct DispatchCall {
    std::string what; // "Dispatch7", "Dispatch6", "KernelDispatch8", "KernelDispatch7"
    std::vector<int> words; // module ID first
};

class RefRegistry : public IModuleManager {
public:
    void Register(const char* name, IModule* module);
    void Unregister(const char* name);
    IModule* FindModule(const char* name) override;
    // Records the call, unregisters the module and destroys it (Destroy);
    // 0, or -1 (nothing destroyed) when no module has that name.
    int UnloadModule(const char* name, int moduleID) override;
    int Dispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7) override;
    int Dispatch6(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6) override;

    std::vector<DispatchCall> calls;
    std::vector<std::pair<std::string, int>> unloads;
    int dispatchResult = 0; // what Dispatch7/6 return

private:
    std::map<std::string, IModule*> m_modules;
};

class RefKernel : public IKernel {
public:
    IModuleManager* GetModuleRegistry() override;
    int KernelDispatch8(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7, int w8) override;
    int KernelDispatch7(int moduleID, int w1, int w2, int w3, int w4, int w5, int w6, int w7) override;
    IMessageLog* GetMessageLog() override;

    RefRegistry registry;
    RefMessageLog log;
    RefEventSource events;
    bool hasRegistry = true; // false: GetModuleRegistry answers null
    bool hasLog = true;      // false: GetMessageLog answers null
    std::vector<DispatchCall> calls;
    int dispatchResult = 0;
};

// One recorded display call.
struct DrawCall {
    std::string what; // "DrawHandle", "SetDisplayScale", "SetDisplayRotation", "SetDisplayOrigin",
                      // "CreateHandle", "UpdateHandle", "ReleaseHandle"
    int x = 0, y = 0;
    uint32_t handle = 0;
    int flags = 0;
    PixelColor color{0, 0, 0, 0};
    float f1 = 0, f2 = 0; // scale x/y, rotation, origin x/y
    int a = 0, b = 0;     // UpdateHandle words
    // DrawHandle only: the display state in force at the draw.
    float scaleX = 1, scaleY = 1, originX = 0, originY = 0, rotation = 0;
};

// The head words a new RefDisplay surface carries, so that a test sees when
// the library resets them.
constexpr uint32_t kRefDisplayWord0 = 0xD15B0001u;
constexpr uint32_t kRefDisplayWord1 = 0xD15B0002u;
constexpr uint32_t kRefDisplayState = 0x57A7E001u;
// Largest pixel block CreateSurface hands out.
constexpr int64_t kRefSurfaceMaxBytes = int64_t(256) << 20;

// Keeps surfaces in memory (pitch = w x bytes per pixel, or per block for the
// block formats), records every handle and draw call, and composites draws
// into an RGBA picture. CreateSurface and DestroySurface are safe from two
// threads.
class RefDisplay : public TModule<Display> {
public:
    RefDisplay();
    virtual ~RefDisplay();
    void Destroy() override;

    uint32_t CreateHandle(const TImage* surface) override;
    void UpdateHandle(uint32_t handle, int a, int b, const TImage* surface) override;
    void ReleaseHandle(uint32_t handle) override;
    void DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color) override;
    void SetDisplayOrigin(float x, float y) override;
    void SetDisplayScale(float sx, float sy) override;
    void SetDisplayRotation(float rotation) override;
    int GetNativeFormat() override;
    TImage* CreateSurface(int width, int height, int attrib) override;
    void DestroySurface(TImage** surface) override;

    // What GetNativeFormat answers (0 by default).
    void SetNativeFormat(int format);
    // The Nth CreateSurface from now (1 = the next) returns null; 0 = never.
    void FailSurfaceAt(int n);
    // CreateHandle returns 0 from the Nth call on (0 = never).
    void FailHandleAt(int n);
    // Counts of live surfaces (DestroySurface of anything else stops the
    // program: a double release must not pass quietly), successful
    // creations, and handles not yet released.
    int LiveSurfaces() const;
    int SurfacesCreated() const;
    int LiveHandles() const;
    // The stored copy of a handle's picture (null when unknown).
    const std::vector<uint8_t>* HandlePixels(uint32_t handle, int* w, int* h, int* attrib) const;
    std::vector<DrawCall> Calls() const;
    void ClearCalls();
    // Draws the recorded DrawHandle calls in order onto a w x h RGBA picture
    // (bytes r, g, b, a; background transparent black): each handle's
    // picture at (x, y), scaled about that corner by the scale in force at
    // the draw (nearest neighbour), modulated by the draw colour and alpha
    // blended. Origin and rotation are recorded, not applied; block-format
    // pictures draw nothing.
    std::vector<uint8_t> Composite(int w, int h) const;

private:
    struct Impl;
    Impl* m_pImpl;
};

// Opens plain files under a root folder; '\' and '/' both separate, and a
// name that does not exist as written is matched without regard to case.
// Safe for the loader thread and the host thread at once.
//
// Streams (also those of OpenMemoryStream) hold the file's bytes as read at
// Open. Read(buf, n) is true only when all n bytes were read; a short read
// copies what is left and leaves the position at the end, a negative n or a
// forced failure reads nothing. Seek answers 0, or -1 with the position
// unchanged for an origin other than kVSeekSet/kVSeekCur or a target before
// the start; a position past the end is allowed and reads there fail.
class RefVFile : public TModule<VFile> {
public:
    explicit RefVFile(std::string root);
    virtual ~RefVFile();
    void Destroy() override;

    // Only reading is granted: flags 1 or 1|4, anything else gives null.
    IVFileStream* Open(const char* name, int flags) override;
    bool Exists(const char* name, int what) override;

    // Every file opened from now on ends at byte n (negative: no cut).
    void CutAt(long n);
    // The Nth Read from now, over all streams (1 = the next), fails; 0 = never.
    void FailReadAt(int n);
    // Called at the start of every Open with the name, on the opening thread;
    // a test may block in it.
    void SetOpenHook(std::function<void(const std::string&)> hook);
    // Opens of that name as given, found or not (counted after the hook).
    int OpenCount(const std::string& name) const;
    int TotalOpens() const;
    int TotalReads() const;
    int OpenStreams() const; // streams not yet closed
    std::vector<int> ExistsArgs() const; // the second argument of every Exists
    const std::string& Root() const;
    // The file Open would read for a name (root joined, '\' mapped).
    std::string PathOf(const char* name) const;

private:
    struct Impl;
    Impl* m_pImpl;
};

// An in-memory stream over a byte buffer (fuzzers, benchmarks). The stream
// owns its copy; Close deletes it.
IVFileStream* OpenMemoryStream(const void* data, size_t size, std::string path = "memory");

} // namespace refhost
