// Our LZW output beside giflib's (DGifSlurp) on the GIF corpus and on
// generated files. giflib de-interlaces, this decoder keeps the stored row
// order, so giflib's rows are mapped back before comparing.
#include <gif_lib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>

#include "ani/AniFixture.h"

using namespace anitest;

namespace {

// Decodes the same GIF bytes with WalkGif and with giflib, brings both results into the shape of
// RawImage and reports the first thing that differs. Compare drives this: it calls DecodeOurs and
// DecodeGiflib, checks acceptance first, then the image count, then descriptors and index bytes
// image by image. The caller owns the Comparison that Compare adds to, so its counts and notes
// build up over a test's files. The tests feed it corpus files, seeded random pictures and one
// animation with a table that is not cleared.
struct RawImage {
    int width, height;
    bool interlaced;
    std::vector<uint8_t> indices;
    size_t reached;
};

class RawCollector final : public IGifImageSink {
public:
    int OnScreen(const GifScreen&, size_t*) override { return kGifOk; }
    // Copies the indices, so the result does not depend on the walk's buffer. The copy takes width
    // x height bytes even when reached is smaller, so the buffer must hold the whole image.
    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t reached) override
    {
        images.push_back({info.width, info.height, info.interlaced,
                          std::vector<uint8_t>(indices, indices + size_t(info.width) * info.height), reached});
        return kGifOk;
    }
    std::vector<RawImage> images;
};

struct Ours {
    int status;
    std::vector<RawImage> images;
};

// Images collected before a failure stay in the result; Compare looks at the status before it uses
// them.
Ours DecodeOurs(const std::string& bytes)
{
    RawCollector sink;
    Ours ours;
    ours.status = WalkGif(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &sink);
    ours.images = std::move(sink.images);
    return ours;
}

struct MemoryReader {
    // Borrowed: the string must outlive the giflib handle that reads through it.
    const std::string* bytes;
    size_t pos;
};

// giflib's input callback. Near the end it returns a short count: with 10 bytes, pos 8 and length
// 5 it copies 2 and returns 2, and the next call returns 0. giflib takes a short count as a read
// error, which is how truncated files get refused.
int ReadMemory(GifFileType* gif, GifByteType* buffer, int length)
{
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    const size_t left = reader->bytes->size() - reader->pos;
    const size_t n = std::min(left, size_t(length));
    std::memcpy(buffer, reader->bytes->data() + reader->pos, n);
    reader->pos += n;
    return int(n);
}

struct Theirs {
    bool accepted = false;
    int error = 0;
    std::vector<RawImage> images; // rows in stored order
};

// Stored row k of an interlaced image is shown at row StoredToShown(k).
std::vector<int> StoredToShown(int height)
{
    std::vector<int> rows;
    // Each pass appends its rows in turn, and together the passes name each row once. Height 5
    // gives 0, then 4, then 2, then 1 and 3, so the result is {0, 4, 2, 1, 3}. A pass whose start
    // is past the last row adds nothing.
    const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = start[pass]; y < height; y += step[pass])
            rows.push_back(y);
    return rows;
}

Theirs DecodeGiflib(const std::string& bytes)
{
    Theirs theirs;
    MemoryReader reader{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&reader, ReadMemory, &error);
    // Without a handle there is nothing to close, and the reason is in the out parameter; after a
    // failed slurp it is in gif->Error instead.
    if (!gif) {
        theirs.error = error;
        return theirs;
    }
    if (DGifSlurp(gif) == GIF_OK) {
        theirs.accepted = true;
        for (int i = 0; i < gif->ImageCount; ++i) {
            const SavedImage& s = gif->SavedImages[i];
            RawImage image{s.ImageDesc.Width, s.ImageDesc.Height, s.ImageDesc.Interlace, {}, 0};
            const size_t w = size_t(image.width);
            image.indices.resize(w * image.height);
            const std::vector<int> shown = StoredToShown(image.height);
            for (int k = 0; k < image.height; ++k) {
                // Undoes the de-interlacing: at height 5, stored row 1 is taken from giflib's row
                // 4. Images that are not interlaced are copied row for row.
                const int from = image.interlaced ? shown[k] : k;
                std::memcpy(image.indices.data() + k * w, s.RasterBits + from * w, w);
            }
            image.reached = image.indices.size();
            theirs.images.push_back(std::move(image));
        }
    } else {
        theirs.error = gif->Error;
    }
    // Closing frees the saved images, so their rows must be copied before this. It may also write
    // to the local error, which is why the slurp's error was stored earlier.
    DGifCloseFile(gif, &error);
    return theirs;
}

