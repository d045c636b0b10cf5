// The viewer's scene, with the built library behind it, drawn once through
// the SDL Display (software renderer) and once through the reference
// Display's compositor: the pictures agree within the roundings that the
// Display comparison names (SdlDisplayTest.cpp). And the full view streams
// a .gsa file's tiles as they come into view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "LibHost.h"
#include "Sample.h"
#include "SdlDisplay.h"
#include "SoftwareTarget.h"
#include "ViewScene.h"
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

} // namespace
