// resourcemodule2: the library's files as NumPy arrays, for Python. A host
// of the library as resmod is, built from resmod's code: the library loaded
// at run time and reached through its exports and interfaces, the reference
// Display in memory, a VFile over a folder.
//
// The library keeps one Display and one VFile for the whole process, so the
// module keeps one host at a time (made again for another tree, and after
// every few hundred files, as resmod does), and every call into it holds
// one lock, taken with Python's lock released: host calls come from one
// thread at a time and other Python threads run meanwhile. Every array is
// a copy that Python owns; nothing points into the library's surfaces.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Check.h"
#include "Cli.h"
#include "Commands.h"
#include "FileInfo.h"
#include "Gbk.h"
#include "Frames.h"
#include "LibHost.h"
#include "Picture.h"
#include "Tree.h"
#include "Writers.h"
#include "platform/Platform.h"

#ifndef RM2PY_BUILD_LIBRARY
#define RM2PY_BUILD_LIBRARY ""
#endif
#ifndef RM2PY_LIBDIR_FROM_MODULE
// Relative to the folder that holds the module. LibraryPath joins it by literal concatenation, so
// a value given by the build must be a string literal too.
#define RM2PY_LIBDIR_FROM_MODULE "../.."
#endif

namespace py = pybind11;
using namespace resmod;

namespace rm2py {
namespace {

// A file that is not there: FileNotFoundError.
struct MissingFile {
    // Becomes the strerror of the Python error, and path its filename. The type is not derived
    // from std::exception, so it is the translator in the module's init that must know it.
    std::string message;
    std::string path;
};

// A plain handle, so no reference is dropped when static objects are destroyed after the
// interpreter has ended. It is set in the module's init and read by the exception translator.
py::handle g_formatError;

// Tests for existence alone, so a folder passes. When the check itself fails, exists answers false
// and the path counts as missing.
void NeedFile(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw MissingFile{Format("no such file: %s", path.c_str()), path};
}

// Asks the dynamic loader which file holds this function's own address; that file is the module's
// shared object, wherever it was imported from.
std::string ModuleDir()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleDir), &info) || !info.dli_fname)
        return "";
    return DirName(AbsolutePath(info.dli_fname));
}

// Where the library is: RESMOD_LIB when set (resmod's own rule), else
// installed beside the module's prefix, else the build tree the module was
// built in.
std::string LibraryPath()
{
    if (const char* env = std::getenv("RESMOD_LIB"); env && *env)
        return env;
    // The literals join into one path: from /p/lib/python/pkg the default gives
    // /p/lib/python/pkg/../../libResourceModule2.so, which is in /p/lib.
    const std::string installed = ModuleDir() + "/" RM2PY_LIBDIR_FROM_MODULE "/libResourceModule2.so";
    // Without a build path compiled in, the installed path is the answer even when no file is
    // there.
    if (IsFile(installed) || !*RM2PY_BUILD_LIBRARY)
        return installed;
    return RM2PY_BUILD_LIBRARY;
}

// Guards the four variables below, which are touched only by code that runs inside Locked. The
// mutex is not recursive: a function called inside Locked must not call Locked again, or it waits
// for itself.
std::mutex g_lock;
Global g_global;
bool g_globalSet = false;
std::unique_ptr<RecycledHost> g_hosts;
std::string g_hostRoot;

// Needs g_lock held. The path is settled at the first call and kept, so a RESMOD_LIB changed later
// in the process has no effect.
const Library& TheLibrary()
{
    if (!g_globalSet) {
        g_global.libPath = LibraryPath();
        g_globalSet = true;
    }
    return Lib(g_global);
}

// Gives the exports without making a host, which is enough for the ID lookups. Call it inside
// Locked, since TheLibrary may write g_global.
const LibExports& Api() { return TheLibrary().api(); }

// The host for a tree's root; an empty root takes the host there is (paths
// given to it are absolute).
Host& HostAt(const std::string& root)
{
    // With a host for /a in place, a call with an empty root keeps it, and a call for /b ends it
    // and makes another. When there is no host yet, an empty root makes one at "/".
    if (!g_hosts || (!root.empty() && root != g_hostRoot)) {
        g_hosts.reset(); // one host at a time: the old one ends first
        g_hostRoot = root.empty() ? "/" : root;
        g_hosts = std::make_unique<RecycledHost>(TheLibrary(), g_hostRoot);
    }
    // Next is asked at each request, which is where RecycledHost can renew its host. Keep no Host
    // reference, nor anything reached through it, from one Locked call to the next.
    return g_hosts->Next();
}

// Needs g_lock held. With g_hosts null the next HostAt makes a fresh host, whatever root it is
// given.
void DropHost()
{
    g_hosts.reset();
    g_hostRoot.clear();
}

