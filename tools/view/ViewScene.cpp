/*
 * Shows the images of a tree as a grid of cells or one at full size, with a status line below.
 * ScanTree makes the entries; an ID of 0 marks a file opened by path, and nearly every method
 * branches on that. ID images are requested, held and dropped by Track as they enter and leave the
 * view, while path images are created when first drawn and kept. Key only changes state, and Frame
 * then advances the clock, settles what is held and draws, so drawing relies on Track having run
 * first. All animation follows the one m_clock, which stands still while paused.
 */
#include "ViewScene.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>

#include "Cli.h"
#include "DrawFlags.h"

namespace resmod {
namespace {

constexpr PixelColor kPlainColour{255, 255, 255, 255};
constexpr Rgba kBackground{24, 26, 34, 255};
constexpr Rgba kLabelColour{200, 200, 200, 255};
constexpr Rgba kSelectColour{255, 208, 64, 255};
constexpr Rgba kStatusBack{8, 8, 12, 255};
// A request that the loader has not answered after this long is given up.
constexpr uint32_t kGiveUpMs = 5000;
constexpr int kGrayPercent = 100;
// A cell's picture lies in the cell less a margin and the label's strip at
// its foot; a larger image is drawn smaller to fit.
constexpr int kCellMargin = 2;
// DrawCell takes this strip off the picture's room, and the placeholder's offset allows for the
// same 12 pixels.
constexpr int kLabelStrip = 12;

// The text cut to at most width pixels, its ending kept: "a_long_na..gif".
std::string FitLabel(const std::string& text, int width)
{
    if (TextWidth(text.c_str(), 1) <= width)
        return text;
    // The ending counts only if it has at most 8 characters with its dot; a dot further back is
    // treated as part of the name and nothing is kept.
    const size_t dot = text.rfind('.');
    const std::string tail = dot != std::string::npos && text.size() - dot <= 8 ? text.substr(dot) : "";
    std::string head = text.substr(0, text.size() - tail.size());
    while (!head.empty() && TextWidth((head + ".." + tail).c_str(), 1) > width)
        head.pop_back();
    std::string cut = head + ".." + tail;
    // Reached with work to do only when even ".." and the ending are too wide. Then the end is cut
    // as well, but one character stays however small the width is.
    while (cut.size() > 1 && TextWidth(cut.c_str(), 1) > width)
        cut.pop_back();
    return cut;
}

// The scale (at most 1) that fits w x h into aw x ah.
float FitScale(int64_t w, int64_t h, int aw, int ah)
{
    // An empty or negative size would divide by zero or flip the picture, so it counts as fitting.
    if (w <= 0 || h <= 0)
        return 1;
    // 200x100 into 100x80 gives min(1, 0.5, 0.8) = 0.5. The 1 keeps small images at their own
    // size.
    return std::min({1.0f, float(aw) / float(w), float(ah) / float(h)});
}

// Also turns backslashes into slashes, so that names from the library and from the file system
// compare equal. The cast is needed because tolower is undefined for negative char values.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = (c == '\\') ? '/' : char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const char* tail)
{
    const size_t n = std::char_traits<char>::length(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

bool IsAni(const std::string& path) { return EndsWith(Lower(path), ".gsa"); }

} // namespace

// Walks the tree and returns ID entries first, then path entries, with paths relative to root.
// Errors do not throw: a folder that cannot be walked ends the search, and what was found so far
// is returned. Files of other types are left out.
std::vector<ViewEntry> ScanTree(const LibExports& api, const std::string& root)
{
    namespace fs = std::filesystem;
    std::vector<ViewEntry> ids, paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const std::string rel = fs::relative(it->path(), root, ec).generic_string();
        const std::string low = Lower(rel);
        if (EndsWith(low, ".gso") || EndsWith(low, ".gsn")) {
            // Only a file that the library finds under its ID's own name.
            const unsigned id = IdFromFileName(api, rel);
            if (id && Lower(ImageFileName(api, id)) == low)
                ids.push_back({id, rel});
        } else if (EndsWith(low, ".gsa") || EndsWith(low, ".gif")) {
            paths.push_back({0, rel});
        }
    }
    // The type is bits 16 to 23 of the ID and is compared before the whole ID: 0x7F010001 (type 1)
    // comes before 0x01020005 (type 2). Directory order is unspecified, so without the sorts the
    // grid could differ between machines.
    std::sort(ids.begin(), ids.end(), [](const ViewEntry& a, const ViewEntry& b) {
        const unsigned ta = (a.id >> 16) & 0xFF, tb = (b.id >> 16) & 0xFF;
        return ta != tb ? ta < tb : a.id < b.id;
    });
    std::sort(paths.begin(), paths.end(), [](const ViewEntry& a, const ViewEntry& b) { return a.path < b.path; });
    ids.insert(ids.end(), paths.begin(), paths.end());
    return ids;
}

ViewScene::ViewScene(IImageLib* lib, Display* display, const LibExports& api, std::vector<ViewEntry> entries,
                     ViewLayout layout, std::function<uint32_t()> clock)
    : m_lib(lib), m_display(display), m_api(api), m_layout(layout), m_clockFn(std::move(clock))
{
    // The cells are made once and neither added nor removed later, so an index such as m_selected
    // stays valid for the scene's life.
    for (ViewEntry& e : entries) {
        Cell c;
        c.entry = std::move(e);
        m_cells.push_back(std::move(c));
    }
    m_background = PictureHandle(Picture(m_layout.width, m_layout.height, kBackground), 0);
    // A 40x40 box whose inner 36x36 fill leaves a border of 2 pixels. DrawCell and DrawFull centre
    // it with these sizes written out.
    Picture wait(40, 40, {60, 62, 72, 255});
    wait.Fill(2, 2, 36, 36, {36, 38, 46, 255});
    DrawText(wait, (40 - TextWidth("...", 2)) / 2, 14, "...", 2, kLabelColour);
    m_placeholder = PictureHandle(wait, 0);
    // Clear inside, so that only the 2 pixel border covers the cell when this is drawn over it.
    Picture frame(m_layout.cellWidth, m_layout.cellHeight, kClear);
    frame.Fill(0, 0, frame.w, 2, kSelectColour);
    frame.Fill(0, frame.h - 2, frame.w, 2, kSelectColour);
    frame.Fill(0, 0, 2, frame.h, kSelectColour);
    frame.Fill(frame.w - 2, 0, 2, frame.h, kSelectColour);
    m_selection = PictureHandle(frame, 0);
}

ViewScene::~ViewScene()
{
    // Drop gives back the frame handles and the library's references; images opened by path are
    // the scene's own and are released here. Both the library and the display must therefore
    // outlive the scene.
    for (Cell& c : m_cells) {
        Drop(c);
        for (IImage* img : {c.image, c.grayImage, c.streamImage})
            if (img)
                img->Release();
        if (c.label)
            m_display->ReleaseHandle(c.label);
    }
    for (uint32_t h : {m_background, m_placeholder, m_selection, m_statusHandle})
        if (h)
            m_display->ReleaseHandle(h);
}

// Copies the picture to a temporary surface and makes a display handle from it. With reuse 0 the
// caller gets a new handle to release; otherwise the given handle is updated and returned. If no
// surface can be made, reuse comes back unchanged, so a new picture gives 0, which Plain skips.
uint32_t ViewScene::PictureHandle(const Picture& p, uint32_t reuse)
{
    TImage* s = m_display->CreateSurface(p.w, p.h, kAttrib8888);
    if (!s)
        return reuse;
    uint8_t* out = TImagePixels(s);
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const uint8_t* in = &p.px[(size_t(y) * p.w + x) * 4];
            // Rows are stepped by the surface's pitch, which may be more than four bytes times the
            // width.
            uint8_t* o = out + size_t(y) * s->pitch + size_t(x) * 4; // b, g, r, a
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
            o[3] = in[3];
        }
    uint32_t h = reuse;
    if (reuse)
        m_display->UpdateHandle(reuse, 0, 0, s);
    else
        h = m_display->CreateHandle(s);
    m_display->DestroySurface(&s);
    return h;
}

uint32_t ViewScene::TextHandle(const std::string& text, Rgba colour, uint32_t reuse)
{
    // Empty text still gets a picture one pixel wide, as a surface of width 0 is no use.
    Picture p(std::max(1, TextWidth(text.c_str(), 1)), kFontHeight, kClear);
    DrawText(p, 0, 0, text.c_str(), 1, colour);
    return PictureHandle(p, reuse);
}

void ViewScene::Plain(int x, int y, uint32_t handle)
{
    if (handle)
        m_display->DrawHandle(x, y, handle, 0, kPlainColour);
}

bool ViewScene::InView(size_t index) const
{
    // In the full view only the selected cell counts, so entering it makes Track drop the other ID
    // images of the grid.
    if (m_full)
        return index == m_selected;
    const int row = int(index) / m_layout.Columns();
    return row >= m_topRow && row < m_topRow + m_layout.Rows();
}

// Called each frame for an ID cell in view until it is held or has failed. The first call checks
// that the image exists and notes the time; later calls ask again. A failed ID cell is not asked
// for again, even when it scrolls out and back.
void ViewScene::Hold(Cell& c, uint32_t now)
{
    if (c.held || c.failed)
        return;
    if (!c.requested) {
        if (!m_lib->IsImageExist(c.entry.id)) {
            c.failed = true;
            return;
        }
        c.requested = true;
        c.askedAt = now;
    }
    // 0 while the loader has not stored it yet; then one reference is ours.
    if (m_lib->RequestImage(c.entry.id) > 0) {
        c.held = true;
        // Measured from frame to frame, so it tells when the image was first seen ready, not the
        // exact load time.
        c.loadMs = int(now - c.askedAt);
    } else if (now - c.askedAt > kGiveUpMs) {
        c.failed = true;
    }
}

// Undoes Hold: one held reference is given back once. Calling it again is harmless because
// requested is then false.
void ViewScene::Drop(Cell& c)
{
    // These handles were made from the library's frame pictures, so they go before the image is
    // released.
    for (auto& h : c.frameHandles)
        m_display->ReleaseHandle(h.second);
    c.frameHandles.clear();
    if (!c.entry.id || !c.requested || c.failed)
        return;
    // A request still queued is withdrawn; one stored since the last ask is
    // taken and given back, so that the library's own reference stays.
    if (!c.held)
        m_lib->RequestImage(c.entry.id);
    m_lib->ReleaseImage(c.entry.id);
    // With both flags cleared, the next time in view starts a new request with its own time.
    c.held = c.requested = false;
}

// Path images are left alone here; they stay loaded when they scroll out of view.
void ViewScene::Track(uint32_t now)
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        Cell& c = m_cells[i];
        if (!c.entry.id)
            continue;
        if (InView(i))
            Hold(c, now);
        else if (c.requested)
            Drop(c);
    }
}

