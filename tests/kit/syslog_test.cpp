/*
 * Checks that a 24-byte location keeps the line number whole and cuts the file name from its
 * start.
 */
#include <gtest/gtest.h>

#include "kit/endpoints/syslog.h"

namespace {

TEST(SystemLog, LocationKeepsTheEndOfTheFileName) {
    char location[24];
    plx_syslog_format_location(location, "abcdefghijklmnopqrstuvwxyz0123", 12345);
    EXPECT_STREQ(location, "nopqrstuvwxyz0123:12345");
    plx_syslog_format_location(location, "main.cpp", 7);
    EXPECT_STREQ(location, "main.cpp:7");
}

}  // namespace
