// The host's Display over an SDL2 renderer: surfaces in memory (the
// reference host's allocator, safe from the loader thread), handles as
// textures in the surface's own pixel format, draws through SDL_RenderCopy.
//
// Draw state: the scale is applied about the picture's top-left corner (the
// library already spaces a path image's tiles by the scaled tile size); the
// rotation is in degrees, clockwise, about the draw origin, a point on the
// screen, so the tiles of one image turn together. The origin does nothing
// while the rotation is 0.
//
// Blend codes (the low bits of the draw flags; 1024 and 2048 only say that
// the scale or the rotation is in force):
//   0  alpha blend          SDL_BLENDMODE_BLEND
//   16 additive             SDL_BLENDMODE_ADD
//   48 modulate (multiply)  SDL_BLENDMODE_MOD
//   64 replace, no blending SDL_BLENDMODE_NONE
// and any other code draws as 0. The draw colour modulates colour and alpha.
#pragma once

#include <cstdint>
#include <map>

#include <SDL.h>

#include "Display.h"
#include "DrawFlags.h"
#include "refhost/RefHost.h" // TModule, as for the reference host's own modules

namespace resmod {

// The SDL pixel format of a direct surface attribute; SDL_PIXELFORMAT_UNKNOWN
// for the block formats and anything else.
uint32_t SdlFormatOf(int attrib);
SDL_BlendMode SdlBlendOf(int flags);

class SdlDisplay final : public TModule<Display> {
public:
    // The renderer stays the caller's and must outlive the display.
    explicit SdlDisplay(SDL_Renderer* renderer);
    ~SdlDisplay();
    void Destroy() override { delete this; }

    uint32_t CreateHandle(const TImage* surface) override;
    void UpdateHandle(uint32_t handle, int a, int b, const TImage* surface) override;
    void ReleaseHandle(uint32_t handle) override;
    void DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color) override;
    void SetDisplayOrigin(float x, float y) override;
    void SetDisplayScale(float sx, float sy) override;
    void SetDisplayRotation(float rotation) override;
    // Not native for blocks: the library decodes DXT surfaces.
    int GetNativeFormat() override { return 0; }
    TImage* CreateSurface(int width, int height, int attrib) override;
    void DestroySurface(TImage** surface) override;

    int LiveHandles() const { return static_cast<int>(m_handles.size()); }
    int LiveSurfaces() const { return m_surfaces.LiveSurfaces(); }
    SDL_Renderer* renderer() const { return m_renderer; }

private:
    struct Texture {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0, attrib = 0;
    };
    // A texture holding the surface's picture, reusing old when it fits.
    bool Upload(const TImage* surface, Texture* slot);

    SDL_Renderer* m_renderer;
    refhost::RefDisplay m_surfaces; // the allocator only
    std::map<uint32_t, Texture> m_handles;
    uint32_t m_nextHandle = 1;
    float m_scaleX = 1, m_scaleY = 1, m_originX = 0, m_originY = 0, m_rotation = 0;
};

} // namespace resmod
