// Trace lines against RFC 4648's examples and the line counts the layout gives: a channel record
// with 8 x 6 and 4 x 4 tiles prints 1,504 bytes as 18 lines of 108 characters and one of 64.

#include "camera/focus/pdaf/control/pdaf_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace PDAF::Trace {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(PdafTrace, Base64FollowsTheStandardWithPadding) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        PrintBase64Buffer(c.in, std::strlen(c.in), "<%s>", "[%s]", 108);
        EXPECT_EQ(logged.Text(), std::string("[") + c.out + "]") << c.in;
    }
    // Lines of 8 characters: "foobar" plus one byte is two full groups, then "Zw==".
    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    PrintBase64Buffer("foobarg", 7, "<%s>", "[%s]", 8);
    EXPECT_EQ(logged.Text(), "<Zm9vYmFy>[Zw==]");
}

TEST(PdafTrace, ChannelRecordPrintsItsHeaderAndTiles) {
    testing::HandSensor s;
    auto scene = std::make_unique<Scene>();
    scene->setRegion(0, s.sensor, {0, 0, 4000, 3000}, {4, 4, 1273, 953}, DEFAULT, false);  // 8 x 6
    scene->setRegion(1, s.sensor, {0, 0, 4000, 3000}, {2004, 4, 633, 633}, TAP, false);    // 4 x 4
    ASSERT_EQ(scene->regions[0].tileCount(), 48);
    ASSERT_EQ(scene->regions[1].tileCount(), 16);
    scene->regions[1].tiles[0].result.flow = testing::Valid(-1.25f, 64);
    FrameInfo frame{};
    frame.channel = 1;
    frame.frameNumber = 77;
    auto record = std::make_unique<Channel>();
    Channel::Set(&s.sensor, nullptr, scene.get(), nullptr, &frame, nullptr, 0, *record);
    EXPECT_EQ(record->version, 262);
    EXPECT_EQ(record->printedLength(), 992u + 8 * 64);
    EXPECT_EQ(uint32_t{record->tiles[48].word} & 0xFFF, 0xFF6u);  // region 1 follows region 0
    EXPECT_EQ(record->regions[1].flags, 1 | 1 << 1);

    kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
    Channel::Print(*record);
    const std::vector<std::string> lines = Lines(logged.Text());
    ASSERT_EQ(lines.size(), 1u + 18 + 1);
    EXPECT_EQ(lines[0], ":pdaf:{\"ch\":1,\"index\":77,\"type\":\"channel\",\"data\":\"..");
    for (size_t i = 1; i <= 18; i++)
        EXPECT_EQ(lines[i].size(), 6 + 2 + 108 + 2) << i;
    const std::string& last = lines.back();
    EXPECT_EQ(last.size(), 6 + 2 + 64 + 2u);
    EXPECT_EQ(last.substr(last.size() - 4), "==\"}");
}

// A record holds one of the two estimates, chosen by its variant; any other variant is a fault of
// the caller, whose task stops there (here the only task, so the kernel gives up).
class PdafTraceVariant : public kfx::testing::FrameworkTest {};

TEST_F(PdafTraceVariant, AVariantAboveOneStopsTheCaller) {
    auto record = std::make_unique<Channel>();
    Channel::Set(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, *record);
    EXPECT_EQ(record->variant, 1);
    EXPECT_DEATH(
        {
            Channel::Set(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 2, *record);
            std::exit(0);
        },
        "every task waits");
}

}  // namespace
}  // namespace PDAF::Trace
