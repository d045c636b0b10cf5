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
 * 256 MiB at once and refuses, before allocating it, a file that would need
 * more: the file read whole and its image codes gathered (twice its size), a
 * canvas and a saved copy of the screen (2 bytes a screen pixel), the index
 * bytes of the largest image's part on the screen (parts off the screen are
 * decoded but not held), and every tile it returns (each frame cut into its
 * tiles: a surface head, 2 bytes a tile pixel and a pointer). So an
 * animation of F frames of W x H pixels needs about 2 x F x W x H bytes (a
 * bit more for the padding of the last tile row and column): 380 frames of
 * 472 x 298 take about 114 MiB. The path-image factories
 * hold the record and the display handles made from it at once, and with
 * bKeepAni a second record: they give each an equal share (a half, or a
 * third with bKeepAni) of the 256 MiB.
 */
#pragma once

#include "RM2Api.h"
#include "Surface.h"

class IVFileStream;

// Animation records and files. A record and its tiles belong to the caller
// and are freed with DestroyImageAni, which destroys each surface once. The
// GIF road of LoadImageAni gives a tile that did not change since the frame
// before that frame's surface: entry (f, r, c) may hold the surface of
// entry (f - 1, r, c). Write into such a tile, or replace it alone, only
// after giving the entry a copy of its own.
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
// the library; a result is valid until the next call, and read only (a load
// copies into the cache's surface only the part of the picture it wrote). The image library
/// initialises it at its start event and finalises it at the event (2, 4).
RM2_API void RM2_CALL InitializeStaticGifAni();
RM2_API void RM2_CALL FinalizeStaticGifAni();
/// A one-image GIF of at most 256 x 256 pixels as the static record, or null.
RM2_API TImageAni* RM2_CALL LoadStaticGifAni(const char* path);
