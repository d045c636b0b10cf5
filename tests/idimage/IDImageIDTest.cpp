// The image-ID scheme: file names of every pattern, IDs from file names, the
// type and city texts, the layout helpers and the existence test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "IDImageFixture.h"
#include "idimage/IDImageTexts.h"

namespace {

// Checks the conversions between packed image IDs, file names, layout numbers and display texts.
// The helper here packs a top byte, a type byte and a low 16-bit part; it masks nothing, so each
// argument must fit its field. Most tests walk a table of expected values written by hand, while
// two sweep ranges: one rebuilds names with snprintf, the other turns names back into IDs. Only
// the existence test at the end needs the fixture with its VFile and folder; the rest call free
// functions without set-up.
constexpr unsigned ID(unsigned top, unsigned type, unsigned low) { return (top << 24) | (type << 16) | low; }

TEST(IDImageFileName, EveryPattern)
{
    // For avatar types the number in the name is low * 1000 + top: ID(3, 200, 1002) gives 1002003
    // and ID(0, 215, 1) gives 1000. Four digits are a minimum width, so 0 is padded to 0000 and
    // 12345 stays whole.
    struct Case {
        unsigned id;
        const char* name;
    } cases[] = {
        {ID(31, 1, 7), "object\\CC\\CC_MCH_0007.gso"},
        // City byte 0: "____" between the two separators.
        {ID(0, 1, 7), "object\\CC\\CC______0007.gso"},
        {ID(75, 2, 7), "object\\CCP\\CCP______0007.gso"},
        {ID(74, 62, 12345), "object\\BJDH\\BJDH_JHCJ_12345.gso"},
        {ID(3, 200, 1002), "avatar\\npc\\Player\\npc1002003.gsn"},
        {ID(5, 200, 10000), "avatar\\npc\\NPC\\npc10000005.gsn"},
        {ID(0, 200, 29999), "avatar\\npc\\Monster\\npc29999000.gsn"},
        {ID(0, 200, 30000), "avatar\\____\\npc30000000.gsn"},
        {ID(0, 200, 0), "avatar\\____\\npc0000.gsn"},
        {ID(3, 203, 1002), "avatar\\npc\\Player\\npc1002003h.gsn"},
        {ID(3, 205, 1002), "avatar\\npc\\Player\\npc1002003e.gsn"},
        {ID(3, 206, 1002), "avatar\\npc\\Player\\npc1002003t.gsn"},
        {ID(3, 207, 1002), "avatar\\npc\\Player\\npc1002003te.gsn"},
        {ID(9, 210, 31), "avatar\\cap\\cap31009.gsn"},
        {ID(0, 215, 1), "avatar\\weaponr\\weaponr1000.gsn"},
        {ID(2, 201, 15), "magic\\magic\\magic0015_02.gso"},
        {ID(0, 201, 15), "magic\\magic\\magic0015.gso"},
        {ID(0, 202, 42), "item\\item\\item0042.gso"},
        {ID(0, 204, 42), "item\\itempic\\itempic0042.gso"},
        {ID(0, 99, 5), "object\\other\\other0005.gso"},
        {ID(0, 150, 5), "object\\____\\____0005.gso"},
        {ID(0, 0, 1), "object\\____\\____0001.gso"},
        {ID(255, 216, 65535), "object\\____\\____65535.gso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[256];
        std::memset(buf, 0, sizeof(buf));
        IDIMAGE_ImageID2FileName(c.id, buf);
        EXPECT_STREQ(buf, c.name);
    }
}

// The name of every type with top bytes and numbers of each width, against
// the patterns written out with the standard formatting; and the name is
// the whole of what is written into the buffer.
TEST(IDImageFileName, EveryTypeFollowsItsPattern)
{
    // Runs 256 types with 7 top bytes and 7 low parts, 12544 names in all, so types without an
    // entry of their own are covered too.
    for (unsigned type = 0; type <= 255; ++type) {
        for (unsigned top : {0u, 2u, 9u, 31u, 74u, 123u, 255u}) {
            for (unsigned low : {0u, 7u, 42u, 999u, 1000u, 12345u, 65535u}) {
                const unsigned id = ID(top, type, low);
                char expected[256];
                // Directory, prefix and number come from the library's own helpers, so this test
                // checks only how the parts are put together. The texts themselves are pinned by
                // the tables in the other tests.
                const char* dir = IDIMAGE_GetTypeDir(id);
                const char* old = IDIMAGE_GetTypeDirOld(id);
                // The cast matches %d. The largest avatar number is 65535 * 1000 + 255 = 65535255,
                // which fits an int.
                const int number = int(IDIMAGE_GetNumber(id));
                // Null for a type without a fixed entry, so each branch below tests the pointer
                // before reading it.
                const IDFixedType* fixed = FindIDFixedType(type);
                // The order of the branches matters: the scene range is taken first, and magic
                // with a sub-index comes before plain magic, which would otherwise match it and
                // drop the _02 part.
                if (type >= unsigned(kIDTypeFirst) && type < unsigned(kIDTypeFirst + kIDTypeCount))
                    std::snprintf(expected, sizeof expected, "object\\%s\\%s_%s_%04d.gso", dir, old,
                                  IDIMAGE_GetCityEnName(id), number);
                else if (fixed && fixed->file == IDFileKind::Avatar)
                    std::snprintf(expected, sizeof expected, "avatar\\%s\\%s%04d%s.gsn", dir, old, number,
                                  fixed->suffix);
                else if (fixed && fixed->file == IDFileKind::Magic && IDIMAGE_GetMagicIndex(id))
                    std::snprintf(expected, sizeof expected, "magic\\%s\\%s%04d_%02d.gso", dir, old, number,
                                  int(IDIMAGE_GetMagicIndex(id)));
                else if (fixed && fixed->file == IDFileKind::Magic)
                    std::snprintf(expected, sizeof expected, "magic\\%s\\%s%04d.gso", dir, old, number);
                else if (fixed && fixed->file == IDFileKind::Item)
                    std::snprintf(expected, sizeof expected, "item\\%s\\%s%04d.gso", dir, old, number);
                else
                    std::snprintf(expected, sizeof expected, "object\\%s\\%s%04d.gso", dir, old, number);
                char buf[300];
                // A non-zero filler shows both a missing terminator and any write past it; a
                // zeroed buffer would hide them.
                std::memset(buf, 'x', sizeof buf);
                IDIMAGE_ImageID2FileName(id, buf);
                // An assertion rather than an expectation: it stops at the first wrong name
                // instead of reporting thousands, and the tail check below relies on the name
                // having the expected length.
                ASSERT_STREQ(buf, expected) << std::hex << id;
                // The + 1 counts the terminating zero as part of what may be written.
                const size_t end = std::strlen(expected) + 1;
                ASSERT_EQ(std::string(buf + end, sizeof buf - end), std::string(sizeof buf - end, 'x'))
                    << std::hex << id;
            }
        }
    }
    IDIMAGE_ImageID2FileName(ID(31, 1, 7), nullptr); // ignored
}

TEST(IDImageFileName, IDFromSceneObjectName)
{
    // An expected ID of 0 means the name was refused. A number that starts with no digit is not a
    // refusal: CC_MCH_x.gso still gives city 31 and type 1 with number 0, and 12ab is read up to
    // its first letter as 12.
    struct Case {
        const char* name;
        unsigned id;
    } cases[] = {
        {"CC_MCH_0007.gso", 0x1F010007u},
        {"cc_mch_7.gso", 0x1F010007u},
        {"Cc_mCh_0007.anything", 0x1F010007u},
        {"YB_JZ_3.gso", ID(63, 46, 3)},         // JZ is a city here, not the type 45
        {"BJDH_jhcj_65537.gso", ID(74, 62, 1)}, // the number keeps its low 16 bits
        {"CC_MCH_12ab.gso", ID(31, 1, 12)},
        {"CC_MCH_x.gso", ID(31, 1, 0)},
        {"CC_MCH_0007", 0},                 // no '.'
        {"CC_XXX_0007.gso", 0},             // unknown city
        {"CCX_MCH_0007.gso", 0},            // unknown type
        {"CC_MCH.gso", 0},                  // one separator
        {"CC__0007.gso", 0},                // empty city
        {"CC.x_MCH_0007.gso", 0},           // separators after the first '.'
        {"object\\CC\\CC_MCH_0007.gso", 0}, // the type would be object\CC\CC
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IDIMAGE_FileNameToImageID(c.name), c.id);
    }
    EXPECT_EQ(IDIMAGE_FileNameToImageID(nullptr), 0u);
}

TEST(IDImageFileName, EverySceneObjectNameGivesItsIDBack)
{
    // Covers the 62 scene types with the 44 cities from 31 to 74. City bytes outside that range
    // are written as underscores, which name no city to read back.
    for (unsigned type = 1; type <= 62; ++type) {
        for (unsigned city = 31; city <= 74; ++city) {
            // The factor 131 exceeds the count of cities, so every pair gets a number of its own.
            // The numbers run from 162 (type 1, city 31) to 8196 (type 62, city 74), so the mask
            // cuts nothing off.
            unsigned id = ID(city, type, (type * 131 + city) & 0xFFFF);
            char buf[256] = {};
            IDIMAGE_ImageID2FileName(id, buf);
            std::string name = buf;
            // Only the part after the last separator is parsed, since a name with its directories
            // would give 0. The round trip also fails if two types or two cities share a code.
            std::string base = name.substr(name.rfind('\\') + 1);
            ASSERT_EQ(IDIMAGE_FileNameToImageID(base.c_str()), id) << name;
        }
    }
}

TEST(IDImageTypeTexts, DirectoriesNamesAndFlags)
{
    // For types 200, 203 and 205 to 207 the directory depends on the low part: from 1 it is
    // Player, from 10000 NPC, from 20000 Monster, and 0 or 30000 gives underscores. The old
    // directory stays npc throughout.
    struct Case {
        unsigned id;
        const char* dir;
        const char* oldDir;
        const char* name; // UTF-8
        int flag;
    } cases[] = {
        {ID(31, 1, 7), "CC", "CC", "草丛", 1},
        {ID(0, 46, 0), "YB", "YB", "岩壁瓦片", 1},
        {ID(0, 50, 0), "NT", "NT", "泥土瓦片", 1},
        {ID(0, 55, 0), "NTP", "NTP", "泥土瓦片", 1},
        {ID(0, 62, 0), "BJDH", "BJDH", "背景动画", 1},
        {ID(0, 99, 0), "other", "other", "其他", 1},
        {ID(0, 200, 1), "npc\\Player", "npc", "NPC", 1},
        {ID(0, 200, 9999), "npc\\Player", "npc", "NPC", 1},
        {ID(0, 200, 10000), "npc\\NPC", "npc", "NPC", 1},
        {ID(0, 200, 20000), "npc\\Monster", "npc", "NPC", 1},
        {ID(0, 200, 30000), "____", "npc", "NPC", 1},
        {ID(0, 200, 0), "____", "npc", "NPC", 1},
        {ID(2, 201, 0), "magic", "magic", "法术", 1},
        {ID(0, 202, 0), "item", "item", "道具", 1},
        {ID(0, 203, 1), "npc\\Player", "npc", "NPC头发", 0},
        {ID(0, 204, 0), "itempic", "itempic", "道具图片", 1},
        {ID(0, 205, 10001), "npc\\NPC", "npc", "NPC特效", 0},
        {ID(0, 206, 20001), "npc\\Monster", "npc", "骑宠的顶层", 0},
        {ID(0, 207, 1), "npc\\Player", "npc", "骑宠顶层特效", 0},
        {ID(0, 210, 0), "cap", "cap", "____", 0},
        {ID(0, 211, 0), "face", "face", "____", 0},
        {ID(0, 212, 0), "head", "head", "____", 0},
        {ID(0, 213, 0), "backpack", "backpack", "____", 0},
        {ID(0, 214, 0), "weaponl", "weaponl", "____", 0},
        {ID(0, 215, 0), "weaponr", "weaponr", "____", 0},
        {ID(0, 0, 0), "____", "____", "____", 0},
        {ID(0, 63, 0), "____", "____", "____", 0},
        {ID(0, 208, 0), "____", "____", "____", 0},
        {ID(0, 216, 0), "____", "____", "____", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << ((c.id >> 16) & 0xFF) << " low " << (c.id & 0xFFFF));
        EXPECT_STREQ(IDIMAGE_GetTypeDir(c.id), c.dir);
        EXPECT_STREQ(IDIMAGE_GetTypeDirOld(c.id), c.oldDir);
        // Neither expected value is -1, so a call that leaves the flag unwritten fails the check.
        int flag = -1;
        // The library returns GBK text, so it is converted before it meets the UTF-8 literals of
        // this source.
        EXPECT_EQ(GbkToUtf8(IDIMAGE_GetTypeName(c.id, &flag)), c.name);
        EXPECT_EQ(flag, c.flag);
        // The flag pointer is optional, and leaving it out must not change the text.
        EXPECT_STREQ(IDIMAGE_GetTypeName(c.id, nullptr), IDIMAGE_GetTypeName(c.id, &flag));
    }
}

TEST(IDImageCityTexts, IndexFromTheTopByteWhateverTheType)
{
    // The rows 30 and 75 lie just outside the valid cities 31 to 74. City 74 is repeated with
    // types 200 and 0 to show that the type byte plays no part.
    struct Case {
        unsigned id;
        const char* code;
        const char* name; // UTF-8
    } cases[] = {
        {ID(31, 1, 0), "MCH", "莫愁湖"},
        {ID(74, 1, 0), "JHCJ", "结婚场景"},
        {ID(74, 200, 5), "JHCJ", "结婚场景"},
        {ID(74, 0, 0), "JHCJ", "结婚场景"},
        {ID(63, 99, 0), "JZ", "剑冢"},
        {ID(30, 1, 0), "____", "____"},
        {ID(75, 1, 0), "____", "____"},
        {ID(0, 1, 0), "____", "____"},
        {ID(255, 1, 0), "____", "____"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "city " << (c.id >> 24) << " type " << ((c.id >> 16) & 0xFF));
        EXPECT_STREQ(IDIMAGE_GetCityEnName(c.id), c.code);
        EXPECT_EQ(GbkToUtf8(IDIMAGE_GetCityChName(c.id)), c.name);
    }
}

TEST(IDImageLayout, MakeIDGetNumberAndMagicIndex)
{
    // The number read back can differ from the one passed in, because the parts are cut to their
    // fields. For type 203, 999 splits into low 0 and a remainder of 999, which keeps 231 in 8
    // bits. For type 201, 0x12345678 keeps 0x5678 as the low part and 0x34 as the sub-index, and
    // loses 0x12.
    struct Case {
        unsigned type;
        unsigned number;
        unsigned id;
        unsigned numberBack; // GetNumber of the ID
        unsigned magic;
    } cases[] = {
        {200, 1002003, ID(3, 200, 1002), 1002003, 0},
        // The last three digits 300 do not fit the top byte: 300 cut to 8 bits is 44.
        {200, 1002300, ID(44, 200, 1002), 1002044, 0},
        {215, 29999255, ID(255, 215, 29999), 29999255, 0},
        {203, 999, ID(231, 203, 0), 231, 0},
        {201, 15 | (2u << 16), ID(2, 201, 15), 15, 2},
        {201, 15, ID(0, 201, 15), 15, 0},
        {201, 0x12345678, ID(0x34, 201, 0x5678), 0x5678, 0x34},
        {1, 0x12345, ID(0, 1, 0x2345), 0x2345, 0},
        {99, 7, ID(0, 99, 7), 7, 0},
        {202, 1 << 16, ID(0, 202, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "MakeID(" << c.type << ", " << c.number << ")");
        unsigned id = IDIMAGE_MakeID(c.type, c.number);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(IDIMAGE_GetNumber(id), c.numberBack);
        EXPECT_EQ(IDIMAGE_GetMagicIndex(id), c.magic);
    }
    // Only magic IDs have a sub-index; for a scene object the top byte is the city.
    EXPECT_EQ(IDIMAGE_GetMagicIndex(ID(31, 1, 7)), 0u);
    // The city stays out of a scene object's number; under the avatar rule the same bytes would
    // give 7 * 1000 + 31 = 7031.
    EXPECT_EQ(IDIMAGE_GetNumber(ID(31, 1, 7)), 7u);
}

TEST(IDImageLayout, IsBoyTypeBoundaries)
{
    // Type 200 counts as a boy when the low part is odd, whatever the top byte. Types 210 to 215
    // compare the low part with 30000, and the remaining types listed give 0 even for odd numbers.
    struct Case {
        unsigned id;
        int boy;
    } cases[] = {
        {ID(0, 200, 1001), 1},  {ID(0, 200, 1002), 0},  {ID(7, 200, 1), 1},     {ID(0, 200, 0), 0},
        {ID(0, 211, 29999), 1}, {ID(0, 211, 30000), 0}, {ID(0, 210, 0), 1},     {ID(0, 215, 29999), 1},
        {ID(0, 203, 1001), 0},  {ID(0, 203, 1002), 0},  {ID(0, 216, 1), 0},     {ID(0, 1, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << ((c.id >> 16) & 0xFF) << " low " << (c.id & 0xFFFF));
        EXPECT_EQ(IDIMAGE_IsBoyType(&c.id), c.boy);
    }
    // Every equipment type reads the bound, not the parity: even below it is
    // a boy, odd above it is not.
    for (unsigned type = 210; type <= 215; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        const unsigned even = ID(0, type, 29998), odd = ID(0, type, 30001);
        EXPECT_EQ(IDIMAGE_IsBoyType(&even), 1);
        EXPECT_EQ(IDIMAGE_IsBoyType(&odd), 0);
    }
    // The ID is passed by pointer, and a null one answers 0.
    EXPECT_EQ(IDIMAGE_IsBoyType(nullptr), 0);
}

class IDImageExistTest : public IDImageTest {};

TEST_F(IDImageExistTest, AsksVFileWithTheFileNameAndThree)
{
    // Three arbitrary bytes are no valid frame file, yet they are enough: the answer depends on
    // the file being there, not on its content.
    Place(kSceneID, {1, 2, 3});
    EXPECT_TRUE(IDIMAGE_IsImageExist(kSceneID));
    EXPECT_FALSE(IDIMAGE_IsImageExist(kSceneID + 1));
    // One entry for each of the two queries above, so the missing file was asked for with the same
    // argument as the present one.
    EXPECT_EQ(vfile.ExistsArgs(), (std::vector<int>{3, 3}));

    // Without a VFile the answer is false, although the file placed above is still in the folder.
    SetLibVFile(nullptr);
    EXPECT_FALSE(IDIMAGE_IsImageExist(kSceneID));
}

} // namespace
