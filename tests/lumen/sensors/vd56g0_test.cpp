// The VD56 infrared sensors (VD56G0 silicon A0 to BA, and the VD56G2) found, booted, programmed
// and streamed against the sensor model on channel 0; and the secure boot's refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/focus/pdaf/engine/pdaf_isp.h"
#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"
#include "camera/sensors/VD56G2/CImageSensorVD56G2.h"
#include "camera/sensors/common/boot_file/boot_sequence_file.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/sensor/vd56_sensor.h"
#include "tests/lumen/sensors/secure_boot_cases.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::Vd56Chip;
using sim::camera::Vd56Sensor;

constexpr uint16_t kCaracal = 0x5060;
constexpr uint16_t kDugong = 0x5061;
constexpr uint16_t kOkapi = 0x5062;

Vd56Sensor::Key HostKey(uint8_t salt) {
    Vd56Sensor::Key key{};
    const std::vector<uint8_t> bytes = sensor_rig::Vd56HostKey(salt);
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

std::vector<uint8_t> BootFile(size_t certificate, size_t patch, bool closed) {
    return sensor_rig::Vd56BootFile(certificate, patch, closed);
}

class Vd56Test : public kfx::testing::FrameworkTest {
protected:
    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        m_model.reset();
        CImageSensorVD56G0::SecureDefaultsSet(nullptr);
        FrameworkTest::TearDown();
    }

    void Chip(const Vd56Chip& chip, uint16_t device, uint16_t version) {
        // The module has three supplies: rail entries 0, 2 and 3 (no second analog supply).
        std::vector<sim::Line*> supplies = m_board.Supplies();
        supplies.erase(supplies.begin() + 1);
        m_model = std::make_unique<Vd56Sensor>(m_clock, chip, device, version, supplies,
                                               &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(0x18, *m_model);
    }
    CImageSensorVD56G0* Probe(const sSensorModuleDeviceData* moduleData = nullptr) {
        m_sensor.reset();
        CImageSensor* found =
            CImageSensorVD56G0::IsAttached(m_bus.get(), "CH0Sensor", nullptr, moduleData, 0, 0);
        m_sensor.reset(found);
        return static_cast<CImageSensorVD56G0*>(found);
    }
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }
    double MeasuredPeriod() const {
        const auto& frames = m_model->frames();
        return static_cast<double>(frames[frames.size() - 1].start -
                                   frames[frames.size() - 2].start);
    }

    sim::Clock m_clock;
    sensor_rig::Board m_board;
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<Vd56Sensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

// The probe builds the silicon's driver from the id and version at 0x0000, and declines other
// chips with the channel switched off again.
TEST_F(Vd56Test, ProbeBuildsTheSiliconsDriver) {
    struct Case {
        const Vd56Chip& chip;
        uint16_t device;
        uint16_t version;
        bool found;
        uint32_t busClock;
        uint32_t chipStatus;  // before any boot
        uint8_t typeCode;
        bool preset;
    };
    const Case cases[] = {
        {sim::camera::kVd56g0A, kCaracal, 0x0A07, true, 400000, 0xA000, 8, false},
        {sim::camera::kVd56g0A, kDugong, 0x0A17, true, 400000, 0xA000, 8, false},  // A4, not BA
        {sim::camera::kVd56g0B0, kCaracal, 0x0B03, true, 1000000, 0, 8, false},
        {sim::camera::kVd56g0B2, kCaracal, 0x0B13, true, 1000000, 0, 8, true},
        {sim::camera::kVd56g0B2, kDugong, 0x0BA1, true, 1000000, 0, 8, true},
        {sim::camera::kVd56g2, kOkapi, 0x0B05, true, 1000000, 0, 7, false},
        {sim::camera::kVd56g0A, kOkapi, 0x0A07, true, 400000, 0xA000, 8, false},
        {sim::camera::kVd56g2, kOkapi, 0x0B15, false, 0, 0, 0, false},  // unknown Okapi
        {sim::camera::kVd56g0B2, kDugong, 0x0B13, false, 0, 0, 0, false},
        {sim::camera::kVd56g0B2, 0x5063, 0x0B13, false, 0, 0, 0, false},
        {sim::camera::kVd56g0B2, kCaracal, 0x0C00, false, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " " << c.version);
        Chip(c.chip, c.device, c.version);
        CImageSensorVD56G0* sensor = Probe();
        ASSERT_EQ(sensor != nullptr, c.found);
        if (!c.found) {
            EXPECT_FALSE(m_board.AnyHigh());
            continue;
        }
        EXPECT_EQ(sensor->IDGet(), 0xD56u);
        EXPECT_EQ(sensor->BusClockGet(), c.busClock);
        EXPECT_EQ(sensor->ChipStatusGet(), c.chipStatus);
        EXPECT_EQ(sensor->TypeCodeGet(), c.typeCode);
        EXPECT_EQ(sensor->PresetBufferGet() != nullptr, c.preset);
        EXPECT_TRUE(m_model->Powered());
    }
}

// Both Finch lists and the general list find the sensor with its tuning.
TEST_F(Vd56Test, DiscoveryFindsItOnTheFinchLists) {
    for (const camera_probe::sSensorListEntry* list :
         {camera_probe::_sensorArrayQ352Finch, camera_probe::_sensorArrayV8xFinch,
          camera_probe::_sensorArray}) {
        Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
        std::unique_ptr<CSensorTuningParam> tuning;
        const int found = camera_probe::Walk(list, 0, [&](const camera_probe::sSensorListEntry& e) {
            m_sensor.reset(e.probe(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0));
            if (m_sensor != nullptr) {
                tuning.reset(e.tuning("SensorTuning", nullptr));
            }
            return m_sensor != nullptr;
        });
        ASSERT_GE(found, 0);
        EXPECT_EQ(m_sensor->IDGet(), 0xD56u);
        EXPECT_EQ(tuning->IDGet(), 0xD56u);
        m_sensor.reset();
    }
}

TEST_F(Vd56Test, ProbeDeclinesAbsentChipsAndOtherModules) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    const uint32_t errors = m_bus->ErrorCountGet();
    m_model->FaultSet(sim::camera::ImageSensor::Fault::NoAcknowledge);
    EXPECT_EQ(Probe(), nullptr);
    EXPECT_EQ(m_bus->ErrorCountGet(), errors);
    EXPECT_FALSE(m_board.AnyHigh());
    m_model->FaultSet(sim::camera::ImageSensor::Fault::None);
    sSensorModuleDeviceData other{};
    other.sensorId = 0x514;
    EXPECT_EQ(Probe(&other), nullptr);
    EXPECT_FALSE(m_board.AnyHigh());
}