// Runs f holding the module's lock, with Python's lock released.
template <class F>
auto Locked(F f) -> decltype(f())
{
    // The order matters. Python's lock is let go before waiting for g_lock, and g_lock is freed
    // before Python's lock is taken back, as destructors run in reverse. Holding one while waiting
    // for the other could deadlock two threads. So f must not touch a Python object, not even a
    // reference count; it returns plain C++ data. A C++ exception may leave it, since both locks
    // are restored on the way out.
    py::gil_scoped_release nogil;
    std::lock_guard<std::mutex> hold(g_lock);
    return f();
}

// Needs Python's lock, so JSON made inside Locked is carried out as text and parsed here
// afterwards.
py::object FromJson(const std::string& json) { return py::module_::import("json").attr("loads")(json); }

// Hands the bytes over without copying the pixels: they move into a heap vector owned by a
// capsule, and the array keeps that capsule as its base, so the vector lives until the last view
// of it is gone. A picture 10 wide gets strides (40, 4, 1). An empty Rgba becomes a (0, 0, 4)
// array.
py::array ToArray(Rgba&& p)
{
    auto* v = new std::vector<uint8_t>(std::move(p.px));
    py::capsule owner(v, [](void* q) { delete static_cast<std::vector<uint8_t>*>(q); });
    return py::array_t<uint8_t>({py::ssize_t(p.h), py::ssize_t(p.w), py::ssize_t(4)},
                                {py::ssize_t(p.w) * 4, py::ssize_t(4), py::ssize_t(1)}, v->data(), owner);
}

// Null gives an empty string, and bytes that are not valid GBK become replacement characters. It
// makes Python objects, so callers fetch the pointer inside Locked and decode it after.
std::string GbkToPython(const char* s)
{
    if (!s)
        return "";
    return py::bytes(s).attr("decode")("gbk", "replace").cast<std::string>();
}

// Why the file is refused: the tool's reader names the place; when it
// finds nothing wrong, the library refused what the reader takes, and its
// own log lines (when it wrote any) say more.
[[noreturn]] void Refused(const std::string& file, Host* host, size_t logFrom)
{
    // The file is read afresh here. InspectBytes is called for the exception it throws at a fault,
    // and its result is dropped; the lines below it are reached when the reader has no complaint.
    InputFile input(file);
    const FileKind kind = DetectKind(input.bytes(), file);
    InspectBytes(input.bytes(), file, kind);
    std::string said;
    if (host) {
        const auto lines = host->kernel().log.Lines();
        for (size_t i = logFrom; i < lines.size(); ++i)
            said += "; " + GbkText(lines[i].text);
    }
    Fail(kExitContent, Format("%s: the library refuses this %s%s", file.c_str(), KindName(kind), said.c_str()));
}

// Uses the tool's reader and no host. It returns text and not a Python object, so that it can run
// inside Locked.
std::string HeadJson(const std::string& file)
{
    InputFile input(file);
    const FileKind kind = DetectKind(input.bytes(), file);
    return InspectBytes(input.bytes(), file, kind).Json();
}

// ---------------------------------------------------------------- ID images

struct Frame {
    // Holds Python objects, so a Frame is made, copied and destroyed with Python's lock held.
    // FrameData carries the same content out of Locked.
    py::array pixels;
    int left = 0, top = 0, direction = 0, index = 0;
    py::object second = py::none();
    int second_left = 0, second_top = 0;
    std::vector<std::pair<int, int>> points;
    std::vector<std::pair<int, int>> ext_points;
};

// Filled by LoadImage after the library has its image back. It holds copies only, so it stays
// usable when the host is replaced or dropped.
struct Image {
    unsigned id = 0;
    std::string file;
    int directions = 0, frames_per_direction = 0, width = 0, height = 0;
    int64_t version = 0;
    std::string kind, pixel_format;
    std::vector<Frame> frames;
    py::object head;
};

// One frame as plain C++ data, which can be filled while Python's lock is released. LoadImage
// turns it into a Frame later.
struct FrameData {
    Rgba main, second;
    bool hasSecond = false;
    int left, top, left2, top2;
    std::vector<std::pair<int, int>> points, extPoints;
};

