/*
 * Feeds one block of arbitrary bytes to one of the library's readers and checks what comes out.
 * FindTarget picks a runner by name; the runner hands the bytes over as a memory stream, a memory
 * file, a scratch file or plain memory, checks the result and releases it. Runners that need a
 * display or VFile install the shared one from Host first and, once past their early returns, end
 * in CheckClean, which demands that no surface, handle, stream or path image is left. A broken
 * rule goes through Fail to a replaceable handler, and that handler may return, so code after a
 * check still has to cope with the bad value.
 */
#include "FuzzEntries.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "HostModules.h"
#include "ResourceModule2.h"
#include "gif/Gif.h"
#include "frame/LibStatics.h"
#include "idimage/IDImage.h"
#include "pathimage/Image.h"
#include "record/RecordTable.h"
#include "record/ResFile.h"
#include "refhost/RefHost.h"
#include "support/RecordFiles.h"
#include "support/Win32Compat.h"

namespace fuzzentry {

// Separates the two files packed into one "frame" input; SplitExt looks for it without the
// terminating zero.
const char kExtMarker[] = "@@ext@@";

namespace {

// Never returns, so under this handler the first failed check ends the process.
void AbortOnFail(const std::string& what)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Never null: SetFailHandler puts AbortOnFail back when it is given null.
FailHandler g_failHandler = AbortOnFail;

// The do/while makes the check one statement, usable in an unbraced if/else. When the handler
// returns, execution goes on behind the check, hence the repeated null tests after some of them.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            Fail(std::string(__func__) + ": " #cond " (line " + std::to_string(__LINE__) + ")");                      \
    } while (0)

// Returns the path even when writing failed, so with a returning handler the reader meets an
// absent or short file. The name may hold directories, but they must exist already, as fopen makes
// none.
std::string WriteScratch(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = Host().dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        Fail("cannot write " + path);
        return path;
    }
    // An empty input skips fwrite and leaves a file of length zero.
    if (size && std::fwrite(data, 1, size, f) != size)
        Fail("cannot write " + path);
    std::fclose(f);
    return path;
}

// The shifts are done unsigned, as a top byte of 0x80 or more would not fit a signed int. Bytes FF
// FF FF FF give -1.
int32_t Le32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// What every entry must leave behind: nothing.
void CheckClean(const char* target)
{
    // Only counts taken after the runner has released its own objects mean anything, so this must
    // be its last step.
    FuzzHost& h = Host();
    const int surfaces = h.display->LiveSurfaces();
    const int handles = h.display->LiveHandles();
    // Both VFiles are counted because RunFrame switches the library to the tree one for a while.
    const int streams = h.vfile->OpenStreams() + h.treeVFile->OpenStreams();
    if (surfaces || handles || streams)
        Fail(std::string(target) + ": left " + std::to_string(surfaces) + " surfaces, " + std::to_string(handles) +
             " handles, " + std::to_string(streams) + " open streams");
    // The registries are null outside CreateLibStatics and DestroyLibStatics; index 0 is the plain
    // one, 1 the gray one.
    if (g_IImagePathMap && (!g_IImagePathMap[0].empty() || !g_IImagePathMap[1].empty()))
        Fail(std::string(target) + ": path images still registered");
    if (g_IImageSet && !g_IImageSet->empty())
        Fail(std::string(target) + ": path images still alive");
}

// Reads every byte of a surface's rows, so that the sanitizer sees a surface
// whose head promises more than was allocated.
void TouchRows(const TImage* s)
{
    // Null is accepted, since tiles and second images may be absent.
    if (!s || s->h <= 0 || s->pitch <= 0)
        return;
    const uint8_t* rows = TImagePixels(s);
    // Volatile keeps the compiler from dropping reads whose values nobody uses.
    volatile uint8_t sink = rows[0];
    // The last byte the head promises: height 4 and pitch 16 give index 63. The product is formed
    // in size_t so that two large ints cannot overflow.
    sink = rows[size_t(s->h) * size_t(s->pitch) - 1];
    (void)sink;
}

// ---- GIF ---------------------------------------------------------------

void CheckGifRecord(const TImageAni* rec, int frames)
{
    FUZZ_CHECK(rec->nFrames == frames);
    FUZZ_CHECK(rec->nTileWidth > 0 && rec->nTileHeight > 0);
    // Rounds up, so a partly filled last tile counts: width 300 in tiles of 256 gives (300 + 255)
    // / 256 = 2 columns.
    FUZZ_CHECK(rec->nCols == (rec->nWidth + rec->nTileWidth - 1) / rec->nTileWidth);
    FUZZ_CHECK(rec->nRows == (rec->nHeight + rec->nTileHeight - 1) / rec->nTileHeight);
    TImage* const* tiles = TImageAniTiles(rec);
    // The cast on the first factor makes the whole product 64 bits wide.
    const long long n = (long long)rec->nCols * rec->nRows * rec->nFrames;
    for (long long t = 0; t < n; ++t) {
        const TImage* s = tiles[t];
        // Tiles at the right and bottom edge have the full tile size too, not just the part the
        // picture covers.
        FUZZ_CHECK(s && s->attrib == kAttrib4444 && s->w == rec->nTileWidth && s->h == rec->nTileHeight);
        TouchRows(s);
    }
}

