// The host's Display module as the library uses it. Display is a module of the
// host: its face found by IModuleManager::FindModule("Display") is this class.
// The host implements it; only the operations listed are ever called.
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
    /// [slot 20] Draws the picture at x, y; flags: blend code, +1024 scaled, +2048 rotated; color by value.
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
