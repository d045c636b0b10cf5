/*
 * Runs the view command: it checks the arguments, starts SDL, the library host and a ViewScene,
 * then loops over frames until the scene quits or the frame count is reached. Real keys and the
 * words of --keys both travel through SDL's event queue and the key table to ViewScene::Key, after
 * which ViewScene::Frame draws. With --frames the clock is worked out from the frame number, not
 * from real time, so animation does not depend on the machine's speed. Arguments are checked
 * before the library is opened and SDL is started, and the picture is written only after the scene
 * is gone.
 */
#include "ViewCommand.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Cli.h"
#include "LibHost.h"
#include "Png.h"
#include "SdlDisplay.h"
#include "ViewScene.h"

namespace resmod {

const char kViewSummary[] = "the tree's images in a window, animated";
const char kViewUsage[] =
    "usage: resmod view TREE [--size WxH] [--frames N [--window]] [--shot OUT.png]\n"
    "                        [--keys \"WORD...\"] [--settle]\n"
    "Shows every frame file of the tree whose name gives an ID (by type), every\n"
    ".gsa and GIF file, animated. Keys: arrows move the selection (pan in the full\n"
    "view), Enter opens one image full size and Esc goes back, D turns the\n"
    "direction, space pauses, . steps a frame, + and - zoom, R rotates, G shows the\n"
    "gray version of a path image, Q quits. The status line shows the image, its\n"
    "frame, direction, size and load time, and how many images the cache holds.\n"
    "--frames N draws N frames on a clock of 60 frames a second and ends; without\n"
    "--window it needs no display (SDL's offscreen driver); a window with no\n"
    "display to show it on is exit code 2 at once. --shot writes the last frame\n"
    "as PNG. --keys plays words, one each frame from the second on: left right up\n"
    "down enter esc d space . + - r g q, and wait for no key. --settle makes\n"
    "every frame wait for the images it asked for, so that a scripted run draws\n"
    "the same pictures every time. There is no --json: the status line is text.\n";

namespace {

// One word of --keys and the SDL key it stands for. Words become key codes, not ViewKey values, so
// that a script passes through kKeyRows just as the keyboard does.
struct KeyWord {
    const char* word;
    SDL_Keycode code;
};
// "wait" maps to SDLK_UNKNOWN, which RunView does not push: the word uses up one frame without
// pressing a key.
constexpr KeyWord kKeyWords[] = {
    {"left", SDLK_LEFT},   {"right", SDLK_RIGHT}, {"up", SDLK_UP},     {"down", SDLK_DOWN}, {"enter", SDLK_RETURN},
    {"esc", SDLK_ESCAPE},  {"d", SDLK_d},         {"space", SDLK_SPACE}, {".", SDLK_PERIOD}, {"+", SDLK_PLUS},
    {"-", SDLK_MINUS},     {"r", SDLK_r},         {"g", SDLK_g},       {"q", SDLK_q},       {"wait", SDLK_UNKNOWN},
};

struct KeyRow {
    SDL_Keycode code;
    ViewKey key;
};
// Several codes may lead to one action, but each code stands here once, so a key press reaches the
// scene at most once. SDLK_EQUALS zooms in because on a US layout the plus key reports that code
// whether or not Shift is down.
constexpr KeyRow kKeyRows[] = {
    {SDLK_LEFT, ViewKey::Left},       {SDLK_RIGHT, ViewKey::Right},    {SDLK_UP, ViewKey::Up},
    {SDLK_DOWN, ViewKey::Down},       {SDLK_RETURN, ViewKey::Enter},   {SDLK_KP_ENTER, ViewKey::Enter},
    {SDLK_ESCAPE, ViewKey::Back},     {SDLK_BACKSPACE, ViewKey::Back}, {SDLK_d, ViewKey::Direction},
    {SDLK_SPACE, ViewKey::Pause},     {SDLK_PERIOD, ViewKey::Step},    {SDLK_PLUS, ViewKey::ZoomIn},
    {SDLK_EQUALS, ViewKey::ZoomIn},   {SDLK_KP_PLUS, ViewKey::ZoomIn}, {SDLK_MINUS, ViewKey::ZoomOut},
    {SDLK_KP_MINUS, ViewKey::ZoomOut}, {SDLK_r, ViewKey::Rotate},      {SDLK_g, ViewKey::Gray},
    {SDLK_q, ViewKey::Quit},
};

// Splits at single spaces, keeps the order and turns each word into a code; the position in the
// result later decides the frame. An empty script gives an empty list. The first unknown word ends
// the command, before a window is opened.
std::vector<SDL_Keycode> ParseKeys(const std::string& script)
{
    std::vector<SDL_Keycode> out;
    size_t i = 0;
    while (i < script.size()) {
        const size_t end = script.find(' ', i);
        const std::string word = script.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? script.size() : end + 1;
        // Two spaces in a row, or one at the start, give an empty word: "left  d" still yields two
        // codes and takes two frames.
        if (word.empty())
            continue;
        bool known = false;
        for (const KeyWord& k : kKeyWords)
            if (word == k.word) {
                out.push_back(k.code);
                known = true;
            }
        if (!known)
            Fail(kExitUsage, Format("view: '%s' is not a key word (see resmod view --help)", word.c_str()));
    }
    return out;
}

void ParseSize(const std::string& text, ViewLayout* layout)
{
    int w = 0, h = 0;
    char tail = 0;
    // The %c catches text after the size: "800x600" converts two fields and passes, "800x600p"
    // converts three and "800" one, and both are refused. The layout is written only once the
    // whole text has passed.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 64 || h < 64 || w > 8192 || h > 8192)
        Fail(kExitUsage, Format("view: --size '%s' is not WxH between 64 and 8192", text.c_str()));
    layout->width = w;
    layout->height = h;
}

[[noreturn]] void SdlFail(const char* what)
{
    Fail(kExitFile, Format("view: %s: %s", what, SDL_GetError()));
}

[[noreturn]] void NoDisplay()
{
    Fail(kExitFile, "view: no display; use --frames N --shot FILE");
}


// SDL from SDL_Init to SDL_Quit, and its window and renderer.
struct Sdl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // Hints must be set before the SDL call that reads them, so the driver hints come before
    // SDL_Init and the renderer's before SDL_CreateRenderer. On return both window and renderer
    // are set, as each failure ends in a call that does not return.
    Sdl(bool headless, bool software, const ViewLayout& layout)
    {
        if (headless)
            SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (software) {
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
            // The window's own framebuffer: no OpenGL is loaded behind it.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        }
        // "0" is nearest-pixel sampling: zoomed images keep hard pixel edges instead of being
        // smoothed.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            if (!headless)
                NoDisplay();
            SdlFail("cannot start SDL video");
        }
        // SDL falls back to drivers that show nothing: a window there would
        // wait for keys no one can press.
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!headless && (!driver || !std::strcmp(driver, "offscreen") || !std::strcmp(driver, "dummy"))) {
            SDL_Quit();
            NoDisplay();
        }
        window = SDL_CreateWindow("resmod view", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, layout.width,
                                  layout.height, headless ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
        if (!window)
            SdlFail("cannot open a window");
        renderer = SDL_CreateRenderer(window, -1, software ? SDL_RENDERER_SOFTWARE : 0);
        if (!renderer)
            SdlFail("cannot make a renderer");
    }
    ~Sdl()
    {
        // Reverse order of creation: the renderer goes before its window, and SDL_Quit comes last.
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

Picture ReadScreen(SDL_Renderer* renderer, const ViewLayout& layout)
{
    Picture p(layout.width, layout.height);
    // RGBA32 means the bytes r, g, b, a in memory on every platform, and the pitch is four bytes a
    // pixel with no padding, which is how px is laid out. A null rectangle reads the whole target,
    // so the layout must have the window's size.
    if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA32, p.px.data(), layout.width * 4) != 0)
        SdlFail("cannot read the picture back");
    // Alpha is the fourth byte of each pixel, hence bytes 3, 7, 11 and so on.
    for (size_t i = 3; i < p.px.size(); i += 4)
        p.px[i] = 255; // the screen is opaque whatever the target's format says
    return p;
}

} // namespace

