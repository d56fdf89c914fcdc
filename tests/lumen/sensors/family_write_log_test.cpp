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
#include <span>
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
#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/IMX503/CImageSensorIMX503.h"
#include "camera/sensors/IMX505/CImageSensorIMX505.h"
#include "camera/sensors/IMX514/CImageSensorIMX514.h"
#include "tests/lumen/sensors/sensor_fixture.h"

namespace {

using sim::camera::ImageSensorProfile;

// The front sensors' boot: the host's key and a boot file of a certificate, a patch closed by the
// start pair and a short vtPatch. What a boot is asked of a sensor that needs none.
int FrontBoot(CImageSensor& sensor, const sim::camera::SecureBootChip& chip) {
    std::vector<uint8_t> cert, patch, vt;
    const auto record = [](std::vector<uint8_t>& s, uint16_t r, uint8_t v) {
        s.insert(s.end(), {static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r), v});
    };
    for (uint16_t r = 0x1200; r < 0x1210; r++) {
        record(cert, r, static_cast<uint8_t>(r * 3));
    }
    for (uint16_t i = 0; i < 24; i++) {
        record(patch, static_cast<uint16_t>(0x2000 + i), static_cast<uint8_t>(i * 7));
    }
    record(patch, 0x1103, 1);
    record(patch, 0x1113, 1);
    record(vt, 0x3010, 5);
    std::vector<uint8_t> file(boot_sequence::kHeaderSize);
    const uint32_t lengths[] = {static_cast<uint32_t>(cert.size()),
                                static_cast<uint32_t>(patch.size()),
                                static_cast<uint32_t>(vt.size())};
    std::memcpy(file.data() + 4, lengths, sizeof lengths);
    for (const auto* s : {&cert, &patch, &vt}) {
        file.insert(file.end(), s->begin(), s->end());
    }
    auto key = chip.hostKey;
    const int keyed = sensor.PublicKeySet(key.data(), 64, 0, nullptr, 0);
    return keyed * 2 + sensor.SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size()));
}
int Imx414Boot(CImageSensor& sensor) {
    return FrontBoot(sensor, sim::camera::kImx414Chip);
}
int Imx514Boot(CImageSensor& sensor) {
    return FrontBoot(sensor, sim::camera::kImx514Chip);
}

// Module memories of the front sensors' layouts: the build block, the serial number, a shading
// table and defects of two lists.
void Imx414Memory(std::span<uint8_t> m) {
    m[0x200] = 0xF2;
    m[0x201] = 0x12;
    m[0x260] = 0x1F;
    const uint8_t serial[] = {0x02, 0xDF, 0xF1, 0x98, 0x93, 0xB2, 0xB3, 0x21, 0x91, 0x39, 0xB6};
    std::copy(std::begin(serial), std::end(serial), m.begin() + 0x23A);
    m[0xE01] = 1;
    m[0xE04] = 1;
    const uint32_t r1 = (10u << 14 | 18u << 2 | 1u) << 6;
    const uint32_t r4 = 208u << 12 | 2116u;
    const uint8_t stream[] = {static_cast<uint8_t>(r1 >> 24), static_cast<uint8_t>(r1 >> 16),
                              static_cast<uint8_t>(r1 >> 8),  static_cast<uint8_t>(r1),
                              static_cast<uint8_t>(r4 >> 16), static_cast<uint8_t>(r4 >> 8),
                              static_cast<uint8_t>(r4)};
    std::copy(std::begin(stream), std::end(stream), m.begin() + 0xE0B);
}
void Imx514Memory(std::span<uint8_t> m) {
    const uint16_t offsets[] = {0x400, 0x440, 0x460, 0x500};
    for (size_t i = 0; i < 4; i++) {
        m[0x306 + 2 * i] = static_cast<uint8_t>(offsets[i]);
        m[0x307 + 2 * i] = static_cast<uint8_t>(offsets[i] >> 8);
    }
    m[0x404] = 1;
    m[0x500] = 0x07 << 2 | 3;
    for (size_t i = 0; i < 662; i++) {
        m[0x502 + i] = static_cast<uint8_t>(i * 3);
    }
    m[0x501] = CImageSensor::ComputeCRC8(&m[0x502], 662, 0xEA);
    m[0xF00] = 1;
    const uint32_t r0 = 208u << 12 | 116u;
    m[0xF0B] = static_cast<uint8_t>(r0 >> 16);
    m[0xF0C] = static_cast<uint8_t>(r0 >> 8);
    m[0xF0D] = static_cast<uint8_t>(r0);
}