void ViewScene::Settle()
{
    // Must follow Track, which marks the cells in view as requested. A success counts as the same
    // held reference that Drop gives back. A failure leaves the cell waiting, and Hold tries again
    // next frame.
    for (Cell& c : m_cells)
        if (c.entry.id && c.requested && !c.held && !c.failed && m_lib->LoadImageImmediate(c.entry.id) > 0) {
            c.held = true;
            c.loadMs = int(m_now - c.askedAt);
        }
}

bool ViewScene::Complete() const
{
    for (size_t i = 0; i < m_cells.size(); ++i) {
        const Cell& c = m_cells[i];
        if (!InView(i) || c.failed)
            continue;
        // An ID cell is ready when held, a path cell when any of its three images exists. Failed
        // cells are passed over above, so that one bad file does not keep the scene incomplete for
        // good.
        if (c.entry.id ? !c.held : !(c.image || c.grayImage || c.streamImage))
            return false;
    }
    return true;
}

int ViewScene::CachedCount() const
{
    int n = 0;
    // Goes over the whole tree, not just the view, since the library can keep an image after the
    // scene has dropped it.
    for (const Cell& c : m_cells)
        if (c.entry.id && m_lib->GetImageRef(c.entry.id) > 0)
            ++n;
    return n;
}

IImage* ViewScene::PathImage(Cell& c, bool stream)
{
    // A reference to the member itself, so the creation below fills the cell. Gray takes
    // precedence over stream. An image already made is returned as it is; after a failure no new
    // try is made until the Gray key clears the flag.
    IImage*& slot = c.gray ? c.grayImage : (stream ? c.streamImage : c.image);
    if (slot || c.failed)
        return slot;
    const uint32_t start = m_clockFn();
    if (c.gray)
        slot = m_api.CreateGrayIImageByPath(m_display, c.entry.path.c_str(), kGrayPercent);
    else
        slot = m_api.CreateIImageByPath(m_display, c.entry.path.c_str(), 0, stream ? 1 : 0, 0);
    if (!slot)
        c.failed = true;
    c.loadMs = int(m_clockFn() - start);
    return slot;
}