// Each configuration of both chips streams at the period its row gives, within one line.
TEST_F(Vd56Test, EveryConfigurationStreamsAtItsRowsPeriod) {
    struct Case {
        const Vd56Chip& chip;
        uint16_t device;
        uint16_t version;
    };
    const Case chips[] = {
        {sim::camera::kVd56g0A, kCaracal, 0x0A07},  {sim::camera::kVd56g0B0, kCaracal, 0x0B03},
        {sim::camera::kVd56g0B2, kCaracal, 0x0B13}, {sim::camera::kVd56g0B2, kDugong, 0x0BA1},
        {sim::camera::kVd56g2, kOkapi, 0x0B05},
    };
    for (const Case& c : chips) {
        for (int config = 0; config < 3; config++) {
            SCOPED_TRACE(testing::Message() << std::hex << c.version << " config " << config);
            Chip(c.chip, c.device, c.version);
            CImageSensorVD56G0* sensor = Probe();
            ASSERT_NE(sensor, nullptr);
            ASSERT_EQ(sensor->ConfigSet(config), 0);
            ASSERT_EQ(sensor->StreamingStart(), 0);
            Frames(4);
            ASSERT_TRUE(m_model->Streaming());
            ASSERT_GE(m_model->frames().size(), 3u);
            const sCImageSensorConfig* row = sensor->ConfigGet(config);
            const double line = row->lineLength * 1e9 / row->pixelClock;
            EXPECT_NEAR(MeasuredPeriod(), row->frameLength * line, line);
            EXPECT_NEAR(sensor->FrameTimeGet() * 1000.0, MeasuredPeriod(), line);
            EXPECT_FALSE(m_model->SecureStreaming());
            EXPECT_EQ(sensor->StreamingStop(), 0);
            EXPECT_FALSE(m_model->Streaming());
        }
    }
}

