// The block decoders alone, beside bench_target: each DXT1/3/5 to 8888, 4444
// and 1555 decoder the library picks on this processor (and RM2_CPU),
// writing a 512 x 512 picture into memory that is already written once, so
// that no page of the output is fresh. bench_target's dxt rows time
// TImageFormatChangeInLib with the host's new surface, whose fresh pages
// (under Wine, from 100 KB up) can be most of the call; this says how much
// of it is the decoding. Built for both targets with the library's own
// surface code, run by scripts/win32-bench.sh.
// Usage: bench_dxt [--quick]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CpuFeatures.h"
#include "surface/BlockDecode.h"
#include "surface/SurfaceFormat.h"

namespace {

int g_reps = 15;         // timed batches per row
double g_batchMs = 20.0; // least time of one batch

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A batch of calls of f sized to last at least g_batchMs.
template <class F>
int BatchSize(F&& f)
{
    int batch = 1;
    for (;;) {
        const double t0 = Seconds();
        for (int i = 0; i < batch; ++i)
            f();
        const double s = Seconds() - t0;
        if (s * 1000 >= g_batchMs || batch >= (1 << 20))
            return batch;
        batch = std::max(batch * 2, static_cast<int>(g_batchMs / 1000 / std::max(s, 1e-9) * batch));
    }
}

template <class F>
double BatchUs(F&& f, int batch)
{
    const double t0 = Seconds();
    for (int i = 0; i < batch; ++i)
        f();
    return (Seconds() - t0) * 1e6 / batch;
}

double Median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_reps = 5;
            g_batchMs = 5;
        }
    constexpr int kSide = 512, kBlocks = kSide / 4;
    std::printf("bench_dxt: %d-bit, decoders of code %s (processor %s); microseconds per call, warm output\n",
                static_cast<int>(8 * sizeof(void*)), platform::CpuCodeName(platform::CpuCodeInUse()),
                platform::CpuCodeName(platform::ProcessorCpuCode()));
    std::printf("%-40s %12s  %-8s %12s %8s\n", "row", "decode_us", "peer", "peer_us", "lib/peer");
    const struct {
        const char* name;
        int attrib;
    } froms[] = {{"DXT1", kAttribDXT1}, {"DXT3", kAttribDXT3}, {"DXT5", kAttribDXT5}},
      tos[] = {{"4444", kAttrib4444}, {"1555", kAttrib1555}, {"8888", kAttrib8888}};
    uint32_t seed = 12345;
    for (const auto& from : froms) {
        const int unit = AttribUnitBytes(from.attrib);
        std::vector<uint8_t> src(static_cast<size_t>(kBlocks) * kBlocks * unit);
        for (uint8_t& b : src) {
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(seed >> 24);
        }
        for (const auto& to : tos) {
            const int bpp = AttribUnitBytes(to.attrib);
            std::vector<uint8_t> dst(static_cast<size_t>(kSide) * kSide * bpp, 1);
            const surface::BlockDecoder decode = surface::FindBlockDecoder(from.attrib, to.attrib);
            int value = 0;
            auto lib = [&] {
                decode(dst.data(), static_cast<ptrdiff_t>(kSide) * bpp, src.data(), static_cast<ptrdiff_t>(kBlocks) * unit,
                       kBlocks, kBlocks);
                asm volatile("" : : "r"(dst.data()) : "memory");
            };
            auto peer = [&] {
                std::memset(dst.data(), ++value, dst.size());
                asm volatile("" : : "r"(dst.data()) : "memory");
            };
            // Batches of the two alternate, so that both see the same minutes.
            const int libBatch = BatchSize(lib), peerBatch = BatchSize(peer);
            std::vector<double> libUs, peerUs;
            for (int r = 0; r < g_reps; ++r) {
                libUs.push_back(BatchUs(lib, libBatch));
                peerUs.push_back(BatchUs(peer, peerBatch));
            }
            const double decodeUs = Median(libUs), fill = Median(peerUs);
            const std::string row = std::string("dxtwarm:") + from.name + "->" + to.name + "@" + std::to_string(kSide);
            std::printf("%-40s %12.3f  %-8s %12.3f %8.2f\n", row.c_str(), decodeUs, "memset", fill, fill > 0 ? decodeUs / fill : 0);
        }
    }
    return 0;
}
