// The application service's global property reads as the host makes them on "misc": the banner,
// the log settings and the relays to services this board does not have.

#include <string>

#include "kit/boot/boot.h"
#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

class AppProperties : public Vigil {
protected:
    std::optional<sim::host::sensorhub::Response> Read(uint32_t id) { return Get(kMisc, 0, id); }
};

TEST_P(AppProperties, TheBannerNamesKitAndClient) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto r = Read(20);
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->status, 0u);
    const std::string text(r->reply.begin(), r->reply.end());
    // The kit's own build identifier, as the image header and the crash log name it.
    const std::string kit = std::string("Pelmo: ") + PLX_kit_version_string + " - Client: ";
    EXPECT_EQ(text.rfind(kit, 0), 0u) << text;
    EXPECT_NE(text.find("\nModules:\n\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST_P(AppProperties, LogLevelsAndThresholdReadBackWhatWasSet) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto levels = Read(224);
    ASSERT_TRUE(levels.has_value());
    ASSERT_EQ(levels->status, 0u);
    EXPECT_EQ(levels->reply, (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(Set(kMisc, 0, 224, {4, 3})->status, kSNXErrorBadArgument);
    ASSERT_EQ(Set(kMisc, 0, 224, {3, 7})->status, 0u);
    EXPECT_EQ(Read(224)->reply, (std::vector<uint8_t>{3, 7}));

    // Properties 220 and 225 are one threshold of the default log channel.
    ASSERT_EQ(Set(kMisc, 0, 220, U32(64))->status, 0u);
    for (uint32_t id : {220u, 225u}) {
        const auto r = Read(id);
        ASSERT_TRUE(r.has_value());
        ASSERT_EQ(r->status, 0u) << id;
        EXPECT_EQ(r->reply, U32(64)) << id;
    }
    EXPECT_EQ(Set(kMisc, 0, 225, U32(0xFFFFFFF0u))->status, kSNXErrorGeneral);
    EXPECT_EQ(Read(225)->reply, U32(64));
}

// Relays to services that this board does not have, and the ids this service turns away.
TEST_P(AppProperties, AbsentServicesAndRefusedIds) {
    Start();
    ASSERT_TRUE(BootUp());
    // The speaker routes "arc" and "btmspk" are there but hold no property 69: zeros.
    const auto speakers = Read(69);
    ASSERT_TRUE(speakers.has_value());
    ASSERT_EQ(speakers->status, 0u);
    EXPECT_EQ(speakers->reply, std::vector<uint8_t>(64, 0));
    // No public service answers property 71 with a 12-byte record here.
    const auto records = Read(71);
    ASSERT_TRUE(records.has_value());
    EXPECT_EQ(records->status, 0u);
    EXPECT_TRUE(records->reply.empty());
    struct Case {
        uint32_t id;
        uint32_t status;
    };
    const Case cases[] = {
        {210, kSNXErrorBadArgument},  // no haptics audio service
        {213, kSNXErrorUnsupported},
        {218, kSNXErrorNoService},  // no "lantern"
    };
    for (const Case& c : cases) {
        const auto r = Read(c.id);
        ASSERT_TRUE(r.has_value()) << c.id;
        EXPECT_EQ(r->status, c.status) << c.id;
    }
}

}  // namespace
SCENARIO_ON_BOTH_CORES(AppProperties);
}  // namespace vigil_tests