uint32_t ViewScene::FrameHandle(Cell& c, int dir, int frame)
{
    // Direction in the upper half, frame in the lower: direction 2, frame 5 is 0x0000000200000005.
    // The casts to 32 bits keep a negative number from spilling into the other half.
    const uint64_t key = (uint64_t(uint32_t(dir)) << 32) | uint32_t(frame);
    auto it = c.frameHandles.find(key);
    if (it != c.frameHandles.end())
        return it->second;
    const IDFrameInfo* f = m_lib->GetImageFrame(c.entry.id, dir, frame);
    const uint32_t h = (f && f->pImage) ? m_display->CreateHandle(f->pImage) : 0;
    // A 0 is stored too, so a frame without a picture is looked up in the library only once until
    // Drop empties the map.
    c.frameHandles[key] = h;
    return h;
}

// Only reports on images that exist and creates none; 0 means there is nothing to draw yet.
int ViewScene::FrameCount(Cell& c)
{
    if (c.entry.id)
        return c.held ? m_lib->GetImageFramesPerDir(c.entry.id, c.dir) : 0;
    IImage* img = c.gray ? c.grayImage : (c.streamImage ? c.streamImage : c.image);
    return img ? img->GetNumFrame() : 0;
}

void ViewScene::DrawIdFrame(Cell& c, int ax, int ay, float zoom, float rotation)
{
    const int frames = FrameCount(c);
    if (frames <= 0)
        return;
    // Time as a number of frame steps, wrapped around: step 10 of a 4 frame image shows frame 2.
    // FrameCount was above 0, so the remainder is defined.
    const int frame = int((m_clock / kViewFrameMs) % uint32_t(frames));
    const IDFrameInfo* f = m_lib->GetImageFrame(c.entry.id, c.dir, frame);
    const uint32_t h = FrameHandle(c, c.dir, frame);
    if (!f || !h)
        return;
    // The same calls a path image makes for one frame.
    const int flags = (zoom != 1.0f ? kDrawScaled : 0) | (rotation != 0.0f ? kDrawRotated : 0);
    m_display->SetDisplayScale(zoom, zoom);
    m_display->SetDisplayRotation(rotation);
    m_display->SetDisplayOrigin(float(ax), float(ay));
    // The frame's offset from the anchor grows with the zoom: anchor 100, nLeft -20 and zoom 2
    // give x = 60.
    m_display->DrawHandle(ax + int(f->nLeft * zoom), ay + int(f->nTop * zoom), h, flags, kPlainColour);
    // The settings belong to the display, not to this call, so they are put back for whatever is
    // drawn next.
    m_display->SetDisplayScale(1, 1);
    m_display->SetDisplayRotation(0);
    m_display->SetDisplayOrigin(0, 0);
}

