// The viewer's scene, with the built library behind it, drawn once through
// the SDL Display (software renderer) and once through the reference
// Display's compositor: the pictures agree within the roundings that the
// Display comparison names (SdlDisplayTest.cpp). And the full view streams
// a .gsa file's tiles as they come into view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "LibHost.h"
#include "Sample.h"
#include "SdlDisplay.h"
#include "SoftwareTarget.h"
#include "ViewScene.h"
#include "Writers.h"
#include "support/FoundationTempDir.h"

namespace {

using namespace resmod;

// The widest difference the Display comparison allows, where 4444 pictures
// lie: one 4-bit step of colour (15) and one of alpha, which lets at most
// 15/255 of the background's difference through (15).
constexpr int kMaxStep = 30;

std::vector<uint8_t> DrawView(const Library& lib, const std::string& tree, Display* display, Host** hostOut,
                              const std::vector<ViewKey>& keys, const ViewLayout& layout,
                              const std::function<void(Host&)>& beforeLastFrame)
{
    Host host(lib, tree, display);
    *hostOut = &host;
    Display* d = display ? display : &host.display();
    std::vector<uint8_t> picture;
    {
        ViewScene scene(host.images(), d, host.api(), ScanTree(host.api(), tree), layout, [] { return 0u; });
        scene.SetSettle(true);
        scene.Frame(0);
        for (ViewKey k : keys) {
            scene.Key(k);
            scene.Frame(0);
        }
        beforeLastFrame(host);
        scene.Frame(0);
        EXPECT_TRUE(scene.Complete());
        if (!display)
            picture = host.display().Composite(layout.width, layout.height);
    }
    *hostOut = nullptr;
    return picture;
}

// The sample tree, written by a host of its own in the scratch folder.
std::string SampleTreeIn(const Library& lib, const TempDir& dir)
{
    const std::string tree = dir / "tree";
    Host host(lib, dir.Path().string());
    WriteSampleTree(host, tree);
    return tree;
}

TEST(ViewScene, SdlPictureMatchesTheReferenceCompositor)
{
    static Library lib;
    ASSERT_NO_THROW(lib.Open(""));
    TempDir dir;
    const std::string tree = SampleTreeIn(lib, dir);
    const struct {
        const char* what;
        std::vector<ViewKey> keys;
        int maxStep;
    } cases[] = {
        {"the grid of every image", {}, kMaxStep},
        // Opaque 8888 tiles: nothing to round.
        {"the 8888 .gsa streamed at zoom 2", {ViewKey::Down, ViewKey::Right, ViewKey::Enter, ViewKey::ZoomIn}, 0},
        {"the 4444 hero, direction 2, zoom 4",
         {ViewKey::Right, ViewKey::Right, ViewKey::Right, ViewKey::Direction, ViewKey::Enter, ViewKey::ZoomIn,
          ViewKey::ZoomIn},
         kMaxStep},
        // Gray tiles are 4444.
        {"the gray GIF", {ViewKey::Down, ViewKey::Right, ViewKey::Right, ViewKey::Gray}, kMaxStep},
    };
    ViewLayout layout;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host* host = nullptr;
        const std::vector<uint8_t> want =
            DrawView(lib, tree, nullptr, &host, c.keys, layout, [](Host& h) { h.display().ClearCalls(); });
        SoftwareTarget t(layout.width, layout.height);
        ASSERT_NE(t.renderer, nullptr) << SDL_GetError();
        SdlDisplay sdl(t.renderer);
        DrawView(lib, tree, &sdl, &host, c.keys, layout, [&](Host&) { SDL_RenderClear(t.renderer); });
        const std::vector<uint8_t> got = t.Rgba();
        ASSERT_EQ(got.size(), want.size());
        int worst = 0, off = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const int diff = std::abs(int(got[i]) - int(want[i]));
            worst = std::max(worst, diff);
            off += diff > 1;
        }
        EXPECT_LE(worst, c.maxStep);
        std::printf("%-36s worst difference %d, %d channel values off by more than 1\n", c.what, worst, off);
        EXPECT_EQ(sdl.LiveHandles(), 0) << "the scene gave back every handle";
    }
}


int CountCalls(const refhost::RefDisplay& d, const char* what)
{
    int n = 0;
    for (const refhost::DrawCall& c : d.Calls())
        n += c.what == what;
    return n;
}