// Decodes the same bytes three times: by stream, as a tiled record and as a static image. The
// frame count of the first decoding is the yardstick for the other two.
int RunGif(const uint8_t* data, size_t size)
{
    InstallHost();
    InitializeStaticGifAni();

    // Decoding and composition, as the file road reads it.
    int status = -1;
    // Stays 0 when the stream decoder refuses the input; the later checks read 0 as "not decoded".
    int frames = 0;
    IVFileStream* file = refhost::OpenMemoryStream(data, size, "fuzz.gif");
    GifFile* gif = file ? OpenGifStream(file, &status) : nullptr;
    // Closed before the frames are looked at, so the decoded GIF must not depend on its stream.
    if (file)
        file->Close();
    if (gif) {
        FUZZ_CHECK(status == kGifOk);
        FUZZ_CHECK(gif->frameCount > 0 && gif->frames);
        frames = gif->frameCount;
        for (int i = 0; i < frames; ++i) {
            const GifFrame* f = gif->frames[i];
            // Frames come out composed: each covers the whole canvas from its top left corner,
            // whatever part the file stored.
            FUZZ_CHECK(f && f->left == 0 && f->top == 0 && f->width == gif->width && f->height == gif->height);
            if (!f)
                continue;
            int w = -1, h = -1;
            unsigned char* rgb = nullptr;
            unsigned char* mask = nullptr;
            if (GetGifFrameRGB(gif, i, &w, &h, &rgb, &mask) == 0) {
                FUZZ_CHECK(w == gif->width && h == gif->height && rgb && mask);
                // Three bytes per pixel in rgb, one in mask: a 10x10 frame ends at rgb[299] and
                // mask[99]. With no pixels there is no last byte to read.
                const size_t n = size_t(w) * size_t(h);
                if (n) {
                    volatile unsigned char sink = rgb[n * 3 - 1];
                    sink = mask[n - 1];
                    (void)sink;
                }
            } else {
                // The one accepted reason for a refusal is a frame without a palette.
                FUZZ_CHECK(!f->palette);
            }
            // Both buffers belong to the caller. On a refusal they are freed as well, where free
            // ignores a null.
            std::free(rgb);
            std::free(mask);
        }
        int w, h;
        unsigned char *rgb = nullptr, *mask = nullptr;
        // Indices just outside the range must be refused: with 3 frames, -1 and 3 fail while 0 to
        // 2 are valid.
        FUZZ_CHECK(GetGifFrameRGB(gif, -1, &w, &h, &rgb, &mask) == -1);
        FUZZ_CHECK(GetGifFrameRGB(gif, frames, &w, &h, &rgb, &mask) == -1);
        ReleaseGif(gif);
    } else {
        FUZZ_CHECK(status != kGifOk);
    }

    // The GIF road and the static road.
    // The decoded GIF holds every frame at once and the roads do not, so
    // either may keep to its budget where the other cannot.
    const bool overBudget = status == kGifBudget;
    TImageAni* rec = LoadGifAniMemory(data, size);
    if (rec) {
        // A record where the stream decoder gave no frames is accepted only if that decoder
        // stopped at its budget.
        FUZZ_CHECK(frames > 0 || overBudget);
        if (frames > 0)
            CheckGifRecord(rec, frames);
        DestroyImageAni(&rec);
    }
    if (TImageAni* st = LoadStaticGifAniMemory(data, size)) {
        // The static road takes single-frame GIFs only, except where the frame count is unknown
        // because of the budget.
        FUZZ_CHECK(frames == 1 || overBudget);
        FUZZ_CHECK(st->nCols == 1 && st->nRows == 1 && st->nFrames == 1);
        // One tile holds the whole picture, so neither side may pass 256.
        FUZZ_CHECK(st->nWidth <= 256 && st->nHeight <= 256 && TImageAniTiles(st)[0]);
    }
    // Pairs with InitializeStaticGifAni and comes before the count of what is left.
    FinalizeStaticGifAni();
    CheckClean("gif");
    return 0;
}

// ---- .gsa ---------------------------------------------------------------

struct Rect {
    // 64 bits wide, so that values such as 3 * W or tile width times columns cannot overflow
    // before Clamp32 narrows them.
    long long x, y, w, h;
};

// Saturates instead of wrapping: 3000000000 becomes 2147483647.
int Clamp32(long long v) { return int(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v))); }

