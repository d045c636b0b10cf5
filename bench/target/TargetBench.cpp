// The shipped library from outside, as a host reaches it: through its
// exports only (the 32-bit DLL under Wine, or the 64-bit shared library),
// with the reference host's Display and VFile. One table of medians per run:
//   gif:     LoadImageAni + DestroyImageAni of every file of the corpus
//            (real and made), and their total, through a VFile that serves
//            the files from memory, beside Wuffs decoding the same bytes into
//            one canvas, and beside the floor of a reader handing over the
//            same tiles (the same surfaces made through the same Display and
//            filled by memcpy); gifown: the library's time less that floor;
//   dxt:     TImageFormatChangeInLib of a 256 x 256 and a 512 x 512 DXT1/3/5 surface into
//            4444, 1555 and 8888, beside bcdec writing the same pixels into
//            the same kind of surface and beside memset of that surface;
//   frame:   a frame file of one frame loaded again (LoadImageImmediate after
//            the cache's hold was given back), beside the VFile's share of it
//            (its open, one read of the whole file and the close);
//   small:   the smallest GIF's LoadImageAni beside Wuffs and the VFile;
//   own:     a frame or small row less its VFile peer: the library's work
//            and the Display's surfaces (a host's share too, but one that a
//            peer cannot repeat faithfully: under Wine whether a freed block
//            of 100 KB or more comes back as fresh pages depends on the order
//            of every allocation around it);
//   request: RequestImage of a cached image.
// The frame and small rows run through the reference VFile (plain files on
// disk: under Wine each open is a server round trip) and through the memory
// VFile. Every row is the median over repetitions of a batch timed as a
// whole, after a warm-up; a row and its peers are timed in alternating
// batches, so their ratio comes from the same minutes of the machine.
//
// Usage: bench_target [--quick] [--only text] [--lib] [--calls] [gif-corpus-folder]
// --only runs the rows whose names hold the text, 200 batches each (for a
// profiler); --lib runs the library's work of each row alone, its peers left
// idle (their figures then mean nothing); --calls prints the host calls the
// floor of each frame and small row replays.
// The folder holds real/ and made/; without it the configured one is used.
// Fails (exit 1) when it finds no GIF file, or a load fails.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <ResourceModule2/ResourceModule2.h>

#include "MemoryVFile.h"
#include "WuffsCanvas.h"
#include "refhost/RefHost.h"
#include "support/FrameFileWriter.h"

#include "bcdec.h"

#if __has_include("platform/CpuFeatures.h")
#include "platform/CpuFeatures.h"
#define RM2_BENCH_HAS_CPU_FEATURES 1
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int g_reps = 15;          // timed batches per row
double g_batchMs = 20.0;  // least time of one batch
std::string g_only;       // --only: the rows whose names hold this, for a profiler
bool g_verbose = false;   // --calls: the host calls each small row's floor replays
bool g_libOnly = false;   // --lib: the library's work alone, its peers left out (for a profiler)

bool Skip(const std::string& row) { return !g_only.empty() && row.find(g_only) == std::string::npos; }

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "bench_target: %s\n", what.c_str());
    std::exit(1);
}

// One measured thing: setup(n) prepares n runs untimed, run(i) is timed.
struct Work {
    std::function<void(int)> setup;
    std::function<void(int)> run;
    std::function<void()> after; // untimed, after each batch
};

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double BatchSeconds(Work& w, int n)
{
    if (w.setup)
        w.setup(n);
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i)
        w.run(i);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (w.after)
        w.after();
    return s;
}

// Microseconds per run of each work, the works timed in alternating batches.
std::vector<double> Measure(std::vector<Work> works)
{
    // For a profiler: the peers do nothing (their figures are meaningless).
    if (g_libOnly)
        for (size_t k = 1; k < works.size(); ++k)
            works[k] = Work{nullptr, [](int) {}, nullptr};
    std::vector<int> batch(works.size(), 1);
    for (size_t k = 0; k < works.size(); ++k) {
        // Warm-up and calibration: double the batch until it takes long enough.
        for (;;) {
            const double s = BatchSeconds(works[k], batch[k]);
            if (s * 1000 >= g_batchMs || batch[k] >= (1 << 20))
                break;
            const double want = g_batchMs / 1000 / std::max(s, 1e-9) * batch[k];
            batch[k] = int(std::min<double>(std::max<double>(want * 1.1, batch[k] * 2.0), 1 << 20));
        }
    }
    std::vector<std::vector<double>> samples(works.size());
    for (int r = 0; r < g_reps; ++r)
        for (size_t k = 0; k < works.size(); ++k)
            samples[k].push_back(BatchSeconds(works[k], batch[k]) * 1e6 / batch[k]);
    std::vector<double> out;
    for (auto& s : samples)
        out.push_back(Median(s));
    return out;
}