// The full view of the .gsa (3 x 3 tiles of 32 pixels) makes its tile
// handles as they come into view: at zoom 16 two rows of three show, and
// panning down brings the third.
TEST(ViewScene, FullViewStreamsTheGsaTilesAsTheViewPans)
{
    static Library lib;
    ASSERT_NO_THROW(lib.Open(""));
    TempDir dir;
    const std::string tree = SampleTreeIn(lib, dir);
    Host viewer(lib, tree);
    refhost::RefDisplay& d = viewer.display();
    {
        ViewScene scene(viewer.images(), &d, viewer.api(), ScanTree(viewer.api(), tree), ViewLayout(), [] { return 0u; });
        scene.SetSettle(true);
        scene.Frame(0);
        for (ViewKey k : {ViewKey::Down, ViewKey::Right, ViewKey::Enter, ViewKey::ZoomIn, ViewKey::ZoomIn,
                          ViewKey::ZoomIn, ViewKey::ZoomIn})
            scene.Key(k);
        d.ClearCalls();
        scene.Frame(0);
        ASSERT_NE(scene.Status().find("anim/banner.gsa"), std::string::npos) << scene.Status();
        EXPECT_NE(scene.Status().find("STREAM"), std::string::npos) << scene.Status();
        EXPECT_EQ(CountCalls(d, "CreateHandle"), 6) << "the two top rows of tiles";
        for (int i = 0; i < 8; ++i) {
            scene.Key(ViewKey::Down);
            scene.Frame(0);
        }
        EXPECT_EQ(CountCalls(d, "CreateHandle"), 9) << "and then the bottom row";
    }
}

// Whatever a cell draws stays in the cell: a GIF of 1165 x 859 pixels is
// drawn smaller, and long names are cut, so no picture or label covers a
// neighbour. Every draw of the grid but the background and the status line
// is checked, at the size the display draws it.
TEST(ViewScene, GridCellsKeepTheirPicturesAndLabelsToThemselves)
{
    static Library lib;
    ASSERT_NO_THROW(lib.Open(""));
    TempDir dir;
    const std::string tree = SampleTreeIn(lib, dir);
    auto writeGif = [&](const std::string& name, int w, int h, Rgba colour) {
        GifOut g;
        g.w = w;
        g.h = h;
        g.palette = {{0, 0, 0, 255}, colour};
        GifImageOut im;
        im.w = w;
        im.h = h;
        im.index.assign(size_t(w) * size_t(h), 1);
        g.images.push_back(im);
        const std::vector<uint8_t> bytes = BuildGif(g);
        std::ofstream(tree + "/anim/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    writeGif("a_big_screen_picture.gif", 1165, 859, {10, 200, 30, 255});
    writeGif("b_a_small_picture_with_a_long_name.gif", 20, 20, {200, 10, 30, 255});
    writeGif("c_another_small_picture_with_a_long_name.gif", 20, 20, {30, 10, 200, 255});

    Host viewer(lib, tree);
    refhost::RefDisplay& d = viewer.display();
    const ViewLayout layout;
    const std::vector<ViewEntry> entries = ScanTree(viewer.api(), tree);
    ASSERT_LE(entries.size(), size_t(layout.Columns() * layout.Rows())) << "every image in view";
    ViewScene scene(viewer.images(), &d, viewer.api(), entries, layout, [] { return 0u; });
    scene.SetSettle(true);
    scene.Frame(0);
    d.ClearCalls();
    scene.Frame(0);
    ASSERT_TRUE(scene.Complete());

    const int gridBottom = layout.Rows() * layout.cellHeight;
    int checked = 0, scaled = 0;
    for (const refhost::DrawCall& c : d.Calls()) {
        if (c.what != "DrawHandle")
            continue;
        int w = 0, h = 0, attrib = 0;
        ASSERT_NE(d.HandlePixels(c.handle, &w, &h, &attrib), nullptr);
        if ((c.x == 0 && c.y == 0 && w == layout.width) || c.y >= gridBottom)
            continue; // the background, the status line
        const double right = c.x + w * double(c.scaleX), bottom = c.y + h * double(c.scaleY);
        const int cellX = c.x / layout.cellWidth * layout.cellWidth, cellY = c.y / layout.cellHeight * layout.cellHeight;
        EXPECT_TRUE(c.x >= cellX && c.y >= cellY && right <= cellX + layout.cellWidth + 0.5 &&
                    bottom <= cellY + layout.cellHeight + 0.5)
            << "a draw of " << w << " x " << h << " at " << c.x << ", " << c.y << " (scale " << c.scaleX
            << ") leaves its cell at " << cellX << ", " << cellY;
        ++checked;
        scaled += c.scaleX < 1;
    }
    EXPECT_GT(checked, int(entries.size()) * 2) << "pictures and labels";
    EXPECT_GT(scaled, 0) << "the large GIF is drawn smaller";
}

} // namespace
