// The C++ side of the Python module's read benchmark: a host of the library
// built from resmod's code reads an animation file whole and turns every
// frame into RGBA bytes, as resourcemodule2.read_animation does.
// Usage: rm2py_bench_read FILE REPEATS; prints the best time of one read in
// seconds and the frame count.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Cli.h"
#include "Commands.h"
#include "Frames.h"
#include "LibHost.h"

int main(int argc, char** argv)
{
    using namespace resmod;
    if (argc != 3) {
        std::fprintf(stderr, "usage: rm2py_bench_read FILE REPEATS\n");
        return 1;
    }
    try {
        const std::string file = AbsolutePath(argv[1]);
        const int repeats = std::atoi(argv[2]);
        if (!IsFile(file))
            Fail(kExitFile, "no input file " + file);
        Global g;
        Host host(Lib(g), "/");
        const LibExports& api = host.api();
        double best = 1e30;
        size_t frames = 0, bytes = 0;
        for (int i = 0; i < repeats; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            TImageAni* rec = api.LoadImageAni(file.c_str());
            if (!rec)
                Fail(kExitContent, file + ": the library refuses it");
            std::vector<rm2py::Rgba> pictures;
            for (int f = 0; f < rec->nFrames; ++f)
                pictures.push_back(rm2py::AniFrameRgba(api, rec, f));
            api.DestroyImageAni(&rec);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            best = std::min(best, s);
            frames = pictures.size();
            bytes = 0;
            for (const rm2py::Rgba& p : pictures)
                bytes += p.px.size();
        }
        std::printf("%.9f %zu %zu\n", best, frames, bytes);
        return 0;
    } catch (const ToolError& e) {
        std::fprintf(stderr, "rm2py_bench_read: %s\n", e.what());
        return e.code;
    }
}