void PrintHead()
{
    std::printf("%-40s %12s  %-8s %12s %8s  %-8s %12s %8s\n", "row", "library_us", "peer", "peer_us", "lib/peer",
                "peer2", "peer2_us", "lib/p2");
}

void PrintRow(const std::string& row, double lib, const char* peer = nullptr, double peerUs = 0,
              const char* peer2 = nullptr, double peer2Us = 0)
{
    std::printf("%-40s %12.3f", row.c_str(), lib);
    if (peer)
        std::printf("  %-8s %12.3f %8.2f", peer, peerUs, lib / peerUs);
    if (peer2)
        std::printf("  %-8s %12.3f %8.2f", peer2, peer2Us, lib / peer2Us);
    std::printf("\n");
    std::fflush(stdout);
}

// A row's share beyond a peer or floor timed beside it: printed only where
// the row takes longer. Under Wine a file open is a server round trip whose
// time swings more than the library's whole share, so the difference can
// come out below zero; a share of nothing is not a figure.
void PrintShare(const std::string& row, double lib, double beside)
{
    if (lib > beside)
        PrintRow(row, lib - beside);
    else
        std::printf("%-40s %12s  (the part beside it took longer)\n", row.c_str(), "-");
}

std::vector<uint8_t> ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteWhole(const fs::path& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out)
        Fail("cannot write " + path.string());
}

unsigned ItemID(unsigned n) { return (202u << 16) | n; } // item\item\item%04d.gso

// The host's calls of a load, noted while it runs and replayed without the
// library: the floor of a small load, what its time holds of the host's own
// work (the VFile's open, reads and close, the Display's surfaces).
struct HostCall {
    enum Kind { kOpen, kRead, kSeek, kGetSize, kTell, kClose, kCreateSurface, kDestroySurface } kind;
    explicit HostCall(Kind k) : kind(k) {}
    int stream = 0;       // the stream's number in the order of the opens
    int a = 0, b = 0, c = 0; // Read: length; Seek: offset, origin; CreateSurface: width, height, attrib
    int surface = 0;      // CreateSurface, DestroySurface: the surface's number in the order made
    std::string name;     // Open
};

struct HostCallLog {
    bool on = false;
    std::vector<HostCall> calls;
    std::map<const void*, int> numbers; // live streams and surfaces
    int streams = 0, surfaces = 0;
    void Start()
    {
        calls.clear();
        numbers.clear();
        streams = surfaces = 0;
        on = true;
    }
    void Add(HostCall c)
    {
        if (on)
            calls.push_back(std::move(c));
    }
};

// The reference Display, noting its surface calls while a log is on.
class NotingDisplay final : public refhost::RefDisplay {
public:
    HostCallLog* log = nullptr;
    TImage* CreateSurface(int width, int height, int attrib) override
    {
        TImage* s = RefDisplay::CreateSurface(width, height, attrib);
        if (log && log->on && s) {
            HostCall c(HostCall::kCreateSurface);
            c.a = width, c.b = height, c.c = attrib, c.surface = log->surfaces++;
            log->numbers[s] = c.surface;
            log->Add(c);
        }
        return s;
    }
    void DestroySurface(TImage** surface) override
    {
        if (log && log->on && surface && *surface) {
            HostCall c(HostCall::kDestroySurface);
            auto it = log->numbers.find(*surface);
            c.surface = it == log->numbers.end() ? -1 : it->second; // -1: made before the log began
            log->Add(c);
        }
        RefDisplay::DestroySurface(surface);
    }
};

