// The host's Display module as the library uses it. Display is a module of the
// host: its face found by IModuleManager::FindModule("Display") is this class.
#pragma once

#include <cstdint>

#include "IModule.h"
#include "Surface.h"

class Display : public IModule {
public:
    // A nonzero handle that draws a copy of the surface; 0 on failure.
    virtual uint32_t CreateHandle(const TImage* surface) = 0;
    virtual void UpdateHandle(uint32_t handle, int a, int b, const TImage* surface) = 0;
    virtual void ReleaseHandle(uint32_t handle) = 0;
    virtual void DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color) = 0;
    virtual void SetDisplayOrigin(float x, float y) = 0;
    virtual void SetDisplayScale(float sx, float sy) = 0;
    virtual void SetDisplayRotation(float rotation) = 0;
    // 3 and 5 mean the display takes block-format surfaces as they are.
    virtual int GetNativeFormat() = 0;
    // Safe from the host thread and the loader thread at once.
    virtual TImage* CreateSurface(int width, int height, int attrib) = 0;
    virtual void DestroySurface(TImage** surface) = 0;
};
