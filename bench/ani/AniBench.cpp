// The GIF road, file to animation record as LoadImageAni runs it (read,
// LZW, composing, colours, inversion, 4444 tiles), beside two peers doing
// the same work in the same run:
//   giflib    DGifSlurp, then every frame composed by the same rules on a
//             canvas and written into the same 4444 tiles through a table
//             per frame (the plain fast way);
//   stb_image stbi_load_gif_from_memory (composed RGBA frames, its own
//             rules), each frame packed into the same tiles.
// Every road makes its tiles through the same Display, a host whose
// surfaces are plain heap blocks (the reference Display's bookkeeping of
// every surface would be timed otherwise). Inputs: every file
// of the corpus folders "real" and "made", an animation of 64 frames of
// 512 x 512, and 380 frames of 472 x 298 written with a deferred clear. The
// static road is timed likewise on the one-image files it takes. Times are
// medians of interleaved rounds; a ratio above 1 means the library is
// faster. Without its corpus the program fails.
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "ResourceModule2.h"
#include "ani/ImageAni.h"
#include "host/HostModules.h"
#include "refhost/RefHost.h"
#include "support/AniGifWriter.h"
#include "surface/SurfaceFormat.h"

namespace fs = std::filesystem;

namespace {

// Surfaces as a lean host makes them: a head and rows in one heap block.
class HeapDisplay final : public refhost::RefDisplay {
public:
    TImage* CreateSurface(int width, int height, int attrib) override
    {
        if (width < 0 || height < 0 || attrib < 0 || attrib > kAttribDXT5)
            return nullptr;
        const int pitch = width * kAttribFormats[attrib].unitBytes;
        auto* s = static_cast<TImage*>(std::malloc(sizeof(TImage) + size_t(pitch) * size_t(height)));
        if (!s)
            return nullptr;
        *s = TImage{};
        s->w = width;
        s->h = height;
        s->pitch = pitch;
        s->attrib = attrib;
        return s;
    }
    void DestroySurface(TImage** surface) override
    {
        std::free(*surface);
        *surface = nullptr;
    }
};

HeapDisplay* g_display = nullptr;

// The tile grid of the road for a screen.
struct Grid {
    int tw = 0, th = 0, cols = 0, rows = 0;
    explicit Grid(int W, int H)
    {
        const int s = ChooseTileSize(W, H);
        const bool whole = s >= W && s >= H;
        tw = whole ? W : s;
        th = whole ? H : s;
        cols = tw ? (W + tw - 1) / tw : 0;
        rows = th ? (H + th - 1) / th : 0;
    }
};

// Writes one frame (pixel(x, y) gives its 4444 value) into new tiles.
template <class Pixel>
void FrameToTiles(const Grid& g, int W, int H, Pixel pixel, std::vector<TImage*>* tiles)
{
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) {
            TImage* t = g_display->CreateSurface(g.tw, g.th, kAttrib4444);
            tiles->push_back(t);
            const int x0 = c * g.tw, y0 = r * g.th;
            const int w = std::min(g.tw, W - x0), h = std::min(g.th, H - y0);
            for (int y = 0; y < h; ++y) {
                auto* dst = reinterpret_cast<uint16_t*>(TImagePixels(t) + size_t(y) * t->pitch);
                pixel(x0, y0 + y, w, dst);
            }
        }
}

void FreeTiles(std::vector<TImage*>* tiles)
{
    for (TImage*& t : *tiles)
        g_display->DestroySurface(&t);
}

uint16_t Pixel4444(uint8_t a, uint8_t r, uint8_t g, uint8_t b)
{
    return uint16_t(surface::Pack4444Alpha(a) | surface::Pack4444Rgb(255 - r, 255 - g, 255 - b));
}

