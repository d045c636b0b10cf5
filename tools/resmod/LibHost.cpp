/*
 * Loads the shared library, looks up its exports and runs it inside a small host. A Library must
 * be opened before a Host is built on it and must outlive that Host, which keeps a reference to
 * it. The Host registers a Display and a VFile, creates the library's modules against them and
 * takes them down in its destructor; file requests arrive at ToolVFile, which answers with streams
 * held in memory. RecycledHost swaps in a fresh Host from time to time, and the functions at the
 * end translate between image IDs and file names through the exports.
 */
#include "LibHost.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "Cli.h"
#include "Gbk.h"
#include "idimage/IDImageID.h"
#include "idimage/IDImageTexts.h"
#include "platform/Platform.h"

#ifndef RESMOD_LIBRARY_PATH
#define RESMOD_LIBRARY_PATH ""
#endif
#ifndef RESMOD_INSTALLED_LIBDIR
// Joined to the executable's own folder: a tool in /opt/x/bin looks in /opt/x/bin/../lib.
#define RESMOD_INSTALLED_LIBDIR "../lib"
#endif

namespace resmod {
namespace {

constexpr const char kLibraryFile[] = "libResourceModule2.so";

std::string ExecutableDir()
{
    char buf[4096];
    // readlink does not end its result with a zero byte, so one byte of buf is held back for it.
    // On failure the empty result makes Candidates skip the places beside the executable.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "";
    buf[n] = 0;
    return DirName(buf);
}

// The form in which names are compared: "Magic\A.GSO" becomes "magic/a.gso", and null becomes the
// empty string. Only the ASCII letters change, whatever the locale.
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
    // An explicit path, or else a non-empty RESMOD_LIB, is the sole candidate. When it is wrong
    // the search fails instead of quietly loading a library from another place.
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
        // The first existing file wins, provided *chosen comes in empty. The loop still runs on,
        // so that the list names each place for the error message.
        if (chosen && chosen->empty() && IsFile(t))
            *chosen = t;
    }
    return list;
}

