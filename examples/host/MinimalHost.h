// The smallest honest host of ResourceModule2, from the public header alone:
// a kernel with a module registry, a message log and an event source, a
// Display that keeps surfaces in memory and counts draws, and a VFile over a
// folder. Copy it and replace the parts your engine already has; docs/host.md
// says what each one must guarantee.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <ResourceModule2/ResourceModule2.h>

namespace minihost {

// The seventeen IModule operations that every host module needs, on top of
// one of the library's module interfaces (Display, VFile). The library calls
// none of them on a host module; they are there for the host's own kernel.
template <class Face>
class HostModule : public Face {
public:
    virtual ~HostModule() = default;

    int Initialize(IKernel* kernel, IModuleManager* owner) override
    {
        m_kernel = kernel;
        m_owner = owner;
        m_id = -1;
        return 0;
    }
    int Release() override
    {
        if (m_owner && m_id != -1)
            return m_owner->UnloadModule(GetName(), m_id);
        Destroy();
        return 0;
    }
    void Destroy() override { delete this; }
    IModuleManager* GetOwner() override { return m_owner; }
    void SetName(const char* name) override { m_name = name ? name : ""; }
    const char* GetName() override { return m_name.c_str(); }
    void SetModuleID(int id) override { m_id = id; }
    int GetModuleID() override { return m_id; }
    int GetStatus() override { return 1; }
    int GetVersion() override { return 0x100; }
    // This host sends no words between modules: every forwarder answers -1.
    int ForwardToOwner7(int, int, int, int, int, int, int) override { return -1; }
    int ForwardToOwner6(int, int, int, int, int, int) override { return -1; }
    int ForwardToRegistry7(int, int, int, int, int, int, int) override { return -1; }
    int ForwardToRegistry6(int, int, int, int, int, int) override { return -1; }
    int ForwardToKernel8(int, int, int, int, int, int, int, int) override { return -1; }
    int ForwardToKernel7(int, int, int, int, int, int, int) override { return -1; }
    int OnDispatch(int, int, int, int, int, int) override { return 0; }

private:
    IKernel* m_kernel = nullptr;
    IModuleManager* m_owner = nullptr;
    int m_id = -1;
    std::string m_name;
};

// Prints every message to stderr and keeps it. Write comes from the host
// thread and the loader thread at once, hence the lock.
class MessageLog : public IMessageLog {
public:
    void Write(const char* tag, const char* format, ...) override
    {
        char text[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fprintf(stderr, "[%s] %s\n", tag ? tag : "", text);
        m_lines.push_back(std::string(tag ? tag : "") + ": " + text);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Delivers (key1, key2) to the listeners subscribed for it; 0 in a
// subscription matches any key. Host thread only.
class EventSource : public IEventSource {
public:
    void Subscribe(int key1, int key2, int moduleID, IEventListener* listener) override
    {
        m_subs.push_back({key1, key2, moduleID, listener});
    }
    void Unsubscribe(int key1, int key2, int moduleID) override
    {
        for (size_t i = 0; i < m_subs.size();) {
            const Sub& s = m_subs[i];
            if (s.key1 == key1 && s.key2 == key2 && s.moduleID == moduleID)
                m_subs.erase(m_subs.begin() + long(i));
            else
                ++i;
        }
    }
    // The library reads only the two keys; a host record may carry more.
    void Send(int key1, int key2)
    {
        KernelEvent event{key1, key2};
        for (const Sub& s : std::vector<Sub>(m_subs))
            if ((s.key1 == 0 || s.key1 == key1) && (s.key2 == 0 || s.key2 == key2))
                s.listener->OnEvent(&event);
    }

private:
    struct Sub {
        int key1, key2, moduleID;
        IEventListener* listener;
    };
    std::vector<Sub> m_subs;
};

// Modules by name. A module with an owner and an ID ends through its
// Release, which comes back here as UnloadModule: unregister, then Destroy.
class Registry : public IModuleManager {
public:
    void Register(const char* name, IModule* module) { m_modules[name] = module; }
    IModule* FindModule(const char* name) override
    {
        auto it = m_modules.find(name ? name : "");
        return it == m_modules.end() ? nullptr : it->second;
    }
    int UnloadModule(const char* name, int) override
    {
        IModule* module = FindModule(name);
        if (!module)
            return -1;
        m_modules.erase(name);
        module->Destroy();
        return 0;
    }
    int Dispatch7(int, int, int, int, int, int, int, int) override { return 0; }
    int Dispatch6(int, int, int, int, int, int, int) override { return 0; }

private:
    std::map<std::string, IModule*> m_modules;
};

class Kernel : public IKernel {
public:
    IModuleManager* GetModuleRegistry() override { return &registry; }
    int KernelDispatch8(int, int, int, int, int, int, int, int, int) override { return 0; }
    int KernelDispatch7(int, int, int, int, int, int, int, int) override { return 0; }
    IMessageLog* GetMessageLog() override { return &log; }

    Registry registry;
    MessageLog log;
    EventSource events;
};

// Surfaces in memory: one block of the eight head words and the rows. A real
// engine uploads a texture in CreateHandle and draws it in DrawHandle.
class MemoryDisplay : public HostModule<Display> {
public:
    // Keeps a copy of the surface; the library may change or free it next.
    uint32_t CreateHandle(const TImage* surface) override
    {
        if (!surface)
            return 0;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(surface);
        m_pictures[++m_lastHandle].assign(p, p + sizeof(TImage) + size_t(surface->h) * size_t(surface->pitch));
        return m_lastHandle;
    }
    void UpdateHandle(uint32_t handle, int, int, const TImage* surface) override
    {
        auto it = m_pictures.find(handle);
        if (it == m_pictures.end() || !surface)
            return;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(surface);
        it->second.assign(p, p + sizeof(TImage) + size_t(surface->h) * size_t(surface->pitch));
    }
    void ReleaseHandle(uint32_t handle) override { m_pictures.erase(handle); }
    void DrawHandle(int, int, uint32_t handle, int, PixelColor) override { draws += m_pictures.count(handle); }
    void SetDisplayOrigin(float, float) override {}
    void SetDisplayScale(float, float) override {}
    void SetDisplayRotation(float) override {}
    // Not 3 or 5: the library decodes block-format surfaces to 4444 or 8888.
    int GetNativeFormat() override { return 0; }

    // Called on both threads; the C allocator is thread-safe and nothing else
    // is shared.
    TImage* CreateSurface(int width, int height, int attrib) override
    {
        static const int kUnitBytes[] = {2, 2, 4, 8, 16, 16}; // per pixel, or per 4x4 block
        if (width <= 0 || height <= 0 || attrib < 0 || attrib > kAttribDXT5 || width > 8192 || height > 8192)
            return nullptr;
        int pitch = width * kUnitBytes[attrib];
        TImage* s = static_cast<TImage*>(std::calloc(1, sizeof(TImage) + size_t(pitch) * size_t(height)));
        if (!s)
            return nullptr;
        s->w = width;
        s->h = height;
        s->pitch = pitch;
        s->attrib = attrib;
        return s;
    }
    void DestroySurface(TImage** surface) override
    {
        if (!surface)
            return;
        std::free(*surface);
        *surface = nullptr;
    }

    size_t Handles() const { return m_pictures.size(); }
    int draws = 0;

private:
    uint32_t m_lastHandle = 0;
    std::unordered_map<uint32_t, std::vector<uint8_t>> m_pictures;
};

// One open file of FolderVFile: a C stream of its own, so that the two
// threads never share one.
class FileStream final : public IVFileStream {
public:
    FileStream(std::FILE* file, std::string path) : m_file(file), m_path(std::move(path)) {}
    bool Read(void* buffer, int length) override
    {
        return length >= 0 && std::fread(buffer, 1, size_t(length), m_file) == size_t(length);
    }
    int Seek(int offset, int origin) override
    {
        return std::fseek(m_file, offset, origin == kVSeekCur ? SEEK_CUR : SEEK_SET) == 0 ? 0 : -1;
    }
    int GetSize() override
    {
        long here = std::ftell(m_file);
        std::fseek(m_file, 0, SEEK_END);
        long size = std::ftell(m_file);
        std::fseek(m_file, here, SEEK_SET);
        return int(size);
    }
    int Tell() override { return int(std::ftell(m_file)); }
    std::string GetPath() override { return m_path; }
    void Close() override
    {
        std::fclose(m_file);
        delete this;
    }

private:
    std::FILE* m_file;
    std::string m_path;
};

// The game's files under a root folder. The library names them with
// backslashes ("object\CC\CC_MCH_0007.gso").
class FolderVFile : public HostModule<VFile> {
public:
    explicit FolderVFile(std::string root) : m_root(std::move(root)) {}
    IVFileStream* Open(const char* name, int flags) override
    {
        if (!name || (flags & 2))
            return nullptr; // the library never writes through VFile
        std::string path = PathOf(name);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        return file ? new FileStream(file, path) : nullptr;
    }
    bool Exists(const char* name, int) override
    {
        std::FILE* file = name ? std::fopen(PathOf(name).c_str(), "rb") : nullptr;
        if (file)
            std::fclose(file);
        return file != nullptr;
    }

private:
    // A relative name is under the root. An absolute one is taken as it is:
    // CreateIImageByData hands the GIF bytes over as a file in the system's
    // temporary folder and reads it back through VFile.
    std::string PathOf(const char* name) const
    {
        bool absolute = name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
        std::string path = absolute ? std::string(name) : m_root + "/" + name;
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path;
    }
    std::string m_root;
};

// The start-up and shut-down order a host follows.
class Host {
public:
    explicit Host(const std::string& root) : display(new MemoryDisplay), vfile(new FolderVFile(root))
    {
        // 1. The host modules first: the library looks them up by name.
        display->Initialize(&kernel, &kernel.registry);
        display->SetName("Display");
        display->SetModuleID(1);
        vfile->Initialize(&kernel, &kernel.registry);
        vfile->SetName("VFile");
        vfile->SetModuleID(2);
        kernel.registry.Register("Display", display);
        kernel.registry.Register("VFile", vfile);

        // 2. The image library: create, give it an ID, subscribe its events,
        //    then the start event (2, 100), before any request.
        images = CreateGameImageLib(&kernel, &kernel.registry, "ImageLib");
        if (images) {
            images->SetModuleID(3);
            kernel.registry.Register("ImageLib", images);
            ImageLibEventListener(images)->RegisterEvents(&kernel.events);
            kernel.events.Send(2, 100);
        }
        // 3. The record loader reads its metadata library now, relative to
        //    the working directory.
        tables = CreateRecordLoader(&kernel, &kernel.registry, "RecordLoader");
        if (tables) {
            tables->SetModuleID(4);
            kernel.registry.Register("RecordLoader", tables);
        }
    }

    ~Host()
    {
        // The library's modules go first: the image library's destructor stops
        // its loader thread, which may still be using Display and VFile, and
        // frees its images' surfaces through Display. Release hands each back
        // to the registry (UnloadModule), which destroys it.
        if (tables)
            tables->Release();
        if (images) {
            kernel.events.Send(2, 4); // frees the static GIF record while Display lives
            ImageLibEventListener(images)->UnregisterEvents(&kernel.events);
            images->Release();
        }
        // Then the host modules, through the registry that holds them.
        display->Release();
        vfile->Release();
    }

    Kernel kernel;
    MemoryDisplay* display;
    FolderVFile* vfile;
    IImageLib* images = nullptr;
    IRecordLoader* tables = nullptr;
};

} // namespace minihost
