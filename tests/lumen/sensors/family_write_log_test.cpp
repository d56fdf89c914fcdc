// The IMX343 family's members run through power-up, every configuration, streaming and the
// per-frame and strobe controls against the sensor model: the registers each one writes, in order,
// and what it answers about each configuration, held against the logs in golden/.
//
// SENSOR_GOLDEN_WRITE=1 writes the logs anew in place of comparing them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/sensors/IMX303/CImageSensorIMX303.h"
#include "camera/sensors/IMX314/CImageSensorIMX314.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/IMX343A/CImageSensorIMX343A.h"
#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/IMX353T/CImageSensorIMX353T.h"
#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"
#include "camera/sensors/IMX372/CImageSensorIMX372.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/IMX505/CImageSensorIMX505.h"
#include "camera/sensors/IMX514/CImageSensorIMX514.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"
#include "camera/sensors/data/imx353t_settings.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/os/kernel.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/sensor/imx257_sensor.h"
#include "sim/devices/camera/sensor/imx354_sensor.h"
#include "sim/devices/camera/sensor/mapped_sensor.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "sim/devices/camera/sensor/vd56_sensor.h"
#include "tests/lumen/sensors/program/sensor_table_rows.h"
#include "tests/lumen/sensors/sensor_fixture.h"
#include "tests/lumen/sensors/sensor_members.h"

namespace {

using sensor_rig::sMember;
using sensor_rig::sWiring;
using sim::camera::ImageSensorProfile;

class FamilyWriteLog : public sensor_rig::ChannelTest,
                       public ::testing::WithParamInterface<sMember> {
protected:
    // The model's writes since the last call, one line each.
    void Writes() {
        const auto& log = m_model->log();
        for (; m_logged < log.size(); m_logged++) {
            Line("w %04x %02x", log[m_logged].address, log[m_logged].value);
        }
    }
    __attribute__((format(printf, 2, 3))) void Line(const char* format, ...) {
        char text[160];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof(text), format, args);
        va_end(args);
        m_out << text << '\n';
    }
    // One step: its name, the writes it made and its status.
    void Step(const char* name, int status) {
        Writes();
        Line("= %s %d", name, status);
    }
    // What the driver answers about `config`, which writes nothing.
    void Answers(CImageSensor& sensor, int config) {
        uint16_t x = 0, y = 0;
        uint32_t modes = 0;
        sensor.BinningModeSupportGet(config, &modes);
        Line("? fine %u sifr %d sifrbin %u binning %u split %d", sensor.FineIntegrationGet(config),
             sensor.IsSifrOnGet(config) ? 1 : 0, sensor.SifrBinningFactorGet(config), modes,
             sensor.ConfigSplitPDSupported(config) ? 1 : 0);
        sensor.SensorDigitalCropGet(&x, &y);
        Line("? crop %u %u sifrrows %u bracketing %u", x, y, sensor.OffsetForSifrRDHeightGet(),
             sensor.GetMinVSizeForBracketing());
        sCImageSensorStaticDefecTableInfo info{};
        uint32_t count = 0;
        const int status = sensor.StaticDefectTableGet(config, &info, &count, nullptr);
        uint32_t sum = 0;
        for (uint32_t i = 0; info.table != nullptr && i < info.entryCount; i++) {
            sum = sum * 31 + info.table[i];
        }
        Line("? defects %d %u %08x", status, count, sum);
        uint32_t h = 0, v = 0;
        size_t width = 0, height = 0;
        sensor.ThumbnailGet(config, &h, &v, &width, &height);
        Line("? thumbnail %u %u %zu %zu", h, v, width, height);
    }

    size_t m_logged = 0;
    std::ostringstream m_out;
    sim::camera::SecureBootChip m_identity{};
};

