// An outside host of the installed library: the host of examples/host on the
// public header alone, against a sample tree written by `resmod sample`.
// Loads a frame file by ID, a data table, a .gsa file and GIF bytes, checks a
// few pixels and values, releases everything. Prints each failed check; exit 0 when all
// held.
//
//     consumer_host TREE
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "MinimalHost.h"

// The project asks for C++14 (CMakeLists.txt); the library's target must have
// raised it to the standard its headers need.
static_assert(__cplusplus >= 201703L, "ResourceModule2::ResourceModule2 gives its users C++17");

namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    g_failures += !ok;
}

// The pixel x, y of frame f of a record, wherever its tiles cut the frame.
const uint8_t* AniPixel(const TImageAni* rec, int f, int x, int y, int bytes)
{
    int t = (f * rec->nRows + y / rec->nTileHeight) * rec->nCols + x / rec->nTileWidth;
    const TImage* tile = TImageAniTiles(rec)[t];
    if (!tile)
        return nullptr;
    return TImagePixels(tile) + (y % rec->nTileHeight) * tile->pitch + (x % rec->nTileWidth) * bytes;
}

uint16_t Pattern4444(int f, int x, int y)
{
    return ComposeHi4444(255, uint8_t(16 * x), uint8_t(16 * y), uint8_t(128 * f));
}

// Sample grass image: 2 directions of 3 frames, 48 x 40 in 8888; its
// bottom-right pixel is the end of the red and green ramps, blue 64 in
// direction 0 and 192 in direction 1.
void CheckFrameFile(minihost::Host& host)
{
    const unsigned id = IDIMAGE_FileNameToImageID("CC_MCH_0007.gso");
    Check(id == 0x1F010007u, "IDIMAGE_FileNameToImageID of CC_MCH_0007.gso");
    Check(host.images->LoadImageImmediate(id) == 2, "LoadImageImmediate gives the library's and our reference");
    Check(host.images->GetImageDirCount(id) == 2 && host.images->GetImageFrameCount(id) == 6,
          "2 directions, 6 frames");
    for (int dir = 0; dir < 2; ++dir) {
        IDFrameInfo* frame = host.images->GetImageFrame(id, dir, 0);
        const TImage* s = frame ? frame->pImage : nullptr;
        Check(s && s->w == 48 && s->h == 40 && s->attrib == kAttrib8888, "frame surface 48 x 40, 8888");
        if (!s)
            continue;
        uint32_t v;
        std::memcpy(&v, TImagePixels(s) + 39 * s->pitch + 47 * 4, 4);
        uint8_t a, r, g, b;
        ReduceHi8888(v, &a, &r, &g, &b);
        Check(a == 255 && r == 255 && g == 255 && b == (dir ? 192 : 64), "bottom-right pixel of direction " +
                                                                             std::to_string(dir));
    }
    Check(host.images->ReleaseImage(id) == 1, "ReleaseImage leaves the library's reference");
}

void CheckTable(minihost::Host& host)
{
    IRecordTable* items = host.tables->GetTable("ResBin\\item.bin");
    Check(items && items->GetRecordCount() == 6, "item table has 6 records");
    if (items) {
        const void* rec = items->FindRecord(2001, 4);
        int32_t key = 0;
        if (rec)
            std::memcpy(&key, rec, 4);
        Check(rec && key == 2001, "FindRecord(2001) finds the record of key 2001");
        Check(host.tables->GetTable("ResBin\\item.bin") == items, "a second GetTable gives the cached table");
    }
    size_t before = host.kernel.log.Lines().size();
    Check(host.tables->GetTable("ResBin\\absent.bin") == nullptr, "an absent table gives null");
    Check(host.kernel.log.Lines().size() > before, "... and a line in the message log");
}

// A .gsa file written and read back through the exports: 16 x 8 pixels in
// 8 x 8 tiles of 4444, two frames.
void CheckAnimation(minihost::Host& host)
{
    TImageAni* rec = CreateImageAni(8, 8, 16, 8, 2);
    Check(rec && rec->nCols == 2 && rec->nRows == 1, "CreateImageAni grid");
    if (!rec)
        return;
    for (int t = 0; t < 4; ++t)
        TImageAniTiles(rec)[t] = CreateImage(8, 8, kAttrib4444);
    for (int f = 0; f < 2; ++f)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x) {
                uint16_t v = Pattern4444(f, x, y);
                if (uint8_t* p = const_cast<uint8_t*>(AniPixel(rec, f, x, y, 2)))
                    std::memcpy(p, &v, 2);
            }
    Check(SaveImageAni("consumer.gsa", rec) == 1, "SaveImageAni");
    DestroyImageAni(&rec);
    Check(rec == nullptr, "DestroyImageAni clears the pointer");

    Check(IsImageAniFile("consumer.gsa") == 1, "IsImageAniFile");
    TImageAni* back = LoadImageAni("consumer.gsa");
    Check(back && back->nWidth == 16 && back->nHeight == 8 && back->nFrames == 2, "LoadImageAni geometry");
    if (back) {
        int wrong = 0;
        for (int f = 0; f < 2; ++f)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x) {
                    const uint8_t* p = AniPixel(back, f, x, y, 2);
                    uint16_t v = 0;
                    if (p)
                        std::memcpy(&v, p, 2);
                    wrong += !p || v != Pattern4444(f, x, y);
                }
        Check(wrong == 0, "every pixel read back (" + std::to_string(wrong) + " differ)");
        DestroyImageAni(&back);
    }

    // The same file as a path image: one handle per tile, drawn through Display.
    IImage* image = CreateIImageByPath(host.display, "consumer.gsa", 0, 0, 0);
    Check(image && image->GetWidth() == 16 && image->GetNumFrame() == 2, "CreateIImageByPath");
    if (image) {
        image->Draw(0, 0, 1);
        Check(host.display->draws > 0, "Draw reaches Display::DrawHandle");
        image->Release();
    }
    Check(host.display->Handles() == 0, "the last Release frees every handle");
}

// GIF bytes in memory, both ways: the temporary file that CreateIImageByData
// writes is read back through VFile by its absolute name.
void CheckGifData(minihost::Host& host)
{
    std::FILE* f = std::fopen("anim/icon.gif", "rb");
    std::string bytes;
    for (int c; f && (c = std::fgetc(f)) != EOF;)
        bytes += char(c);
    if (f)
        std::fclose(f);
    Check(!bytes.empty(), "anim/icon.gif of the sample tree");
    IImage* byData = CreateIImageByData(host.display, bytes.data(), int(bytes.size()), 0, 0);
    Check(byData && byData->GetWidth() == 16 && byData->GetHeight() == 16, "CreateIImageByData of a 16 x 16 GIF");
    IImage* byStatic = CreateStaticIImageByData(host.display, bytes.data(), int(bytes.size()));
    Check(byStatic && byStatic->GetWidth() == 16, "CreateStaticIImageByData of the same bytes");
    for (IImage* image : {byData, byStatic})
        if (image)
            image->Release();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        std::fprintf(stderr, "usage: consumer_host TREE\n");
        return 2;
    }
    std::printf("ResourceModule2 %s (header %d)\n", RM2_VERSION_STRING, RM2_VERSION);
    {
        minihost::Host host(".");
        Check(host.images && host.tables, "the factories give both modules");
        if (!host.images || !host.tables)
            return 1;
        CheckFrameFile(host);
        CheckTable(host);
        CheckAnimation(host);
        CheckGifData(host);
    }
    std::printf("%d failed\n", g_failures);
    return g_failures ? 1 : 0;
}
