// The image-ID scheme: the type and city tables, the ID layout and the file
// names derived from an ID.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "IIDImage.h"
#include "host/HostModules.h"
#include "idimage/IDImageID.h"
#include "idimage/IDImageTexts.h"

// Converts a 32-bit image ID into its number, folder, display names and file name, and parses a
// bare file name back into an ID. The type in bits 16-23 steers all of it: it is sought in the
// type table, then among the fixed types, and an unlisted type gets plain numbering and
// placeholder text. The row found there decides how the remaining bits are read and which file
// pattern applies. Nothing is kept between calls, so they need no order, and returned texts are
// static and must not be freed. A row's position in this table is its type number, so rows must
// not be moved.
const IDTypeRow g_IDTypeTable[kIDTypeCount] = {
    {"CC", "\xb2\xdd\xb4\xd4"}, // 1 草丛
    {"CCP", "\xb2\xdd\xb4\xd4\xcd\xdf\xc6\xac"}, // 2 草丛瓦片
    {"GM", "\xb9\xe0\xc4\xbe"}, // 3 灌木
    {"GMP", "\xb9\xe0\xc4\xbe\xcd\xdf\xc6\xac"}, // 4 灌木瓦片
    {"HP", "\xbb\xa8\xc5\xe8"}, // 5 花盆
    {"HPP", "\xbb\xa8\xc5\xe8\xcd\xdf\xc6\xac"}, // 6 花盆瓦片
    {"HT", "\xbb\xa8\xcc\xb3"}, // 7 花坛
    {"HTP", "\xbb\xa8\xcc\xb3\xcd\xdf\xc6\xac"}, // 8 花坛瓦片
    {"SM", "\xca\xf7\xc4\xbe"}, // 9 树木
    {"SMP", "\xca\xf7\xc4\xbe\xcd\xdf\xc6\xac"}, // 10 树木瓦片
    {"LD", "\xc2\xb7\xb5\xc6"}, // 11 路灯
    {"LDP", "\xc2\xb7\xb5\xc6\xcd\xdf\xc6\xac"}, // 12 路灯瓦片
    {"ZZ", "\xd6\xf9\xd7\xd3"}, // 13 柱子
    {"ZZP", "\xd6\xf9\xd7\xd3\xcd\xdf\xc6\xac"}, // 14 柱子瓦片
    {"M", "\xc3\xc5"}, // 15 门
    {"MP", "\xc3\xc5\xcd\xdf\xc6\xac"}, // 16 门瓦片
    {"DT", "\xb5\xd8\xcc\xaf"}, // 17 地摊
    {"DTP", "\xb5\xd8\xcc\xaf\xcd\xdf\xc6\xac"}, // 18 地摊瓦片
    {"DX", "\xb5\xf1\xcf\xf1"}, // 19 雕像
    {"DXP", "\xb5\xf1\xcf\xf1\xcd\xdf\xc6\xac"}, // 20 雕像瓦片
    {"TT", "\xcd\xbc\xcc\xda"}, // 21 图腾
    {"TTP", "\xcd\xbc\xcc\xda\xcd\xdf\xc6\xac"}, // 22 图腾瓦片
    {"SK", "\xca\xaf\xbf\xe9"}, // 23 石块
    {"SKP", "\xca\xaf\xbf\xe9\xcd\xdf\xc6\xac"}, // 24 石块瓦片
    {"ZW", "\xd4\xd3\xce\xef"}, // 25 杂物
    {"ZWP", "\xd4\xd3\xce\xef\xcd\xdf\xc6\xac"}, // 26 杂物瓦片
    {"DD", "\xb5\xd8\xb6\xb4"}, // 27 地洞
    {"DDP", "\xb5\xd8\xb6\xb4\xcd\xdf\xc6\xac"}, // 28 地洞瓦片
    {"HH", "\xbb\xa8"}, // 29 花
    {"HHP", "\xbb\xa8\xcd\xdf\xc6\xac"}, // 30 花瓦片
    {"GT", "\xb9\xc7\xcd\xb7"}, // 31 骨头
    {"GTP", "\xb9\xc7\xcd\xb7\xcd\xdf\xc6\xac"}, // 32 骨头瓦片
    {"MK", "\xc4\xbe\xbf\xe9"}, // 33 木块
    {"MKP", "\xc4\xbe\xbf\xe9\xcd\xdf\xc6\xac"}, // 34 木块瓦片
    {"ZY", "\xd7\xc0\xd2\xce"}, // 35 桌椅
    {"ZYP", "\xd7\xc0\xd2\xce\xcd\xdf\xc6\xac"}, // 36 桌椅瓦片
    {"SC", "\xcb\xae\xb3\xd8"}, // 37 水池
    {"SCP", "\xcb\xae\xb3\xd8\xcd\xdf\xc6\xac"}, // 38 水池瓦片
    {"SW", "\xc9\xfa\xce\xef"}, // 39 生物
    {"SWP", "\xc9\xfa\xce\xef\xcd\xdf\xc6\xac"}, // 40 生物瓦片
    {"LG", "\xc0\xb8\xb8\xcb"}, // 41 栏杆
    {"LGP", "\xc0\xb8\xb8\xcb\xcd\xdf\xc6\xac"}, // 42 栏杆瓦片
    {"XJZ", "\xd0\xa1\xbd\xa8\xd6\xfe"}, // 43 小建筑
    {"XQ", "\xd0\xa1\xc7\xc5"}, // 44 小桥
    {"JZ", "\xbd\xa8\xd6\xfe"}, // 45 建筑
    {"YB", "\xd1\xd2\xb1\xda\xcd\xdf\xc6\xac"}, // 46 岩壁瓦片
    {"YD", "\xd4\xc6\xb6\xe4"}, // 47 云朵
    {"DH", "\xb6\xaf\xbb\xad"}, // 48 动画
    {"YBCC", "\xd1\xd2\xb1\xda\xb2\xdd\xb4\xd4"}, // 49 岩壁草丛
    {"NT", "\xc4\xe0\xcd\xc1\xcd\xdf\xc6\xac"}, // 50 泥土瓦片
    {"VU", "\xc7\xc5"}, // 51 桥
    {"JZP", "\xbd\xa8\xd6\xfe\xcd\xdf\xc6\xac"}, // 52 建筑瓦片
    {"VUP", "\xc7\xc5\xcd\xdf\xc6\xac"}, // 53 桥瓦片
    {"XQP", "\xd0\xa1\xc7\xc5\xcd\xdf\xc6\xac"}, // 54 小桥瓦片
    {"NTP", "\xc4\xe0\xcd\xc1\xcd\xdf\xc6\xac"}, // 55 泥土瓦片
    {"DLP", "\xb5\xc0\xc2\xb7\xcd\xdf\xc6\xac"}, // 56 道路瓦片
    {"CB", "\xb2\xdd\xb1\xbe"}, // 57 草本
    {"CBP", "\xb2\xdd\xb1\xbe\xcd\xdf\xc6\xac"}, // 58 草本瓦片
    {"QM", "\xc7\xc7\xc4\xbe"}, // 59 乔木
    {"BZ", "\xb1\xea\xd6\xbe\xd0\xd4\xb3\xa1\xbe\xb0"}, // 60 标志性场景
    {"BJWJ", "\xb1\xb3\xbe\xb0\xce\xef\xbc\xfe"}, // 61 背景物件
    {"BJDH", "\xb1\xb3\xbe\xb0\xb6\xaf\xbb\xad"}, // 62 背景动画
};