TEST_P(FamilyWriteLog, WritesAndAnswersAsTheGoldenLog) {
    const sMember& member = GetParam();
    // The strobe's pulse lasts two frames, whatever an earlier case left.
    CStrobeDriver::strobe_hi_period_frames = 2;
    m_board.BoardIdSet(member.board);
    ImageSensorProfile profile = *member.chip;
    if (member.identity != nullptr) {
        m_identity = *profile.secureBoot;
        member.identity(m_identity);
        profile.secureBoot = &m_identity;
    }
    Chip(profile, member.address, member.unfed);
    if (member.memory != nullptr) {
        member.memory(m_model->Memory());
    }
    if (member.project != 0) {
        m_model->Memory()[1] = member.project;
    }
    CImageSensor* sensor = Found<CImageSensor>(member.probe);
    ASSERT_NE(sensor, nullptr);
    Step("probe", 0);
    if (member.boot != nullptr) {
        Step("boot", member.boot(*sensor));
    }
    Step("module", sensor->ModuleInfoGet());
    Step("level", sensor->SensorHsOutputLevelSet(0xFFFF));
    uint8_t columns = 0, rows = 0;
    uint16_t size = 0;
    sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
    bool first = false, second = false, third = false;
    eSensorType type{};
    sensor->GetBasicModuleInfo(&first, &second, &type, &third);
    Line("? lsc %u %u %u module %d %d %d %d configs %zu", columns, rows, size, first, second,
         static_cast<int>(type), third, sensor->ConfigCountGet());
    for (uint16_t i = 0; i < 8; i++) {
        Line("? rate %u %llu %llu %u", i, static_cast<unsigned long long>(sensor->MipiFreqGet(i)),
             static_cast<unsigned long long>(sensor->LpdpFreqGet(i)), sensor->PixFreqGet(i));
    }

    for (int config = 0; config < static_cast<int>(sensor->ConfigCountGet()); config++) {
        Line("# config %d", config);
        Step("config", sensor->ConfigSet(config));
        Answers(*sensor, config);
        Step("thumbnail", sensor->ThumbnailSet(2, 2));
    }

    if (member.chip->secureBoot != nullptr) {
        // A secure-boot sensor's memory reads once it has booted.
        Line("# booted");
        Step("module", sensor->ModuleInfoGet());
        sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
        Line("? lsc %u %u %u", columns, rows, size);
        Answers(*sensor, 0);
    }

    Line("# streaming");
    Step("config", sensor->ConfigSet(0));
    const sCImageSensorConfig& entry = *sensor->ConfigGet(0);
    Step("start", sensor->StreamingStart(entry.frameLength, entry.frameLength / 2, 0x40));
    Frames(3);
    Step("exposure", sensor->ExposureWithTotalVUpdate(entry.frameLength + 40, 1000));
    Step("gain", sensor->AnalogGainUpdate(0x80));
    Step("digital", sensor->DigitalGainUpdate(0x120));
    Frames(2);
    Step("rate", sensor->MipiFreqConfigSet(1));
    Step("flash", sensor->FlashOutPulseConfig(100.0f, 500.0f));
    Step("strobe", sensor->FlashOutRequest(true));
    Step("strobe off", sensor->FlashOutRequest(false));
    Step("clamp", sensor->BlackLevelClampEnable(true));
    Step("thumbnail on", sensor->ThumbnailEnable(kSensorStreamSideband1, true));
    Step("thumbnail", sensor->ThumbnailSet(4, 4));
    Frames(2);
    const float degrees = sensor->SensorTemperatureReadGet();
    Step("temperature", static_cast<int>(degrees * 100));
    for (const uint32_t pattern : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 12u, 16u}) {
        Step("pattern", sensor->TestPatternSet(pattern, true));
    }
    Step("pattern off", sensor->TestPatternSet(0, false));
    Step("stop", sensor->StreamingStop());

    const std::string path = std::string(SENSOR_GOLDEN_DIR) + "/" + member.name + ".txt";
    if (std::getenv("SENSOR_GOLDEN_WRITE") != nullptr) {
        std::ofstream(path) << m_out.str();
        GTEST_SKIP() << "wrote " << path;
    }
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    std::stringstream golden;
    golden << file.rdbuf();
    // Line by line, so that a difference names the first line that differs.
    std::istringstream want(golden.str());
    std::istringstream got(m_out.str());
    std::string a, b;
    for (size_t line = 1;; line++) {
        const bool moreWant = static_cast<bool>(std::getline(want, a));
        const bool moreGot = static_cast<bool>(std::getline(got, b));
        if (!moreWant && !moreGot) {
            break;
        }
        ASSERT_EQ(moreGot ? b : "<end>", moreWant ? a : "<end>") << path << ':' << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Members, FamilyWriteLog, ::testing::ValuesIn(sensor_rig::Members()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every member is found by walking the probe list that its board wires to its channel (the fake
// sensors through their fake-attach path), the probes before it declining without a bus error; and
// every configuration of every member streams with the timing its driver reports: the frame period
// within one line, and the exposure lines and gain code that the sensor latched are those of the
// driver's own shutter and gain answers, through both exposure updates. The one-value update is
// asked within half the frame length, the bound the family's drivers give it.
class FamilyTiming : public FamilyWriteLog {
protected:
    // Runs `frames` frames, each the longest of the one running, the model's next and the
    // driver's.
    void Run(int frames, CImageSensor& sensor) {
        const auto driver = static_cast<sim::Time>(sensor.FrameTimeGet() * 1000.0);
        for (int i = 0; i < frames; i++) {
            const sim::Time running =
                m_model->frames().empty() ? 0 : m_model->frames().back().period;
            m_clock.AdvanceTo(m_clock.now() + std::max({m_model->FramePeriod(), driver, running}));
        }
    }
    double Measured(const sWiring* wiring) const {
        return wiring != nullptr && wiring->lastPeriod != nullptr ? wiring->lastPeriod(*m_model)
                                                                  : LastPeriod();
    }
    sensor_rig::sPins Pins() {
        return {m_board.Supplies(), &m_board.Clock(), [this] {
                    for (uint32_t gpio = 1; gpio <= 6; gpio++) {
                        m_board.GpioSet(gpio, true);
                    }
                }};
    }
    std::unique_ptr<sim::camera::I2cDevice> m_companion;
};

// The most phase pixels a frame of each member with phase-detection pixels carries, horizontal and
// vertical AFE mode: the cells of its layout's AFE window (the whole array where the window is
// open) times its pixels per cell. Every other member answers 0.
struct sPhasePixels {
    const char* name;
    uint32_t horizontal;
    uint32_t vertical;
};
const sPhasePixels kPhasePixels[] = {
    {"imx343a", 2560 / 8 * (1920 / 8) * 2, 4224 / 8 * (3024 / 8) * 2},
    {"imx353", 2560 / 8 * (1920 / 8) * 2, 4224 / 8 * (3024 / 8) * 2},
    {"imx353t", 2560 / 8 * (1920 / 8) * 2, 4224 / 8 * (3024 / 8) * 2},
    {"imx356", 2560 / 8 * (1920 / 8) * 2, 4224 / 8 * (3024 / 8) * 2},
    {"imx356a", 2560 / 8 * (1920 / 8) * 2, 4224 / 8 * (3024 / 8) * 2},
    {"imx503", 2560 / 8 * (1920 / 4) * 2, 4224 / 8 * (3176 / 4) * 2},
    {"ov6211", 399168, 399168},
    {"ov6211k512", 399168, 399168},
};

TEST_P(FamilyTiming, EachConfigurationStreamsWithTheTimingTheDriverReports) {
    const sMember& member = GetParam();
    const sWiring* wiring = member.wiring;
    const sSensorTableRow* row = SensorTableRowFind(member.name);
    ASSERT_NE(row, nullptr) << "no row names " << member.name;
    m_board.BoardIdSet(member.board);
    m_board.PlatformIdSet(row->platform);
    if (wiring != nullptr) {
        Chip(wiring->model(m_clock, Pins()), static_cast<uint8_t>(member.address));
        if (wiring->companion != nullptr) {
            m_companion = wiring->companion();
            m_bus->Attach(wiring->companionAddress, *m_companion);
        }
    } else {
        Chip(*member.chip, member.address, member.unfed);
        if (member.memory != nullptr) {
            member.memory(m_model->Memory());
        }
        if (member.project != 0) {
            m_model->Memory()[1] = member.project;
        }
    }
    int entry = -1;
    m_board.PlaceholderBusSet(row->list == nullptr ? m_bus.get() : nullptr);
    m_sensor.reset(SensorTableFind(*row, *m_bus, &entry));
    m_board.PlaceholderBusSet(nullptr);
    CImageSensor* sensor = m_sensor.get();
    ASSERT_NE(sensor, nullptr);
    if (row->entry >= 0) {
        EXPECT_EQ(entry, row->entry) << "the list's entry of the row";
    }
    if (std::string_view(member.name) == "imx353t") {
        EXPECT_NE(dynamic_cast<CImageSensorIMX353T*>(sensor), nullptr) << "the platform's own";
    }
    EXPECT_EQ(m_bus->ErrorCountGet(), 0u) << "the probes that declined count no bus error";
    if (member.boot != nullptr) {
        ASSERT_EQ(member.boot(*sensor), 0);
    }
    sensor->ModuleInfoGet();
    const auto phase = std::find_if(
        std::begin(kPhasePixels), std::end(kPhasePixels),
        [&](const sPhasePixels& p) { return std::string_view(p.name) == member.name; });
    const bool hasPhase = phase != std::end(kPhasePixels);
    EXPECT_EQ(sensor->PhasePixelMaxCountGet(false), hasPhase ? phase->horizontal : 0u);
    EXPECT_EQ(sensor->PhasePixelMaxCountGet(true), hasPhase ? phase->vertical : 0u);
    ASSERT_GT(sensor->ConfigCountGet(), 0u);
    for (int config = 0; config < static_cast<int>(sensor->ConfigCountGet()); config++) {
        SCOPED_TRACE(config);
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        if (row->configured != nullptr) {
            ASSERT_EQ(row->configured(*sensor), 0);
        }
        const sCImageSensorConfig& entry = *sensor->ConfigGet(config);
        // Streaming at the configuration's frame length, which a shared register list may not set.
        ASSERT_EQ(sensor->StreamingStart(), 0);
        ASSERT_EQ(SensorTableFrameLengthSet(*row, *sensor, entry.frameLength), 0);
        Run(3, *sensor);
        if (row->timed != nullptr && !row->timed(config)) {
            sensor->StreamingStop();
            continue;
        }
        // Within one line, and the rounding of the driver's frame time, a float of microseconds.
        const double reported = sensor->FrameTimeGet() * 1000.0;
        EXPECT_NEAR(Measured(wiring), reported, ChannelTest::Line(entry) + reported * 1e-6)
            << "frame period, ns";
        if (wiring != nullptr && wiring->streamed != nullptr) {
            const size_t from = wiring->frameCount(*m_model);
            Run(static_cast<int>(wiring->frames), *sensor);
            EXPECT_TRUE(
                wiring->streamed(*m_model, from, row->health ? sensor->ValidateConfig() : 0));
        }

        if (!row->exposed) {
            sensor->StreamingStop();
            continue;
        }
        const uint32_t fine = sensor->FineIntegrationGet(config);
        uint16_t gain = 0x1A0;
        const int code = sensor->SensorAnalogGainQuery(gain);
        ASSERT_EQ(sensor->AnalogGainUpdate(0x1A0), 0);
        for (const bool withLength : {false, true}) {
            SCOPED_TRACE(withLength ? "with the frame length" : "exposure alone");
            const uint32_t lines =
                withLength ? sensor->TotalVGet() * 3 / 4 : sensor->TotalVGet() / 4;
            const uint32_t exposure =
                sensor->SensorShutterValueQuery(fine + lines * entry.lineLength);
            ASSERT_EQ(withLength ? sensor->ExposureWithTotalVUpdate(sensor->TotalVGet(), exposure)
                                 : sensor->ExposureUpdate(exposure),
                      0);
            Run(3, *sensor);
            ASSERT_FALSE(m_model->frames().empty());
            const sim::camera::ImageSensor::Frame& frame = m_model->frames().back();
            EXPECT_EQ(uint64_t{frame.coarseLines} * entry.lineLength + fine, exposure)
                << "exposure";
            EXPECT_EQ(frame.analogGainCode, code) << "gain";
        }
        sensor->StreamingStop();
    }
}

INSTANTIATE_TEST_SUITE_P(Members, FamilyTiming, ::testing::ValuesIn(sensor_rig::Streamed()),
                         [](const auto& info) { return std::string(info.param.name); });

// After its request the AUX read polls the window's ready flag as its member's row says: the
// IMX343 up to 1002 reads back to back, the IMX405 and IMX505 52 reads a tick apart. A flag that
// never comes back ends the polling, and the status read after it decides.
struct sAuxPolling {
    const char* name;
    size_t reads;
    uint64_t ticks;
};
void PrintTo(const sAuxPolling& row, std::ostream* out) {
    *out << row.name;
}
class AuxReadPolling : public sensor_rig::ChannelTest,
                       public ::testing::WithParamInterface<sAuxPolling> {
protected:
    // The ticks a link training takes whose AUX transactions hang, or whose window is never ready.
    uint64_t TrainingTicks(const sMember& member, bool hang) {
        Chip(*member.chip, member.address, member.unfed);
        CImageSensor* sensor = Found<CImageSensor>(member.probe);
        EXPECT_NE(sensor, nullptr);
        if (sensor == nullptr) {
            return 0;
        }
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->ConfigSet(0), 0);
        if (hang) {
            m_model->AuxHangSet(true);
        } else {
            m_model->FaultSet(sim::camera::ImageSensor::Fault::AuxNotReady);
        }
        m_bus->AccessesClear();
        const uint64_t start = kfx::os::Ticks();
        EXPECT_NE(sensor->FullLinkTraining(), 0) << "the link never trained";
        return kfx::os::Ticks() - start;
    }
};

TEST_P(AuxReadPolling, TheReadyFlagIsPolledAsTheMembersRowSays) {
    const sAuxPolling& row = GetParam();
    const sMember* member = sensor_rig::MemberFind(row.name);
    ASSERT_NE(member, nullptr);
    // A window that is never ready ends each read at its first check, with no polling.
    const uint64_t unpolled = TrainingTicks(*member, false);
    const uint64_t polled = TrainingTicks(*member, true);
    using Access = sensor_rig::DirectBus::Access;
    const auto& accesses = m_bus->Accesses();
    const auto request = std::find(accesses.begin(), accesses.end(), Access{false, 0x05E3});
    ASSERT_NE(request, accesses.end()) << "the first read's request";
    const auto status = std::find(request, accesses.end(), Access{true, 0x05E4});
    ASSERT_NE(status, accesses.end()) << "the status is read after the polling";
    EXPECT_EQ(static_cast<size_t>(std::count(request, status, Access{true, 0x05E8})), row.reads);
    EXPECT_EQ(polled - unpolled, row.ticks) << "the ticks between the polls";
}

INSTANTIATE_TEST_SUITE_P(Members, AuxReadPolling,
                         ::testing::Values(sAuxPolling{"imx343", 1002, 0},
                                           sAuxPolling{"imx405", 52, 52},
                                           sAuxPolling{"imx505", 52, 52}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
