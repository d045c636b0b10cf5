// The texts of the image-ID scheme and of the ID image loader. All 8-bit
// texts are GBK; each carries its decoded form in a comment.
#pragma once

// One row of the type table (directory and file-name prefix, display name)
// or of the city table (English code, Chinese name).
struct IDNameRow {
    const char* code; // ASCII
    const char* name;
};
using IDTypeRow = IDNameRow;
using IDCityRow = IDNameRow;

constexpr int kIDTypeFirst = 1;
constexpr int kIDTypeCount = 62;
constexpr int kIDCityFirst = 31;
constexpr int kIDCityCount = 44;

// Rows for the types 1-62 and the city indexes 31-74, in that order.
extern const IDTypeRow g_IDTypeTable[kIDTypeCount];
extern const IDCityRow g_IDCityTable[kIDCityCount];

// The types outside the type table: their texts and every property the
// code asks of a type, one row per type in ascending order. A type in
// neither table is a plain-numbered object with no properties.
//
// How the serial number sits in bits 0-15 and 24-31 of an ID.
enum class IDNumberLayout : unsigned char {
    Plain,      // bits 0-15; bits 24-31 are the city index
    Split,      // bits 0-15 x 1000 + bits 24-31 (character and equipment types)
    MagicIndex, // bits 0-15; bits 24-31 are the sub-index of the magic file
};
// The folder and pattern of the file name (IDIMAGE_ImageID2FileName).
enum class IDFileKind : unsigned char {
    Object, // object\dir\old%04d.gso
    Avatar, // avatar\dir\old%04d<suffix>.gsn
    Magic,  // magic\dir\old%04d.gso, or old%04d_%02d.gso with the sub-index
    Item,   // item\dir\old%04d.gso
};
// What IDIMAGE_IsBoyType reads from bits 0-15.
enum class IDBoyRule : unsigned char {
    Never,
    OddLow,        // a boy when bits 0-15 are odd
    LowBelow30000, // a boy when bits 0-15 are below 30000
};
// Which IDs of a type are player characters (the frame file's player flag).
enum class IDPlayerRule : unsigned char {
    Never,
    Always,
    PlayerNumbers, // bits 0-15 in the player range (see IDIMAGE_IsPlayerID)
};

struct IDFixedType {
    unsigned type;
    const char* dir; // null: chosen by the serial number (npc\Player ...)
    const char* oldDir;
    const char* name;
    int flag; // the name flag of IDIMAGE_GetTypeName
    IDNumberLayout number;
    IDFileKind file;
    const char* suffix; // after the number of an Avatar file, else null
    IDBoyRule boy;
    IDPlayerRule player;
    bool surface4444; // block surfaces load as 4444, else 8888
    bool extPoints;   // AddRef loads the ext points file beside the frame file
};
constexpr int kIDFixedTypeCount = 15;
extern const IDFixedType g_IDFixedTypes[kIDFixedTypeCount];

// The row of a type outside the type table, or null.
const IDFixedType* FindIDFixedType(unsigned type);

// Any unlisted type or index.
inline constexpr char kIDUnknown[] = "____";

// Load failures of an ID image, logged under "ImageLib" with the file name.
inline constexpr char kIDLoadOpenFailed[] =
    "\xd7\xb0\xd4\xd8Image\xb4\xf2\xbf\xaa\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image打开文件失败：%s
inline constexpr char kIDLoadCopyRightFailed[] =
    "\xd7\xb0\xd4\xd8Image\xb6\xc1\xc8\xa1" "CopyRight\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image读取CopyRight失败：%s
inline constexpr char kIDLoadFileIDFailed[] =
    "\xd7\xb0\xd4\xd8Image\xb6\xc1\xc8\xa1" "FileID\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image读取FileID失败：%s
inline constexpr char kIDLoadNakedReadFailed[] =
    "\xd7\xb0\xd4\xd8Image\xd6\xb4\xd0\xd0NakedReadImageV\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image执行NakedReadImageV失败：%s
inline constexpr char kIDLoad4444Failed[] =
    "\xd7\xb0\xd4\xd8Image\xb3\xa2\xca\xd4" "4444\xc8\xed\xbd\xe2\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image尝试4444软解失败：%s
inline constexpr char kIDLoad8888Failed[] =
    "\xd7\xb0\xd4\xd8Image\xb3\xa2\xca\xd4" "8888\xc8\xed\xbd\xe2\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image尝试8888软解失败：%s
// The second line of every load failure.
inline constexpr char kIDLoadFailed[] = "\xd7\xb0\xd4\xd8Image\xca\xa7\xb0\xdc\xa3\xba%s"; // 装载Image失败：%s