void ViewScene::DrawCell(size_t index, int x, int y)
{
    Cell& c = m_cells[index];
    const int cw = m_layout.cellWidth, ch = m_layout.cellHeight;
    // The picture's room: the cell less the margins and the label strip.
    const int aw = cw - 2 * kCellMargin, ah = ch - kCellMargin - kLabelStrip;
    bool drawn = false;
    if (c.entry.id) {
        if (c.held) {
            // The frames of the direction about the anchor at 5/8 of the
            // cell's height; when they leave the room, smaller and centred.
            int64_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
            // The box around all frames of the direction, not just the current one, so that scale
            // and position stay still while the image plays. The limits start inverted: with no
            // picture at all right > left is false and nothing is scaled. The sums are 64 bit so
            // that they cannot overflow.
            const int perDir = m_lib->GetImageFramesPerDir(c.entry.id, c.dir);
            for (int f = 0; f < perDir; ++f)
                if (const IDFrameInfo* fr = m_lib->GetImageFrame(c.entry.id, c.dir, f))
                    if (fr->pImage) {
                        left = std::min<int64_t>(left, fr->nLeft);
                        top = std::min<int64_t>(top, fr->nTop);
                        right = std::max<int64_t>(right, int64_t(fr->nLeft) + fr->pImage->w);
                        bottom = std::max<int64_t>(bottom, int64_t(fr->nTop) + fr->pImage->h);
                    }
            int ax = cw / 2, ay = ch * 5 / 8;
            float scale = 1;
            // In a cell 100 wide, a box from -80 to 80 about the anchor at 50 would start at -30,
            // left of the margin. Its 160 pixels then shrink into the 96 between the margins, at
            // scale 0.6 or less if the height needs it.
            if (right > left && (ax + left < kCellMargin || ax + right > cw - kCellMargin ||
                                 ay + top < kCellMargin || ay + bottom > kCellMargin + ah)) {
                scale = FitScale(right - left, bottom - top, aw, ah);
                // Moves the anchor so that the middle of the scaled box meets the middle of the
                // room. A box from 0 to 200 at 0.48 in a cell 100 wide gives 50 - 48 = 2, so it
                // spans 2 to 98.
                ax = int(cw / 2 - float(left + right) / 2 * scale);
                ay = int(kCellMargin + ah / 2 - float(top + bottom) / 2 * scale);
            }
            DrawIdFrame(c, x + ax, y + ay, scale, 0);
            drawn = true;
        }
    } else if (IImage* img = PathImage(c, false)) {
        const int frames = img->GetNumFrame();
        if (frames > 0) {
            const int w = img->GetWidth(), h = img->GetHeight();
            const float scale = FitScale(w, h, aw, ah);
            const int sw = int(w * scale), sh = int(h * scale);
            img->SetScale(scale);
            // Centred above the label strip, but not higher than the top margin.
            img->Draw(x + (cw - sw) / 2, y + std::max(kCellMargin, (ch - kLabelStrip - sh) / 2),
                      int((m_clock / kViewFrameMs) % uint32_t(frames)));
            img->SetScale(1);
            drawn = true;
        }
    }
    // 52 is the 40 pixel box plus the label strip. A failed cell gets no placeholder, only its
    // label.
    if (!drawn && !c.failed)
        Plain(x + (cw - 40) / 2, y + (ch - 52) / 2, m_placeholder);
    // Built after the picture, because PathImage may have just set failed, which turns the label
    // red. It is then kept until the Gray key releases it.
    if (!c.label) {
        std::string name = BaseName(c.entry.path);
        name = FitLabel(c.gray ? name + " GRAY" : name, cw - 8);
        c.label = TextHandle(name, c.failed ? Rgba{255, 96, 96, 255} : kLabelColour, 0);
    }
    Plain(x + 4, y + ch - 10, c.label);
    if (index == m_selected)
        Plain(x, y, m_selection);
}

