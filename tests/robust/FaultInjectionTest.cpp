// The reference Display refusing the Nth surface and the reference VFile
// failing the Nth read, for every N over a load: ID images through the image
// library, path images through their factories, ".gsa" and GIF files through
// their loaders. Every load succeeds whole or fails with its stated result;
// nothing leaks, nothing stays half registered, and the next request works.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "IImageLib.h"
#include "ResourceModule2.h"
#include "RobustFixture.h"
#include "SampleFiles.h"
#include "idimage/IDImage.h"
#include "idimage/IDImageTexts.h"
#include "imagelib/GameImageLib.h"

namespace {

using fuzzsample::Sample;

// Loads each sample once without faults to learn the sound result, counts the surfaces or reads
// that one load takes, then repeats the load with the fault armed at 1, 2 and so on up to one past
// that count. FaultTest supplies arming, disarming and counting, and a fixture each for ID images,
// path images and loaders builds on it. After a faulted load the tests check the result, check
// that surfaces and streams were given back, and load again without a fault. The fault has to be
// disarmed before that second load, or one that has not struck yet could hit it.
enum class Fault { Surface, Read };
const Fault kFaults[] = {Fault::Surface, Fault::Read};
const char* FaultName(Fault f) { return f == Fault::Surface ? "surface refused" : "read failed"; }

// Makes a valid gtest parameter name, which may hold only letters, digits and underscores: "a.gif"
// becomes "a_gif". Two samples whose names differ only in replaced characters would clash, and
// gtest rejects duplicate names. The cast is needed because isalnum is undefined for negative char
// values.
std::string SampleName(const ::testing::TestParamInfo<Sample>& info)
{
    std::string name;
    for (char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class FaultTest : public robust::RobustTest {
protected:
    // Reads can go through either VFile of the fixture, files or tree, so both are armed, just as
    // Count adds up the reads of both.
    void Arm(Fault f, int n)
    {
        if (f == Fault::Surface) {
            display.FailSurfaceAt(n);
        } else {
            files.FailReadAt(n);
            tree->FailReadAt(n);
        }
    }
    // Needed even when the load has succeeded: with n one past the count the fault is still
    // waiting.
    void Disarm()
    {
        display.FailSurfaceAt(0);
        files.FailReadAt(0);
        tree->FailReadAt(0);
    }
    // Surfaces made and reads done by `work`, run once without faults.
    int Count(Fault f, const std::function<void()>& work)
    {
        // The counters keep growing over the whole test, so only the difference before and after
        // work tells what work itself used.
        const int surfaces = display.SurfacesCreated();
        const int reads = files.TotalReads() + tree->TotalReads();
        work();
        return f == Fault::Surface ? display.SurfacesCreated() - surfaces
                                   : files.TotalReads() + tree->TotalReads() - reads;
    }
};

// ---- ID images through the image library -----------------------------------------

constexpr unsigned kCharacterID = (3u << 24) | (200u << 16) | 1002u; // 4444, with "ext" points
constexpr unsigned kItemID = (202u << 16) | 7u;                      // 8888
constexpr unsigned kOtherID = (202u << 16) | 8u;                     // the next request

std::string FileNameOf(unsigned id)
{
    char buf[512] = {};
    IDIMAGE_ImageID2FileName(id, buf);
    return buf;
}

// Lets a file name in the library's form, with backslashes, serve as a path for writing below the
// test's folder.
std::string Slashed(std::string name)
{
    for (char& c : name)
        if (c == '\\')
            c = '/';
    return name;
}

// The result is compared with whole log lines, so format must take the name as its one string
// argument. Text beyond 599 characters would be cut.
std::string Formatted(const char* format, const std::string& name)
{
    char text[600];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

// The image library on a reference kernel, started, over the test's Display
// and folder.
class LibOnHost {
public:
    // Both modules are in the registry before the library is created and before the start event
    // goes out. They stay the caller's and must outlive this object.
    LibOnHost(refhost::RefDisplay* display, refhost::RefVFile* vfile)
    {
        kernel.registry.Register("VFile", vfile);
        kernel.registry.Register("Display", display);
        lib = static_cast<CGameImageLib*>(CreateGameImageLib(&kernel, &kernel.registry, "ImageLib"));
        lib->RegisterEvents(&kernel.events);
        kernel.events.Send(2, 100);
    }
    ~LibOnHost()
    {
        // The release event is handed straight to the library, which is then destroyed, and only
        // after that do the modules leave the registry. They are unregistered and not unloaded,
        // because the fixture goes on using the same display and VFile for the next host.
        KernelEvent release{2, 4};
        lib->OnEvent(&release);
        lib->Destroy();
        kernel.registry.Unregister("VFile");
        kernel.registry.Unregister("Display");
    }
    // Keeps only the library's own lines, so that anything else written to the same log cannot
    // upset the exact line counts in the test.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const auto& line : kernel.log.Lines())
            if (line.tag == kImageLibTag)
                out.push_back(line.text);
        return out;
    }

    // The library works on this kernel's registry and events. The destructor body finishes with
    // lib before this member goes away.
    refhost::RefKernel kernel;
    CGameImageLib* lib = nullptr;
};

// Which frames carry which surfaces after a sound load: what a load under a
// fault must give in full when it succeeds.
struct Shape {
    int frames = 0;
    // One entry per frame, telling whether pImage and pImage2 are set. Presence is all that can be
    // compared, since the surfaces themselves are new with each load.
    std::vector<std::pair<bool, bool>> surfaces;
};

Shape ShapeOf(CGameImageLib* lib, unsigned id)
{
    Shape s;
    s.frames = lib->GetImageFrameCount(id);
    for (int i = 0; i < s.frames; ++i) {
        // A frame that cannot be had counts as one without surfaces, so a gap shows up as a
        // difference in shape and not as a crash.
        const IDFrameInfo* f = lib->GetImageFrame(id, 0, i);
        s.surfaces.push_back({f && f->pImage, f && f->pImage2});
    }
    return s;
}

class IDImageFaults : public FaultTest, public ::testing::WithParamInterface<Sample> {
protected:
    // Each library makes the static GIF cache at its start and frees it at
    // its release event.
    void SetUp() override
    {
        FaultTest::SetUp();
        FinalizeStaticGifAni();
        // With the cache gone nothing is expected to stay alive between hosts: each host must have
        // given back all its surfaces by the time it is destroyed.
        baseSurfaces = 0;
    }
};

TEST_P(IDImageFaults, LoadIsWholeOrFailsWithItsMessageAndTheLibraryGoesOn)
{
    const Sample& sample = GetParam();
    // Samples of even length load as characters (4444, with an "ext" file),
    // the others as items (8888), so both conversions meet both faults.
    const unsigned id = sample.bytes.size() % 2 == 0 ? kCharacterID : kItemID;
    const std::string name = FileNameOf(id);
    dir.Write(Slashed(name), sample.bytes);
    // Swaps the last three characters of the name for "ext", so the name has to end in a
    // three-letter extension.
    if (id == kCharacterID)
        dir.Write(Slashed(name.substr(0, name.size() - 3) + "ext"), fuzzsample::ExtFile(4));
    // The follow-up ID gets the same sound sample in each test, so its load does not depend on the
    // sample under test.
    dir.Write(Slashed(FileNameOf(kOtherID)), fuzzsample::FrameFiles()[0].bytes);

    Shape whole;
    {
        LibOnHost host(&display, tree);
        // A sound first load answers 2 and a failed one 0, which is how the loop below tells the
        // two apart.
        ASSERT_EQ(host.lib->LoadImageImmediate(id), 2);
        whole = ShapeOf(host.lib, id);
    }
    ASSERT_GT(whole.frames, 0);

    // Entry 0 lists the causes allowed for a refused surface, entry 1 those for a failed read. The
    // naked read can fail either way, so its message is in both.
    const std::vector<std::string> stated[] = {
        // Display refuses a surface: the naked read or a format change fails.
        {Formatted(kIDLoadNakedReadFailed, name), Formatted(kIDLoad4444Failed, name),
         Formatted(kIDLoad8888Failed, name)},
        // A read fails: wherever in the file it falls.
        {Formatted(kIDLoadCopyRightFailed, name), Formatted(kIDLoadFileIDFailed, name),
         Formatted(kIDLoadNakedReadFailed, name)},
    };
    for (Fault fault : kFaults) {
        int total = 0;
        {
            LibOnHost host(&display, tree);
            // The host is started before counting begins, so whatever its start uses is not part
            // of total. The loop below likewise arms the fault only after the start.
            total = Count(fault, [&] { host.lib->LoadImageImmediate(id); });
        }
        ASSERT_GT(total, 0) << FaultName(fault);
        // The last round puts the fault one past the counted total and so checks that a load with
        // a fault armed but not reached still comes out right.
        for (int n = 1; n <= total + 1; ++n) {
            SCOPED_TRACE(std::string(FaultName(fault)) + " at " + std::to_string(n) + " of " + std::to_string(total));
            {
                // A new host for each round, so no cache entry, queue or log line carries over.
                // The inner block ends its life before the surfaces and streams are counted.
                LibOnHost host(&display, tree);
                Arm(fault, n);
                const int ref = host.lib->LoadImageImmediate(id);
                Disarm();

                const ImageLibSnapshot snap = host.lib->Snapshot();
                ASSERT_EQ(snap.cache.size(), 1u) << "only the requested ID is cached";
                EXPECT_EQ(snap.cache[0].id, id);
                // A failed load stays in the cache, marked as failed. The entry is there either
                // way, and its flag has to agree with the result.
                EXPECT_EQ(snap.cache[0].failed, ref == 0);
                EXPECT_TRUE(snap.queue.empty() && snap.garbage.empty() && snap.immediateID == 0);
                const std::vector<std::string> lines = host.Lines();
                if (ref == 0) {
                    // A failure logs exactly two lines: the cause, which must be one of the
                    // allowed ones, and then the general message for the load.
                    ASSERT_EQ(lines.size(), 2u);
                    const auto& allowed = stated[fault == Fault::Surface ? 0 : 1];
                    EXPECT_NE(std::find(allowed.begin(), allowed.end(), lines[0]), allowed.end()) << lines[0];
                    EXPECT_EQ(lines[1], Formatted(kIDLoadFailed, name));
                } else {
                    EXPECT_EQ(ref, 2);
                    EXPECT_TRUE(lines.empty());
                    const Shape got = ShapeOf(host.lib, id);
                    EXPECT_EQ(got.frames, whole.frames);
                    EXPECT_EQ(got.surfaces, whole.surfaces) << "a frame lost a surface";
                    // The load answered 2, so one release leaves 1.
                    EXPECT_EQ(host.lib->ReleaseImage(id), 1);
                }
                // After a read fault the load may also succeed, as long as it comes out whole as
                // checked above. A refused surface leaves no such way out. The round past total is
                // exempt, since nothing is refused there.
                if (fault == Fault::Surface && n <= total) {
                    EXPECT_EQ(ref, 0) << "a refused surface must fail the load";
                }
                // The library keeps working.
                EXPECT_EQ(host.lib->LoadImageImmediate(kOtherID), 2);
                EXPECT_EQ(host.lib->ReleaseImage(kOtherID), 1);
            }
            // Stops at the first leak, because each later round would be off by the same amount.
            ASSERT_EQ(display.LiveSurfaces(), baseSurfaces);
            ASSERT_EQ(tree->OpenStreams(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, IDImageFaults, ::testing::ValuesIn(fuzzsample::FrameFiles()), SampleName);

// ---- path images through their factories --------------------------------------

struct Factory {
    const char* name;
    bool gsa, gif;   // file kinds it takes
    bool registered; // enters a path registry
    // Index into g_IImagePathMap. It is looked at only when registered is set, so the 0 in the
    // rows for factories by data has no meaning.
    int registry;    // which one
    // One signature for all rows: the factories by path ignore the bytes and those by data ignore
    // the path.
    std::function<IImage*(Display*, const std::string& path, const std::string& bytes)> make;
};

const std::vector<Factory>& Factories()
{
    static const std::vector<Factory> factories = {
        {"by path", true, true, true, 0,
         [](Display* d, const std::string& p, const std::string&) { return CreateIImageByPath(d, p.c_str(), 0, 0, 0); }},
        {"by path, record kept", true, true, true, 0,
         [](Display* d, const std::string& p, const std::string&) { return CreateIImageByPath(d, p.c_str(), 0, 0, 1); }},
        {"streaming", true, false, true, 0,
         [](Display* d, const std::string& p, const std::string&) { return CreateIImageByPath(d, p.c_str(), 0, 1, 0); }},
        {"first tile gray", true, true, true, 1,
         [](Display* d, const std::string& p, const std::string&) { return CreateIImageByPath(d, p.c_str(), 1, 0, 0); }},
        {"gray by percent", true, true, true, 1,
         [](Display* d, const std::string& p, const std::string&) { return CreateGrayIImageByPath(d, p.c_str(), 50); }},
        {"by data", false, true, false, 0,
         [](Display* d, const std::string&, const std::string& b) {
             return CreateIImageByData(d, b.data(), int(b.size()), 0, 0);
         }},
        {"by data, record kept", false, true, false, 0,
         [](Display* d, const std::string&, const std::string& b) {
             return CreateIImageByData(d, b.data(), int(b.size()), 0, 1);
         }},
        {"static by data", false, true, false, 0,
         [](Display* d, const std::string&, const std::string& b) {
             return CreateStaticIImageByData(d, b.data(), int(b.size()));
         }},
    };
    return factories;
}

std::vector<Sample> PathSamples()
{
    std::vector<Sample> all = fuzzsample::GsaFiles();
    for (const Sample& s : fuzzsample::GifFiles())
        all.push_back(s);
    return all;
}

class PathImageFaults : public FaultTest, public ::testing::WithParamInterface<Sample> {
protected:
    // False for a factory that does not register, whatever the map holds. Asking with count leaves
    // the map as it is, so the check cannot create the entry it looks for.
    bool Registered(const Factory& f, const std::string& path) const
    {
        return f.registered && g_IImagePathMap[f.registry].count(path) != 0;
    }
    // Creation and a first draw, which makes the handles of a reloadable
    // image and streams the tiles of a streaming one.
    IImage* MakeAndDraw(const Factory& f, const std::string& path, const std::string& bytes)
    {
        IImage* image = f.make(&display, path, bytes);
        // Without an image the draw is skipped and null goes back to the caller, who has to check
        // before releasing.
        if (image)
            image->DrawVisible(0, 0, 0, 0, 0, image->GetWidth(), image->GetHeight());
        return image;
    }
};

TEST_P(PathImageFaults, FactoryGivesAnImageOrNothingAndTheNextCallWorks)
{
    const Sample& sample = GetParam();
    // The size check keeps the subtraction from wrapping around on short names. Only a lower-case
    // ".gif" at the end counts.
    const bool gif = sample.name.size() > 4 && sample.name.compare(sample.name.size() - 4, 4, ".gif") == 0;
    const std::string path = Put(sample.name, sample.bytes);
    for (const Factory& f : Factories()) {
        if (!(gif ? f.gif : f.gsa))
            continue;
        SCOPED_TRACE(f.name);
        // This sound load decides whether the factory takes the sample at all. Null is accepted
        // from the static factory only.
        IImage* sound = f.make(&display, path, sample.bytes);
        if (!sound) {
            // The static road takes one-image GIFs of at most 256 x 256 only.
            EXPECT_STREQ(f.name, "static by data");
            continue;
        }
        sound->Release();
        for (Fault fault : kFaults) {
            // Creation and first draw are counted together, matching what runs under the fault. If
            // a factory does no reads, total is 0 and the loop makes a single round with a fault
            // that nothing reaches.
            const int total = Count(fault, [&] {
                if (IImage* image = MakeAndDraw(f, path, sample.bytes))
                    image->Release();
            });
            for (int n = 1; n <= total + 1; ++n) {
                SCOPED_TRACE(std::string(FaultName(fault)) + " at " + std::to_string(n) + " of " +
                             std::to_string(total));
                Arm(fault, n);
                IImage* image = MakeAndDraw(f, path, sample.bytes);
                Disarm();
                // Has to agree both ways, and is checked while the image is still held: an image
                // from a registering factory is in the map, and after a failure the path is not.
                EXPECT_EQ(Registered(f, path), image && f.registered) << "half registered";
                if (image)
                    image->Release();
                ExpectNothingLeft("after the faulted load");
                // Same path and bytes with the fault off: the failed attempt must not have spoiled
                // them for later callers.
                IImage* again = f.make(&display, path, sample.bytes);
                ASSERT_NE(again, nullptr) << "the next request failed";
                again->Release();
                ExpectNothingLeft("after the next request");
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, PathImageFaults, ::testing::ValuesIn(PathSamples()), SampleName);

// ---- ".gsa" and GIF loaders ------------------------------------------------------

class LoaderFaults : public FaultTest, public ::testing::WithParamInterface<Sample> {};

TEST_P(LoaderFaults, RecordIsWholeOrNull)
{
    const Sample& sample = GetParam();
    const bool gif = sample.name.compare(sample.name.size() - 4, 4, ".gif") == 0;
    const std::string path = Put(sample.name, sample.bytes);
    using Loader = TImageAni* (*)(const char*);
    std::vector<std::pair<const char*, Loader>> loaders = {{"whole load", LoadImageAni}};
    // GIF samples go through both loaders, the others through the whole load only.
    if (gif)
        loaders.push_back({"static road", LoadStaticGifAni});
    for (const auto& loader : loaders) {
        SCOPED_TRACE(loader.first);
        TImageAni* sound = loader.second(path.c_str());
        // Records of the whole load belong to the caller and are destroyed after each use. Those
        // of the static road are not the test's to free, so each destroy below asks this flag
        // first.
        const bool owned = loader.second == LoadImageAni;
        if (!sound) {
            EXPECT_FALSE(owned) << "a sample that does not load";
            continue; // the static road refuses this GIF
        }
        // Taken before the record is destroyed, for comparison with later ones. The cast comes
        // first so that the product is computed in the wider type: 2 columns, 3 rows and 4 frames
        // give 24.
        const long long tiles = (long long)sound->nCols * sound->nRows * sound->nFrames;
        if (owned)
            DestroyImageAni(&sound);
        for (Fault fault : kFaults) {
            const int total = Count(fault, [&] {
                TImageAni* rec = loader.second(path.c_str());
                if (owned)
                    DestroyImageAni(&rec);
            });
            for (int n = 1; n <= total + 1; ++n) {
                SCOPED_TRACE(std::string(FaultName(fault)) + " at " + std::to_string(n));
                Arm(fault, n);
                TImageAni* rec = loader.second(path.c_str());
                Disarm();
                if (rec) {
                    // A record returned in spite of the fault must have as many entries as the
                    // sound one, so a shortened record counts as a failure.
                    EXPECT_EQ((long long)rec->nCols * rec->nRows * rec->nFrames, tiles);
                    // A merged frame whose surface Display refused stays empty;
                    // every other entry is a tile.
                    const bool merged = !gif && rec->nCols == 1 && rec->nRows == 1;
                    for (long long t = 0; t < tiles; ++t)
                        EXPECT_TRUE(TImageAniTiles(rec)[t] || (merged && fault == Fault::Surface)) << "tile " << t;
                    if (owned)
                        DestroyImageAni(&rec);
                }
                // Stands outside the branch, so a load that gave null is checked for leftovers as
                // well.
                ExpectNothingLeft("after the faulted load");
                TImageAni* again = loader.second(path.c_str());
                EXPECT_NE(again, nullptr) << "the next load failed";
                if (owned)
                    DestroyImageAni(&again);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, LoaderFaults, ::testing::ValuesIn(PathSamples()), SampleName);

} // namespace
