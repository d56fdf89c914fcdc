// Every sensor's power order, run on a board that notes each line it drives and the time between:
// the order and the waits each sensor's documentation gives, on a board with every rail entry and
// on one without the clock and shutdown lines (whose waits go with them where the order says so).

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/data/imx229_settings.h"
#include "camera/sensors/data/imx343_settings.h"
#include "camera/sensors/data/imx354_settings.h"
#include "camera/sensors/data/imx356a_settings.h"
#include "camera/sensors/data/imx372_settings.h"
#include "camera/sensors/data/imx403_settings.h"
#include "camera/sensors/data/imx405_settings.h"
#include "camera/sensors/data/imx414_settings.h"
#include "camera/sensors/data/imx503_settings.h"
#include "camera/sensors/data/imx505_settings.h"
#include "camera/sensors/data/imx514_settings.h"
#include "camera/sensors/data/imx590_settings.h"
#include "camera/sensors/data/ov6211_settings.h"
#include "camera/sensors/data/ov9762_settings.h"
#include "camera/sensors/data/vd56g0_settings.h"
#include "camera/sensors/data/vd56g2_settings.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using Steps = std::span<const sensor_power::sStep>;

// Rail entry n is GPIO line 100 + n. The log reads "+n" and "-n" for entry n driven high or low
// and "wN" for N ms passed since the line before.
class LoggingBoard final : public CSensorBoard {
public:
    LoggingBoard() { CSensorBoard::instance = this; }
    ~LoggingBoard() override { CSensorBoard::instance = nullptr; }

    bool GpioSet(uint32_t gpio, bool level) override {
        Mark();
        m_log += (level ? "+" : "-") + std::to_string(gpio - 100) + " ";
        return true;
    }
    bool PowerRailGet(uint64_t, uint32_t, sPowerRailInfo*) override { return false; }
    uint16_t LpdpOutputLevelGet(uint64_t) const override { return 0; }
    uint32_t LpdpLaneSwapGet(uint64_t) const override { return 0; }
    uint32_t BoardIdGet() const override { return 'Q'; }

    std::string Run(Steps steps, const sPowerRailInfo& rails) {
        m_log.clear();
        m_since = kfx::os::Ticks();
        sensor_power::Run(steps, rails);
        Mark();
        if (!m_log.empty()) {
            m_log.pop_back();
        }
        return m_log;
    }

private:
    void Mark() {
        const uint64_t now = kfx::os::Ticks();
        if (now != m_since) {
            m_log += "w" + std::to_string((now - m_since) * 1000 / kfx::os::TicksPerSecond()) + " ";
        }
        m_since = now;
    }

    std::string m_log;
    uint64_t m_since = 0;
};

// The ISP's time code, kept with the kernel's virtual time, so that a wait takes what it asks.
class KernelTimeCode final : public CIspTimeCodeSource {
public:
    void TimeCodeGet(uint32_t* low, uint32_t* high) const override {
        const uint64_t t =
            kfx::os::Ticks() * 1000 / kfx::os::TicksPerSecond() * kIspTicksPerMillisecond;
        *low = static_cast<uint32_t>(t);
        *high = static_cast<uint32_t>(t >> 32);
    }
};

sPowerRailInfo Rails(bool clockAndShutdown) {
    sPowerRailInfo rails;
    static_assert(sizeof rails == 20);
    uint16_t lines[10];
    for (uint16_t entry = 0; entry < 10; entry++) {
        lines[entry] = static_cast<uint16_t>(100 + entry);
    }
    if (!clockAndShutdown) {
        lines[8] = lines[9] = kNoPowerLine;
    }
    std::memcpy(&rails, lines, sizeof rails);
    return rails;
}

struct Row {
    const char* sensor;
    Steps up, down;
    // With every entry, then without entries 8 and 9.
    const char* upFull;
    const char* downFull;
    const char* upBare;
    const char* downBare;
};

// The IMX343 family's orders, shared by the members whose clock rises with the supplies and by
// those whose clock waits for them.
constexpr const char* kFamilyDownFull = "-9 w2 -8 w2 -1 -0 -2 -3 w1";
constexpr const char* kFamilyDownBare = "-1 -0 -2 -3 w1";

