#include "Render.h"

#include <algorithm>
#include <climits>

#include "Cli.h"
#include "FileInfo.h"
#include "GifReason.h"

namespace resmod {
namespace {

constexpr PixelColor kPlain{255, 255, 255, 255};
constexpr unsigned kDefaultFrameFileID = (202u << 16) | 1u; // item 1: 8888 surfaces stay as they are

// The resize keeps the rule that px holds exactly w x h x 4 bytes: a short buffer is filled up
// with transparent pixels, a long one is cut.
Picture FromComposite(const std::vector<uint8_t>& rgba, int w, int h)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.px = rgba;
    p.px.resize(size_t(w) * size_t(h) * 4);
    return p;
}

// Lines are one pixel wide and there is one more of them than cells. Three columns of width 10
// give lines at x = 0, 11, 22 and 33 in a picture 34 wide.
void DrawGrid(Picture& p, int cols, int rows, int cw, int ch)
{
    for (int c = 0; c <= cols; ++c)
        p.Fill(c * (cw + 1), 0, 1, p.h, kGridColour);
    for (int r = 0; r <= rows; ++r)
        p.Fill(0, r * (ch + 1), p.w, 1, kGridColour);
}

// Takes 64-bit sizes so that a sheet's size is judged before it is narrowed to int. The upper
// limit equals the one in ReadPng.
void CheckCanvas(int64_t w, int64_t h, const std::string& what)
{
    if (w <= 0 || h <= 0)
        Fail(kExitContent, Format("%s: nothing to draw (%lldx%lld)", what.c_str(), (long long)w, (long long)h));
    if (w > 16384 || h > 16384)
        Fail(kExitContent, Format("%s: a %lldx%lld picture is too large", what.c_str(), (long long)w, (long long)h));
}

// Why a file the library refused is wrong: the tool's reader names the
// place, a GIF's by the library's own reader, which then decodes it as a
// path image does; when it finds nothing, the refusal stands (the library's
// own log lines, which name the file as the game would, show with --verbose).
[[noreturn]] void Refused(Host& host, const std::string& file, const std::string& what)
{
    if (!IsFile(file))
        Fail(kExitFile, Format("cannot read %s: no such file", file.c_str()));
    InputFile input(file);
    const ByteView bytes = input.bytes();
    FileKind kind = DetectKind(bytes, file);
    InspectBytes(bytes, file, kind); // throws with the place when it finds a fault
    if (kind == FileKind::Gif) {
        const GifVerdict v = GifRoadVerdict(host, bytes, true);
        if (!v.loads)
            Fail(kExitContent, Format("%s: the library refused this GIF file: %s", file.c_str(), v.reason.c_str()),
                 v.reason);
    }
    Fail(kExitContent, Format("%s: the library refused this %s", file.c_str(), what.c_str()));
}

Picture RenderId(Host& host, const ImageSource& src, const RenderChoice& choice, Node* meta)
{
    IImageLib* lib = host.images();
    const unsigned id = src.id;
    const std::string name = ImageFileName(host.api(), id);
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Messages name the file as the user gave it.
    const std::string file = src.path.empty() ? host.vfile().root() + "/" + relative : src.display;
    int ref = lib->LoadImageImmediate(id);
    host.FlushLog();
    if (ref <= 0) {
        if (src.path.empty() && !lib->IsImageExist(id))
            Fail(kExitFile, Format("ID 0x%08x: cannot read %s under %s: no such file", id, name.c_str(),
                                   host.vfile().root().c_str()));
        Refused(host, file, "frame file");
    }
    struct Release {
        IImageLib* lib;
        unsigned id;
        ~Release() { lib->ReleaseImage(id); }
    } release{lib, id};

    const int dirs = lib->GetImageDirCount(id);
    const int perDir = lib->GetImageFramesPerDir(id, 0);
    meta->AddHex("id", id);
    meta->Add("file", name);
    meta->Add("directions", dirs);
    meta->Add("frames_per_direction", perDir);
    if (dirs <= 0 || perDir <= 0)
        Fail(kExitContent, Format("%s: the image has %s of %s", file.c_str(), Plural(dirs, "direction").c_str(),
                                  Plural(perDir, "frame").c_str()));

    refhost::RefDisplay& display = host.display();
    std::vector<uint32_t> handles;
    struct Handles {
        refhost::RefDisplay& d;
        std::vector<uint32_t>& h;
        ~Handles()
        {
            for (uint32_t x : h)
                d.ReleaseHandle(x);
        }
    } releaseHandles{display, handles};
    display.ClearCalls();
    auto draw = [&](const IDFrameInfo* f, int x, int y) {
        uint32_t h = display.CreateHandle(f->pImage);
        if (!h)
            Fail(kExitContent, Format("%s: the display made no handle for a frame", file.c_str()));
        handles.push_back(h);
        display.DrawHandle(x, y, h, 0, kPlain);
    };

    if (!choice.sheet) {
        const char* shown = src.path.empty() ? name.c_str() : src.display.c_str();
        if (choice.dir < 0 || choice.dir >= dirs)
            Fail(kExitUsage, Format("direction %d is outside 0..%d of %s", choice.dir, dirs - 1, shown));
        if (choice.frame < 0 || choice.frame >= perDir)
            Fail(kExitUsage, Format("frame %d is outside 0..%d of %s", choice.frame, perDir - 1, shown));
        const IDFrameInfo* f = lib->GetImageFrame(id, choice.dir, choice.frame);
        if (!f || !f->pImage)
            Fail(kExitContent, Format("%s: frame %d of direction %d has no surface", file.c_str(), choice.frame,
                                      choice.dir));
        CheckCanvas(f->pImage->w, f->pImage->h, file);
        draw(f, 0, 0);
        meta->Add("dir", choice.dir);
        meta->Add("frame", choice.frame);
        meta->Add("left", f->nLeft);
        meta->Add("top", f->nTop);
        return FromComposite(display.Composite(f->pImage->w, f->pImage->h), f->pImage->w, f->pImage->h);
    }

    // One cell for every frame: the union of the frames' rectangles, so
    // that each frame keeps its place relative to the image origin.
    int64_t left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int d = 0; d < dirs; ++d)
        for (int fr = 0; fr < perDir; ++fr) {
            const IDFrameInfo* f = lib->GetImageFrame(id, d, fr);
            if (!f || !f->pImage)
                continue;
            left = std::min<int64_t>(left, f->nLeft);
            top = std::min<int64_t>(top, f->nTop);
            right = std::max<int64_t>(right, int64_t(f->nLeft) + f->pImage->w);
            bottom = std::max<int64_t>(bottom, int64_t(f->nTop) + f->pImage->h);
        }
    if (right == INT_MIN)
        Fail(kExitContent, Format("%s: no frame has a surface", file.c_str()));
    const int64_t cw = right - left, ch = bottom - top;
    const int64_t W = 1 + perDir * (cw + 1), H = 1 + dirs * (ch + 1);
    CheckCanvas(W, H, file);
    for (int d = 0; d < dirs; ++d)
        for (int fr = 0; fr < perDir; ++fr) {
            const IDFrameInfo* f = lib->GetImageFrame(id, d, fr);
            if (f && f->pImage)
                draw(f, int(1 + fr * (cw + 1) + f->nLeft - left), int(1 + d * (ch + 1) + f->nTop - top));
        }
    Picture p = FromComposite(display.Composite(int(W), int(H)), int(W), int(H));
    DrawGrid(p, perDir, dirs, int(cw), int(ch));
    meta->Add("cell_width", cw);
    meta->Add("cell_height", ch);
    return p;
}