// A VFile that notes every call of the library and passes it on.
class NotingVFile final : public TModule<VFile> {
public:
    NotingVFile(VFile* inner, HostCallLog* log) : m_inner(inner), m_log(log) {}
    void Destroy() override {}
    IVFileStream* Open(const char* name, int flags) override
    {
        IVFileStream* inner = m_inner->Open(name, flags);
        if (!inner)
            return nullptr;
        HostCall c(HostCall::kOpen);
        c.stream = m_log->streams++;
        c.name = name;
        m_log->Add(c);
        return new Stream(inner, c.stream, m_log);
    }
    bool Exists(const char* name, int what) override { return m_inner->Exists(name, what); }

private:
    class Stream final : public IVFileStream {
    public:
        Stream(IVFileStream* inner, int number, HostCallLog* log) : m_inner(inner), m_number(number), m_log(log) {}
        bool Read(void* buffer, int length) override
        {
            Note(HostCall::kRead, length);
            return m_inner->Read(buffer, length);
        }
        int Seek(int offset, int origin) override
        {
            Note(HostCall::kSeek, offset, origin);
            return m_inner->Seek(offset, origin);
        }
        int GetSize() override
        {
            Note(HostCall::kGetSize);
            return m_inner->GetSize();
        }
        int Tell() override
        {
            Note(HostCall::kTell);
            return m_inner->Tell();
        }
        std::string GetPath() override { return m_inner->GetPath(); }
        void Close() override
        {
            Note(HostCall::kClose);
            m_inner->Close();
            delete this;
        }

    private:
        void Note(HostCall::Kind kind, int a = 0, int b = 0)
        {
            HostCall c(kind);
            c.stream = m_number, c.a = a, c.b = b;
            m_log->Add(c);
        }
        IVFileStream* m_inner;
        int m_number;
        HostCallLog* m_log;
    };
    VFile* m_inner;
    HostCallLog* m_log;
};

// Replays noted calls against `vfile` and `display`: the same opens, reads,
// seeks and closes in the same order, and the same surfaces made and
// destroyed. A surface destroyed that was made before the noting began is
// made first (untimed it would be, but it is one of a few).
class HostReplay {
public:
    HostReplay(std::vector<HostCall> calls, VFile* vfile, Display* display)
        : m_calls(std::move(calls)), m_vfile(vfile), m_display(display)
    {
        int streams = 0, surfaces = 0;
        for (const HostCall& c : m_calls) {
            if (c.kind == HostCall::kOpen)
                streams = std::max(streams, c.stream + 1);
            if (c.kind == HostCall::kCreateSurface)
                surfaces = std::max(surfaces, c.surface + 1);
            if (c.kind == HostCall::kRead)
                m_buffer.resize(std::max(m_buffer.size(), size_t(std::max(c.a, 0)) + 1));
        }
        m_streams.assign(size_t(streams), nullptr);
        m_surfaces.assign(size_t(surfaces), nullptr);
    }
    size_t Count(HostCall::Kind kind) const
    {
        return size_t(std::count_if(m_calls.begin(), m_calls.end(), [&](const HostCall& c) { return c.kind == kind; }));
    }
    void Run()
    {
        for (const HostCall& c : m_calls) {
            switch (c.kind) {
            case HostCall::kOpen:
                m_streams[size_t(c.stream)] = m_vfile->Open(c.name.c_str(), 1);
                if (!m_streams[size_t(c.stream)])
                    Fail("the replay cannot open " + c.name);
                break;
            case HostCall::kRead:
                m_streams[size_t(c.stream)]->Read(m_buffer.data(), c.a);
                break;
            case HostCall::kSeek:
                m_streams[size_t(c.stream)]->Seek(c.a, c.b);
                break;
            case HostCall::kGetSize:
                m_streams[size_t(c.stream)]->GetSize();
                break;
            case HostCall::kTell:
                m_streams[size_t(c.stream)]->Tell();
                break;
            case HostCall::kClose:
                m_streams[size_t(c.stream)]->Close();
                m_streams[size_t(c.stream)] = nullptr;
                break;
            case HostCall::kCreateSurface:
                m_surfaces[size_t(c.surface)] = m_display->CreateSurface(c.a, c.b, c.c);
                break;
            case HostCall::kDestroySurface:
                if (c.surface >= 0)
                    m_display->DestroySurface(&m_surfaces[size_t(c.surface)]);
                break;
            }
        }
        // Left alive by the load (held by the cache): destroyed untimed would
        // be fairer, but a sound load destroys what it made within the row.
        for (TImage*& s : m_surfaces)
            if (s)
                m_display->DestroySurface(&s);
    }

private:
    std::vector<HostCall> m_calls;
    VFile* m_vfile;
    Display* m_display;
    std::vector<IVFileStream*> m_streams;
    std::vector<TImage*> m_surfaces;
    std::vector<uint8_t> m_buffer;
};

// The host: the reference kernel, Display and VFile over a scratch folder,
// and a started image library (which also makes the Display and VFile the
// library-wide ones).
struct Host {
    fs::path root;
    refhost::RefKernel kernel;
    NotingDisplay display;
    refhost::RefVFile* vfile = nullptr;
    IImageLib* lib = nullptr;

