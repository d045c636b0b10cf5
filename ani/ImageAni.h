// Animation records and ".gsa" files: what other folders of the library
// call beside the exported functions (CreateImageAni ... SaveImageAni,
// declared in AniFunctions.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "AniFunctions.h"
#include "Surface.h"

class IVFileStream;

// DestroyImageAni of a record in which a surface stands in several entries
// only at its place in consecutive frames (what the GIF road and the ".gsa"
// road make, after ReplaceImageAniTile too): the same surfaces destroyed in
// the same order, without the look-up that finds a surface a caller put in
// two entries anywhere. Never for a record a caller has had.
void DestroyWorkingImageAni(TImageAni** rec);

// What a record holds: the record itself and each distinct surface once
// (its head and rows).
size_t ImageAniBytes(const TImageAni* rec);

// Tiles of a record in which one surface may stand in several entries (the
// GIF road's working records, GifTiles::kShared, share a tile between
// consecutive frames). SharesImageAniTile:
// whether the surface of entry `index` stands at its place in another
// frame too. ReplaceImageAniTile puts `surface` in entry `index` and
// destroys the surface it held unless another entry still holds it.
// UnshareImageAniTile gives entry `index` a copy of its own when its
// surface is shared, so that it can be written alone (false when the copy
// cannot be made).
bool SharesImageAniTile(const TImageAni* rec, int64_t index);
void ReplaceImageAniTile(TImageAni* rec, int64_t index, TImage* surface);
bool UnshareImageAniTile(TImageAni* rec, int64_t index);

// Whether a file name ends in `tail` (".gsa", ".gif"), after at least one
// more character.
bool AniNameEndsWith(const char* path, const char* tail);

// The ".gsa" road of LoadImageAni: null for a name that does not end in
// ".gsa" and for a file that cannot be read; frames of more than one tile
// merged into one surface each where the tiles allow.
TImageAni* LoadGsaAni(const char* path);

// The ".gsa" file: a head of kAniHeadSize bytes (CopyRight, kind, version,
// head size, then the record's tile width, tile height, width, height and
// frames as 32-bit words), then every tile as a naked surface stream.
constexpr int kAniHeadSize = 36;
constexpr uint8_t kAniCopyRight[4] = {'V', 'U', 'F', 0x1A};
constexpr uint8_t kAniFileKind[4] = {'I', 'A', 'N', 'I'};
constexpr int32_t kAniVersion = 0x10000; // written, not read back
// The most frames, and tiles over all frames, that LoadImageAni reads.
constexpr int kAniMaxFrames = 100;
constexpr long long kAniMaxTiles = 10000;

// Whether LoadImageAni reads a ".gsa" file whose head gives these sizes, or
// refuses it whole for its frames or tiles (decided without allocating; a
// head that CreateImageAni refuses passes, since it makes no record anyway).
bool AniHeadWithinLimits(int tileWidth, int tileHeight, int width, int height, int frames);

// The ".gsa" road of LoadImageAni on an open file (the stream is not closed).
TImageAni* LoadImageAniStream(IVFileStream* file);