const Row kRows[] = {
    {"imx229", imx229::kPowerUp, imx229::kPowerDown, "+8 w2 +9 +6 w6", "-6 w2 -9 w2 -8 w2", "+6 w6",
     "-6 w4"},
    {"imx343", imx343::kModel.powerUp, imx343::kModel.powerDown, "+3 +2 +0 +1 +8 w2 +9 w2",
     kFamilyDownFull, "+3 +2 +0 +1 w2", kFamilyDownBare},
    {"imx403", imx403::kModel.powerUp, imx403::kModel.powerDown, "+3 +2 +0 +1 +8 w2 +9 w2",
     kFamilyDownFull, "+3 +2 +0 +1 w2", kFamilyDownBare},
    {"imx503", imx503::kModel.powerUp, imx503::kModel.powerDown, "+3 +2 +0 +1 w2 +8 +9 w2",
     kFamilyDownFull, "+3 +2 +0 +1 w4", kFamilyDownBare},
    {"imx372", imx372::kModel.powerUp, imx372::kModel.powerDown, "+3 +2 +1 +0 w2 +8 +9 w3",
     "-9 w1 -8 -0 -1 -2 -3 w1", "+3 +2 +1 +0 w5", "-0 -1 -2 -3 w1"},
    {"imx354", imx354::kPowerUp, imx354::kPowerDown, "+3 +2 +0 +1 w2 +8 +9 w2",
     "-9 w2 -8 w2 -1 -0 -2 -3 w1", "+3 +2 +0 +1 w4", "-1 -0 -2 -3 w1"},
    {"imx356a", imx356a::kPowerUp, imx356a::kPowerDown, "+3 +0 +2 +1 w2 +8 +9 w3",
     "-9 -8 w1 -1 -2 -0 -3", "+3 +0 +2 +1 w5", "-1 -2 -0 -3"},
    {"imx405", imx405::kPowerUp, imx405::kPowerDown, "+3 +2 +0 +1 w2 +8 +9 w5",
     "-9 -8 w1 -1 -0 -2 -3 w1", "+3 +2 +0 +1 w7", "-1 -0 -2 -3 w1"},
    {"imx505", imx505::kPowerUp, imx505::kPowerDown, "+3 +2 +0 +1 w5 +8 w2 +9 w2",
     "-9 w2 -8 w2 -1 -0 -2 -3 w2", "+3 +2 +0 +1 w2", "-1 -0 -2 -3 w2"},
    {"imx414", imx414::kPowerUp, imx414::kPowerDown, "+3 +2 +0 +1 +8 w2 +9 w5",
     "-9 w2 -8 w2 -1 -0 -2 -3 w2", "+3 +2 +0 +1 w5", "-1 -0 -2 -3 w2"},
    {"imx514", imx514::kPowerUp, imx514::kPowerDown, "+3 +2 +0 w2 +9 +8 w6", "-9 w2 -8 -0 -2 -3 w1",
     "+3 +2 +0 w8", "w2 -0 -2 -3 w1"},
    {"imx590", imx590::kPowerUp, imx590::kPowerDown,
     "+7 w10 +0 w2 +1 w2 +4 w2 +2 w2 +6 w21 +8 w2 +9 w6", "-6 -9 -1 -2 w15 -4 -0 -8 -7 w1",
     "+7 w10 +0 w2 +1 w2 +4 w2 +2 w2 +6 w27", "-6 -1 -2 w15 -4 -0 -7 w1"},
    {"ov6211", ov6211::kPowerUp, ov6211::kPowerDown, "+3 +0 +1 +2 w2 +8 +9 w2",
     "-9 w2 -8 w2 -2 -1 -0 -3 w1", "+3 +0 +1 +2 w4", "-2 -1 -0 -3 w1"},
    {"ov9762", ov9762::kPowerUp, ov9762::kPowerDown, "+8 w2 +9 w6", "-9 w2 -8 w2", "w6", "w2"},
    {"vd56g0", vd56g0::kModel.powerUp, vd56g0::kModel.powerDown, "+8 +3 +2 +0 w1 +9 w2",
     "-9 -2 -0 -3 -8", "+3 +2 +0 w2", "-2 -0 -3"},
    {"vd56g0 on 0xAC", vd56g0::kModel.powerUp, vd56g0::kModel.powerDownSettled,
     "+8 +3 +2 +0 w1 +9 w2", "-9 w2 -2 w2 -0 w2 -3 -8", "+3 +2 +0 w2", "-2 w2 -0 w2 -3"},
    {"vd56g2", vd56g2::kModel.powerUp, vd56g2::kModel.powerDown, "+8 +3 +2 +0 w1 +9 w1",
     "-9 -2 -0 -3 -8", "+3 +2 +0", "-2 -0 -3"},
    {"vd56g2 on 0xAC", vd56g2::kModel.powerUp, vd56g2::kModel.powerDownSettled,
     "+8 +3 +2 +0 w1 +9 w1", "-9 -2 -0 -3 -8", "+3 +2 +0", "-2 -0 -3"},
};

class PowerOrder : public kfx::testing::FrameworkTest {
protected:
    KernelTimeCode m_timeCode;
};

TEST_F(PowerOrder, EachSensorDrivesItsRailsInItsOwnOrderAndWaits) {
    LoggingBoard board;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.sensor);
        EXPECT_EQ(board.Run(row.up, Rails(true)), row.upFull);
        EXPECT_EQ(board.Run(row.down, Rails(true)), row.downFull);
        EXPECT_EQ(board.Run(row.up, Rails(false)), row.upBare);
        EXPECT_EQ(board.Run(row.down, Rails(false)), row.downBare);
    }
}

// Without a board nothing is driven, and only the waits that do not depend on a line are made.
TEST_F(PowerOrder, WithoutABoardOnlyTheUnconditionalWaitsPass) {
    const uint64_t start = Now();
    sensor_power::Run(imx590::kPowerUp, Rails(true));
    EXPECT_EQ((Now() - start) * 1000 / kfx::os::TicksPerSecond(), 6u);
}

}  // namespace