// Loads the same bytes whole from a scratch file, then piecewise from a memory stream, where a
// record's tiles arrive only as rectangles ask for them.
int RunGsa(const uint8_t* data, size_t size)
{
    InstallHost();
    const std::string path = WriteScratch("fuzz.gsa", data, size);

    // The whole load with its format change and merge.
    if (TImageAni* rec = LoadImageAni(path.c_str())) {
        // The file test has to agree with the loader: what loads must also be recognised.
        FUZZ_CHECK(IsImageAniFile(path.c_str()) == 1);
        FUZZ_CHECK(rec->nFrames >= 0 && rec->nFrames <= 100);
        const long long n = (long long)rec->nCols * rec->nRows * rec->nFrames;
        FUZZ_CHECK(n >= 0 && n <= 10000);
        TImage* const* tiles = TImageAniTiles(rec);
        for (long long t = 0; t < n; ++t) {
            if (!tiles[t])
                continue; // a merged frame whose surface could not be made
            // Relies on the direct formats being one unbroken range from kAttrib1555 to
            // kAttrib8888.
            FUZZ_CHECK(tiles[t]->attrib >= kAttrib1555 && tiles[t]->attrib <= kAttrib8888);
            TouchRows(tiles[t]);
        }
        DestroyImageAni(&rec);
    }

    // The streaming road: the head alone, then the tiles under rectangles.
    IVFileStream* file = refhost::OpenMemoryStream(data, size, path);
    // A null record asks for the head only. The calls below pass that record back in with the same
    // stream, so the stream stays open until the rectangles are done.
    if (TImageAni* rec = LoadImageAniEx(file, nullptr, 0, 0, 0, 0)) {
        const long long W = rec->nWidth, H = rec->nHeight;
        const long long tw = rec->nTileWidth, cols = rec->nCols;
        // Rectangles as a display asks for them: around the picture, not
        // billions of columns away (the work grows with the rectangle).
        std::vector<Rect> rects = {
            {0, 0, 0, 0},   {0, 0, 1, 1},        {0, 0, W, H},    {W - 1, H - 1, 1, 1}, {tw * cols, 0, 1, 1},
            {-1, -1, 2, 2}, {W / 2, H / 2, W, H}, {-W, -H, 3 * W, 3 * H}, {0, 0, INT_MAX, INT_MAX},
        };
        // Lets the input choose a rectangle through its last 16 bytes. The remainder keeps the
        // sign and bounds the work: W = 100 gives sx = 464, so x and width lie between -463 and
        // 463.
        if (size >= 52) {
            const uint8_t* tail = data + size - 16;
            const long long sx = 4 * std::max(W, 1LL) + 64, sy = 4 * std::max(H, 1LL) + 64;
            rects.push_back({Le32(tail) % sx, Le32(tail + 4) % sy, Le32(tail + 8) % sx, Le32(tail + 12) % sy});
        }
        for (const Rect& r : rects) {
            TImageAni* got = LoadImageAniEx(file, rec, Clamp32(r.x), Clamp32(r.y), Clamp32(r.w), Clamp32(r.h));
            // Success hands back the same record and failure null, so rec stays the one owner and
            // is destroyed once, whatever the calls answered.
            FUZZ_CHECK(!got || got == rec);
        }
        // Only frame 0 is ever streamed in.
        const long long frame0 = (long long)rec->nCols * rec->nRows;
        const long long n = frame0 * rec->nFrames;
        TImage* const* tiles = TImageAniTiles(rec);
        // Looks at up to 4096 slots behind frame 0, which keeps a record with a huge tile count
        // from dominating the run.
        for (long long t = 0; t < n && t < frame0 + 4096; ++t) {
            FUZZ_CHECK(t < frame0 || !tiles[t]);
            TouchRows(tiles[t]);
        }
        DestroyImageAni(&rec);
    }
    if (file)
        file->Close();
    CheckClean("gsa");
    return 0;
}

// ---- frame files --------------------------------------------------------

bool IsDirect(const TImage* s) { return s->attrib >= kAttrib1555 && s->attrib <= kAttrib8888; }

// Block surfaces come out in the image's format; direct ones stay as stored.
void CheckIDImage(CIDImage* img)
{
    // Used for both ways of loading in RunFrame, so it may rely only on what holds after a
    // successful read.
    const int frames = img->GetFrameCount();
    const int dirs = img->GetDirCount();
    FUZZ_CHECK(frames >= 0 && dirs >= 0);
    const IDImageInfo* info = img->GetInfo();
    for (int i = 0; i < frames; ++i) {
        const IDFrameInfo* f = img->GetFrame(0, i);
        FUZZ_CHECK(f);
        // A returning handler gets here with null; leaving the loop avoids using it.
        if (!f)
            break;
        if (f->pImage) {
            FUZZ_CHECK(IsDirect(f->pImage) && f->pImage->w > 0 && f->pImage->h > 0);
            TouchRows(f->pImage);
        }
        // With nSecondImage set, a second image is required in each frame; without it pImage2 may
        // be null, which TouchRows accepts.
        if (info->nSecondImage)
            FUZZ_CHECK(f->pImage2 && IsDirect(f->pImage2));
        TouchRows(f->pImage2);
    }
    // The first index behind the end must give null, not the neighbouring memory; the same is
    // asked of the directions below.
    FUZZ_CHECK(!img->GetFrame(0, frames));
    for (int d = 0; d < dirs; ++d)
        FUZZ_CHECK(img->GetDirInfo(d));
    FUZZ_CHECK(!img->GetDirInfo(dirs));
    FUZZ_CHECK(info->nColumnCount >= 0 && (info->nColumnCount == 0 || info->pColumns));
    if (info->nColumnCount > 0) {
        // Reading the last entry shows whether the table is as long as nColumnCount says.
        volatile int32_t sink = info->pColumns[info->nColumnCount - 1];
        (void)sink;
    }
    // The tools' operations on what was read.
    int l, t, r, b;
    // The answers of these calls are not compared with anything; they are made for the memory they
    // touch.
    img->ComputeBounds(&l, &t, &r, &b);
    img->HitColumn(0, 0, 1, false);
    // The subtraction is done in 64 bits and clamped, since a width or height of INT_MIN minus 1
    // would overflow an int.
    img->HitColumn(Clamp32((long long)info->nWidth - 1), Clamp32((long long)info->nHeight - 1), 4, true);
    // The column table has one entry per step of the bounding width.
    if (info->nWidth <= 4096 && img->BuildColumns(1 + (frames & 7)))
        img->HitColumn(info->nWidth / 2, info->nHeight, 2, false);
}

