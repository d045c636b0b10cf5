// The path-image factories, their loading roads and the path registries.
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "Display.h"
#include "HostModules.h"
#include "VFile.h"
#include "gif/Gif.h"
#include "frame/LibStatics.h"
#include "kernel.h"
#include "pathimage/Image.h"
#include "platform/NoThrow.h"
#include "platform/Platform.h"
#include "surface/ImageSurface.h"

namespace {

const char kSource[] = "CImage";

// The image registered for key, with one more reference, in *shared (null
// when none).
void TakeShared(int registry, const std::string& key, CImage** shared)
{
    *shared = nullptr;
    if (!g_IImagePathMap)
        return;
    auto it = g_IImagePathMap[registry].find(key);
    if (it != g_IImagePathMap[registry].end()) {
        it->second->AddRef();
        *shared = it->second;
    }
}

// False when there was no memory for the entry.
bool Register(int registry, std::string* key, CImage* image)
{
    if (!g_IImagePathMap)
        return true;
    return platform::NoThrow(false, [&] {
        g_IImagePathMap[registry][std::move(*key)] = image;
        return true;
    });
}

// A new image loaded by `load`; an image whose load fails, also for want of
// memory, is torn down.
template <class Load>
CImage* MakeImage(Load load)
{
    CImage* image = platform::NoThrow<CImage*>(nullptr, [] { return new CImage; });
    if (!image)
        return nullptr;
    if (!platform::NoThrow(false, [&] { return load(image); })) {
        image->DestroyFailed();
        return nullptr;
    }
    return image;
}

// The shared image of path, or a new one made by `load` and registered;
// null also when there was no memory to look. The path is made a key once,
// for the look-up and the entry.
template <class Load>
CImage* SharedImage(int registry, const char* path, Load load)
{
    std::string key;
    CImage* image = nullptr;
    if (!platform::NoThrow(false, [&] {
            key = path;
            TakeShared(registry, key, &image);
            return true;
        }))
        return nullptr;
    if (image)
        return image;
    image = MakeImage(load);
    if (image && !Register(registry, &key, image)) {
        image->DestroyFailed();
        return nullptr;
    }
    return image;
}

// The record a path image keeps for pixel access, which GetAnimation hands
// to callers: every entry a surface of its own. It is loaded while the
// working record `beside` is held, and counted with it against the budget.
TImageAni* KeptRecord(const char* path, const TImageAni* beside)
{
    return LoadImageAniWithin(path, GifTiles::kOwned, ImageAniBytes(beside));
}

} // namespace

std::string TempGifName(const void* data)
{
    std::string dir = platform::GetTempDirectory();
    if (dir.empty())
        dir = ".\\";
    // The low 32 bits of the buffer's address, as a signed number: the same
    // buffer always gives the same name.
    char name[128];
    std::snprintf(name, sizeof(name), "tamblo_%08d.gif",
                  static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data))));
    return dir + name;
}

bool CImage::MakeTempGif(const void* data, int len, std::string* name)
{
    *name = TempGifName(data);
    // Never through a file or link someone left under the name: it is
    // removed and the file is created anew, exclusively, for its owner only.
    FILE* file = platform::CreateFreshFile(name->c_str());
    if (!file)
        return false;
    bool written = len == 0 || std::fwrite(data, size_t(len), 1, file) == 1;
    if (std::fclose(file) != 0)
        written = false;
    if (!written) {
        platform::DeleteFile(name->c_str());
        return false;
    }
    return true;
}

bool CImage::LoadByPath(Display* pDisplay, const char* path, int bGray, int bStream, int bKeepAni)
{
    if (!pDisplay || !path) {
        ReportAssertion("pDisplay && path", kSource, 265);
        return false;
    }
    m_strPath = path;
    m_pDisplay = pDisplay;
    m_bGrayFirst = bGray != 0;
    m_bStream = bStream != 0;
    m_bKeepAni = bKeepAni != 0 || bStream != 0;
    m_bReloadable = bStream == 0 && bKeepAni == 0;

    TImageAni* rec = nullptr;
    if (m_bStream) {
        m_pFile = OpenVFile(path, "rb");
        if (!m_pFile)
            return false;
        // The head twice: rec gives the geometry and is destroyed below, m_pAni is what the tiles stream into.
        rec = LoadImageAniEx(m_pFile, nullptr, 0, 0, 0, 0);
        m_pAni = LoadImageAniEx(m_pFile, nullptr, 0, 0, 0, 0);
    } else {
        // The working record: rec may turn gray and becomes handles, and is
        // destroyed below; the kept record is a load of its own with the
        // file's colours.
        rec = m_bReloadable ? LoadImageAniKeeping(path, &m_pKept) : LoadImageAniWithin(path, GifTiles::kShared);
        if (rec && m_bKeepAni)
            m_pAni = KeptRecord(path, rec);
    }
    if (!rec)
        return false;
    if (m_bGrayFirst)
        GrayFirstTile(rec);
    const bool built = BuildHandles(rec, !m_bReloadable);
    DestroyWorkingImageAni(&rec);
    if (!built)
        return false;
    if (!m_bReloadable)
        m_bLoaded = true;
    return true;
}

