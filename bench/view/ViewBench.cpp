// resmod view's work through the SDL2 Display (software renderer, SDL's
// offscreen driver) beside the same work through the reference Display,
// whose picture is its compositor's (Composite once per frame). The library
// is the built shared library, loaded as resmod loads it.
//
//   sprites: frames per second with 500 animated sprites on a 800 x 600
//            screen: ID-image frames through handles, GIF path images
//            through Draw, Update every frame.
//   tree:    milliseconds from the library's start to the first frame in
//            which every image of the sample tree copied 100 times is drawn
//            (the whole tree on one canvas), with the loader thread filling
//            the cache behind the frames; the median of five runs.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "LibHost.h"
#include "Sample.h"
#include "SdlDisplay.h"
#include "ViewScene.h"

namespace {

using namespace resmod;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kSprites = 500;
constexpr int kSpriteFrames = 300;
constexpr int kCopies = 100;
constexpr int kScreenW = 800, kScreenH = 600;
// The high half of an ID is what CopyTree keeps for the copies; the low half, here 0x03EA = 1002,
// is what it moves.
constexpr unsigned kHeroID = 0x03C803EAu; // avatar/npc/Player/npc1002003.gsn: 4 directions of 2 frames
constexpr const char kSpinGif[] = "anim/spin.gif";

[[noreturn]] void Die(const std::string& why)
{
    std::fprintf(stderr, "bench_view: %s\n", why.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One way of getting a picture: the SDL renderer presents it, the reference
// Display composites it.
struct Target {
    // Both callbacks run once per frame inside the timed loops, so their cost is part of every
    // figure.
    const char* name;
    Display* display;                 // null: the host's reference Display
    std::function<void(Host&)> begin; // before the draws of a frame
    std::function<void(Host&)> end;   // makes the frame's picture
};

// Loads the hero and the GIF in a host of its own, then times kSpriteFrames rounds of move, draw,
// Update and picture. Loading the hero and creating its handles happen before the clock starts, so
// the result is drawing speed alone.
double SpriteFps(const Library& lib, const std::string& tree, const Target& t)
{
    Host host(lib, tree, t.display);
    Display* d = t.display ? t.display : &host.display();
    IImageLib* images = host.images();
    // A successful load holds a reference, which ReleaseImage gives back at the end; the frames
    // and their surfaces are used in between.
    if (images->LoadImageImmediate(kHeroID) <= 0)
        Die("the sample tree's hero did not load");
    const int dirs = images->GetImageDirCount(kHeroID), perDir = images->GetImageFramesPerDir(kHeroID, 0);
    // Handles lie direction by direction, so frame f of direction dir is at dir * perDir + f. With
    // 4 directions of 2 frames, direction 2, frame 1 is at index 5. The frame count of direction 0
    // serves for all of them.
    std::vector<uint32_t> heroHandles;
    for (int dir = 0; dir < dirs; ++dir)
        for (int f = 0; f < perDir; ++f)
            heroHandles.push_back(d->CreateHandle(images->GetImageFrame(kHeroID, dir, f)->pImage));
    IImage* spin = host.api().CreateIImageByPath(d, kSpinGif, 0, 0, 0);
    // This has to come before the sprites are made: next(dirs) takes a remainder by dirs, and the
    // draw loop one by perDir.
    if (!spin || dirs <= 0 || perDir <= 0)
        Die("the sample tree's GIF did not load");
    struct Sprite {
        int x, y, vx, vy, dir, phase;
    };
    std::vector<Sprite> sprites;
    // The fixed seed gives every target the same sprites, so their frame rates compare equal work.
    unsigned seed = 12345;
    auto next = [&](int n) {
        seed = seed * 1103515245u + 12345u;
        // The low 8 bits are dropped because the low bits of such a generator repeat after short
        // periods. The unsigned product wraps by definition, and the result lies in 0 to n - 1.
        return int((seed >> 8) % unsigned(n));
    };
    // The braces evaluate their values left to right, which keeps the order of the random numbers
    // fixed. Speeds run from -2 to 2 pixels per frame, and phases from 0 to 7 keep the sprites
    // from animating in step.
    for (int i = 0; i < kSprites; ++i)
        sprites.push_back({next(kScreenW), next(kScreenH), next(5) - 2, next(5) - 2, next(dirs), next(8)});
    const IDFrameInfo* frame0 = images->GetImageFrame(kHeroID, 0, 0);
    const PixelColor white{255, 255, 255, 255};
    const Clock::time_point start = Clock::now();
    for (int frame = 0; frame < kSpriteFrames; ++frame) {
        t.begin(host);
        for (size_t i = 0; i < sprites.size(); ++i) {
            Sprite& s = sprites[i];
            // Adding the width first keeps the remainder from going negative: x = 1 with vx = -2
            // gives 799 % 800 = 799, the right edge. The same holds for y.
            s.x = (s.x + s.vx + kScreenW) % kScreenW;
            s.y = (s.y + s.vy + kScreenH) % kScreenH;
            // The pose advances every 6 frames: frame 13 with phase 3 gives 2 + 3 = 5, which is
            // frame 1 of a two-frame direction.
            const int step = (frame / 6 + s.phase);
            // Even sprites take the handle path and odd ones the GIF path, 250 each.
            if (i % 2 == 0)
                d->DrawHandle(s.x + frame0->nLeft, s.y + frame0->nTop,
                              heroHandles[size_t(s.dir * perDir + step % perDir)], 0, white);
            else
                spin->Draw(s.x, s.y, step % spin->GetNumFrame());
        }
        ImageLibUpdateAble(images)->Update(0);
        t.end(host);
    }
    // Taken before the releases below, so that cleaning up does not count.
    const double fps = kSpriteFrames / Seconds(start);
    // The GIF and the handles go back while the host still lives. An SDL Display outlives this
    // host, so handles left here would stay in it.
    spin->Release();
    for (uint32_t h : heroHandles)
        d->ReleaseHandle(h);
    images->ReleaseImage(kHeroID);
    return fps;
}

// Copies every image of the sample tree kCopies times: frame files under
// new IDs of the same type (their own names), path images in folders.
void CopyTree(const LibExports& api, const std::string& from, const std::string& to)
{
    fs::copy(from, to, fs::copy_options::recursive);
    // The scan reads the source tree, so copies already written to the target are not copied
    // again.
    for (const ViewEntry& e : ScanTree(api, from))
        for (int k = 1; k <= kCopies; ++k) {
            std::string name;
            if (e.id) {
                // Only the low half moves, which keeps the type in the high half: 0x03C803EA with
                // k = 1 becomes 1002 + 1001 = 2003, so 0x03C807D3. The low half must stay at or
                // below 64435, or the largest step of 1100 would carry into the type.
                const unsigned id = (e.id & 0xFFFF0000u) | ((e.id & 0xFFFFu) + 1000u + unsigned(k));
                name = ImageFileName(api, id);
                // Backslashes become slashes so that fs::path sees the folders and parent_path can
                // name the one to create.
                for (char& c : name)
                    if (c == '\\')
                        c = '/';
            } else {
                // The file keeps its name and gets a new folder: anim/spin.gif with k = 3 becomes
                // anim/copy3/spin.gif.
                name = (fs::path(e.path).parent_path() / ("copy" + std::to_string(k)) / fs::path(e.path).filename())
                           .generic_string();
            }
            fs::create_directories(fs::path(to) / fs::path(name).parent_path());
            fs::copy_file(fs::path(from) / e.path, fs::path(to) / name, fs::copy_options::overwrite_existing);
            // A frame file may have a companion with the extension .ext; it has to follow under
            // the new ID's name.
            const fs::path ext = fs::path(from) / fs::path(e.path).replace_extension(".ext");
            if (e.id && fs::exists(ext))
                fs::copy_file(ext, fs::path(to) / fs::path(name).replace_extension(".ext"),
                              fs::copy_options::overwrite_existing);
        }
}

struct TreeResult {
    double ms = 0;
    int frames = 0;
};

// Draws frames back to back, with no pause between them, until the scene reports that it is
// complete. The clock starts before the host is made, so start-up and the scan of the tree count
// too.
TreeResult FirstCompletePictureOnce(const Library& lib, const std::string& tree, size_t expected,
                                    const ViewLayout& layout, const Target& t)
{
    const Clock::time_point start = Clock::now();
    Host host(lib, tree, t.display);
    Display* d = t.display ? t.display : &host.display();
    std::vector<ViewEntry> entries = ScanTree(host.api(), tree);
    // Checked before the entries are moved into the scene. A copy that replaced another file would
    // show up here as a smaller count, and the targets would no longer draw the known number of
    // images.
    if (entries.size() != expected)
        Die("the copied tree has " + std::to_string(entries.size()) + " images, not " + std::to_string(expected));
    auto now = [&] { return uint32_t(Seconds(start) * 1000); };
    TreeResult r;
    // Declared after the host, so it is destroyed first, while the image library and the Display
    // it was given still exist.
    ViewScene scene(host.images(), d, host.api(), std::move(entries), layout, now);
    for (bool complete = false; !complete; ++r.frames) {
        t.begin(host);
        scene.Frame(now());
        t.end(host);
        // Asked after the picture is made, so the last frame's compositing or presenting is in the
        // time, and the frame itself is in the count.
        complete = scene.Complete();
        // Ends a run in which some image does not arrive; the loop would otherwise go on forever.
        if (Seconds(start) > 120)
            Die("no complete picture after 120 s");
    }
    r.ms = Seconds(start) * 1000;
    return r;
}

// The median of a few runs: the loader thread's pace varies from run to run.
TreeResult FirstCompletePicture(const Library& lib, const std::string& tree, size_t expected, const ViewLayout& layout,
                                const Target& t)
{
    std::vector<TreeResult> runs;
    for (int i = 0; i < 5; ++i)
        runs.push_back(FirstCompletePictureOnce(lib, tree, expected, layout, t));
    // Sorting whole results keeps each time with its own frame count. With five runs the median is
    // the one at index 2, with no averaging.
    std::sort(runs.begin(), runs.end(), [](const TreeResult& a, const TreeResult& b) { return a.ms < b.ms; });
    return runs[runs.size() / 2];
}

} // namespace

// Writes the sample tree and its enlarged copy to a temporary folder, then runs the sprite test on
// the small tree and the loading test on the big one, each against three targets: SDL, reference
// and no picture.
int main()
{
    Library lib;
    try {
        lib.Open("");
    } catch (const std::exception& e) {
        Die(e.what());
    }
    // The process ID keeps benches running at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("rm2-view-bench-" + std::to_string(getpid()));
    const std::string tree = (dir / "tree").string(), big = (dir / "big").string();
    std::vector<ViewEntry> sample;
    {
        // This host only serves to write, scan and copy the trees; the block ends it before
        // anything is timed.
        Host host(lib, dir.string());
        WriteSampleTree(host, tree);
        sample = ScanTree(host.api(), tree);
        CopyTree(host.api(), tree, big);
    }
    if (sample.empty())
        Die("the sample tree has no images");
    // The originals stay beside their copies, hence the + 1: 20 sample images would make 2020.
    const size_t expected = sample.size() * (kCopies + 1);

    ViewLayout layout;
    layout.cellWidth = 104;
    layout.cellHeight = 96;
    const int columns = 30;
    layout.width = columns * layout.cellWidth;
    // The row count rounds up so that a partly filled last row still fits: 2020 images in 30
    // columns need (2020 + 29) / 30 = 68 rows.
    layout.height = int((expected + columns - 1) / columns) * layout.cellHeight + ViewLayout::kStatusHeight;

    // The video driver is chosen in SDL_Init, so its hint must be set before that call.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        Die(std::string("SDL: ") + SDL_GetError());
    // Makes a hidden window and software renderer of the given size, builds the three targets on
    // them and hands these to body. The targets refer to locals of this call, so body must not
    // keep them.
    auto run = [&](int w, int h, auto&& body) {
        SDL_Window* window = SDL_CreateWindow("bench", 0, 0, w, h, SDL_WINDOW_HIDDEN);
        SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        if (!renderer)
            Die(std::string("SDL: ") + SDL_GetError());
        {
            // The inner block destroys this Display before the renderer it draws with.
            SdlDisplay sdl(renderer);
            const Target sdlTarget{"SDL", &sdl,
                                   [&](Host&) {
                                       // SDL_RenderClear fills with the current draw colour, so it
                                       // is set anew for each frame.
                                       SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
                                       SDL_RenderClear(renderer);
                                   },
                                   [&](Host&) { SDL_RenderPresent(renderer); }};
            // Without ClearCalls the draws recorded for earlier frames would pile up and be
            // composited again.
            const Target refTarget{"reference", nullptr, [](Host& host) { host.display().ClearCalls(); },
                                   [w, h](Host& host) { host.display().Composite(w, h); }};
            // The library's part alone: the reference Display records the
            // draws and makes no picture.
            const Target bare{"no picture", nullptr, [](Host& host) { host.display().ClearCalls(); }, [](Host&) {}};
            body(sdlTarget, refTarget, bare);
        }
        SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
    };

    run(kScreenW, kScreenH, [&](const Target& sdl, const Target& ref, const Target& bare) {
        const double a = SpriteFps(lib, tree, sdl), b = SpriteFps(lib, tree, ref), c = SpriteFps(lib, tree, bare);
        std::printf("sprites: %d animated sprites on %dx%d, %d frames\n", kSprites, kScreenW, kScreenH, kSpriteFrames);
        std::printf("  SDL Display        %8.1f frames/s\n", a);
        std::printf("  reference Display  %8.1f frames/s\n", b);
        // These are rates, so a value above 1 means that SDL is faster.
        std::printf("  SDL / reference    %8.2f\n", a / b);
        std::printf("  library part alone %8.1f frames/s (reference Display, no picture made)\n", c);
    });
    run(layout.width, layout.height, [&](const Target& sdl, const Target& ref, const Target& bare) {
        const TreeResult a = FirstCompletePicture(lib, big, expected, layout, sdl);
        const TreeResult b = FirstCompletePicture(lib, big, expected, layout, ref);
        const TreeResult c = FirstCompletePicture(lib, big, expected, layout, bare);
        std::printf("tree: the sample tree copied %d times, %zu images on %dx%d\n", kCopies, expected, layout.width,
                    layout.height);
        std::printf("  SDL Display        %8.1f ms to the first complete picture (%d frames)\n", a.ms, a.frames);
        std::printf("  reference Display  %8.1f ms to the first complete picture (%d frames)\n", b.ms, b.frames);
        // These are times, so here a value above 1 means that SDL is slower.
        std::printf("  SDL / reference    %8.2f\n", a.ms / b.ms);
        std::printf("  library part alone %8.1f ms (%d frames; reference Display, no picture made)\n", c.ms, c.frames);
    });
    SDL_Quit();
    std::error_code ec;
    // With an error code the call does not throw, so a folder that cannot be removed does not turn
    // a finished bench into a failure.
    fs::remove_all(dir, ec);
    return 0;
}