// giflib, then the composing rules of the road and a table per frame.
bool GiflibRoad(const std::string& path)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        return false;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return false;
    }
    const int W = gif->SWidth, H = gif->SHeight;
    const Grid grid(W, H);
    std::vector<uint8_t> canvas(size_t(W) * H, uint8_t(gif->SBackGroundColor)), shown(canvas.size());
    std::vector<TImage*> tiles;
    bool ok = true;
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage& im = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        const bool control = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
        const bool keyed = control && gcb.TransparentColor >= 0;
        const int key = control ? std::max(gcb.TransparentColor, 0) : 0;
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) {
            ok = false;
            break;
        }
        uint16_t table[256];
        for (int k = 0; k < 256; ++k) {
            const GifColorType c = k < map->ColorCount ? map->Colors[k] : GifColorType{0, 0, 0};
            table[k] = Pixel4444(k == key ? 0 : 255, c.Red, c.Green, c.Blue);
        }
        if (i == 0 && keyed)
            std::fill(canvas.begin(), canvas.end(), uint8_t(key));
        const int left = im.ImageDesc.Left, top = im.ImageDesc.Top;
        const int w = std::max(0, std::min(im.ImageDesc.Width, W - left));
        const int h = std::max(0, std::min(im.ImageDesc.Height, H - top));
        auto draw = [&](uint8_t* dst, bool transparent) {
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = im.RasterBits + size_t(y) * im.ImageDesc.Width;
                uint8_t* row = dst + size_t(top + y) * W + left;
                for (int x = 0; x < w; ++x)
                    row[x] = transparent && src[x] == key ? row[x] : src[x];
            }
        };
        const int disposal = control ? gcb.DisposalMode : -1;
        const uint8_t* frame = canvas.data();
        if (disposal >= 0 && disposal <= 2) {
            draw(canvas.data(), keyed);
        } else if (disposal == 3 || disposal < 0) {
            shown = canvas;
            draw(shown.data(), keyed);
            frame = shown.data();
        }
        FrameToTiles(grid, W, H,
                     [&](int x0, int y, int n, uint16_t* dst) {
                         const uint8_t* src = frame + size_t(y) * W + x0;
                         for (int x = 0; x < n; ++x)
                             dst[x] = table[src[x]];
                     },
                     &tiles);
        if (disposal == 2)
            for (int y = 0; y < h; ++y)
                std::memset(canvas.data() + size_t(top + y) * W + left, gif->SBackGroundColor, size_t(w));
    }
    FreeTiles(&tiles);
    DGifCloseFile(gif, &error);
    return ok;
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// stb_image's composed frames packed into the same tiles.
bool StbRoad(const std::string& path)
{
    const std::string bytes = ReadBytes(path);
    int* delays = nullptr;
    int W, H, frames, comp;
    stbi_uc* rgba = stbi_load_gif_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                              &delays, &W, &H, &frames, &comp, 4);
    if (!rgba)
        return false;
    const Grid grid(W, H);
    std::vector<TImage*> tiles;
    for (int f = 0; f < frames; ++f) {
        const stbi_uc* frame = rgba + size_t(f) * W * H * 4;
        FrameToTiles(grid, W, H,
                     [&](int x0, int y, int n, uint16_t* dst) {
                         const stbi_uc* p = frame + (size_t(y) * W + x0) * 4;
                         for (int x = 0; x < n; ++x, p += 4)
                             dst[x] = Pixel4444(p[3], p[0], p[1], p[2]);
                     },
                     &tiles);
    }
    FreeTiles(&tiles);
    stbi_image_free(rgba);
    std::free(delays);
    return true;
}

bool OurRoad(const std::string& name)
{
    TImageAni* rec = LoadImageAni(name.c_str());
    if (!rec)
        return false;
    DestroyImageAni(&rec);
    return true;
}

// The static road's peer: giflib's one image into a 256 x 256 scratch
// surface, whose rows are then copied into a second one, as the static
// cache's surfaces are.
bool GiflibStatic(const std::string& path)
{
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        return false;
    const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1;
    if (ok) {
        const SavedImage& im = gif->SavedImages[0];
        GraphicsControlBlock gcb{};
        const bool control = DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK;
        const int key = control ? std::max(gcb.TransparentColor, 0) : 0;
        const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
        uint16_t table[256];
        for (int k = 0; k < 256; ++k) {
            const GifColorType c = map && k < map->ColorCount ? map->Colors[k] : GifColorType{0, 0, 0};
            table[k] = Pixel4444(k == key ? 0 : 255, c.Red, c.Green, c.Blue);
        }
        const int W = gif->SWidth, H = gif->SHeight;
        std::vector<uint8_t> canvas(size_t(W) * H, uint8_t(gif->SBackGroundColor));
        const int w = std::min(im.ImageDesc.Width, W - im.ImageDesc.Left);
        for (int y = 0; y < std::min(im.ImageDesc.Height, H - im.ImageDesc.Top); ++y)
            std::memcpy(canvas.data() + size_t(im.ImageDesc.Top + y) * W + im.ImageDesc.Left,
                        im.RasterBits + size_t(y) * im.ImageDesc.Width, size_t(std::max(w, 0)));
        TImage* s = g_display->CreateSurface(256, 256, kAttrib4444);
        TImage* shown = g_display->CreateSurface(256, 256, kAttrib4444);
        for (int y = 0; y < H; ++y) {
            auto* dst = reinterpret_cast<uint16_t*>(TImagePixels(s) + size_t(y) * s->pitch);
            for (int x = 0; x < W; ++x)
                dst[x] = table[canvas[size_t(y) * W + x]];
        }
        std::memcpy(TImagePixels(shown), TImagePixels(s), size_t(s->h) * size_t(s->pitch));
        g_display->DestroySurface(&shown);
        g_display->DestroySurface(&s);
    }
    DGifCloseFile(gif, &error);
    return ok;
}