// The last marker counts: "AB@@ext@@CD" gives "AB" and "CD". hasExt tells an empty companion,
// where the marker ends the input, from an absent one.
void SplitExt(const uint8_t* data, size_t size, std::string* frame, std::string* ext, bool* hasExt)
{
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t at = all.rfind(kExtMarker);
    *hasExt = at != std::string::npos;
    *frame = *hasExt ? all.substr(0, at) : all;
    *ext = *hasExt ? all.substr(at + std::strlen(kExtMarker)) : std::string();
}

// The library's names use backslashes; slashes make the result usable below the scratch directory.
std::string RelativeName(unsigned id)
{
    char buf[512] = {};
    IDIMAGE_ImageID2FileName(id, buf);
    std::string name = buf;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
}

int RunFrame(const uint8_t* data, size_t size)
{
    InstallHost();
    FuzzHost& h = Host();
    std::string frame, ext;
    bool hasExt = false;
    SplitExt(data, size, &frame, &ext, &hasExt);

    // A player character (4444 surfaces) the way the image library loads it:
    // by name through VFile, with its "ext" companion.
    {
        // Three fields packed into one number: 3, 200 and 1002 give 0x03C803EA.
        const unsigned id = (3u << 24) | (200u << 16) | 1002u;
        const std::string name = RelativeName(id);
        // Swaps the last three characters, so it counts on a name with a three-letter extension.
        const std::string extName = name.substr(0, name.size() - 3) + "ext";
        WriteScratch(name, reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
        // Without a companion in this input, the one an earlier input wrote has to be removed, or
        // it would be read along with the wrong frame file.
        if (hasExt)
            WriteScratch(extName, reinterpret_cast<const uint8_t*>(ext.data()), ext.size());
        else
            std::remove((h.dir + "/" + extName).c_str());
        // This VFile is rooted at the scratch directory, so the relative name the image builds
        // from its ID finds the file just written. The plain one is put back below.
        SetLibVFile(h.treeVFile);
        CIDImage* img = new CIDImage;
        img->SetID(id);
        const int ref = img->AddRef();
        // The first reference triggers the load: 1 means loaded, 0 means refused, and then the
        // image must have dropped its ID and hold no reference.
        if (ref) {
            FUZZ_CHECK(ref == 1 && img->GetID() == id);
            CheckIDImage(img);
        } else {
            FUZZ_CHECK(img->GetID() == 0 && img->GetRef() == 0);
        }
        // Has to answer 1 after a refused load as well as after a single successful reference.
        FUZZ_CHECK(img->TryUnload() == 1);
        delete img;
        SetLibVFile(h.vfile);
    }

    // An item (8888 surfaces) through the memory core.
    {
        CIDImage img;
        img.SetID((202u << 16) | 7u);
        IVFileStream* file = refhost::OpenMemoryStream(frame.data(), frame.size(), "fuzz.gso");
        const IDLoadResult result = img.ReadFrameFile(file);
        file->Close();
        if (result == IDLoadResult::Ok) {
            CheckIDImage(&img);
            if (hasExt) {
                IVFileStream* e = refhost::OpenMemoryStream(ext.data(), ext.size(), "fuzz.ext");
                // Its result is ignored: a bad companion is an ordinary outcome, and only crashes
                // and leftovers count.
                img.ReadExtFile(e);
                e->Close();
            }
        } else {
            // Each failure code that can come back needs a message text.
            FUZZ_CHECK(IDLoadMessage(result) != nullptr);
        }
        // Runs after a failed read too, so surfaces of a half-read file are not left over.
        img.Unload();
    }
    CheckClean("frame");
    return 0;
}

// ---- naked surface streams ----------------------------------------------

void CheckNaked(const TImage* s)
{
    // 2048 is the largest side the readers may let through, whatever the stream claims.
    FUZZ_CHECK(s->w >= 0 && s->w <= 2048 && s->h >= 0 && s->h <= 2048 && s->pitch >= 0);
    TouchRows(s);
}

int RunNaked(const uint8_t* data, size_t size)
{
    InstallHost();
    // The checking reader, loading and skipping, over streams in a row as
    // the files hold them.
    for (bool load : {true, false}) {
        // Each pass opens a fresh stream, because the previous one has moved its position.
        IVFileStream* file = refhost::OpenMemoryStream(data, size, "fuzz.naked");
        // Every success leaves the stream at the next surface. Eight rounds bound the work, and
        // the first refusal ends the pass.
        for (int k = 0; k < 8; ++k) {
            TImage* s = nullptr;
            const int ok = NakedReadImageV(&s, file, load);
            if (!ok) {
                FUZZ_CHECK(!s);
                break;
            }
            // Skipping reports success but must not hand out a surface.
            if (!load)
                FUZZ_CHECK(!s);
            if (s) {
                FUZZ_CHECK(s->w > 0 && s->h > 0);
                CheckNaked(s);
                DestroyImage(&s);
            }
        }
        file->Close();
    }
    // The reader of standard file handles.
    if (FILE* f = portable::ScratchFile()) {
        if (size)
            std::fwrite(data, 1, size, f);
        // Besides going back to the start, this is the positioning call C requires between writing
        // and reading one stream.
        std::rewind(f);
        for (int k = 0; k < 8; ++k) {
            TImage* s = nullptr;
            if (!NakedReadImage(&s, f)) {
                FUZZ_CHECK(!s);
                break;
            }
            FUZZ_CHECK(s);
            if (s) {
                CheckNaked(s);
                DestroyImage(&s);
            }
        }
        std::fclose(f);
    }
    CheckClean("naked");
    return 0;
}

// ---- format change --------------------------------------------------------

// Input: source attribute, target attribute, w, h, a flag byte (display
// format, negative sizes, a shortened pitch) and the pitch cut, then the
// surface's bytes.
int RunFormat(const uint8_t* data, size_t size)
{
    // Six bytes are the parameters; an input of exactly six is allowed and carries no surface
    // bytes.
    if (size < 6)
        return 0;
    InstallHost();
    FuzzHost& h = Host();
    const int src = data[0] % 8; // 6 and 7 are no format
    // Read as signed, so the target can also be negative: 0xFF gives -1, and the range is -7 to 7.
    const int target = int(int8_t(data[1])) % 8;
    const int w = data[2] % 33;
    const int hgt = data[3] % 33;
    const uint8_t flags = data[4];
    static const int kNative[] = {0, kAttribDXT1, kAttribDXT5, kAttrib8888};
    // The two lowest flag bits choose the display format: flags 5 gives index 1, kAttribDXT1.
    const int native = kNative[flags & 3];

    TImage* s = CreateImage(w, hgt, src);
    if (!s) {
        // With no surface made, the change is still tried on a null one, which it must refuse.
        TImage* none = nullptr;
        FUZZ_CHECK(!TImageFormatChangeInLib(&none, target));
        CheckClean("format");
        return 0;
    }
    size_t bytes = size_t(s->pitch) * size_t(s->h);
    uint8_t* rows = TImagePixels(s);
    // Repeats the remaining input over the rows: a 10-byte input cycles through its bytes 6 to 9.
    // The size test also keeps the remainder from dividing by zero.
    for (size_t i = 0; i < bytes && size > 6; ++i)
        rows[i] = data[6 + i % (size - 6)];
    // Gives -1 to -4. The head is altered only after the fill, which needs the true pitch and
    // height.
    if (flags & 4)
        s->w = -1 - (data[5] & 3);
    if (flags & 8)
        s->h = -1;
    // Only ever shortens, as a longer pitch would point behind the allocated rows. Pitch 16 and
    // cut 20 give 16 - 20 % 17 = 13.
    if ((flags & 16) && s->pitch > 0)
        s->pitch -= data[5] % (s->pitch + 1);
    // Copied after the flag changes, so it holds the altered sizes; the expectations below compare
    // against these.
    const TImage before = *s;
    TImage* const old = s;
    const bool block = IsBlockAttrib(before.attrib);

    // Set for this one call and reset at once, because the display is shared by all entries.
    h.display->SetNativeFormat(native);
    const bool ok = TImageFormatChangeInLib(&s, target);
    h.display->SetNativeFormat(0);

    // The order of the branches is the order of precedence: a negative size is refused even when
    // the format already matches, and a matching format wins over a display with block formats.
    if (before.w < 0 || before.h < 0) {
        FUZZ_CHECK(!ok && s == old);
    } else if (before.attrib == target) {
        FUZZ_CHECK(ok && s == old && s->w == before.w);
    } else if (native == kAttribDXT1 || native == kAttribDXT5) {
        FUZZ_CHECK(ok && s == old && s->dwState == 0);
        // Block surfaces count their sides in blocks of 4 pixels, so 8x8 blocks become 32x32,
        // while direct ones keep their size.
        FUZZ_CHECK(s->w == (block ? 4 * before.w : before.w) && s->h == (block ? 4 * before.h : before.h));
    } else if (!block) {
        FUZZ_CHECK(ok && s == old && s->w == before.w && s->attrib == before.attrib);
    } else if (!IsDirectAttrib(target)) {
        FUZZ_CHECK(!ok && s == old);
    } else if (ok) {
        // A real conversion replaces the surface: 3x2 blocks become a new 12x8 one, with rows
        // packed without padding.
        FUZZ_CHECK(s != old && s->attrib == target && s->w == 4 * before.w && s->h == 4 * before.h);
        FUZZ_CHECK(s->pitch == s->w * AttribUnitBytes(target));
        FUZZ_CHECK(s->nUseCount == 0 && s->dwState == 0);
        TouchRows(s);
    } else {
        // A refused conversion must leave the caller's surface in place.
        FUZZ_CHECK(s == old && s->attrib == before.attrib);
    }
    // A replacement surface keeps its own head; only the original gets the copy back.
    if (s == old)
        *s = before; // the head as Display made it, for the release
    DestroyImage(&s);
    CheckClean("format");
    return 0;
}

// ---- resource files --------------------------------------------------------

const char kResPath[] = "fuzz.bin";

int64_t ExpectedDataOffset(const ResHeadAll& head)
{
    // Works out the start of the records apart from the reader: a fixed size up to version 4,
    // another for version 5, and from 6 on the offset the head itself states.
    const int32_t v = head.resHead.Version;
    return v <= 4 ? kResHeadSmall : v == 5 ? kResHeadV5 : head.resHeadExt.DataOffset;
}

int RunResHead(const uint8_t* data, size_t size)
{
    recordfiles::PutMemFile(kResPath, std::string(reinterpret_cast<const char*>(data), size));
    ResHeadAll head;
    const int r = ReadResHead(kResPath, &head, recordfiles::MemFileOps());
    FUZZ_CHECK(r == kResReadOk || r == kResReadFailed);
    if (r == 0) {
        FUZZ_CHECK(size >= size_t(kResHeadSmall));
        FUZZ_CHECK(head.resHeadExt.DataOffset == ExpectedDataOffset(head) && head.resHeadExt.DataOffset > 0);
        const int64_t n = int64_t(size);
        // The true size, its two neighbours and extremes: CheckResHead may accept a size only if
        // it fits the head exactly.
        for (int64_t fileSize : {n, n - 1, n + 1, int64_t(0), int64_t(INT32_MAX), int64_t(INT64_MAX)}) {
            if (CheckResHead(&head, fileSize) != 0)
                continue;
            FUZZ_CHECK(head.resHead.Magic == kResMagic && head.resHead.Unit > 0 && head.resHead.Count >= 0);
            // With 20-byte records, a count of 3 and an offset of 100, only a file of 160 bytes
            // passes. The product is 64 bits wide, as unit times count can exceed an int.
            FUZZ_CHECK(fileSize == int64_t(head.resHead.Unit) * head.resHead.Count + ExpectedDataOffset(head));
        }
    }
    FUZZ_CHECK(ReadResHead(nullptr, &head, recordfiles::MemFileOps()) == kResReadNoArgument);
    return 0;
}

// The key of a record as FindRecord reads it.
int64_t RecordKey(const uint8_t* rec, int keySize)
{
    // Copies instead of casting the pointer, since records need not be aligned. Keys are signed,
    // so a one-byte key 0xFF is -1.
    switch (keySize) {
    case 1: return int8_t(rec[0]);
    case 2: {
        int16_t v;
        std::memcpy(&v, rec, 2);
        return v;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, rec, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, rec, 8);
        return v;
    }
    }
}

