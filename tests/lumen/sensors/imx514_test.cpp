// The IMX514 driver found, booted, programmed and streamed against the sensor model on channel 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/IMX514/CImageSensorIMX514.h"
#include "camera/sensors/data/imx514_settings.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;

std::vector<uint8_t> BootFile() {
    std::vector<uint8_t> cert, patch;
    const auto record = [](std::vector<uint8_t>& s, uint16_t r, uint8_t v) {
        s.insert(s.end(), {static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r), v});
    };
    for (uint16_t r = 0x1200; r < 0x1210; r++) {
        record(cert, r, static_cast<uint8_t>(r));
    }
    for (uint16_t i = 0; i < 32; i++) {
        record(patch, static_cast<uint16_t>(0x2000 + i), static_cast<uint8_t>(i * 5));
    }
    std::vector<uint8_t> file(boot_sequence::kHeaderSize);
    const uint32_t lengths[] = {static_cast<uint32_t>(cert.size()),
                                static_cast<uint32_t>(patch.size()), 0};
    std::memcpy(file.data() + 4, lengths, sizeof lengths);
    file.insert(file.end(), cert.begin(), cert.end());
    file.insert(file.end(), patch.begin(), patch.end());
    return file;
}

class Imx514Test : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Chip(sim::camera::kImx514Profile);
    }
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // The IMX514 takes no supply on rail entry 1.
    void Chip(const sim::camera::ImageSensorProfile& profile) {
        m_profile = profile;
        const auto s = m_board.Supplies();
        m_model = std::make_unique<ImageSensor>(
            m_clock, m_profile, std::vector<sim::Line*>{s[0], s[2], s[3], s[4]}, &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x10, *m_model);
    }
    void Unprovisioned() {
        m_chip = *m_profile.secureBoot;
        m_chip.uniqueId = {};
        sim::camera::ImageSensorProfile p = m_profile;
        p.secureBoot = &m_chip;
        Chip(p);
    }
    CImageSensorIMX514* Probe() {
        m_sensor.reset(
            CImageSensorIMX514::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
        return static_cast<CImageSensorIMX514*>(m_sensor.get());
    }
    CImageSensorIMX514* Booted(int config) {
        CImageSensorIMX514* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        auto key = sim::camera::kImx514Chip.hostKey;
        sensor->PublicKeySet(key.data(), 64, 0, nullptr, 0);
        auto file = BootFile();
        EXPECT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
        EXPECT_EQ(sensor->ConfigSet(config), 0);
        return sensor;
    }
    uint32_t BootState() const { return m_model->PeekBE(0x1330, 4); }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    sim::camera::ImageSensorProfile m_profile{};
    sim::camera::SecureBootChip m_chip{};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx514Test, ProbeFindsTheSensorAndDeclinesTheIMX414) {
    CImageSensorIMX514* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->IDGet(), 0x514u);
    EXPECT_EQ(sensor->VariantGet(), 1) << "KZ";
    EXPECT_TRUE(sensor->Provisioned());
    EXPECT_TRUE(sensor->IsBootRequired());
    EXPECT_EQ(sensor->ConfigCountGet(), 8u);
    // Supplies 3, 2, 0, then the shutdown line and the clock.
    EXPECT_EQ(m_board.Sequence(), (std::vector<int>{4, 3, 1, 6, 5}));
    m_sensor.reset();
    Chip(sim::camera::kImx414Profile);
    EXPECT_EQ(Probe(), nullptr);
}

// A sensor that refuses one register's writes.
class RefusingWrites final : public sim::camera::I2cDevice {
public:
    RefusingWrites(sim::camera::I2cDevice& device, uint16_t reg) : m_device(device), m_reg(reg) {}
    bool Write(std::span<const uint8_t> bytes) override {
        if (bytes.size() > 2 && (bytes[0] << 8 | bytes[1]) == m_reg) {
            return false;
        }
        return m_device.Write(bytes);
    }
    bool Read(std::span<uint8_t> bytes) override { return m_device.Read(bytes); }
    void PowerChanged(bool on) override { m_device.PowerChanged(on); }

private:
    sim::camera::I2cDevice& m_device;
    uint16_t m_reg;
};