    explicit Host(fs::path scratch) : root(std::move(scratch))
    {
        vfile = new refhost::RefVFile(root.string());
        kernel.registry.Register("VFile", vfile);
        kernel.registry.Register("Display", &display);
        lib = CreateGameImageLib(&kernel, &kernel.registry, "ImageLib");
        if (!lib)
            Fail("CreateGameImageLib failed");
        KernelEvent start{2, 100};
        ImageLibEventListener(lib)->OnEvent(&start);
    }
    ~Host()
    {
        KernelEvent release{2, 4};
        ImageLibEventListener(lib)->OnEvent(&release);
        lib->Destroy();
        kernel.registry.Unregister("VFile");
        kernel.registry.Unregister("Display");
        delete vfile;
    }
};

// ---------------------------------------------------------------- GIF road

struct GifFile {
    std::string row;  // gif:real/name.gif
    std::string name; // as the VFile is asked for it
    std::vector<uint8_t> bytes;
};

std::vector<GifFile> CopyCorpus(const fs::path& corpus, const fs::path& root)
{
    std::vector<GifFile> files;
    for (const char* set : {"real", "made"}) {
        const fs::path dir = corpus / set;
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            continue;
        std::vector<fs::path> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".gif")
                names.push_back(e.path());
        std::sort(names.begin(), names.end());
        fs::create_directories(root / "gif" / set);
        for (const fs::path& p : names) {
            GifFile f;
            f.row = std::string("gif:") + set + "/" + p.filename().string();
            f.name = std::string("gif\\") + set + "\\" + p.filename().string();
            f.bytes = ReadWhole(p);
            WriteWhole(root / "gif" / set / p.filename(), f.bytes.data(), f.bytes.size());
            files.push_back(std::move(f));
        }
    }
    return files;
}

// Through the memory VFile: the road's own time, without the system's
// file open (the disk rows below show what that adds).
void BenchGif(Host& h, const std::vector<GifFile>& files, bench::MemoryVFile* mem)
{
    for (const GifFile& f : files)
        mem->Add(f.name, f.bytes);
    h.lib->SetVFile(mem);
    double libTotal = 0, wuffsTotal = 0, floorTotal = 0;
    bool ownTotalValid = true;
    uint32_t checksum = 0;
    for (const GifFile& f : files) {
        if (Skip(f.row))
            continue;
        TImageAni* probe = LoadImageAni(f.name.c_str());
        if (!probe) {
            // A damaged file the road refuses (the truncated one): no row.
            std::printf("%-40s %12s\n", f.row.c_str(), "refused");
            continue;
        }
        // The floor of a reader handing over these tiles: the same surfaces
        // made through the same Display and filled by memcpy.
        struct Tile {
            int w, h, attrib;
            std::vector<uint8_t> pixels;
        };
        std::vector<Tile> tiles;
        const int64_t count = int64_t(probe->nCols) * probe->nRows * probe->nFrames;
        for (int64_t k = 0; k < count; ++k) {
            const TImage* s = probe->pTiles[k];
            const uint8_t* px = TImagePixels(s);
            tiles.push_back({s->w, s->h, s->attrib, std::vector<uint8_t>(px, px + size_t(s->h) * s->pitch)});
        }
        DestroyImageAni(&probe);
        std::vector<TImage*> made(tiles.size());
        if (WuffsCanvasDecode(f.bytes.data(), f.bytes.size(), &checksum) < 1)
            Fail("Wuffs found no frame in " + f.name);
        Work lib{nullptr,
                 [&](int) {
                     TImageAni* rec = LoadImageAni(f.name.c_str());
                     DestroyImageAni(&rec);
                 },
                 nullptr};
        Work wuffs{nullptr, [&](int) { WuffsCanvasDecode(f.bytes.data(), f.bytes.size(), &checksum); }, nullptr};
        Work floor{nullptr,
                   [&](int) {
                       for (size_t k = 0; k < tiles.size(); ++k) {
                           made[k] = h.display.CreateSurface(tiles[k].w, tiles[k].h, tiles[k].attrib);
                           if (made[k] && !tiles[k].pixels.empty())
                               std::memcpy(TImagePixels(made[k]), tiles[k].pixels.data(),
                                           std::min(tiles[k].pixels.size(), size_t(made[k]->h) * made[k]->pitch));
                       }
                       for (TImage*& s : made)
                           if (s)
                               h.display.DestroySurface(&s);
                   },
                   nullptr};
        const std::vector<double> t = Measure({lib, wuffs, floor});
        PrintRow(f.row, t[0], "wuffs", t[1], "floor", t[2]);
        // The library's own share: its time less the floor's (the host's
        // surfaces, which under Wine may come back as fresh pages each time).
        // Where the floor takes longer (many small tiles, made faster by the
        // library than by the floor's one-by-one copies) there is no share.
        if (t[0] > t[2])
            PrintRow("gifown:" + f.row.substr(4), t[0] - t[2]);
        else
            ownTotalValid = false;
        libTotal += t[0];
        wuffsTotal += t[1];
        floorTotal += t[2];
    }
    if (libTotal > 0) {
        PrintRow("gif:total(real+made)", libTotal, "wuffs", wuffsTotal, "floor", floorTotal);
        if (ownTotalValid)
            PrintRow("gifown:total(real+made)", libTotal - floorTotal);
    }
    h.lib->SetVFile(h.vfile);
    if (checksum == 0xFFFFFFFFu)
        std::printf("(checksum %u)\n", checksum);
}

