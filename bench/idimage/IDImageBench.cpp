// A frame file of 64 frames of 256 x 256 pixels, stored as 8888 and as DXT5
// (changed to 8888 while loading), loaded through the reference VFile,
// beside two peers: the same file's bytes read raw into memory, and the plain
// work of a load (that read, the host creating the 64 surfaces, and one copy
// of the pixels into them). The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "ResourceModule2.h"
#include "host/HostModules.h"
#include "idimage/IDImage.h"
#include "RatioReporter.h"
#include "refhost/RefHost.h"
#include "support/FrameFileWriter.h"

namespace {

// Times the loading of frame files through CIDImage against simpler ways of handling the same
// bytes. The first benchmark to call Shared() builds a Setup, which writes both files to a
// temporary folder and installs the VFile and Display that the library loads through; later
// benchmarks reuse it. The timed loops take their file's path from Setup::Path, and main hands the
// finished times to RatioReporter, which finds them by benchmark name.
constexpr unsigned kID8888 = 0x1F010001u; // object\CC\CC_MCH_0001.gso
constexpr unsigned kIDDXT5 = 0x1F010002u; // object\CC\CC_MCH_0002.gso

struct Setup {
    std::filesystem::path root;
    refhost::RefVFile* vfile = nullptr;
    refhost::RefDisplay display;

    Setup()
    {
        root = std::filesystem::temp_directory_path() / ("rm2-idimage-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "object" / "CC");
        // The size is in storage units: one pixel for 8888, but one 4 x 4 block for DXT5, so 64
        // units also make 256 pixels. The pixel data comes to 64 x 256 x 256 x 4 = 16,777,216
        // bytes and 64 x 64 x 64 x 16 = 4,194,304 bytes.
        Write(kID8888, kAttrib8888, 256);
        Write(kIDDXT5, kAttribDXT5, 64);
        vfile = new refhost::RefVFile(root.string());
        SetLibVFile(vfile);
        SetLibDisplay(&display);
    }
    ~Setup()
    {
        // The library's pointers are cleared before the objects behind them go: vfile is deleted
        // below, and display ends with this Setup.
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        delete vfile;
        std::error_code ec;
        // The error_code overload reports a failure without throwing, which would end the program
        // from inside a destructor.
        std::filesystem::remove_all(root, ec);
    }

    static std::string Name(unsigned id)
    {
        char name[256] = {};
        IDIMAGE_ImageID2FileName(id, name);
        return name;
    }
    // vfile stays null until the files are written, so Write cannot use this and builds its path
    // from root.
    std::string Path(unsigned id) const { return vfile ? vfile->PathOf(Name(id).c_str()) : ""; }

    void Write(unsigned id, int attrib, int units)
    {
        framefile::File f;
        f.dirCount = 8;
        for (int i = 0; i < 64; ++i) {
            framefile::Frame fr;
            fr.main = framefile::MakeSurface(units, units, attrib, static_cast<uint8_t>(i));
            f.frames.push_back(fr);
        }
        for (int d = 0; d < 8; ++d)
            f.dirs.push_back({8, 0, 0});
        std::vector<uint8_t> bytes = framefile::Build(f);
        // Keeps what follows the last backslash, e.g. CC_MCH_0001.gso, since a backslash does not
        // separate folders on a POSIX system.
        std::string path = (root / "object" / "CC" / Name(id).substr(Name(id).rfind('\\') + 1)).string();
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
};

Setup& Shared()
{
    static Setup setup;
    return setup;
}

void LoadThroughVFile(benchmark::State& state, unsigned id)
{
    Setup& s = Shared();
    // Size on disk, so the DXT5 rate counts compressed bytes, not the four times larger pixels
    // made from them.
    const auto bytes = std::filesystem::file_size(s.Path(id));
    for (auto _ : state) {
        // A new image per pass starts unloaded, and its destruction is timed too.
        CIDImage image;
        image.SetID(id);
        if (!image.Load()) {
            // A skipped run must leave the loop; RatioReporter then drops its time and main
            // returns 1.
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(image.GetFrame(0, 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void ReadRaw(benchmark::State& state, unsigned id)
{
    Setup& s = Shared();
    const std::string path = s.Path(id);
    const auto bytes = std::filesystem::file_size(path);
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        buffer.assign(bytes, 0);
        FILE* in = std::fopen(path.c_str(), "rb");
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        std::fclose(in);
        benchmark::DoNotOptimize(buffer.data());
        if (got != bytes) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// The plain work of the 8888 load: the read, 64 surfaces from the host and
// one copy of each frame's pixels.
void PlainWork(benchmark::State& state, unsigned id)
{
    Setup& s = Shared();
    const std::string path = s.Path(id);
    const auto bytes = std::filesystem::file_size(path);
    std::vector<uint8_t> buffer;
    const size_t frameBytes = size_t(256) * 256 * 4;
    for (auto _ : state) {
        buffer.assign(bytes, 0);
        FILE* in = std::fopen(path.c_str(), "rb");
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        std::fclose(in);
        // The size test keeps the offsets below from falling before the start of the buffer.
        if (got != bytes || bytes < 64 * frameBytes) {
            state.SkipWithError("short read");
            break;
        }
        TImage* frames[64];
        for (int i = 0; i < 64; ++i) {
            frames[i] = s.display.CreateSurface(256, 256, kAttrib8888);
            // Takes the pixels from the end of the file: frame 0 starts 16,777,216 bytes before
            // it, frame 63 starts 262,144 bytes before it.
            std::memcpy(TImagePixels(frames[i]), buffer.data() + bytes - size_t(64 - i) * frameBytes, frameBytes);
        }
        benchmark::DoNotOptimize(frames);
        for (TImage*& f : frames)
            s.display.DestroySurface(&f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Load8888(benchmark::State& state) { LoadThroughVFile(state, kID8888); }
void BM_Plain8888(benchmark::State& state) { PlainWork(state, kID8888); }
void BM_Raw8888(benchmark::State& state) { ReadRaw(state, kID8888); }
void BM_LoadDXT5To8888(benchmark::State& state) { LoadThroughVFile(state, kIDDXT5); }
void BM_RawDXT5(benchmark::State& state) { ReadRaw(state, kIDDXT5); }

// Both sides of a ratio need the same unit, because RatioReporter stores times already scaled to
// it.
BENCHMARK(BM_Load8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDXT5To8888)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawDXT5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchratio::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool all = reporter.PrintRatios("frame-file load against its plain work (goal: at most 1.5x) and a raw read:",
                                          {{"BM_Load8888", "BM_Plain8888"},
                                           {"BM_Load8888", "BM_Raw8888"},
                                           {"BM_LoadDXT5To8888", "BM_RawDXT5"}});
    benchmark::Shutdown();
    return all ? 0 : 1;
}