// The slot is the city index minus 31: MCH in slot 0 is city 31 and JHCJ in slot 43 is city 74.
// Inserting or moving a row would renumber the cities after it and change the file names of
// existing IDs.
const IDCityRow g_IDCityTable[kIDCityCount] = {
    {"MCH", "\xc4\xaa\xb3\xee\xba\xfe"}, // 31 莫愁湖
    {"FHT", "\xb7\xe9\xbb\xf0\xcc\xc3"}, // 32 烽火堂
    {"TMZ", "\xcc\xec\xc3\xc5\xd5\xf3"}, // 33 天门阵
    {"JNLD", "\xbd\xad\xc4\xcf\xc1\xab\xb5\xc0"}, // 34 江南莲道
    {"DHSD", "\xb4\xf3\xbb\xaa\xc9\xbd\xb5\xc0"}, // 35 大华山道
    {"BFZG", "\xb1\xf9\xb7\xe2\xd6\xae\xb9\xfa"}, // 36 冰封之国
    {"GYYX", "\xb8\xee\xd2\xb6\xd2\xcf\xd1\xa8"}, // 37 割叶蚁穴
    {"MMG", "\xc3\xab\xc3\xf1\xb9\xfa"}, // 38 毛民国
    {"XYG", "\xd0\xf9\xd4\xaf\xb9\xfa"}, // 39 轩辕国
    {"JZLMG", "\xbe\xfd\xd7\xd3\xc1\xbd\xc3\xe6\xb9\xfa"}, // 40 君子两面国
    {"JRG", "\xbe\xde\xc8\xcb\xb9\xfa"}, // 41 巨人国
    {"XRG", "\xd0\xa1\xc8\xcb\xb9\xfa"}, // 42 小人国
    {"ZFG", "\xd5\xc9\xb7\xf2\xb9\xfa"}, // 43 丈夫国
    {"QGKG", "\xc6\xeb\xeb\xc5\xbf\xd5\xb8\xdb"}, // 44 齐肱空港
    {"QPG", "\xc6\xf8\xc5\xdd\xb9\xfa"}, // 45 气泡国
    {"YRG", "\xd2\xed\xc8\xcb\xb9\xfa"}, // 46 翼人国
    {"MGZD", "\xc2\xf1\xb9\xc7\xd6\xae\xb5\xd8"}, // 47 埋骨之地
    {"TXZ", "\xcc\xec\xcf\xa6\xd5\xf2"}, // 48 天夕镇
    {"YYC", "\xd4\xc6\xd1\xe3\xb3\xb2"}, // 49 云雁巢
    {"WSG", "\xcd\xf2\xca\xde\xb8\xda"}, // 50 万兽岗
    {"QFG", "\xc8\xba\xb7\xbc\xb9\xc8"}, // 51 群芳谷
    {"WC", "\xcd\xf5\xb3\xc7"}, // 52 王城
    {"ZYD", "\xd6\xb0\xd2\xb5\xb5\xba"}, // 53 职业岛
    {"YFFB", "\xd4\xac\xb8\xae\xb8\xb1\xb1\xbe"}, // 54 袁府副本
    {"HMJY", "\xba\xec\xc3\xfb\xbc\xe0\xd3\xfc"}, // 55 红名监狱
    {"DL", "\xb5\xdb\xc1\xea"}, // 56 帝陵
    {"MS", "\xda\xa4\xc9\xbd"}, // 57 冥山
    {"HLZS", "\xbb\xc3\xc1\xe9\xd6\xae\xc9\xad"}, // 58 幻灵之森
    {"DHG", "\xb6\xcf\xbb\xea\xb9\xc8"}, // 59 断魂谷
    {"FDF", "\xb7\xe1\xb6\xbc\xb8\xae"}, // 60 丰都府
    {"HQZL", "\xbb\xc6\xc8\xaa\xd6\xae\xc2\xb7"}, // 61 黄泉之路
    {"WSC", "\xcd\xf7\xcb\xc0\xb3\xc7"}, // 62 枉死城
    {"JZ", "\xbd\xa3\xda\xa3"}, // 63 剑冢
    {"CWFB", "\xb3\xe8\xce\xef\xb8\xb1\xb1\xbe"}, // 64 宠物副本
    {"FHSD", "\xb7\xef\xbb\xcb\xc9\xf1\xb5\xee"}, // 65 凤凰神殿
    {"JQTFB", "\xbe\xf8\xc7\xe9\xcb\xfe\xb8\xb1\xb1\xbe"}, // 66 绝情塔副本
    {"XK", "\xd0\xe9\xbf\xd5"}, // 67 虚空
    {"BJFB", "\xb1\xdf\xbe\xb3\xb8\xb1\xb1\xbe"}, // 68 边境副本
    {"SNFB", "\xca\xd2\xc4\xda\xb8\xb1\xb1\xbe"}, // 69 室内副本
    {"BJ", "\xb1\xdf\xbe\xb3"}, // 70 边境
    {"HDSJ", "\xba\xa3\xb5\xd7\xca\xc0\xbd\xe7"}, // 71 海底世界
    {"LRSFB", "\xc0\xbc\xc8\xf4\xcb\xc2\xb8\xb1\xb1\xbe"}, // 72 兰若寺副本
    {"LWSD", "\xc1\xfa\xcd\xf5\xc9\xf1\xb5\xee"}, // 73 龙王神殿
    {"JHCJ", "\xbd\xe1\xbb\xe9\xb3\xa1\xbe\xb0"}, // 74 结婚场景
};

