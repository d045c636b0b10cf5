// A game's first minute with the library, on the host of MinimalHost.h:
// start, one image by ID, one data table, one animation file, shut down.
//
//     minimal_host ROOT [IMAGE_ID [TABLE [ANIMATION]]]
//
// ROOT is the resource tree (for example the one `resmod sample DIR` writes);
// the defaults are the sample tree's grass image, item table and banner.
// Exit code 0 when all three loaded, 3 when one did not, 2 when the library
// did not start.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "MinimalHost.h"

#if defined(_WIN32)
#include <direct.h>
#define chdir _chdir
#else
#include <unistd.h>
#endif

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s ROOT [IMAGE_ID [TABLE [ANIMATION]]]\n", argv[0]);
        return 1;
    }
    unsigned id = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 0)) : 0x1F010007u;
    const char* table = argc > 3 ? argv[3] : "ResBin\\item.bin";
    const char* animation = argc > 4 ? argv[4] : "anim\\banner.gsa";

    // Data tables and the metadata library are read relative to the working
    // directory, images through VFile: here both are the tree.
    if (chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    std::printf("ResourceModule2 %s\n", RM2_VERSION_STRING);
    minihost::Host host(".");
    if (!host.images || !host.tables)
        return 2;
    int missing = 0;

    // An image by ID: blocks until the loader thread has read it. The result
    // is our reference; ReleaseImage gives it back.
    if (host.images->LoadImageImmediate(id) > 0) {
        int frames = host.images->GetImageFrameCount(id);
        int dirs = host.images->GetImageDirCount(id);
        IDFrameInfo* frame = host.images->GetImageFrame(id, 0, 0);
        const TImage* s = frame ? frame->pImage : nullptr;
        std::printf("image 0x%08X: %d directions, %d frames, frame 0 %dx%d format %d\n", id, dirs, frames,
                    s ? s->w : 0, s ? s->h : 0, s ? s->attrib : -1);
        host.images->ReleaseImage(id);
    } else {
        std::printf("image 0x%08X: not loaded\n", id);
        ++missing;
    }

    // A data table: the loader keeps it; never release it.
    if (IRecordTable* t = host.tables->GetTable(table)) {
        std::printf("table %s: %d records\n", table, t->GetRecordCount());
    } else {
        std::printf("table %s: not loaded\n", table);
        ++missing;
    }

    // An animation record is ours: DestroyImageAni frees it and its tiles.
    if (TImageAni* ani = LoadImageAni(animation)) {
        std::printf("animation %s: %dx%d, %d frames in tiles of %dx%d\n", animation, ani->nWidth, ani->nHeight,
                    ani->nFrames, ani->nTileWidth, ani->nTileHeight);
        DestroyImageAni(&ani);
    } else {
        std::printf("animation %s: not loaded\n", animation);
        ++missing;
    }

    // The periodic call of the game loop; the pass runs at most every 2 s.
    ImageLibUpdateAble(host.images)->Update(0);
    return missing ? 3 : 0;
}
