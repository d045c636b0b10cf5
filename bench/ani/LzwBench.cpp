// The LZW decoder alone: every image of a file decoded from its data
// sub-blocks (DecodeGifImageData) beside giflib reading the same file from
// memory (DGifSlurp: its block walk is a small part of that). Inputs: the
// GIF corpus folders "real" and "made", and 20 noisy frames of 472 x 298
// written with a deferred clear. Times are medians of interleaved rounds; a
// ratio above 1 means the library is faster. An argument keeps only the
// inputs whose label contains it.
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gif/Gif.h"
#include "support/AniGifWriter.h"

namespace fs = std::filesystem;

namespace {

struct ImageAt {
    size_t data; // the minimum code size byte
    size_t pixels;
};

// Where each image's data starts; empty when the blocks cannot be followed.
std::vector<ImageAt> FindImages(const std::string& file)
{
    const auto* d = reinterpret_cast<const uint8_t*>(file.data());
    const size_t size = file.size();
    // A set top bit means a colour table follows; the low three bits n give 2^(n+1) entries of 3
    // bytes, so 0xF7 gives 3 << 8 = 768 bytes.
    auto table = [&](uint8_t packed) { return packed & 0x80 ? size_t(3) << ((packed & 7) + 1) : 0; };
    // Steps over length-prefixed sub-blocks and returns the offset after the zero terminator. On a
    // truncated file the result lies past the end, so callers must compare it with size before
    // reading.
    auto skipBlocks = [&](size_t p) {
        while (p < size && d[p] != 0)
            p += size_t(d[p]) + 1;
        return p + 1;
    };
    std::vector<ImageAt> images;
    // 6 bytes of signature plus 7 of screen descriptor; the check also covers the read of d[10]
    // below.
    if (size < 13)
        return images;
    size_t p = 13 + table(d[10]);
    while (p < size && d[p] != 0x3B) {
        if (d[p] == 0x21) {
            // The two bytes skipped are the extension introducer and its label.
            p = skipBlocks(p + 2);
        } else if (d[p] == 0x2C && p + 10 < size) {
            const size_t w = d[p + 5] | d[p + 6] << 8, h = d[p + 7] | d[p + 8] << 8;
            // Moves past the 10-byte image descriptor and any local colour table, on to the
            // minimum code size byte; the sub-blocks start one byte later.
            p += 10 + table(d[p + 9]);
            images.push_back({p, w * h});
            p = skipBlocks(p + 1);
        } else {
            return {};
        }
    }
    // Only stopping on the trailer byte 0x3B leaves p inside the file, so a file that ends without
    // one yields no images, even if some were found.
    return p < size ? images : std::vector<ImageAt>();
}

// Stops at the first image that does not decode. The buffer only grows and is shared by all calls,
// so once a file has been decoded, repeating it allocates nothing here.
bool OurLzw(const std::string& file, const std::vector<ImageAt>& images, std::vector<uint8_t>* out)
{
    for (const ImageAt& image : images) {
        if (out->size() < image.pixels)
            out->resize(image.pixels);
        size_t pos = image.data, reached = 0;
        if (DecodeGifImageData(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &pos, out->data(),
                               image.pixels, &reached) != kGifOk)
            return false;
    }
    return true;
}

// Read cursor for giflib; the file is borrowed and must outlive it, and at never passes the file's
// size.
struct Memory {
    const std::string* file;
    size_t at;
};

// Near the end it returns fewer bytes than asked for, and 0 once the data is used up, which giflib
// takes as a failed read.
int ReadMemory(GifFileType* gif, GifByteType* to, int n)
{
    auto* m = static_cast<Memory*>(gif->UserData);
    const size_t k = std::min(size_t(n), m->file->size() - m->at);
    std::memcpy(to, m->file->data() + m->at, k);
    m->at += k;
    return int(k);
}

// Opening, slurping and closing all fall within the measured time, including giflib's own
// allocations. The result is saved before the close, which frees gif.
bool GiflibLzw(const std::string& file)
{
    Memory m{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, ReadMemory, &error);
    if (!gif)
        return false;
    const bool ok = DGifSlurp(gif) == GIF_OK;
    DGifCloseFile(gif, &error);
    return ok;
}

double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    std::vector<std::pair<std::string, std::string>> inputs; // label, bytes
    const fs::path corpus = fs::path(RM2_SOURCE_DIR) / ".." / "shared" / "corpus" / "gif";
    for (const char* folder : {"real", "made"}) {
        if (!fs::is_directory(corpus / folder))
            continue;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(corpus / folder))
            if (entry.path().extension() == ".gif")
                files.push_back(entry.path());
        // Directory order is unspecified; sorting keeps the report in the same order from run to
        // run.
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            std::ifstream in(f, std::ios::binary);
            inputs.push_back({std::string(folder) + "/" + f.filename().string(),
                              std::string(std::istreambuf_iterator<char>(in), {})});
        }
    }
    // Tested before the generated input is added, so a run without the corpus fails instead of
    // measuring that input alone.
    if (inputs.empty()) {
        std::fprintf(stderr, "bench_lzw: no GIF file in %s/real or %s/made: nothing to measure\n",
                     corpus.string().c_str(), corpus.string().c_str());
        return 1;
    }
    const std::string noisy = "generated/20 x 472 x 298, deferred clear";
    // An empty filter is found in every label, so running without an argument keeps everything.
    if (noisy.find(only) != std::string::npos)
        inputs.push_back({noisy, anigif::NoisyAnimation(20, 472, 298, true)});

    std::printf("LZW (DecodeGifImageData)                         library        giflib  ratio\n");
    std::vector<uint8_t> out;
    int measured = 0;
    for (const auto& [label, file] : inputs) {
        if (label.find(only) == std::string::npos)
            continue;
        const std::vector<ImageAt> images = FindImages(file);
        // This untimed pass proves that both decoders accept the file and grows the output buffer
        // before the clock starts.
        if (images.empty() || !OurLzw(file, images, &out) || !GiflibLzw(file)) {
            std::printf("  %-44s refused by one of them (left out)\n", label.c_str());
            continue;
        }
        std::vector<double> ours, theirs;
        const auto start = std::chrono::steady_clock::now();
        // At least 5 rounds, then more until 0.4 s or 1001 rounds: a pair taking 200 ms stops at
        // 5, one taking 10 ms at about 40.
        while (ours.size() < 5 || (ours.size() < 1001 && Seconds(start) < 0.4)) {
            auto t0 = std::chrono::steady_clock::now();
            OurLzw(file, images, &out);
            ours.push_back(Seconds(t0));
            t0 = std::chrono::steady_clock::now();
            GiflibLzw(file);
            theirs.push_back(Seconds(t0));
        }
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        // With an even count this picks the upper of the two middle values: index 20 of 40.
        const double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
        std::printf("  %-44s %10.1f us %10.1f us %6.2fx\n", label.c_str(), a * 1e6, b * 1e6, b / a);
        ++measured;
    }
    // Reached when the filter matches no label or every matching input was refused.
    if (!measured) {
        std::fprintf(stderr, "bench_lzw: no input measured (filter \"%s\")\n", only.c_str());
        return 1;
    }
    return 0;
}
