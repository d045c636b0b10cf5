// The image-ID scheme's and the ID image loader's GBK texts, decoded: every
// row of the type and city tables, the fixed type names and the load
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "idimage/IDImageTexts.h"
#include "support/Gbk.h"

namespace {

// Compares GBK tables and messages with UTF-8 copies written out here. The type and city tables go
// through ExpectTable, which finds each row by its ID, compares the code byte for byte and the
// name after GbkToUtf8. The fixed types and load messages are checked from lists local to their
// tests. Table lengths are asserted before rows are visited, so a row added to the library needs
// its counterpart here.
struct Row {
    int index;
    const char* code;
    const char* name; // UTF-8
};

// The IDs run without a gap from 1 to 62. Names can repeat, as those of 50 and 55 do, while their
// codes NT and NTP differ.
const Row kTypes[] = {
    {1, "CC", "草丛"},
    {2, "CCP", "草丛瓦片"},
    {3, "GM", "灌木"},
    {4, "GMP", "灌木瓦片"},
    {5, "HP", "花盆"},
    {6, "HPP", "花盆瓦片"},
    {7, "HT", "花坛"},
    {8, "HTP", "花坛瓦片"},
    {9, "SM", "树木"},
    {10, "SMP", "树木瓦片"},
    {11, "LD", "路灯"},
    {12, "LDP", "路灯瓦片"},
    {13, "ZZ", "柱子"},
    {14, "ZZP", "柱子瓦片"},
    {15, "M", "门"},
    {16, "MP", "门瓦片"},
    {17, "DT", "地摊"},
    {18, "DTP", "地摊瓦片"},
    {19, "DX", "雕像"},
    {20, "DXP", "雕像瓦片"},
    {21, "TT", "图腾"},
    {22, "TTP", "图腾瓦片"},
    {23, "SK", "石块"},
    {24, "SKP", "石块瓦片"},
    {25, "ZW", "杂物"},
    {26, "ZWP", "杂物瓦片"},
    {27, "DD", "地洞"},
    {28, "DDP", "地洞瓦片"},
    {29, "HH", "花"},
    {30, "HHP", "花瓦片"},
    {31, "GT", "骨头"},
    {32, "GTP", "骨头瓦片"},
    {33, "MK", "木块"},
    {34, "MKP", "木块瓦片"},
    {35, "ZY", "桌椅"},
    {36, "ZYP", "桌椅瓦片"},
    {37, "SC", "水池"},
    {38, "SCP", "水池瓦片"},
    {39, "SW", "生物"},
    {40, "SWP", "生物瓦片"},
    {41, "LG", "栏杆"},
    {42, "LGP", "栏杆瓦片"},
    {43, "XJZ", "小建筑"},
    {44, "XQ", "小桥"},
    {45, "JZ", "建筑"},
    {46, "YB", "岩壁瓦片"},
    {47, "YD", "云朵"},
    {48, "DH", "动画"},
    {49, "YBCC", "岩壁草丛"},
    {50, "NT", "泥土瓦片"},
    {51, "VU", "桥"},
    {52, "JZP", "建筑瓦片"},
    {53, "VUP", "桥瓦片"},
    {54, "XQP", "小桥瓦片"},
    {55, "NTP", "泥土瓦片"},
    {56, "DLP", "道路瓦片"},
    {57, "CB", "草本"},
    {58, "CBP", "草本瓦片"},
    {59, "QM", "乔木"},
    {60, "BZ", "标志性场景"},
    {61, "BJWJ", "背景物件"},
    {62, "BJDH", "背景动画"},
};

// The IDs run from 31 to 74, 44 rows. A code means something only within its table: JZ is city 63
// here and type 45 above.
const Row kCities[] = {
    {31, "MCH", "莫愁湖"},
    {32, "FHT", "烽火堂"},
    {33, "TMZ", "天门阵"},
    {34, "JNLD", "江南莲道"},
    {35, "DHSD", "大华山道"},
    {36, "BFZG", "冰封之国"},
    {37, "GYYX", "割叶蚁穴"},
    {38, "MMG", "毛民国"},
    {39, "XYG", "轩辕国"},
    {40, "JZLMG", "君子两面国"},
    {41, "JRG", "巨人国"},
    {42, "XRG", "小人国"},
    {43, "ZFG", "丈夫国"},
    {44, "QGKG", "齐肱空港"},
    {45, "QPG", "气泡国"},
    {46, "YRG", "翼人国"},
    {47, "MGZD", "埋骨之地"},
    {48, "TXZ", "天夕镇"},
    {49, "YYC", "云雁巢"},
    {50, "WSG", "万兽岗"},
    {51, "QFG", "群芳谷"},
    {52, "WC", "王城"},
    {53, "ZYD", "职业岛"},
    {54, "YFFB", "袁府副本"},
    {55, "HMJY", "红名监狱"},
    {56, "DL", "帝陵"},
    {57, "MS", "冥山"},
    {58, "HLZS", "幻灵之森"},
    {59, "DHG", "断魂谷"},
    {60, "FDF", "丰都府"},
    {61, "HQZL", "黄泉之路"},
    {62, "WSC", "枉死城"},
    {63, "JZ", "剑冢"},
    {64, "CWFB", "宠物副本"},
    {65, "FHSD", "凤凰神殿"},
    {66, "JQTFB", "绝情塔副本"},
    {67, "XK", "虚空"},
    {68, "BJFB", "边境副本"},
    {69, "SNFB", "室内副本"},
    {70, "BJ", "边境"},
    {71, "HDSJ", "海底世界"},
    {72, "LRSFB", "兰若寺副本"},
    {73, "LWSD", "龙王神殿"},
    {74, "JHCJ", "结婚场景"},
};

// Every row of a table against its codes and UTF-8 names.
void ExpectTable(const char* what, const Row* rows, size_t count, const IDNameRow* table, int first, int size)
{
    // Fails before the loop, so a table of another length is never indexed past its end.
    ASSERT_EQ(count, size_t(size));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << what << " " << rows[i].index);
        // Rows are found by ID, not by their place in the expected list: city 52 with first 31 is
        // element 21. An index below first would point before the table.
        const IDNameRow& row = table[rows[i].index - first];
        EXPECT_STREQ(row.code, rows[i].code);
        EXPECT_EQ(GbkToUtf8(row.name), rows[i].name);
    }
}

