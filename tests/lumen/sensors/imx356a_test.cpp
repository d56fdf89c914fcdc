// The IMX356A (the rear tele camera's sensor) found, programmed and streamed against the sensor
// model.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"
#include "tests/lumen/sensors/nvm_bits.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::ImageSensor;
using sim::camera::ImageSensorProfile;

// Runs the IMX356A driver against a simulated sensor, from power-up and probe through register
// lists, defect and shading data to link training. The fixture owns the clock, board, model and
// bus, and each probe hands that bus to a new driver object. Module memory, chip variant and lane
// swap are set up before the driver is created, because it reads them on its way up. Results are
// then read from the model's registers, the board's record of switched lines and the bus's record
// of accesses.
class Imx356aTest : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        Chip(sim::camera::kImx356Profile);
    }
    void TearDown() override {
        // The driver holds a raw pointer to the bus, so it is released first.
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // Builds a new model and bus but keeps the board, so its sequence of switched lines goes on
    // growing across calls within a test.
    void Chip(const ImageSensorProfile& profile) {
        m_sensor.reset();
        m_model =
            std::make_unique<ImageSensor>(m_clock, profile, m_board.Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x20, *m_model);
    }
    CImageSensorIMX356A* Probe(const sSensorModuleDeviceData* data = nullptr) {
        // The argument is evaluated first, so the new probe has finished before an earlier driver
        // is destroyed. A declined probe leaves m_sensor null.
        m_sensor.reset(
            CImageSensorIMX356A::IsAttached(m_bus.get(), "CH1Sensor", nullptr, data, 0, 0));
        return static_cast<CImageSensorIMX356A*>(m_sensor.get());
    }
    // Takes the driver as far as its module data, which the defect and shading queries rely on;
    // setting a configuration is left to the test.
    CImageSensorIMX356A* Loaded() {
        CImageSensorIMX356A* sensor = Probe();
        EXPECT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->ModuleInfoGet(), 0);
        return sensor;
    }
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }
    bool Wrote(uint16_t address, uint8_t value) const {
        return std::ranges::any_of(m_model->log(), [&](const ImageSensor::LoggedWrite& w) {
            return w.address == address && w.value == value;
        });
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<ImageSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

TEST_F(Imx356aTest, ProbePowersTheModuleInItsOwnOrder) {
    // Has to exist before the probe in order to catch the lines it prints.
    kfx::testing::LoggedLines lines(kfx::testing::LoggedLines::kPrints);
    CImageSensorIMX356A* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    const size_t powered = lines.Text().find("IMX356A: IsAttached: Line:96\n");
    ASSERT_NE(powered, std::string::npos) << lines.Text();
    EXPECT_GT(lines.Text().find("IMX356A: IsAttached: Line:113\n"), powered);
    EXPECT_EQ(sensor->IDGet(), 0x356u);
    // Supplies 3, 0, 2, 1 (lines 4, 1, 3, 2), then the clock and the shutdown line.
    EXPECT_EQ(m_board.Sequence(), (std::vector<int>{4, 1, 3, 2, 5, 6}));
    sensor->PowerOff();
    // Skips the six power-up entries. A negative number is a line going low, and the order is the
    // exact reverse of the way up.
    EXPECT_EQ(std::vector<int>(m_board.Sequence().begin() + 6, m_board.Sequence().end()),
              (std::vector<int>{-6, -5, -2, -3, -1, -4}));
    EXPECT_FALSE(m_model->Powered());
}

TEST_F(Imx356aTest, ProbeThatFindsNoneLowersTheRails) {
    const struct {
        const char* what;
        const ImageSensorProfile* chip;
        ImageSensor::Fault fault;
    } cases[] = {
        {"another chip", &sim::camera::kImx403Profile, ImageSensor::Fault::None},
        {"no answer", &sim::camera::kImx356Profile, ImageSensor::Fault::NoAcknowledge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Chip(*c.chip);
        // The fault goes onto the model that Chip has just built; set earlier, it would be lost
        // with the old one.
        m_model->FaultSet(c.fault);
        EXPECT_EQ(Probe(), nullptr);
        EXPECT_FALSE(m_board.AnyHigh());
        // A chip that does not acknowledge is an ordinary outcome of probing, so it must not add
        // to the bus's error count.
        EXPECT_EQ(m_bus->ErrorCountGet(), 0u);
    }
    // Module data naming another sensor are looked at once the module is powered.
    Chip(sim::camera::kImx356Profile);
    const sSensorModuleDeviceData other{.sensorId = 0x403};
    const size_t before = m_board.Sequence().size();
    EXPECT_EQ(Probe(&other), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
    // The longer sequence shows that the rails went up and came down again, whereas the IMX356
    // driver refuses such data without touching the bus.
    EXPECT_GT(m_board.Sequence().size(), before);
}

TEST_F(Imx356aTest, EachConfigurationStreamsAtItsFramePeriod) {
    for (int config = 0; config < 10; config++) {
        SCOPED_TRACE(config);
        const sCImageSensorConfig& entry = imx356::kConfigsB[static_cast<size_t>(config)];
        CImageSensorIMX356A* sensor = Loaded();
        ASSERT_EQ(sensor->ConfigSet(config), 0);
        ASSERT_EQ(sensor->StreamingStart(), 0);
        Frames(3);
        const auto& frames = m_model->frames();
        ASSERT_GE(frames.size(), 2u);
        // The last two starts are compared, which leaves out the first frame after the start of
        // streaming.
        const double period =
            static_cast<double>(frames[frames.size() - 1].start - frames[frames.size() - 2].start);
        const double line = entry.lineLength * 1e9 / entry.pixelClock;
        EXPECT_NEAR(period, line * entry.frameLength, line);
        sensor->StreamingStop();
        m_sensor.reset();
    }
}

// The lists follow fab and pixel-clock choice; a fab without lists is reported, not streamed.
TEST_F(Imx356aTest, ListsByFabAndAFabWithoutListsIsRefused) {
    const struct {
        uint8_t variant;
        int result;
        bool extra;
    } cases[] = {{0x00, 0, false}, {0x80, 0, true}, {0xC0, 0, false}, {0x40, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        ImageSensorProfile chip = sim::camera::kImx356Profile;
        chip.variant = c.variant;
        Chip(chip);
        CImageSensorIMX356A* sensor = Loaded();
        // Clears what probing and loading wrote, so that Wrote sees the writes of ConfigSet alone.
        m_model->ClearLog();
        EXPECT_EQ(sensor->ConfigSet(0), c.result);
        EXPECT_EQ(Wrote(0x4905, 0x48), c.extra) << "the ZJD list";
        // The high byte is whole megahertz: 0x18 is 24. This and the next register are expected
        // for the refused fab as well.
        EXPECT_EQ(m_model->PeekBE(0x0124, 2), 0x1800u) << "24 MHz";
        EXPECT_EQ(m_model->Peek(0x0304), 2);
        EXPECT_EQ(Wrote(0x30EB, 0x05), c.result == 0) << "a common list went out";
    }
}

// The module's defect groups with their pairs expanded, against the column and row offsets 8, 12.
TEST_F(Imx356aTest, DefectPairsExpandIntoPixels) {
    // The memory is zeroed so that the groups filled in below are the only ones with a count.
    auto memory = m_model->Memory();
    std::fill(memory.begin(), memory.end(), 0);
    // Packs the row into the low 12 bits, the column into the next 13 and the flags above them.
    // The offsets are added here because the driver takes them off again: (100, 50) is stored as
    // 108 and 62.
    const auto entry = [](uint32_t flags, uint32_t x, uint32_t y) {
        return flags << 25 | (x + 8) << 12 | (y + 12);
    };
    memory[0xB00] = 1;  // a 2 x 4 block at (0, 0)
    memory[0xB01] = 1;  // a pair 2 apart, flags 3: (100, 50) and (98, 52)
    memory[0xB03] = 1;  // a pair 6 apart, flag 0: (200, 50) and (200, 56)
    // Entries start four bytes apart though they are narrower: 25 bits for a position, plus one
    // flag bit for the pair 6 apart or two for the pair 2 apart.
    sensor_rig::BitWriter(memory, 0xB0B).Put(entry(0, 0, 0), 25);
    sensor_rig::BitWriter(memory, 0xB0F).Put(entry(3, 100, 50), 27);
    sensor_rig::BitWriter(memory, 0xB13).Put(entry(0, 200, 50), 26);
    CImageSensorIMX356A* sensor = Loaded();
    std::vector<std::pair<int, int>> pixels;  // (x, y)
    for (const sDefectPixel& p : sensor->DefectsGet()) {
        pixels.emplace_back(p.column, p.row);
    }
    // The order matters: the block row by row, then the first pixel of each pair, then the second
    // ones. Flags 3 lead from (100, 50) two columns left and two rows down, flag 0 from (200, 50)
    // six rows straight down.
    const std::vector<std::pair<int, int>> expected = {
        {0, 0}, {1, 0}, {0, 1},    {1, 1},    {0, 2},   {1, 2},
        {0, 3}, {1, 3}, {100, 50}, {200, 50}, {98, 52}, {200, 56},
    };
    EXPECT_EQ(pixels, expected);
}

TEST_F(Imx356aTest, ShadingGridOfTheFirstRevisionWithoutRecords) {
    CImageSensorIMX356A* sensor = Loaded();
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
    EXPECT_EQ(columns, 15);
    EXPECT_EQ(rows, 11);
    // Four bytes for each grid point: 15 * 11 * 4 = 660. The buffers below have room for a grid of
    // 17 by 13, which takes 884.
    EXPECT_EQ(size, 660);
    std::array<uint8_t, 884> table{};
    std::array<float, 17> x{};
    std::array<float, 13> y{};
    // Starts at 1, so the 0 expected below must have been written by the call.
    uint8_t valid = 1;
    sensor->PerModuleLSCGet(&valid, table.data(), x.data(), y.data());
    EXPECT_EQ(valid, 0) << "no records, no table";
    // The last of the 15 column positions is filled in even without a table.
    EXPECT_FLOAT_EQ(x[14], 0.99f);
}

TEST_F(Imx356aTest, LinkTrainingTakesTheLaneSwapAndGivesUpAfterFiveReads) {
    // Set on the board before the driver exists; training has to carry it into register 0x05D4.
    m_board.LaneSwapSet(0x1B);
    CImageSensorIMX356A* sensor = Loaded();
    ASSERT_EQ(sensor->ConfigSet(2), 0);
    // A tick after the output level and 20 after the training list; the reads follow at once.
    const uint64_t start = kfx::os::Ticks();
    EXPECT_EQ(sensor->FullLinkTraining(), 0);
    EXPECT_EQ(kfx::os::Ticks() - start, 21u);
    EXPECT_EQ(m_model->Peek(0x05D4), 0x1B);
    EXPECT_EQ(m_model->Peek(0xD640), 0);

    // A first lane locked and the second not is no trained link.
    m_model->FaultSet(ImageSensor::Fault::SecondLaneNeverLocks);
    EXPECT_NE(sensor->FullLinkTraining(), 0);

    m_model->FaultSet(ImageSensor::Fault::LinkNeverTrains);
    // Forgets the reads of the earlier trainings, so the count covers just the one that gives up.
    m_bus->AccessesClear();
    EXPECT_NE(sensor->FullLinkTraining(), 0) << "an untrained link is no success";
    const auto reads =
        std::ranges::count(m_bus->Accesses(), sensor_rig::DirectBus::Access{true, 0x05F0});
    EXPECT_EQ(reads, 5);
}

}  // namespace