void ViewScene::DrawFull(Cell& c)
{
    // The centre of the area above the status line, moved by the pan; zoom and rotation work about
    // this point.
    const int cx = m_layout.width / 2 + m_panX;
    const int cy = (m_layout.height - ViewLayout::kStatusHeight) / 2 + m_panY;
    if (c.entry.id) {
        if (!c.held) {
            Plain(cx - 20, cy - 20, m_placeholder);
            return;
        }
        const IDImageInfo* info = m_lib->GetImageInfo(c.entry.id);
        const int h = info ? info->nHeight : 0;
        // The anchor is put half the zoomed height below the centre: height 100 at zoom 2 lowers
        // it by 100 pixels. Without image info the height is 0 and the anchor lies at the centre.
        DrawIdFrame(c, cx, cy + int(h * m_zoom / 2), m_zoom, m_rotation);
        return;
    }
    // A .gsa file streams its tiles as they come into view.
    IImage* img = PathImage(c, IsAni(c.entry.path));
    if (!img) {
        if (!c.failed)
            Plain(cx - 20, cy - 20, m_placeholder);
        return;
    }
    const int w = img->GetWidth(), h = img->GetHeight(), frames = img->GetNumFrame();
    if (frames <= 0)
        return;
    const int x = cx - int(w * m_zoom / 2), y = cy - int(h * m_zoom / 2);
    // The part of the image on screen, in image pixels.
    const int viewH = m_layout.height - ViewLayout::kStatusHeight;
    // Screen edges turned back into image pixels, rounded outwards so that pixels partly on screen
    // are included, and clamped to the image. With x = -100, zoom 2 and a 640 wide window the
    // columns run from 50 to 370, if the image is that wide.
    const int rx = std::max(0, int(std::floor(-x / m_zoom))), ry = std::max(0, int(std::floor(-y / m_zoom)));
    const int rx1 = std::min(w, int(std::ceil((m_layout.width - x) / m_zoom)));
    const int ry1 = std::min(h, int(std::ceil((viewH - y) / m_zoom)));
    // A streaming image holds frame 0 only.
    const int frame = img == c.streamImage ? 0 : int((m_clock / kViewFrameMs) % uint32_t(frames));
    img->SetScale(m_zoom);
    img->SetRotation(m_rotation);
    img->SetOrigin(cx, cy);
    // An image panned right off the screen leaves an empty range and is not drawn.
    if (rx1 > rx && ry1 > ry)
        img->DrawVisible(x, y, frame, rx, ry, rx1 - rx, ry1 - ry);
    img->SetScale(1);
    img->SetRotation(0);
    img->SetOrigin(0, 0);
}

