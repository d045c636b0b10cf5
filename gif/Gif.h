// GIF decoding and the GIF roads: the decoded GIF (OpenGif), the block walk
// and LZW of gif/, the road to 4444 tiles, the static GIF cache, and
// LoadImageAni, which picks the GIF road or the ".gsa" one by the name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AniFunctions.h"
#include "Surface.h"
#include "ani/ImageAni.h"

class IVFileStream;

// What the decoded GIF of OpenGif may hold at once (every composed frame,
// the file and its gathered codes); a file that would need more is refused
// before the large parts are allocated.
constexpr size_t kGifSizeBudget = size_t(256) << 20;

// What a GIF road (LoadImageAni of a ".gif", LoadStaticGifAni, the path-image
// factories) may hold at once for a file of F bytes: kGifBudgetFloor +
// kGifBudgetPerFileByte x F (at most SIZE_MAX). The public header states it.
constexpr size_t kGifBudgetFloor = size_t(8) << 20;
constexpr uint64_t kGifBudgetPerFileByte = 8192;
size_t GifBudgetOfFile(size_t fileBytes);

// What the GIF road counts against its budget for each tile position of a
// file of more than one frame: the indices the place's pixels may show.
constexpr size_t kGifMarkBytes = 257;

// The road's budget when a caller names none: GifBudgetOfFile of the file.
constexpr size_t kGifFileBudget = SIZE_MAX;

// Whether every entry of a GIF road's record has a surface of its own
// (kOwned: what a caller receives) or a tile that did not change since the
// frame before is that frame's surface (kShared: a record only the library
// sees, turned into display handles and destroyed; DestroyImageAni destroys
// each surface once).
enum class GifTiles { kOwned, kShared };

// Why a GIF was refused (kGifOk when it was not).
enum GifStatus : int {
    kGifOk = 0,
    kGifOpen,          // the file cannot be opened or read into memory
    kGifSignature,     // not "GIF"
    kGifVersion,       // version above "89a"
    kGifHeader,        // end of file inside the logical screen descriptor or global table
    kGifBlock,         // a block byte that is not 0x00, 0x21, 0x2C or 0x3B
    kGifExtension,     // an extension label other than 0x01, 0xF9, 0xFE, 0xFF
    kGifNoImage,       // the file holds no image
    kGifImageHeader,   // end of file inside an image descriptor or local table
    kGifData,          // end of file inside the image data or right after it
    kGifMinCodeSize,   // minimum code size above 12
    kGifFirstCode,     // first code (after a clear) is the end code or larger
    kGifTooManyPixels, // more index bytes than width x height
    kGifBudget,        // the road would hold more than its budget
    kGifMemory,        // an allocation failed
    kGifNoPalette,     // a frame has neither a local nor a global colour table (roads only)
    kGifImageCount,    // the reading pass met another number of images than the counting pass
    kGifFull,          // a sink was handed more images than the counting pass gave it
};
const char* GifStatusName(int status);

// Where a walk or a road stopped on a refused file, for a report of why:
// the image it was at (-1 before the first), the byte the status is about
// and the value read there (a block byte, an extension label, a minimum
// code size), the image's size, and what a road over its budget would hold.
struct GifRefusal {
    int image = -1;
    size_t offset = 0;
    unsigned value = 0;
    bool dataEnded = false; // kGifData: the data's terminator was read, and nothing follows it
    uint16_t width = 0;
    uint16_t height = 0;
    uint64_t need = 0;   // kGifBudget from a road: at least these bytes at once (0: not counted)
    uint64_t budget = 0; // and its budget
};

// One composed frame: screen-sized palette indexes.
struct GifFrame {
    uint16_t left;
    uint16_t top;
    uint16_t width;
    uint16_t height;
    bool transparent;
    uint8_t transparentIndex;
    uint8_t* pixels;  // width x height bytes
    uint8_t* palette; // 769-byte block (byte 0 is 3, then 256 x r, g, b) or null
};

