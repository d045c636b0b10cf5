/**
 * @file
 * The host's Display module as the library uses it. Display is a module of the
 * host: its face found by IModuleManager::FindModule("Display") is this class.
 * The host implements it; only the operations listed are ever called.
 */
#pragma once

#include <cstdint>

#include "IModule.h"
#include "Surface.h"

/// Pixel surfaces and the pictures drawn from them. Found by the image library
/// at its start event and kept until it is destroyed; a path image keeps the
/// pointer it was created with. The surface operations and GetNativeFormat come
/// from the host thread and the loader thread at overlapping times and must be
/// safe from both; the handle and draw operations come from the host thread.
class Display : public IModule {
public:
    /// [slot 17] A nonzero handle that draws a copy of the surface, 0 on failure; the surface stays the caller's.
    virtual uint32_t CreateHandle(const TImage* surface) = 0;
    /// [slot 18] Refreshes the picture of the handle from the surface; a, b: tile column and row.
    virtual void UpdateHandle(uint32_t handle, int a, int b, const TImage* surface) = 0;
    /// [slot 19] Frees the handle.
    virtual void ReleaseHandle(uint32_t handle) = 0;
    /// [slot 20] Draws the picture with its top-left corner at x, y; color by value (255, 255, 255, 255
    /// for a plain draw). flags: a blend code (below), +1024 when the draw scale is not (1, 1), +2048
    /// when the rotation is not 0; DrawFrameFlags passes the caller's own flags instead of a code.
    ///
    /// Blend codes, from IImage::SetBlendMode 0, 1, 2, 3 (any other mode gives 0); what they do is
    /// the Display's to choose, and the game means: 0 alpha blend (normal), 16 additive, 48 modulate
    /// (multiply by the picture), 64 replace (no blending). The viewer of resmod maps them to SDL's
    /// BLEND, ADD, MOD and NONE.
    virtual void DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color) = 0;
    /// [slot 21] Draw origin of later draws.
    virtual void SetDisplayOrigin(float x, float y) = 0;
    /// [slot 22] Draw scale of later draws.
    virtual void SetDisplayScale(float sx, float sy) = 0;
    /// [slot 23] Draw rotation of later draws.
    virtual void SetDisplayRotation(float rotation) = 0;
    /// [slot 24] 3 or 5: block-format surfaces are taken as they are; any other value: decoded. Both threads.
    virtual int GetNativeFormat() = 0;
    /// [slot 25] A new surface, head filled (w, h, pitch, attrib), h x pitch bytes writable, or null. Both threads.
    virtual TImage* CreateSurface(int width, int height, int attrib) = 0;
    /// [slot 26] Frees *surface (made by CreateSurface) and sets *surface to null. Both threads.
    virtual void DestroySurface(TImage** surface) = 0;
};
