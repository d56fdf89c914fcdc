// The application service's maintenance switches, on objects of their own.

#include <gtest/gtest.h>

#include "sensorhub/framework/NimbusApp.h"
#include "sensorhub/framework/Systick.h"

namespace {

bool g_flag = false;

// Property 228 holds the systick service's watchdogs beside the sensors' own hold, and lets go of
// its own only.
TEST(ApplicationService, Property228HoldsTheSystickWatchdogs) {
    SystickService systick;
    NimbusApp app;
    const uint32_t on = 1, off = 0;
    ASSERT_EQ(app.setProperty(228, &on, 4, nullptr), kSNXSuccess);
    EXPECT_EQ(systick.suspended.load(), 2u);
    systick.setSuspended(0, 1);
    ASSERT_EQ(app.setProperty(228, &off, 4, nullptr), kSNXSuccess);
    EXPECT_EQ(systick.suspended.load(), 1u);
    EXPECT_EQ(app.setProperty(228, &on, 3, nullptr), kSNXErrorBadArgument);
    SystickService::instance = nullptr;
}

// Command 42 hands the hook the whole u32 flag.
TEST(ApplicationService, Command42PassesTheWholeFlag) {
    NimbusApp app;
    app.hook = [](bool flag) { g_flag = flag; };
    uint8_t reply[8];
    uint32_t replySize = sizeof reply;
    const uint32_t high = 0x100;
    ASSERT_EQ(app.processCommand(42, &high, 4, reply, &replySize), kSNXSuccess);
    EXPECT_TRUE(g_flag);
    const uint32_t zero = 0;
    ASSERT_EQ(app.processCommand(42, &zero, 4, reply, &replySize), kSNXSuccess);
    EXPECT_FALSE(g_flag);
}

}  // namespace