bool CImage::LoadGrayByPath(Display* pDisplay, const char* path, int percent)
{
    if (!pDisplay || !path) {
        ReportAssertion("pDisplay && path", kSource, 1459);
        return false;
    }
    m_strPath = path;
    m_pDisplay = pDisplay;
    TImageAni* rec = LoadImageAniWithin(path, GifTiles::kShared);
    if (!rec)
        return false;
    TImage** tiles = TImageAniTiles(rec);
    const int64_t frame0 = rec->nCols > 0 && rec->nRows > 0 && rec->nFrames > 0 ? int64_t(rec->nCols) * rec->nRows : 0;
    for (int64_t i = 0; i < frame0; ++i) {
        if (!tiles[i])
            continue;
        TImage* gray = CreateImage(tiles[i]->w, tiles[i]->h, kAttrib4444);
        if (!gray)
            continue; // the tile keeps its colours
        BlendToGray(tiles[i], gray, percent);
        ReplaceImageAniTile(rec, i, gray);
    }
    const bool built = BuildHandles(rec, true);
    DestroyWorkingImageAni(&rec);
    m_bLoaded = built;
    return built;
}

bool CImage::LoadByData(Display* pDisplay, const void* data, int len, int bKeepAni)
{
    m_pDisplay = pDisplay;
    m_bKeepAni = bKeepAni != 0;
    // Without a display there is nothing to make handles with.
    if (!pDisplay || !data || len < 0)
        return false;
    std::string name;
    if (!MakeTempGif(data, len, &name))
        return false;
    TImageAni* rec = LoadImageAniWithin(name.c_str(), GifTiles::kShared);
    if (rec && m_bKeepAni)
        m_pAni = KeptRecord(name.c_str(), rec);
    if (rec) {
        m_bLoaded = BuildHandles(rec, true);
        DestroyWorkingImageAni(&rec);
    }
    platform::DeleteFile(name.c_str());
    return m_bLoaded;
}

bool CImage::LoadStaticByData(Display* pDisplay, const void* data, int len)
{
    m_pDisplay = pDisplay;
    if (!pDisplay || !data || len < 0)
        return false;
    std::string name;
    if (!MakeTempGif(data, len, &name))
        return false;
    // The record belongs to the static GIF cache and is overwritten by its
    // next load: the handles are the only copy kept.
    if (TImageAni* rec = LoadStaticGifAni(name.c_str()))
        m_bLoaded = BuildHandles(rec, true);
    platform::DeleteFile(name.c_str());
    return m_bLoaded;
}

RM2_API IImage* RM2_CALL CreateIImageByPath(Display* pDisplay, const char* path, int bGray, int bStream, int bKeepAni)
{
    if (!path) {
        ReportAssertion("pDisplay && path", kSource, 265);
        return nullptr;
    }
    return SharedImage(bGray ? 1 : 0, path,
                       [&](CImage* im) { return im->LoadByPath(pDisplay, path, bGray, bStream, bKeepAni); });
}

RM2_API IImage* RM2_CALL CreateGrayIImageByPath(Display* pDisplay, const char* path, int percent)
{
    if (!path) {
        ReportAssertion("pDisplay && path", kSource, 1459);
        return nullptr;
    }
    if (VFile* vfile = GetLibVFile()) {
        if (!vfile->Exists(path, 3))
            return nullptr;
    }
    return SharedImage(1, path, [&](CImage* im) { return im->LoadGrayByPath(pDisplay, path, percent); });
}

RM2_API IImage* RM2_CALL CreateIImageByData(Display* pDisplay, const void* data, int len, int /*nIgnored*/,
                                            int bKeepAni)
{
    return MakeImage([&](CImage* im) { return im->LoadByData(pDisplay, data, len, bKeepAni); });
}

RM2_API IImage* RM2_CALL CreateStaticIImageByData(Display* pDisplay, const void* data, int len)
{
    return MakeImage([&](CImage* im) { return im->LoadStaticByData(pDisplay, data, len); });
}