// ---------------------------------------------------------------- DXT

// Pixels along a side: 256 x 256 stays below the size from which the
// Windows heap (and Wine's) gives every block fresh pages, 512 x 512 is
// above it for the 16-bit and 8888 targets.
int kDxtSide = 512;

uint32_t g_rand = 12345;
uint32_t Rand()
{
    g_rand = g_rand * 1664525u + 1013904223u;
    return g_rand >> 8;
}

// Blocks of random bytes; DXT1 blocks in both of their modes.
std::vector<uint8_t> DxtBlocks(int attrib)
{
    const int blocks = (kDxtSide / 4) * (kDxtSide / 4);
    const int unit = AttribUnitBytes(attrib);
    std::vector<uint8_t> out(size_t(blocks) * unit);
    for (auto& b : out)
        b = uint8_t(Rand());
    return out;
}

inline uint16_t Pack4444(const uint8_t* p)
{
    return uint16_t(((p[3] >> 4) << 12) | ((p[0] >> 4) << 8) | ((p[1] >> 4) << 4) | (p[2] >> 4));
}
inline uint16_t Pack1555(const uint8_t* p)
{
    return uint16_t(((p[3] >= 128) << 15) | ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3));
}

// bcdec's decoders writing the target surface: 8888 directly, the 16-bit
// formats through one block row of RGBA packed as it goes.
void BcdecDecode(int from, int to, const uint8_t* src, TImage* out)
{
    const int bw = kDxtSide / 4, bh = kDxtSide / 4;
    const int unit = AttribUnitBytes(from);
    static std::vector<uint8_t> row;
    row.resize(size_t(kDxtSide) * 4 * 4);
    uint8_t* dst = TImagePixels(out);
    for (int by = 0; by < bh; ++by) {
        const bool direct = to == kAttrib8888;
        uint8_t* rgba = direct ? dst + size_t(by) * 4 * out->pitch : row.data();
        const int pitch = direct ? out->pitch : kDxtSide * 4;
        for (int bx = 0; bx < bw; ++bx) {
            const uint8_t* block = src + (size_t(by) * bw + bx) * unit;
            uint8_t* at = rgba + bx * 16;
            if (from == kAttribDXT1)
                bcdec_bc1(block, at, pitch);
            else if (from == kAttribDXT3)
                bcdec_bc2(block, at, pitch);
            else
                bcdec_bc3(block, at, pitch);
        }
        if (direct)
            continue;
        for (int y = 0; y < 4; ++y) {
            uint16_t* o = reinterpret_cast<uint16_t*>(dst + size_t(by * 4 + y) * out->pitch);
            const uint8_t* p = row.data() + size_t(y) * pitch;
            if (to == kAttrib4444)
                for (int x = 0; x < kDxtSide; ++x)
                    o[x] = Pack4444(p + 4 * x);
            else
                for (int x = 0; x < kDxtSide; ++x)
                    o[x] = Pack1555(p + 4 * x);
        }
    }
}

