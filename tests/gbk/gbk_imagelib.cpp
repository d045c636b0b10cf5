// The image library's GBK texts, decoded.
#include <gtest/gtest.h>

#include "imagelib/GameImageLib.h"
#include "support/Gbk.h"

namespace {

TEST(GbkImageLib, LoadFailedMessage)
{
    EXPECT_EQ(GbkToUtf8(kImageLibLoadFailed), "资源装载失败 ID=%d");
    EXPECT_STREQ(kImageLibTag, "ImageLib");
}

} // namespace