// A probe that finds no IMX514 (module data naming another sensor, another chip's id, a memory
// that cannot be opened) leaves every line it raised low again, in the power-down order.
TEST_F(Imx514Test, AProbeThatFindsNoSensorLowersItsRails) {
    enum class Kind { ForeignModule, OtherChip, MemoryClosed };
    for (const Kind kind : {Kind::ForeignModule, Kind::OtherChip, Kind::MemoryClosed}) {
        SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(kind));
        m_sensor.reset();
        Chip(kind == Kind::OtherChip ? sim::camera::kImx414Profile : sim::camera::kImx514Profile);
        RefusingWrites refusing(*m_model, 0xE000);
        if (kind == Kind::MemoryClosed) {
            m_bus->Attach(0x10, refusing);
        }
        sSensorModuleDeviceData module{};
        module.sensorId = kind == Kind::ForeignModule ? 0x414 : 0;
        const size_t before = m_board.Sequence().size();
        EXPECT_EQ(CImageSensorIMX514::IsAttached(m_bus.get(), "CH0Sensor", nullptr, &module, 0, 0),
                  nullptr);
        EXPECT_FALSE(m_board.AnyHigh());
        EXPECT_FALSE(m_model->Powered());
        const std::vector<int> order(m_board.Sequence().begin() + before, m_board.Sequence().end());
        EXPECT_EQ(order.size(), 10u);
        if (order.size() >= 5) {
            EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 5),
                      (std::vector<int>{4, 3, 1, 6, 5}));
            EXPECT_TRUE(std::all_of(order.begin() + 5, order.end(), [](int n) { return n < 0; }));
        }
    }
}

// The table parsed from the setting lists is the sensor's.
TEST_F(Imx514Test, SettingListsParseBackToTheConfigurationTable) {
    CImageSensorIMX514* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    const struct {
        uint16_t width, height, x, y, line;
        uint32_t frame;
        uint16_t maxRate, minRate;
        bool binned, sifr;
    } rows[] = {
        {4032, 3024, 0, 0, 4712, 3608, 0x3BFF, 0x00D4, false, false},
        {3136, 2352, 448, 336, 4712, 3608, 0x3BFF, 0x00D4, false, false},
        {4032, 2272, 0, 376, 4712, 3608, 0x3BFF, 0x00D4, false, false},
        {2016, 1136, 0, 376, 4944, 1720, 0x77F2, 0x00CA, true, false},
        {4032, 6048, 0, 0, 4712, 7216, 0x1DFF, 0x00D4, false, true},
        {3136, 4704, 448, 336, 4712, 7216, 0x1DFF, 0x00D4, false, true},
        {4032, 4544, 0, 376, 4712, 7216, 0x1DFF, 0x00D4, false, true},
        {2016, 1512, 0, 0, 4944, 3440, 0x3BF9, 0x00CA, true, false},
    };
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        const sCImageSensorConfig& c = *sensor->ConfigGet(i);
        const auto& r = rows[i];
        EXPECT_EQ(c.width, r.width);
        EXPECT_EQ(c.height, r.height);
        EXPECT_EQ(c.readoutOffsetX, r.x);
        EXPECT_EQ(c.readoutOffsetY, r.y);
        EXPECT_EQ(c.lineLength, r.line);
        EXPECT_EQ(c.frameLength, r.frame);
        EXPECT_EQ(c.maxFrameRate, r.maxRate);
        EXPECT_EQ(c.minFrameRate, r.minRate);
        EXPECT_EQ(c.IsBinned(), r.binned);
        EXPECT_EQ(sensor->IsSifrOnGet(i), r.sifr);
    }
}