Picture RenderPath(Host& host, const ImageSource& src, const RenderChoice& choice, Node* meta)
{
    refhost::RefDisplay& display = host.display();
    IImage* image = host.api().CreateIImageByPath(&display, src.path.c_str(), 0, 0, 0);
    host.FlushLog();
    if (!image)
        Refused(host, src.display, "image");
    struct Release {
        IImage* image;
        ~Release() { image->Release(); }
    } release{image};
    const int w = image->GetWidth(), h = image->GetHeight(), frames = image->GetNumFrame();
    meta->Add("file", src.display);
    meta->Add("width", w);
    meta->Add("height", h);
    meta->Add("frames", frames);
    if (frames <= 0)
        Fail(kExitContent, Format("%s: the image has no frames", src.display.c_str()));
    display.ClearCalls();
    if (!choice.sheet) {
        if (choice.dir != 0)
            Fail(kExitUsage, Format("%s is a path image: it has one direction", src.display.c_str()));
        if (choice.frame < 0 || choice.frame >= frames)
            Fail(kExitUsage, Format("frame %d is outside 0..%d of %s", choice.frame, frames - 1, src.display.c_str()));
        CheckCanvas(w, h, src.display);
        image->Draw(0, 0, choice.frame);
        meta->Add("frame", choice.frame);
        return FromComposite(display.Composite(w, h), w, h);
    }
    const int64_t W = 1 + int64_t(frames) * (w + 1), H = 1 + int64_t(h) + 1;
    CheckCanvas(W, H, src.display);
    for (int f = 0; f < frames; ++f)
        image->Draw(1 + f * (w + 1), 1, f);
    Picture p = FromComposite(display.Composite(int(W), int(H)), int(W), int(H));
    DrawGrid(p, frames, 1, w, h);
    meta->Add("cell_width", w);
    meta->Add("cell_height", h);
    return p;
}