bool OurStatic(const std::string& name) { return LoadStaticGifAni(name.c_str()) != nullptr; }

using Road = std::function<bool(const std::string&)>;

// Median seconds of one call, rounds interleaved with the other roads by
// the caller.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Input {
    std::string label; // as printed
    std::string name;  // for VFile, relative to the scratch folder
    std::string path;  // for the peers
};

// Times the roads on one input; a road that fails gives a negative time.
std::vector<double> TimeRoads(const Input& in, const std::vector<std::pair<Road, bool>>& roads)
{
    std::vector<std::vector<double>> times(roads.size());
    std::vector<bool> failed(roads.size(), false);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 101; ++round) {
        for (size_t k = 0; k < roads.size(); ++k) {
            if (failed[k])
                continue;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = roads[k].first(roads[k].second ? in.name : in.path);
            const auto t1 = std::chrono::steady_clock::now();
            if (!ok)
                failed[k] = true;
            times[k].push_back(std::chrono::duration<double>(t1 - t0).count());
        }
        if (round >= 4 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(600))
            break;
    }
    std::vector<double> medians;
    for (size_t k = 0; k < roads.size(); ++k)
        medians.push_back(failed[k] ? -1 : Median(times[k]));
    return medians;
}

void Print(const char* label, double ours, double giflib, double stb)
{
    std::printf("  %-44s %10.3f ms %10.3f ms %6.2fx", label, ours * 1e3, giflib * 1e3, giflib / ours);
    if (stb > 0)
        std::printf(" %10.3f ms %6.2fx\n", stb * 1e3, stb / ours);
    else
        std::printf(" %13s %7s\n", "refused", "-");
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

int main(int argc, char** argv)
{
    // An argument keeps only the inputs whose label contains it.
    const std::string only = argc > 1 ? argv[1] : "";
    const fs::path corpus = fs::path(RM2_SOURCE_DIR) / ".." / "shared" / "corpus" / "gif";
    std::vector<fs::path> files;
    for (const char* folder : {"real", "made"}) {
        const fs::path dir = corpus / folder;
        if (!fs::is_directory(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".gif")
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "bench_ani: no GIF file in %s/real or %s/made: nothing to measure\n",
                     corpus.string().c_str(), corpus.string().c_str());
        return 1;
    }

    // A host keeps its heap: memory freed by one round is not handed back to
    // the system and faulted in again by the next (every road would pay it).
    // (32 MiB is the largest block glibc lets come from the heap.)
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);

    const fs::path scratch = fs::temp_directory_path() / ("rm2-ani-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    HeapDisplay display;
    refhost::RefVFile vfile(scratch.string());
    g_display = &display;
    SetLibDisplay(&display);
    SetLibVFile(&vfile);
    InitializeStaticGifAni();

    std::vector<Input> inputs;
    for (const fs::path& f : files) {
        const std::string name = f.parent_path().filename().string() + "-" + f.filename().string();
        fs::copy_file(f, scratch / name, fs::copy_options::overwrite_existing);
        inputs.push_back({f.parent_path().filename().string() + "/" + f.filename().string(), name,
                          (scratch / name).string()});
    }
    const size_t corpusInputs = inputs.size();
    const bool generated = only.empty() || std::string("generated/").find(only) != std::string::npos ||
                           only.rfind("generated", 0) == 0;
    if (generated) {
        std::printf("writing the generated animations...\n");
        std::fflush(stdout);
        anigif::Gif gif;
        gif.width = gif.height = 512;
        for (int i = 0; i < 256; ++i)
            gif.globalTable.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
        uint32_t seed = 12345;
        for (int f = 0; f < 64; ++f) {
            // Colour bands that move by a pixel a frame, with a 160 x 160
            // patch of grain that wanders over them.
            anigif::Image image;
            image.width = image.height = 512;
            image.control = true;
            image.disposal = 1;
            image.minCodeSize = 8;
            image.indices.resize(512 * 512);
            const int px = 40 + 4 * f, py = 300 - 3 * f;
            for (int y = 0; y < 512; ++y)
                for (int x = 0; x < 512; ++x) {
                    uint8_t v = uint8_t(((x + f) / 6 + y / 10) % 48);
                    if (x >= px && x < px + 160 && y >= py && y < py + 160) {
                        seed = seed * 1103515245u + 12345u;
                        v = uint8_t(64 + ((seed >> 16) % 24) + (x - px) / 20);
                    }
                    image.indices[size_t(y) * 512 + x] = v;
                }
            gif.images.push_back(std::move(image));
        }
        WriteFile(scratch / "anim64x512.gif", anigif::Build(gif));
        inputs.push_back({"generated/64 frames of 512 x 512", "anim64x512.gif", (scratch / "anim64x512.gif").string()});
        WriteFile(scratch / "deferred380.gif", anigif::NoisyAnimation(380, 472, 298, true));
        inputs.push_back(
            {"generated/380 x 472 x 298, deferred clear", "deferred380.gif", (scratch / "deferred380.gif").string()});
    }

    if (std::none_of(inputs.begin(), inputs.end(),
                     [&](const Input& in) { return in.label.find(only) != std::string::npos; })) {
        std::fprintf(stderr, "bench_ani: no input's label contains \"%s\": nothing to measure\n", only.c_str());
        fs::remove_all(scratch);
        return 1;
    }
    const std::vector<std::pair<Road, bool>> roads = {{OurRoad, true}, {GiflibRoad, false}, {StbRoad, false}};
    std::printf("\nGIF road (LoadImageAni)                          library       giflib  ratio    stb_image  ratio\n");
    double total[3] = {0, 0, 0};
    double stbBoth[2] = {0, 0}; // library and stb_image on the files stb_image takes
    int failures = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].label.find(only) == std::string::npos)
            continue;
        const std::vector<double> t = TimeRoads(inputs[i], roads);
        if (t[0] < 0 || t[1] < 0) {
            std::printf("  %-44s %s\n", inputs[i].label.c_str(),
                        t[0] < 0 && t[1] < 0 ? "refused by the library and giflib (left out)"
                        : t[0] < 0           ? "REFUSED by the library"
                                             : "refused by giflib (left out)");
            failures += t[0] < 0 && t[1] >= 0;
            continue;
        }
        Print(inputs[i].label.c_str(), t[0], t[1], t[2]);
        if (i < corpusInputs) {
            total[0] += t[0];
            total[1] += t[1];
            if (t[2] > 0) {
                stbBoth[0] += t[0];
                stbBoth[1] += t[2];
            }
        }
    }
    std::printf("  %-44s %10.3f ms %10.3f ms %6.2fx %10.3f ms %6.2fx (stb_image on the files it takes)\n",
                "corpus total", total[0] * 1e3, total[1] * 1e3, total[1] / total[0], stbBoth[1] * 1e3,
                stbBoth[1] / stbBoth[0]);

    std::printf("\nstatic road (LoadStaticGifAni)                   library       giflib  ratio\n");
    const std::vector<std::pair<Road, bool>> statics = {{OurStatic, true}, {GiflibStatic, false}};
    double staticTotal[2] = {0, 0};
    for (size_t i = 0; i < corpusInputs; ++i) {
        if (inputs[i].label.find(only) == std::string::npos || !OurStatic(inputs[i].name))
            continue; // more than one image, or above 256 x 256
        const std::vector<double> t = TimeRoads(inputs[i], statics);
        if (t[0] < 0 || t[1] < 0)
            continue;
        std::printf("  %-44s %10.3f ms %10.3f ms %6.2fx\n", inputs[i].label.c_str(), t[0] * 1e3, t[1] * 1e3,
                    t[1] / t[0]);
        staticTotal[0] += t[0];
        staticTotal[1] += t[1];
    }
    if (staticTotal[0] > 0)
        std::printf("  %-44s %10.3f ms %10.3f ms %6.2fx\n", "static total", staticTotal[0] * 1e3,
                    staticTotal[1] * 1e3, staticTotal[1] / staticTotal[0]);

    FinalizeStaticGifAni();
    SetLibVFile(nullptr);
    SetLibDisplay(nullptr);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (failures) {
        std::fprintf(stderr, "bench_ani: the library refused %d file(s) that giflib reads\n", failures);
        return 1;
    }
    return 0;
}
