// GIF reading rules and the LZW decoder, on hand-made files.
#include <cstdlib>
#include <memory>
#include <random>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "ani/AniFixture.h"

using namespace anitest;
using anigif::Gif;
using anigif::Image;

namespace {

// Keeps every image a walk hands over.
struct Collected {
    GifImageInfo info;
    std::vector<uint8_t> indices;
    size_t reached;
};

class Collector final : public IGifImageSink {
public:
    int OnScreen(const GifScreen& s, size_t*) override
    {
        screen = s;
        return kGifOk;
    }
    int OnImage(const GifImageInfo& info, const uint8_t* indices, size_t reached) override
    {
        images.push_back({info, std::vector<uint8_t>(indices, indices + size_t(info.width) * info.height), reached});
        return kGifOk;
    }
    GifScreen screen{};
    std::vector<Collected> images;
};

// Walks a copy of exactly the given bytes, so that a read past them is seen
// by the address sanitizer.
int Walk(const std::string& bytes, Collector* sink = nullptr)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    Collector local;
    return WalkGif(copy.get(), bytes.size(), sink ? sink : &local);
}

Gif OneImage(int w, int h, std::vector<uint8_t> indices)
{
    Gif gif;
    gif.width = uint16_t(w);
    gif.height = uint16_t(h);
    gif.globalTable = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}};
    Image image;
    image.width = uint16_t(w);
    image.height = uint16_t(h);
    image.indices = std::move(indices);
    gif.images.push_back(image);
    return gif;
}

// A file with one image whose data is the given codes (minimum code size 2).
std::string WithCodes(int w, int h, const std::vector<uint16_t>& codes, int minCodeSize = 2)
{
    Gif gif = OneImage(w, h, {});
    gif.images[0].data = anigif::ImageData(codes, minCodeSize);
    return anigif::Build(gif);
}

std::vector<uint8_t> Decode(const std::vector<uint16_t>& codes, int minCodeSize, size_t outSize, int* status,
                            size_t* reached)
{
    const std::string packed = anigif::PackCodes(codes, minCodeSize);
    std::vector<uint8_t> out(outSize);
    *status = DecodeGifLzw(minCodeSize, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out.data(),
                           out.size(), reached);
    out.resize(*reached);
    return out;
}

} // namespace

TEST(GifHead, SignatureAndVersion)
{
    const std::string body = anigif::Build(OneImage(1, 1, {1})).substr(6);
    struct Case {
        const char* head;
        int status;
    } cases[] = {
        {"GIF87a", kGifOk},    {"GIF89a", kGifOk},        {"GIF88z", kGifOk}, // not above "89a"
        {"GIF90a", kGifVersion}, {"GIF89b", kGifVersion}, {"GIF8:a", kGifVersion},
        {"GIf89a", kGifSignature}, {"JIF89a", kGifSignature},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(Walk(c.head + body), c.status) << GifStatusName(Walk(c.head + body));
    }
    EXPECT_EQ(Walk(""), kGifSignature);
    EXPECT_EQ(Walk("GIF"), kGifVersion);
}

TEST(GifHead, EndOfFileAnywhereBeforeTheImageDataEnds)
{
    // A comment after the image: the walk may end inside it, but not before.
    Gif gif = OneImage(2, 2, {0, 1, 2, 3});
    const std::string image = anigif::Build(gif);
    const size_t dataEnd = image.size() - 1; // before the trailer
    const std::string bytes = image.substr(0, dataEnd) + anigif::Comment("written by a test") + "\x3B";
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        // The data's terminator must be followed by one more byte.
        const int status = Walk(bytes.substr(0, n));
        if (n > dataEnd)
            EXPECT_EQ(status, kGifOk) << GifStatusName(status);
        else
            EXPECT_NE(status, kGifOk);
    }
    EXPECT_EQ(Walk(image.substr(0, 10)), kGifHeader); // ends after width and height
    EXPECT_EQ(Walk(image.substr(0, 13)), kGifHeader); // ends after the aspect byte
    EXPECT_EQ(Walk(image.substr(0, 13 + 4 * 3)), kGifNoImage);
    EXPECT_EQ(Walk(image.substr(0, 13 + 4 * 3 + 5)), kGifImageHeader);
    EXPECT_EQ(Walk(image.substr(0, 13 + 4 * 3 + 10)), kGifImageHeader); // right after the descriptor
    EXPECT_EQ(Walk(image.substr(0, dataEnd)), kGifData);
}

