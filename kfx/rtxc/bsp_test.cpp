/*
 * Checks the build texts against the firmware header, and the name lookups at and beyond their
 * limits.
 */
#include "kfx/rtxc/bsp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "kfx/rtxc/arm.h"

namespace {

TEST(BoardSupport, BuildInformationComesFromTheHeader) {
    EXPECT_STREQ(GetApplication(), "Lumen");
    EXPECT_STREQ(GetRelease(), "01.00.00b");
    // Compares addresses: the getter must return the header's own field, not a copy.
    EXPECT_EQ(GetDeviceName(), _firmware_header.device);
    EXPECT_STREQ(BSP_cacheType(), "WRITEBACK");
    EXPECT_STREQ(BSP_cacheArchitectureType(), "SEPARATE");
    EXPECT_STREQ(BSP_processorMode(), "");
    // The image names its repositories but carries no versions: no repository line is printed.
    const char* name = nullptr;
    const char* version = nullptr;
    // The name is still delivered although the missing version makes the call fail.
    EXPECT_EQ(GetRepositoryInfo(1, &name, &version), -1);
    EXPECT_STREQ(name, "kfx64_rtxc");
    EXPECT_EQ(GetRepositoryInfo(5, &name, &version), -1);
}

TEST(BoardSupport, FrameAndExceptionNamesEndWhereTheFrameEnds) {
    EXPECT_STREQ(ARM_GetContextString(0), "LINK");
    EXPECT_STREQ(ARM_GetContextString(37), "X29");
    // 38 is the first index past the frame, so this pins the bound exactly.
    EXPECT_EQ(ARM_GetContextString(38), nullptr);
    EXPECT_EQ(ARM_GetContextString(1000), nullptr);
    EXPECT_STREQ(ARM_GetExceptionString(3), "SError");
    EXPECT_STREQ(ARM_GetExceptionString(4), "--INVALID--");
}

}  // namespace
