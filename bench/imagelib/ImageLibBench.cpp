// RequestImage on a cached ID beside the bare cost of a locked map look-up;
// and images per second through the loader thread (queued requests, and
// immediate loads one at a time) beside loading the same files directly on
// one thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "ResourceModule2.h"
#include "frame/LibStatics.h"
#include "host/HostModules.h"
#include "idimage/IDImage.h"
#include "imagelib/GameImageLib.h"
#include "platform/Platform.h"
#include "refhost/RefHost.h"
#include "support/FrameFileWriter.h"
#include "RatioReporter.h"

namespace {

constexpr unsigned kFiles = 200;

unsigned ItemID(unsigned n)
{
    return (202u << 16) | n; // item\item\item%04d.gso
}

std::atomic<uint32_t> g_tick{1000};
uint32_t FakeTick()
{
    return g_tick.load();
}

// kFiles frame files of 4 frames of side x side 8888 pixels, under IDs
// base + 1 ... base + kFiles, and a started library on a reference host.
struct Host {
    std::filesystem::path root;
    refhost::RefKernel kernel;
    refhost::RefDisplay display;
    refhost::RefVFile* vfile = nullptr;
    CGameImageLib* lib = nullptr;

    Host()
    {
        CreateLibStatics();
        platform::SetTickSource(&FakeTick);
        root = std::filesystem::temp_directory_path() / ("rm2-imagelib-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "item" / "item");
        Write(0, 16);
        Write(1000, 128);
        vfile = new refhost::RefVFile(root.string());
        kernel.registry.Register("VFile", vfile);
        kernel.registry.Register("Display", &display);
        lib = static_cast<CGameImageLib*>(CreateGameImageLib(&kernel, &kernel.registry, "ImageLib"));
        KernelEvent start{2, 100};
        lib->OnEvent(&start);
    }
    ~Host()
    {
        KernelEvent release{2, 4};
        lib->OnEvent(&release);
        lib->Destroy();
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        delete vfile;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        platform::SetTickSource(nullptr);
        DestroyLibStatics();
    }

    void Write(unsigned base, int side)
    {
        framefile::File f;
        f.version = kFrameVersionFirst;
        for (int i = 0; i < 4; ++i) {
            framefile::Frame fr;
            fr.main = framefile::MakeSurface(side, side, kAttrib8888, static_cast<uint8_t>(i));
            f.frames.push_back(fr);
        }
        std::vector<uint8_t> bytes = framefile::Build(f);
        for (unsigned n = base + 1; n <= base + kFiles; ++n) {
            char name[256] = {};
            IDIMAGE_ImageID2FileName(ItemID(n), name);
            std::string file = name;
            file = file.substr(file.rfind('\\') + 1);
            FILE* out = std::fopen((root / "item" / "item" / file).string().c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }

    // Drops every image only the library holds: one pass past the idle time.
    void Flush()
    {
        g_tick += 20000;
        lib->Update(0);
    }
};

Host& Shared()
{
    static Host host;
    return host;
}

void BM_RequestCached(benchmark::State& state)
{
    Host& h = Shared();
    const unsigned cached = static_cast<unsigned>(state.range(0));
    for (unsigned n = 1; n <= cached; ++n)
        h.lib->LoadImageImmediate(ItemID(n));
    const unsigned id = ItemID(cached / 2 + 1);
    // The second argument: 1 reads the system's clock as a host would, 0
    // the injected one.
    if (state.range(1))
        platform::SetTickSource(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(h.lib->RequestImage(id));
    platform::SetTickSource(&FakeTick);
    // Hand back what the loop and the set-up took.
    const int extra = h.lib->GetImageRef(id) - 1;
    for (int i = 0; i < extra; ++i)
        h.lib->ReleaseImage(id);
    for (unsigned n = 1; n <= cached; ++n) {
        if (ItemID(n) != id)
            h.lib->ReleaseImage(ItemID(n));
    }
    h.Flush();
}
BENCHMARK(BM_RequestCached)->Args({1, 1})->Args({200, 1})->Args({200, 0});

// The peer: what any cache of this shape pays at least, a locked look-up in
// an ordered map of the same size and a count bump.
void BM_LockedMapLookup(benchmark::State& state)
{
    std::mutex mutex;
    std::map<unsigned, int> map;
    const unsigned cached = static_cast<unsigned>(state.range(0));
    for (unsigned n = 1; n <= cached; ++n)
        map[ItemID(n)] = 1;
    const unsigned id = ItemID(cached / 2 + 1);
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(mutex);
        benchmark::DoNotOptimize(++map.find(id)->second);
    }
}
BENCHMARK(BM_LockedMapLookup)->Arg(1)->Arg(200);

// kFiles queued requests, then the wait until the loader has stored them all.
void BM_LoaderThreadQueued(benchmark::State& state)
{
    Host& h = Shared();
    const unsigned base = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        for (unsigned n = base + 1; n <= base + kFiles; ++n)
            h.lib->RequestImage(ItemID(n));
        if (!h.lib->WaitLoaderIdle(60000)) {
            state.SkipWithError("loader did not finish");
            break;
        }
        state.PauseTiming();
        h.Flush();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_LoaderThreadQueued)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One immediate load after the other: the hand-over to the loader thread
// and back for every image.
void BM_LoaderThreadImmediate(benchmark::State& state)
{
    Host& h = Shared();
    const unsigned base = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        for (unsigned n = base + 1; n <= base + kFiles; ++n) {
            h.lib->LoadImageImmediate(ItemID(n));
            h.lib->ReleaseImage(ItemID(n));
        }
        state.PauseTiming();
        h.Flush();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_LoaderThreadImmediate)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same files loaded on the calling thread; freeing them is
// left out of the time, as the loader benchmarks free theirs in a pause.
void BM_DirectLoad(benchmark::State& state)
{
    Shared();
    const unsigned base = static_cast<unsigned>(state.range(0));
    std::vector<CIDImage*> images;
    for (auto _ : state) {
        for (unsigned n = base + 1; n <= base + kFiles; ++n) {
            CIDImage* image = new CIDImage;
            image->SetID(ItemID(n));
            if (!image->AddRef())
                state.SkipWithError("load failed");
            images.push_back(image);
        }
        state.PauseTiming();
        for (CIDImage* image : images)
            delete image;
        images.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFiles);
}
BENCHMARK(BM_DirectLoad)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchratio::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool all = reporter.PrintRatios(
        "RequestImage hit against a locked map look-up (goal: at most 1.5x):",
        {{"BM_RequestCached/1/1", "BM_LockedMapLookup/1"},
         {"BM_RequestCached/200/1", "BM_LockedMapLookup/200"},
         {"BM_RequestCached/200/0", "BM_LockedMapLookup/200"}});
    benchmark::Shutdown();
    return all ? 0 : 1;
}
