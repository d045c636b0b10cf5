// The main of every test program: the library's static objects exist for the
// whole run, as they do while a host has the library loaded.
#include <gtest/gtest.h>

#include "frame/LibStatics.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    CreateLibStatics();
    int rc = RUN_ALL_TESTS();
    DestroyLibStatics();
    return rc;
}