// Works in two halves. Inside Locked the library loads the image and all that is wanted is copied
// into Loaded; afterwards, with Python's lock held again, the copies become arrays and Python
// objects. idOrName is a Python object too, so it is converted before the first half starts.
Image LoadImage(const std::string& root, py::object idOrName)
{
    const bool byNumber = py::isinstance<py::int_>(idOrName);
    const unsigned given = byNumber ? idOrName.cast<unsigned>() : 0;
    const std::string name = byNumber ? "" : idOrName.cast<std::string>();
    struct Loaded {
        unsigned id;
        std::string file, head;
        int dirs, perDir, width, height, attrib = -1;
        std::vector<FrameData> frames;
    } got = Locked([&] {
        Host& host = HostAt(root);
        const LibExports& api = host.api();
        Loaded l;
        l.id = byNumber ? given : ParseImageId(api, name);
        std::string rel = ImageFileName(api, l.id);
        // To a POSIX file system a backslash is an ordinary character of a name, so the separators
        // are changed before the path is looked up on disk.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        // The VFile matches names without regard to case; so does this.
        l.file = platform::ResolvePath((root + "/" + rel).c_str());
        // Checked ahead of the load so that an absent file raises FileNotFoundError. A load that
        // fails after this goes to Refused, which looks for the reason in the content.
        NeedFile(l.file);
        IImageLib* lib = host.images();
        const size_t logFrom = host.kernel().log.Lines().size();
        if (lib->LoadImageImmediate(l.id) <= 0)
            Refused(l.file, &host, logFrom);
        // Pairs the load with ReleaseImage on every way out of the lambda, including an exception
        // while pixels are copied. It is declared after the result check, so a refused image is
        // not released, and it runs while g_lock is still held.
        struct Give {
            IImageLib* lib;
            unsigned id;
            ~Give() { lib->ReleaseImage(id); }
        } give{lib, l.id};
        l.dirs = lib->GetImageDirCount(l.id);
        // Direction 0's count is used for all directions, so the frame list is rectangular:
        // direction d, frame f lies at d * perDir + f. Image.frame depends on this.
        l.perDir = lib->GetImageFramesPerDir(l.id, 0);
        const IDImageInfo* info = lib->GetImageInfo(l.id);
        l.width = info ? info->nWidth : 0;
        l.height = info ? info->nHeight : 0;
        // The clamp keeps the index into fr->points within 0..3, whatever the info says: a count
        // of 9 is read as 4, a negative one as 0.
        const int points = info ? std::clamp(info->nPointCount, 0, 4) : 0;
        for (int d = 0; d < l.dirs; ++d)
            for (int f = 0; f < l.perDir; ++f) {
                const IDFrameInfo* fr = lib->GetImageFrame(l.id, d, f);
                // The empty braces zero the four offsets, which have no defaults of their own. A
                // frame the library does not give is still added, as a 0 x 0 picture at 0, 0, so
                // the frames after it keep their positions.
                FrameData fd{};
                if (fr) {
                    // The first main surface found speaks for the whole image. If attrib is still
                    // -1 at the end, no frame had one.
                    if (l.attrib < 0 && fr->pImage)
                        l.attrib = fr->pImage->attrib;
                    fd.main = SurfaceRgba(api, fr->pImage);
                    // SurfaceRgba turns null into a 0 x 0 picture, so this flag is what lets the
                    // Python side show None for a frame without a second surface.
                    fd.hasSecond = fr->pImage2 != nullptr;
                    fd.second = SurfaceRgba(api, fr->pImage2);
                    fd.left = fr->nLeft;
                    fd.top = fr->nTop;
                    fd.left2 = fr->nLeft2;
                    fd.top2 = fr->nTop2;
                    for (int i = 0; i < points; ++i)
                        fd.points.emplace_back(fr->points[i].x, fr->points[i].y);
                    for (const IDPoint& p : fr->extPoints)
                        fd.extPoints.emplace_back(p.x, p.y);
                }
                l.frames.push_back(std::move(fd));
            }
        host.FlushLog();
        l.head = HeadJson(l.file);
        return l;
    });
    Image im;
    im.id = got.id;
    im.file = got.file;
    im.directions = got.dirs;
    im.frames_per_direction = got.perDir;
    im.width = got.width;
    im.height = got.height;
    im.head = FromJson(got.head);
    // kind and version come from the tool's reader by way of the head, not from the image library.
    im.kind = im.head["kind"].cast<std::string>();
    im.version = im.head["version"].cast<int64_t>();
    im.pixel_format = got.attrib >= 0 ? AttribName(got.attrib) : "";
    for (size_t i = 0; i < got.frames.size(); ++i) {
        FrameData& fd = got.frames[i];
        Frame f;
        f.pixels = ToArray(std::move(fd.main));
        if (fd.hasSecond)
            f.second = ToArray(std::move(fd.second));
        f.left = fd.left;
        f.top = fd.top;
        f.second_left = fd.left2;
        f.second_top = fd.top2;
        // Undoes the direction-major order: with 8 frames per direction, i = 19 is frame 3 of
        // direction 2.
        f.direction = got.perDir ? int(i) / got.perDir : 0;
        f.index = got.perDir ? int(i) % got.perDir : 0;
        f.points = std::move(fd.points);
        f.ext_points = std::move(fd.extPoints);
        im.frames.push_back(std::move(f));
    }
    return im;
}

// ---------------------------------------------------------------- animations

struct Animation {
    // The file path is absolute because the head method opens the file again when it is called,
    // whatever the working directory is by then.
    std::string file, kind, pixel_format;
    int width = 0, height = 0, tile_width = 0, tile_height = 0;
    std::vector<py::array> frames;
};