namespace {

using Layout = IDNumberLayout;
using File = IDFileKind;
using Boy = IDBoyRule;
using Player = IDPlayerRule;

// The equipment types differ only in their folder.
constexpr IDFixedType Equipment(unsigned type, const char* dir)
{
    // With the placeholder as name and 0 as flag, IDIMAGE_GetTypeName answers for equipment
    // exactly as it does for an unlisted type.
    return {type, dir, dir, kIDUnknown, 0, Layout::Split, File::Avatar, "", Boy::LowBelow30000, Player::Always,
            false, false};
}

} // namespace

// type, dir, oldDir, name, name flag; number layout, file, suffix; boy, player, 4444, ext points
constexpr IDFixedType g_IDFixedTypes[kIDFixedTypeCount] = {
    {99, "other", "other", "\xc6\xe4\xcb\xfb", 1, // 其他
     Layout::Plain, File::Object, nullptr, Boy::Never, Player::Never, true, false},
    {200, nullptr, "npc", "NPC", 1,
     Layout::Split, File::Avatar, "", Boy::OddLow, Player::PlayerNumbers, true, true},
    {201, "magic", "magic", "\xb7\xa8\xca\xf5", 1, // 法术
     Layout::MagicIndex, File::Magic, nullptr, Boy::Never, Player::Never, true, false},
    {202, "item", "item", "\xb5\xc0\xbe\xdf", 1, // 道具
     Layout::Plain, File::Item, nullptr, Boy::Never, Player::Never, false, false},
    {203, nullptr, "npc", "NPC\xcd\xb7\xb7\xa2", 0, // NPC头发
     Layout::Split, File::Avatar, "h", Boy::Never, Player::Never, false, false},
    {204, "itempic", "itempic", "\xb5\xc0\xbe\xdf\xcd\xbc\xc6\xac", 1, // 道具图片
     Layout::Plain, File::Item, nullptr, Boy::Never, Player::Never, false, false},
    {205, nullptr, "npc", "NPC\xcc\xd8\xd0\xa7", 0, // NPC特效
     Layout::Split, File::Avatar, "e", Boy::Never, Player::Never, false, false},
    {206, nullptr, "npc", "\xc6\xef\xb3\xe8\xb5\xc4\xb6\xa5\xb2\xe3", 0, // 骑宠的顶层
     Layout::Split, File::Avatar, "t", Boy::Never, Player::Never, false, false},
    {207, nullptr, "npc", "\xc6\xef\xb3\xe8\xb6\xa5\xb2\xe3\xcc\xd8\xd0\xa7", 0, // 骑宠顶层特效
     Layout::Split, File::Avatar, "te", Boy::Never, Player::Never, false, false},
    Equipment(210, "cap"),
    Equipment(211, "face"),
    Equipment(212, "head"),
    Equipment(213, "backpack"),
    Equipment(214, "weaponl"),
    Equipment(215, "weaponr"),
};