void BenchDxt(int side)
{
    kDxtSide = side;
    const struct {
        const char* name;
        int attrib;
    } froms[] = {{"DXT1", kAttribDXT1}, {"DXT3", kAttribDXT3}, {"DXT5", kAttribDXT5}},
      tos[] = {{"4444", kAttrib4444}, {"1555", kAttrib1555}, {"8888", kAttrib8888}};
    for (const auto& from : froms) {
        const std::vector<uint8_t> blocks = DxtBlocks(from.attrib);
        TImage* src = CreateImage(kDxtSide / 4, kDxtSide / 4, from.attrib);
        if (!src)
            Fail("CreateImage of a block surface failed");
        for (int y = 0; y < src->h; ++y)
            std::memcpy(TImagePixels(src) + size_t(y) * src->pitch,
                        blocks.data() + size_t(y) * src->w * AttribUnitBytes(from.attrib),
                        size_t(src->w) * AttribUnitBytes(from.attrib));
        for (const auto& to : tos) {
            const std::string row = std::string("dxt:") + from.name + "->" + to.name + "@" + std::to_string(side);
            if (Skip(row))
                continue;
            // The library consumes its source: the copies are made untimed.
            std::vector<TImage*> copies;
            Work lib{[&](int n) {
                         for (int i = 0; i < n; ++i)
                             copies.push_back(DuplicateImage(src));
                     },
                     [&](int i) {
                         if (!TImageFormatChangeInLib(&copies[size_t(i)], to.attrib))
                             Fail("TImageFormatChangeInLib failed");
                     },
                     [&] {
                         for (TImage*& c : copies)
                             DestroyImage(&c);
                         copies.clear();
                     }};
            Work peer{nullptr,
                      [&](int) {
                          TImage* out = CreateImage(kDxtSide, kDxtSide, to.attrib);
                          BcdecDecode(from.attrib, to.attrib, blocks.data(), out);
                          DestroyImage(&out);
                      },
                      nullptr};
            Work fill{nullptr,
                      [&](int i) {
                          TImage* out = CreateImage(kDxtSide, kDxtSide, to.attrib);
                          std::memset(TImagePixels(out), i & 0xFF, size_t(out->pitch) * out->h);
                          DestroyImage(&out);
                      },
                      nullptr};
            const std::vector<double> t = Measure({lib, peer, fill});
            PrintRow(row, t[0], "bcdec", t[1], "memset",
                     t[2]);
        }
        DestroyImage(&src);
    }
}

// ---------------------------------------------------------------- fixed costs

std::vector<uint8_t> FrameFileBytes(int side)
{
    framefile::File f;
    f.version = kFrameVersionFirst;
    framefile::Frame fr;
    fr.main = framefile::MakeSurface(side, side, kAttrib8888, 7);
    f.frames.push_back(fr);
    return framefile::Build(f);
}

std::string FileName(unsigned id)
{
    char name[256] = {};
    IDIMAGE_ImageID2FileName(id, name);
    return name;
}

// The smallest GIF: one 1 x 1 image.
const uint8_t kTinyGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                            0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};

struct FrameCase {
    const char* row;
    unsigned id;
    int side;
};
const FrameCase kFrameCases[] = {{"1f-16x16-8888", ItemID(1), 16},
                                 {"1f-256x256-8888", ItemID(2), 256}};

// The small files on disk under the host's root and in the memory VFile.
void WriteSmallFiles(Host& h, bench::MemoryVFile* mem)
{
    for (const FrameCase& c : kFrameCases) {
        std::vector<uint8_t> bytes = FrameFileBytes(c.side);
        const std::string name = FileName(c.id);
        fs::create_directories(h.root / "item" / "item");
        WriteWhole(h.root / "item" / "item" / name.substr(name.rfind('\\') + 1), bytes.data(), bytes.size());
        mem->Add(name, std::move(bytes));
    }
    WriteWhole(h.root / "tiny.gif", kTinyGif, sizeof kTinyGif);
    mem->Add("tiny.gif", std::vector<uint8_t>(kTinyGif, kTinyGif + sizeof kTinyGif));
}

// The host's own part of a small load: its VFile opening the file, one
// read of it whole, and the close.
void ReadThroughVFile(VFile* vfile, const char* name)
{
    IVFileStream* file = vfile->Open(name, 1);
    if (!file)
        Fail(std::string("the VFile cannot open ") + name);
    static std::vector<uint8_t> buffer;
    buffer.resize(size_t(file->GetSize()) + 1);
    file->Read(buffer.data(), file->GetSize());
    file->Close();
}

