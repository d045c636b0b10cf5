/**
 * @file
 * The exported functions of animations: animation records, ".gsa" files and
 * the static GIF cache.
 *
 * GIF files differ from the GIF standard, by the game's own rules: colours
 * come out inverted (red, green and blue each 255 minus the palette's value),
 * interlaced images are not de-interlaced (rows in stored order), and palette
 * index 0 is transparent (in a frame with a graphic control extension its
 * transparent index is, whatever its transparent flag says).
 *
 * GIF files and their memory. A GIF road (LoadImageAni of a ".gif",
 * LoadStaticGifAni, and the path-image factories given a GIF) holds at most
 *     8 MiB + 8192 x (the file's size in bytes)
 * at once, and refuses a file that would need more: the file read whole and
 * its image codes gathered (twice its size), a canvas and a saved copy of
 * the screen (2 bytes a screen pixel; 1 for a file of one image), the index
 * bytes of the largest image (of one that reaches past the screen, its
 * output as far as its data can reach, and at least its part on the
 * screen), the index marks of each tile position (257 bytes),
 * the record, and every surface it allocates (a surface head and its rows).
 * What it is sure to hold is checked before anything large is allocated:
 * every tile of every frame for a record a caller receives (about
 * 2 x F x W x H bytes for F frames of W x H pixels, a bit more for the
 * padding of the last tile row and column), and the rest as the surfaces are
 * made. The path-image factories make their display handles from a working
 * record in which a tile that did not change since the frame before is that
 * frame's surface, counted once; with bKeepAni the kept record is loaded
 * while that one is held, and the two together keep to the budget. A
 * reloadable path image keeps a copy of the working record's pictures (at
 * most 4 MiB, not in surfaces) from its creation to its first use, only
 * where the record and the copy together keep to the budget. The
 * handles' pictures are the host's and are not counted in what the road
 * holds; but since every entry becomes a handle given its tile's picture,
 * a path-image factory refuses a file whose entries' pictures together
 * (each a surface head and its rows) would pass the file's budget. So a file of a few
 * kilobytes gets a few megabytes (a kilobyte asking for 64 frames of
 * 2000 x 2000 is refused before anything is allocated); a one-image file
 * whose LZW codes are cleared as their table fills (at most about 1,450
 * pixels a byte) stays within it however flat its picture (the two records
 * of bKeepAni, held at once, from about 4000 x 4000 flat pixels on may
 * not); and a 500 KB screencast of 783 frames of 640 x 421 loads through
 * any path-image factory, and through LoadImageAni (about 450 MB of tiles)
 * where the process has the room. An allocation that fails on the way fails the load,
 * and what was made is freed.
 * Between loads the library keeps one block of scratch for the next one (the
 * index bytes of an image, reused rather than freed and asked for again): at
 * most 4 MiB, held from the first load that needs it until
 * FinalizeStaticGifAni or the library's unload frees it. It is held beside
 * the budget above, not in it; a load that finds it taken by a load on
 * another thread, or too small, allocates its own block as before.
 */
#pragma once

#include "RM2Api.h"
#include "Surface.h"

class IVFileStream;

// Animation records and files. A record and its tiles belong to the caller
// and are freed with DestroyImageAni, which destroys each surface once.
// Every entry of a record the library hands over (LoadImageAni, also of a
// GIF; IImage::GetAnimation) holds a surface of its own: a caller may write
// into a tile, replace it or take it out of the record without touching
// any other entry.
// The block of the last record of at most 256 bytes that DestroyImageAni
// freed is kept for the next record made (one block at most, freed by
// FinalizeStaticGifAni and the library's unload): a small load then costs no
// heap calls for its record.
/// A record of that grid with every tile null, or null.
RM2_API TImageAni* RM2_CALL CreateImageAni(int tileWidth, int tileHeight, int width, int height, int frames);
/// Frees every tile and the record, sets *pp to null.
RM2_API void RM2_CALL DestroyImageAni(TImageAni** pp);
/// 1 when the file opens through VFile and begins like a .gsa file, else 0.
RM2_API int RM2_CALL IsImageAniFile(const char* path);
/// The whole .gsa or .gif file through VFile, or null.
RM2_API TImageAni* RM2_CALL LoadImageAni(const char* path);
/// From an open .gsa file: the head alone (rec null) or the tiles a rectangle of frame 0 needs.
RM2_API TImageAni* RM2_CALL LoadImageAniEx(IVFileStream* file, TImageAni* rec, int x, int y, int w, int h);
/// Writes the record as a .gsa file with the standard file functions; 1, or 0 on failure.
RM2_API int RM2_CALL SaveImageAni(const char* path, const TImageAni* rec);

// The static GIF cache: one record reused by every LoadStaticGifAni, owned by
// the library; a result is valid until the next call, whose load copies the
// whole scratch surface into the cache's surface (what a caller wrote there
// is overwritten). The image library
/// initialises it at its start event and finalises it at the event (2, 4).
RM2_API void RM2_CALL InitializeStaticGifAni();
RM2_API void RM2_CALL FinalizeStaticGifAni();
/// A one-image GIF of at most 256 x 256 pixels as the static record, or null.
RM2_API TImageAni* RM2_CALL LoadStaticGifAni(const char* path);