// Cuts the key asked for to the width compared: 300 in one byte is 44, so a find for 300 may
// return a record with key 44. For 8 bytes the 32-bit key is widened with its sign.
int64_t SearchKey(int32_t key, int keySize)
{
    switch (keySize) {
    case 1: return int8_t(key);
    case 2: return int16_t(key);
    default: return key;
    }
}

void CheckFind(IRecordTable* table, int32_t unit)
{
    const int32_t count = table->GetRecordCount();
    const uint8_t* block = static_cast<const uint8_t*>(table->GetRecordData());
    FUZZ_CHECK(count > 0 && block);
    if (count <= 0 || !block)
        return;
    // Records start at the block itself, and the indices just outside 0 to count - 1 give null.
    FUZZ_CHECK(table->GetRecord(0) == block && !table->GetRecord(-1) && !table->GetRecord(count));
    const uint8_t* last = static_cast<const uint8_t*>(table->GetRecord(count - 1));
    FUZZ_CHECK(last);
    FUZZ_CHECK(count == 1 || static_cast<const uint8_t*>(table->GetRecord(1)) - block == unit);
    // The last four sizes are no key sizes, and a find with them must return nothing.
    for (int keySize : {1, 2, 4, 8, 0, 3, 16, -1}) {
        const bool valid = keySize == 1 || keySize == 2 || keySize == 4 || keySize == 8;
        // A record shorter than the key cannot hold it, so such a find must fail as well.
        const bool fits = valid && unit >= keySize;
        std::vector<int32_t> keys = {0, -1, 1, INT32_MIN, INT32_MAX};
        bool sorted = fits && count > 1;
        if (fits) {
            for (int32_t i = 0; i < count && i < 64; ++i)
                keys.push_back(int32_t(RecordKey(static_cast<const uint8_t*>(table->GetRecord(i)), keySize)));
            keys.push_back(int32_t(RecordKey(last, keySize)));
            // Equal neighbours still count as sorted; the first drop ends the scan.
            for (int32_t i = 1; sorted && i < count; ++i)
                sorted = RecordKey(static_cast<const uint8_t*>(table->GetRecord(i - 1)), keySize) <=
                         RecordKey(static_cast<const uint8_t*>(table->GetRecord(i)), keySize);
        }
        for (int32_t key : keys) {
            const uint8_t* p = static_cast<const uint8_t*>(table->FindRecord(key, keySize));
            if (!fits) {
                FUZZ_CHECK(!p);
                continue;
            }
            // Null is no failure here: the key may be absent, or the table unsorted.
            if (!p)
                continue;
            // A hit must lie on a record boundary: with unit 12 the offsets are 0, 12, 24 and so
            // on.
            FUZZ_CHECK(p >= block && p <= last && (p - block) % unit == 0);
            FUZZ_CHECK(RecordKey(p, keySize) == SearchKey(key, keySize));
        }
        // In a file sorted by the key, every record's key that a 32-bit key
        // can name is found.
        if (sorted) {
            for (int32_t i = 0; i < count && i < 64; ++i) {
                const int64_t key = RecordKey(static_cast<const uint8_t*>(table->GetRecord(i)), keySize);
                // An 8-byte key outside the 32-bit range cannot be passed to FindRecord, so it is
                // left out.
                if (key >= INT32_MIN && key <= INT32_MAX)
                    FUZZ_CHECK(table->FindRecord(int32_t(key), keySize));
            }
        }
    }
}