void ViewScene::DrawStatus()
{
    if (m_cells.empty())
        return;
    const Cell& c = m_cells[m_selected];
    std::string s;
    // These stay 0 while nothing is loaded, and the line then reads FRAME 0/0 and 0x0. Nothing is
    // loaded for the status line itself.
    int frames = 0, w = 0, h = 0;
    if (c.entry.id) {
        s = Format("0x%08X %s", c.entry.id, c.entry.path.c_str());
        if (c.held) {
            frames = m_lib->GetImageFramesPerDir(c.entry.id, c.dir);
            if (const IDImageInfo* info = m_lib->GetImageInfo(c.entry.id)) {
                w = info->nWidth;
                h = info->nHeight;
            }
        }
    } else {
        s = c.entry.path;
        if (IImage* img = c.gray ? c.grayImage : (c.streamImage ? c.streamImage : c.image)) {
            frames = img->GetNumFrame();
            w = img->GetWidth();
            h = img->GetHeight();
        }
    }
    // Matches DrawFull, which shows a streaming image at frame 0 whatever the clock says.
    const bool streamed = m_full && c.streamImage && !c.gray;
    const int frame = frames > 0 ? (streamed ? 0 : int((m_clock / kViewFrameMs) % uint32_t(frames))) : 0;
    s += Format("  FRAME %d/%d", frames > 0 ? frame + 1 : 0, frames);
    if (c.entry.id)
        s += Format("  DIR %d/%d", c.dir + 1, c.held ? m_lib->GetImageDirCount(c.entry.id) : 0);
    s += Format("  %dx%d", w, h);
    s += c.loadMs >= 0 ? Format("  LOAD %d MS", c.loadMs) : std::string("  LOAD -");
    s += Format("  CACHE %d", CachedCount());
    if (m_paused)
        s += "  PAUSED";
    if (c.gray)
        s += "  GRAY";
    if (m_full && m_zoom != 1.0f)
        s += Format("  ZOOM %g", double(m_zoom));
    if (m_full && m_rotation != 0.0f)
        s += Format("  ROT %d", int(m_rotation));
    if (streamed)
        s += "  STREAM";
    m_status = s;
    // The text is drawn and uploaded again only when it has changed, or when there is no handle
    // yet.
    if (s != m_statusShown || !m_statusHandle) {
        Picture p(m_layout.width, ViewLayout::kStatusHeight, kStatusBack);
        DrawText(p, 4, (ViewLayout::kStatusHeight - kFontHeight) / 2, s.c_str(), 1, kLabelColour);
        m_statusHandle = PictureHandle(p, m_statusHandle);
        m_statusShown = s;
    }
    Plain(0, m_layout.height - ViewLayout::kStatusHeight, m_statusHandle);
}