void Library::Open(const std::string& explicitPath)
{
    // A second call keeps the library already loaded and ignores its path argument.
    if (m_handle)
        return;
    std::string chosen;
    std::string list = Candidates(explicitPath, &chosen);
    if (chosen.empty())
        Fail(kExitFile, Format("cannot find the library %s (looked at: %s; use --lib PATH or RESMOD_LIB)",
                               kLibraryFile, list.c_str()));
    // With RTLD_NOW an unresolved function stops the load here, not at some later call. RTLD_LOCAL
    // keeps the library's symbols from serving objects loaded afterwards.
    void* handle = dlopen(chosen.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        Fail(kExitFile, Format("cannot load the library %s: %s", chosen.c_str(), dlerror()));
    LibExports api;
    std::string missing;
// Looks one export up under its field's name. Misses are collected rather than reported one by
// one, so a single message lists them all.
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
    // The members are filled only after the whole table is complete, so IsOpen never reports a
    // library with null exports.
    m_handle = handle;
    m_path = chosen;
    m_api = api;
}

ToolVFile::ToolVFile(const std::string& root) : m_rootPath(root), m_root(root), m_plain("") {}

void ToolVFile::Alias(const std::string& name, const std::string& file)
{
    // The key is normalised as in Pick, so a request matches in any letter case and with either
    // slash. A second alias for the same name replaces the first.
    m_alias[NormalName(name.c_str())] = file;
}

refhost::RefVFile* ToolVFile::Pick(const char* name, std::string* mapped)
{
    // Aliases are looked up first and so win over a file of the same name in the tree.
    auto it = m_alias.find(NormalName(name));
    if (it != m_alias.end()) {
        *mapped = it->second;
        return nullptr;
    }
    *mapped = name ? name : "";
    return (name && name[0] == '/') ? &m_plain : &m_root;
}

namespace {

// A stream over a file read into memory: a file cut while the library reads
// it cannot fault the tool.
class MemoryStream final : public IVFileStream {
public:
    MemoryStream(std::unique_ptr<InputFile> file, std::string path) : m_file(std::move(file)), m_path(std::move(path))
    {
    }
    bool Read(void* buffer, int length) override
    {
        if (length < 0 || (length > 0 && !buffer))
            return false;
        const ByteView bytes = m_file->bytes();
        // Seek may leave the position past the end, where the plain subtraction would wrap around
        // to a huge size. In a 10-byte file at position 8, Read of 4 copies 2 bytes, moves to 10
        // and returns false.
        const size_t avail = m_pos < bytes.size() ? bytes.size() - m_pos : 0;
        const size_t n = std::min(size_t(length), avail);
        if (n > 0)
            std::memcpy(buffer, bytes.data() + m_pos, n);
        m_pos += n; // a short read ends at the end, as the standard functions do
        return n == size_t(length);
    }
    int Seek(int offset, int origin) override
    {
        // The sum is made in 64 bits so that it cannot overflow an int. An origin other than start
        // or current gives -1 and is refused, while a target past the end is accepted up to
        // INT_MAX.
        const int64_t target = origin == kVSeekSet ? offset : origin == kVSeekCur ? int64_t(m_pos) + offset : -1;
        if (target < 0 || target > INT_MAX)
            return -1;
        m_pos = size_t(target);
        return 0;
    }
    // The cast keeps the value because ToolVFile::Open turns away files larger than INT_MAX.
    int GetSize() override { return int(m_file->bytes().size()); }
    int Tell() override { return int(m_pos); }
    std::string GetPath() override { return m_path; }
    // The stream owns itself: it must come from new, and its pointer is dead after this call.
    void Close() override { delete this; }

private:
    std::unique_ptr<InputFile> m_file;
    std::string m_path;
    size_t m_pos = 0;
};

} // namespace

IVFileStream* ToolVFile::Open(const char* name, int flags)
{
    // Read-only, as the reference VFile: write access or no read bit is refused.
    if (!name || !(flags & 1) || (flags & ~5))
        return nullptr;
    std::string mapped;
    refhost::RefVFile* fs = Pick(name, &mapped);
    std::string path = fs ? fs->PathOf(mapped.c_str()) : mapped;
    // ResolvePath is asked only when the direct path is no file, and its answer has to pass the
    // same test.
    if (!IsFile(path))
        path = platform::ResolvePath(path.c_str());
    if (!IsFile(path))
        return nullptr;
    // A file that cannot be read gives null like a missing one, so ToolError does not pass through
    // the caller.
    try {
        auto file = std::make_unique<InputFile>(path);
        if (file->bytes().size() > size_t(INT_MAX))
            return nullptr; // more than the stream's sizes can say
        // The stream is given the name as requested, so GetPath does not reveal an alias target or
        // a resolved path.
        return new MemoryStream(std::move(file), name);
    } catch (const ToolError&) {
        return nullptr;
    }
}

bool ToolVFile::Exists(const char* name, int what)
{
    std::string mapped;
    refhost::RefVFile* fs = Pick(name, &mapped);
    // An alias target is tested as a plain file, and what plays no part in it.
    return fs ? fs->Exists(mapped.c_str(), what) : IsFile(mapped);
}

Host::Host(const Library& lib, const std::string& root, Display* display) : m_lib(lib)
{
    m_display = new refhost::RefDisplay;
    m_vfile = new ToolVFile(root);
    m_display->SetName("Display");
    m_vfile->SetName("VFile");
    // A caller's display replaces only the registered one. The reference Display is still created,
    // and display() returns it in both cases.
    m_kernel.registry.Register("Display", display ? display : m_display);
    m_kernel.registry.Register("VFile", m_vfile);

    // The factory receives the registry, so the Display and the VFile are registered before this
    // call.
    m_images = api().CreateGameImageLib(&m_kernel, &m_kernel.registry, "ImageLib");
    if (!m_images)
        Fail(kExitFile, "the library did not create its image library module");
    m_images->SetModuleID(1);
    m_kernel.registry.Register("ImageLib", m_images);
    // Subscribing comes before the start event, which the library would otherwise miss.
    ImageLibEventListener(m_images)->RegisterEvents(&m_kernel.events);
    m_kernel.events.Send(2, 100);
}

Host::~Host()
{
    FlushLog();
    if (m_images) {
        // Sent while the library is still subscribed; after UnregisterEvents it would not arrive.
        m_kernel.events.Send(2, 4); // gives the static GIF record back
        ImageLibEventListener(m_images)->UnregisterEvents(&m_kernel.events);
        m_images->Release(); // through the registry, which destroys it
        m_images = nullptr;
    }
    if (m_tables) {
        m_tables->Release();
        m_tables = nullptr;
    }
    // The services go last, since the modules released above were created against them. Only the
    // objects made by the constructor are destroyed, so a caller's display survives.
    m_kernel.registry.Unregister("Display");
    m_kernel.registry.Unregister("VFile");
    m_display->Destroy();
    m_vfile->Destroy();
}

namespace {

// Runs make with standard output caught: the record loader reports on
// standard output, which is a library diagnostic here. The text is also
// shown on stderr with --verbose.
template <class F>
std::string CatchStdout(F make)
{
    // Text already buffered belongs to the real standard output and must leave before descriptor 1
    // is redirected.
    std::fflush(stdout);
    FILE* sink = std::tmpfile();
    const int saved = dup(1);
    // If the temporary file or the saved copy is not to be had, make still runs, but its output is
    // not caught and the result is empty.
    if (sink && saved >= 0)
        dup2(fileno(sink), 1);
    make();
    // Pushes what make left in the buffer into the sink; after the switch back it would land on
    // the real output.
    std::fflush(stdout);
    if (saved >= 0) {
        dup2(saved, 1);
        close(saved);
    }
    std::string text;
    if (sink) {
        // Descriptor 1 shared the sink's file position, which now stands at the end of the text.
        std::rewind(sink);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0)
            text.append(buf, n);
        std::fclose(sink);
    }
    if (Verbose() && !text.empty())
        std::fputs(text.c_str(), stderr);
    return text;
}

// Runs f with fromDir as the working directory, then returns to this one.
template <class F>
auto InFolder(const std::string& fromDir, F f)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        Fail(kExitFile, "cannot tell the working directory");
    if (chdir(fromDir.c_str()) != 0)
        Fail(kExitFile, Format("cannot enter %s", fromDir.c_str()));
    // Brings the process back to its folder when f throws. A destructor is no place for Fail, so a
    // failed return is only printed.
    struct Back {
        const char* dir;
        bool done = false;
        ~Back()
        {
            if (!done && chdir(dir) != 0)
                std::perror("resmod: cannot return to the working directory");
        }
    } back{cwd};
    auto result = f();
    // Set before the checked chdir below, so that the guard does not try the return a second time.
    back.done = true;
    if (chdir(cwd) != 0)
        Fail(kExitFile, Format("cannot return to %s", cwd));
    return result;
}

} // namespace

