#include "Check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "Cli.h"
#include "FileInfo.h"
#include "Render.h"
#include "Workers.h"
#include "platform/Platform.h"

namespace resmod {
namespace {

// Whether the library takes the file as the game would ask for it; true for
// kinds it reads by other roads.
bool LibraryCheck(Host& host, const std::string& file, FileKind kind, Node& doc)
{
    if (kind != FileKind::Frame && kind != FileKind::Ani && kind != FileKind::Gif)
        return true;
    ImageSource src = ResolveSource(host, file, 0);
    if (kind == FileKind::Frame) {
        IImageLib* lib = host.images();
        int ref = lib->LoadImageImmediate(src.id);
        host.FlushLog();
        doc.AddHex("library_id", src.id);
        doc.Add("library_loads", ref > 0);
        if (ref <= 0)
            return false;
        doc.Add("library_frames", lib->GetImageFrameCount(src.id));
        // Characters read their ext file too: the first frame's points.
        if (((src.id >> 16) & 0xFF) == 200) {
            Node pts = Node::Array();
            if (const IDFrameInfo* f = lib->GetImageFrame(src.id, 0, 0))
                for (const IDPoint& p : f->extPoints) {
                    pts.Push(Node::Int(p.x));
                    pts.Push(Node::Int(p.y));
                }
            doc.Add("library_ext_points", pts);
        }
        lib->ReleaseImage(src.id);
        return true;
    }
    TImageAni* rec = host.api().LoadImageAni(src.path.c_str());
    doc.Add("library_loads", rec != nullptr);
    if (!rec)
        return false;
    doc.Add("library_frames", rec->nFrames);
    doc.Add("library_tile", Format("%dx%d", rec->nTileWidth, rec->nTileHeight));
    host.api().DestroyImageAni(&rec);
    return true;
}

std::string FileOfId(Host& host, unsigned id)
{
    std::string name = ImageFileName(host.api(), id);
    std::replace(name.begin(), name.end(), '\\', '/');
    // The VFile matches names without regard to case; so does this.
    return platform::ResolvePath((host.vfile().root() + "/" + name).c_str());
}

bool IsIdArgument(Host& host, const std::string& arg)
{
    if (LooksLikeNumber(arg))
        return true;
    return !IsFile(arg) && arg.find('/') == std::string::npos && IdFromFileName(host.api(), arg) != 0;
}

} // namespace

Node InspectWithLibrary(Host& host, const std::string& arg)
{
    std::string file = IsIdArgument(host, arg) ? FileOfId(host, ParseImageId(host.api(), arg)) : arg;
    const std::string shown = ShownName(file); // "-" for standard input
    FileScope scope(shown);
    MappedFile mapped(file);
    const ByteView bytes = mapped.bytes();
    FileKind kind = DetectKind(bytes, file);
    Node doc = InspectBytes(bytes, shown, kind);
    if (!LibraryCheck(host, file, kind, doc))
        Fail(kExitContent, Format("%s: the library refuses this %s", shown.c_str(), KindName(kind)));
    return doc;
}


namespace {

// The files of a tree that the library reads, by their endings.
struct Checked {
    const char* ending;
    const char* kind;
};
constexpr Checked kChecked[] = {
    {".gso", "frame file"},       {".gsn", "frame file"},    {".ext", "ext file"},
    {".gsa", ".gsa animation"},   {".gif", "GIF file"},      {".bin", "resource file"},
    {".vmb", "metadata library"},
};

// Where the record loader finds the metadata library under its root.
constexpr const char kMetaLibPath[] = "/resbin/vmb/wyn_res.vmb";

const char* CheckedKind(const std::string& path)
{
    for (const Checked& c : kChecked)
        if (EndsWithNoCase(path, c.ending))
            return c.kind;
    return nullptr;
}

// The record loader appends to "tablerr.log" in the working directory when
// a table fails: the tables are loaded from a scratch folder, so that the
// tree checked stays as it was.
class Scratch {
public:
    Scratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "resmod-check-XXXXXX").string();
        if (!mkdtemp(&tmpl[0]))
            Fail(kExitFile, Format("cannot make a temporary folder %s: %s", tmpl.c_str(), std::strerror(errno)));
        m_dir = tmpl;
        m_owner = getpid();
    }
    ~Scratch()
    {
        std::error_code ec;
        if (getpid() == m_owner)
            std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& dir() const { return m_dir; }

private:
    std::string m_dir;
    pid_t m_owner;
};

} // namespace