// Split like LoadImage: the record is copied and destroyed inside Locked, and the arrays are made
// after it. The path is made absolute first, since the host that serves it may be rooted at any
// tree.
Animation ReadAnimation(const std::string& path)
{
    const std::string file = AbsolutePath(path);
    struct Loaded {
        bool gsa;
        int w, h, tw, th, attrib = -1;
        std::vector<Rgba> frames;
    } got = Locked([&] {
        NeedFile(file);
        // The path exists by now, so this is for folders and the like. kExitFile makes it an
        // OSError, distinct from the FormatError of bad content.
        if (!IsFile(file))
            Fail(kExitFile, Format("%s: not a regular file", file.c_str()));
        Host& host = HostAt("");
        const LibExports& api = host.api();
        const size_t logFrom = host.kernel().log.Lines().size();
        TImageAni* rec = api.LoadImageAni(file.c_str());
        if (!rec)
            Refused(file, &host, logFrom);
        Loaded l;
        l.gsa = api.IsImageAniFile(file.c_str()) != 0;
        l.w = rec->nWidth;
        l.h = rec->nHeight;
        l.tw = rec->nTileWidth;
        l.th = rec->nTileHeight;
        // The first tile of the first frame stands for the whole record. The counts are tested
        // first because a record without frames or tiles has no element 0 to read. If that tile is
        // missing, attrib stays -1.
        if (rec->nFrames > 0 && rec->nCols > 0 && rec->nRows > 0 && TImageAniTiles(rec)[0])
            l.attrib = TImageAniTiles(rec)[0]->attrib;
        // The record belongs to this function until DestroyImageAni. Copying frames allocates
        // memory and can throw, so the record is destroyed on that path as well before the
        // exception goes on.
        try {
            for (int f = 0; f < rec->nFrames; ++f)
                l.frames.push_back(AniFrameRgba(api, rec, f));
        } catch (...) {
            api.DestroyImageAni(&rec);
            throw;
        }
        api.DestroyImageAni(&rec);
        host.FlushLog();
        return l;
    });
    Animation a;
    a.file = file;
    // Whatever LoadImageAni accepts and IsImageAniFile does not recognise is reported as a GIF.
    a.kind = got.gsa ? "gsa" : "gif";
    a.pixel_format = got.attrib >= 0 ? AttribName(got.attrib) : "";
    a.width = got.w;
    a.height = got.h;
    a.tile_width = got.tw;
    a.tile_height = got.th;
    for (Rgba& f : got.frames)
        a.frames.push_back(ToArray(std::move(f)));
    return a;
}

// ---------------------------------------------------------------- tables

struct Table {
    // root and name are kept so that FindRecord can ask the loader for the same table again, long
    // after this one was read.
    std::string root, name, file;
    int unit = 0, count = 0;
    std::string data; // count x unit bytes
    py::object head;
};

// name is what the record loader is asked for under root; file is the path on disk, used for the
// existence check and the tool's reader. The reader goes first, so the loader is asked only for
// files that it has recognised as resource files.
Table LoadTable(const std::string& root, const std::string& name, const std::string& file)
{
    Table t;
    t.root = root;
    t.name = name;
    t.file = file;
    std::string head = Locked([&] {
        NeedFile(file);
        InputFile input(file);
        const FileKind kind = DetectKind(input.bytes(), file);
        if (kind != FileKind::Res)
            Fail(kExitContent, Format("%s is a %s, not a resource file", file.c_str(), KindName(kind)));
        Node doc = InspectBytes(input.bytes(), file, kind);
        // The record size is taken from the reader's head, so this relies on the reader giving a
        // unit field for a resource file.
        t.unit = int(doc.Find("unit")->int_value());
        Host& host = HostAt(root);
        IRecordTable* table = host.LoadTable(name, root);
        if (!table)
            Fail(kExitContent, Format("%s: the record loader refused the table", file.c_str()));
        t.count = table->GetRecordCount();
        const char* rows = static_cast<const char*>(table->GetRecordData());
        // This copy lets indexing and records() work later with neither lock nor host. 300 records
        // of 68 bytes make 20400 bytes.
        if (rows && t.count > 0 && t.unit > 0)
            t.data.assign(rows, size_t(t.count) * size_t(t.unit));
        return doc.Json();
    });
    t.head = FromJson(head);
    return t;
}

Table ReadTable(const std::string& path)
{
    const std::string file = AbsolutePath(path);
    const std::string root = TableRoot(file);
    // For /t/ResBin/item.bin and root /t this gives ResBin/item.bin. A file that is not below the
    // root gives an empty path or one starting with "..", and then the absolute path serves as the
    // name.
    std::string rel = std::filesystem::path(file).lexically_relative(root).string();
    if (rel.empty() || rel.compare(0, 2, "..") == 0)
        rel = file;
    return LoadTable(root, rel, file);
}