struct Comparison {
    // files counts those both decoders accept, even if their images then differ; images and pixels
    // grow only after an image has matched.
    int files = 0, images = 0, pixels = 0;
    std::vector<std::string> notes;
};

// Compares one file; returns "" when both agree, else what differs.
std::string Compare(const std::string& bytes, Comparison* total)
{
    const Ours ours = DecodeOurs(bytes);
    const Theirs theirs = DecodeGiflib(bytes);
    const bool oursAccepted = ours.status == kGifOk;
    if (oursAccepted != theirs.accepted) {
        return oursAccepted ? std::string("giflib refuses (") + GifErrorString(theirs.error) + ")"
                            : std::string("we refuse (") + GifStatusName(ours.status) + ")";
    }
    // A shared refusal counts as agreement and returns "", leaving a note but no file counted.
    // Tests that need the files decoded must therefore check the totals too.
    if (!oursAccepted) {
        total->notes.push_back(std::string("both refuse: ") + GifStatusName(ours.status) + " / " +
                               GifErrorString(theirs.error));
        return "";
    }
    ++total->files;
    if (ours.images.size() != theirs.images.size())
        return "image count " + std::to_string(ours.images.size()) + " against " +
               std::to_string(theirs.images.size());
    for (size_t i = 0; i < ours.images.size(); ++i) {
        const RawImage& a = ours.images[i];
        const RawImage& b = theirs.images[i];
        if (a.width != b.width || a.height != b.height || a.interlaced != b.interlaced)
            return "image " + std::to_string(i) + " descriptor differs";
        // giflib accepts only images whose data reaches every pixel.
        if (a.reached != b.reached)
            return "image " + std::to_string(i) + ": " + std::to_string(a.reached) + " pixels against " +
                   std::to_string(b.reached);
        // The lengths were found equal above, and giflib's reached is its full index count, so the
        // second range is long enough.
        const auto diff = std::mismatch(a.indices.begin(), a.indices.begin() + a.reached, b.indices.begin());
        if (diff.first != a.indices.begin() + a.reached)
            return "image " + std::to_string(i) + " differs at pixel " +
                   std::to_string(diff.first - a.indices.begin());
        ++total->images;
        total->pixels += int(a.reached);
    }
    return "";
}

} // namespace

TEST(GifDifferential, Corpus)
{
    const std::filesystem::path dir = CorpusDir();
    if (dir.empty())
        GTEST_SKIP() << CorpusAbsent();

    // Files on which the two decoders disagree about acceptance, and the
    // rule that makes the difference.
    const std::map<std::string, std::string> expected = {
        {"extra-pixels.gif", "data beyond width x height pixels fails the file (giflib drops it)"},
        {"unknown-extension.gif", "extension labels other than 0x01, 0xF9, 0xFE, 0xFF fail the file"},
        // Only a minimum code size above 12 fails; giflib refuses above 8.
        {"max-codes.gif", "minimum code size 11 is decoded"},
        {"overflow-codes.gif", "minimum code size 12 is decoded"},
    };

    const std::vector<std::filesystem::path> files = CorpusGifs(dir);
    ASSERT_FALSE(files.empty());

    Comparison total;
    std::map<std::string, std::string> seen;
    for (const auto& path : files) {
        const std::string name = path.filename().string();
        // Compare does not know the file's name. A grown note count shows that it added a note for
        // this file, which then gets the name in front.
        const size_t notes = total.notes.size();
        const std::string difference = Compare(ReadFileBytes(path), &total);
        if (total.notes.size() > notes)
            total.notes.back() = name + ": " + total.notes.back();
        if (!difference.empty())
            seen[name] = difference;
    }
    for (const auto& [name, difference] : seen) {
        // Only the name is matched against the table; the text of the difference is just reported.
        const auto it = expected.find(name);
        EXPECT_NE(it, expected.end()) << name << ": " << difference;
    }
    // The other direction: a listed file that now agrees also fails the test, so the table cannot
    // go stale.
    for (const auto& [name, rule] : expected)
        EXPECT_EQ(seen.count(name), 1u) << name << " no longer differs (" << rule << ")";
    std::cout << "compared " << total.files << " of " << files.size() << " files, " << total.images << " images, "
              << total.pixels << " pixels; " << seen.size() << " files differ\n";
    for (const auto& [name, difference] : seen)
        std::cout << "  " << name << ": " << difference << " -- " << expected.at(name) << "\n";
    for (const std::string& note : total.notes)
        std::cout << "  " << note << "\n";
}