// Each boot list is given 10 us an entry and 0.5 ms, in whole kernel ticks; the clock list 2 ms
// besides.
TEST_F(Imx514Test, BootListsWaitTheirOwnTimes) {
    // The sensor's writes, each with the kernel tick it came at.
    struct Stamped final : sim::camera::I2cDevice {
        explicit Stamped(ImageSensor& model) : sensor(model) {}
        bool Write(std::span<const uint8_t> bytes) override {
            if (bytes.size() >= 2) {
                writes.push_back(
                    {static_cast<uint16_t>(bytes[0] << 8 | bytes[1]), kfx::os::Ticks()});
            }
            return sensor.Write(bytes);
        }
        bool Read(std::span<uint8_t> bytes) override { return sensor.Read(bytes); }
        ImageSensor& sensor;
        std::vector<std::pair<uint16_t, uint64_t>> writes;
    } stamped(*m_model);
    m_bus->Attach(0x10, stamped);
    Booted(0);
    const auto& w = stamped.writes;
    const auto cert =
        std::find_if(w.begin(), w.end(), [](const auto& e) { return e.first == 0x1200; });
    ASSERT_NE(cert, w.end());
    ASSERT_NE(cert, w.begin());
    const auto clockEnd = std::prev(cert);
    EXPECT_EQ(clockEnd->first, 0x1113) << "the clock list's last entry";
    // 2 ms, and none of the 20 ms the IMX414 waits there.
    const uint64_t afterClock = cert->second - clockEnd->second;
    EXPECT_GE(afterClock, 2u);
    EXPECT_LT(afterClock, 10u);
    // Sixteen certificate entries come to 0.66 ms: no whole tick before the patch.
    ASSERT_NE(std::next(cert), w.end());
    EXPECT_EQ(std::next(cert)->first, 0x2000);
    EXPECT_EQ(std::next(cert)->second, cert->second);
}

// With the host's key and file the sensor boots, and the host reads the sensor's key back; a
// sensor that is not provisioned boots its built-in certificate.
TEST_F(Imx514Test, BootsWithTheHostsFileOrItsOwnCertificate) {
    CImageSensorIMX514* sensor = Booted(0);
    EXPECT_EQ(BootState() & 0x213u, 0x213u);
    EXPECT_EQ(m_model->Peek(0x1103), 1);
    uint8_t key[128] = {};
    ASSERT_EQ(sensor->PublicKeyGet(key, sizeof key, nullptr, 0), 128);
    EXPECT_TRUE(
        std::equal(std::begin(key), std::end(key), sim::camera::kImx514Chip.sensorKey.begin()));

    m_sensor.reset();
    Unprovisioned();
    sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_FALSE(sensor->IsBootRequired());
    EXPECT_EQ(sensor->ConfigSet(0), 0);
    EXPECT_EQ(BootState() & 0x210u, 0x210u);
}

TEST_F(Imx514Test, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 8; config++) {
        SCOPED_TRACE(config);
        m_sensor.reset();
        Chip(sim::camera::kImx514Profile);
        CImageSensorIMX514* sensor = Booted(config);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        const sCImageSensorConfig& row = *sensor->ConfigGet(config);
        const double line = row.lineLength * 1e9 / imx514::kPixelClock;
        m_clock.AdvanceTo(m_clock.now() + 3 * m_model->FramePeriod());
        const auto& frames = m_model->frames();
        ASSERT_GE(frames.size(), 2u);
        const double period =
            static_cast<double>(frames.back().start - frames[frames.size() - 2].start);
        EXPECT_NEAR(period, row.frameLength * line, line);
        ASSERT_EQ(sensor->StreamingStop(), 0);
    }
}

