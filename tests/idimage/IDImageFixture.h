// The fixture of the ID image tests: a reference VFile over a fresh folder,
// a reference Display, and an image library whose kernel keeps the message
// log, so that load messages travel the way they do in a host.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FoundationTempDir.h"
#include "support/FrameFileWriter.h"
#include "support/Gbk.h"
#include "ResourceModule2.h"
#include "host/HostModules.h"
#include "idimage/IDImage.h"
#include "idimage/IDImageID.h"
#include "imagelib/GameImageLib.h"
#include "refhost/RefHost.h"

// Type 1 (8888 surfaces), city 31, serial number 7: object\CC\CC_MCH_0007.gso.
constexpr unsigned kSceneID = 0x1F010007u;
// Type 200, a player character (4444 surfaces, ext points).
constexpr unsigned kPlayerID = (3u << 24) | (200u << 16) | 1002u;
// Type 201, magic 15 (4444 surfaces).
constexpr unsigned kMagicID = (201u << 16) | 15u;

class IDImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lib.Initialize(&kernel, &kernel.registry);
        SetLibVFile(&vfile);
        SetLibDisplay(&display);
    }
    void TearDown() override
    {
        SetLibVFile(nullptr);
        SetLibDisplay(nullptr);
        EXPECT_EQ(vfile.OpenStreams(), 0) << "a stream was left open";
    }

    static std::string NameOf(unsigned id)
    {
        char name[256] = {};
        IDIMAGE_ImageID2FileName(id, name);
        return name;
    }

    // The path of a library file name ('\' separators) inside the folder.
    std::string Local(const std::string& name) const
    {
        std::string path = name;
        for (char& c : path)
            if (c == '\\')
                c = '/';
        return path;
    }

    void PlaceName(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        root.Write(Local(name), std::string(bytes.begin(), bytes.end()));
    }
    void Place(unsigned id, const std::vector<uint8_t>& bytes) { PlaceName(NameOf(id), bytes); }

    std::vector<uint8_t> ReadName(const std::string& name) const
    {
        std::string s = root.Read(Local(name));
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    // The message-log lines so far as "tag: text", the text in UTF-8.
    std::vector<std::string> Log() const
    {
        std::vector<std::string> lines;
        for (const auto& line : kernel.log.Lines())
            lines.push_back(line.tag + ": " + GbkToUtf8(line.text));
        return lines;
    }

    // The two lines of a failed load of that file, in UTF-8.
    static std::vector<std::string> FailureLines(const char* firstUtf8, const std::string& name)
    {
        return {std::string("ImageLib: ") + firstUtf8 + name, "ImageLib: 装载Image失败：" + name};
    }

    TempDir root;
    refhost::RefVFile vfile{root.Path().string()};
    refhost::RefDisplay display;
    refhost::RefKernel kernel;
    CGameImageLib lib;
};

// A small frame file in the shape most tests need: dirs x framesPerDir
// frames of 8888 surfaces of 2 x 2 pixels, the frame index in nLeft.
inline framefile::File SimpleFile(int dirs, int framesPerDir, uint32_t version = kFrameVersionNewest)
{
    framefile::File f;
    f.version = version;
    f.dirCount = dirs;
    f.width = 100;
    f.height = 50;
    for (int i = 0; i < dirs * framesPerDir; ++i) {
        framefile::Frame fr;
        fr.left = i;
        fr.top = 10 * i;
        fr.main = framefile::MakeSurface(2, 2, kAttrib8888, static_cast<uint8_t>(i));
        f.frames.push_back(fr);
    }
    for (int d = 0; d < dirs; ++d)
        f.dirs.push_back({framesPerDir, 100 + d, 200 + d});
    return f;
}