// Compares letter case too, so "a.GIF" does not end with ".gif".
bool EndsWithExact(const std::string& s, const char* tail)
{
    std::string t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

} // namespace

ImageSource ResolveSource(Host& host, const std::string& arg, unsigned idOverride)
{
    const LibExports& api = host.api();
    ImageSource src;
    src.display = arg;
    if (LooksLikeNumber(arg)) {
        src.id = ParseImageId(api, arg);
        if (src.id == 0)
            Fail(kExitUsage, "image ID 0 names no image (to the library it means nothing to load)");
        return src;
    }
    if (!IsFile(arg)) {
        // A scene-object name is looked up under the root like an ID.
        if (arg.find('/') == std::string::npos && IdFromFileName(api, arg) != 0) {
            src.id = IdFromFileName(api, arg);
            return src;
        }
        InputFile named(arg); // names the problem: missing, a folder, no permission
        Fail(kExitFile, Format("cannot read %s", arg.c_str()));
    }
    const std::string abs = AbsolutePath(arg);
    InputFile input(abs);
    const ByteView bytes = input.bytes();
    FileKind kind = DetectKind(bytes, arg);
    switch (kind) {
    case FileKind::Frame: {
        unsigned id = idOverride ? idOverride : IdFromFileName(api, abs);
        if (!id)
            id = kDefaultFrameFileID;
        // The image library caches by ID: a second file under the same ID
        // in this run gets another number of the same type.
        id = host.ClaimId(id, abs);
        src.id = id;
        src.path = abs;
        // The host's VFile answers the ID's name with this file, and the
        // "ext" name with the file's ext companion.
        std::string name = ImageFileName(api, id);
        host.vfile().Alias(name, abs);
        if (abs.size() > 3)
            host.vfile().Alias(name.substr(0, name.size() - 3) + "ext", abs.substr(0, abs.size() - 3) + "ext");
        return src;
    }
    case FileKind::Ani:
    case FileKind::Gif: {
        // The library picks its reader by the name's ending; a file named
        // otherwise is given a name that fits its content. So is a name
        // with a backslash, which the library would read as a separator.
        const char* ending = kind == FileKind::Ani ? ".gsa" : ".gif";
        if (EndsWithExact(abs, ending) && abs.find('\\') == std::string::npos) {
            src.path = abs;
        } else {
            src.path = std::string("resmod-input/image") + ending;
            host.vfile().Alias(src.path, abs);
        }
        return src;
    }
    case FileKind::Unknown:
        InspectBytes(bytes, arg, kind); // the "not a file kind" message
        break;
    default:
        break;
    }
    Fail(kExitContent, Format("%s is a %s, not an image (see resmod info)", arg.c_str(), KindName(kind)));
}

// An ID of 0 can mark a path source because ResolveSource rejects 0 as an argument and replaces it
// for frame files.
Picture Render(Host& host, const ImageSource& source, const RenderChoice& choice, Node* meta)
{
    meta->Add("source", source.display);
    meta->Add("road", source.id ? "id" : "path");
    meta->Add("sheet", choice.sheet);
    return source.id ? RenderId(host, source, choice, meta) : RenderPath(host, source, choice, meta);
}

} // namespace resmod