TEST_F(Imx514Test, ExposureGainAndFrameRateAsTheModelReadsThem) {
    CImageSensorIMX514* sensor = Booted(3);
    EXPECT_EQ(sensor->FrameRateSet(0xFFFF), 0x77F2u);
    EXPECT_EQ(sensor->TotalVGet(), 1720u);
    ASSERT_EQ(sensor->ExposureUpdate(1'000'000'000), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 1688u) << "1720 lines less the margin of 32";
    ASSERT_EQ(sensor->ExposureUpdate(4944), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 2u);
    // An exposure shorter than the fine integration is the shortest, not the longest.
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(1720, 0, 100, 0), 0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 2u);
    uint16_t gain = 0x1000;
    EXPECT_EQ(sensor->SensorAnalogGainQuery(gain), 224);
    EXPECT_EQ(gain, 0x800);
    ASSERT_EQ(sensor->AnalogGainUpdate(0x200), 0);
    EXPECT_EQ(m_model->Peek(0x0149), 128);
}

// Above 65,535 lines the second exposure is limited by the frame length's low 16 bits, the first
// by the whole of it.
TEST_F(Imx514Test, SecondExposureIsLimitedByTheFrameLengthsLow16Bits) {
    CImageSensorIMX514* sensor = Booted(3);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(0x10040, 0x10040, 4'000'000'000u, 4'000'000'000u),
              0);
    EXPECT_EQ(m_model->PeekBE(0x014D, 3), 0x10040u - 32);
    EXPECT_EQ(m_model->PeekBE(0x0195, 3), 0x40u - 32);
    EXPECT_EQ(m_model->PeekBE(0x018D, 3), 0x10040u);
}

TEST(Imx514LaneByte, OneToThreeLanesCountAndFourOrMoreAreZero) {
    const std::pair<uint32_t, uint8_t> cases[] = {
        {1, 0x82}, {2, 0x83}, {3, 0x84}, {4, 0x80}, {8, 0x80}};
    for (const auto& [lanes, byte] : cases) {
        EXPECT_EQ(imx514::LaneByte(lanes), byte) << lanes;
    }
}

TEST_F(Imx514Test, LinkTrainingAnswersWhetherTheLinkTrained) {
    CImageSensorIMX514* sensor = Booted(0);
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    EXPECT_NE(sensor->FullLinkTraining(), 0);
}

// The header's blocks, the mirrored defect map and the shading CRC; a blank memory and one whose
// blocks lie outside it are not available.
TEST_F(Imx514Test, ModuleMemoryMapDefectsAndShading) {
    {
        CImageSensorIMX514* sensor = Booted(0);
        EXPECT_EQ(sensor->ModuleInfoGet(), 1) << "blank";
    }
    const auto place = [](std::span<uint8_t> m, uint16_t b, uint16_t c, uint16_t d, uint16_t e) {
        const uint16_t offsets[] = {b, c, d, e};
        for (size_t i = 0; i < 4; i++) {
            m[0x306 + 2 * i] = static_cast<uint8_t>(offsets[i]);
            m[0x307 + 2 * i] = static_cast<uint8_t>(offsets[i] >> 8);
        }
    };
    m_sensor.reset();
    Chip(sim::camera::kImx514Profile);
    place(m_model->Memory(), 0x400, 0x440, 0x460, 0x13F0);
    EXPECT_EQ(Booted(0)->ModuleInfoGet(), 1) << "shading block past the end";

    m_sensor.reset();
    Chip(sim::camera::kImx514Profile);
    auto m = m_model->Memory();
    place(m, 0x400, 0x440, 0x460, 0x500);
    m[0x404] = 1;  // module flag
    m[0x500] = 0x07 << 2 | 3;
    for (size_t i = 0; i < 662; i++) {
        m[0x502 + i] = static_cast<uint8_t>(i * 3);
    }
    m[0x501] = CImageSensor::ComputeCRC8(&m[0x502], 662, 0xEA);
    // List 0: row field 116, column field 208 (row 100, column 200).
    m[0xF00] = 1;
    const uint32_t r0 = 208u << 12 | 116u;
    m[0xF0B] = static_cast<uint8_t>(r0 >> 16);
    m[0xF0C] = static_cast<uint8_t>(r0 >> 8);
    m[0xF0D] = static_cast<uint8_t>(r0);
    CImageSensorIMX514* sensor = Booted(0);
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(sensor->MapGet().shading, 0x500);
    const auto defects = sensor->DefectsGet();
    ASSERT_EQ(defects.size(), 8u);
    EXPECT_EQ(defects.front().row, 2920);
    EXPECT_EQ(defects.front().column, 3830);
    EXPECT_EQ(defects.back().row, 2923);
    EXPECT_EQ(defects.back().column, 3831);
    sCImageSensorInfo info{};
    sensor->InfoGet(&info);
    EXPECT_EQ(info.module.ledPresent, 1) << "the strobe is looked for";
    EXPECT_EQ(info.module.ledId, 1);
    EXPECT_EQ(info.module.focusPresent, 0);
    std::vector<uint8_t> table(660);
    uint8_t valid = 0;
    sensor->PerModuleLSCGet(&valid, table.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 1);
    m_model->Memory()[0x600] ^= 1;
    ASSERT_EQ(sensor->ModuleInfoGet(), 0);
    sensor->PerModuleLSCGet(&valid, table.data(), nullptr, nullptr);
    EXPECT_EQ(valid, 0) << "the CRC no longer holds";
}