int RunResTable(const uint8_t* data, size_t size)
{
    recordfiles::PutMemFile(kResPath, std::string(reinterpret_cast<const char*>(data), size));
    void* records = nullptr;
    // The -7 marks "not written": a failing read, or one with no records, must leave the outputs
    // alone.
    int32_t byteSize = -7, unit = -7, tableUnit = 0;
    const int32_t n = ReadResTable(kResPath, &records, &byteSize, &unit, recordfiles::MemFileOps());
    if (n > 0) {
        FUZZ_CHECK(records && unit > 0 && int64_t(unit) * n == byteSize);
        tableUnit = unit;
        ResHeadAll head;
        FUZZ_CHECK(ReadResHead(kResPath, &head, recordfiles::MemFileOps()) == 0);
        // The file has to end with the last record; neither missing nor surplus bytes are
        // accepted.
        FUZZ_CHECK(int64_t(size) == ExpectedDataOffset(head) + byteSize);
        volatile uint8_t sink = static_cast<uint8_t*>(records)[byteSize - 1];
        (void)sink;
        std::free(records);
    } else {
        FUZZ_CHECK(!records && byteSize == -7 && unit == -7);
        FUZZ_CHECK(n == 0 || n == kResReadCannotOpen || n == kResReadFailed || n == kResReadBadHead);
    }
    CRecordTable* table = new CRecordTable(kResPath, recordfiles::MemFileOps());
    // The class and the plain function read the same file and must agree on whether it has
    // records.
    FUZZ_CHECK((table->IsLoaded() != 0) == (n > 0));
    if (table->IsLoaded() && n > 0)
        CheckFind(table, tableUnit);
    else
        FUZZ_CHECK(!table->FindRecord(0, 4) && !table->GetRecord(0));
    table->Release();
    return 0;
}