// The decoded GIF: every image composed onto the logical screen.
struct GifFile {
    uint16_t width;
    uint16_t height;
    uint8_t background;
    int32_t frameCount;
    uint8_t* globalPalette; // 769-byte block or null
    GifFrame** frames;      // frameCount pointers
};

// Decoding. The core works on the bytes of a whole file in memory; the file
// road reads the file through VFile into memory first.
GifFile* OpenGif(const char* path);
GifFile* OpenGifStream(IVFileStream* file, int* status = nullptr);
GifFile* OpenGifMemory(const uint8_t* data, size_t size, int* status = nullptr);
void ReleaseGif(GifFile* gif);

// What becomes of an image after its frame: the disposal method of its
// graphic control extension, decoded once by the block walk.
enum class GifDisposal : uint8_t {
    kNotSpecified, // 0: as kKeep
    kKeep,         // 1: the image stays on the canvas
    kBackground,   // 2: its rectangle is filled with the background after its frame
    kPrevious,     // 3: the canvas is put back, so the image shows in its own frame only
    kUndrawn,      // 4 to 7, no method of the format: the image is not drawn
};

// One image as stored in the file, before composition.
struct GifImageInfo {
    uint16_t left;
    uint16_t top;
    uint16_t width;
    uint16_t height;
    bool interlaced;
    bool hasControl;      // a graphic control extension came before it
    GifDisposal disposal; // from the control extension (kNotSpecified without one)
    bool transparentFlag; // from the control extension
    uint8_t transparentIndex;
    const uint8_t* localTable; // local colour table in the file bytes, or null
    int localTableEntries;
};

struct GifScreen {
    uint16_t width;
    uint16_t height;
    uint8_t background;
    const uint8_t* globalTable; // in the file bytes, or null
    int globalTableEntries;
    int imageCount;             // from the counting pass
    size_t largestImage;        // width x height of the largest image, from the counting pass
    // The index bytes the reading pass holds for one image at most when its
    // sink keeps the screen part only: an image's bytes, or for an image
    // that reaches past the screen its output as far as its codes can reach
    // and at least its part on the screen (LzwClipBytes).
    size_t largestHeld;
};

// Receives the screen after the counting pass, then each image of the
// reading pass with its index bytes (width x height; the first `reached` come
// from the data, the rest are 0). Returning anything but kGifOk stops the walk
// with that status.
class IGifImageSink {
public:
    // *imageBudget (preset to kGifSizeBudget) caps width x height of one image.
    virtual int OnScreen(const GifScreen& screen, size_t* imageBudget) = 0;
    virtual int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t reached) = 0;
    // A sink that composes onto the screen needs only an image's part on
    // it: the walk then hands over that part (width and height cut to it,
    // bytes the data does not reach 0), cut from the image's output, which
    // it holds only as far as the codes can reach (GifScreen::largestHeld).
    virtual bool KeepsScreenPartOnly() const { return false; }

protected:
    ~IGifImageSink() = default;
};

// Checks the head, runs the counting pass and then the reading pass. A
// refusal is described in *why when it is given.
int WalkGif(const uint8_t* data, size_t size, IGifImageSink* sink, GifRefusal* why = nullptr);

// Passes over data sub-blocks from data[*pos] up to and including the
// terminator, as the walk does; false when the file ends first.
bool SkipGifSubBlocks(const uint8_t* data, size_t size, size_t* pos);

// LZW decode of one image's data starting at the minimum code size byte at
// data[*pos]; on return *pos is past the data's terminator. Writes at most
// outSize index bytes and sets *reached to the number written.
int DecodeGifImageData(const uint8_t* data, size_t size, size_t* pos, uint8_t* out, size_t outSize,
                       size_t* reached);

// LZW decode of codes already stripped of their sub-block lengths.
int DecodeGifLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize,
                 size_t* reached);