// Searches through the library and not in t.data, so each call asks the loader for the table
// again. If the host in place belongs to another tree, HostAt replaces it with one for this
// table's root.
py::object FindRecord(const Table& t, int64_t key, int keySize)
{
    if (keySize != 1 && keySize != 2 && keySize != 4)
        throw py::value_error("key_size is 1, 2 or 4");
    // Signed and unsigned spellings of a key are both taken: -1 and 4294967295 reach the library
    // as the same 32 bits.
    if (key < INT32_MIN || key > UINT32_MAX)
        throw py::value_error("the key is a 32-bit number");
    std::pair<bool, std::string> rec = Locked([&] {
        Host& host = HostAt(t.root);
        IRecordTable* table = host.LoadTable(t.name, t.root);
        if (!table)
            Fail(kExitContent, Format("%s: the record loader refused the table", t.file.c_str()));
        const char* r = static_cast<const char*>(table->FindRecord(int32_t(uint32_t(key)), keySize));
        // r points into the library's table, so the record is copied before the lock is let go.
        // The flag tells "not found" from a record.
        return r ? std::make_pair(true, std::string(r, size_t(t.unit))) : std::make_pair(false, std::string());
    });
    if (!rec.first)
        return py::none();
    return py::bytes(rec.second);
}

py::array Records(const Table& t, py::object dtype)
{
    py::module_ np = py::module_::import("numpy");
    // NumPy's (void, n) form makes one item of n raw bytes, so the default type has the record's
    // size. A dtype given by the caller is checked against it below, because frombuffer would
    // otherwise cut the records at the wrong places.
    py::object type = dtype.is_none() ? np.attr("dtype")(py::make_tuple(np.attr("void"), t.unit)) : np.attr("dtype")(dtype);
    if (type.attr("itemsize").cast<int>() != t.unit)
        throw py::value_error(Format("the dtype is %d bytes, a record %d", type.attr("itemsize").cast<int>(), t.unit));
    // The bytearray is a fresh copy and can be written to, so the array is writable and changes to
    // it do not reach the Table. The array keeps the bytearray alive.
    return np.attr("frombuffer")(py::bytearray(t.data), type).cast<py::array>();
}

// ---------------------------------------------------------------- writing

std::vector<Picture> Pictures(const std::vector<py::array_t<uint8_t, py::array::c_style>>& frames)
{
    // Runs with Python's lock held and copies the pixels out of NumPy, so the library can work on
    // the result after that lock is released.
    std::vector<Picture> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& a = frames[i];
        // ndim is tested first, since asking an array of fewer dimensions for shape(2) throws an
        // error of its own.
        if (a.ndim() != 3 || a.shape(2) != 4)
            throw py::value_error(Format("frame %zu is not an (h, w, 4) array", i));
        Picture p;
        // NumPy's order is height first: an array of shape (32, 48, 4) is a picture 48 wide and 32
        // high.
        p.w = int(a.shape(1));
        p.h = int(a.shape(0));
        // The c_style flag of the argument type makes the data contiguous and row-major, so one
        // run of h * w * 4 bytes is the whole picture. A strided view was already copied into that
        // layout by pybind11.
        p.px.assign(a.data(), a.data() + a.size());
        out.push_back(std::move(p));
    }
    return out;
}

// Turns an unknown format name into a ValueError while the arguments are still being gathered,
// before a frame is copied or the lock is taken.
int AttribArg(const std::string& format)
{
    const int attrib = AttribByName(format);
    if (attrib < 0)
        throw py::value_error(Format("format %s is not 8888, 4444, 1555, dxt1 or dxt5", format.c_str()));
    return attrib;
}

// The common end of both writers. The callers have checked format and ending; here the frames are
// copied out of Python, labelled "frame 0", "frame 1" and so on, and packed inside Locked. The
// pack document comes back as Python data.
py::object Write(const std::string& path,
                 const std::vector<py::array_t<uint8_t, py::array::c_style>>& frames,
                 const PackOptions& options)
{
    std::vector<Picture> pictures = Pictures(frames);
    std::vector<std::string> names;
    for (size_t i = 0; i < pictures.size(); ++i)
        names.push_back(Format("frame %zu", i));
    std::string json = Locked([&] {
        Host& host = HostAt("");
        Node doc = Document("pack");
        doc.AddName("output", path);
        PackPictures(host.api(), path, pictures, names, options, doc);
        return doc.Json();
    });
    return FromJson(json);
}

// ---------------------------------------------------------------- check

struct Tree {
    // Holds only a path. A host for it is made when a read first needs one, so creating a Tree
    // does not disturb the host in place.
    std::string root;
};