int RunView(const Global& g, const std::vector<std::string>& argv)
{
    Args args = ParseArgs("view", argv,
                          {{"--frames", true, nullptr}, {"--shot", true, nullptr}, {"--keys", true, nullptr},
                           {"--size", true, nullptr}, {"--window", false, nullptr}, {"--settle", false, nullptr}});
    if (args.Has("--help")) {
        std::printf("resmod view: %s\n%s", kViewSummary, kViewUsage);
        return kExitOk;
    }
    if (args.Has("--json"))
        Fail(kExitUsage, "view: --json is not one of its options (see resmod view --help)");
    if (args.pos.size() != 1)
        Fail(kExitUsage, "view: give one TREE folder (see resmod view --help)");
    const std::string root = args.pos[0];
    if (!std::filesystem::is_directory(root))
        Fail(kExitFile, Format("view: %s is not a folder", root.c_str()));
    ViewLayout layout;
    if (args.Has("--size"))
        ParseSize(args.Get("--size"), &layout);
    const int64_t frames = args.GetInt("--frames", 0);
    if (frames < 0 || frames > 1000000)
        Fail(kExitUsage, "view: --frames takes 1 to 1000000");
    const std::vector<SDL_Keycode> script = ParseKeys(args.Get("--keys"));
    // Without --frames the count is 0, which means a run with no end, on real time and until Quit.
    // A count above 0 makes the run scripted, and only a scripted run can be headless.
    const bool scripted = frames > 0;
    const bool headless = scripted && !args.Has("--window");
    const std::string shot = args.Get("--shot");

    // Static, so the library stays open after RunView returns and outlives host, display and sdl.
    // Those three are destroyed in reverse order, so the renderer is still there while display and
    // host go.
    static Library lib;
    lib.Open(g.libPath);
    Sdl sdl(headless, scripted || !shot.empty(), layout);
    SdlDisplay display(sdl.renderer);
    Host host(lib, root, &display);
    host.DiscardLog();

    const uint32_t start = SDL_GetTicks();
    uint32_t now = 0;
    // The scene times its loads with this clock. In a scripted run it stands still within a frame,
    // so a path image reports a load time of 0 ms and the status line does not vary with the disk.
    auto clock = [&] { return scripted ? now : SDL_GetTicks() - start; };
    // Declared outside the block so that the last picture outlives the scene.
    Picture last;
    {
        ViewScene scene(host.images(), &display, host.api(), ScanTree(host.api(), root), layout, clock);
        scene.SetSettle(args.Has("--settle"));
        for (int64_t frame = 0; !scene.Quit() && (!scripted || frame < frames); ++frame) {
            // Frame 0 takes no key and frame n takes word n - 1. With --frames 3 only the first
            // two words are played; further ones are dropped.
            if (frame >= 1 && size_t(frame - 1) < script.size() && script[size_t(frame - 1)] != SDLK_UNKNOWN) {
                SDL_Event e{};
                e.type = SDL_KEYDOWN;
                e.key.keysym.sym = script[size_t(frame - 1)];
                SDL_PushEvent(&e);
            }
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                if (e.type == SDL_QUIT)
                    scene.Key(ViewKey::Quit);
                if (e.type != SDL_KEYDOWN)
                    continue;
                // The table is searched for real and scripted keys alike; a key that is not in it
                // does nothing.
                for (const KeyRow& k : kKeyRows)
                    if (k.code == e.key.keysym.sym)
                        scene.Key(k.key);
            }
            // A Quit leaves before this frame is drawn, so the shot is the picture of the frame
            // before.
            if (scene.Quit())
                break;
            // Whole milliseconds from the frame number, so rounding does not add up: frames 1, 2
            // and 3 fall at 16, 33 and 50, and frame 60 at exactly 1000.
            now = scripted ? uint32_t(frame * 1000 / 60) : SDL_GetTicks() - start;
            SDL_SetRenderDrawColor(sdl.renderer, 0, 0, 0, 255);
            SDL_RenderClear(sdl.renderer);
            scene.Frame(now);
            // Read before SDL_RenderPresent, since the back buffer's content is undefined after
            // it. Each frame is read because a Quit may make any of them the last.
            if (!shot.empty())
                last = ReadScreen(sdl.renderer, layout);
            SDL_RenderPresent(sdl.renderer);
            if (!scripted) {
                // Fills the frame up to 16 ms: after 5 ms of work it sleeps 11. A slower frame
                // does not sleep at all. Scripted runs skip this and go as fast as they can.
                const uint32_t spent = SDL_GetTicks() - start - now;
                if (spent < 16)
                    SDL_Delay(16 - spent);
            }
        }
        if (scripted)
            std::printf("%s\n", scene.Status().c_str());
    }
    if (!shot.empty()) {
        // Happens when Quit arrived before the first frame was drawn.
        if (last.w == 0)
            Fail(kExitUsage, "view: no frame was drawn, so there is no shot");
        WritePng(shot, last);
        std::printf("wrote %s (%dx%d)\n", shot.c_str(), last.w, last.h);
    }
    return kExitOk;
}

} // namespace resmod