// The host's calls of one run of `load` through `vfile` (the library's
// VFile again afterwards), ready to be replayed without the library.
HostReplay NoteHostCalls(Host& h, VFile* vfile, Work& load)
{
    HostCallLog log;
    NotingVFile noting(vfile, &log);
    h.lib->SetVFile(&noting);
    h.display.log = &log;
    log.Start();
    load.run(0);
    log.on = false;
    h.display.log = nullptr;
    h.lib->SetVFile(vfile);
    HostReplay replay(log.calls, vfile, &h.display);
    if (g_verbose) {
        // The floor's two parts, each replayed alone.
        std::vector<HostCall> files, surfaces;
        for (const HostCall& c : log.calls)
            (c.kind == HostCall::kCreateSurface || c.kind == HostCall::kDestroySurface ? surfaces : files).push_back(c);
        HostReplay filesOnly(files, vfile, &h.display), surfacesOnly(surfaces, vfile, &h.display);
        const std::vector<double> t = Measure({Work{nullptr, [&](int) { filesOnly.Run(); }, nullptr},
                                               Work{nullptr, [&](int) { surfacesOnly.Run(); }, nullptr}});
        std::printf("(floor parts: the VFile's calls %.3f us, the Display's %.3f us)\n", t[0], t[1]);
    }
    if (g_verbose)
        std::printf("(host calls: %zu opens, %zu reads, %zu seeks, %zu sizes, %zu tells, %zu surfaces made, %zu "
                    "destroyed)\n",
                    replay.Count(HostCall::kOpen), replay.Count(HostCall::kRead), replay.Count(HostCall::kSeek),
                    replay.Count(HostCall::kGetSize), replay.Count(HostCall::kTell),
                    replay.Count(HostCall::kCreateSurface), replay.Count(HostCall::kDestroySurface));
    return replay;
}

// Loads whose cost is mostly fixed, through `vfile` (made the library's).
void BenchFixed(Host& h, VFile* vfile, const char* where)
{
    h.lib->SetVFile(vfile);
    const std::string tag = std::string(":") + where + ":";
    for (const FrameCase& c : kFrameCases) {
        if (Skip("frame" + tag + c.row))
            continue;
        if (h.lib->LoadImageImmediate(c.id) == 0)
            Fail(std::string("LoadImageImmediate failed: ") + c.row);
        // Giving back the cache's own hold too leaves the entry at 0: every
        // immediate load from then on reads the file again, on this thread,
        // and answers 1.
        while (h.lib->ReleaseImage(c.id) > 0) {
        }
        Work load{nullptr,
                  [&](int) {
                      const int ref = h.lib->LoadImageImmediate(c.id);
                      if (ref != 1)
                          Fail("reload answered " + std::to_string(ref) + ": " + c.row);
                      h.lib->ReleaseImage(c.id);
                  },
                  nullptr};
        const std::string name = FileName(c.id);
        Work read{nullptr, [&](int) { ReadThroughVFile(vfile, name.c_str()); }, nullptr};
        HostReplay host = NoteHostCalls(h, vfile, load);
        Work floor{nullptr, [&](int) { host.Run(); }, nullptr};
        const std::vector<double> t = Measure({load, read, floor});
        PrintRow("frame" + tag + c.row, t[0], "vfile", t[1], "floor", t[2]);
        PrintShare("own" + tag + c.row, t[0], t[1]);
        PrintShare("libown" + tag + c.row, t[0], t[2]);
        // Back to the cache's own hold, as a sound load leaves it.
        h.lib->LoadImageImmediate(c.id);
    }

    if (Skip("small" + tag + "gif-1x1")) {
        h.lib->SetVFile(h.vfile);
        return;
    }
    TImageAni* probe = LoadImageAni("tiny.gif");
    if (!probe)
        Fail("LoadImageAni failed on the 1 x 1 GIF");
    DestroyImageAni(&probe);
    uint32_t checksum = 0;
    Work tiny{nullptr,
              [&](int) {
                  TImageAni* rec = LoadImageAni("tiny.gif");
                  DestroyImageAni(&rec);
              },
              nullptr};
    Work wuffs{nullptr, [&](int) { WuffsCanvasDecode(kTinyGif, sizeof kTinyGif, &checksum); }, nullptr};
    Work read{nullptr, [&](int) { ReadThroughVFile(vfile, "tiny.gif"); }, nullptr};
    HostReplay host = NoteHostCalls(h, vfile, tiny);
    Work floor{nullptr, [&](int) { host.Run(); }, nullptr};
    const std::vector<double> t = Measure({tiny, wuffs, read, floor});
    PrintRow("small" + tag + "gif-1x1", t[0], "wuffs", t[1], "vfile", t[2]);
    PrintRow("floor" + tag + "gif-1x1", t[3]);
    PrintShare("own" + tag + "gif-1x1", t[0], t[2]);
    PrintShare("libown" + tag + "gif-1x1", t[0], t[3]);
    h.lib->SetVFile(h.vfile);
}

