#include "camera/IspDrivers/Fennel/warp/M3Programs.h"

#include <gtest/gtest.h>

namespace {

// Both images start with a Cortex-M vector table: the stack top at the end of data memory, then
// Thumb entry points inside the image; the handlers of the interrupts each program uses are set.
TEST(M3Programs, ImagesStartWithTheirVectorTables) {
    struct Case {
        const uint32_t* image;
        uint32_t words;
        uint32_t usedIrq;
    } cases[] = {{kWarperProgram, kWarperProgramWords, 14},
                 {kSensorProgram, kSensorProgramWords, 46}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.image[0], 0x10001000u);
        const uint32_t reset = c.image[1];
        EXPECT_EQ(reset & 1, 1u) << "Thumb";
        EXPECT_LT(reset, 4 * c.words);
        const uint32_t handler = c.image[16 + c.usedIrq];
        EXPECT_EQ(handler & 1, 1u);
        EXPECT_NE(handler, c.image[2]) << "not the idle handler";
        EXPECT_EQ(c.image[c.words - 1], 0u) << "padded";
    }
}

}  // namespace
