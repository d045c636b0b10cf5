// A software renderer drawing into an ARGB8888 surface in memory: SDL with
// no video driver, for comparing pictures.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Pairs an in-memory surface with a renderer that draws into it, so a test can draw through SDL
// and then read the pixels back with Rgba. The constructor clears the surface to transparent
// black. Either pointer stays null if SDL fails, so check renderer before drawing or calling Rgba.
struct SoftwareTarget {
    int w, h;
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    SoftwareTarget(int width, int height) : w(width), h(height)
    {
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface)
            renderer = SDL_CreateSoftwareRenderer(surface);
        if (renderer) {
            SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
            SDL_RenderClear(renderer);
        }
    }
    ~SoftwareTarget()
    {
        // The renderer draws into the surface, so it has to go first.
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (surface)
            SDL_FreeSurface(surface);
    }
    SoftwareTarget(const SoftwareTarget&) = delete;
    SoftwareTarget& operator=(const SoftwareTarget&) = delete;
    // r, g, b, a bytes, rows top down.
    std::vector<uint8_t> Rgba() const
    {
        std::vector<uint8_t> out(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v;
                // Rows are stepped by pitch, since SDL may pad them beyond w * 4 bytes.
                std::memcpy(&v, static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
                uint8_t* o = &out[(size_t(y) * w + x) * 4];
                // For example, 0x80402010 comes out as 0x40, 0x20, 0x10, 0x80.
                o[0] = uint8_t(v >> 16);
                o[1] = uint8_t(v >> 8);
                o[2] = uint8_t(v);
                o[3] = uint8_t(v >> 24);
            }
        return out;
    }
};
