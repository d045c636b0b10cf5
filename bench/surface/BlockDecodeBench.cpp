// Decoding a surface of 512 x 512 blocks (2048 x 2048 pixels) of each block
// format into 8888, 4444 and 1555 (the decoders the library picks on this
// processor, and the portable ones), beside a single-threaded loop of
// squish::Decompress per block followed by the same packing, and beside a
// memset of the same output (the floor of any decoder): the ratios to it are
// printed after the table.
#include <benchmark/benchmark.h>

#include <squish.h>

#include <cstring>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "Surface.h"
#include "surface/BlockDecode.h"
#include "surface/SurfaceFormat.h"

namespace {

// Times block decoders on random blocks held in memory. Blocks() makes the source once per format;
// DecodeWith runs one chosen decoder over it, SquishLoop does the same job block by block, and
// Memset only writes an output of equal size. The macros near the end register these under names
// such as Decode/DXT1_to_4444, and main puts the same names together again to look up the ratios,
// so a change on one side must be made on the other.
constexpr int kBlocks = 512;
constexpr int kPixels = 4 * kBlocks;

const std::vector<uint8_t>& Blocks(int attrib)
{
    static std::vector<uint8_t> data[3];
    // Needs the three block formats to have consecutive values starting at kAttribDXT1, since data
    // has three entries.
    std::vector<uint8_t>& d = data[attrib - kAttribDXT1];
    if (d.empty()) {
        // A fixed seed per format repeats the same blocks in every run. In random DXT1 blocks
        // either end colour may be the larger, so both the four-colour and the three-colour mode
        // occur.
        std::mt19937 rng(0xBE7C + attrib);
        d.resize(static_cast<size_t>(kBlocks) * kBlocks * AttribUnitBytes(attrib));
        for (uint8_t& b : d)
            b = static_cast<uint8_t>(rng());
    }
    return d;
}

int SquishFlag(int attrib)
{
    return attrib == kAttribDXT1 ? squish::kDxt1 : attrib == kAttribDXT3 ? squish::kDxt3 : squish::kDxt5;
}

void SetRate(benchmark::State& state)
{
    // One pass is 2048 x 2048 / 1e6 = 4.194304 Mpx; kIsRate divides the sum by the time, so 100
    // passes in 0.2 s show about 2097.
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kPixels * kPixels / 1e6, benchmark::Counter::kIsRate);
}