const char kCheckUsage[] =
    "usage: resmod check TREE [-j N] [--json]\n"
    "Loads every file of the tree that the library reads: frame files (a\n"
    "character's with its ext file) under the ID their name gives, .gsa and GIF\n"
    "files through the library, resource tables through the record loader, a\n"
    "metadata library at ResBin/vmb/wyn_res.vmb by a record loader started above\n"
    "it; every file by the tool's reader too (ext files by it alone). One line\n"
    "per bad file with the reason, then a summary; exit code 3 when any file is\n"
    "bad. -j N spreads the files over N worker processes (default: one per core).\n";

int RunCheck(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("check", argv, {{"--jobs", true, "-j"}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one folder");
    const std::string tree = args.pos[0];
    const int jobs = JobsOption(args);
    std::error_code ec;
    if (!std::filesystem::is_directory(tree, ec))
        Fail(kExitFile, Format("cannot check %s: %s", tree.c_str(),
                               std::filesystem::exists(tree, ec) ? "not a folder" : "no such folder"));
    std::vector<std::string> files, skipped;
    std::vector<const char*> kinds;
    for (std::string& f : FilesUnder(tree)) {
        if (const char* kind = CheckedKind(f)) {
            files.push_back(std::move(f));
            kinds.push_back(kind);
        } else {
            skipped.push_back(std::move(f));
        }
    }

    FindLibrary(g);
    Scratch scratch;
    RateBar bar(files.size(), "files");
    StartWorker start = [&]() -> std::function<FileResult(size_t)> {
        auto hosts = std::make_shared<RecycledHost>(Lib(g), AbsolutePath(tree));
        return [&, hosts](size_t i) {
            Host* host = &hosts->Next();
            const std::string& file = files[i];
            FileScope scope(file);
            if (std::string(kinds[i]) == "metadata library") {
                InspectBytes(MappedFile(file).bytes(), file, FileKind::MetaLib);
                // The one the record loader reads from its resource root.
                const std::string abs = AbsolutePath(file);
                if (EndsWithNoCase(abs, kMetaLibPath) &&
                    !host->LoadsMetaLib(abs.substr(0, abs.size() - std::strlen(kMetaLibPath))))
                    Fail(kExitContent, Format("%s: the record loader does not load this metadata library", file.c_str()));
            } else if (std::string(kinds[i]) == "resource file") {
                InspectBytes(MappedFile(file).bytes(), file, FileKind::Res);
                if (!host->LoadTable(AbsolutePath(file), scratch.dir()))
                    Fail(kExitContent, Format("%s: the record loader refused the table", file.c_str()));
            } else {
                InspectWithLibrary(*host, file);
            }
            return FileResult{};
        };
    };
    std::vector<FileResult> results =
        RunInWorkers(files.size(), jobs, start, [&](size_t done, size_t bad) { bar.Update(done, bad); });
    bar.Done();
    const double rate = bar.Rate(files.size());

    Node doc = Document("check");
    doc.Add("tree", tree);
    doc.Add("jobs", jobs);
    Node byKind = Node::Object();
    for (const Checked& c : kChecked)
        byKind.Add(c.kind, int64_t(std::count(kinds.begin(), kinds.end(), c.kind)));
    Node badList = Node::Array();
    size_t bad = 0;
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult& r = results[i];
        if (r.code == 0)
            continue;
        ++bad;
        // Every line names the file.
        std::string line = r.text.find(files[i]) == std::string::npos ? files[i] + ": " + r.text : r.text;
        if (!args.Has("--json"))
            std::printf("%s\n", line.c_str());
        Node n = Node::Object();
        n.Add("file", files[i]);
        n.Add("kind", kinds[i]);
        n.Add("error", line);
        n.Add("exit", r.code);
        badList.Push(n);
    }
    doc.Add("files", int64_t(files.size()));
    doc.Add("good", int64_t(files.size() - bad));
    doc.Add("bad", int64_t(bad));
    doc.Add("skipped", int64_t(skipped.size()));
    doc.Add("kinds", byKind);
    doc.Add("bad_files", badList);
    if (args.Has("--json")) {
        Print(args, doc);
    } else if (!Quiet()) {
        std::string counts;
        for (const auto& k : byKind.fields())
            if (k.second.int_value())
                counts += (counts.empty() ? "" : ", ") + Plural(k.second.int_value(), k.first.c_str());
        std::printf("checked %s (%s; %s skipped): %zu good, %zu bad\n", Plural(int64_t(files.size()), "file").c_str(),
                    counts.empty() ? "none" : counts.c_str(), Plural(int64_t(skipped.size()), "other file").c_str(),
                    files.size() - bad, bad);
    }
    std::fflush(stdout);
    const int workers = int(std::max<size_t>(1, std::min(files.size(), size_t(jobs))));
    if (!Quiet())
        std::fprintf(stderr, "%s in %s, %.0f files/s\n", Plural(int64_t(files.size()), "file").c_str(),
                     Plural(workers, "worker").c_str(), rate);
    return bad ? kExitContent : kExitOk;
}

} // namespace resmod
