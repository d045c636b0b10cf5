// Decoding a surface of 512 x 512 blocks (2048 x 2048 pixels) of each block
// format into 8888, 4444 and 1555 (the decoders the library picks on this
// processor, and each code's: RM2_CPU=portable|ssse3|avx2|avx512 lowers
// both the one picked and the codes that run), beside a single-threaded loop of
// squish::Decompress per block followed by the same packing, and beside a
// memset of the same output (the floor of any decoder): the ratios to it are
// printed after the table. The output is where a large vector puts it, 16
// bytes past a page start, so that the 64-byte stores of a row straddle cache
// lines unless the decoder realigns them; the "Aligned" rows put it on a
// line, beside a memset of the same aligned output.
#include <benchmark/benchmark.h>

#include <squish.h>

#include <cstdio>
#include <cstring>
#include <string>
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

// The output of `bytes` in `buffer`: at its start as a vector gives it, or
// on the first 64-byte line boundary in it.
uint8_t* Output(std::vector<uint8_t>& buffer, size_t bytes, bool aligned)
{
    buffer.assign(bytes + 64, 0);
    return aligned ? buffer.data() + (64 - reinterpret_cast<uintptr_t>(buffer.data()) % 64) % 64 : buffer.data();
}

void DecodeWith(benchmark::State& state, int attrib, int target, platform::CpuCode code, bool aligned = false)
{
    const std::vector<uint8_t>& src = Blocks(attrib);
    const int bpp = AttribUnitBytes(target);
    std::vector<uint8_t> buffer;
    uint8_t* const dst = Output(buffer, static_cast<size_t>(kPixels) * kPixels * bpp, aligned);
    const surface::BlockDecoder decode = surface::FindBlockDecoder(attrib, target, code);
    const ptrdiff_t srcPitch = static_cast<ptrdiff_t>(kBlocks) * AttribUnitBytes(attrib);
    for (auto _ : state) {
        decode(dst, static_cast<ptrdiff_t>(kPixels) * bpp, src.data(), srcPitch, kBlocks, kBlocks);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    SetRate(state);
}

// What the library runs here (the processor's code, or the one RM2_CPU
// names).
void Decode(benchmark::State& state, int attrib, int target)
{
    DecodeWith(state, attrib, target, platform::CpuCodeInUse());
}

// One code, where the processor has it and RM2_CPU leaves it.
void DecodeIn(benchmark::State& state, int attrib, int target, platform::CpuCode code, bool aligned)
{
    if (!platform::HasCpuCode(code)) {
        state.SkipWithError((std::string("above this processor's code or RM2_CPU: ") + platform::CpuCodeName(code)).c_str());
        return;
    }
    DecodeWith(state, attrib, target, code, aligned);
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
void Memset(benchmark::State& state, int target, bool aligned)
{
    const size_t bytes = static_cast<size_t>(kPixels) * kPixels * AttribUnitBytes(target);
    std::vector<uint8_t> buffer;
    uint8_t* const dst = Output(buffer, bytes, aligned);
    int value = 0;
    for (auto _ : state) {
        std::memset(dst, ++value, bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    SetRate(state);
}
void MemsetAligned(benchmark::State& state, int target, bool aligned) { Memset(state, target, aligned); }
BENCHMARK_CAPTURE(Memset, 8888, kAttrib8888, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memset, 4444, kAttrib4444, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Memset, 1555, kAttrib1555, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemsetAligned, 8888, kAttrib8888, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemsetAligned, 4444, kAttrib4444, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(MemsetAligned, 1555, kAttrib1555, true)->Unit(benchmark::kMillisecond);

const char* const kFrom[] = {"DXT1", "DXT3", "DXT5"};
const char* const kTo[] = {"8888", "4444", "1555"};
constexpr int kToAttrib[] = {kAttrib8888, kAttrib4444, kAttrib1555};
constexpr platform::CpuCode kCodes[] = {platform::CpuCode::kPortable, platform::CpuCode::kSsse3,
                                        platform::CpuCode::kAvx2, platform::CpuCode::kAvx512};

// "Avx2/DXT1_to_8888": the code's name as the rows spell it.
std::string CodeRow(platform::CpuCode code)
{
    switch (code) {
    case platform::CpuCode::kPortable:
        return "Portable";
    case platform::CpuCode::kSsse3:
        return "Ssse3";
    case platform::CpuCode::kAvx2:
        return "Avx2";
    case platform::CpuCode::kAvx512:
        return "Avx512";
    }
    return "Unknown";
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (int from = 0; from < 3; ++from)
        for (int to = 0; to < 3; ++to) {
            const int fromAttrib = kAttribDXT1 + from, toAttrib = kToAttrib[to];
            const std::string pair = std::string(kFrom[from]) + "_to_" + kTo[to];
            benchmark::RegisterBenchmark(("Decode/" + pair).c_str(), Decode, fromAttrib, toAttrib)
                ->Unit(benchmark::kMillisecond);
            for (bool aligned : {false, true})
                for (platform::CpuCode code : kCodes)
                    benchmark::RegisterBenchmark((CodeRow(code) + (aligned ? "Aligned/" : "/") + pair).c_str(), DecodeIn,
                                                 fromAttrib, toAttrib, code, aligned)
                        ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("Squish/" + pair).c_str(), Squish, fromAttrib, toAttrib)
                ->Unit(benchmark::kMillisecond);
        }
    benchratio::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ncode in use: %s (processor: %s)\n", platform::CpuCodeName(platform::CpuCodeInUse()),
                platform::CpuCodeName(platform::ProcessorCpuCode()));
    std::vector<std::pair<std::string, std::string>> memset, aligned, squish;
    for (const char* from : kFrom)
        for (const char* to : kTo) {
            const std::string pair = std::string(from) + "_to_" + to;
            for (platform::CpuCode code : kCodes)
                if (platform::HasCpuCode(code)) {
                    memset.push_back({CodeRow(code) + "/" + pair, std::string("Memset/") + to});
                    aligned.push_back({CodeRow(code) + "Aligned/" + pair, std::string("MemsetAligned/") + to});
                }
            squish.push_back({"Decode/" + pair, "Squish/" + pair});
        }
    const bool all = reporter.PrintRatios("block decoding against memset of the output, per code (goals: 8888 at most "
                                          "1.5x from DXT1 and 2x from DXT3 and DXT5, 4444 and 1555 at most 3x):",
                                          memset) &
                     reporter.PrintRatios("the same into output on a 64-byte line, against memset of it:", aligned) &
                     reporter.PrintRatios("the code in use against libsquish:", squish);
    benchmark::Shutdown();
    return all ? 0 : 1;
}