// A warm start programs the configuration again only when the sensor says it still holds it, as
// the capture's start does. A module kept on between two streams holds it; one switched off
// between them has lost its boot and its lists, whether the configuration was selected again
// while it was off or not, and so has one reset between them (kept on); the second stream runs
// at the row's period all the same.
TEST_F(Vd56Test, AWarmStartAfterTheModuleWasOffOrResetProgramsItsConfigurationAgain) {
    struct Case {
        const Vd56Chip& chip;
        uint16_t device;
        uint16_t version;
        bool switchedOff;
        bool selectedWhileOff;
        bool reset;
    };
    const Case cases[] = {
        {sim::camera::kVd56g0A, kCaracal, 0x0A07, false, false, false},
        {sim::camera::kVd56g0A, kCaracal, 0x0A07, true, false, false},
        {sim::camera::kVd56g0A, kCaracal, 0x0A07, true, true, false},
        {sim::camera::kVd56g0A, kCaracal, 0x0A07, false, false, true},
        {sim::camera::kVd56g0B2, kCaracal, 0x0B13, false, false, false},
        {sim::camera::kVd56g0B2, kCaracal, 0x0B13, true, false, false},
        {sim::camera::kVd56g0B2, kCaracal, 0x0B13, true, true, false},
        {sim::camera::kVd56g0B2, kCaracal, 0x0B13, false, false, true},
    };
    constexpr int kConfig = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.version << " off " << c.switchedOff << " selected "
                     << c.selectedWhileOff << " reset " << c.reset);
        Chip(c.chip, c.device, c.version);
        CImageSensorVD56G0* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        const auto warmStart = [&] {
            if (sensor->ConfigRetainedGet() == 0)
                ASSERT_EQ(sensor->ConfigSet(kConfig), 0);
            ASSERT_EQ(sensor->StreamingStart(), 0);
            Frames(4);
        };
        ASSERT_EQ(sensor->ConfigSet(kConfig), 0);
        warmStart();
        ASSERT_TRUE(m_model->Streaming());
        ASSERT_EQ(sensor->StreamingStop(), 0);
        if (c.switchedOff) {
            ASSERT_EQ(sensor->PowerOff(), 0);
            ASSERT_FALSE(m_model->Powered());
            if (c.selectedWhileOff)
                ASSERT_EQ(sensor->ConfigSet(kConfig), 0);
            ASSERT_EQ(sensor->PowerOn(), 0);
            ASSERT_TRUE(m_model->Powered());
        }
        if (c.reset)
            ASSERT_EQ(sensor->Reset(), 0);
        EXPECT_EQ(sensor->ConfigRetainedGet() != 0, !c.switchedOff && !c.reset)
            << "only a module kept on and not reset skips its lists";
        const size_t before = m_model->frames().size();
        warmStart();
        ASSERT_TRUE(m_model->Streaming()) << "the second stream runs";
        ASSERT_GE(m_model->frames().size(), before + 3);
        const sCImageSensorConfig* row = sensor->ConfigGet(kConfig);
        const double line = row->lineLength * 1e9 / row->pixelClock;
        EXPECT_NEAR(MeasuredPeriod(), row->frameLength * line, line) << "with its lists";
        EXPECT_EQ(sensor->StreamingStop(), 0);
    }
}