void DecodeWith(benchmark::State& state, int attrib, int target, surface::BlockCode code)
{
    const std::vector<uint8_t>& src = Blocks(attrib);
    const int bpp = AttribUnitBytes(target);
    // The vector clears its memory here, so the first touch of the output is not timed.
    std::vector<uint8_t> dst(static_cast<size_t>(kPixels) * kPixels * bpp);
    const surface::BlockDecoder decode = surface::FindBlockDecoder(attrib, target, code);
    // Bytes in one row of blocks: 512 x 8 = 4096 for DXT1. The output pitch is one row of pixels
    // instead, 2048 x 4 = 8192 for 8888.
    const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(kBlocks) * AttribUnitBytes(attrib);
    for (auto _ : state) {
        decode(dst.data(), static_cast<ptrdiff_t>(kPixels) * bpp, src.data(), srcPitch, kBlocks, kBlocks);
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the output as read, so the writes cannot be dropped.
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// What the library runs on this processor, and the portable code beside it.
void Decode(benchmark::State& state, int attrib, int target)
{
    DecodeWith(state, attrib, target, surface::BlockCode::kFastest);
}
void Portable(benchmark::State& state, int attrib, int target)
{
    DecodeWith(state, attrib, target, surface::BlockCode::kPortable);
}
// One instruction set's code, where the processor has it, whether or not
// kFastest takes it.
void DecodeIfPresent(benchmark::State& state, int attrib, int target, surface::BlockCode code, const char* name)
{
    // Asked before any decoding, because running instructions the processor lacks would stop the
    // program. A skipped run has no time, so its ratio is printed as MISSING and main returns 1.
    if (!surface::HasBlockCode(code)) {
        state.SkipWithError((std::string("this processor has no ") + name).c_str());
        return;
    }
    DecodeWith(state, attrib, target, code);
}
void Ssse3(benchmark::State& state, int attrib, int target)
{
    DecodeIfPresent(state, attrib, target, surface::BlockCode::kSsse3, "SSSE3");
}
void Avx2(benchmark::State& state, int attrib, int target)
{
    DecodeIfPresent(state, attrib, target, surface::BlockCode::kAvx2, "AVX2");
}
void Avx512(benchmark::State& state, int attrib, int target)
{
    DecodeIfPresent(state, attrib, target, surface::BlockCode::kAvx512, "AVX-512");
}

// The target is a template parameter so that the packing is chosen at compile time, not for each
// pixel. A target other than 8888 and 4444 is packed as 1555.
template <int kTarget>
inline void PackRgba(const uint8_t* p, uint8_t* out)
{
    if constexpr (kTarget == kAttrib8888) {
        const uint32_t v = surface::Pack8888Alpha(p[3]) | surface::Pack8888Rgb(p[0], p[1], p[2]);
        std::memcpy(out, &v, 4);
    } else {
        // For 1555 the mask leaves the top bit of alpha: 127 gives 0, 128 gives 0x80.
        const uint16_t v = kTarget == kAttrib4444
                               ? static_cast<uint16_t>(surface::Pack4444Alpha(p[3]) | surface::Pack4444Rgb(p[0], p[1], p[2]))
                               : static_cast<uint16_t>(surface::Pack1555Alpha(p[3] & 0x80) |
                                                       surface::Pack1555Rgb(p[0], p[1], p[2]));
        std::memcpy(out, &v, 2);
    }
}

template <int kTarget>
void SquishLoop(benchmark::State& state, int attrib)
{
    const std::vector<uint8_t>& src = Blocks(attrib);
    constexpr int bpp = AttribUnitBytes(kTarget);
    const int blockBytes = AttribUnitBytes(attrib);
    const int flag = SquishFlag(attrib);
    const ptrdiff_t pitch = static_cast<ptrdiff_t>(kPixels) * bpp;
    std::vector<uint8_t> dst(static_cast<size_t>(kPixels) * kPixels * bpp);
    for (auto _ : state) {
        // Goes back to the first block in each pass, then advances without gaps, which matches
        // srcPitch in DecodeWith.
        const uint8_t* block = src.data();
        for (int j = 0; j < kBlocks; ++j)
            for (int i = 0; i < kBlocks; ++i, block += blockBytes) {
                uint8_t rgba[64];
                squish::Decompress(rgba, block, flag);
                // Top left pixel of block (i, j). For 8888, j = 1 and i = 2 give 4 x 8192 + 8 x 4
                // = 32,800.
                uint8_t* tile = dst.data() + 4 * j * pitch + 4 * i * bpp;
                // k counts the pixels row by row: k = 6 is row 1, column 2.
                for (int k = 0; k < 16; ++k)
                    PackRgba<kTarget>(rgba + 4 * k, tile + (k / 4) * pitch + (k % 4) * bpp);
            }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

void Squish(benchmark::State& state, int attrib, int target)
{
    if (target == kAttrib8888)
        SquishLoop<kAttrib8888>(state, attrib);
    else if (target == kAttrib4444)
        SquishLoop<kAttrib4444>(state, attrib);
    else
        SquishLoop<kAttrib1555>(state, attrib);
}

// The floor: writing the output once.
void Memset(benchmark::State& state, int target)
{
    const int bpp = AttribUnitBytes(target);
    std::vector<uint8_t> dst(static_cast<size_t>(kPixels) * kPixels * bpp);
    int value = 0;
    for (auto _ : state) {
        // Another value in each pass, so that no fill repeats the last one.
        std::memset(dst.data(), ++value, dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
BENCHMARK_CAPTURE(Memset, 8888, kAttrib8888)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memset, 4444, kAttrib4444)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memset, 1555, kAttrib1555)->Unit(benchmark::kMillisecond);

// The pasted name becomes the part after the slash, and kAttrib is joined to both arguments. The
// last line has no semicolon; the use supplies it.
#define RM2_BENCH_PAIR(FMT, TARGET)                                                                        \
    BENCHMARK_CAPTURE(Decode, FMT##_to_##TARGET, kAttrib##FMT, kAttrib##TARGET)->Unit(benchmark::kMillisecond);   \
    BENCHMARK_CAPTURE(Portable, FMT##_to_##TARGET, kAttrib##FMT, kAttrib##TARGET)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(Squish, FMT##_to_##TARGET, kAttrib##FMT, kAttrib##TARGET)->Unit(benchmark::kMillisecond)

#define RM2_BENCH_SSSE3(FMT, TARGET) \
    BENCHMARK_CAPTURE(Ssse3, FMT##_to_##TARGET, kAttrib##FMT, kAttrib##TARGET)->Unit(benchmark::kMillisecond)

#define RM2_BENCH_WIDE(FMT, TARGET)                                                                      \
    BENCHMARK_CAPTURE(Avx2, FMT##_to_##TARGET, kAttrib##FMT, kAttrib##TARGET)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(Avx512, FMT##_to_##TARGET, kAttrib##FMT, kAttrib##TARGET)->Unit(benchmark::kMillisecond)

RM2_BENCH_PAIR(DXT1, 8888);
RM2_BENCH_PAIR(DXT1, 4444);
RM2_BENCH_PAIR(DXT1, 1555);
RM2_BENCH_PAIR(DXT3, 8888);
RM2_BENCH_PAIR(DXT3, 4444);
RM2_BENCH_PAIR(DXT3, 1555);
RM2_BENCH_PAIR(DXT5, 8888);
RM2_BENCH_PAIR(DXT5, 4444);
RM2_BENCH_PAIR(DXT5, 1555);
// These four conversions and the six below are repeated as loops in main; a pair listed there but
// not registered here would be MISSING.
RM2_BENCH_SSSE3(DXT3, 4444);
RM2_BENCH_SSSE3(DXT3, 1555);
RM2_BENCH_SSSE3(DXT5, 4444);
RM2_BENCH_SSSE3(DXT5, 1555);
RM2_BENCH_WIDE(DXT1, 4444);
RM2_BENCH_WIDE(DXT1, 1555);
RM2_BENCH_WIDE(DXT3, 4444);
RM2_BENCH_WIDE(DXT3, 1555);
RM2_BENCH_WIDE(DXT5, 4444);
RM2_BENCH_WIDE(DXT5, 1555);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchratio::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* from : {"DXT1", "DXT3", "DXT5"})
        for (const char* to : {"4444", "1555", "8888"}) {
            const std::string suffix = std::string(from) + "_to_" + to;
            // Decode is in two pairs for each conversion, against Memset and against Squish, which
            // makes 27 pairs from this loop.
            pairs.push_back({"Decode/" + suffix, std::string("Memset/") + to});
            pairs.push_back({"Portable/" + suffix, std::string("Memset/") + to});
            pairs.push_back({"Decode/" + suffix, "Squish/" + suffix});
        }
    for (const char* from : {"DXT3", "DXT5"})
        for (const char* to : {"4444", "1555"})
            pairs.push_back({std::string("Ssse3/") + from + "_to_" + to, std::string("Memset/") + to});
    for (const char* from : {"DXT1", "DXT3", "DXT5"})
        for (const char* to : {"4444", "1555"})
            for (const char* code : {"Avx2/", "Avx512/"})
                pairs.push_back({code + std::string(from) + "_to_" + to, std::string("Memset/") + to});
    // False when a time is missing, as after a filtered run; a ratio above the goal does not
    // change the exit code.
    const bool all = reporter.PrintRatios("block decoding against memset of the output (goal for 4444 and 1555: at most "
                                          "3x) and against libsquish:",
                                          pairs);
    benchmark::Shutdown();
    return all ? 0 : 1;
}