// A file with every field its version has set to a value of its own: 2
// directions of 2 frames, 3 points, second surfaces (4444), frame 2 without
// a main surface, 8888 main surfaces.
inline framefile::File RichFile(uint32_t version)
{
    framefile::File f;
    f.version = version;
    f.dirCount = 2;
    f.headWord7 = 0x77;
    f.pointCount = 3;
    f.secondImage = 1;
    f.width = 120;
    f.height = 80;
    f.info3 = 33;
    f.info4 = 44;
    f.columnStep = 12;
    f.columns = {5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    f.pairCount = 2;
    f.pairs = {{{1, 2}}, {{3, 4}}};
    f.imageWord = 0x1234;
    for (int i = 0; i < 4; ++i) {
        framefile::Frame fr;
        fr.left = i * 3 - 1;
        fr.top = i * 5;
        fr.word5 = 50 + i;
        if (i != 2)
            fr.main = framefile::MakeSurface(3, 2, kAttrib8888, static_cast<uint8_t>(i));
        fr.word6 = 60 + i;
        fr.word7 = 70 + i;
        fr.word11 = 110 + i;
        fr.points = {{i, 1}, {i, 2}, {i, 3}};
        fr.left2 = -i;
        fr.top2 = -2 * i;
        fr.second = framefile::MakeSurface(2, 1, kAttrib4444, static_cast<uint8_t>(100 + i));
        f.frames.push_back(fr);
    }
    f.dirs = {{{2, 9, 8}}, {{2, 7, 6}}};
    return f;
}

// A surface as the description has it (null for the null image), compared
// head and rows. Only for surfaces the load keeps in their format.
inline void ExpectSurface(const TImage* s, const framefile::Surface& want)
{
    if (want.IsNull()) {
        EXPECT_EQ(s, nullptr);
        return;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, want.w);
    EXPECT_EQ(s->h, want.h);
    EXPECT_EQ(s->attrib, want.attrib);
    ASSERT_EQ(s->pitch, want.pitch);
    EXPECT_EQ(std::vector<uint8_t>(TImagePixels(s), TImagePixels(s) + want.rows.size()), want.rows);
}

// Every field of a loaded image against the description it was read from:
// the fields of later versions than the file's are 0, direction records of
// files without a table are (frames per direction, 0, 0).
inline void ExpectLoaded(CIDImage& image, const framefile::File& f, bool player = false)
{
    const uint32_t v = f.version;
    const int frames = static_cast<int>(f.frames.size());
    const int perDir = frames / std::max(f.dirCount, 1);
    EXPECT_EQ(image.GetVersion(), static_cast<int>(v));
    EXPECT_EQ(image.GetFrameCount(), frames);
    EXPECT_EQ(image.GetDirCount(), f.dirCount);
    EXPECT_EQ(image.GetFramesPerDir(0), perDir);
    EXPECT_EQ(image.GetImageWord(), v >= kFrameVersionImageWord ? f.imageWord : 0);

    const IDImageInfo& info = *image.GetInfo();
    EXPECT_EQ(info.nWidth, f.width);
    EXPECT_EQ(info.nHeight, f.height);
    EXPECT_EQ(info.nInfo3, f.info3);
    EXPECT_EQ(info.nInfo4, f.info4);
    const bool spans = v >= kFrameVersionSpans && !f.spans.empty();
    std::vector<int32_t> columns = f.columns;
    if (spans) {
        columns.resize(std::max(columns.size(), f.spans.size()));
        for (size_t i = 0; i < f.spans.size(); ++i)
            columns[i] = f.spans[i].y;
        columns.resize(f.spans.size());
    }
    EXPECT_EQ(info.nColumnStep, spans ? 0 : f.columnStep);
    ASSERT_EQ(info.nColumnCount, static_cast<int>(columns.size()));
    if (!columns.empty()) {
        ASSERT_NE(info.pColumns, nullptr);
        EXPECT_EQ(std::vector<int32_t>(info.pColumns, info.pColumns + columns.size()), columns);
    }
    if (spans) {
        ASSERT_NE(info.pSpanStarts, nullptr);
        ASSERT_NE(info.pSpanEnds, nullptr);
        for (size_t i = 0; i < f.spans.size(); ++i) {
            EXPECT_EQ(info.pSpanStarts[i], f.spans[i].start) << "span " << i;
            EXPECT_EQ(info.pSpanEnds[i], f.spans[i].end) << "span " << i;
        }
    } else {
        EXPECT_EQ(info.pSpanStarts, nullptr);
        EXPECT_EQ(info.pSpanEnds, nullptr);
    }
    const bool v2 = v >= kFrameVersionFrameWords;
    EXPECT_EQ(info.nHeadWord7, v2 ? f.headWord7 : 0);
    EXPECT_EQ(info.nPointCount, v2 ? f.pointCount : 0);
    EXPECT_EQ(info.nSecondImage, v2 ? f.secondImage : 0);
    EXPECT_EQ(info.nPlayer, v2 && player ? 1 : 0);
    EXPECT_EQ(info.nPairCount, v >= kFrameVersionPairs ? f.pairCount : 0);
    for (int i = 0; i < 5; ++i) {
        bool held = v >= kFrameVersionPairs && i < std::min(f.pairCount, 5);
        EXPECT_EQ(info.nPairs[i][0], held ? f.pairs[i][0] : 0) << "pair " << i;
        EXPECT_EQ(info.nPairs[i][1], held ? f.pairs[i][1] : 0) << "pair " << i;
    }

    for (int i = 0; i < frames; ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const framefile::Frame& want = f.frames[i];
        IDFrameInfo* fr = image.GetFrame(i / std::max(perDir, 1), i % std::max(perDir, 1));
        ASSERT_NE(fr, nullptr);
        EXPECT_EQ(fr->nLeft, want.left);
        EXPECT_EQ(fr->nTop, want.top);
        EXPECT_EQ(fr->nWord5, v >= kFrameVersionDirTable ? want.word5 : 0);
        ExpectSurface(fr->pImage, want.main);
        EXPECT_EQ(fr->nWord6, v2 ? want.word6 : 0);
        EXPECT_EQ(fr->nWord7, v2 ? want.word7 : 0);
        EXPECT_EQ(fr->nWord11, v2 ? want.word11 : 0);
        for (int p = 0; p < 4; ++p) {
            bool held = v2 && p < f.pointCount;
            EXPECT_EQ(fr->points[p].x, held ? want.points[p].x : 0) << "point " << p;
            EXPECT_EQ(fr->points[p].y, held ? want.points[p].y : 0) << "point " << p;
        }
        const bool second = v2 && f.secondImage;
        EXPECT_EQ(fr->nLeft2, second ? want.left2 : 0);
        EXPECT_EQ(fr->nTop2, second ? want.top2 : 0);
        if (second)
            ExpectSurface(fr->pImage2, want.second);
        else
            EXPECT_EQ(fr->pImage2, nullptr);
        EXPECT_EQ(fr->nReserved, 0);
        for (const IDPoint& p : fr->extPoints)
            EXPECT_TRUE(p.x == 0 && p.y == 0);
    }
    EXPECT_EQ(image.GetFrame(f.dirCount, 0), nullptr);

    for (int d = 0; d < f.dirCount; ++d) {
        SCOPED_TRACE(testing::Message() << "direction " << d);
        IDDirInfo* dir = image.GetDirInfo(d);
        ASSERT_NE(dir, nullptr);
        if (v >= kFrameVersionDirTable) {
            EXPECT_EQ(dir->nFrames, f.dirs[d][0]);
            EXPECT_EQ(dir->nWord2, f.dirs[d][1]);
            EXPECT_EQ(dir->nWord3, f.dirs[d][2]);
        } else {
            EXPECT_EQ(dir->nFrames, perDir);
            EXPECT_EQ(dir->nWord2, 0);
            EXPECT_EQ(dir->nWord3, 0);
        }
    }
    EXPECT_EQ(image.GetDirInfo(f.dirCount), nullptr);
}