TEST(GbkIDImage, TypeTable)
{
    ExpectTable("type", kTypes, std::size(kTypes), g_IDTypeTable, kIDTypeFirst, kIDTypeCount);
}

TEST(GbkIDImage, CityTable)
{
    ExpectTable("city", kCities, std::size(kCities), g_IDCityTable, kIDCityFirst, kIDCityCount);
}

TEST(GbkIDImage, FixedTypeNames)
{
    // Unlike the tables above, these are matched by position, so the order counts. The type
    // numbers have gaps, jumping from 99 to 200 and from 207 to 210, which is why each entry
    // carries its own number.
    const struct {
        unsigned type;
        const char* name;
    } cases[] = {
        {99, "其他"},         {200, "NPC"},          {201, "法术"},         {202, "道具"},
        {203, "NPC头发"},     {204, "道具图片"},     {205, "NPC特效"},      {206, "骑宠的顶层"},
        {207, "骑宠顶层特效"}, {210, "____"},         {211, "____"},         {212, "____"},
        {213, "____"},        {214, "____"},         {215, "____"},
    };
    // Fifteen entries are expected; the loop below relies on this when it indexes g_IDFixedTypes.
    ASSERT_EQ(std::size(cases), size_t(kIDFixedTypeCount));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "type " << cases[i].type);
        // The number is checked along with the name because six entries share the same placeholder
        // name and only the number tells them apart.
        EXPECT_EQ(g_IDFixedTypes[i].type, cases[i].type);
        EXPECT_EQ(GbkToUtf8(g_IDFixedTypes[i].name), cases[i].name);
    }
}

TEST(GbkIDImage, LoadMessages)
{
    const struct {
        const char* gbk;
        const char* utf8;
    } cases[] = {
        {kIDLoadOpenFailed, "装载Image打开文件失败：%s"},
        {kIDLoadCopyRightFailed, "装载Image读取CopyRight失败：%s"},
        {kIDLoadFileIDFailed, "装载Image读取FileID失败：%s"},
        {kIDLoadNakedReadFailed, "装载Image执行NakedReadImageV失败：%s"},
        {kIDLoad4444Failed, "装载Image尝试4444软解失败：%s"},
        {kIDLoad8888Failed, "装载Image尝试8888软解失败：%s"},
        {kIDLoadFailed, "装载Image失败：%s"},
    };
    for (const auto& c : cases) {
        // The trace shows the UTF-8 form, since the raw GBK bytes would be unreadable in most test
        // output.
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
        // The colon is the full-width one (GBK A3 BA) right before the name.
        EXPECT_NE(std::strstr(c.gbk, "\xa3\xba%s"), nullptr);
    }
}

} // namespace