int RunMetaLib(const uint8_t* data, size_t size)
{
    const char path[] = "fuzz.vmb";
    recordfiles::PutMemFile(path, std::string(reinterpret_cast<const char*>(data), size));
    // Its address stands for "not written". A failed load must leave lib pointing at it, and the
    // test before FreeMetaLib keeps a stack address from being freed.
    int sentinel = 0;
    void* lib = &sentinel;
    const int32_t r = LoadMetaLib(&lib, path, recordfiles::MemFileOps());
    if (r == 0) {
        // The loaded library is a byte-for-byte copy of the file.
        FUZZ_CHECK(lib != &sentinel && lib && std::memcmp(lib, data, size) == 0);
        if (lib != &sentinel)
            FreeMetaLib(lib);
    } else {
        FUZZ_CHECK(lib == &sentinel);
        FUZZ_CHECK(r == kMetaLibBadSize || r == kMetaLibBadMagic || r == kMetaLibBadHeadSize ||
                   r == kMetaLibBadChecksum || r == kMetaLibNoMemory);
    }
    // Checking the bytes in memory must give the very code the load gave.
    if (size > 0)
        FUZZ_CHECK(CheckMetaLib(data, size) == r);
    return 0;
}

// ---- image-ID names ----------------------------------------------------------

std::string BaseName(const std::string& path)
{
    // A name without a backslash comes back whole.
    const size_t at = path.rfind('\\');
    return at == std::string::npos ? path : path.substr(at + 1);
}

int RunIDName(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    // The input has no terminating zero of its own, so the name ends at the first zero byte or at
    // the end of the data.
    const std::string name(text, std::find(text, text + size, '\0'));
    const unsigned id = IDIMAGE_FileNameToImageID(name.c_str());
    if (id) {
        // Type is bits 16 to 23 and city the top byte: 0x1F010007 is type 1, city 31, the lowest
        // of both ranges.
        const unsigned type = (id >> 16) & 0xFF, city = id >> 24;
        FUZZ_CHECK(type >= 1 && type <= 62 && city >= 31 && city <= 74);
        // The name the ID gives leads back to the ID.
        std::vector<char> buf(256, 0);
        IDIMAGE_ImageID2FileName(id, buf.data());
        // Only the file name is converted back; the directories before it are cut off first.
        FUZZ_CHECK(IDIMAGE_FileNameToImageID(BaseName(buf.data()).c_str()) == id);
    }
    // Any ID has a name of at most 255 characters and its texts.
    unsigned any = 0;
    // An input shorter than four bytes leaves the other bytes of the number zero.
    std::memcpy(&any, data, std::min<size_t>(size, 4));
    // The third value flips bits of the type byte only, so that a small input also reaches high
    // types: type 0 becomes 200.
    for (unsigned v : {any, id, any ^ 0x00C80000u}) {
        std::vector<char> buf(256, 0);
        IDIMAGE_ImageID2FileName(v, buf.data());
        FUZZ_CHECK(buf[255] == 0);
        int flag = -1;
        FUZZ_CHECK(IDIMAGE_GetTypeDir(v) && IDIMAGE_GetTypeDirOld(v) && IDIMAGE_GetTypeName(v, &flag));
        FUZZ_CHECK(flag == 0 || flag == 1);
        FUZZ_CHECK(IDIMAGE_GetCityChName(v) && IDIMAGE_GetCityEnName(v));
        const int boy = IDIMAGE_IsBoyType(&v);
        FUZZ_CHECK(boy == 0 || boy == 1);
    }
    return 0;
}

// ---- path images ------------------------------------------------------------

void ExerciseImage(IImage* image)
{
    FuzzHost& h = Host();
    // 64 bits wide, so that minus 1 or plus 1 on an extreme size cannot overflow before Clamp32.
    const long long w = image->GetWidth(), hgt = image->GetHeight(), frames = image->GetNumFrame();
    for (int f = 0; f < frames && f < 3; ++f) {
        image->Draw(0, 0, f);
        // Draws the middle part: width 300 asks for 101 columns from column 100.
        image->DrawVisible(0, 0, f, Clamp32(w / 3), Clamp32(hgt / 3), Clamp32(w / 3 + 1), Clamp32(hgt / 3 + 1));
    }
    image->DrawVisible(0, 0, 0, 0, 0, Clamp32(w), Clamp32(hgt));
    image->DrawFrame(5, 5, PixelColor{1, 2, 3, 4}, Clamp32(frames));
    // The first frame, the last and one behind the end; an image without frames is asked for -1
    // and 0.
    for (long long f : {0LL, frames - 1, frames}) {
        image->GetPixelColor(0, 0, Clamp32(f));
        image->GetPixelColor(Clamp32(w - 1), Clamp32(hgt - 1), Clamp32(f));
        image->GetRawPixel(Clamp32(w / 2), Clamp32(hgt / 2), Clamp32(f));
    }
    image->SetRawPixel(0, 0, 0, 0x12345678u);
    h.display->ClearCalls();
}

