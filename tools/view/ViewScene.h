// What `resmod view` shows, drawn only through a Display: the images of a
// resource tree in a grid of cells, animated, or one of them full size. It
// uses the library as a game's frame loop does: ID images are queued with
// RequestImage when their cell comes into view and released when it leaves,
// path images are made when first seen, .gsa files stream through
// DrawVisible in the full view, and Update runs every frame, so idle images
// leave the cache behind the scenes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Display.h"
#include "IImage.h"
#include "IImageLib.h"
#include "LibHost.h"
#include "Picture.h"

namespace resmod {

// One image of the tree: an ID image (id not 0) or a path image.
struct ViewEntry {
    unsigned id = 0;
    std::string path; // relative to the tree
};

// The frame files whose name gives an ID, by type and ID, then the .gsa and
// GIF files by path. Names are relative to root, with '/'.
std::vector<ViewEntry> ScanTree(const LibExports& api, const std::string& root);

enum class ViewKey { Left, Right, Up, Down, Enter, Back, Direction, Pause, Step, ZoomIn, ZoomOut, Rotate, Gray, Quit };

struct ViewLayout {
    int width = 640;
    int height = 480;
    int cellWidth = 128;
    int cellHeight = 112;
    static constexpr int kStatusHeight = 16;
    int Columns() const { return width / cellWidth > 0 ? width / cellWidth : 1; }
    int Rows() const { return (height - kStatusHeight) / cellHeight > 0 ? (height - kStatusHeight) / cellHeight : 1; }
};

constexpr uint32_t kViewFrameMs = 100; // one animation frame of every image

class ViewScene {
public:
    // clock: the viewer's milliseconds, which Frame is given too; path-image
    // load times are measured on it.
    ViewScene(IImageLib* lib, Display* display, const LibExports& api, std::vector<ViewEntry> entries,
              ViewLayout layout, std::function<uint32_t()> clock);
    ~ViewScene();
    ViewScene(const ViewScene&) = delete;
    ViewScene& operator=(const ViewScene&) = delete;

    void Key(ViewKey key);
    // Every frame waits for the images it has asked for (an immediate load
    // each) before drawing: the pictures of a scripted run then depend on
    // the frames and keys only.
    void SetSettle(bool settle) { m_settle = settle; }
    // One frame at now (milliseconds on the viewer's clock): requests and
    // releases for what is in view, the library's Update, then every draw.
    void Frame(uint32_t now);
    // Every image in view has its picture (none shows the placeholder).
    bool Complete() const;
    bool Quit() const { return m_quit; }
    const std::string& Status() const { return m_status; }
    // Images of the tree the library holds now (reference count above 0).
    int CachedCount() const;

private:
    struct Cell {
        ViewEntry entry;
        int dir = 0;
        bool gray = false;
        // ID images: asked for, held (one reference), given up on.
        bool requested = false, held = false, failed = false;
        uint32_t askedAt = 0;
        int loadMs = -1;
        std::map<uint64_t, uint32_t> frameHandles; // (dir, frame) -> handle
        // Path images: the plain and gray objects, and the streaming one of
        // the full view.
        IImage* image = nullptr;
        IImage* grayImage = nullptr;
        IImage* streamImage = nullptr;
        uint32_t label = 0;
    };

    void Track(uint32_t now);
    void Settle();
    void Hold(Cell& c, uint32_t now);
    void Drop(Cell& c);
    bool InView(size_t index) const;
    IImage* PathImage(Cell& c, bool stream);
    uint32_t FrameHandle(Cell& c, int dir, int frame);
    int FrameCount(Cell& c);
    void DrawCell(size_t index, int x, int y);
    void DrawFull(Cell& c);
    void DrawIdFrame(Cell& c, int ax, int ay, float zoom, float rotation);
    void DrawStatus();
    uint32_t TextHandle(const std::string& text, Rgba colour, uint32_t reuse);
    uint32_t PictureHandle(const Picture& p, uint32_t reuse);
    void Plain(int x, int y, uint32_t handle);

    IImageLib* m_lib;
    Display* m_display;
    LibExports m_api;
    ViewLayout m_layout;
    std::function<uint32_t()> m_clockFn;
    std::vector<Cell> m_cells;
    size_t m_selected = 0;
    int m_topRow = 0;
    bool m_full = false;
    bool m_paused = false;
    bool m_quit = false;
    bool m_settle = false;
    float m_zoom = 1;
    float m_rotation = 0;
    int m_panX = 0, m_panY = 0;
    uint32_t m_clock = 0;     // animation time, stopped while paused
    uint32_t m_lastNow = 0;
    bool m_started = false;
    uint32_t m_now = 0;
    std::string m_status;
    uint32_t m_background = 0, m_placeholder = 0, m_selection = 0, m_statusHandle = 0;
    std::string m_statusShown;
};

} // namespace resmod
