// One GIF road run once, for measuring its peak memory from outside
// (/usr/bin/time -v):
//
//   gif_peak ROAD FILE     ROAD: ani (LoadImageAni), static (LoadStaticGifAni),
//                          path, path-keep (CreateIImageByPath, the record kept
//                          or not), path-draw (CreateIImageByPath, its first
//                          Draw: the road bench_ani times), data-keep
//                          (CreateIImageByData, kept)
//
// Prints whether the road loaded the file; exit status 0 either way, 1 on a
// bad command line or a file that cannot be read.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "IImage.h"
#include "ResourceModule2.h"
#include "host/HostModules.h"
#include "refhost/RefHost.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: gif_peak ani|static|path|path-keep|path-draw|data-keep FILE\n");
        return 1;
    }
    const std::string road = argv[1];
    const std::filesystem::path file = std::filesystem::absolute(argv[2]);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && bytes.empty()) {
        std::fprintf(stderr, "gif_peak: cannot read %s\n", file.string().c_str());
        return 1;
    }
    refhost::RefDisplay display;
    // The byte factory names an absolute temporary file; VFile takes it as is.
    refhost::RefVFile vfile(road == "data-keep" ? std::string() : file.parent_path().string());
    SetLibDisplay(&display);
    SetLibVFile(&vfile);
    const std::string name = file.filename().string();
    bool loaded = false;
    if (road == "ani") {
        TImageAni* rec = LoadImageAni(name.c_str());
        loaded = rec != nullptr;
        DestroyImageAni(&rec);
    } else if (road == "static") {
        InitializeStaticGifAni();
        loaded = LoadStaticGifAni(name.c_str()) != nullptr;
        FinalizeStaticGifAni();
    } else if (road == "path" || road == "path-keep" || road == "path-draw" || road == "data-keep") {
        IImage* image = road == "data-keep"
                            ? CreateIImageByData(&display, bytes.data(), int(bytes.size()), 0, 1)
                            : CreateIImageByPath(&display, name.c_str(), 0, 0, road == "path-keep");
        loaded = image != nullptr;
        if (image && road == "path-draw")
            image->Draw(0, 0, 0);
        if (image)
            image->Release();
    } else {
        std::fprintf(stderr, "gif_peak: unknown road %s\n", road.c_str());
        return 1;
    }
    std::printf("%s %s: %s\n", road.c_str(), name.c_str(), loaded ? "loaded" : "refused");
    SetLibVFile(nullptr);
    SetLibDisplay(nullptr);
    return 0;
}
