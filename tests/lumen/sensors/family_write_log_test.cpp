// The IMX343 family's members run through power-up, every configuration, streaming and the
// per-frame and strobe controls against the sensor model: the registers each one writes, in order,
// and what it answers about each configuration, held against the logs in golden/.
//
// SENSOR_GOLDEN_WRITE=1 writes the logs anew in place of comparing them.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/sensors/IMX343/CImageSensorIMX343.h"
#include "camera/sensors/IMX343A/CImageSensorIMX343A.h"
#include "camera/sensors/IMX353/CImageSensorIMX353.h"
#include "camera/sensors/IMX356/CImageSensorIMX356.h"
#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"
#include "camera/sensors/IMX372/CImageSensorIMX372.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/IMX505/CImageSensorIMX505.h"
#include "tests/lumen/sensors/sensor_fixture.h"

namespace {

using sim::camera::ImageSensorProfile;

struct sMember {
    const char* name;  // the golden file's
    const ImageSensorProfile* chip;
    int address;
    CImageSensor* (*probe)(CSMBusController*, const char*, CObject*, const sSensorModuleDeviceData*,
                           uint8_t, uint64_t);
    char board;
    uint8_t project;  // the module memory's byte 1, where the member looks at it; 0 leaves it
};

const sMember kMembers[] = {
    {"imx343", &sim::camera::kImx343Profile, 0x10, CImageSensorIMX343::IsAttached, 'Q', 0},
    {"imx343a", &sim::camera::kImx343Profile, 0x10, CImageSensorIMX343A::IsAttached, 'Q', 0x19},
    {"imx403", &sim::camera::kImx403Profile, 0x10, CImageSensorIMX403::IsAttached, 'Q', 0},
    {"imx403k471", &sim::camera::kImx403Profile, 0x10, CImageSensorIMX403::IsAttached, 'Z', 0},
    {"imx503", &sim::camera::kImx503Profile, 0x10, CImageSensorIMX503::IsAttached, 'Q', 0},
    {"imx405", &sim::camera::kImx405Profile, 0x10, CImageSensorIMX405::IsAttached, 'Q', 0},
    {"imx505", &sim::camera::kImx505Profile, 0x20, CImageSensorIMX505::IsAttached, 'Q', 0},
    {"imx353", &sim::camera::kImx353Profile, 0x20, CImageSensorIMX353::IsAttached, 'Q', 0},
    {"imx356", &sim::camera::kImx356Profile, 0x20, CImageSensorIMX356::IsAttached, 'Q', 0},
    {"imx356a", &sim::camera::kImx356Profile, 0x20, CImageSensorIMX356A::IsAttached, 'Q', 0},
    {"imx372", &sim::camera::kImx372Profile, 0x20, CImageSensorIMX372::IsAttached, 'Q', 0},
};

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
};

TEST_P(FamilyWriteLog, WritesAndAnswersAsTheGoldenLog) {
    const sMember& member = GetParam();
    // The strobe's pulse lasts two frames, whatever an earlier case left.
    CStrobeDriver::strobe_hi_period_frames = 2;
    m_board.BoardIdSet(member.board);
    Chip(*member.chip, member.address);
    if (member.project != 0) {
        m_model->Memory()[1] = member.project;
    }
    CImageSensor* sensor = Found<CImageSensor>(member.probe);
    ASSERT_NE(sensor, nullptr);
    Step("probe", 0);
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

INSTANTIATE_TEST_SUITE_P(Members, FamilyWriteLog, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