TEST(GifBlocks, LabelsAndBlockBytes)
{
    const std::string head = anigif::Head(OneImage(1, 1, {}));
    const std::string image = anigif::ImageBlock(OneImage(1, 1, {1}).images[0], 4);
    const std::string ext = std::string("\x03" "abc", 4) + std::string(1, '\0');
    struct Case {
        const char* what;
        std::string between; // before the image
        int status;
    } cases[] = {
        {"plain text 0x01", "\x21\x01" + ext, kGifOk},
        {"control 0xF9", anigif::Control(0, false, 0), kGifOk},
        {"comment 0xFE", "\x21\xFE" + ext, kGifOk},
        {"application 0xFF", "\x21\xFF" + ext, kGifOk},
        {"padding zeros", std::string(3, '\0'), kGifOk},
        {"label 0x02", "\x21\x02" + ext, kGifExtension},
        {"label 0xF8", "\x21\xF8" + ext, kGifExtension},
        {"block 0x2D", "\x2D", kGifBlock},
        {"block 0x3A", "\x3A", kGifBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Walk(head + c.between + image + "\x3B"), c.status);
        // The counting pass refuses the same bytes after an image, too.
        EXPECT_EQ(Walk(head + image + c.between + image + "\x3B"), c.status);
    }
    EXPECT_EQ(Walk(head + "\x3B"), kGifNoImage);
    // Nothing after the trailer is read.
    EXPECT_EQ(Walk(head + image + std::string("\x3B\x2D\x21\x02")), kGifOk);
    // Without a trailer the walk ends at the end of the file.
    EXPECT_EQ(Walk(head + image + std::string(1, '\0')), kGifOk);
}

TEST(GifBlocks, ControlExtensionFields)
{
    const std::string head = anigif::Head(OneImage(1, 1, {}));
    const std::string image = anigif::ImageBlock(OneImage(1, 1, {1}).images[0], 4);
    // A control extension whose sub-blocks are not 4 bytes long carries no
    // fields; of several, the last one counts; it belongs to the next image only.
    const std::string odd = std::string("\x21\xF9\x03\x09\x00\x00\x02\x07\x07\x00", 10);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<bool> control;
        std::vector<int> disposal, flag, index;
    } cases[] = {
        {"none", head + image + image + "\x3B", {false, false}, {0, 0}, {0, 0}, {0, 0}},
        {"first only", head + anigif::Control(2, true, 3) + image + image + "\x3B", {true, false}, {2, 0}, {1, 0},
         {3, 0}},
        {"last wins", head + anigif::Control(2, true, 3) + anigif::Control(3, false, 1) + image + "\x3B", {true}, {3},
         {0}, {1}},
        {"odd sizes", head + odd + image + "\x3B", {true}, {0}, {0}, {0}},
        // Methods 4 to 7 name no disposal of the format: the image is not drawn.
        {"methods 4 and 7", head + anigif::Control(4, false, 0) + image + anigif::Control(7, true, 2) + image + "\x3B",
         {true, true}, {int(GifDisposal::kUndrawn), int(GifDisposal::kUndrawn)}, {0, 1}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collector sink;
        ASSERT_EQ(Walk(c.bytes, &sink), kGifOk);
        ASSERT_EQ(sink.images.size(), c.control.size());
        for (size_t i = 0; i < sink.images.size(); ++i) {
            const GifImageInfo& info = sink.images[i].info;
            EXPECT_EQ(info.hasControl, c.control[i]) << i;
            EXPECT_EQ(int(info.disposal), c.disposal[i]) << i;
            EXPECT_EQ(info.transparentFlag, c.flag[i] != 0) << i;
            EXPECT_EQ(info.transparentIndex, c.index[i]) << i;
        }
    }
}

