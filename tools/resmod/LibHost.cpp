#include "LibHost.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

#include "Cli.h"
#include "Gbk.h"

#ifndef RESMOD_LIBRARY_PATH
#define RESMOD_LIBRARY_PATH ""
#endif
#ifndef RESMOD_INSTALLED_LIBDIR
#define RESMOD_INSTALLED_LIBDIR "../lib"
#endif

namespace resmod {
namespace {

constexpr const char kLibraryFile[] = "libResourceModule2.so";

std::string ExecutableDir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = 0;
    return DirName(buf);
}

std::string NormalName(const char* name)
{
    std::string n = name ? name : "";
    for (char& c : n) {
        if (c == '\\')
            c = '/';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return n;
}

} // namespace

// The library stays loaded until the process ends, as in the game: its
// static objects go at exit, and objects it keeps for the whole process
// stay reachable until then.
Library::~Library() = default;

std::string Library::Candidates(const std::string& explicitPath, std::string* chosen)
{
    std::vector<std::string> tries;
    if (!explicitPath.empty())
        tries.push_back(explicitPath);
    else {
        if (const char* env = std::getenv("RESMOD_LIB"); env && *env)
            tries.push_back(env);
        else {
            std::string here = ExecutableDir();
            if (!here.empty()) {
                tries.push_back(here + "/" + kLibraryFile);
                tries.push_back(here + "/" RESMOD_INSTALLED_LIBDIR "/" + kLibraryFile);
            }
            if (*RESMOD_LIBRARY_PATH)
                tries.push_back(RESMOD_LIBRARY_PATH);
        }
    }
    std::string list;
    for (const std::string& t : tries) {
        list += (list.empty() ? "" : ", ") + t;
        if (chosen && chosen->empty() && IsFile(t))
            *chosen = t;
    }
    return list;
}

void Library::Open(const std::string& explicitPath)
{
    if (m_handle)
        return;
    std::string chosen;
    std::string list = Candidates(explicitPath, &chosen);
    if (chosen.empty())
        Fail(kExitFile, Format("cannot find the library %s (looked at: %s; use --lib PATH or RESMOD_LIB)",
                               kLibraryFile, list.c_str()));
    void* handle = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Fail(kExitFile, Format("cannot load the library %s: %s", chosen.c_str(), dlerror()));
    LibExports api;
    std::string missing;
#define RESMOD_LOOKUP(name)                                                                                       \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(handle, #name));                                        \
    if (!api.name)                                                                                                \
        missing += (missing.empty() ? "" : " ") + std::string(#name);
    RESMOD_EXPORTS(RESMOD_LOOKUP)
#undef RESMOD_LOOKUP
    if (!missing.empty()) {
        dlclose(handle);
        Fail(kExitFile, Format("the library %s lacks the exports: %s", chosen.c_str(), missing.c_str()));
    }
    m_handle = handle;
    m_path = chosen;
    m_api = api;
}

ToolVFile::ToolVFile(const std::string& root) : m_rootPath(root), m_root(root), m_plain("") {}

void ToolVFile::Alias(const std::string& name, const std::string& file)
{
    m_alias[NormalName(name.c_str())] = file;
}

refhost::RefVFile* ToolVFile::Pick(const char* name, std::string* mapped)
{
    auto it = m_alias.find(NormalName(name));
    if (it != m_alias.end()) {
        *mapped = it->second;
        return &m_plain;
    }
    *mapped = name ? name : "";
    return (name && name[0] == '/') ? &m_plain : &m_root;
}

IVFileStream* ToolVFile::Open(const char* name, int flags)
{
    std::string mapped;
    refhost::RefVFile* fs = Pick(name, &mapped);
    return fs->Open(mapped.c_str(), flags);
}

bool ToolVFile::Exists(const char* name, int what)
{
    std::string mapped;
    refhost::RefVFile* fs = Pick(name, &mapped);
    return fs->Exists(mapped.c_str(), what);
}

Host::Host(const Library& lib, const std::string& root, Display* display) : m_lib(lib)
{
    m_display = new refhost::RefDisplay;
    m_vfile = new ToolVFile(root);
    m_display->SetName("Display");
    m_vfile->SetName("VFile");
    m_kernel.registry.Register("Display", display ? display : m_display);
    m_kernel.registry.Register("VFile", m_vfile);

    m_images = api().CreateGameImageLib(&m_kernel, &m_kernel.registry, "ImageLib");
    if (!m_images)
        Fail(kExitFile, "the library did not create its image library module");
    m_images->SetModuleID(1);
    m_kernel.registry.Register("ImageLib", m_images);
    ImageLibEventListener(m_images)->RegisterEvents(&m_kernel.events);
    m_kernel.events.Send(2, 100);
}

Host::~Host()
{
    FlushLog();
    if (m_images) {
        m_kernel.events.Send(2, 4); // gives the static GIF record back
        ImageLibEventListener(m_images)->UnregisterEvents(&m_kernel.events);
        m_images->Release(); // through the registry, which destroys it
        m_images = nullptr;
    }
    if (m_tables) {
        m_tables->Release();
        m_tables = nullptr;
    }
    m_kernel.registry.Unregister("Display");
    m_kernel.registry.Unregister("VFile");
    m_display->Destroy();
    m_vfile->Destroy();
}

IRecordLoader* Host::tables()
{
    if (m_tables)
        return m_tables;
    // The loader reports a missing metadata library on standard output;
    // that is a diagnostic here, so it goes to stderr.
    std::fflush(stdout);
    int saved = dup(1);
    if (saved >= 0)
        dup2(2, 1);
    m_tables = api().CreateRecordLoader(&m_kernel, &m_kernel.registry, "RecordLoader");
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    if (!m_tables)
        Fail(kExitFile, "the library did not create its record loader module");
    m_tables->SetModuleID(2);
    m_kernel.registry.Register("RecordLoader", m_tables);
    return m_tables;
}

std::vector<std::string> Host::FlushLog()
{
    std::vector<std::string> out;
    auto lines = m_kernel.log.Lines();
    for (; m_logShown < lines.size(); ++m_logShown) {
        const auto& l = lines[m_logShown];
        std::string text = GbkText(l.text);
        Warn(Format("log [%s] %s", l.tag.c_str(), text.c_str()));
        out.push_back(text);
    }
    return out;
}

unsigned Host::ClaimId(unsigned wanted, const std::string& file)
{
    auto fits = [&](unsigned id) {
        auto it = m_claimed.find(id);
        return it == m_claimed.end() || it->second == file;
    };
    unsigned id = wanted;
    for (unsigned n = 0xFFFF; !fits(id) && n > 0; --n)
        id = (wanted & 0xFFFF0000u) | n;
    if (!fits(id))
        Fail(kExitUsage, Format("no free image ID of type %u is left for %s", (wanted >> 16) & 0xFF, file.c_str()));
    m_claimed[id] = file;
    return id;
}

bool LooksLikeNumber(const std::string& text)
{
    int64_t v;
    return ParseNumber(text, &v);
}

unsigned IdFromFileName(const LibExports& api, const std::string& path)
{
    const std::string base = BaseName(path);
    if (unsigned id = api.IDIMAGE_FileNameToImageID(base.c_str()))
        return id;
    // The other families have no reverse in the library: try the number in
    // the name under each of their types and keep the ID whose file name is
    // the name given (its tail, or its last part when no folder is given).
    size_t digits = base.find_first_of("0123456789");
    if (digits == std::string::npos)
        return 0;
    const unsigned number = unsigned(std::strtoul(base.c_str() + digits, nullptr, 10));
    unsigned sub = 0;
    size_t under = base.find('_', digits);
    if (under != std::string::npos)
        sub = unsigned(std::strtoul(base.c_str() + under + 1, nullptr, 10));
    const std::string given = NormalName(path.c_str());
    const bool bare = given.find('/') == std::string::npos;
    const unsigned types[] = {99, 200, 201, 202, 203, 204, 205, 206, 207, 210, 211, 212, 213, 214, 215};
    for (unsigned type : types) {
        unsigned id;
        if (type == 201)
            id = ((sub & 0xFF) << 24) | (201u << 16) | (number & 0xFFFF);
        else if (type == 99 || type == 202 || type == 204)
            id = (type << 16) | (number & 0xFFFF);
        else
            id = ((number % 1000) << 24) | (type << 16) | ((number / 1000) & 0xFFFF);
        const std::string name = NormalName(ImageFileName(api, id).c_str());
        const bool tail = given.size() > name.size() && given.compare(given.size() - name.size(), name.size(), name) == 0 &&
                          given[given.size() - name.size() - 1] == '/';
        if (given == name || tail || (bare && NormalName(BaseName(name).c_str()) == given))
            return id;
    }
    return 0;
}

unsigned ParseImageId(const LibExports& api, const std::string& text)
{
    int64_t v = 0;
    if (ParseNumber(text, &v)) {
        if (v < 0 || v > 0xFFFFFFFFll)
            Fail(kExitUsage, Format("image ID %s is outside 0..0xFFFFFFFF", text.c_str()));
        return unsigned(v);
    }
    unsigned id = IdFromFileName(api, text);
    if (id == 0)
        Fail(kExitUsage, Format("'%s' is neither an image ID nor the file name of one (like CC_MCH_0007.gso)",
                                text.c_str()));
    return id;
}

std::string ImageFileName(const LibExports& api, unsigned id)
{
    char buf[512] = {};
    api.IDIMAGE_ImageID2FileName(id, buf);
    return buf;
}

} // namespace resmod
