// Images addressed by path: tiled animations drawn through display handles.
#pragma once

#include <cstdint>

#include "Surface.h"

class IImage {
public:
    virtual ~IImage() {}
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int GetNumFrame() = 0;
    virtual void DrawVisible(int x, int y, int frame, int rx, int ry, int rw, int rh) = 0;
    virtual void DrawFrame(int x, int y, PixelColor color, int frame) = 0;
    virtual void Draw(int x, int y, int frame) = 0;
    virtual bool UpdateTile(int index, int a, int b, TImage* surface) = 0;
    virtual PixelColor GetPixelColor(int x, int y, int frame) = 0;
    virtual void SetScale(float s) = 0;
    virtual void SetScaleXY(float sx, float sy) = 0;
    virtual void SetBlendMode(int mode) = 0;
    virtual void SetRotation(float r) = 0;
    virtual void SetOrigin(int a, int b) = 0;
    virtual void Release() = 0;
    virtual void ForceRelease() = 0;
    virtual void DrawFrameFlags(int x, int y, int nFrame, int flags, PixelColor color) = 0;
    virtual void SetFrames(const TImageAni* rec) = 0;
    virtual TImageAni* GetAnimation() = 0;
    virtual void StampImage(int x, int y, IImage* src, int mode, int border, float scaleX, float scaleY, float alpha) = 0;
    virtual uint32_t GetRawPixel(int x, int y, int frame) = 0;
    virtual void SetRawPixel(int x, int y, int frame, uint32_t value) = 0;
    virtual void MakeGray(const TImage* src, TImage* dst) = 0;
};
