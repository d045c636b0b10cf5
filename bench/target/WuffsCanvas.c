/* The floor of any GIF reader: Wuffs decoding every frame of a GIF into one
 * BGRA canvas, each frame's disposal applied before the next, no tiles. The
 * decoder, the canvas and the work buffer are kept across calls (warm
 * memory), so that only the decoding is measured. Compiled as C. */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#define WUFFS_CONFIG__MODULE__LZW
#include "wuffs-v0.3.c"

#include "WuffsCanvas.h"

#include <stdlib.h>
#include <string.h>

/* Decodes a whole GIF from memory, drawing each frame over what the last one left, and returns the
   frame count with a small checksum. WuffsCanvasDecode sets the decoder up anew on each call,
   sizes the buffers through Grow, then loops over frame config, pixels and disposal. The buffers
   live in this one static record and are never given back, so calls must not overlap. */
static struct {
    wuffs_gif__decoder* decoder;
    uint8_t* canvas;
    size_t canvasBytes;
    uint8_t* saved;
    uint8_t* work;
    size_t workBytes;
} g_warm;

/* Keeps a block that is already big enough, so capacity never shrinks: with 400 bytes held, a need
   of 100 returns the same block. Growing frees first and does not carry the old contents over. A
   need of 0 still allocates one byte, so null means only failure. */
static void* Grow(uint8_t** p, size_t* have, size_t need)
{
    if (*p && need <= *have)
        return *p;
    free(*p);
    *p = (uint8_t*)malloc(need ? need : 1);
    *have = *p ? need : 0;
    return *p;
}

/* The max edges are exclusive: x from 2 to 5 clears 3 pixels, 12 bytes, per row. */
static void ClearRect(uint8_t* canvas, uint32_t pitch, wuffs_base__rect_ie_u32 r)
{
    for (uint32_t y = r.min_incl_y; y < r.max_excl_y; ++y)
        memset(canvas + (size_t)y * pitch + (size_t)r.min_incl_x * 4, 0, (size_t)(r.max_excl_x - r.min_incl_x) * 4);
}

int WuffsCanvasDecode(const uint8_t* data, size_t size, uint32_t* checksum)
{
    if (!g_warm.decoder) {
        g_warm.decoder = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
        if (!g_warm.decoder)
            return -1;
    }
    wuffs_gif__decoder* dec = g_warm.decoder;
    wuffs_base__status st = wuffs_gif__decoder__initialize(dec, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                                           WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    if (!wuffs_base__status__is_ok(&st))
        return -1;
    /* The final true marks the input as complete, so a cut-off file ends in an error status
       instead of waiting for more bytes. */
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)data, size, true);
    wuffs_base__image_config ic;
    st = wuffs_gif__decoder__decode_image_config(dec, &ic, &src);
    if (!wuffs_base__status__is_ok(&st))
        return -1;
    const uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg);
    const uint32_t h = wuffs_base__pixel_config__height(&ic.pixcfg);
    wuffs_base__pixel_config__set(&ic.pixcfg, WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL,
                                  WUFFS_BASE__PIXEL_SUBSAMPLING__NONE, w, h);
    const size_t bytes = (size_t)w * h * 4;
    size_t savedBytes = g_warm.canvasBytes;
    if (!Grow(&g_warm.canvas, &g_warm.canvasBytes, bytes))
        return -1;
    /* The capacity changes only when Grow replaced the canvas, so the saved copy is reallocated in
       step and can hold any canvas. */
    if (g_warm.canvasBytes != savedBytes) {
        free(g_warm.saved);
        g_warm.saved = (uint8_t*)malloc(g_warm.canvasBytes ? g_warm.canvasBytes : 1);
        if (!g_warm.saved)
            return -1;
    }
    memset(g_warm.canvas, 0, bytes);
    wuffs_base__pixel_buffer pb;
    st = wuffs_base__pixel_buffer__set_from_slice(&pb, &ic.pixcfg, wuffs_base__make_slice_u8(g_warm.canvas, bytes));
    if (!wuffs_base__status__is_ok(&st))
        return -1;
    const size_t workLen = (size_t)wuffs_gif__decoder__workbuf_len(dec).max_incl;
    if (!Grow(&g_warm.work, &g_warm.workBytes, workLen))
        return -1;

    int frames = 0;
    uint32_t sum = 0;
    for (;;) {
        wuffs_base__frame_config fc;
        st = wuffs_gif__decoder__decode_frame_config(dec, &fc, &src);
        if (st.repr == wuffs_base__note__end_of_data || !wuffs_base__status__is_ok(&st))
            break;
        const wuffs_base__rect_ie_u32 r = wuffs_base__frame_config__bounds(&fc);
        const uint8_t disposal = wuffs_base__frame_config__disposal(&fc);
        /* The copy must be taken before decode_frame, which draws straight into the canvas. */
        if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS)
            memcpy(g_warm.saved, g_warm.canvas, bytes);
        const wuffs_base__pixel_blend blend = wuffs_base__frame_config__overwrite_instead_of_blend(&fc)
                                                  ? WUFFS_BASE__PIXEL_BLEND__SRC
                                                  : WUFFS_BASE__PIXEL_BLEND__SRC_OVER;
        st = wuffs_gif__decoder__decode_frame(dec, &pb, &src, blend,
                                              wuffs_base__make_slice_u8(g_warm.work, workLen), NULL);
        /* Counted before the status check, so a frame that breaks off midway is included. */
        ++frames;
        /* Samples the first byte of the frame's top left pixel before disposal can wipe it. With w
           10 and a corner at (3, 2) that is offset 92; an empty rectangle has no pixel to read. */
        if (r.max_excl_x > r.min_incl_x && r.max_excl_y > r.min_incl_y)
            sum += g_warm.canvas[((size_t)r.min_incl_y * w + r.min_incl_x) * 4];
        if (!wuffs_base__status__is_ok(&st))
            break;
        if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_BACKGROUND)
            ClearRect(g_warm.canvas, w * 4, r);
        else if (disposal == WUFFS_BASE__ANIMATION_DISPOSAL__RESTORE_PREVIOUS)
            memcpy(g_warm.canvas, g_warm.saved, bytes);
    }
    *checksum += sum;
    return frames;
}