// Colour bytes (r, g, b per pixel) and mask (0 at the transparent index, else
// 255) of one composed frame, in buffers the caller frees with free().
int GetGifFrameRGB(const GifFile* gif, int index, int* width, int* height, unsigned char** rgb,
                   unsigned char** mask);

// Writes frame pixels from (x0, y0) on into the top-left corner of a 4444
// surface, as many as fit in both; alpha 255 without a mask.
void ComposeRGBToSurface(TImage* s, int frameWidth, int frameHeight, const unsigned char* rgb, int x0, int y0,
                         const unsigned char* mask);

// The square tile size (32 .. 512) wasting the fewest pixels; the larger on a tie.
int ChooseTileSize(int width, int height);

// Composition helpers shared by the decoded GIF and the roads: the part of
// an image's rectangle on the screen (false when none is); an image's index
// bytes drawn into a screen-sized buffer, clipped, leaving out the bytes
// equal to `key` when `keyed`; its clipped rectangle filled with `value`.
bool ClipGifImage(const GifImageInfo& info, int screenW, int screenH, int* w, int* h);
void DrawGifImage(uint8_t* dst, int screenW, int screenH, const GifImageInfo& info, const uint8_t* indices,
                  bool keyed, uint8_t key);
void FillGifRect(uint8_t* dst, int screenW, int screenH, const GifImageInfo& info, uint8_t value);

// The GIF road: an animation record of 4444 tiles with inverted colours,
// composed frame by frame; the caller owns it. With GifTiles::kShared one
// surface may stand at one place in consecutive frames. Null on failure, also
// when the road would hold more than `budget` bytes at once (the file read
// whole and its gathered codes, the canvas and a saved copy of the screen,
// the largest image's index bytes, the marks of each tile position, the
// record and every surface it allocated).
// LoadGifAni's budget is the file's (GifBudgetOfFile) less `heldBeside`, what
// its caller holds at the same time.
TImageAni* LoadGifAni(const char* path, GifTiles tiles = GifTiles::kOwned, size_t heldBeside = 0);
TImageAni* LoadGifAniMemory(const uint8_t* data, size_t size, size_t budget = kGifFileBudget,
                            int* status = nullptr, GifTiles tiles = GifTiles::kOwned, GifRefusal* why = nullptr);

// The first load of a path image that makes its handles later (a
// reloadable image): the working record's pictures and the file's bytes
// kept aside, without surfaces, so that the load at its first use need not
// decode the file again. LoadGifAniKeeping is LoadGifAni(path,
// GifTiles::kShared) and sets *kept when the rows it keeps (of a surface
// that differs from its place's surface a frame before only in some rows,
// those rows) take at most kGifKeptLimit bytes and the record and the copy
// together keep to the file's budget (else null). LoadGifAniFromKept(path, kept) is
// then LoadGifAni(path, GifTiles::kShared) to the host: the same calls
// through VFile (the file read whole) and the Display (each surface created
// in the same order with the same pixels, and nothing else); when the file's
// bytes are no longer those kept, it decodes them.
struct GifKept;
constexpr size_t kGifKeptLimit = size_t(4) << 20;
TImageAni* LoadGifAniKeeping(const char* path, GifKept** kept);
TImageAni* LoadGifAniFromKept(const char* path, const GifKept* kept);
void FreeGifKept(GifKept** kept);

// The static road on bytes in memory; the result belongs to the static cache.
TImageAni* LoadStaticGifAniMemory(const uint8_t* data, size_t size);

// LoadImageAni with the GIF road's tiles owned or shared, and `heldBeside`
// bytes the caller holds at the same time counted against the file's budget.
TImageAni* LoadImageAniWithin(const char* path, GifTiles tiles, size_t heldBeside = 0);

// LoadImageAniWithin(path, GifTiles::kShared), the pictures of a GIF kept
// in *kept as LoadGifAniKeeping does (null for any other file).
TImageAni* LoadImageAniKeeping(const char* path, GifKept** kept);