// The defect list is in the array's own coordinates: each configuration's table counts from its
// readout window's first row and column, binned rows and columns fold 4 into 2, and the rows
// from 2048 on follow the separator.
TEST_F(Imx514Test, DefectTablesCountFromTheReadoutWindow) {
    auto m = m_model->Memory();
    const auto record = [&m](size_t at, uint32_t rowField, uint32_t columnField) {
        const uint32_t v = columnField << 12 | rowField;
        m[at] = static_cast<uint8_t>(v >> 16);
        m[at + 1] = static_cast<uint8_t>(v >> 8);
        m[at + 2] = static_cast<uint8_t>(v);
    };
    // List 0: a block at row 100, column 200 (image rows 2920-2923, columns 3830-3831); list 4:
    // single pixels at image (379, 5), (100, 10) and (2100, 10).
    m[0xF00] = 1;
    record(0xF0B, 116, 208);
    m[0xF04] = 3;
    record(0xF0E, 3023 - 379 + 16, 4031 - 5 + 8);
    record(0xF11, 3023 - 100 + 16, 4031 - 10 + 8);
    record(0xF14, 3023 - 2100 + 16, 4031 - 10 + 8);
    CImageSensorIMX514* sensor = Booted(0);
    sensor->ModuleInfoGet();
    ASSERT_EQ(sensor->DefectsGet().size(), 11u);

    const auto packed = [](uint32_t y, uint32_t x) { return (y << 13 | x) & 0xFFFFFF; };
    struct Case {
        int config;
        std::vector<uint32_t> table;
    } const cases[] = {
        {0,
         {packed(100, 10), packed(379, 5), 0xFFFFFF, packed(2100, 10), packed(2920, 3830),
          packed(2920, 3831), packed(2921, 3830), packed(2921, 3831), packed(2922, 3830),
          packed(2922, 3831), packed(2923, 3830), packed(2923, 3831)}},
        // Rows from 376, binned: (379, 5) is (1, 3), (2100, 10) is (862, 4).
        {3, {packed(1, 3), packed(862, 4)}},
        // Rows from 376, unbinned: the block lies below the window's 2272 rows.
        {2, {packed(3, 5), packed(1724, 10)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "configuration " << c.config);
        sCImageSensorStaticDefecTableInfo info{};
        uint32_t count = 0;
        ASSERT_EQ(sensor->StaticDefectTableGet(c.config, &info, &count, nullptr), 0);
        ASSERT_EQ(count, c.table.size());
        EXPECT_EQ(info.byteCount, c.table.size() * 4);
        EXPECT_EQ(std::vector<uint32_t>(info.table, info.table + count), c.table);
    }
    std::vector<sCIspStaticDPCData> records(11);
    uint32_t count = 0;
    ASSERT_EQ(sensor->StaticDefectTableGet(3, nullptr, &count, records.data()), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(records[0].column, 3);
    EXPECT_EQ(records[0].row, 1);
    EXPECT_EQ(records[1].column, 4);
    EXPECT_EQ(records[1].row, 862);
}

// The pixels a record adds, as (row, column) offsets from its position, by list and direction.
TEST(Imx514Defects, DerivedPixelsFollowTheListAndDirection) {
    struct Case {
        uint8_t list, index, direction;
        int16_t row, column;  // offset from (row 100, column 200)
    } const cases[] = {
        {0, 0, 0, 0, 0},  {0, 5, 0, 2, 1}, {0, 7, 3, 3, 1}, {1, 1, 0, 0, 2}, {1, 1, 1, 2, 2},
        {1, 1, 3, 2, -2}, {2, 1, 1, 4, 4}, {2, 1, 2, 4, 0}, {3, 1, 0, 4, 0}, {3, 1, 1, 0, 4},
        {3, 1, 3, 0, 4},  {5, 0, 2, 0, 0}, {1, 2, 1, 0, 0},  // past the list's two pixels
        {6, 0, 0, 0, 0},                                     // there is no list 6
        {11, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "list " << int{c.list} << " pixel " << int{c.index}
                                        << " direction " << int{c.direction});
        int16_t column = 0, row = 0;
        CImageSensorIMX514::GetDerivedDefect(c.list, c.index, c.direction, 200, 100, column, row);
        EXPECT_EQ(row, 100 + c.row);
        EXPECT_EQ(column, 200 + c.column);
    }
}

// Black-level averages past +/-64: the frame's are clamped, the second exposure's dropped.
TEST_F(Imx514Test, BlackLevelsPastTheirRangeAreClampedOrDropped) {
    CImageSensorIMX514* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    const auto poke16 = [this](uint16_t r, int16_t v) {
        m_model->Poke(r, static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        m_model->Poke(static_cast<uint16_t>(r + 1), static_cast<uint8_t>(v));
    };
    poke16(0x0400, -70);
    poke16(0x0404, 12);  // channel 1
    poke16(0x0406, 80);  // channel 0
    poke16(0x0402, 70);
    poke16(0x040C, -5);
    int ev0[5] = {}, evm[5] = {}, second[5] = {};
    sensor->ReadBlackLevel(ev0, evm, true, true, false);
    EXPECT_EQ(ev0[4], -64);
    EXPECT_EQ(ev0[0], 64);
    EXPECT_EQ(ev0[1], 12);
    sensor->ReadEVMBlackLevel(second, true, true);
    EXPECT_EQ(second[4], 0);
    EXPECT_EQ(second[1], -5);
}

// The status dump: the state read, then seven lines of status registers and sixteen of the key
// area, with a 5 ms pause after every fourth line.
TEST_F(Imx514Test, TheStatusDumpPrintsItsLinesAndPausesAfterEveryFourth) {
    CImageSensorIMX514* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    std::string text;
    const uint64_t start = kfx::os::Ticks();
    {
        kfx::testing::LoggedLines logged(kfx::testing::LoggedLines::kPrints);
        sensor->StatusRegistersDump();
        text = logged.Text();
    }
    EXPECT_EQ(kfx::os::Ticks() - start, 25u);
    EXPECT_EQ(text.find("state"), std::string::npos);
    EXPECT_NE(text.find("\nstatus dump:\n1300 : "), std::string::npos) << text;
    EXPECT_EQ(text.find("1338 : "), std::string::npos) << text;
    EXPECT_NE(text.find("1330 : "), std::string::npos) << text;
    EXPECT_NE(text.find("13f8 : "), std::string::npos) << text;
    EXPECT_EQ(std::ranges::count(text, '\n'), 25);
}

}  // namespace