// Exposure, frame length and gain reach the registers the model latches, saturated where a
// request is beyond what the frame allows.
TEST_F(Vd56Test, ExposureAndGainAreWhatTheModelLatches) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(sensor->ConfigSet(0), 0);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    struct Case {
        uint32_t exposure;  // pixel clocks
        uint16_t lines;
    };
    const Case cases[] = {
        {1368 * 500, 500},
        {1368 * 500 + 700, 501},    // rounds to the nearest line
        {100, 1},                   // never 0
        {1368 * 5000, 1972 - 200},  // the frame's limit
        {0xFFFFFFFF, 1972 - 200},   // and no wrap to a short exposure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exposure);
        ASSERT_EQ(sensor->ExposureUpdate(c.exposure), 0);
        EXPECT_EQ(m_model->PeekBE(0x0146, 2), c.lines);
    }
    struct Gain {
        uint16_t gain;
        uint8_t code;
    };
    for (const Gain g :
         {Gain{256, 0}, Gain{512, 16}, Gain{1024, 24}, Gain{2048, 28}, Gain{100, 0}}) {
        SCOPED_TRACE(g.gain);
        ASSERT_EQ(sensor->AnalogGainUpdate(g.gain), 0);
        EXPECT_EQ(m_model->Peek(0x014A), g.code);
    }
    ASSERT_EQ(sensor->DigitalGainUpdate(0x0180), 0);
    EXPECT_EQ(m_model->PeekBE(0x014B, 2), 0x0180u);

    EXPECT_EQ(sensor->FrameRateSet(0), 0x01CFu);
    EXPECT_EQ(sensor->TotalVGet(), 65476u);
    ASSERT_EQ(sensor->ExposureWithTotalVUpdate(3000, 1368 * 2900), 0);
    EXPECT_EQ(m_model->PeekBE(0x015E, 2), 3000u);
    EXPECT_EQ(m_model->PeekBE(0x0146, 2), 2800u);
    EXPECT_EQ(sensor->SensorShutterValueQuery(1368 * 3 + 1), 1368u * 2);
    EXPECT_EQ(sensor->ValidateConfig(), 0);
    Frames(3);
    EXPECT_NEAR(MeasuredPeriod(), 3000 * 1368 * 1e9 / 162e6, 1368 * 1e9 / 162e6);
}

// Writes the module memory's shading grid (revision 2: 9 x 9 at 485) with its checksum byte.
void ShadingMemory(std::span<uint8_t> memory, bool corrupt) {
    std::fill(memory.begin(), memory.end(), 0);
    memory[412] = 0x0A;  // the shading revision lies at 448
    memory[448] = 2;
    memory[416] = 0x10;
    uint8_t sum = 0;
    for (size_t i = 0; i < 81; i++) {
        memory[485 + i] = static_cast<uint8_t>(100 + i);
        sum = static_cast<uint8_t>(sum + memory[485 + i]);
    }
    memory[566] = static_cast<uint8_t>(-sum);
    if (corrupt) {
        memory[500] ^= 1;
    }
    std::fill(memory.begin() + 1015, memory.begin() + 1019, 1);
}

TEST_F(Vd56Test, ModuleMemoryShadingGridAndItsChecksum) {
    for (const bool corrupt : {false, true}) {
        SCOPED_TRACE(corrupt);
        Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
        ShadingMemory(m_model->Memory(), corrupt);
        CImageSensorVD56G0* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        EXPECT_EQ(sensor->DataGet()[500], m_model->Memory()[500]);
        uint8_t columns = 0, rows = 0;
        uint16_t size = 0;
        sensor->PerModuleLSCInfoGet(&columns, &rows, &size);
        ASSERT_EQ(size, 324);
        std::vector<uint8_t> grid(size);
        std::vector<float> x(9), y(9);
        uint8_t valid = 0xAA;
        sensor->PerModuleLSCGet(&valid, grid.data(), x.data(), y.data());
        EXPECT_EQ(valid, corrupt ? 0 : 1);
        // A corner carried out from its inner neighbour: (100 - 110) x 1.2 + 110 + 0.5.
        EXPECT_EQ(grid[0], 98);
        EXPECT_EQ(grid[40], 140);
        EXPECT_EQ(grid[81 + 40], 140);  // the second of four copies
        EXPECT_FLOAT_EQ(x[8], 0.995f);
    }
}

