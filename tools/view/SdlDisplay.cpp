/*
 * Turns surfaces in memory into static SDL textures and draw calls into renderer copies. Upload
 * copies a surface's pixels into a texture, which a map keeps under a nonzero handle until that
 * handle is released. DrawHandle then draws the texture with the scale, rotation and origin set
 * last. This draw state belongs to the display and not to a handle, so it stays in force for later
 * draws until it is set again.
 */
#include "SdlDisplay.h"

namespace resmod {
namespace {

// The library's direct formats, as 16- or 32-bit values in little-endian
// order: 1555 is a:15 r:10-14 g:5-9 b:0-4, 4444 is a:12-15 r:8-11 g:4-7
// b:0-3, 8888 is the bytes b, g, r, a (the value a:24 r:16 g:8 b:0). SDL's
// packed formats are values in the machine's order, so they match on the
// little-endian machines the game runs on.
static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN, "surface pixels are little-endian values");

struct FormatRow {
    int attrib;
    uint32_t sdl;
};
constexpr FormatRow kFormats[] = {
    {kAttrib1555, SDL_PIXELFORMAT_ARGB1555},
    {kAttrib4444, SDL_PIXELFORMAT_ARGB4444},
    {kAttrib8888, SDL_PIXELFORMAT_ARGB8888},
};
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == kAttrib8888 + 1, "one row per direct format");

struct BlendRow {
    int code;
    SDL_BlendMode mode;
};
constexpr BlendRow kBlends[] = {
    {0, SDL_BLENDMODE_BLEND},
    {16, SDL_BLENDMODE_ADD},
    {48, SDL_BLENDMODE_MOD},
    {64, SDL_BLENDMODE_NONE},
};

} // namespace

uint32_t SdlFormatOf(int attrib)
{
    for (const FormatRow& r : kFormats)
        if (r.attrib == attrib)
            return r.sdl;
    return SDL_PIXELFORMAT_UNKNOWN;
}

SDL_BlendMode SdlBlendOf(int flags)
{
    // The two state bits do not choose a blend mode, so they are cleared first: 1040 (1024 + 16)
    // is looked up as 16, additive.
    const int code = flags & ~(kDrawScaled | kDrawRotated);
    for (const BlendRow& r : kBlends)
        if (r.code == code)
            return r.mode;
    return SDL_BLENDMODE_BLEND;
}

SdlDisplay::SdlDisplay(SDL_Renderer* renderer) : m_renderer(renderer) {}

SdlDisplay::~SdlDisplay()
{
    for (auto& h : m_handles)
        SDL_DestroyTexture(h.second.texture);
}

TImage* SdlDisplay::CreateSurface(int width, int height, int attrib)
{
    return m_surfaces.CreateSurface(width, height, attrib);
}

void SdlDisplay::DestroySurface(TImage** surface) { m_surfaces.DestroySurface(surface); }

bool SdlDisplay::Upload(const TImage* s, Texture* slot)
{
    if (!s || s->w <= 0 || s->h <= 0)
        return false;
    const uint32_t format = SdlFormatOf(s->attrib);
    // A row must hold all its pixels: 10 pixels of 4 bytes need a pitch of at least 40. A larger
    // pitch is fine, because SDL gets the pitch with the pixels.
    if (format == SDL_PIXELFORMAT_UNKNOWN || s->pitch < s->w * int(SDL_BYTESPERPIXEL(format)))
        return false;
    // The new texture is made before the old one is destroyed, so a failed creation leaves the
    // slot with its old picture.
    if (!slot->texture || slot->w != s->w || slot->h != s->h || slot->attrib != s->attrib) {
        SDL_Texture* t = SDL_CreateTexture(m_renderer, format, SDL_TEXTUREACCESS_STATIC, s->w, s->h);
        if (!t)
            return false;
        if (slot->texture)
            SDL_DestroyTexture(slot->texture);
        *slot = Texture{t, s->w, s->h, s->attrib};
    }
    return SDL_UpdateTexture(slot->texture, nullptr, TImagePixels(s), s->pitch) == 0;
}

uint32_t SdlDisplay::CreateHandle(const TImage* surface)
{
    Texture t;
    if (!Upload(surface, &t)) {
        // The texture may have been created before its pixels failed to load, and nothing else
        // owns it yet.
        if (t.texture)
            SDL_DestroyTexture(t.texture);
        return 0;
    }
    const uint32_t handle = m_nextHandle++;
    m_handles[handle] = t;
    return handle;
}

void SdlDisplay::UpdateHandle(uint32_t handle, int, int, const TImage* surface)
{
    auto it = m_handles.find(handle);
    if (it != m_handles.end())
        Upload(surface, &it->second);
}

void SdlDisplay::ReleaseHandle(uint32_t handle)
{
    auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return;
    SDL_DestroyTexture(it->second.texture);
    m_handles.erase(it);
}

void SdlDisplay::DrawHandle(int x, int y, uint32_t handle, int flags, PixelColor color)
{
    auto it = m_handles.find(handle);
    if (it == m_handles.end() || !(m_scaleX > 0) || !(m_scaleY > 0))
        return;
    const Texture& t = it->second;
    // Colour, alpha and blend mode stay with the texture, so each draw sets all three again.
    SDL_SetTextureColorMod(t.texture, color.r, color.g, color.b);
    SDL_SetTextureAlphaMod(t.texture, color.a);
    SDL_SetTextureBlendMode(t.texture, SdlBlendOf(flags));
    // Whole pixels, as the reference compositor covers them: the scaled
    // picture spans [x, x + w sx) rounded to the nearest pixel.
    const SDL_Rect dst{x, y, int(t.w * double(m_scaleX) + 0.5), int(t.h * double(m_scaleY) + 0.5)};
    if (m_rotation == 0.0f) {
        SDL_RenderCopy(m_renderer, t.texture, nullptr, &dst);
        return;
    }
    // SDL counts the pivot from the top-left corner of dst, not of the screen: an origin at 400
    // and a picture at x 368 give 32. It may lie outside the picture.
    const SDL_Point pivot{int(m_originX) - x, int(m_originY) - y};
    SDL_RenderCopyEx(m_renderer, t.texture, nullptr, &dst, m_rotation, &pivot, SDL_FLIP_NONE);
}

void SdlDisplay::SetDisplayOrigin(float x, float y)
{
    m_originX = x;
    m_originY = y;
}

void SdlDisplay::SetDisplayScale(float sx, float sy)
{
    m_scaleX = sx;
    m_scaleY = sy;
}

void SdlDisplay::SetDisplayRotation(float rotation) { m_rotation = rotation; }

} // namespace resmod