IRecordLoader* Host::tables()
{
    // The first call settles which folder the loader started in, for the life of this Host.
    // LoadTable therefore makes its call inside InFolder.
    if (m_tables)
        return m_tables;
    CatchStdout([&] { m_tables = api().CreateRecordLoader(&m_kernel, &m_kernel.registry, "RecordLoader"); });
    if (!m_tables)
        Fail(kExitFile, "the library did not create its record loader module");
    m_tables->SetModuleID(2);
    m_kernel.registry.Register("RecordLoader", m_tables);
    return m_tables;
}

IRecordTable* Host::LoadTable(const std::string& name, const std::string& fromDir)
{
    // The record loader reads the metadata library from where it starts:
    // there, as the game would, and never from whatever folder the tool was
    // started in (where a FIFO under that name would hold it).
    IRecordTable* table = InFolder(fromDir, [&] { return tables()->GetTable(name.c_str()); });
    FlushLog();
    return table;
}

bool Host::LoadsMetaLib(const std::string& root)
{
    std::string said = InFolder(root, [&] {
        return CatchStdout([&] {
            // A throwaway loader under its own name, so the check neither uses nor creates the one
            // kept in m_tables.
            IRecordLoader* loader = api().CreateRecordLoader(&m_kernel, &m_kernel.registry, "RecordLoader-check");
            if (loader)
                loader->Release(); // no module ID: destroyed at once
        });
    });
    FlushLog();
    // The verdict comes from the loader's printed text: the phrase "load metalib" in it counts as
    // a failure.
    return said.find("load metalib") == std::string::npos;
}