// Path-image inputs are copied into one buffer for the whole run: the
// temporary GIF file is named after the buffer's address.
const uint8_t* StableCopy(const uint8_t* data, size_t size)
{
    // Starts at 1 MiB, so the address changes only when a larger input forces it to grow. The next
    // call overwrites the contents.
    static std::vector<uint8_t> buffer(size_t(1) << 20);
    if (size > buffer.size())
        buffer.resize(size);
    if (size)
        std::memcpy(buffer.data(), data, size);
    return buffer.data();
}

int RunPathImage(const uint8_t* data, size_t size)
{
    InstallHost();
    FuzzHost& h = Host();
    Display* display = h.display;
    // The library takes the length as an int.
    if (size > INT_MAX)
        return 0;
    const uint8_t* bytes = StableCopy(data, size);
    const int len = int(size);
    std::vector<IImage*> made;
    // Null is the normal answer to bad input, so only images really made are kept.
    auto keep = [&made](IImage* image) {
        if (image)
            made.push_back(image);
    };
    const bool gif = size >= 3 && std::memcmp(data, "GIF", 3) == 0;
    if (gif) {
        InitializeStaticGifAni();
        keep(CreateIImageByData(display, bytes, len, 0, 0));
        keep(CreateIImageByData(display, bytes, len, 0, 1));
        keep(CreateStaticIImageByData(display, bytes, len));
        const std::string path = WriteScratch("fuzz.gif", data, size);
        keep(CreateIImageByPath(display, path.c_str(), 1, 0, 0));
    } else {
        const std::string plain = WriteScratch("fuzz.gsa", data, size);
        // The same bytes under a second name, so the streaming image does not share a path with
        // the plain ones.
        const std::string stream = WriteScratch("fuzz-stream.gsa", data, size);
        keep(CreateIImageByPath(display, plain.c_str(), 0, 0, 0));  // reloadable
        keep(CreateIImageByPath(display, plain.c_str(), 0, 0, 1));  // shared with the first
        keep(CreateIImageByPath(display, stream.c_str(), 0, 1, 0)); // streaming
        keep(CreateGrayIImageByPath(display, plain.c_str(), 50));
        keep(CreateIImageByPath(display, plain.c_str(), 1, 0, 1)); // shared with the gray one
    }
    // All images are used before the first is released, so shared ones are exercised while both
    // references stand.
    for (IImage* image : made)
        ExerciseImage(image);
    // One release per creation, even where two creations returned the same pointer.
    for (IImage* image : made)
        image->Release();
    if (gif)
        FinalizeStaticGifAni();
    h.display->ClearCalls();
    CheckClean("pathimage");
    return 0;
}

// The one list behind Targets and FindTarget: a runner that is not entered here cannot be reached.
const std::vector<Target> kTargets = {
    {"gif", RunGif},         {"gsa", RunGsa},           {"frame", RunFrame},     {"naked", RunNaked},
    {"format", RunFormat},   {"reshead", RunResHead},   {"restable", RunResTable}, {"metalib", RunMetaLib},
    {"idname", RunIDName},   {"pathimage", RunPathImage},
};

} // namespace

// Built on the first call and never deleted, so the exit handler can still ask it for the
// directory.
FuzzHost& Host()
{
    static FuzzHost* host = [] {
        auto* h = new FuzzHost;
        h->display = new refhost::RefDisplay;
        h->vfile = new refhost::RefVFile("");
        std::random_device seed;
        std::error_code ec;
        // Random numbers in the name keep runs going on at the same time out of each other's
        // files.
        std::filesystem::path dir =
            std::filesystem::temp_directory_path(ec) / ("rm2fuzz-" + std::to_string(seed()) + std::to_string(seed()));
        // Errors are not reported here; they show up when WriteScratch cannot open its file. The
        // subdirectories are there for the player file of RunFrame.
        std::filesystem::create_directories(dir / "avatar" / "npc" / "Player", ec);
        h->dir = dir.generic_string();
        h->treeVFile = new refhost::RefVFile(h->dir);
        // Runs at a normal exit only. After abort, as in AbortOnFail, the directory stays behind
        // with the last input in it.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Host().dir, ignored);
        });
        return h;
    }();
    return *host;
}

// Called anew by each entry that needs the host, so none depends on what an earlier one left set.
void InstallHost()
{
    FuzzHost& h = Host();
    SetLibDisplay(h.display);
    SetLibVFile(h.vfile);
}

void SetFailHandler(FailHandler handler) { g_failHandler = handler ? handler : AbortOnFail; }

void Fail(const std::string& what) { g_failHandler(what); }

const std::vector<Target>& Targets() { return kTargets; }

// Names must match exactly, case included; an unknown one gives null. The pointer leads into
// kTargets and needs no release.
const Target* FindTarget(const std::string& name)
{
    for (const Target& t : kTargets)
        if (name == t.name)
            return &t;
    return nullptr;
}

} // namespace fuzzentry