TEST(GifDifferential, GeneratedFiles)
{
    // Random pictures of every code size, interlaced or not, with images
    // off the screen's origin and small sub-blocks: both decoders must give
    // the same index bytes.
    std::mt19937 rng(11);
    Comparison total;
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE(n);
        // Runs through 1 to 8, the range giflib accepts: n = 7 gives 8 and n = 8 gives 1 again.
        const int minCodeSize = 1 + n % 8;
        const int colours = 1 << minCodeSize;
        anigif::Gif gif;
        gif.width = uint16_t(20 + rng() % 200);
        gif.height = uint16_t(1 + rng() % 120);
        // Only the number of entries matters, since indices are compared and not colours.
        gif.globalTable.resize(size_t(colours));
        const int images = 1 + int(rng() % 3);
        for (int i = 0; i < images; ++i) {
            anigif::Image image;
            image.width = uint16_t(1 + rng() % gif.width);
            image.height = uint16_t(1 + rng() % gif.height);
            // The size must be drawn before the offset, which depends on it. On a screen 100 wide,
            // an image 40 wide gets a left of 0 to 60, so it ends at 100 at the latest.
            image.left = uint16_t(rng() % (gif.width - image.width + 1));
            image.top = uint16_t(rng() % (gif.height - image.height + 1));
            image.interlaced = rng() % 2 == 0;
            image.minCodeSize = minCodeSize;
            // Length of the stretches that repeat one index: 1 gives noise, while 12 gives the
            // repeats from which LZW builds longer strings.
            const unsigned run = 1 + rng() % 12;
            image.indices.resize(size_t(image.width) * image.height);
            uint8_t v = 0;
            for (size_t k = 0; k < image.indices.size(); ++k) {
                if (k % run == 0)
                    v = uint8_t(rng() % unsigned(colours));
                image.indices[k] = v;
            }
            // A sub-block's length is one byte and 0 ends the chain, hence 1 to 255. Small blocks
            // make codes straddle block borders.
            const size_t block = 1 + rng() % 255;
            image.data = std::string(1, char(minCodeSize)) +
                         anigif::SubBlocks(anigif::PackCodes(anigif::LzwCodes(image.indices, minCodeSize), minCodeSize),
                                           block);
            gif.images.push_back(image);
        }
        EXPECT_EQ(Compare(anigif::Build(gif), &total), "");
    }
    // Catches files both decoders refuse, for which Compare also returns "".
    EXPECT_EQ(total.files, 60);
}

TEST(GifDifferential, DeferredClear)
{
    // Whole-screen frames of 472 x 298 whose encoder never clears its full
    // table: giflib reads them, and so must this decoder, to the same bytes.
    Comparison total;
    EXPECT_EQ(Compare(anigif::NoisyAnimation(6, 472, 298, true), &total), "");
    // Shows that the frames were really decoded and matched; a refusal by both would leave 0 here.
    EXPECT_EQ(total.images, 6);
}
