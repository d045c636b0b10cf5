// The GBK names of resmod's sample item table, decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "support/Gbk.h"
#include "tools/resmod/SampleTexts.h"

TEST(GbkTool, SampleItemNames)
{
    const char* const utf8[] = {"长剑", "短刀", "木盾", "草药", "金币", "铁矿"};
    ASSERT_EQ(std::size(utf8), std::size(resmod::kSampleItems));
    for (size_t i = 0; i < std::size(utf8); ++i) {
        SCOPED_TRACE(utf8[i]);
        EXPECT_EQ(utf8[i], GbkToUtf8(resmod::kSampleItems[i].name));
        // The record's name field holds 11 bytes and the terminator.
        EXPECT_LT(std::strlen(resmod::kSampleItems[i].name), 12u);
    }
}
