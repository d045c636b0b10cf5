#include "Check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "Cli.h"
#include "FileInfo.h"
#include "GifReason.h"
#include "Render.h"
#include "Gbk.h"
#include "TestHooks.h"
#include "Walk.h"
#include "Workers.h"
#include "idimage/IDImageID.h"
#include "idimage/IDImageTexts.h"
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
        const IDFixedType* type = FindIDFixedType(IDIMAGE_GetType(src.id));
        if (type && type->extPoints) {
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
    // The library's name for an ID may hold backslashes; they become slashes before the name is
    // joined to the host's root.
    std::string name = ImageFileName(host.api(), id);
    std::replace(name.begin(), name.end(), '\\', '/');
    // The VFile matches names without regard to case; so does this.
    return platform::ResolvePath((host.vfile().root() + "/" + name).c_str());
}

bool IsIdArgument(Host& host, const std::string& arg)
{
    // The order decides doubtful arguments: a number is an ID even if a file has that name, an
    // existing file beats a scene-object name, and text with a slash that is not a number is a
    // path.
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
    InputFile input(file);
    const ByteView bytes = input.bytes();
    FileKind kind = DetectKind(bytes, file);
    Node doc = InspectBytes(bytes, shown, kind);
    if (!LibraryCheck(host, file, kind, doc)) {
        // The library's GIF reader, run again on the same bytes, says why;
        // should it load them here, the refusal stands without a reason.
        if (kind == FileKind::Gif) {
            const GifVerdict v = GifRoadVerdict(host, bytes, false);
            if (!v.loads)
                Fail(kExitContent, Format("%s: the library refuses this GIF file: %s", shown.c_str(), v.reason.c_str()),
                     v.reason);
        }
        Fail(kExitContent, Format("%s: the library refuses this %s", shown.c_str(), KindName(kind)));
    }
    return doc;
}


namespace {

// The files of a tree that the library reads, by their endings.
struct Checked {
    const char* ending;
    // More than a label: RunCheck compares this text to pick the loader for "metadata library" and
    // "resource file", so a change here must be made there too.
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
        // A worker process may hold a copy of this object. Its process ID differs from the
        // maker's, so it leaves the folder to the others.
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
    "it; every file by the tool's reader too (ext files by it alone).\n"
    "Every entry of the tree ends checked (good or bad), skipped (a kind the\n"
    "library does not read; a link to a folder, not followed) or not checked: a\n"
    "folder that cannot be opened or read, a file that cannot be read, a FIFO, a\n"
    "device, a socket, a link loop or a link to nothing (none of them is opened).\n"
    "One line per bad, not checked or named skipped entry with the reason, in\n"
    "path order, then a summary counting all four; exit code 3 when any file is\n"
    "bad or not checked. With --json: \"bad_files\", \"not_checked_files\" and\n"
    "\"skipped_files\" (the named ones). A worker process that dies names its file\n"
    "bad with the signal; the rest of its share is checked by another. -j N\n"
    "spreads the files over N worker processes (default: one per core).\n";

CheckReport CheckTree(const Global& g, const std::string& tree, int jobs)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(tree, ec))
        Fail(kExitFile, Format("cannot check %s: %s", tree.c_str(),
                               std::filesystem::exists(tree, ec) ? "not a folder" : "no such folder"));
    // Each entry of the tree ends checked (good or bad), skipped (a kind
    // the library does not read, a link to a folder) or not checked (it
    // cannot be walked or read, or is no regular file), the last named and
    // counted with the bad.
    std::vector<std::string> files;
    std::vector<const char*> kinds;
    std::vector<WalkEntry> notChecked, skippedNamed;
    size_t skipped = 0;
    for (WalkEntry& e : WalkTree(tree)) {
        if (e.kind == WalkEntry::NotChecked) {
            notChecked.push_back(std::move(e));
        } else if (e.kind == WalkEntry::Skipped) {
            ++skipped;
            skippedNamed.push_back(std::move(e));
        } else if (const char* kind = CheckedKind(e.path)) {
            files.push_back(std::move(e.path));
            kinds.push_back(kind);
        } else {
            ++skipped;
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
            CrashHook(BaseName(file));
            DieAfterHook(BaseName(file));
            if (std::string(kinds[i]) == "metadata library") {
                InspectBytes(InputFile(file).bytes(), file, FileKind::MetaLib);
                // The one the record loader reads from its resource root.
                const std::string abs = AbsolutePath(file);
                if (EndsWithNoCase(abs, kMetaLibPath) &&
                    !host->LoadsMetaLib(abs.substr(0, abs.size() - std::strlen(kMetaLibPath))))
                    Fail(kExitContent, Format("%s: the record loader does not load this metadata library", file.c_str()));
            } else if (std::string(kinds[i]) == "resource file") {
                InspectBytes(InputFile(file).bytes(), file, FileKind::Res);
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
    doc.AddName("tree", tree);
    doc.Add("jobs", jobs);
    Node byKind = Node::Object();
    for (const Checked& c : kChecked)
        byKind.Add(c.kind, int64_t(std::count(kinds.begin(), kinds.end(), c.kind)));
    // The lines in path order, whatever the road that named the entry.
    struct Named {
        const std::string* file;
        const char* kind;  // what it would have been checked as, or null
        std::string line;  // names the file
        int code;          // 0: skipped
        std::string reason; // the reader's words, or empty
    };
    std::vector<Named> named;
    size_t bad = 0, unread = 0; // unread: of files and of the walk's entries
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult& r = results[i];
        if (r.code == 0)
            continue;
        // A file that could not be read is not checked; a worker's death
        // on it, or a refusal, makes it bad.
        (r.code == kExitFile ? unread : bad) += 1;
        std::string line = r.text.find(files[i]) == std::string::npos ? files[i] + ": " + r.text : r.text;
        named.push_back({&files[i], kinds[i], std::move(line), r.code, r.reason});
    }
    for (const WalkEntry& e : notChecked) {
        ++unread;
        named.push_back({&e.path, CheckedKind(e.path), e.path + ": not checked: " + e.reason, int(kExitFile), ""});
    }
    for (const WalkEntry& e : skippedNamed)
        named.push_back({&e.path, nullptr, e.path + ": skipped: " + e.reason, 0, ""});
    std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return *a.file < *b.file; });

