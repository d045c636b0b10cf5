// An RGBA picture in memory (bytes r, g, b, a per pixel, rows top down): what
// the sample generator draws, what PNG files hold and what a render gives.
#pragma once

#include <cstdint>
#include <vector>

namespace resmod {

struct Rgba {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const Rgba& o) const { return !(*this == o); }
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

struct Picture {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> px; // w x h x 4

    Picture() = default;
    Picture(int width, int height, Rgba fill = kClear);

    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    Rgba Get(int x, int y) const;
    void Set(int x, int y, Rgba c); // ignores pixels outside
    void Fill(int x, int y, int fw, int fh, Rgba c);
    // Copies src with its top-left corner at (x, y), clipped; replaces pixels.
    void Blit(const Picture& src, int x, int y);
};

// A filled disc and a ring of thickness t, for recognisable shapes.
void FillDisc(Picture& p, double cx, double cy, double r, Rgba c);
void FillRing(Picture& p, double cx, double cy, double r, double t, Rgba c);

// The 5x7 bitmap font: digits, capital letters and " .-_x/:#()". Each cell is
// scale x scale pixels; glyphs advance by 6 cells. Lower-case letters draw as
// capitals; unknown characters as a box.
int TextWidth(const char* text, int scale);
constexpr int kFontHeight = 7;
void DrawText(Picture& p, int x, int y, const char* text, int scale, Rgba c);
// Whether cell (cx, cy) of glyph ch is set (tests and block pictures).
bool GlyphCell(char ch, int cx, int cy);

} // namespace resmod
