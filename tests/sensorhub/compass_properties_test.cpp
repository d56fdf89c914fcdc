// The magnetometers' charger and two-sided compensation properties as the host reads and writes
// them, on whichever of the two chips is fitted, and the charger level table's effect on the field.

#include "sensorhub/abi/axis_sample.h"
#include "sensorhub/abi/status.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

std::vector<uint8_t> Words(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> out;
    for (int32_t w : words) {
        const auto b = Bytes(w);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

class Magnetometer : public Vigil {
protected:
    void Boot(bool other) {
        Config config;
        config.board.compass600 = other;
        Start(config);
        ASSERT_TRUE(BootUp());
    }
    uint32_t SetStatus(uint32_t id, const std::vector<uint8_t>& value) {
        const auto r = Set(kCompass, kCompassId, id, value);
        return r ? r->status : 0xFFFFFFFFu;
    }
    // The reply of a read that must succeed.
    std::vector<uint8_t> Read(uint32_t id) {
        const auto r = Get(kCompass, kCompassId, id);
        if (!r) {
            ADD_FAILURE() << "no response to property " << id;
            return {};
        }
        EXPECT_EQ(r->status, 0u) << "property " << id;
        return r->reply;
    }
    uint32_t ReadStatus(uint32_t id) {
        const auto r = Get(kCompass, kCompassId, id);
        return r ? r->status : 0xFFFFFFFFu;
    }

    // What both chips answer alike: their identity record, the charger vector, the coefficient of
    // charger version 2 and the two-sided vectors and level.
    void CheckCommonProperties() {
        EXPECT_EQ(Read(211), std::vector<uint8_t>{1});
        EXPECT_EQ(Read(216), std::vector<uint8_t>{0});  // Both report the fine 0.075 µT scale.

        // No charger version yet: the coefficient is neither read nor written.
        EXPECT_EQ(ReadStatus(213), kSNXErrorUnsupported);
        EXPECT_EQ(SetStatus(213, Bytes(int64_t{0x18000})), kSNXErrorUnsupported);
        ASSERT_EQ(SetStatus(212, {2}), 0u);
        EXPECT_EQ(SetStatus(213, {1, 2, 3}), kSNXErrorBadArgument);
        ASSERT_EQ(SetStatus(213, Bytes(int64_t{0x18000})), 0u);
        EXPECT_EQ(Read(213), Bytes(int64_t{0x18000}));

        // The charger vector: written after a header word, read back as three words.
        EXPECT_EQ(SetStatus(214, Words({0, 0x10000, -0x20000})), kSNXErrorBadArgument);
        ASSERT_EQ(SetStatus(214, Words({0, 0x10000, -0x20000, 0x8000})), 0u);
        EXPECT_EQ(Read(214), Words({0x10000, -0x20000, 0x8000}));

        // The two-sided level waits for a mode; mode 1 needs both vectors.
        EXPECT_EQ(ReadStatus(218), kSNXErrorUnsupported);
        EXPECT_EQ(SetStatus(218, Bytes(int64_t{0x28000})), kSNXErrorUnsupported);
        EXPECT_EQ(SetStatus(217, Words({1, 0x10000, 0x20000, 0x30000})), kSNXErrorBadArgument);
        EXPECT_EQ(SetStatus(217, Words({1, 1, 2})), kSNXErrorBadArgument);
        ASSERT_EQ(
            SetStatus(217, Words({1, 0x10000, 0x20000, 0x30000, -0x10000, -0x20000, -0x30000})),
            0u);
        EXPECT_EQ(Read(217), Words({0x10000, 0x20000, 0x30000, -0x10000, -0x20000, -0x30000}));
        ASSERT_EQ(SetStatus(218, Bytes(int64_t{-0x28000})), 0u);
        EXPECT_EQ(Read(218), Bytes(int64_t{-0x28000}));
    }
};

TEST_P(Magnetometer, PropertiesOfTheFifoChip) {
    Boot(false);
    CheckCommonProperties();
    // This chip knows no charger value: version 1 leaves the coefficient refused.
    ASSERT_EQ(SetStatus(212, {1}), 0u);
    EXPECT_EQ(ReadStatus(213), kSNXErrorUnsupported);
    EXPECT_EQ(SetStatus(213, U32(750)), kSNXErrorUnsupported);
    // Mode 0 keeps only vector A.
    ASSERT_EQ(SetStatus(217, Words({0, 0x4000, 0x5000, 0x6000})), 0u);
    EXPECT_EQ(Read(217), Words({0x4000, 0x5000, 0x6000, 0, 0, 0}));
}

TEST_P(Magnetometer, PropertiesOfTheOtherChip) {
    Boot(true);
    CheckCommonProperties();
    // Version 1 reads and writes the charger value.
    ASSERT_EQ(SetStatus(212, {1}), 0u);
    EXPECT_EQ(SetStatus(213, {1, 2}), kSNXErrorBadArgument);
    ASSERT_EQ(SetStatus(213, U32(750)), 0u);
    EXPECT_EQ(Read(213), Bytes(uint64_t{750}));
    ASSERT_EQ(SetStatus(212, {3}), 0u);
    EXPECT_EQ(ReadStatus(213), kSNXErrorUnsupported);
    // Mode 0 uses vector A on both sides.
    ASSERT_EQ(SetStatus(217, Words({0, 0x4000, 0x5000, 0x6000})), 0u);
    EXPECT_EQ(Read(217), Words({0x4000, 0x5000, 0x6000, 0x4000, 0x5000, 0x6000}));
}

// A charger value selects its level's offset, which comes off each sample: 299 is below the first
// step, 750 the third (1.6, 0.6, 2.7 µT), and a value above 5000 turns the offset off.
TEST_P(Magnetometer, TheChargerLevelOffsetComesOffTheField) {
    trajectory.setMagneticField({12.5, -30, 41});
    Boot(true);
    ASSERT_EQ(SetStatus(212, {1}), 0u);
    struct Case {
        uint32_t value;
        double offset[3];
    };
    const Case cases[] = {
        {299, {0, 0, 0}}, {750, {1.6, 0.6, 2.7}}, {5001, {0, 0, 0}}, {5000, {1.8, 0.6, 3.0}}};
    ASSERT_EQ(SetStatus(0, U32(20000)), 0u);
    for (const Case& c : cases) {
        ASSERT_EQ(SetStatus(213, U32(c.value)), 0u);
        ASSERT_TRUE(RunFor(Milliseconds(100)));
        host->Drain(kCompass);
        const size_t before = host->ReportsOf(kCompass, kCodeCompassSample).size();
        ASSERT_TRUE(RunFor(Milliseconds(200)));
        host->Drain(kCompass);
        auto samples = host->ReportsOf(kCompass, kCodeCompassSample);
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_GT(samples.size(), 5u) << "charger value " << c.value << "\n" << LogText();
        const double truth[3] = {12.5, -30, 41};
        for (const Report& sample : samples) {
            AxisSamplePayload s;
            std::memcpy(&s, sample.payload.data(), sizeof s);
            const int32_t v[3] = {s.x, s.y, s.z};
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(v[i] / 65536.0, truth[i] - c.offset[i], 0.075)
                    << "charger value " << c.value << " axis " << i;
        }
    }
}

}  // namespace
SCENARIO_ON_BOTH_CORES(Magnetometer);
}  // namespace vigil_tests