    CheckReport report;
    Node badList = Node::Array(), unreadList = Node::Array(), skippedList = Node::Array();
    for (const Named& n : named) {
        report.lines.push_back(n.line);
        Node item = Node::Object();
        item.AddName("file", *n.file);
        if (n.kind)
            item.Add("kind", n.kind);
        item.Add(n.code ? "error" : "reason", n.line);
        if (!n.reason.empty())
            item.Add("reason", n.reason);
        if (n.code)
            item.Add("exit", n.code);
        (n.code == 0 ? skippedList : n.code == kExitFile ? unreadList : badList).Push(item);
    }
    const size_t good = files.size() - bad - (unread - notChecked.size());
    doc.Add("files", int64_t(files.size()));
    doc.Add("good", int64_t(good));
    doc.Add("bad", int64_t(bad));
    doc.Add("not_checked", int64_t(unread));
    doc.Add("skipped", int64_t(skipped));
    doc.Add("kinds", byKind);
    doc.Add("bad_files", badList);
    doc.Add("not_checked_files", unreadList);
    doc.Add("skipped_files", skippedList);
    report.doc = std::move(doc);
    report.files = files.size();
    report.good = good;
    report.bad = bad;
    report.unread = unread;
    report.skipped = skipped;
    report.rate = rate;
    report.workers = int(std::max<size_t>(1, std::min(files.size(), size_t(jobs))));
    return report;
}

int RunCheck(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("check", argv, {{"--jobs", true, "-j"}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one folder");
    const CheckReport r = CheckTree(g, args.pos[0], JobsOption(args));
    if (args.Has("--json")) {
        Print(args, r.doc);
    } else {
        for (const std::string& line : r.lines)
            std::printf("%s\n", ShownText(line).c_str());
        if (!Quiet()) {
            std::string counts;
            for (const auto& k : r.doc.Find("kinds")->fields())
                if (k.second.int_value())
                    counts += (counts.empty() ? "" : ", ") + Plural(k.second.int_value(), k.first.c_str());
            std::printf("checked %s (%s; %s skipped): %zu good, %zu bad, %zu not checked\n",
                        Plural(int64_t(r.files), "file").c_str(), counts.empty() ? "none" : counts.c_str(),
                        Plural(int64_t(r.skipped), "other file").c_str(), r.good, r.bad, r.unread);
        }
    }
    std::fflush(stdout);
    if (!Quiet())
        std::fprintf(stderr, "%s in %s, %.0f files/s\n", Plural(int64_t(r.files), "file").c_str(),
                     Plural(r.workers, "worker").c_str(), r.rate);
    return r.bad || r.unread ? kExitContent : kExitOk;
}

} // namespace resmod
