// LoadImageAni: the GIF road for a name ending in ".gif", the ".gsa" road
// for one ending in ".gsa", nothing for any other name.
#include "gif/Gif.h"

RM2_API TImageAni* RM2_CALL LoadImageAni(const char* path)
{
    // The caller owns the record: every entry a surface of its own.
    return LoadImageAniWithin(path, GifTiles::kOwned);
}

TImageAni* LoadImageAniWithin(const char* path, GifTiles tiles, size_t heldBeside)
{
    if (!path)
        return nullptr;
    if (AniNameEndsWith(path, ".gif"))
        return LoadGifAni(path, tiles, heldBeside);
    return LoadGsaAni(path);
}

TImageAni* LoadImageAniKeeping(const char* path, GifKept** kept)
{
    *kept = nullptr;
    if (path && AniNameEndsWith(path, ".gif"))
        return LoadGifAniKeeping(path, kept);
    return LoadImageAniWithin(path, GifTiles::kShared);
}
