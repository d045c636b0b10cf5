// Writes the generated seeds: fuzz_makeseeds <corpus folder> puts each
// sample file into the folder of every target that reads its kind, as
// gen-<name>. The files are kept in the repository; run this again after
// changing SampleFiles.cpp.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FuzzEntries.h"
#include "SampleFiles.h"

namespace {

using fuzzsample::Sample;

int g_written = 0;

void Put(const std::filesystem::path& corpus, const char* target, const std::vector<Sample>& samples)
{
    const std::filesystem::path dir = corpus / target;
    std::filesystem::create_directories(dir);
    for (const Sample& s : samples) {
        std::ofstream out(dir / ("gen-" + s.name), std::ios::binary | std::ios::trunc);
        out.write(s.bytes.data(), std::streamsize(s.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.string().c_str(), s.name.c_str());
            std::exit(1);
        }
        ++g_written;
    }
}

// Frame files with their "ext" companion behind the marker.
std::vector<Sample> FramesWithExt()
{
    std::vector<Sample> out;
    for (const Sample& s : fuzzsample::FrameFiles())
        out.push_back({"ext-" + s.name, s.bytes + fuzzentry::kExtMarker + fuzzsample::ExtFile(4)});
    return out;
}

// Format-change inputs: source attribute, target, w, h, flags, pitch cut,
// then the bytes of the surface.
std::vector<Sample> FormatCases()
{
    std::vector<Sample> out;
    std::string rows;
    for (int i = 0; i < 64; ++i)
        rows.push_back(char(i * 37 + 11));
    struct Case {
        const char* name;
        unsigned char src, target, w, h, flags, cut;
    };
    const Case cases[] = {
        {"dxt1-to-1555", 3, 0, 2, 2, 0, 0},    {"dxt3-to-4444", 4, 1, 3, 1, 0, 0},
        {"dxt5-to-8888", 5, 2, 1, 3, 0, 0},    {"dxt1-native", 3, 1, 2, 2, 1, 0},
        {"dxt5-short-pitch", 5, 2, 2, 2, 16, 5}, {"dxt3-to-block", 4, 3, 1, 1, 0, 0},
        {"direct-unchanged", 2, 0, 4, 4, 0, 0}, {"negative-size", 5, 2, 2, 2, 4, 0},
    };
    for (const Case& c : cases) {
        std::string bytes{char(c.src), char(c.target), char(c.w), char(c.h), char(c.flags), char(c.cut)};
        out.push_back({std::string(c.name) + ".fmt", bytes + rows});
    }
    return out;
}

std::vector<Sample> Join(std::vector<Sample> a, const std::vector<Sample>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path corpus = argv[1];
    Put(corpus, "gif", fuzzsample::GifFiles());
    Put(corpus, "gsa", fuzzsample::GsaFiles());
    Put(corpus, "frame", Join(fuzzsample::FrameFiles(), FramesWithExt()));
    Put(corpus, "naked", fuzzsample::NakedStreams());
    Put(corpus, "format", FormatCases());
    Put(corpus, "reshead", fuzzsample::ResFiles());
    Put(corpus, "restable", fuzzsample::ResFiles());
    Put(corpus, "metalib", fuzzsample::MetaLibs());
    Put(corpus, "idname", fuzzsample::FileNames());
    Put(corpus, "pathimage", Join(fuzzsample::GifFiles(), fuzzsample::GsaFiles()));
    std::printf("%d seeds written under %s\n", g_written, corpus.string().c_str());
    return 0;
}