// The module's phase-detection preset is built from its gain and crosstalk blocks (bytes 567 and
// 951) and handed out by address; silicon without a preset buffer offers none.
TEST_F(Vd56Test, ThePhaseDetectionPresetComesFromTheModuleMemory) {
    for (const bool withPreset : {true, false}) {
        SCOPED_TRACE(withPreset);
        if (withPreset)
            Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
        else
            Chip(sim::camera::kVd56g0B0, kCaracal, 0x0B03);
        std::span<uint8_t> memory = m_model->Memory();
        ShadingMemory(memory, false);
        for (size_t i = 567; i < 567 + 384 + 72; i++)
            memory[i] = static_cast<uint8_t>(i * 7 + 3);
        CImageSensorVD56G0* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        ASSERT_EQ(sensor->ModuleInfoGet(), 0);
        if (!withPreset) {
            EXPECT_EQ(sensor->PDPPresetGet(0), 0u);
            continue;
        }
        const auto* preset = reinterpret_cast<const PDAF::ISP::PDP*>(sensor->PDPPresetGet(0));
        ASSERT_EQ(static_cast<const void*>(preset), sensor->PresetBufferGet());
        auto want = std::make_unique<PDAF::ISP::PDP>();
        PDAF::ISP::GetPDPPreset_VQ_VD56G0_1x1HV(memory.data() + 567, 384, memory.data() + 951, 72,
                                                0, nullptr, want.get());
        EXPECT_EQ(std::memcmp(preset, want.get(), sizeof *want), 0);
        // The tables were filled, not left as the zeroed buffer.
        const auto* bytes = reinterpret_cast<const uint8_t*>(preset);
        EXPECT_TRUE(std::any_of(bytes + offsetof(PDAF::ISP::PDP, table),
                                bytes + offsetof(PDAF::ISP::PDP, q),
                                [](uint8_t b) { return b != 0; }));
    }
}

// A memory that never comes ready is not read, and the driver says so.
TEST_F(Vd56Test, ModuleMemoryThatNeverComesReadyIsRefused) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    ShadingMemory(m_model->Memory(), false);
    m_model->FaultSet(sim::camera::ImageSensor::Fault::PageNotReady);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_NE(sensor->ModuleInfoGet(), 0);
    EXPECT_EQ(sensor->DataGet()[500], 0);
}

// A module memory read from the sensor marks its end in the trace; a load that never read the
// memory, or that finds it loaded already, marks nothing.
TEST_F(Vd56Test, ALoadFromTheSensorMarksItsEndInTheTrace) {
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 8, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    profiler.ProfilingBegin();
    const auto marks = [&profiler] {
        int count = 0;
        for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 8) {
            count += std::strcmp(profiler.Event(i).name, "IC_SensorNVMLoadDone") == 0;
        }
        return count;
    };
    for (const bool ready : {true, false}) {
        SCOPED_TRACE(ready);
        Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
        ShadingMemory(m_model->Memory(), false);
        if (!ready) {
            m_model->FaultSet(sim::camera::ImageSensor::Fault::PageNotReady);
        }
        CImageSensorVD56G0* sensor = Probe();
        ASSERT_NE(sensor, nullptr);
        profiler.ProfilingEnd();
        profiler.ProfilingBegin();
        EXPECT_EQ(sensor->NVMDataLoadFromSensor(0, 1024), ready ? 0 : 1);
        EXPECT_EQ(marks(), ready ? 1 : 0);
        sensor->NVMDataLoadFromSensor(0, 1024);
        EXPECT_EQ(marks(), ready ? 1 : 0) << "a memory loaded already is not read again";
    }
}

TEST_F(Vd56Test, TemperatureIsTenBitsOfHalfDegrees) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_model->TemperatureBytesSet(0x03, 0xFE);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), -1.0f);
    m_model->TemperatureBytesSet(0x01, 0x00);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 128.0f);
}