// Secure-boot identities other than the modelled chip's.
void FirstSample(sim::camera::SecureBootChip& c) {
    c.revision1 = 0;
}
void NotProvisioned(sim::camera::SecureBootChip& c) {
    c.uniqueId = {};
}

struct sMember {
    const char* name;  // the golden file's
    const ImageSensorProfile* chip;
    int address;
    CImageSensor* (*probe)(CSMBusController*, const char*, CObject*, const sSensorModuleDeviceData*,
                           uint8_t, uint64_t);
    char board;
    uint8_t project;  // the module memory's byte 1, where the member looks at it; 0 leaves it
    int (*boot)(CImageSensor&) = nullptr;  // what the member is given before it is configured
    uint32_t unfed = 0;                    // the rail entries that feed the chip nothing
    void (*identity)(sim::camera::SecureBootChip&) = nullptr;  // changes the chip's secure boot
    void (*memory)(std::span<uint8_t>) = nullptr;              // fills the module memory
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
    {"imx414", &sim::camera::kImx414Profile, 0x10, CImageSensorIMX414::IsAttached, 'Q', 0,
     Imx414Boot, 0, nullptr, Imx414Memory},
    {"imx414es1", &sim::camera::kImx414Profile, 0x10, CImageSensorIMX414::IsAttached, 'Q', 0,
     nullptr, 0, FirstSample},
    {"imx514", &sim::camera::kImx514Profile, 0x10, CImageSensorIMX514::IsAttached, 'Q', 0,
     Imx514Boot, 1u << 1, nullptr, Imx514Memory},
    {"imx514blank", &sim::camera::kImx514Profile, 0x10, CImageSensorIMX514::IsAttached, 'Q', 0,
     nullptr, 1u << 1, NotProvisioned},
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

INSTANTIATE_TEST_SUITE_P(Members, FamilyWriteLog, ::testing::ValuesIn(kMembers),
                         [](const auto& info) { return std::string(info.param.name); });

// Every configuration of every member streams with the timing its driver reports: the frame period
// within one line, and the exposure lines and gain code that the sensor latched are those of the
// driver's own shutter and gain answers, through both exposure updates. The one-value update is
// asked within half the frame length, the bound the family's drivers give it.
class FamilyTiming : public FamilyWriteLog {};

TEST_P(FamilyTiming, EachConfigurationStreamsWithTheTimingTheDriverReports) {
    const sMember& member = GetParam();
    m_board.BoardIdSet(member.board);
    Chip(*member.chip, member.address, member.unfed);
    if (member.memory != nullptr) {
        member.memory(m_model->Memory());
    }
    if (member.project != 0) {
        m_model->Memory()[1] = member.project;
    }
    CImageSensor* sensor = Found<CImageSensor>(member.probe);
    ASSERT_NE(sensor, nullptr);
    if (member.boot != nullptr) {
        ASSERT_EQ(member.boot(*sensor), 0);
    }
    sensor->ModuleInfoGet();
    for (int config = 0; config < static_cast<int>(sensor->ConfigCountGet()); config++) {
        SCOPED_TRACE(config);
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        const sCImageSensorConfig& entry = *sensor->ConfigGet(config);
        // Streaming at the configuration's frame length, which a shared register list may not set.
        ASSERT_EQ(sensor->StreamingStart(), 0);
        ASSERT_EQ(sensor->TotalVSizeSet(entry.frameLength), 0);
        Frames(3);
        ASSERT_GE(m_model->frames().size(), 2u);
        EXPECT_NEAR(LastPeriod(), sensor->FrameTimeGet() * 1000.0, ChannelTest::Line(entry))
            << "frame period, us";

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
            Frames(3);
            const sim::camera::ImageSensor::Frame& frame = m_model->frames().back();
            EXPECT_EQ(uint64_t{frame.coarseLines} * entry.lineLength + fine, exposure)
                << "exposure";
            EXPECT_EQ(frame.analogGainCode, code) << "gain";
        }
        sensor->StreamingStop();
    }
}

// The secure-boot identities that are refused stream nothing.
std::vector<sMember> Streamed() {
    std::vector<sMember> out;
    for (const sMember& m : kMembers) {
        if (m.identity == nullptr) {
            out.push_back(m);
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Members, FamilyTiming, ::testing::ValuesIn(Streamed()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