namespace {

// The rows follow the type byte upwards, lie above the type table, and hold
// together what the code relies on: a suffix exactly for avatar files, whose
// numbers are split; the directory by serial number only for split numbers
// (their bits 0-15 are the number's thousands).
constexpr bool FixedRowsHold()
{
    // Starting at 1 + 62 - 1 = 62 lets the single comparison in the loop check both the distance
    // from the type table and the ascending order; a duplicate type fails it as well.
    unsigned previous = unsigned(kIDTypeFirst + kIDTypeCount - 1);
    for (const IDFixedType& row : g_IDFixedTypes) {
        // IDIMAGE_GetType yields eight bits, so a row above 0xFF could never be found.
        if (row.type <= previous || row.type > 0xFF)
            return false;
        previous = row.type;
        const bool avatar = row.file == IDFileKind::Avatar;
        // IDIMAGE_ImageID2FileName streams the suffix of an avatar row without a null check, so a
        // null one must be stopped here.
        if (avatar != (row.suffix != nullptr) || (avatar && row.number != IDNumberLayout::Split))
            return false;
        // A null dir leads to DirByNumber, which divides the number by 1000. A plain number is at
        // most 65535, so the quotient would be 0-65 and not bits 0-15.
        if (!row.dir && row.number != IDNumberLayout::Split)
            return false;
        if (row.number == IDNumberLayout::MagicIndex && row.file != IDFileKind::Magic)
            return false;
    }
    return true;
}
// A bad edit of the rows stops the build here, so the functions below use them without checks at
// run time.
static_assert(FixedRowsHold(), "the fixed-type rows");

const IDTypeRow* TypeRow(unsigned type)
{
    // Type 0 and types from 63 up give null, which sends callers on to FindIDFixedType. The two
    // type ranges cannot overlap, so the order of the two lookups does not affect a result.
    if (type >= unsigned(kIDTypeFirst) && type < unsigned(kIDTypeFirst + kIDTypeCount))
        return &g_IDTypeTable[type - kIDTypeFirst];
    return nullptr;
}

const IDCityRow* CityRow(unsigned id)
{
    // The type is not checked. Bits 24-31 are a city index only for plain-numbered types; in a
    // split ID they are the last digits of the number, and a value of 31-74 would still find a
    // row.
    unsigned city = id >> 24;
    if (city >= unsigned(kIDCityFirst) && city < unsigned(kIDCityFirst + kIDCityCount))
        return &g_IDCityTable[city - kIDCityFirst];
    return nullptr;
}

// The folders of the types whose directory is chosen by the serial number,
// by the number's thousands (bits 0-15 of a split number).
struct NumberDir {
    // Both ends are inclusive.
    unsigned first, last;
    const char* dir;
};
// The first row uses the same limits as IDIMAGE_IsPlayerID, so for type 200 the Player folder and
// the player test agree. Changing one range without the other would separate them.
constexpr NumberDir kDirsByNumber[] = {
    {kIDPlayerFirst, kIDPlayerLast, "npc\\Player"},
    {10000, 19999, "npc\\NPC"},
    {20000, 29999, "npc\\Monster"},
};

const char* DirByNumber(unsigned id)
{
    // Bits 24-31 add at most 255, so the division gives back bits 0-15 exactly: 12 and 7 make
    // 12007, and 12007 / 1000 = 12, which selects npc\Player.
    const unsigned n = IDIMAGE_GetNumber(id) / 1000;
    for (const NumberDir& row : kDirsByNumber)
        if (n >= row.first && n <= row.last)
            return row.dir;
    // Reached for 0 and for 30000 and above, which no row covers.
    return kIDUnknown;
}

IDNumberLayout NumberLayoutOf(unsigned type)
{
    // Types of the type table have no fixed row either, so they are plain like the unlisted ones.
    const IDFixedType* fixed = FindIDFixedType(type);
    return fixed ? fixed->number : IDNumberLayout::Plain;
}

// ASCII comparison ignoring letter case of a counted text with a code.
bool SameCode(const char* text, size_t length, const char* code)
{
    // The text is a slice of a longer name without its own terminator, so its length must match
    // first. This also keeps CC from matching CCP and bounds the loop for both strings.
    if (std::strlen(code) != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char a = static_cast<unsigned char>(text[i]);
        unsigned char b = static_cast<unsigned char>(code[i]);
        if (a >= 'a' && a <= 'z')
            a = static_cast<unsigned char>(a - 'a' + 'A');
        if (b >= 'a' && b <= 'z')
            b = static_cast<unsigned char>(b - 'a' + 'A');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace

const IDFixedType* FindIDFixedType(unsigned type)
{
    // Types are unique among the rows, so the first match is the only one.
    for (const IDFixedType& row : g_IDFixedTypes)
        if (row.type == type)
            return &row;
    return nullptr;
}

unsigned IDIMAGE_GetNumber(unsigned id)
{
    // For type 200, ID 0x07C8000C has 12 in bits 0-15 and 7 in bits 24-31, giving 12 * 1000 + 7 =
    // 12007.
    if (NumberLayoutOf(IDIMAGE_GetType(id)) == IDNumberLayout::Split)
        return (id & 0xFFFF) * 1000 + (id >> 24);
    return id & 0xFFFF;
}

unsigned IDIMAGE_MakeID(unsigned type, unsigned number)
{
    // type must fit in eight bits, as it is shifted in unmasked. Split example: type 200 and
    // number 12007 give 7 << 24, 200 << 16 and 12, that is 0x07C8000C, which IDIMAGE_GetNumber
    // turns back into 12007. Magic example: type 201 and number 0x03002D give sub-index 3 and
    // number 45, that is 0x03C9002D.
    switch (NumberLayoutOf(type)) {
    case IDNumberLayout::Split: return ((number % 1000) << 24) | (type << 16) | ((number / 1000) & 0xFFFF);
    case IDNumberLayout::MagicIndex: return (((number >> 16) & 0xFF) << 24) | (type << 16) | (number & 0xFFFF);
    case IDNumberLayout::Plain: break;
    }
    // Bits 24-31 stay 0, so an ID built for a type of the type table has no city until the caller
    // adds one; without it the file name carries the placeholder.
    return (type << 16) | (number & 0xFFFF);
}

unsigned IDIMAGE_GetMagicIndex(unsigned id)
{
    // For other layouts the top byte is a city index or part of the number, so it must not be
    // passed on as a sub-index.
    return NumberLayoutOf(IDIMAGE_GetType(id)) == IDNumberLayout::MagicIndex ? id >> 24 : 0;
}

bool IDIMAGE_IsPlayerID(unsigned id)
{
    const IDFixedType* fixed = FindIDFixedType(IDIMAGE_GetType(id));
    // For split types these bits are the thousands, not the whole number: number 12007 is tested
    // as 12 and counts as a player, while 10000000 is tested as 10000 and does not.
    const unsigned low = id & 0xFFFF;
    switch (fixed ? fixed->player : IDPlayerRule::Never) {
    case IDPlayerRule::Always: return true;
    case IDPlayerRule::PlayerNumbers: return low >= kIDPlayerFirst && low <= kIDPlayerLast;
    case IDPlayerRule::Never: break;
    }
    return false;
}

RM2_API const char* RM2_CALL IDIMAGE_GetTypeDir(unsigned id)
{
    unsigned type = IDIMAGE_GetType(id);
    if (const IDTypeRow* row = TypeRow(type))
        return row->code;
    // Only a row without a fixed folder depends on the number; for type 200 the result may contain
    // a backslash, as in npc\Player.
    if (const IDFixedType* fixed = FindIDFixedType(type))
        return fixed->dir ? fixed->dir : DirByNumber(id);
    return kIDUnknown;
}

RM2_API const char* RM2_CALL IDIMAGE_GetTypeDirOld(unsigned id)
{
    unsigned type = IDIMAGE_GetType(id);
    if (const IDTypeRow* row = TypeRow(type))
        return row->code;
    // This text also serves as the file-name prefix. It stays npc for type 200 whichever folder
    // the number selects.
    if (const IDFixedType* fixed = FindIDFixedType(type))
        return fixed->oldDir;
    return kIDUnknown;
}

RM2_API const char* RM2_CALL IDIMAGE_GetTypeName(unsigned id, int* flag)
{
    unsigned type = IDIMAGE_GetType(id);
    const char* name = kIDUnknown;
    int nameFlag = 0;
    if (const IDTypeRow* row = TypeRow(type)) {
        name = row->name;
        nameFlag = 1;
    } else if (const IDFixedType* fixed = FindIDFixedType(type)) {
        name = fixed->name;
        nameFlag = fixed->flag;
    }
    // flag is optional; when given, it is always written, with 0 for an unlisted type.
    if (flag)
        *flag = nameFlag;
    return name;
}

RM2_API const char* RM2_CALL IDIMAGE_GetCityChName(unsigned id)
{
    const IDCityRow* row = CityRow(id);
    return row ? row->name : kIDUnknown;
}

RM2_API const char* RM2_CALL IDIMAGE_GetCityEnName(unsigned id)
{
    const IDCityRow* row = CityRow(id);
    return row ? row->code : kIDUnknown;
}

namespace {

// Writes a file name piece by piece into a buffer of 256 bytes:
// what does not fit is cut, and the text always ends with its terminator.
class NameWriter {
public:
    explicit NameWriter(char* buf) : m_buf(buf) {}
    // The terminator is written only when the writer goes out of scope, so the buffer must outlive
    // it and is not a valid string before then.
    ~NameWriter() { m_buf[m_length] = '\0'; }
    NameWriter(const NameWriter&) = delete;
    NameWriter& operator=(const NameWriter&) = delete;

    NameWriter& operator<<(const char* text)
    {
        // m_length stops at 255, leaving the last byte for the destructor's terminator.
        while (*text && m_length < kLast)
            m_buf[m_length++] = *text++;
        return *this;
    }
    // A number of at least `digits` digits, zeros before it ("%04d").
    NameWriter& Number(unsigned value, int digits)
    {
        // A 32-bit value has at most ten digits, and the callers ask for at most four, so twelve
        // places are enough.
        char text[12];
        int n = 0;
        // Digits come out lowest first and are copied backwards below. For 45 with four digits the
        // loop stores 5, 4, 0, 0 and the name receives 0045; 12007 keeps all five digits.
        do {
            text[n++] = char('0' + value % 10);
            value /= 10;
        } while (value || n < digits);
        while (n > 0 && m_length < kLast)
            m_buf[m_length++] = text[--n];
        return *this;
    }

private:
    static constexpr size_t kLast = 255; // a buffer of 256 bytes: room for the terminator
    char* m_buf;
    size_t m_length = 0;
};

} // namespace

RM2_API void RM2_CALL IDIMAGE_ImageID2FileName(unsigned id, char* buf)
{
    // A null buffer is left alone; any other must hold 256 bytes, the limit NameWriter assumes.
    if (!buf)
        return;
    const unsigned type = IDIMAGE_GetType(id);
    const char* dir = IDIMAGE_GetTypeDir(id);
    const char* old = IDIMAGE_GetTypeDirOld(id);
    const unsigned number = IDIMAGE_GetNumber(id);
    NameWriter name(buf);
    // Only these names carry a city: type 1, city 31, number 12 becomes object\CC\CC_MCH_0012.gso.
    if (TypeRow(type)) {
        (name << "object\\" << dir << "\\" << old << "_" << IDIMAGE_GetCityEnName(id) << "_").Number(number, 4)
            << ".gso";
        return;
    }
    const IDFixedType* fixed = FindIDFixedType(type);
    // An unlisted type has no row and takes the Object pattern, so the Avatar case can use fixed
    // without a null check. There, type 203 with number 12007 gives
    // avatar\npc\Player\npc12007h.gsn.
    switch (fixed ? fixed->file : IDFileKind::Object) {
    case IDFileKind::Avatar:
        (name << "avatar\\" << dir << "\\" << old).Number(number, 4) << fixed->suffix << ".gsn";
        return;
    case IDFileKind::Magic:
        (name << "magic\\" << dir << "\\" << old).Number(number, 4);
        // Sub-index 0 adds nothing: number 45 gives magic0045.gso, and with sub-index 3
        // magic0045_03.gso.
        if (unsigned sub = IDIMAGE_GetMagicIndex(id))
            (name << "_").Number(sub, 2);
        name << ".gso";
        return;
    case IDFileKind::Item: (name << "item\\" << dir << "\\" << old).Number(number, 4) << ".gso"; return;
    case IDFileKind::Object: break;
    }
    (name << "object\\" << dir << "\\" << old).Number(number, 4) << ".gso";
}

RM2_API unsigned RM2_CALL IDIMAGE_FileNameToImageID(const char* name)
{
    if (!name)
        return 0;
    // Expects a bare name of the form type_city_number.ext. The text before the first underscore
    // must equal a type code, so a name with its folders in front yields 0. The extension itself
    // is not checked.
    const char* dot = std::strchr(name, '.');
    if (!dot)
        return 0;
    const char* first = static_cast<const char*>(std::memchr(name, '_', size_t(dot - name)));
    if (!first)
        return 0;
    // Both searches are bounded by the dot, so an underscore in the extension is not taken for a
    // separator.
    const char* second = static_cast<const char*>(std::memchr(first + 1, '_', size_t(dot - first - 1)));
    if (!second)
        return 0;

    unsigned city = 0;
    // 0 can mean "not found" and end the loop because city indexes start at 31; the type loop
    // relies on types starting at 1 in the same way.
    for (int i = 0; i < kIDCityCount && !city; ++i)
        if (SameCode(first + 1, size_t(second - first - 1), g_IDCityTable[i].code))
            city = unsigned(kIDCityFirst + i);
    if (!city)
        return 0;
    unsigned type = 0;
    for (int i = 0; i < kIDTypeCount && !type; ++i)
        if (SameCode(name, size_t(first - name), g_IDTypeTable[i].code))
            type = unsigned(kIDTypeFirst + i);
    if (!type)
        return 0;

    // The number text ends at the '.', and atoi-style reading stops at the
    // first non-digit anyway.
    char digits[32] = {};
    size_t length = size_t(dot - second - 1);
    // At most 31 characters are copied, so the zeroed array keeps its terminator for strtol.
    std::memcpy(digits, second + 1, length < sizeof(digits) - 1 ? length : sizeof(digits) - 1);
    // Text without leading digits reads as 0, and larger values wrap to 16 bits: 70000 becomes
    // 4464.
    unsigned number = static_cast<unsigned>(std::strtol(digits, nullptr, 10)) & 0xFFFF;
    // CC_MCH_0012.gso gives 31 << 24, 1 << 16 and 12, that is 0x1F01000C.
    return (city << 24) | (type << 16) | number;
}

RM2_API bool RM2_CALL IDIMAGE_IsImageExist(unsigned id)
{
    char name[256] = {};
    IDIMAGE_ImageID2FileName(id, name);
    VFile* vfile = GetLibVFile();
    // Without a VFile module the answer is false, the same as for an absent file.
    return vfile && vfile->Exists(name, 3);
}

RM2_API int RM2_CALL IDIMAGE_IsBoyType(const unsigned* id)
{
    if (!id)
        return 0;
    const IDFixedType* fixed = FindIDFixedType(IDIMAGE_GetType(*id));
    // Both rules look at the thousands of the split number: for type 200, number 3005 is tested as
    // 3, which is odd, and gives 1.
    const unsigned low = *id & 0xFFFF;
    switch (fixed ? fixed->boy : IDBoyRule::Never) {
    case IDBoyRule::OddLow: return (low & 1) ? 1 : 0;
    case IDBoyRule::LowBelow30000: return low < 30000 ? 1 : 0;
    case IDBoyRule::Never: break;
    }
    return 0;
}
