// The path image: an image named by a file path (or handed over as GIF
// bytes), held as an animation record's geometry plus one display handle per
// tile. Created only through the four path-image factories.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "IImage.h"
#include "Surface.h"
#include "gif/Gif.h"
#include "ani/TileGrid.h"

class Display;
class IVFileStream;

struct ImageRect {
    int32_t x;
    int32_t y;
    int32_t w;
    int32_t h;
};

class CImage final : public IImage {
public:
    // Zeroed fields, m_nRef 1, entered into g_IImageSet with the current tick.
    CImage();
    ~CImage() override;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    int GetWidth() override;
    int GetHeight() override;
    int GetNumFrame() override;
    void DrawVisible(int x, int y, int frame, int rx, int ry, int rw, int rh) override;
    void DrawFrame(int x, int y, PixelColor color, int frame) override;
    void Draw(int x, int y, int frame) override;
    bool UpdateTile(int index, int a, int b, TImage* surface) override;
    PixelColor GetPixelColor(int x, int y, int frame) override;
    void SetScale(float s) override;
    void SetScaleXY(float sx, float sy) override;
    void SetBlendMode(int mode) override;
    void SetRotation(float r) override;
    void SetOrigin(int a, int b) override;
    void Release() override;
    void ForceRelease() override;
    void DrawFrameFlags(int x, int y, int nFrame, int flags, PixelColor color) override;
    void SetFrames(const TImageAni* rec) override;
    TImageAni* GetAnimation() override;
    void StampImage(int x, int y, IImage* src, int mode, int border, float scaleX, float scaleY, float alpha) override;
    uint32_t GetRawPixel(int x, int y, int frame) override;
    void SetRawPixel(int x, int y, int frame, uint32_t value) override;
    void MakeGray(const TImage* src, TImage* dst) override;

    // Geometry from rec; with create, also the handles of every present tile.
    // False when there is no memory for the handle table (nothing changed).
    bool BuildHandles(const TImageAni* rec, bool create);
    // Marks the image as used and makes its handles again when unloaded.
    void EnsureLoaded();
    void Unload();
    // The housekeeping's hook for an idle image: true (after dropping the
    // handles) for a reloadable image, false for any other.
    bool UnloadIfReloadable();
    // Handles for the tiles of columns c0..c1 and rows r0..r1 of frame 0,
    // made in the order of tilegrid::VisitTiles.
    void CreateRegionHandles(const TImageAni* rec, int c0, int r0, int c1, int r1);

    bool LoadByPath(Display* pDisplay, const char* path, int bGray, int bStream, int bKeepAni);
    bool LoadGrayByPath(Display* pDisplay, const char* path, int percent);
    bool LoadByData(Display* pDisplay, const void* data, int len, int bKeepAni);
    bool LoadStaticByData(Display* pDisplay, const void* data, int len);

    // Moves each colour of src percent per cent toward gray into the
    // format-1 surface dst of the same size.
    static void BlendToGray(const TImage* src, TImage* dst, int percent);

    // Teardown of an image whose load failed: no registry step, no count check.
    void DestroyFailed();

    // Read access for the image library (housekeeping, dump) and tests.
    bool IsLoaded() const { return m_bLoaded; }
    bool IsReloadable() const { return m_bReloadable; }
    bool KeepsPictures() const { return m_pKept != nullptr; }
    bool IsStream() const { return m_bStream; }
    bool IsStreamDone() const { return m_bStreamDone; }
    bool KeepsAni() const { return m_bKeepAni; }
    int RefCount() const { return m_nRef; }
    const std::vector<uint32_t>& Handles() const { return m_ImgHandles; }
    const std::string& Path() const { return m_strPath; }
    IVFileStream* File() const { return m_pFile; }

    // Adds the reference a registry hit hands out.
    void AddRef() { ++m_nRef; }

private:
    void CopyGeometry(const TImageAni* rec);
    // The same for a range as the region read takes it, so that the tiles it
    // reads are the ones that get handles.
    void CreateRegionHandles(const TImageAni* rec, const tilegrid::TileRange& range);
    void ReleaseAllHandles();
    void Teardown();
    void DrawFrameWith(int x, int y, int frame, int flags, PixelColor color, int indexLine);
    // DrawFrame after its EnsureLoaded.
    void DrawFrameLoaded(int x, int y, PixelColor color, int frame);
    // n entries; the handles of entries beyond n are released.
    bool ResizeHandles(int64_t n);
    // Replaces the record's first tile by its gray 4444 version.
    void GrayFirstTile(TImageAni* rec);
    // The surface holding pixel (x, y) of a pixel operation, or null.
    TImage* PixelSurface(int x, int y, int frame);
    bool MakeTempGif(const void* data, int len, std::string* name);

    std::vector<uint32_t> m_ImgHandles;
    int32_t m_nCols;
    int32_t m_nRows;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nTileWidth;
    int32_t m_nTileHeight;
    int32_t m_nFrames;
    Display* m_pDisplay;
    bool m_bStream;
    bool m_bStreamDone;
    IVFileStream* m_pFile;
    std::string m_strPath;
    bool m_bKeepAni;
    TImageAni* m_pAni;
    ImageRect m_rcLast;
    bool m_bGrayFirst;
    bool m_bLoaded;
    bool m_bReloadable;
    int32_t m_nRef;
    // A reloadable GIF image's pictures from its creation, kept until its
    // first use makes its handles from them (or the housekeeping finds it
    // idle, or it ends), so that the file is decoded once.
    GifKept* m_pKept = nullptr;
};

// The draw state shared by every path image.
struct ImageDrawState {
    float scaleX;
    float scaleY;
    float rotation;
    int32_t blendMode;
    int32_t originA;
    int32_t originB;
    int32_t streamCountdown;
};

constexpr int32_t kStreamCountdown = 58;

// The temporary file through which the bytes at `data` are read as a GIF:
// the temporary directory (".\\" without one) and "tamblo_%08d.gif" with the
// low 32 bits of the address as a signed number.
std::string TempGifName(const void* data);

ImageDrawState& GetImageDrawState();
// Back to the values the library starts with (tests only).
void ResetImageDrawState();