void Host::FlushLog()
{
    auto lines = m_kernel.log.Lines();
    // The counter moves on without --verbose too, so a line is passed over once and not printed
    // later.
    for (; m_logShown < lines.size(); ++m_logShown)
        if (Verbose()) {
            const auto& l = lines[m_logShown];
            Warn(Format("log [%s] %s", l.tag.c_str(), GbkText(l.text).c_str()));
        }
}

unsigned Host::ClaimId(unsigned wanted, const std::string& file)
{
    auto fits = [&](unsigned id) {
        auto it = m_claimed.find(id);
        return it == m_claimed.end() || it->second == file;
    };
    // Numbers are tried from the top down with the upper 16 bits kept: if 0x00010007 belongs to
    // another file, 0x0001FFFF is next, then 0x0001FFFE. Number 0 is never a substitute. A file
    // that asks again with the same wanted ID meets its own entry and gets the same answer.
    unsigned id = wanted;
    for (unsigned n = 0xFFFF; !fits(id) && n > 0; --n)
        id = (wanted & 0xFFFF0000u) | n;
    if (!fits(id))
        Fail(kExitUsage, Format("no free image ID of type %u is left for %s", (wanted >> 16) & 0xFF, file.c_str()));
    m_claimed[id] = file;
    return id;
}

Host& RecycledHost::Next()
{
    // The 501st call builds a new Host, which ends the references returned earlier and whatever
    // was obtained through them. Callers must finish with one file before they ask for the next.
    if (!m_host || m_files == kFilesPerHost) {
        m_host.reset(); // the old one goes first: one image library at a time
        m_host = std::make_unique<Host>(m_lib, m_root);
        m_files = 0;
    }
    ++m_files;
    return *m_host;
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
    // strtoul stops at the first character that is no digit, so "magic0015_02.gso" gives number 15
    // and, below, sub-index 2.
    const unsigned number = unsigned(std::strtoul(base.c_str() + digits, nullptr, 10));
    unsigned sub = 0;
    size_t under = base.find('_', digits);
    if (under != std::string::npos)
        sub = unsigned(std::strtoul(base.c_str() + under + 1, nullptr, 10));
    const std::string given = NormalName(path.c_str());
    const bool bare = given.find('/') == std::string::npos;
    for (const IDFixedType& type : g_IDFixedTypes) {
        // A magic file's sub-index goes where IDIMAGE_MakeID takes it from.
        const bool magic = type.number == IDNumberLayout::MagicIndex;
        // For that name under the magic type the value passed is 2 << 16 | 15, which is 0x2000F.
        const unsigned id = IDIMAGE_MakeID(type.type, magic ? (sub & 0xFF) << 16 | (number & 0xFFFF) : number);
        // The guess is proved by turning the ID back into a name. A number that does not belong to
        // the type gives a different name and is dropped; if several types match, the first in the
        // table wins.
        const std::string name = NormalName(ImageFileName(api, id).c_str());
        // The slash test makes the match start at a folder boundary, not in the middle of a
        // folder's name. The size test ahead of it keeps the index in range.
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
    // The number reading comes first, and there 0 is accepted as an ID. From a file name, 0 means
    // that no ID was found.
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
    // The buffer starts zeroed, so the result is an empty string if the library writes nothing
    // into it.
    char buf[512] = {};
    api.IDIMAGE_ImageID2FileName(id, buf);
    return buf;
}

} // namespace resmod
