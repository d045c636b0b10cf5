/*
 * Implements the subcommands and the table that names them. A command's run function parses its
 * arguments, lets CommonOptions answer --help or refuse --json, checks the combination of options,
 * and only then does its work, mostly through a Host made over the one shared Library. Results are
 * gathered in a Node document that Print writes as JSON or plain text. A command on a single item
 * lets a ToolError pass to its caller, while those on many items record each failure, go on, and
 * return an exit code at the end. Messages and counts go to standard error, so standard output
 * holds just what was asked for.
 */
#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

#include "Bytes.h"
#include "Check.h"
#include "Cli.h"
#include "Gbk.h"
#include "FileInfo.h"
#include "LibHost.h"
#include "Png.h"
#include "Render.h"
#include "Sample.h"
#include "Walk.h"
#include "Workers.h"
#include "Writers.h"
#include "ani/ImageAni.h"
#include "platform/Platform.h"
#include "record/TableErrLog.h"
#include "surface/NakedStream.h"
#ifdef RESMOD_WITH_VIEW
#include "ViewCommand.h"
#endif

#ifndef RESMOD_VERSION
// Stands in only when the build does not define a version itself.
#define RESMOD_VERSION "1.0"
#endif

namespace resmod {

// The Library is made on the first call and lives until the process ends, so the returned
// reference can be kept. Open runs on each call with the given path.
const Library& Lib(const Global& g)
{
    static Library lib;
    lib.Open(g.libPath);
    return lib;
}

void Print(const Args& args, const Node& doc)
{
    std::string out = args.Has("--json") ? doc.Json() : doc.Plain();
    // Written by length and without an added line end; the text comes complete from the document.
    std::fwrite(out.data(), 1, out.size(), stdout);
}

void Summary(size_t done, size_t failed)
{
    if (Quiet())
        return;
    // Flushing first keeps the count after the results when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%zu done, %zu failed\n", done, failed);
}

std::string Root(const Args& args) { return AbsolutePath(args.Get("--root", ".")); }

// A max of size_t(-1) means no upper limit. Too few and too many arguments get the same message.
void NeedPositional(const Args& args, size_t min, size_t max, const char* what)
{
    if (args.pos.size() < min || args.pos.size() > max)
        Fail(kExitUsage, Format("%s: expected %s (see resmod %s --help)", args.command.c_str(), what,
                                args.command.c_str()));
}

// The range is tested on the 64-bit value before it is narrowed, so 4294967296 is refused and does
// not turn into 0. The default has to lie within the range as well.
int IntOption(const Args& args, const char* name, int def, int lo, int hi)
{
    int64_t v = args.GetInt(name, def);
    if (v < lo || v > hi)
        Fail(kExitUsage, Format("%s: %s %lld is outside %d..%d", args.command.c_str(), name, (long long)v, lo, hi));
    return int(v);
}

// Tells that no library can be found before any work starts. RenderFolder calls it ahead of its
// workers, so the failure comes once and from this process.
void FindLibrary(const Global& g)
{
    std::string chosen;
    Library::Candidates(g.libPath, &chosen);
    if (chosen.empty())
        Lib(g); // fails with the places it looked at, having loaded nothing
}

int JobsOption(const Args& args) { return IntOption(args, "--jobs", DefaultJobs(), 1, 1024); }

namespace {

// ---------------------------------------------------------------- sample

int RunSample(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("sample", argv, {});
    // This has to come before the argument count is checked, since "resmod sample --help" names no
    // folder. True means the help was printed and the command is finished.
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one folder");
    const std::string dir = AbsolutePath(args.pos[0]);
    Host host(Lib(g), dir);
    std::vector<WrittenFile> files = WriteSampleTree(host, dir);
    Node doc = Document("sample");
    doc.Add("dir", dir);
    Node list = Node::Array();
    // A file that could not be written does not stop the command; it is warned about, listed with
    // its error, and makes the exit code 2.
    size_t failed = 0;
    for (const WrittenFile& f : files) {
        Node n = Node::Object();
        n.AddName("path", f.path);
        n.Add("ok", f.ok);
        n.Add("what", f.ok ? f.what : f.error);
        list.Push(n);
        if (!f.ok) {
            ++failed;
            Warn(Format("%s: %s", f.path.c_str(), f.error.c_str()));
        }
    }
    doc.Add("files", list);
    doc.Add("done", int64_t(files.size() - failed));
    doc.Add("failed", int64_t(failed));
    if (args.Has("--json")) {
        Print(args, doc);
    } else if (!Quiet()) {
        // The plain form is a listing of its own, not the document as text. Failed files are left
        // out, as Warn has named them already.
        std::printf("sample tree in %s:\n", dir.c_str());
        for (const WrittenFile& f : files)
            if (f.ok)
                std::printf("  %-36s %s\n", f.path.c_str(), f.what.c_str());
    }
    Summary(files.size() - failed, failed);
    return failed ? kExitFile : kExitOk;
}

// ---------------------------------------------------------------- id

int RunId(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("id", argv, {{"--root", true, nullptr}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one image ID or scene-object file name");
    Host host(Lib(g), Root(args));
    const LibExports& api = host.api();
    const unsigned id = ParseImageId(api, args.pos[0]);
    // The ID is cut into bits 24-31 (top), 16-23 (type) and 0-15 (low). For 0x1F010007 that gives
    // top 31, type 1 and low 7.
    const unsigned type = (id >> 16) & 0xFF, top = id >> 24, low = id & 0xFFFF;
    // For these types the number is spread over two fields and put together below as low * 1000 +
    // top: low 12 with top 34 gives 12034. For the others low alone is the number, and top goes
    // unused in it.
    const bool split = type == 200 || type == 203 || (type >= 205 && type <= 207) || (type >= 210 && type <= 215);
    int flag = 0;
    // The name may be null, in which case an empty text is reported; it is GBK and converted
    // before it enters the document.
    const char* typeName = api.IDIMAGE_GetTypeName(id, &flag);
    Node doc = Document("id");
    doc.AddHex("id", id);
    doc.Add("decimal", id);
    doc.Add("type", type);
    doc.Add("type_name", GbkText(typeName ? typeName : ""));
    doc.Add("type_name_flag", flag);
    doc.Add("type_dir", api.IDIMAGE_GetTypeDir(id));
    doc.Add("type_dir_old", api.IDIMAGE_GetTypeDirOld(id));
    doc.Add("file_name", ImageFileName(api, id));
    doc.Add("city_index", top);
    doc.Add("city_code", api.IDIMAGE_GetCityEnName(id));
    doc.Add("city_name", GbkText(api.IDIMAGE_GetCityChName(id)));
    doc.Add("number", split ? int64_t(low) * 1000 + top : int64_t(low));
    doc.Add("split_number", split);
    if (split) {
        doc.Add("thousands", low);
        doc.Add("last_digits", top);
    }
    // For types other than 201 the field is still present, as 0, so the document keeps the same
    // shape.
    doc.Add("magic_index", type == 201 ? top : 0u);
    doc.Add("boy_type", api.IDIMAGE_IsBoyType(&id));
    doc.Add("exists", host.images()->IsImageExist(id));
    // Echoes the argument only when the ID was derived from a name and not given as a number.
    if (!LooksLikeNumber(args.pos[0]))
        doc.Add("from_name", args.pos[0]);
    Print(args, doc);
    return 0;
}

// ---------------------------------------------------------------- info

int RunInfo(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("info", argv, {{"--root", true, nullptr}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, size_t(-1), "one or more files or image IDs");
    for (std::string& a : args.pos)
        if (a == kStdin)
            a = InputPath(a); // a copy of standard input, named "-" in messages
    Host host(Lib(g), Root(args));
    // A single file is printed without a list around it, and its failure goes straight to the
    // caller as a ToolError.
    if (args.pos.size() == 1) {
        Print(args, InspectWithLibrary(host, args.pos[0]));
        return 0;
    }
    // Many files: every file is looked at, the first failure decides the
    // exit code.
    Node doc = Document("info-list");
    Node items = Node::Array();
    Progress progress(args.pos.size());
    size_t failed = 0;
    int code = kExitOk;
    for (size_t i = 0; i < args.pos.size(); ++i) {
        progress.Step(i, ShownName(args.pos[i]));
        try {
            Node one = InspectWithLibrary(host, args.pos[i]);
            // Plain text is printed as soon as each file is read, with a blank line before all but
            // the first argument's. JSON has to wait, since the list is one document.
            if (!args.Has("--json")) {
                // The progress line is erased first, or the text would start in the middle of it.
                progress.Done();
                std::string text = one.Plain();
                std::printf("%s%s", i ? "\n" : "", text.c_str());
            }
            items.Push(one);
        } catch (const ToolError& e) {
            progress.Done();
            Warn(e.what());
            ++failed;
            if (code == kExitOk)
                code = e.code;
            // The failure takes the file's place in the list, so items stay in the order of the
            // arguments.
            Node bad = Document("error");
            bad.AddName("file", ShownName(args.pos[i]));
            bad.Add("error", e.what());
            if (!e.reason.empty())
                bad.Add("reason", e.reason);
            bad.Add("exit_code", e.code);
            items.Push(bad);
        }
    }
    progress.Done();
    doc.Add("items", items);
    doc.Add("done", int64_t(args.pos.size() - failed));
    doc.Add("failed", int64_t(failed));
    if (args.Has("--json"))
        Print(args, doc);
    Summary(args.pos.size() - failed, failed);
    return code;
}

// ---------------------------------------------------------------- render

RenderChoice ChoiceFrom(const Args& args)
{
    RenderChoice c;
    c.sheet = args.Has("--sheet");
    // Tested by presence, because --frame 0 given by hand looks the same as the default value.
    if (c.sheet && (args.Has("--frame") || args.Has("--dir")))
        Fail(kExitUsage, "render: --sheet draws every frame; it takes no --frame or --dir");
    // Checked against the image's own directions and frames when it is
    // loaded, so that -1 and 99 are told the same range.
    c.dir = IntOption(args, "--dir", 0, INT32_MIN, INT32_MAX);
    c.frame = IntOption(args, "--frame", 0, INT32_MIN, INT32_MAX);
    return c;
}

// One picture to out; the document says what was drawn.
Node RenderOne(Host& host, const std::string& input, unsigned idOverride, const RenderChoice& choice,
               const std::string& out)
{
    // Failures below then name the input as the user typed it, "-" included, and not the temporary
    // copy.
    FileScope scope(ShownName(input));
    ImageSource src = ResolveSource(host, input, idOverride);
    src.display = ShownName(src.display); // "-" for standard input
    // The override is refused when the resolved source has no path, as with an ID for input, or
    // has no ID to replace. An idOverride of 0 means that none was given.
    if (idOverride && (src.path.empty() || !src.id))
        Fail(kExitUsage, "render: --id goes with a frame file given by path");
    Node doc = Document("render");
    // Render fills doc with what it drew. The png_width and png_height added afterwards are read
    // back by both callers for their "wrote" lines.
    Picture p = Render(host, src, choice, &doc);
    WritePng(out, p);
    doc.AddName("output", out);
    doc.Add("png_width", p.w);
    doc.Add("png_height", p.h);
    return doc;
}

// The endings are in lower case, as EndsWithNoCase needs them; the path itself may be in any case.
bool IsImageFile(const std::string& path)
{
    for (const char* ending : {".gso", ".gsn", ".gsa", ".gif"})
        if (EndsWithNoCase(path, ending))
            return true;
    return false;
}

// Every image file under the folder to OUTDIR/<its path in the folder>.png,
// spread over worker processes; results in the order of the paths.
int RenderFolder(const Global& g, const Args& args, const RenderChoice& choice)
{
    const std::string folder = args.pos[0], outDir = args.Get("--output");
    if (outDir == kStdout)
        Fail(kExitUsage, "render: a folder needs -o OUTDIR, a folder for its pictures");
    // One ID cannot fit a whole folder of files, so the option is refused before the walk begins.
    if (args.Has("--id"))
        Fail(kExitUsage, "render: --id goes with a frame file given by path");
    std::vector<std::string> files;
    // What the walk could not read is named and counted as failed.
    std::vector<WalkEntry> unread;
    // Files with other endings and entries of other kinds are passed over without a word. The
    // strings are moved out, which is fine because the walk's result is not used again.
    for (WalkEntry& e : WalkTree(folder)) {
        if (e.kind == WalkEntry::File && IsImageFile(e.path))
            files.push_back(std::move(e.path));
        else if (e.kind == WalkEntry::NotChecked)
            unread.push_back(std::move(e));
    }
    for (const WalkEntry& e : unread)
        Warn(e.path + ": not read: " + e.reason);
    // A folder whose only finds are unreadable entries goes on, so that they are reported as
    // failures below.
    if (files.empty() && unread.empty())
        Fail(kExitFile, Format("%s holds no frame file, .gsa or GIF file", folder.c_str()));
    MakeDirs(outDir);
    // outs[i] belongs to files[i]. The source ending is kept, so a/b.gso becomes a/b.gso.png and
    // cannot collide with the picture of a/b.gif.
    std::vector<std::string> outs;
    for (const std::string& f : files)
        outs.push_back(outDir + "/" + std::filesystem::path(f).lexically_relative(folder).string() + ".png");

    const std::string root = Root(args);
    FindLibrary(g);
    RateBar bar(files.size(), "pictures");
    // The outer function makes the host and the inner one draws one file with it. The shared
    // pointer keeps the host alive as long as the inner function, and lets that function be
    // copied, as std::function requires. The captured references point to locals of RenderFolder,
    // which outlive the run.
    StartWorker start = [&]() -> std::function<FileResult(size_t)> {
        auto hosts = std::make_shared<RecycledHost>(Lib(g), root);
        return [&, hosts](size_t i) {
            // Several workers may need the same subfolder; MakeDirs accepts one that is there
            // already.
            MakeDirs(DirName(outs[i]));
            Node doc = RenderOne(hosts->Next(), files[i], 0, choice, outs[i]);
            // Only a code and texts go back, not the document, so the size is put into the line
            // here.
            return FileResult{0, "", Format("wrote %s (%lldx%lld)", outs[i].c_str(),
                                            (long long)doc.Find("png_width")->int_value(),
                                            (long long)doc.Find("png_height")->int_value())};
        };
    };
    std::vector<FileResult> results =
        RunInWorkers(files.size(), JobsOption(args), start, [&](size_t done, size_t bad) { bar.Update(done, bad); });
    bar.Done();

    Node doc = Document("render-list");
    Node items = Node::Array();
    // Entries the walk could not read count as failures from the start, and any of them fixes the
    // exit code at 2 before the pictures are looked at.
    size_t failed = unread.size();
    int code = unread.empty() ? kExitOk : kExitFile;
    // They come first in the list and have no "output" field, as no picture was planned for them.
    for (const WalkEntry& e : unread) {
        Node item = Node::Object();
        item.AddName("file", e.path);
        item.Add("ok", false);
        item.Add("error", e.path + ": not read: " + e.reason);
        item.Add("exit", int(kExitFile));
        items.Push(item);
    }
    // results[i] matches files[i] and outs[i], so messages come out in path order however the work
    // was spread.
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult& r = results[i];
        Node item = Node::Object();
        item.AddName("file", files[i]);
        item.AddName("output", outs[i]);
        item.Add("ok", r.code == 0);
        if (r.code) {
            ++failed;
            if (code == kExitOk)
                code = r.code; // the first failure decides the exit code
            Warn(r.text);
            item.Add("error", r.text);
            item.Add("exit", r.code);
        } else if (!args.Has("--json") && !Quiet()) {
            std::printf("%s\n", ShownText(r.text).c_str());
        }
        items.Push(item);
    }
    doc.Add("items", items);
    // The total is pictures plus unreadable entries, since failed counts both. With 10 files, 2
    // unreadable entries and 1 failed picture, failed is 3 and done is 9.
    doc.Add("done", int64_t(files.size() + unread.size() - failed));
    doc.Add("failed", int64_t(failed));
    if (args.Has("--json"))
        Print(args, doc);
    Summary(files.size() + unread.size() - failed, failed);
    return code;
}

// Draws one image here or hands a folder to RenderFolder. The checks that need no library come
// before the Host is made, so a wrong command line costs no loading.
int RunRender(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("render", argv,
                          {{"--output", true, "-o"}, {"--frame", true, nullptr}, {"--dir", true, nullptr},
                           {"--sheet", false, nullptr}, {"--root", true, nullptr}, {"--id", true, nullptr},
                           {"--jobs", true, "-j"}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one image ID, file or folder");
    if (!args.Has("--output"))
        Fail(kExitUsage, "render: -o OUT.png is required");
    RenderChoice choice = ChoiceFrom(args);
    std::error_code ec;
    // "-" stands for standard input even when a folder has that name. With the error code passed
    // in, a missing path simply counts as no folder and fails later as an input.
    if (args.pos[0] != kStdin && std::filesystem::is_directory(args.pos[0], ec))
        return RenderFolder(g, args, choice);
    if (args.Has("--jobs"))
        Fail(kExitUsage, "render: -j goes with a folder");
    const std::string out = args.Get("--output");
    // The picture and the report would otherwise be mixed in one stream.
    if (out == kStdout && args.Has("--json"))
        Fail(kExitUsage, "render: -o - puts the PNG on standard output; it takes no --json");
    OutputFile(out); // refuses a folder, device, FIFO or socket before any work
    Host host(Lib(g), Root(args));
    // An ID may be given as a file name, which ParseImageId resolves through the library's
    // functions, so this has to follow the making of the host.
    unsigned idOverride = args.Has("--id") ? ParseImageId(host.api(), args.Get("--id")) : 0;
    if (args.pos[0] == kStdin && out == kStdout)
        Fail(kExitUsage, "render: - reads the image from standard input; write the PNG to a file (-o OUT.png)");
    // InputPath is called only now, so nothing is taken from standard input until the options have
    // been accepted.
    Node doc = RenderOne(host, InputPath(args.pos[0]), idOverride, choice, out);
    if (args.Has("--json"))
        Print(args, doc);
    else if (out != kStdout && !Quiet())
        std::printf("wrote %s (%lldx%lld)\n", out.c_str(), (long long)doc.Find("png_width")->int_value(),
                    (long long)doc.Find("png_height")->int_value());
    return 0;
}

// ---------------------------------------------------------------- table

} // namespace

// Climbs from the file's folder to the nearest one called "resbin" in any letter case and returns
// the folder above it: /g/ResBin/vmb/x.bin gives /g. Without such a folder the file's own folder
// is the root. The path should be absolute, since a relative one runs out before the folders above
// it are seen.
std::string TableRoot(const std::string& absFile)
{
    std::filesystem::path p = std::filesystem::path(absFile).parent_path();
    for (std::filesystem::path q = p; !q.empty() && q != q.root_path(); q = q.parent_path()) {
        std::string name = q.filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (name == "resbin")
            return q.parent_path().string();
    }
    return p.string();
}

namespace {

// Describes one record as hex, text and key. rec must not be null and must have unit readable
// bytes; index is only reported.
Node RecordNode(const uint8_t* rec, int unit, int index)
{
    Node n = Node::Object();
    n.Add("index", index);
    std::string hex, text;
    for (int i = 0; i < unit; ++i) {
        hex += Format("%s%02x", i ? " " : "", rec[i]);
        // Texts in records are GBK: bytes from 0x80 are kept for the
        // conversion, control bytes become dots.
        text += (rec[i] < 0x20 || rec[i] == 0x7F) ? '.' : char(rec[i]);
    }
    n.Add("hex", hex);
    n.Add("text", GbkText(text, true));
    // The key is the first four bytes read as a signed number. A shorter record gets no key, so
    // nothing beyond it is read.
    if (unit >= 4)
        n.Add("key", int32_t(Word(rec)));
    return n;
}

// Checks the file's head with the tool's own reader first, and only then has the library load it.
// The two work together: unit comes from the head, while the count and the records come from the
// loaded table.
int RunTable(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("table", argv,
                          {{"--find", true, nullptr}, {"--key-size", true, nullptr}, {"--record", true, nullptr},
                           {"--all", false, nullptr}, {"--root", true, nullptr}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one resource file");
    if (args.Has("--key-size") && !args.Has("--find"))
        Fail(kExitUsage, "table: --key-size goes with --find");
    // The range keeps the value small; the next test then leaves out 3, 5, 6 and 7.
    const int keySize = IntOption(args, "--key-size", 4, 1, 8);
    if (keySize != 1 && keySize != 2 && keySize != 4 && keySize != 8)
        Fail(kExitUsage, Format("table: --key-size %d is not 1, 2, 4 or 8", keySize));
    // Made absolute because the table is loaded from a different folder, where a relative name
    // would no longer lead to the file.
    const std::string file = AbsolutePath(InputPath(args.pos[0]));
    // Failures name the argument as typed, even when the bytes come from the copy of standard
    // input.
    FileScope scope(args.pos[0]);
    InputFile input(file);
    const ByteView bytes = input.bytes();
    FileKind kind = DetectKind(bytes, file);
    if (kind != FileKind::Res)
        Fail(kExitContent, Format("%s is a %s, not a resource file", args.pos[0].c_str(), KindName(kind)));
    Node doc = InspectBytes(bytes, args.pos[0], kind); // exit 3 when its size does not match its head
    const int unit = int(doc.Find("unit")->int_value());

    // The record loader reads tables relative to the working directory, as
    // the game does: run it from the table's resource root.
    const std::string root = args.Has("--root") ? Root(args) : TableRoot(file);
    // Gives a name like ResBin/item.bin. When the file lies outside the root, the relative form is
    // empty or starts with "..", and the absolute path is used in its place.
    std::string rel = std::filesystem::path(file).lexically_relative(root).string();
    if (rel.empty() || rel.compare(0, 2, "..") == 0)
        rel = file;
    Host host(Lib(g), root);
    IRecordTable* table = host.LoadTable(rel, root);
    if (!table)
        Fail(kExitContent, Format("%s: the record loader refused the table", args.pos[0].c_str()));

    const int count = table->GetRecordCount();
    const uint8_t* data = static_cast<const uint8_t*>(table->GetRecordData());
    doc.Add("table_name", rel);
    doc.Add("records", count);
    Node list = Node::Array();
    // When several choices are given, --find goes before --record, and --record before the
    // listing.
    if (args.Has("--find")) {
        const int64_t key = NumberArg(args.Get("--find"), "table --find");
        const uint8_t* rec = static_cast<const uint8_t*>(table->FindRecord(int32_t(key), keySize));
        doc.Add("find", key);
        doc.Add("key_size", keySize);
        // A key that is not there is an answer and not a failure: found is false, the list stays
        // empty and the exit code is 0.
        doc.Add("found", rec != nullptr);
        // The index comes from the distance to the first record: with a unit of 36, a record 72
        // bytes into the data has index 2.
        if (rec)
            list.Push(RecordNode(rec, unit, int((rec - data) / unit)));
    } else if (args.Has("--record")) {
        // Takes any int on purpose of the range check: the table decides, and a null record leads
        // to the message with the valid range.
        const int index = IntOption(args, "--record", 0, INT32_MIN, INT32_MAX);
        const uint8_t* rec = static_cast<const uint8_t*>(table->GetRecord(index));
        if (!rec)
            Fail(kExitUsage, Format("table: record %d is outside 0..%d", index, count - 1));
        list.Push(RecordNode(rec, unit, index));
    } else {
        // With 20 records and no --all, 16 are listed and "more" says 4.
        const int shown = args.Has("--all") ? count : std::min(count, 16);
        for (int i = 0; i < shown; ++i)
            list.Push(RecordNode(static_cast<const uint8_t*>(table->GetRecord(i)), unit, i));
        if (shown < count)
            doc.Add("more", count - shown);
    }
    doc.Add("record_list", list);
    Print(args, doc);
    return 0;
}

// Works on the bytes alone, so it needs no library, which is why the Global parameter has no name.
int RunTablerr(const Global&, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("tablerr", argv, {});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 1, 1, "one tablerr.log file");
    FileScope scope(args.pos[0]);
    std::vector<uint8_t> bytes = ReadFileBytes(args.pos[0]);
    std::vector<std::string> lines;
    // On damage the result is false and lines keeps the entries read before it; these are still
    // shown.
    bool whole = ReadScrambledLog(bytes.data(), bytes.size(), &lines);
    Node doc = Document("tablerr");
    doc.AddName("file", args.pos[0]);
    doc.Add("complete", whole);
    Node list = Node::Array();
    for (const std::string& l : lines)
        list.Push(Node::Text(GbkText(l)));
    doc.Add("lines", list);
    const std::string damage =
        Format("%s: damaged after entry %zu (an entry ends early or its terminator is wrong)", args.pos[0].c_str(),
               lines.size());
    if (!whole)
        doc.Add("error", damage);
    if (args.Has("--json"))
        Print(args, doc);
    else
        for (const std::string& l : lines)
            std::printf("%s\n", GbkText(l).c_str());
    if (!whole) {
        // The lines read so far are printed; the damage is the one line on
        // stderr (and the report's "error"), not a second document.
        Warn(damage);
        return kExitContent;
    }
    return 0;
}

// ---------------------------------------------------------------- pack

std::vector<Picture> ReadPngs(const std::vector<std::string>& files)
{
    // Reads every file even after a failure, so one run names all the bad ones. It either returns
    // a picture for each file, in the same order, or throws.
    std::vector<Picture> pictures;
    std::vector<ToolError> errors;
    int code = kExitOk;
    Progress progress(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        progress.Step(i, files[i]);
        // Lives for one turn of the loop, so a failure is tied to its own PNG.
        FileScope scope(files[i]);
        try {
            pictures.push_back(ReadPng(files[i]));
        } catch (const ToolError& e) {
            errors.push_back(e);
            if (code == kExitOk)
                code = e.code;
        }
    }
    progress.Done();
    // One bad file is one line; several get a line each and a count.
    if (errors.size() == 1)
        throw ToolError(code, "pack: " + std::string(errors[0].what()) + "; nothing written", errors[0].file);
    // The exception that follows the warnings carries the exit code of the first failure.
    if (!errors.empty()) {
        for (const ToolError& e : errors)
            Warn(e.what());
        Fail(code, Format("pack: %zu done, %zu failed; nothing written", files.size() - errors.size(), errors.size()));
    }
    return pictures;
}

} // namespace

// Writes pictures as a tiled animation or as a frame file, chosen by the ending of out, and adds
// what it wrote to doc. names[i] labels pictures[i] in messages, so both lists must be of the same
// length. The options are checked here too, because the function can be called without going
// through RunPack.
void PackPictures(const LibExports& api, const std::string& out, const std::vector<Picture>& pictures,
                  const std::vector<std::string>& names, const PackOptions& options, Node& doc)
{
    // The last four characters in lower case, so "A.GSA" counts as ".gsa"; a name shorter than
    // that has no ending and is refused.
    std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool ani = ext == ".gsa";
    if (!ani && ext != ".gso" && ext != ".gsn")
        Fail(kExitUsage, Format("pack: %s must end in .gsa, .gso or .gsn", out.c_str()));
    if (pictures.empty())
        Fail(kExitUsage, "pack: no frames");
    const int attrib = options.attrib, tile = options.tile, dirs = options.dirs;
    const uint32_t version = options.version;
    if (!IsDirectAttrib(attrib) && attrib != kAttribDXT1 && attrib != kAttribDXT5)
        Fail(kExitUsage, Format("pack: format %d is not 8888, 4444, 1555, dxt1 or dxt5", attrib));
    if (ani && (tile < 4 || tile > surface::kNakedMaxSide))
        Fail(kExitUsage, Format("pack: tile %d is outside 4..%d", tile, surface::kNakedMaxSide));
    if (!ani && (dirs < 1 || !IsFrameFileVersion(version)))
        Fail(kExitUsage, "pack: directions from 1, version one of 0x10000..0x10005");
    const std::vector<std::string>& files = names;
    const bool block = IsBlockAttrib(attrib);
    // DXT formats store pixels in blocks of 4 x 4, so a tile has to consist of whole blocks.
    if (ani && block && tile % 4)
        Fail(kExitUsage, "pack: block formats need a tile size that is a multiple of 4");

    // Each direction gets the same number of frames: 8 pictures in 4 directions make 2 each, while
    // 10 leave 2 over and are refused.
    if (!ani && pictures.size() % size_t(dirs))
        Fail(kExitUsage, Format("pack: %s do not split into %s", Plural(int64_t(pictures.size()), "frame").c_str(),
                                Plural(dirs, "direction").c_str()));
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        // An animation record has a single width and height for all its frames, so each picture is
        // held against the first.
        if (ani && (p.w != pictures[0].w || p.h != pictures[0].h))
            Fail(kExitContent, Format("pack: %s is %dx%d, the first frame %dx%d; animation frames are of one size",
                                      files[i].c_str(), p.w, p.h, pictures[0].w, pictures[0].h));
        const int side = surface::kNakedMaxSide;
        if (p.w > side || p.h > side)
            Fail(kExitContent,
                 Format("pack: %s is %dx%d; a surface is at most %dx%d", files[i].c_str(), p.w, p.h, side, side));
        // Asked only of frame files, where the picture itself becomes the surface. In an animation
        // the picture is laid into whole tiles, so its sides need not be multiples of 4.
        if (!ani && block && (p.w % 4 || p.h % 4))
            Fail(kExitContent, Format("pack: %s is %dx%d; %s needs sides that are multiples of 4", files[i].c_str(),
                                      p.w, p.h, AttribName(attrib)));
    }

    doc.Add("format", AttribName(attrib));
    doc.Add("frames", int64_t(pictures.size()));
    if (ani) {
        const int w = pictures[0].w, h = pictures[0].h, frames = int(pictures.size());
        // The record belongs to this function from here on and has to go back through
        // DestroyImageAni before each return or failure.
        TImageAni* rec = api.CreateImageAni(tile, tile, w, h, frames);
        if (!rec)
            Fail(kExitContent, "pack: the library would not make an animation record of that size");
        // Counted in 64 bits, and before the branch below destroys the record whose rows and
        // columns it uses.
        const int64_t tiles = int64_t(rec->nCols) * rec->nRows * frames;
        // Checked before any tile is made, so that no file is written that the library would not
        // load again.
        if (!AniHeadWithinLimits(tile, tile, w, h, frames)) {
            api.DestroyImageAni(&rec);
            Fail(kExitContent, Format("pack: %s of %s: the library loads at most %d frames and %lld tiles (try "
                                      "a larger --tile)", Plural(frames, "frame").c_str(), Plural(tiles, "tile").c_str(),
                                      kAniMaxFrames, kAniMaxTiles));
        }
        TImage** slots = TImageAniTiles(rec);
        for (int f = 0; f < frames; ++f)
            for (int r = 0; r < rec->nRows; ++r)
                for (int c = 0; c < rec->nCols; ++c) {
                    // Every tile has the full tile size (the readers step
                    // through the file by the first tile's size); the
                    // part beyond the picture is clear.
                    Picture t(tile, tile);
                    for (int y = 0; y < tile; ++y)
                        for (int x = 0; x < tile; ++x)
                            t.Set(x, y, pictures[size_t(f)].Get(c * tile + x, r * tile + y));
                    // Tiles lie frame by frame, then row by row. With 3 columns and 2 rows, frame
                    // 1, row 1, column 2 is slot (1 * 2 + 1) * 3 + 2 = 11, the last of the first
                    // 12. The two sizes passed along are the part in use: a picture 100 wide with
                    // tiles of 64 uses 100 - 64 = 36 in its second column.
                    slots[(f * rec->nRows + r) * rec->nCols + c] =
                        MakeSurface(api, t, attrib, std::min(tile, w - c * tile), std::min(tile, h - r * tile));
                }
        // The library saves by file name, so it is given a reserved temporary name, and out is
        // touched only by the commit.
        std::string temp = TempNameFor(out);
        int ok = api.SaveImageAni(temp.c_str(), rec);
        doc.Add("tile", tile);
        // Columns and rows must be read before the record is destroyed two lines on.
        doc.Add("columns", rec->nCols);
        doc.Add("rows", rec->nRows);
        api.DestroyImageAni(&rec);
        if (!ok) {
            std::remove(temp.c_str());
            Fail(kExitFile, Format("cannot write %s", out.c_str()));
        }
        CommitTemp(temp, out);
    } else {
        std::vector<TImage*> surfaces;
        // Destroys the surfaces on each way out, also when a later surface or the write fails. It
        // is declared after the vector, so it runs while the vector still exists.
        struct Free {
            const LibExports& api;
            std::vector<TImage*>& s;
            ~Free()
            {
                for (TImage*& x : s)
                    api.DestroyImage(&x);
            }
        } free{api, surfaces};
        FrameFileOut f;
        f.version = uint32_t(version);
        f.dirCount = dirs;
        for (const Picture& p : pictures) {
            surfaces.push_back(MakeSurface(api, p, attrib));
            FrameOut fr;
            // Places the picture so that the origin is in the middle of its lower edge: 64 x 48
            // gets left -32 and top -48.
            fr.left = -p.w / 2;
            fr.top = -p.h;
            // The frame only points to the surface, which therefore has to live until
            // BuildFrameFile has run.
            fr.main = surfaces.back();
            f.frames.push_back(fr);
            // The head's size is the largest width and the largest height of all frames, which may
            // come from different pictures.
            f.width = std::max(f.width, p.w);
            f.height = std::max(f.height, p.h);
        }
        WriteFileAtomic(out, BuildFrameFile(api, f));
        doc.AddHex("version", int64_t(version));
        doc.Add("directions", dirs);
    }
}

namespace {

// Checks the options, reads the PNG files, and only then loads the library, so a mistake in the
// first two shows without it.
int RunPack(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("pack", argv,
                          {{"--format", true, nullptr}, {"--tile", true, nullptr}, {"--dirs", true, nullptr},
                           {"--version", true, nullptr}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 2, size_t(-1), "OUT and one or more PNG files");
    const std::string out = args.pos[0];
    // The ending is judged here as well as in PackPictures, since it decides which options are
    // allowed and should fail before any picture is read.
    std::string ext = out.size() >= 4 ? out.substr(out.size() - 4) : "";
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const bool ani = ext == ".gsa";
    if (!ani && ext != ".gso" && ext != ".gsn")
        Fail(kExitUsage, Format("pack: %s must end in .gsa, .gso or .gsn", out.c_str()));
    const int attrib = AttribByName(args.Get("--format", "8888"));
    if (attrib < 0)
        Fail(kExitUsage, Format("pack: --format %s is not 8888, 4444, 1555, dxt1 or dxt5", args.Get("--format").c_str()));
    const int tile = IntOption(args, "--tile", 64, 4, surface::kNakedMaxSide);
    const int dirs = IntOption(args, "--dirs", 1, 1, 1 << 16);
    // Kept in 64 bits until its range is checked; the narrowing further down then loses nothing.
    const int64_t version = args.GetInt("--version", kFrameVersionNewest);
    if (version < kFrameVersionFirst || version > kFrameVersionNewest)
        Fail(kExitUsage, "pack: --version is one of 0x10000..0x10005");
    // Presence is tested, not the value, because the defaults are filled in above for both kinds
    // of output.
    if (ani && (args.Has("--dirs") || args.Has("--version")))
        Fail(kExitUsage, "pack: --dirs and --version are for frame files");
    if (!ani && args.Has("--tile"))
        Fail(kExitUsage, "pack: --tile is for .gsa files");
    if (ani && IsBlockAttrib(attrib) && tile % 4)
        Fail(kExitUsage, "pack: block formats need a tile size that is a multiple of 4");

    // The first positional argument is the output, so the pictures start at the second.
    std::vector<std::string> files(args.pos.begin() + 1, args.pos.end());
    std::vector<Picture> pictures = ReadPngs(files);
    PackOptions options;
    options.attrib = attrib;
    options.tile = tile;
    options.dirs = dirs;
    options.version = uint32_t(version);
    Host host(Lib(g), ".");
    Node doc = Document("pack");
    doc.AddName("output", out);
    PackPictures(host.api(), out, pictures, files, options, doc);
    if (args.Has("--json"))
        Print(args, doc);
    else if (!Quiet())
        std::printf("wrote %s (%s, %s)\n", out.c_str(), Plural(int64_t(pictures.size()), "frame").c_str(),
                    AttribName(attrib));
    return 0;
}

// ---------------------------------------------------------------- demo

// Sheets side by side in rows no wider than maxWidth, each under its label.
Picture Overview(const std::vector<std::pair<std::string, Picture>>& sheets, int maxWidth)
{
    // The label height is a line of text plus 4 pixels; the sheet is drawn that far below the top
    // of its place.
    const int gap = 6, label = kFontHeight + 4;
    struct Place {
        int x, y;
    };
    std::vector<Place> places;
    int x = gap, y = gap, rowH = 0, width = 0;
    for (const auto& s : sheets) {
        // A long label widens the place, so that it does not run into the next sheet's label.
        int w = std::max(s.second.w, TextWidth(s.first.c_str(), 1));
        // With maxWidth 320 and sheets 150 wide, the first stands at 6 and the second at 162,
        // ending at 318 with its gap; the third would need 474 and starts a new row. The test x >
        // gap leaves a sheet wider than the page alone in its row without an empty row above it.
        if (x > gap && x + w + gap > maxWidth) {
            x = gap;
            y += rowH + gap;
            rowH = 0;
        }
        places.push_back({x, y});
        x += w + gap;
        // x already includes the gap to the right of the sheet, so the width needs no further
        // margin.
        width = std::max(width, x);
        rowH = std::max(rowH, label + s.second.h);
    }
    // Only finished rows are in y, so the height of the last row is added here.
    Picture p(width, y + rowH + gap, {40, 40, 48, 255});
    for (size_t i = 0; i < sheets.size(); ++i) {
        DrawText(p, places[i].x, places[i].y, sheets[i].first.c_str(), 1, {230, 230, 230, 255});
        // Over the dark page, so that clear pixels show as the page.
        const Picture& s = sheets[i].second;
        for (int yy = 0; yy < s.h; ++yy)
            for (int xx = 0; xx < s.w; ++xx) {
                Rgba c = s.Get(xx, yy);
                Rgba d = p.Get(places[i].x + xx, places[i].y + label + yy);
                // Mixes by alpha, with 127 added for rounding: value 200 at alpha 128 over 40
                // gives (25600 + 5080 + 127) / 255 = 120. Alpha 255 leaves the sheet's value and
                // alpha 0 the page's.
                auto mix = [&](uint8_t a, uint8_t b) { return uint8_t((a * c.a + b * (255 - c.a) + 127) / 255); };
                p.Set(places[i].x + xx, places[i].y + label + yy, {mix(c.r, d.r), mix(c.g, d.g), mix(c.b, d.b), 255});
            }
    }
    return p;
}

// Repeats each pixel k times both ways: for k = 2, columns 0 and 1 take source column 0, and
// columns 2 and 3 take column 1. k must be at least 1.
Picture Upscale(const Picture& p, int k)
{
    Picture q(p.w * k, p.h * k);
    for (int y = 0; y < q.h; ++y)
        for (int x = 0; x < q.w; ++x)
            q.Set(x, y, p.Get(x / k, y / k));
    return q;
}

// How to call this program from the working directory.
std::string SelfName()
{
    char buf[4096];
    // readlink adds no terminating zero; asking for one byte less than the buffer leaves room for
    // it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "resmod";
    buf[n] = 0;
    std::error_code ec;
    std::filesystem::path rel = std::filesystem::path(buf).lexically_relative(std::filesystem::current_path(ec));
    // A program outside the working directory is named by its full path, not by a chain of "..".
    if (ec || rel.empty() || rel.string().compare(0, 2, "..") == 0)
        return buf;
    // A bare name gets "./" in front, since a shell would look for it in PATH otherwise.
    return rel.has_parent_path() ? rel.string() : "./" + rel.string();
}

// Writes the sample tree, draws each sample image as a sheet, and joins the sheets on one page. A
// failing file or picture is warned about and counted, and the rest goes on.
int RunDemo(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("demo", argv, {{"--out", true, nullptr}});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 0, 0, "no arguments");
    std::string base;
    if (args.Has("--out")) {
        base = AbsolutePath(args.Get("--out"));
        MakeDirs(base);
    } else {
        std::string tmpl = (std::filesystem::temp_directory_path() / "resmod-demo-XXXXXX").string();
        // The folder is not removed afterwards, since its content is what the command is run for.
        if (!mkdtemp(&tmpl[0]))
            Fail(kExitFile, Format("cannot make a temporary folder %s", tmpl.c_str()));
        base = tmpl;
    }
    const std::string tree = base + "/tree", pngs = base + "/png";
    // The tree is the host's root, so that sample images given by ID are looked for among the
    // files written next.
    Host host(Lib(g), tree);
    std::printf("library: %s\n", Lib(g).path().c_str());
    std::vector<WrittenFile> files = WriteSampleTree(host, tree);
    // failed counts sample files and pictures alike, while done counts pictures only.
    size_t failed = 0, done = 0;
    for (const WrittenFile& f : files)
        if (!f.ok) {
            Warn(Format("sample %s: %s", f.path.c_str(), f.error.c_str()));
            ++failed;
        }
    std::printf("made a sample tree of %zu files in %s\n", files.size() - failed, tree.c_str());
    MakeDirs(pngs);
    std::vector<std::pair<std::string, Picture>> sheets;
    const auto& images = SampleImages();
    Progress progress(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const SampleImage& s = images[i];
        progress.Step(i, s.label);
        try {
            ImageSource src;
            // An ID of 0 means that the sample has none and is loaded by its path in the tree.
            if (s.id) {
                src.id = s.id;
            } else {
                src.path = tree + "/" + s.path;
            }
            src.display = s.path;
            RenderChoice choice;
            choice.sheet = true;
            Node meta = Node::Object();
            Picture p = Render(host, src, choice, &meta);
            const std::string out = pngs + "/" + s.label + ".png";
            WritePng(out, p);
            progress.Done();
            std::printf("  %-40s %s\n", (std::string(s.label) + ".png").c_str(), s.what);
            // The picture is moved into the list, so this has to come after it was written; the
            // joined page needs it later.
            sheets.emplace_back(s.label, std::move(p));
            ++done;
        } catch (const ToolError& e) {
            progress.Done();
            Warn(Format("render %s: %s", s.label, e.what()));
            ++failed;
        }
    }
    progress.Done();
    // When no sheet could be drawn there is nothing to join, and the page is left out.
    if (!sheets.empty()) {
        try {
            // Laid out 320 wide and then doubled, the page is at most 640 wide unless a single
            // sheet or label is wider.
            WritePng(pngs + "/overview.png", Upscale(Overview(sheets, 320), 2));
            std::printf("  %-40s every sheet on one page, twice the size\n", "overview.png");
            ++done;
        } catch (const ToolError& e) {
            Warn(e.what());
            ++failed;
        }
    }
    std::printf("the pictures are in %s\n", pngs.c_str());
    // The printed commands use the name this program can be called by from here, so they can be
    // run as shown.
    const std::string self = SelfName();
    std::printf("next: %s info %s/object/CC/CC_MCH_0007.gso\n", self.c_str(), tree.c_str());
    std::printf("      %s render 0x1F010007 --root %s --dir 1 --frame 2 -o %s/frame5.png\n", self.c_str(),
                tree.c_str(), base.c_str());
    std::printf("      %s table %s/ResBin/item.bin --find 2001\n", self.c_str(), tree.c_str());
    std::printf("      %s --help\n", self.c_str());
    Summary(done, failed);
    return failed ? kExitFile : kExitOk;
}

// ---------------------------------------------------------------- help

int RunHelp(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("help", argv, {});
    if (CommonOptions(args))
        return 0;
    NeedPositional(args, 0, 1, "at most one command");
    if (args.pos.empty()) {
        std::fputs(ProgramHelp().c_str(), stdout);
        return kExitOk;
    }
    const Command* c = FindCommand(args.pos[0]);
    if (!c)
        Fail(kExitUsage, Format("help: unknown command '%s' (see resmod --help)", args.pos[0].c_str()));
    // Relies on the command calling CommonOptions before its work; a new command that did not
    // would start running here.
    return c->run(g, {"--help"});
}

const char kExitText[] =
    "Exit codes: 0 ok, 1 bad command line, 2 a file cannot be read or written,\n"
    "3 a file's content is invalid.\n";

// The one list behind command lookup, the program help and each command's own help. An entry holds
// the name, the summary, the usage text, the function and whether --json is accepted. Its order is
// the order in the program help, and a name has to equal the one its function gives to ParseArgs,
// or CommonOptions will not find it.
const std::vector<Command> kCommands = {
    {"sample", "write a sample resource tree", "usage: resmod sample DIR [--json]\n"
     "Writes frame files (versions 0x10000, 0x10002, 0x10005; 8888, 4444, 1555, DXT1,\n"
     "DXT5) for scene objects, a character with its ext file, magic and an item, a\n"
     "tiled .gsa animation, an animated and a static GIF, ResBin/item.bin with the\n"
     "metadata library ResBin/vmb/wyn_res.vmb, and a tablerr.log written by the\n"
     "library.\n", RunSample, true},
    {"info", "what a file is and its head fields", "usage: resmod info FILE|ID|-... [--root DIR] [--json]\n"
     "Frame files, ext files, .gsa animations, GIF files, resource files and the\n"
     "metadata library. An ID (number or scene-object file name) names its frame\n"
     "file under --root (default: the working directory); - reads a file from\n"
     "standard input. Frame files, .gsa and GIF files are also loaded through the\n"
     "library (library_loads). A GIF file the library refuses is named with the\n"
     "reason its GIF reader found (\"reason\" in JSON).\n", RunInfo, true},
    {"id", "what an image ID means", "usage: resmod id ID|NAME [--root DIR] [--json]\n"
     "ID is decimal or 0x hex; NAME a scene-object file name like CC_MCH_0007.gso,\n"
     "which gives its ID. Shows the file name, type, directories, city code and\n"
     "name, the split-number fields and whether the file exists under --root.\n", RunId, true},
    {"render", "draw an image to PNG",
     "usage: resmod render ID|FILE|- -o OUT.png [--frame N] [--dir D | --sheet]\n"
     "                     [--root DIR] [--id ID] [--json]\n"
     "       resmod render FOLDER -o OUTDIR [--frame N] [--dir D | --sheet] [-j N]\n"
     "                     [--root DIR] [--json]\n"
     "An ID is loaded through the image library (LoadImageImmediate) from its\n"
     "frame file under --root; a .gsa or GIF file through the path-image factories\n"
     "and Draw; a frame file given by path is loaded under the ID its name gives\n"
     "(or --id, or item 1). --sheet draws every frame, one row per direction, with\n"
     "a grid. Default: frame 0 of direction 0. - reads the image from standard\n"
     "input; -o - writes the PNG to standard output (then without --json). A\n"
     "FOLDER's frame files, .gsa and GIF files are drawn to\n"
     "OUTDIR/<path in the folder>.png by N worker processes (default: one per\n"
     "core).\n"
     "GIF files are drawn as the game reads them, not as the GIF standard says:\n"
     "colours inverted (255 - value), interlaced images not de-interlaced, palette\n"
     "index 0 transparent.\n", RunRender, true},
    {"table", "records of a resource file",
     "usage: resmod table FILE|- [--find KEY [--key-size 1|2|4|8] | --record I | --all]\n"
     "                    [--root DIR] [--json]\n"
     "Loads the table through the record loader, run from the table's resource\n"
     "root (the folder above ResBin, or --root), and shows its count, unit and the\n"
     "records in hex (the first 16 unless --all). --find searches by key. - reads\n"
     "the file from standard input.\n", RunTable, true},
    {"tablerr", "the lines of a tablerr.log", "usage: resmod tablerr FILE [--json]\n"
     "Unscrambles the entries the record loader appends for tables it could not\n"
     "load, GBK shown as UTF-8.\n", RunTablerr, true},
    {"pack", "make a .gsa or frame file from PNG frames",
     "usage: resmod pack OUT.gsa PNG... [--format F] [--tile N] [--json]\n"
     "       resmod pack OUT.gso|OUT.gsn PNG... [--format F] [--dirs N] [--version V]\n"
     "                   [--json]\n"
     "F is 8888 (default), 4444, 1555, dxt1 or dxt5. A .gsa cuts equal-sized frames\n"
     "into tiles of N x N (default 64); a frame file holds the frames in --dirs\n"
     "directions (default 1), version V (default 0x10005).\n", RunPack, true},
    {"check", "load every file of a resource tree", kCheckUsage, RunCheck, true},
    {"demo", "sample tree and a PNG sheet of every sample image", "usage: resmod demo [--out DIR]\n"
     "Makes the sample tree in a temporary folder (or DIR/tree), renders a sheet of\n"
     "every sample image into DIR/png, and says where they are.\n", RunDemo, false},
#ifdef RESMOD_WITH_VIEW
    {"view", kViewSummary, kViewUsage, RunView, false},
#endif
    {"help", "what a command does: resmod help COMMAND", "usage: resmod help [COMMAND]\n"
     "The same as resmod COMMAND --help; without a COMMAND, resmod --help.\n", RunHelp, false},
};

} // namespace

// True means the help was printed and the command should return 0 at once. The entry is found
// through args.command; a name that is not in the table gets neither help nor the --json check.
bool CommonOptions(const Args& args)
{
    const Command* c = FindCommand(args.command);
    if (!c)
        return false;
    // Asked before --json, so "--help --json" prints the help even for a command without a JSON
    // report.
    if (args.Has("--help")) {
        std::printf("resmod %s: %s\n%s%s", c->name, c->summary, c->usage, kExitText);
        return true;
    }
    if (args.Has("--json") && !c->json)
        Fail(kExitUsage, Format("%s: --json is not one of its options (see resmod %s --help)", c->name, c->name));
    return false;
}

const std::vector<Command>& Commands() { return kCommands; }

// Names are compared exactly, letter case included. The pointer leads into kCommands, so it stays
// valid while the program runs; null means there is no such command.
const Command* FindCommand(const std::string& name)
{
    for (const Command& c : kCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

std::string ProgramHelp()
{
    std::string s = "usage: resmod [--lib PATH] [--verbose] [--quiet] COMMAND [ARGS]\n"
                    "       resmod --version | --help\n"
                    "A host of the ResourceModule2 library and a tool for its files.\n\ncommands:\n";
    // The lines come from the table, so a new command appears here by itself; names are padded to
    // 8 characters to align the summaries.
    for (const Command& c : kCommands)
        s += Format("  %-8s %s\n", c.name, c.summary);
    s += "\n'resmod COMMAND --help' (or 'resmod help COMMAND') tells more. --json gives\n"
         "JSON (with \"schema\": 1), a failure too ({\"error\", \"file\", \"exit\"}).\n"
         "--verbose shows the library's own log lines on standard error. --quiet (-q),\n"
         "for scripts, leaves out the progress line, \"wrote\" lines and summaries:\n"
         "what was asked for and every failure still show. --version tells the\n"
         "versions of resmod and the library it would load.\n"
         "File names are shown safely: in text, control bytes and bytes that are\n"
         "neither UTF-8 nor GBK as \\n, \\t, \\xNN (a GBK name is shown converted to\n"
         "UTF-8); in JSON as valid UTF-8 (GBK converted through iconv, other bytes as\n"
         "\\xNN), with \"file_hex\" beside \"file\" holding the raw bytes whenever the\n"
         "name was converted or escaped.\n"
         "Inputs must be regular files (a FIFO, device or folder is refused before\n"
         "anything is read from it) and are read whole into memory: a file whose\n"
         "size changes while it is read is \"changed while being read\" (exit 2).\n"
         "The library is looked for at --lib, $RESMOD_LIB, next to resmod, then in the\n"
         "build tree resmod was built in.\n";
    return s + kExitText;
}

// Only asks which library would be chosen, so it also works when none is found and says so in the
// text.
std::string VersionText(const Global& global)
{
    std::string chosen;
    Library::Candidates(global.libPath, &chosen);
    return Format("resmod %s\nlibrary: %s\n", RESMOD_VERSION, chosen.empty() ? "(not found)" : chosen.c_str());
}

} // namespace resmod
