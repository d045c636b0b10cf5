// GIF decoding beside two peers, in one run: our block walk and LZW beside
// giflib's DGifSlurp (index bytes), and our whole road to colour bytes
// (decode, composition, GetGifFrameRGB) beside stb_image's
// stbi_load_gif_from_memory (composed RGBA frames). stb_image composes by
// other rules, so it is a peer for speed only. Inputs: the GIF corpus and a
// generated animation of 64 frames of 512 x 512 pixels. The ratios are
// printed after the table.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "ani/ImageAni.h"
#include "support/AniGifWriter.h"

namespace {

using Files = std::vector<std::string>;

class NullSink final : public IGifImageSink {
public:
    int OnScreen(const GifScreen&, size_t*) override { return kGifOk; }
    int OnImage(const GifImageInfo&, const uint8_t* indices, size_t reached) override
    {
        benchmark::DoNotOptimize(indices);
        pixels += reached;
        return kGifOk;
    }
    size_t pixels = 0;
};

int OursWalk(const std::string& bytes)
{
    NullSink sink;
    return WalkGif(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &sink);
}

struct MemoryReader {
    const std::string* bytes;
    size_t pos;
};

int ReadMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t n = std::min(reader->bytes->size() - reader->pos, size_t(length));
    std::memcpy(buffer, reader->bytes->data() + reader->pos, n);
    reader->pos += n;
    return int(n);
}

bool GiflibSlurp(const std::string& bytes)
{
    MemoryReader reader{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    if (!gif)
        return false;
    const bool ok = DGifSlurp(gif) == GIF_OK;
    benchmark::DoNotOptimize(gif->SavedImages);
    DGifCloseFile(gif, &error);
    return ok;
}

bool OursRoad(const std::string& bytes)
{
    GifFile* gif = OpenGifMemory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (!gif)
        return false;
    for (int i = 0; i < gif->frameCount; ++i) {
        int w, h;
        unsigned char *rgb, *mask;
        if (GetGifFrameRGB(gif, i, &w, &h, &rgb, &mask) == 0) {
            benchmark::DoNotOptimize(rgb);
            std::free(rgb);
            std::free(mask);
        }
    }
    ReleaseGif(gif);
    return true;
}

bool StbRoad(const std::string& bytes)
{
    int* delays = nullptr;
    int x, y, z, comp;
    stbi_uc* frames = stbi_load_gif_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), int(bytes.size()),
                                                &delays, &x, &y, &z, &comp, 4);
    if (!frames)
        return false;
    benchmark::DoNotOptimize(frames);
    stbi_image_free(frames);
    std::free(delays);
    return true;
}

// 64 frames of 512 x 512: colour bands that move by a pixel a frame, with a
// 160 x 160 patch of grainy texture that wanders over them, each frame a
// whole-screen image with a control extension.
std::string Animation()
{
    anigif::Gif gif;
    gif.width = gif.height = 512;
    for (int i = 0; i < 256; ++i)
        gif.globalTable.push_back({uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    uint32_t seed = 12345;
    for (int f = 0; f < 64; ++f) {
        anigif::Image image;
        image.width = image.height = 512;
        image.control = true;
        image.disposal = 1;
        image.delay = 4;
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
    return anigif::Build(gif);
}

std::map<std::string, Files> g_inputs;

void Run(benchmark::State& state, const Files* files, bool (*fn)(const std::string&))
{
    size_t bytes = 0;
    for (auto _ : state)
        for (const std::string& f : *files) {
            benchmark::DoNotOptimize(fn(f));
            bytes += f.size();
        }
    state.SetBytesProcessed(int64_t(bytes));
}

bool OursLzw(const std::string& bytes) { return OursWalk(bytes) == kGifOk; }

// Collects the times so that the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: a pipe or a file gets plain text.
    RatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With repetitions the median stands for the benchmark.
        for (const Run& r : runs) {
            if (r.error_occurred)
                continue;
            if (r.run_type == Run::RT_Iteration && !medians.count(r.run_name.str()))
                times[r.run_name.str()] = r.GetAdjustedRealTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                times[r.run_name.str()] = r.GetAdjustedRealTime();
                medians.insert(r.run_name.str());
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

} // namespace

int main(int argc, char** argv)
{
    // Corpus files that all three decoders accept.
    Files corpus;
    const std::filesystem::path dir = std::filesystem::path(RM2_SOURCE_DIR) / ".." / "shared" / "corpus" / "gif";
    if (std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            if (entry.path().extension() != ".gif")
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (OursLzw(bytes) && GiflibSlurp(bytes) && StbRoad(bytes))
                corpus.push_back(bytes);
        }
    }
    g_inputs["corpus"] = corpus;
    g_inputs["anim64x512"] = {Animation()};
    std::cout << "corpus: " << corpus.size() << " files; animation: " << g_inputs["anim64x512"][0].size()
              << " bytes\n";

    const struct {
        const char* name;
        bool (*fn)(const std::string&);
    } decoders[] = {
        {"lzw/ours", OursLzw}, {"lzw/giflib", GiflibSlurp}, {"rgb/ours", OursRoad}, {"rgb/stb", StbRoad}};
    for (const auto& [input, files] : g_inputs)
        for (const auto& d : decoders)
            benchmark::RegisterBenchmark((std::string(d.name) + "/" + input).c_str(), Run, &files, d.fn)
                ->Unit(benchmark::kMicrosecond);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\nspeed-up (peer time / our time):\n";
    for (const auto& entry : g_inputs) {
        const std::string& input = entry.first;
        auto ratio = [&](const char* ours, const char* peer) {
            const auto a = reporter.times.find(std::string(ours) + "/" + input);
            const auto b = reporter.times.find(std::string(peer) + "/" + input);
            return a == reporter.times.end() || b == reporter.times.end() ? 0.0 : b->second / a->second;
        };
        std::printf("  %-11s LZW vs giflib %.2fx   whole road vs stb_image %.2fx\n", input.c_str(),
                    ratio("lzw/ours", "lzw/giflib"), ratio("rgb/ours", "rgb/stb"));
    }
    benchmark::Shutdown();
    return 0;
}