// The VD56G2 counts quarter degrees: -5 quarters are -1.25 degrees.
TEST_F(Vd56Test, Vd56g2TemperatureAndSyncedStart) {
    Chip(sim::camera::kVd56g2, kOkapi, 0x0B05);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    m_model->TemperatureBytesSet(0xFF, 0xFB);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), -1.25f);
    m_model->TemperatureBytesSet(0x00, 0x81);
    EXPECT_FLOAT_EQ(sensor->SensorTemperatureReadGet(), 32.25f);

    ASSERT_EQ(sensor->ConfigSet(0), 0);
    sensor->SetSyncMode(kSensorSyncSlaveExternal);
    EXPECT_EQ(sensor->StreamingStart(), 0);
    EXPECT_FALSE(m_model->Streaming());
    EXPECT_EQ(m_model->LastWrite(0x0302), 0);
    EXPECT_FALSE(m_model->LastWrite(0x0202).has_value());
    EXPECT_EQ(sensor->MipiFreqConfigSet(1), 1);
    EXPECT_EQ(sensor->ChargePumpFreqConfigSet(1), 1);
    EXPECT_EQ(sensor->FrameRateSet(0), 0x0217u);
    EXPECT_EQ(sensor->TotalVGet(), 65463u);
}

// With the host's key and boot file a provisioned B2 boots and configuration 2 streams in secure
// mode on a fresh nonce.
TEST_F(Vd56Test, SecureBootWithTheHostsKeyAndFileStreamsSecurely) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    m_model->Provision(HostKey(0x40));
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    std::vector<uint8_t> file = BootFile(40, 60, false);
    ASSERT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
    Vd56Sensor::Key key = HostKey(0x40);
    const uint8_t kdf[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    ASSERT_EQ(sensor->PublicKeySet(key.data(), 56, 0x1122334455667788, const_cast<uint8_t*>(kdf),
                                   sizeof(kdf)),
              0);
    ASSERT_EQ(sensor->ConfigSet(2), 0);
    EXPECT_TRUE(m_model->HostKeyAccepted());
    EXPECT_EQ(m_model->KdfInput()[15], 16);
    EXPECT_EQ(m_model->KdfInput()[16], 0);  // the filler beyond the host's 16 bytes
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(m_model->SecureStreaming());
    EXPECT_EQ(m_model->Nonce(), 0x1122334455667788u);

    uint8_t out[56] = {};
    uint8_t kcv[8] = {};
    ASSERT_EQ(sensor->PublicKeyGet(out, sizeof(out), kcv, sizeof(kcv)), 56);
    EXPECT_EQ(0, std::memcmp(out, m_model->SensorKey().data(), 56));
    EXPECT_EQ(kcv[3], 0x5A);
    EXPECT_EQ(kcv[7], 0x11);
    EXPECT_EQ(sensor->PublicKeyGet(out, sizeof(out), kcv, 4), 0);  // too short for the KCV
}

// Key-derivation input longer than the sensor's store is refused whole.
TEST_F(Vd56Test, KeyDerivationInputLongerThanItsStoreIsRefused) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    uint8_t kdf[33] = {1};
    EXPECT_EQ(sensor->PublicKeySet(nullptr, 0, 0, kdf, sizeof(kdf)), 1);
    EXPECT_EQ(sensor->PublicKeySet(nullptr, 0, 0, kdf, 32), 0);
}

// A nonce the sensor never takes fails the secure start rather than streaming in the clear.
TEST_F(Vd56Test, NonceTimeOutFailsTheSecureStart) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    m_model->Provision(HostKey(0x40));
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    std::vector<uint8_t> file = BootFile(40, 60, true);
    ASSERT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
    Vd56Sensor::Key key = HostKey(0x40);
    sensor->PublicKeySet(key.data(), 56, 9, nullptr, 0);
    ASSERT_EQ(sensor->ConfigSet(2), 0);
    m_model->Vd56FaultSet(Vd56Sensor::Vd56Fault::NonceStuck);
    EXPECT_NE(sensor->StreamingStart(), 0);
    EXPECT_FALSE(m_model->Streaming());
    EXPECT_FALSE(sensor->IsStreamingGet());
}

