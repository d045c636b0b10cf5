// The client-log lines of the naked surface stream readers, decoded.
#include <gtest/gtest.h>

#include "support/Gbk.h"
#include "surface/NakedStream.h"

// Compares three printf formats with their UTF-8 text, placeholders and double spaces included, so
// a changed label, placeholder or gap shows up as a failure.
TEST(GbkSurface, NakedStreamMessages)
{
    struct Case {
        const char* gbk;
        const char* text;
    } cases[] = {
        {surface::kNakedReadError, "读取文件:%s 发生错误 w=%d  h=%d pitch=%d attrib=%d"},
        {surface::kNakedReadErrorV, "*error:读取文件:%s 发生错误 w=%d  h=%d pitch=%d attrib=%d"},
        {surface::kNakedCreateFailed, "创建图象失败: filepath=%s  w=%d  h=%d pitch=%d attrib=%d"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GbkToUtf8(c.gbk), c.text);
}