void ViewScene::Key(ViewKey key)
{
    // With no cells m_selected points at nothing, so only Quit has a meaning.
    if (m_cells.empty()) {
        m_quit = key == ViewKey::Quit;
        return;
    }
    Cell& c = m_cells[m_selected];
    const int cols = m_layout.Columns();
    const int count = int(m_cells.size());
    int sel = int(m_selected);
    constexpr int kPan = 32;
    switch (key) {
    // In the full view the arrows move the window over the image: Left shifts the picture right by
    // 32 pixels.
    case ViewKey::Left:
        if (m_full)
            m_panX += kPan;
        else
            sel = std::max(0, sel - 1);
        break;
    case ViewKey::Right:
        if (m_full)
            m_panX -= kPan;
        else
            sel = std::min(count - 1, sel + 1);
        break;
    case ViewKey::Up:
        if (m_full)
            m_panY += kPan;
        else if (sel >= cols)
            sel -= cols;
        break;
    // Moves only if there is a cell straight below. With 10 cells in 4 columns, index 7 stays
    // where it is because 11 is past the end.
    case ViewKey::Down:
        if (m_full)
            m_panY -= kPan;
        else if (sel + cols < count)
            sel += cols;
        break;
    // Enter works both ways, Back only leaves the full view. Zoom, rotation and pan start afresh
    // at each change.
    case ViewKey::Enter:
    case ViewKey::Back:
        if (!m_full && key == ViewKey::Back)
            break;
        m_full = !m_full;
        m_zoom = 1;
        m_rotation = 0;
        m_panX = m_panY = 0;
        // One object per path at a time: the grid's reloadable image gives
        // way to the streaming one of the full view, and back.
        if (IsAni(c.entry.path)) {
            // m_full has already changed, so this picks the image of the view being left.
            // PathImage makes the other one at the next draw.
            IImage*& old = m_full ? c.image : c.streamImage;
            if (old) {
                old->Release();
                old = nullptr;
            }
        }
        break;
    case ViewKey::Direction:
        if (c.entry.id && c.held) {
            // The count is known only while the image is held. After the last direction it starts
            // again: with 8 directions, 7 goes to 0.
            const int dirs = m_lib->GetImageDirCount(c.entry.id);
            c.dir = dirs > 0 ? (c.dir + 1) % dirs : 0;
        }
        break;
    case ViewKey::Pause:
        m_paused = !m_paused;
        break;
    case ViewKey::Step:
        // Pausing first makes the step exact: Frame adds no time, so the picture moves on by one
        // frame.
        m_paused = true;
        m_clock += kViewFrameMs;
        break;
    // Zoom doubles or halves between 0.25 and 16. Pressed in the grid it has no lasting effect, as
    // Enter sets it back to 1.
    case ViewKey::ZoomIn:
        m_zoom = std::min(16.0f, m_zoom * 2);
        break;
    case ViewKey::ZoomOut:
        m_zoom = std::max(0.25f, m_zoom / 2);
        break;
    case ViewKey::Rotate:
        m_rotation = std::fmod(m_rotation + 30.0f, 360.0f);
        break;
    case ViewKey::Gray:
        if (!c.entry.id) {
            // The gray and plain versions are separate images, so a failure of one is cleared to
            // let the other be tried. The label goes too, since its text and colour depend on the
            // version.
            c.gray = !c.gray;
            c.failed = false;
            if (c.label) {
                m_display->ReleaseHandle(c.label);
                c.label = 0;
            }
        }
        break;
    case ViewKey::Quit:
        m_quit = true;
        break;
    }
    // Scrolls just far enough to show the selected row: with 3 rows from row 0, moving to row 3
    // makes row 1 the top.
    if (sel != int(m_selected)) {
        m_selected = size_t(sel);
        const int row = sel / cols;
        if (row < m_topRow)
            m_topRow = row;
        else if (row >= m_topRow + m_layout.Rows())
            m_topRow = row - m_layout.Rows() + 1;
    }
}

void ViewScene::Frame(uint32_t now)
{
    // The first call sets the starting point, so the clock begins at 0 however late that call
    // comes.
    if (!m_started) {
        m_started = true;
        m_lastNow = now;
    }
    if (!m_paused)
        m_clock += now - m_lastNow;
    // Updated while paused as well; otherwise the whole pause would be added at once on resuming.
    m_lastNow = now;
    m_now = now;
    // Before drawing, so that an image that is ready now shows in this frame, and one scrolled out
    // is released.
    Track(now);
    if (m_settle)
        Settle();
    ImageLibUpdateAble(m_lib)->Update(0);

    Plain(0, 0, m_background);
    if (m_full) {
        if (!m_cells.empty())
            DrawFull(m_cells[m_selected]);
    } else {
        const int cols = m_layout.Columns();
        for (int r = 0; r < m_layout.Rows(); ++r)
            for (int col = 0; col < cols; ++col) {
                // The last rows of the grid may reach past the final cell; those places keep the
                // background.
                const size_t i = size_t((m_topRow + r) * cols + col);
                if (i < m_cells.size())
                    DrawCell(i, col * m_layout.cellWidth, r * m_layout.cellHeight);
            }
    }
    // Last, so that it covers images reaching into its strip and reports those that were loaded in
    // this frame.
    DrawStatus();
}

} // namespace resmod