// A halted ROM is reported and left alone: the boot fails and the sensor is switched off.
TEST_F(Vd56Test, HaltedSensorFailsTheBoot) {
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    m_model->Vd56FaultSet(Vd56Sensor::Vd56Fault::Halted);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->ConfigSet(0), 1);
    EXPECT_FALSE(m_model->Powered());
}

// The installation's default key stands in for the host's: the boot succeeds, but configuration
// 2 then streams with the plain start.
TEST_F(Vd56Test, DefaultHostKeySettingBootsWithThePlainStart) {
    const Vd56Sensor::Key key = HostKey(0x50);
    const sVD56SecureDefaults defaults{key.data(), nullptr, 0xA5};
    CImageSensorVD56G0::SecureDefaultsSet(&defaults);
    Chip(sim::camera::kVd56g0B2, kCaracal, 0x0B13);
    m_model->Provision(key);
    CImageSensorVD56G0* sensor = Probe();
    ASSERT_NE(sensor, nullptr);
    std::vector<uint8_t> file = BootFile(40, 60, true);
    ASSERT_EQ(sensor->SecureBootSeqSet(file.data(), static_cast<uint32_t>(file.size())), 0);
    ASSERT_EQ(sensor->ConfigSet(2), 0);
    EXPECT_EQ(m_model->KdfInput()[0], 0xA5);
    ASSERT_EQ(sensor->StreamingStart(), 0);
    EXPECT_TRUE(m_model->Streaming());
    EXPECT_FALSE(m_model->SecureStreaming());
}

// The host's sections are closed by the member's own commands, unless they end with one.
TEST(BootSequenceFile, SectionsAreClosedByTheirCommands) {
    const sBootSequenceCommands commands{0x0100, 4, 8, 0x10};
    struct Case {
        std::vector<uint8_t> certificate, patch, extra;
        size_t certificateCount, patchCount, extraCount;
        uint8_t lastPatchValue;
    };
    const Case cases[] = {
        {{}, {0x0C, 0x00, 1}, {}, 1, 2, 0, 8},
        {{0x09, 0x00, 5}, {0x0C, 0x00, 1, 0x01, 0x00, 0x77}, {0x12, 0x34, 1}, 2, 2, 2, 0x77},
        {{0x09, 0x00, 5, 0x09}, {}, {}, 2, 1, 0, 8},  // a partial record is not read
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file(32);
        const uint32_t lengths[3] = {static_cast<uint32_t>(c.certificate.size()),
                                     static_cast<uint32_t>(c.patch.size()),
                                     static_cast<uint32_t>(c.extra.size())};
        std::memcpy(file.data() + 4, lengths, sizeof(lengths));
        for (const auto* s : {&c.certificate, &c.patch, &c.extra}) {
            file.insert(file.end(), s->begin(), s->end());
        }
        sBootSequenceLists lists;
        ASSERT_EQ(BootSequenceFileConvert(file, commands, &lists), eBootFileStatus::kConverted);
        EXPECT_EQ(lists.Certificate().size(), c.certificateCount);
        EXPECT_EQ(lists.Patch().size(), c.patchCount);
        EXPECT_EQ(lists.Extra().size(), c.extraCount);
        EXPECT_EQ(lists.Certificate().back().value, 4);
        EXPECT_EQ(lists.Patch().back().value, c.lastPatchValue);
        // One more byte of stated length than the file holds.
        file.pop_back();
        EXPECT_EQ(BootSequenceFileConvert(file, commands, &lists), eBootFileStatus::kTruncated);
    }
    EXPECT_EQ(BootSequenceFileConvert(std::vector<uint8_t>(31), commands, nullptr),
              eBootFileStatus::kTooShort);
}

}  // namespace
