// Wuffs built for the GIF benchmark: the GIF, LZW and base modules only.
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include WUFFS_PEER_SOURCE

#include <stdlib.h>
#include <string.h>

#include "WuffsPeer.h"

// The result is -1 only when the decoder can't be initialised. Bad or short codes still give the
// number of bytes written before the decoder stopped.
long WuffsLzw(int minCodeSize, const uint8_t* codes, size_t codeBytes, uint8_t* out, size_t outSize)
{
    wuffs_lzw__decoder dec;
    // The flag skips zeroing the decoder's large internal buffers, which would otherwise add to
    // the time of every call.
    if (wuffs_lzw__decoder__initialize(&dec, sizeof dec, WUFFS_VERSION, WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED)
            .repr)
        return -1;
    wuffs_lzw__decoder__set_literal_width(&dec, (uint32_t)minCodeSize);
    wuffs_base__io_buffer dst = wuffs_base__ptr_u8__writer(out, outSize);
    // The last argument marks the input as complete, so running out of codes ends the decode
    // instead of asking for more data.
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)codes, codeBytes, true);
    wuffs_base__status s = wuffs_lzw__decoder__transform_io(&dec, &dst, &src, wuffs_base__empty_slice_u8());
    (void)s; // too much data stops at outSize; too little leaves the rest to the caller
    return (long)dst.meta.wi;
}

// Kept between calls so that repeated decodes reuse the memory. Calls share these buffers and so
// must not overlap.
static struct {
    uint8_t* canvas;
    uint8_t* saved;
    uint8_t* work;
    size_t canvasBytes, workBytes;
} g;

// Grows only: after 400 bytes, a request for 100 keeps the 400-byte block. Growing drops the old
// contents, so callers must fill the buffer afterwards.
static void Fit(uint8_t** p, size_t* have, size_t want)
{
    if (*have < want) {
        free(*p);
        *p = (uint8_t*)malloc(want);
        *have = want;
    }
}

// Both buffers share one stride. With stride 40, x 2 to 5 and y 1 to 3, the first row copied
// starts at byte 48 and is 12 bytes long.
static void CopyRect(uint8_t* dst, const uint8_t* src, uint32_t stride, wuffs_base__rect_ie_u32 r)
{
    for (uint32_t y = r.min_incl_y; y < r.max_excl_y; ++y)
        memcpy(dst + (size_t)y * stride + r.min_incl_x * 4, src + (size_t)y * stride + r.min_incl_x * 4,
               (size_t)(r.max_excl_x - r.min_incl_x) * 4);
}

long WuffsCanvas(const uint8_t* data, size_t size)
{
    static size_t savedBytes = 0;
    if (!data) {
        free(g.canvas), free(g.saved), free(g.work);
        memset(&g, 0, sizeof g);
        // Must be reset along with g, or Fit would take the now null saved buffer for one that is
        // large enough.
        savedBytes = 0;
        return 0;
    }
    wuffs_gif__decoder* dec = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
    if (!dec || wuffs_gif__decoder__initialize(dec, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                               WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED)
                    .repr) {
        free(dec);
        return -1;
    }
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config ic;
    // Stays -1 until the header is read and the pixel buffer is set up, so each early exit reports
    // failure.
    long frames = -1;
    if (wuffs_gif__decoder__decode_image_config(dec, &ic, &src).repr)
        goto done;
    const uint32_t W = wuffs_base__pixel_config__width(&ic.pixcfg), H = wuffs_base__pixel_config__height(&ic.pixcfg);
    // Has the decoder write four bytes per pixel straight into the canvas, rather than palette
    // indices.
    wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, W, H);
    const size_t bytes = (size_t)W * H * 4;
    Fit(&g.canvas, &g.canvasBytes, bytes ? bytes : 1);
    // A reused canvas still holds the previous image.
    memset(g.canvas, 0, bytes);
    const size_t workLen = (size_t)wuffs_gif__decoder__workbuf_len(dec).max_incl;
    Fit(&g.work, &g.workBytes, workLen ? workLen : 1);
    wuffs_base__pixel_buffer pb;
    if (wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg, wuffs_base__make_slice_u8(g.canvas, bytes)).repr)
        goto done;
    frames = 0;
    wuffs_base__rect_ie_u32 lastRect = wuffs_base__utility__empty_rect_ie_u32();
    wuffs_base__animation_disposal lastDisposal = WUFFS_BASE__ANIMATION_DISPOSAL__NONE;
    for (;;) {
        wuffs_base__frame_config fc;
        wuffs_base__status s = wuffs_gif__decoder__decode_frame_config(dec, &fc, &src);
        if (s.repr)
            break; // the end of the data, or an error after the frames so far
        // The previous frame is disposed of only once another frame is known to follow, so the
        // last frame stays on the canvas.
        if (lastDisposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_BACKGROUND)
            for (uint32_t y = lastRect.min_incl_y; y < lastRect.max_excl_y; ++y)
                memset(g.canvas + (size_t)y * W * 4 + lastRect.min_incl_x * 4, 0,
                       (size_t)(lastRect.max_excl_x - lastRect.min_incl_x) * 4);
        else if (lastDisposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS)
            CopyRect(g.canvas, g.saved, W * 4, lastRect);
        wuffs_base__rect_ie_u32 bounds = wuffs_base__frame_config__bounds(&fc);
        lastRect = wuffs_base__rect_ie_u32__intersect(&bounds, wuffs_base__pixel_config__bounds(&ic.pixcfg));
        lastDisposal = wuffs_base__frame_config__disposal(&fc);
        // The area must be saved before this frame is drawn over it; the next pass puts it back.
        if (lastDisposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS) {
            Fit(&g.saved, &savedBytes, bytes);
            CopyRect(g.saved, g.canvas, W * 4, lastRect);
        }
        s = wuffs_gif__decoder__decode_frame(dec, &pb, &src,
                                             wuffs_base__frame_config__overwrite_instead_of_blend(&fc)
                                                 ? WUFFS_BASE__PIXEL_BLEND__SRC
                                                 : WUFFS_BASE__PIXEL_BLEND__SRC_OVER,
                                             wuffs_base__make_slice_u8(g.work, workLen), NULL);
        // Counted before the status is checked, so two whole frames and a third that breaks off in
        // its pixels give 3.
        ++frames;
        if (s.repr)
            break;
    }
done:
    // Only the decoder goes; the buffers in g stay until a call with null data.
    free(dec);
    return frames;
}