TEST(GifLzw, RoundTripsThroughTheEncoder)
{
    std::mt19937 rng(7);
    struct Case {
        const char* what;
        int minCodeSize;
        size_t size;
        int alphabet; // distinct values; 1 = one long run
        int runs;     // mean run length
    } cases[] = {
        {"noise, 2 bits", 2, 5000, 4, 1},
        {"noise, 8 bits", 8, 70000, 256, 1},
        {"short runs", 4, 20000, 16, 3},
        {"long runs", 8, 100000, 256, 40},
        {"one colour", 2, 200000, 1, 1},
        {"b = 1", 1, 3000, 2, 2},
        {"b = 12, few values", 12, 3000, 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data;
        while (data.size() < c.size) {
            const uint8_t v = uint8_t(rng() % unsigned(c.alphabet));
            const size_t run = 1 + rng() % unsigned(2 * c.runs);
            data.insert(data.end(), run, v);
        }
        data.resize(c.size);
        int status;
        size_t reached;
        const std::vector<uint8_t> out =
            Decode(anigif::LzwCodes(data, c.minCodeSize), c.minCodeSize, data.size(), &status, &reached);
        EXPECT_EQ(status, kGifOk) << GifStatusName(status);
        EXPECT_EQ(reached, data.size());
        EXPECT_TRUE(out == data) << "decoded bytes differ";
    }
}

TEST(GifLzw, CodeRules)
{
    // Minimum code size 2: clear 4, end 5, first free 6.
    struct Case {
        const char* what;
        std::vector<uint16_t> codes;
        size_t outSize;
        int status;
        std::vector<uint8_t> out;
    } cases[] = {
        {"plain", {4, 1, 2, 6, 5}, 16, kGifOk, {1, 2, 1, 2}},
        {"KwKwK", {4, 3, 6, 7, 5}, 16, kGifOk, {3, 3, 3, 3, 3, 3}},
        {"code past the next free one", {4, 1, 7, 5}, 16, kGifOk, {1, 1, 1}},
        {"no clear first", {2, 2, 5}, 16, kGifOk, {2, 2}},
        {"clears before the first code", {4, 4, 4, 0, 5}, 16, kGifOk, {0}},
        {"clear resets the table", {4, 1, 2, 4, 3, 6, 5}, 16, kGifOk, {1, 2, 3, 3, 3}},
        // 16 bits without padding: nothing is left to read as another code.
        {"no end code", {4, 1, 2, 1, 2}, 16, kGifOk, {1, 2, 1, 2}},
        {"codes after the end code", {4, 1, 5, 2, 2}, 16, kGifOk, {1}},
        {"first code is the end code", {4, 5}, 16, kGifFirstCode, {}},
        {"first code above the end code", {4, 6, 5}, 16, kGifFirstCode, {}},
        {"first code after a clear is bad", {4, 1, 4, 7, 5}, 16, kGifFirstCode, {1}},
        {"exactly full", {4, 1, 2, 6, 5}, 4, kGifOk, {1, 2, 1, 2}},
        {"one pixel too many", {4, 1, 2, 6, 5}, 3, kGifTooManyPixels, {1, 2}},
        {"one literal too many", {4, 1, 2, 5}, 1, kGifTooManyPixels, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int status;
        size_t reached;
        const std::vector<uint8_t> out = Decode(c.codes, 2, c.outSize, &status, &reached);
        EXPECT_EQ(status, c.status) << GifStatusName(status);
        EXPECT_EQ(out, c.out);
    }
}

TEST(GifLzw, MinimumCodeSize)
{
    // 12 is the largest: clear 4096, end 4097, 13-bit codes; every code is
    // a literal and the table is full from the start, so no string is added.
    int status;
    size_t reached;
    EXPECT_EQ(Decode({4096, 300, 4097}, 12, 8, &status, &reached), std::vector<uint8_t>{300 & 0xFF});
    EXPECT_EQ(status, kGifOk);
    EXPECT_EQ(Decode({4096, 1, 2, 4097}, 12, 8, &status, &reached), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(status, kGifOk);
    Decode({8192, 1, 8193}, 13, 8, &status, &reached);
    EXPECT_EQ(status, kGifMinCodeSize);

    // Through a file: the byte itself is checked.
    Gif gif = OneImage(1, 1, {});
    gif.images[0].data = std::string("\x0D\x01\x00\x00\x3B", 5);
    EXPECT_EQ(Walk(anigif::Build(gif)), kGifMinCodeSize);
}

TEST(GifLzw, AFullTableWaitsForAClear)
{
    // Noise fills the table quickly. An encoder may go on without a clear
    // code (a deferred clear): the table then takes no more strings and the
    // codes stay 12 bits wide until a clear or the end code.
    std::mt19937 rng(3);
    std::vector<uint8_t> noise(20000);
    for (uint8_t& v : noise)
        v = uint8_t(rng() & 0xFF);
    const int w = 200, h = 100;
    for (bool clearWhenFull : {true, false}) {
        SCOPED_TRACE(clearWhenFull ? "clear when full" : "deferred clear");
        int status;
        size_t reached;
        EXPECT_EQ(Decode(anigif::LzwCodes(noise, 8, clearWhenFull), 8, noise.size(), &status, &reached), noise);
        EXPECT_EQ(status, kGifOk);

        Gif gif = OneImage(w, h, {});
        gif.globalTable.resize(256);
        gif.images[0].data = anigif::ImageData(anigif::LzwCodes(noise, 8, clearWhenFull), 8);
        Collector sink;
        ASSERT_EQ(Walk(anigif::Build(gif), &sink), kGifOk);
        ASSERT_EQ(sink.images.size(), 1u);
        EXPECT_EQ(sink.images[0].indices, noise);
    }
    // The other limits still hold after the table is full: one pixel too
    // many fails, and a clear code later starts a new table.
    int status;
    size_t reached;
    Decode(anigif::LzwCodes(noise, 8, false), 8, noise.size() - 1, &status, &reached);
    EXPECT_EQ(status, kGifTooManyPixels);
    std::vector<uint16_t> codes = anigif::LzwCodes(noise, 8, false, false);
    const std::vector<uint16_t> again = anigif::LzwCodes(std::vector<uint8_t>(noise.begin(), noise.begin() + 600), 8);
    codes.insert(codes.end(), again.begin(), again.end());
    std::vector<uint8_t> expected = noise;
    expected.insert(expected.end(), noise.begin(), noise.begin() + 600);
    EXPECT_EQ(Decode(codes, 8, expected.size(), &status, &reached), expected);
    EXPECT_EQ(status, kGifOk);
}

TEST(GifLzw, DataThatEndsEarlyOrWithoutAnEndCode)
{
    struct Case {
        const char* what;
        std::vector<uint16_t> codes;
        size_t reached;
    } cases[] = {
        {"no end code, all pixels", {4, 1, 2, 1, 2}, 4},
        {"end code after two pixels", {4, 1, 2, 5}, 2},
        {"no end code, one pixel", {4, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collector sink;
        ASSERT_EQ(Walk(WithCodes(2, 2, c.codes), &sink), kGifOk);
        ASSERT_EQ(sink.images.size(), 1u);
        EXPECT_EQ(sink.images[0].reached, c.reached);
        // The pixels the data does not reach are 0.
        for (size_t i = c.reached; i < 4; ++i)
            EXPECT_EQ(sink.images[0].indices[i], 0) << i;
    }
    // An empty data block: nothing decoded, and that is no failure.
    Gif gif = OneImage(2, 2, {});
    gif.images[0].data = std::string("\x02\x00", 2);
    Collector sink;
    EXPECT_EQ(Walk(anigif::Build(gif), &sink), kGifOk);
    ASSERT_EQ(sink.images.size(), 1u);
    EXPECT_EQ(sink.images[0].reached, 0u);
}

TEST(GifLzw, DataSplitIntoSmallSubBlocks)
{
    std::vector<uint8_t> pixels(64 * 64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t((i * 7 + i / 64) & 3);
    for (size_t block : {1, 2, 5, 255}) {
        SCOPED_TRACE(block);
        Gif gif = OneImage(64, 64, {});
        gif.images[0].data =
            std::string(1, '\x02') + anigif::SubBlocks(anigif::PackCodes(anigif::LzwCodes(pixels, 2), 2), block);
        Collector sink;
        ASSERT_EQ(Walk(anigif::Build(gif), &sink), kGifOk);
        ASSERT_EQ(sink.images.size(), 1u);
        EXPECT_TRUE(sink.images[0].indices == pixels);
    }
}

TEST(GifLzw, DecodeGifImageDataStopsPastTheTerminator)
{
    const std::string data = anigif::ImageData({4, 1, 2, 6, 5}, 2) + "\x3B";
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    size_t pos = 0, reached = 0;
    uint8_t out[4];
    EXPECT_EQ(DecodeGifImageData(bytes, data.size(), &pos, out, 4, &reached), kGifOk);
    EXPECT_EQ(pos, data.size() - 1);
    EXPECT_EQ(reached, 4u);
    pos = 0;
    EXPECT_EQ(DecodeGifImageData(bytes, data.size() - 1, &pos, out, 4, &reached), kGifData);
}

namespace {

struct Plain {
    int status;
    std::vector<uint8_t> out;
};

// The LZW rules read plainly: a table of whole strings, codes put together
// bit by bit, one at a time.
Plain PlainDecode(const std::string& packed, int minCodeSize, size_t outSize)
{
    const uint32_t clear = 1u << minCodeSize;
    const size_t totalBits = packed.size() * 8;
    size_t bit = 0;
    unsigned width = 0;
    auto read = [&](uint32_t* code) {
        if (totalBits - bit < width)
            return false;
        *code = 0;
        for (unsigned k = 0; k < width; ++k, ++bit)
            *code |= uint32_t((uint8_t(packed[bit / 8]) >> (bit % 8)) & 1) << k;
        return true;
    };
    std::vector<std::string> table;
    uint32_t next = 0;
    auto restart = [&] {
        width = unsigned(minCodeSize) + 1;
        table.assign(clear + 2, std::string());
        for (uint32_t k = 0; k < clear && k < 4096; ++k)
            table[k] = std::string(1, char(k & 0xFF));
        next = clear + 2;
    };
    auto widen = [&] {
        if (next >= (1u << width) && width < 12)
            ++width;
    };
    restart();
    Plain r{kGifOk, {}};
    std::string prev;
    bool first = true;
    uint32_t code;
    while (read(&code)) {
        if (code == clear) {
            restart();
            first = true;
            continue;
        }
        if (first) {
            if (code > clear)
                return r.status = kGifFirstCode, r;
            if (r.out.size() >= outSize)
                return r.status = kGifTooManyPixels, r;
            prev = table[code];
            r.out.push_back(uint8_t(prev[0]));
            first = false;
            widen();
            continue;
        }
        if (code == clear + 1)
            break;
        // A code past the table is read as the next free one.
        const std::string s = code < next ? table[code] : prev + prev[0];
        if (s.size() > outSize - r.out.size())
            return r.status = kGifTooManyPixels, r;
        r.out.insert(r.out.end(), s.begin(), s.end());
        if (next < 4096) {
            table.push_back(prev + s[0]);
            ++next;
        }
        prev = s;
        widen();
    }
    return r;
}

} // namespace

// Bytes placed right before a page that cannot be read: a read past them
// faults in any build, not only under the address sanitizer (which the
// 32-bit builds do not have).
class BeforeAGuardPage {
public:
    explicit BeforeAGuardPage(const std::string& bytes)
    {
#ifdef _WIN32
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
#else
        page_ = size_t(sysconf(_SC_PAGESIZE));
#endif
        const size_t before = (bytes.size() + page_ - 1) / page_ * page_;
        total_ = before + page_;
#ifdef _WIN32
        map_ = static_cast<uint8_t*>(VirtualAlloc(nullptr, total_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        guarded_ = map_ && VirtualProtect(map_ + before, page_, PAGE_NOACCESS, &old);
#else
        void* m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        map_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        guarded_ = map_ && mprotect(map_ + before, page_, PROT_NONE) == 0;
#endif
        if (map_) {
            data_ = map_ + before - bytes.size();
            std::memcpy(data_, bytes.data(), bytes.size());
        }
    }
    ~BeforeAGuardPage()
    {
#ifdef _WIN32
        if (map_)
            VirtualFree(map_, 0, MEM_RELEASE);
#else
        if (map_)
            munmap(map_, total_);
#endif
    }
    BeforeAGuardPage(const BeforeAGuardPage&) = delete;
    BeforeAGuardPage& operator=(const BeforeAGuardPage&) = delete;
    bool ok() const { return guarded_; }
    const uint8_t* data() const { return data_; }

private:
    size_t page_ = 0, total_ = 0;
    uint8_t* map_ = nullptr;
    uint8_t* data_ = nullptr;
    bool guarded_ = false;
};

TEST(GifLzw, ReadsNoByteAfterTheData)
{
    // Codes read several at a time from loads of 4 or 8 bytes: streams cut
    // at each of their last bytes, at each bit phase of the widest codes
    // (each extra clear code moves the stream by 9 bits), with the table
    // cleared when full or kept full, and streams that end at 6 or 8 bits.
    std::mt19937 rng(41);
    struct Case {
        const char* what;
        int minCodeSize;
        size_t size;
        unsigned alphabet;
        bool clearWhenFull;
    } cases[] = {
        {"12 bits, full table kept", 8, 12000, 256, false},
        {"12 bits, cleared when full", 8, 12000, 256, true},
        {"8 bits", 7, 120, 128, true},
        {"6 bits", 5, 30, 32, true},
        {"few values, long strings", 8, 6000, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data(c.size);
        for (uint8_t& v : data)
            v = uint8_t(rng() % c.alphabet);
        const std::vector<uint16_t> encoded = anigif::LzwCodes(data, c.minCodeSize, c.clearWhenFull);
        for (int clears = 0; clears < 8; ++clears) {
            SCOPED_TRACE(clears);
            std::vector<uint16_t> codes(size_t(clears), uint16_t(1u << c.minCodeSize));
            codes.insert(codes.end(), encoded.begin(), encoded.end());
            const std::string whole = anigif::PackCodes(codes, c.minCodeSize);
            for (size_t cut = 0; cut <= 12 && cut <= whole.size(); ++cut) {
                SCOPED_TRACE(cut);
                const std::string packed = whole.substr(0, whole.size() - cut);
                const BeforeAGuardPage guarded(packed);
                ASSERT_TRUE(guarded.ok());
                const Plain expected = PlainDecode(packed, c.minCodeSize, data.size());
                std::vector<uint8_t> out(data.size());
                size_t reached = 0;
                const int status = DecodeGifLzw(c.minCodeSize, guarded.data(), packed.size(), out.data(), out.size(),
                                                &reached);
                ASSERT_EQ(status, expected.status) << GifStatusName(status);
                ASSERT_EQ(reached, expected.out.size());
                out.resize(reached);
                ASSERT_TRUE(out == expected.out) << "decoded bytes differ";
            }
        }
    }
}

TEST(GifLzw, MatchesAPlainDecoderOnRandomStreams)
{
    // Random code streams rather than encoder output: codes reaching back
    // anywhere into the table, the next free code (KwKwK) and codes past it,
    // clear codes at any point, tables that fill up and stay full, streams
    // cut anywhere and output too short for them.
    std::mt19937 rng(29);
    auto chance = [&](unsigned per1000) { return rng() % 1000 < per1000; };
    for (int n = 0; n < 400; ++n) {
        SCOPED_TRACE(n);
        const int minCodeSize = n % 13;
        const uint32_t clear = 1u << minCodeSize;
        const unsigned clears = n % 3 == 0 ? 0 : 1 + rng() % 4; // per 1000 codes
        const unsigned recent = rng() % 1000;                   // long strings
        std::vector<uint16_t> codes;
        if (rng() % 4)
            codes.push_back(uint16_t(clear));
        uint32_t next = clear + 2;
        bool first = true;
        const size_t count = 1 + rng() % (n % 4 == 3 ? 12000 : 600);
        for (size_t k = 0; k < count; ++k) {
            uint32_t code;
            if (chance(clears)) {
                code = clear;
            } else if (first) {
                code = chance(5) ? clear + 1 + rng() % 3 : rng() % clear;
            } else if (chance(2)) {
                code = clear + 1;
            } else if (chance(20)) {
                code = next + (chance(200) ? 1 + rng() % 3 : 0);
            } else if (next > clear + 2 && chance(recent)) {
                code = next - 1 - rng() % std::min<uint32_t>(next - clear - 2, 4);
            } else {
                code = rng() % next;
                if (code == clear || code == clear + 1)
                    code = rng() % clear;
            }
            codes.push_back(uint16_t(code));
            if (code == clear) {
                next = clear + 2;
                first = true;
            } else if (first) {
                first = false;
            } else if (next < 4096) {
                ++next;
            }
        }
        std::string packed = anigif::PackCodes(codes, minCodeSize);
        if (chance(300))
            packed.resize(rng() % (packed.size() + 1));
        const Plain plain = PlainDecode(packed, minCodeSize, size_t(-1) / 2);
        // Room for all of it, for exactly all of it, or for a part.
        const size_t whole = plain.out.size();
        for (const size_t outSize : {whole + 100, whole, size_t(rng() % (whole + 1))}) {
            SCOPED_TRACE(outSize);
            const Plain expected = PlainDecode(packed, minCodeSize, outSize);
            // The codes in a block of exactly their size, so that a read
            // past them is seen by the address sanitizer.
            std::unique_ptr<uint8_t[]> data(new uint8_t[packed.size()]);
            std::memcpy(data.get(), packed.data(), packed.size());
            std::vector<uint8_t> out(outSize);
            size_t reached = 0;
            const int status =
                DecodeGifLzw(minCodeSize, data.get(), packed.size(), out.data(), out.size(), &reached);
            ASSERT_EQ(status, expected.status) << GifStatusName(status);
            ASSERT_EQ(reached, expected.out.size());
            out.resize(reached);
            ASSERT_TRUE(out == expected.out) << "decoded bytes differ";
        }
    }
}
