// The wide camera sensors' tuning rules, configuration by configuration.

#include <gtest/gtest.h>

#include <memory>

#include "camera/sensors/tuning/CSensorTuningParamModel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

class WideTuningTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        m_403.reset(CSensorTuningParamIMX403::Create("SensorTuning", nullptr));
        m_503.reset(CSensorTuningParamIMX503::Create("SensorTuning", nullptr));
    }
    void TearDown() override {
        m_403.reset();
        m_503.reset();
        FrameworkTest::TearDown();
    }
    static std::array<uint16_t, 6> Crop(const CSensorTuningParam& t, uint16_t config) {
        bool a = false;
        bool b = false;
        std::array<uint16_t, 6> out{};
        t.CropOptionGet(config, &a, &b, &out[2], &out[3], &out[4], &out[5]);
        out[0] = a;
        out[1] = b;
        return out;
    }
    static uint32_t Cap(const CSensorTuningParam& t, int config) {
        uint32_t cap = 0;
        EXPECT_EQ(t.MaxGainCap(config, &cap), 0);
        return cap;
    }

    std::unique_ptr<CSensorTuningParam> m_403;
    std::unique_ptr<CSensorTuningParam> m_503;
};

TEST_F(WideTuningTest, EachModelAnswersItsOwnRules) {
    EXPECT_EQ(m_403->IDGet(), 0x403u);
    EXPECT_EQ(m_503->IDGet(), 0x503u);
    using C = std::array<uint16_t, 6>;
    EXPECT_EQ(Crop(*m_503, 1), (C{1, 1, 0, 16, 16, 0}));
    EXPECT_EQ(Crop(*m_503, 16), (C{0, 1, 0, 0, 8, 8}));
    EXPECT_EQ(Crop(*m_503, 0), (C{1, 1, 0, 16, 8, 8}));
    EXPECT_EQ(Crop(*m_503, 25), (C{1, 1, 0, 16, 8, 8}));
    EXPECT_EQ(Crop(*m_403, 3), (C{1, 1, 0, 16, 8, 8}));
    EXPECT_EQ(Crop(*m_403, 7), (C{1, 1, 0, 16, 16, 0}));
    EXPECT_EQ(Crop(*m_403, 5), (C{}));
    EXPECT_EQ(Cap(*m_503, 19), 20480u);
    EXPECT_EQ(Cap(*m_503, 20), 4096u);
    EXPECT_EQ(Cap(*m_403, 7), 20480u);
    EXPECT_EQ(Cap(*m_403, 2), 4096u);
    EXPECT_TRUE(m_503->EnableFHS(11));
    EXPECT_FALSE(m_403->EnableFHS(11));
    bool blc = true;
    m_503->DynamicBLCSettingGet(7, &blc);
    EXPECT_FALSE(blc);
}

TEST_F(WideTuningTest, StatisticsPathByConfiguration) {
    const struct {
        const CSensorTuningParam* tuning;
        uint16_t config;
        uint32_t shift;
        uint32_t mode;
    } cases[] = {
        {m_503.get(), 0, 1, 1}, {m_503.get(), 7, 0, 3}, {m_503.get(), 21, 0, 1},
        {m_403.get(), 4, 0, 3}, {m_403.get(), 5, 1, 1}, {m_403.get(), 8, 0, 3},
    };
    for (const auto& c : cases) {
        const sIspConfigurationParam* p = c.tuning->IspConfigurationParamGet(c.config);
        EXPECT_EQ(p->horizontalBinShift, c.shift) << c.tuning->IDGet() << " " << c.config;
        EXPECT_EQ(p->verticalBinShift, c.shift);
        EXPECT_EQ(p->statsMode, c.mode) << c.tuning->IDGet() << " " << c.config;
    }
    uint8_t x = 9;
    uint8_t y = 9;
    m_503->StatDecimationGet(8, 0, &x, &y, false);
    EXPECT_EQ(x, 1);
    m_503->StatDecimationGet(9, 0, &x, &y, false);
    EXPECT_EQ(y, 0);
    m_403->StatDecimationGet(9, 0, &x, &y, false);
    EXPECT_EQ(x, 1) << "every configuration from 8 on";
}

}  // namespace
