// resmod as a host of the library: the library is loaded at run time and
// reached through its exported functions only; the host side is the
// reference host (kernel with registry, message log and events, an in-memory
// Display, a VFile over a resource folder).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "ResourceModule2.h"
#include "refhost/RefHost.h"

namespace resmod {

// Every export of the library, in the order of its export list.
#define RESMOD_EXPORTS(X)                                                                                         \
    X(CreateGameImageLib) X(CreateRecordLoader) X(CreateIImageByPath) X(CreateGrayIImageByPath)                  \
    X(CreateIImageByData) X(CreateStaticIImageByData) X(IDIMAGE_ImageID2FileName) X(IDIMAGE_FileNameToImageID)     \
    X(IDIMAGE_GetTypeDir) X(IDIMAGE_GetTypeDirOld) X(IDIMAGE_GetTypeName) X(IDIMAGE_GetCityChName)                 \
    X(IDIMAGE_GetCityEnName) X(IDIMAGE_IsImageExist) X(IDIMAGE_IsBoyType) X(CreateImage) X(DestroyImage)           \
    X(DuplicateImage) X(ClearImage) X(BltImage) X(ComposeHi1555) X(ComposeHi4444) X(ComposeHi8888)                \
    X(ReduceHi1555) X(ReduceHi4444) X(ReduceHi8888) X(getAlpha1555) X(getAlpha4444) X(TImageFormatChangeInLib)    \
    X(NakedWriteImage) X(writeNullImg) X(NakedReadImage) X(NakedReadImageV) X(CreateImageAni) X(DestroyImageAni)   \
    X(IsImageAniFile) X(LoadImageAni) X(LoadImageAniEx) X(SaveImageAni) X(InitializeStaticGifAni)                  \
    X(FinalizeStaticGifAni) X(LoadStaticGifAni)

struct LibExports {
#define RESMOD_EXPORT_FIELD(name) decltype(&::name) name = nullptr;
    RESMOD_EXPORTS(RESMOD_EXPORT_FIELD)
#undef RESMOD_EXPORT_FIELD
};

// The loaded shared library. Where it is looked for, in order: --lib, the
// environment variable RESMOD_LIB, next to the resmod executable, the build
// tree resmod was built in.
class Library {
public:
    ~Library();
    // Exit code 2 when the file cannot be loaded or lacks an export.
    void Open(const std::string& explicitPath);
    bool IsOpen() const { return m_handle != nullptr; }
    const LibExports& api() const { return m_api; }
    const std::string& path() const { return m_path; }
    static std::string Candidates(const std::string& explicitPath, std::string* chosen);

private:
    void* m_handle = nullptr;
    std::string m_path;
    LibExports m_api;
};

// The host's VFile: names relative to the resource root, absolute names as
// they are, and aliases that give a frame file outside the tree an ID's name.
class ToolVFile final : public TModule<VFile> {
public:
    explicit ToolVFile(const std::string& root);
    void Destroy() override { delete this; }
    IVFileStream* Open(const char* name, int flags) override;
    bool Exists(const char* name, int what) override;
    void Alias(const std::string& name, const std::string& file);
    const std::string& root() const { return m_rootPath; }

private:
    // The file system a name is read from and the name there; null for an
    // alias, whose target is a path on this system taken as it is (a
    // backslash in it is a character of the name, not a separator).
    refhost::RefVFile* Pick(const char* name, std::string* mapped);
    std::string m_rootPath;
    refhost::RefVFile m_root;
    refhost::RefVFile m_plain;
    std::map<std::string, std::string> m_alias;
};

class Host {
public:
    // Builds the reference host, creates the image library through its
    // factory, subscribes it and sends the start event. The library draws
    // with display when one is given (it stays the caller's), else with the
    // reference Display.
    Host(const Library& lib, const std::string& root, Display* display = nullptr);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const LibExports& api() const { return m_lib.api(); }
    IImageLib* images() { return m_images; }
    // Created at the first call (it loads "ResBin\vmb/wyn_res.vmb" from the
    // working directory then); its lines on standard output go to stderr.
    IRecordLoader* tables();
    // The record loader's table, asked for from the working directory
    // fromDir (the game runs from its resource root; the loader writes its
    // tablerr.log there); the working directory is restored after.
    IRecordTable* LoadTable(const std::string& name, const std::string& fromDir);
    // Whether a record loader started in root loads the metadata library
    // it reads from there ("ResBin\vmb/wyn_res.vmb").
    bool LoadsMetaLib(const std::string& root);
    refhost::RefDisplay& display() { return *m_display; }
    ToolVFile& vfile() { return *m_vfile; }
    refhost::RefKernel& kernel() { return m_kernel; }

    // Takes the message-log lines not taken yet; with --verbose prints them
    // on stderr, GBK shown as UTF-8.
    void FlushLog();
    // An ID for a frame file given by path: wanted, unless this run gave it
    // to another file already; then the first free number of its type.
    unsigned ClaimId(unsigned wanted, const std::string& file);

    // Marks the lines so far as shown without printing them.
    void DiscardLog() { m_logShown = m_kernel.log.Lines().size(); }

private:
    const Library& m_lib;
    refhost::RefKernel m_kernel;
    refhost::RefDisplay* m_display;
    ToolVFile* m_vfile;
    IImageLib* m_images = nullptr;
    IRecordLoader* m_tables = nullptr;
    size_t m_logShown = 0;
    std::map<unsigned, std::string> m_claimed;
};

// A host for file after file: made again after every kFilesPerHost files,
// because the image library keeps released images until they have been idle
// a while, and one host over a whole tree would hold all of it.
class RecycledHost {
public:
    static constexpr int kFilesPerHost = 500;
    RecycledHost(const Library& lib, std::string root) : m_lib(lib), m_root(std::move(root)) {}
    // The host for the next file.
    Host& Next();

private:
    const Library& m_lib;
    std::string m_root;
    std::unique_ptr<Host> m_host;
    int m_files = 0;
};

// The ID whose file this is: the library's reverse for scene-object names
// (CC_MCH_0007.gso), for the other families a name that the library's
// ID-to-name function gives back (npc1002003.gsn, magic\magic\magic0015_02.gso).
// 0 when there is none.
unsigned IdFromFileName(const LibExports& api, const std::string& path);
// "ID" arguments: a number (decimal or 0x hex) or a file name of an ID.
// Exit code 1 for anything else.
unsigned ParseImageId(const LibExports& api, const std::string& text);
bool LooksLikeNumber(const std::string& text);
std::string ImageFileName(const LibExports& api, unsigned id);

} // namespace resmod
