// The GBK texts of the sample resource table.
#pragma once

#include <cstdint>

namespace resmod {

struct SampleItem {
    int32_t id; // the key: records are sorted by it
    int32_t price;
    int32_t weight;
    const char* name; // GBK, at most 11 bytes
};

// One record of the sample item table: id, price, weight (int32 each), then
// the name in a 12-byte field.
constexpr int32_t kSampleItemUnit = 24;

inline constexpr SampleItem kSampleItems[] = {
    {1001, 120, 30, "\xb3\xa4\xbd\xa3"}, // 长剑 long sword
    {1002, 80, 12, "\xb6\xcc\xb5\xb6"},  // 短刀 dagger
    {1005, 95, 40, "\xc4\xbe\xb6\xdc"},  // 木盾 wooden shield
    {2001, 15, 1, "\xb2\xdd\xd2\xa9"},   // 草药 herb
    {3001, 1, 0, "\xbd\xf0\xb1\xd2"},    // 金币 gold coin
    {3002, 40, 25, "\xcc\xfa\xbf\xf3"},  // 铁矿 iron ore
};

} // namespace resmod