// RequestImage of a cached image: batches of hits, their references given
// back untimed.
void BenchRequest(Host& h)
{
    if (Skip("request:hit"))
        return;
    const unsigned id = kFrameCases[0].id;
    if (h.lib->LoadImageImmediate(id) == 0)
        Fail("LoadImageImmediate failed");
    int taken = 0;
    Work hit{nullptr,
             [&](int) {
                 if (h.lib->RequestImage(id) == 0)
                     Fail("RequestImage missed a cached image");
                 ++taken;
             },
             [&] {
                 for (; taken > 0; --taken)
                     h.lib->ReleaseImage(id);
             }};
    PrintRow("request:hit", Measure({hit})[0]);
    h.lib->ReleaseImage(id);
}

const char* Bits() { return sizeof(void*) == 4 ? "32-bit" : "64-bit"; }

// The code each path runs, from the same owner of processor features that
// the library asks (linked here from the same sources, reading the same
// RM2_CPU override), and the choice the library's decoders make from it.
void PrintCode()
{
#ifdef _WIN32
    const char* system = "Windows (or Wine)";
#else
    const char* system = "Linux";
#endif
    const char* force = std::getenv("RM2_CPU");
    std::printf("library: ResourceModule2 %s, %s; RM2_CPU=%s\n", Bits(), system, force ? force : "(unset)");
#ifdef RM2_BENCH_HAS_CPU_FEATURES
    const platform::CpuCode processor = platform::ProcessorCpuCode();
    const platform::CpuCode code = platform::CpuCodeInUse();
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    const bool x86 = true;
#else
    const bool x86 = false;
#endif
    // DXT: a decoder per level; GIF index rows: an AVX-512 writer, the
    // portable one below it.
    const platform::CpuCode rows =
        !x86 || code < platform::CpuCode::kAvx512 ? platform::CpuCode::kPortable : code;
    // GIF LZW and keyed select: on i686 an SSE2 copy from the SSSE3 level
    // up; elsewhere the one build, on the baseline.
    const bool i686 = x86 && sizeof(void*) == 4;
    const char* gifCode = !i686 ? "the baseline" : code >= platform::CpuCode::kSsse3 ? "sse2" : "portable";
    std::printf("processor level %s, in use %s; DXT decoders: %s; GIF index rows: %s; GIF LZW and keyed select: %s; "
                "the rest: portable (the %s baseline)\n",
                platform::CpuCodeName(processor), platform::CpuCodeName(code),
                platform::CpuCodeName(x86 ? code : platform::CpuCode::kPortable), platform::CpuCodeName(rows),
                gifCode, sizeof(void*) == 4 ? "i686, no SSE" : "x86-64, SSE2");
#else
    std::printf("code chosen: the library's run-time choice\n");
#endif
}

} // namespace

int main(int argc, char** argv)
{
    fs::path corpus = RM2_GIF_CORPUS;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            g_reps = 5;
            g_batchMs = 5;
        } else if (std::strcmp(argv[i], "--lib") == 0) {
            g_libOnly = true;
        } else if (std::strcmp(argv[i], "--calls") == 0) {
            g_verbose = true;
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            g_only = argv[++i];
            g_reps = 200; // a few seconds of the one row, for a profiler
        } else {
            corpus = argv[i];
        }
    }
#ifdef _WIN32
    const unsigned long pid = ::GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    const fs::path root = fs::temp_directory_path() / ("rm2-target-bench-" + std::to_string(pid));
    fs::create_directories(root);
    std::vector<GifFile> files = CopyCorpus(corpus, root);
    if (files.empty())
        Fail("no GIF file under " + (corpus / "real").string() + " or " + (corpus / "made").string());

    PrintCode();
    std::printf("medians of %d batches of at least %.0f ms; times in microseconds per call\n", g_reps, g_batchMs);
    int status = 0;
    {
        Host host(root);
        PrintHead();
        bench::MemoryVFile mem;
        BenchGif(host, files, &mem);
        BenchDxt(256);
        BenchDxt(512);
        WriteSmallFiles(host, &mem);
        BenchFixed(host, host.vfile, "disk");
        BenchFixed(host, &mem, "memory");
        BenchRequest(host);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
