/**
 * @file
 * Images addressed by path: tiled animations drawn through display handles.
 */
#pragma once

#include <cstdint>

#include "RM2Api.h"
#include "Surface.h"

class Display;

/// An image by path: the frames of a .gsa or GIF file as Display handles,
/// shared per path and counted per user. Made by the CreateIImageBy*
/// factories; host thread only.
class IImage {
public:
    /// [slots 0-1] The destructor; GCC gives a virtual destructor two entries (complete and
    /// deleting). Hosts end an image with Release or ForceRelease, never with delete.
    virtual ~IImage() {}
    /// [slot 2] Width of one frame in pixels.
    virtual int GetWidth() = 0;
    /// [slot 3] Height of one frame in pixels.
    virtual int GetHeight() = 0;
    /// [slot 4] Number of frames.
    virtual int GetNumFrame() = 0;
    /// [slot 5] Streams in the tiles under the rectangle rx, ry, rw, rh, then Draw(x, y, frame).
    virtual void DrawVisible(int x, int y, int frame, int rx, int ry, int rw, int rh) = 0;
    /// [slot 6] Draws frame at x, y with the blend mode's code and the colour.
    virtual void DrawFrame(int x, int y, PixelColor color, int frame) = 0;
    /// [slot 7] DrawFrame with the colour 255, 255, 255, 255.
    virtual void Draw(int x, int y, int frame) = 0;
    /// [slot 8] Refreshes tile index from the surface (the caller keeps it); a, b go to Display::UpdateHandle.
    virtual bool UpdateTile(int index, int a, int b, TImage* surface) = 0;
    /// [slot 9] The colour of the pixel x, y of frame.
    virtual PixelColor GetPixelColor(int x, int y, int frame) = 0;
    /// [slot 10] SetScaleXY(s, s).
    virtual void SetScale(float s) = 0;
    /// [slot 11] Draw scale of every path image (shared draw state).
    virtual void SetScaleXY(float sx, float sy) = 0;
    /// [slot 12] Blend mode of every path image (shared draw state): 0, 1, 2, 3 draw with the
    /// Display blend codes 0, 16, 48, 64 (see Display::DrawHandle), any other mode with 0.
    virtual void SetBlendMode(int mode) = 0;
    /// [slot 13] Draw rotation of every path image (shared draw state).
    virtual void SetRotation(float r) = 0;
    /// [slot 14] Draw origin of every path image (shared draw state).
    virtual void SetOrigin(int a, int b) = 0;
    /// [slot 15] Gives back one reference; the last one destroys the image.
    virtual void Release() = 0;
    /// [slot 16] Destroys the image whatever its count; every pointer to it is dead afterwards.
    virtual void ForceRelease() = 0;
    /// [slot 17] Draws frame at x, y with the caller's Display flags and the colour.
    virtual void DrawFrameFlags(int x, int y, int nFrame, int flags, PixelColor color) = 0;
    /// [slot 18] Takes geometry and tile pictures from the record; the record stays the caller's.
    virtual void SetFrames(const TImageAni* rec) = 0;
    /// [slot 19] The kept animation record, or null; it stays the image's.
    virtual TImageAni* GetAnimation() = 0;
    /// [slot 20] Draws src into this image's pixels (mode, border, scale, alpha).
    virtual void StampImage(int x, int y, IImage* src, int mode, int border, float scaleX, float scaleY, float alpha) = 0;
    /// [slot 21] The stored pixel value at x, y of frame.
    virtual uint32_t GetRawPixel(int x, int y, int frame) = 0;
    /// [slot 22] Writes a stored pixel value at x, y of frame.
    virtual void SetRawPixel(int x, int y, int frame, uint32_t value) = 0;
    /// [slot 23] Writes a gray copy of src into dst; both stay the caller's.
    virtual void MakeGray(const TImage* src, TImage* dst) = 0;
};

// Path-image factories: an IImage drawn through pDisplay (which must outlive
// it), or null; the caller ends it with Release. Images by path are shared
// per path and counted.
/// A .gsa or .gif file; bStream streams .gsa tiles on demand, bKeepAni keeps the record in memory.
RM2_API IImage* RM2_CALL CreateIImageByPath(Display* pDisplay, const char* path, int bGray, int bStream, int bKeepAni);
/// The file with its colours moved percent per cent toward gray.
RM2_API IImage* RM2_CALL CreateGrayIImageByPath(Display* pDisplay, const char* path, int percent);
/// A GIF file in memory (len bytes at data, read at once); nIgnored is not read.
RM2_API IImage* RM2_CALL CreateIImageByData(Display* pDisplay, const void* data, int len, int nIgnored, int bKeepAni);
/// A one-image GIF of at most 256 x 256 pixels in memory, through the static GIF cache.
RM2_API IImage* RM2_CALL CreateStaticIImageByData(Display* pDisplay, const void* data, int len);