// Holds g_lock until the whole check is done, so other threads' calls into the library through
// this module wait that long while the rest of Python goes on.
py::object Check(const std::string& tree, int jobs)
{
    if (jobs < 1 || jobs > 1024)
        throw py::value_error("jobs is 1..1024");
    std::string json = Locked([&] {
        // The check makes its own hosts (in worker processes with jobs > 1):
        // none of the module's may live beside them.
        DropHost();
        // Called for its side effect: it fills in g_global.libPath if no earlier call has, and
        // CheckTree is given g_global.
        TheLibrary();
        return CheckTree(g_global, tree, jobs).doc.Json();
    });
    return FromJson(json);
}

} // namespace
} // namespace rm2py

// Runs at import. The bound lambdas convert paths and check arguments, then leave the work to the
// functions above.
PYBIND11_MODULE(resourcemodule2, m)
{
    using namespace rm2py;
    m.doc() = "The files of ResourceModule2 as NumPy arrays: ID images, animations, GIF files, data tables.";

    // ValueError is the base, so Python code that catches ValueError catches FormatError too.
    g_formatError = PyErr_NewExceptionWithDoc("resourcemodule2.FormatError",
                                              "A file the library or the tool's reader refuses; the message says why.",
                                              PyExc_ValueError, nullptr);
    m.add_object("FormatError", g_formatError);
    // An exception that neither clause matches leaves this function again, and pybind11 then tries
    // the translators registered earlier. That is how py::value_error and py::index_error keep
    // their usual meaning.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const MissingFile& e) {
            // The three arguments are errno, strerror and filename, so Python code can read
            // e.errno and e.filename as with its own file errors.
            py::object err = py::reinterpret_steal<py::object>(
                PyObject_CallFunction(PyExc_FileNotFoundError, "iss", ENOENT, e.message.c_str(), e.path.c_str()));
            PyErr_SetObject(PyExc_FileNotFoundError, err.ptr());
        } catch (const ToolError& e) {
            // Messages may hold a file's bytes or the library's GBK: valid UTF-8 first.
            const std::string text = Utf8Text(e.what());
            // Refused content becomes FormatError, trouble with the file itself OSError, and the
            // remaining exit codes ValueError.
            PyErr_SetString(e.code == kExitContent ? g_formatError.ptr()
                            : e.code == kExitFile  ? PyExc_OSError
                                                   : PyExc_ValueError,
                            text.c_str());
        }
    });

    // The host ends before the interpreter does: at the process's exit the
    // library's own static objects may be gone before the module's.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { Locked([] { DropHost(); }); }));

    // No constructor is bound, so Python code gets a Frame only from a loaded Image.
    py::class_<Frame>(m, "Frame", "One frame of an ID image: its main surface as RGBA and its place.")
        .def_readonly("pixels", &Frame::pixels, "(h, w, 4) uint8, RGBA, straight alpha")
        .def_readonly("left", &Frame::left, "x of the surface's top-left corner from the image's anchor")
        .def_readonly("top", &Frame::top, "y of the surface's top-left corner from the anchor (down is positive)")
        .def_readonly("direction", &Frame::direction)
        .def_readonly("index", &Frame::index, "the frame's number within its direction")
        .def_readonly("second", &Frame::second, "the second surface as (h, w, 4), or None")
        .def_readonly("second_left", &Frame::second_left)
        .def_readonly("second_top", &Frame::second_top)
        .def_readonly("points", &Frame::points, "the frame's points (the image's point count of them)")
        .def_readonly("ext_points", &Frame::ext_points, "the nine points of the ext file (characters)")
        .def("__repr__", [](const Frame& f) {
            // The shape is (h, w, 4) but the text shows width first: a (32, 48, 4) array prints as
            // 48x32.
            return Format("<Frame dir %d #%d %zdx%zd at (%d, %d)>", f.direction, f.index,
                          f.pixels.ndim() == 3 ? f.pixels.shape(1) : 0, f.pixels.ndim() == 3 ? f.pixels.shape(0) : 0,
                          f.left, f.top);
        });

    // Each read of a list field such as frames builds a new Python list, so adding to or removing
    // from that list leaves the Image as it was.
    py::class_<Image>(m, "Image", "An ID image as the image library loaded it; frames direction-major.")
        .def_readonly("id", &Image::id)
        .def_readonly("file", &Image::file)
        .def_readonly("directions", &Image::directions)
        .def_readonly("frames_per_direction", &Image::frames_per_direction)
        .def_readonly("width", &Image::width)
        .def_readonly("height", &Image::height)
        .def_readonly("kind", &Image::kind, "the source file's kind (\"frame file\")")
        .def_readonly("version", &Image::version, "the frame file's version (0x10000..0x10005)")
        .def_readonly("pixel_format", &Image::pixel_format,
                      "the surfaces' format as loaded (\"8888\", \"4444\", \"1555\"; block formats come decoded)")
        .def_readonly("frames", &Image::frames)
        .def_readonly("head", &Image::head, "the file's fields as `resmod info --json` reads them")
        .def(
            "frame",
            [](const Image& im, int dir, int index) {
                // Both numbers are checked separately, because the combined index could be valid
                // for a wrong pair: with 8 frames per direction, index 9 of direction 0 would land
                // on frame 1 of direction 1. Negative numbers are refused and not counted from the
                // end.
                if (dir < 0 || dir >= im.directions || index < 0 || index >= im.frames_per_direction)
                    throw py::index_error(Format("no frame %d of direction %d", index, dir));
                // The Frame is copied but its arrays are shared, so writing to its pixels shows in
                // the Image as well.
                return im.frames[size_t(dir) * size_t(im.frames_per_direction) + size_t(index)];
            },
            py::arg("direction"), py::arg("index"))
        .def("__repr__", [](const Image& im) {
            return Format("<Image 0x%08X %d x %d frames, %s>", im.id, im.directions, im.frames_per_direction,
                          im.file.c_str());
        });

    // head is a method here and a field in Image and Table: it reads the file when called, and so
    // fails if the file has gone since.
    py::class_<Animation>(m, "Animation", "A .gsa or GIF file read whole by the library; no frame timing.")
        .def_readonly("file", &Animation::file)
        .def_readonly("kind", &Animation::kind, "\"gsa\" or \"gif\"")
        .def_readonly("pixel_format", &Animation::pixel_format, "the tiles' format as loaded")
        .def_readonly("width", &Animation::width)
        .def_readonly("height", &Animation::height)
        .def_readonly("tile_width", &Animation::tile_width)
        .def_readonly("tile_height", &Animation::tile_height)
        .def_readonly("frames", &Animation::frames, "(h, w, 4) uint8 RGBA arrays, straight alpha")
        .def("head", [](const Animation& a) { return FromJson(Locked([&] { return HeadJson(a.file); })); },
             "the file's fields as `resmod info --json` reads them")
        .def("__repr__", [](const Animation& a) {
            return Format("<Animation %s %dx%d, %zu frames>", a.kind.c_str(), a.width, a.height, a.frames.size());
        });

    py::class_<Table>(m, "Table", "A data table as the record loader read it.")
        .def_readonly("name", &Table::name, "the name the record loader was asked for")
        .def_readonly("file", &Table::file)
        .def_readonly("record_size", &Table::unit)
        .def_readonly("head", &Table::head, "the resource file's head fields")
        .def("__len__", [](const Table& t) { return t.count; })
        .def(
            "__getitem__",
            [](const Table& t, int64_t i) {
                // Negative numbers count from the end: with 10 records, -3 becomes 7, while -11
                // becomes -1 and is refused below.
                if (i < 0)
                    i += t.count;
                // The IndexError past the last record is also what ends a Python for loop over the
                // table, which defines no __iter__.
                if (i < 0 || i >= t.count)
                    throw py::index_error("record index out of range");
                return py::bytes(t.data.substr(size_t(i) * size_t(t.unit), size_t(t.unit)));
            },
            "the record's bytes")
        .def("records", &Records, py::arg("dtype") = py::none(),
             "every record as a NumPy array (a copy): of dtype, whose itemsize must be the record size, or of "
             "opaque records of that size")
        .def("find", &FindRecord, py::arg("key"), py::arg("key_size") = 4,
             "the record whose first key_size bytes hold key (the library's FindRecord), as bytes, or None");

    m.def(
        "read_animation", [](const std::filesystem::path& p) { return ReadAnimation(p.string()); }, py::arg("path"),
        "Reads a .gsa or GIF file through the library's LoadImageAni. GIF files are read as the game reads them: "
        "colours inverted (255 minus each value), interlaced images not de-interlaced, palette index 0 transparent; "
        "the library keeps no frame timing.");
    m.def(
        "read_table", [](const std::filesystem::path& p) { return ReadTable(p.string()); }, py::arg("path"),
          "Reads a resource file through the record loader, run from the folder above its ResBin folder.");
    m.def(
        "write_animation",
        [](const std::filesystem::path& file,
           const std::vector<py::array_t<uint8_t, py::array::c_style>>& frames,
           const std::string& format, int tile) {
            const std::string path = file.string();
            PackOptions o;
            // A bad format or ending is refused before Write is called, so nothing at path is
            // touched by then.
            o.attrib = AttribArg(format);
            o.tile = tile;
            if (!EndsWithNoCase(path, ".gsa"))
                throw py::value_error("an animation file ends in .gsa");
            return Write(path, frames, o);
        },
        py::arg("path"), py::arg("frames"), py::arg("format") = "4444", py::arg("tile") = 64,
        "Writes (h, w, 4) RGBA frames of one size as a .gsa file through the library's SaveImageAni; what "
        "`resmod pack` writes.");
    m.def(
        "write_frame_file",
        [](const std::filesystem::path& file,
           const std::vector<py::array_t<uint8_t, py::array::c_style>>& frames,
           const std::string& format, int directions, uint32_t version) {
            const std::string path = file.string();
            PackOptions o;
            o.attrib = AttribArg(format);
            // directions and version are passed on as given; only the format and the file's ending
            // are checked here.
            o.dirs = directions;
            o.version = version;
            if (!EndsWithNoCase(path, ".gso") && !EndsWithNoCase(path, ".gsn"))
                throw py::value_error("a frame file ends in .gso or .gsn");
            return Write(path, frames, o);
        },
        py::arg("path"), py::arg("frames"), py::arg("format") = "8888", py::arg("directions") = 1,
        py::arg("version") = uint32_t(kFrameVersionNewest),
        "Writes (h, w, 4) RGBA frames as a frame file, direction-major, each anchored at its bottom middle; what "
        "`resmod pack` writes.");
    m.def(
        "check", [](const Tree& t, int jobs) { return Check(t.root, jobs); }, py::arg("tree"), py::arg("jobs") = 1);
    m.def(
        "check", [](const std::filesystem::path& tree, int jobs) { return Check(tree.string(), jobs); },
        py::arg("tree"), py::arg("jobs") = 1,
          "Checks a tree as `resmod check --json` does and returns that report; jobs > 1 spreads the files over "
          "worker processes.");

    m.def("id_to_name", [](unsigned id) { return Locked([&] { return ImageFileName(Api(), id); }); }, py::arg("id"),
          "The relative file name of an image ID (IDIMAGE_ImageID2FileName).");
    m.def(
        "name_to_id", [](const std::string& name) { return Locked([&] { return Api().IDIMAGE_FileNameToImageID(name.c_str()); }); },
        py::arg("name"), "The ID of a scene-object file name (IDIMAGE_FileNameToImageID), 0 when it is none.");
    m.def(
        "type_dir", [](unsigned id) { return GbkToPython(Locked([&] { return Api().IDIMAGE_GetTypeDir(id); })); },
        py::arg("id"));
    m.def(
        "type_dir_old", [](unsigned id) { return GbkToPython(Locked([&] { return Api().IDIMAGE_GetTypeDirOld(id); })); },
        py::arg("id"));
    m.def(
        "type_name",
        [](unsigned id) { return GbkToPython(Locked([&] { return Api().IDIMAGE_GetTypeName(id, nullptr); })); },
        py::arg("id"), "The display name of the ID's type.");
    m.def(
        "city_name",
        [](unsigned id) {
            auto names = Locked([&] {
                return std::make_pair(Api().IDIMAGE_GetCityChName(id), Api().IDIMAGE_GetCityEnName(id));
            });
            return py::make_tuple(GbkToPython(names.first), GbkToPython(names.second));
        },
        py::arg("id"), "The Chinese name and English code of the ID's city.");

    py::class_<Tree>(m, "Tree", "A resource tree: the folder the game runs in.")
        .def(py::init([](const std::filesystem::path& path) {
                 // Made absolute so that the tree stays the same folder when the process later
                 // changes its working directory.
                 const std::string root = AbsolutePath(path.string());
                 std::error_code ec;
                 if (!std::filesystem::is_directory(root, ec)) {
                     // Tells the two causes apart: an absent path raises FileNotFoundError, and
                     // one that exists but is no folder raises OSError.
                     if (!std::filesystem::exists(root, ec))
                         throw MissingFile{Format("no such folder: %s", root.c_str()), root};
                     throw ToolError(kExitFile, Format("%s: not a folder", root.c_str()));
                 }
                 return Tree{root};
             }),
             py::arg("path"))
        .def_readonly("root", &Tree::root)
        .def(
            "image", [](const Tree& t, py::object idOrName) { return LoadImage(t.root, idOrName); },
            py::arg("id_or_name"),
            "Loads an ID image (a number, or a file name like CC_MCH_0007.gso) through the image library.")
        .def(
            "table",
            [](const Tree& t, const std::string& name) {
                // The loader gets the name as the caller wrote it. Only this copy, used to find
                // the file on disk, has its backslashes changed.
                std::string rel = name;
                std::replace(rel.begin(), rel.end(), '\\', '/');
                return LoadTable(t.root, name, platform::ResolvePath((t.root + "/" + rel).c_str()));
            },
            py::arg("name"), "The record loader's table of that name (\"ResBin\\\\item.bin\"), read from the tree.")
        .def(
            "check", [](const Tree& t, int jobs) { return Check(t.root, jobs); }, py::arg("jobs") = 1,
            "check(tree) for this tree.")
        .def("__repr__", [](const Tree& t) { return "<Tree " + t.root + ">"; });
}
