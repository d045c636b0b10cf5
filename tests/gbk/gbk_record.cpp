// The record loader's GBK texts, decoded.
#include <gtest/gtest.h>

#include "support/Gbk.h"
#include "record/RecordLoader.h"

TEST(GbkRecord, LoaderTexts)
{
    const struct {
        const char* name;
        const char* gbk;
        const char* utf8;
    } cases[] = {
        {"message log", kTableReadErrorLog, "表格读取错误：%s"},
        {"tablerr.log entry", kTableReadErrorEntry, "表格读取错误%s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.utf8, GbkToUtf8(c.gbk));
    }
    // The entry is the message without its full-width colon: 12 bytes of text.
    EXPECT_EQ(14u, sizeof kTableReadErrorEntry - 1);
}
