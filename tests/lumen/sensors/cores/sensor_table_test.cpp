// The timing table's sensors as the processor drives them: each row's sensor is found by walking
// the probe list that its board wires to its channel, on the ISP's first bus and pins, and every
// configuration streams with the timing its driver reports: the frame period within one line,
// and the exposure lines and gain code that the sensor latched are those of the driver's shutter
// and gain answers, through both exposure updates. The same rows run natively on the sensor rig.

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/lumen_fixture.h"
#include "tests/lumen/sensors/program/sensor_table_program.h"
#include "tests/lumen/sensors/program/sensor_table_report.h"
#include "tests/lumen/sensors/program/sensor_table_rows.h"
#include "tests/lumen/sensors/sensor_members.h"

namespace {

// The rows of the members that stream: the secure-boot identities that are refused stream
// nothing.
std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (size_t i = 0; i < kSensorTableRowCount; i++) {
        const sensor_rig::sMember* member = sensor_rig::MemberFind(kSensorTableRows[i].name);
        if (member != nullptr && member->identity == nullptr) {
            rows.push_back(kSensorTableRows[i].name);
        }
    }
    return rows;
}

// Hands each transfer to the sensor of the row being run, where it answers at this address.
class RowDevice final : public sim::camera::I2cDevice {
public:
    explicit RowDevice(uint8_t address) : m_address(address) {}
    void Set(sim::camera::ImageSensor* model, int address) {
        m_model = address == m_address ? model : nullptr;
    }
    bool Write(std::span<const uint8_t> bytes) override {
        return m_model != nullptr && m_model->Write(bytes);
    }
    bool Read(std::span<uint8_t> bytes) override {
        return m_model != nullptr && m_model->Read(bytes);
    }

private:
    uint8_t m_address;
    sim::camera::ImageSensor* m_model = nullptr;
};

class SensorTable : public lumen_tests::Lumen {
protected:
    SensorTable() : Lumen("sensor_table", &sensor_table_native_entry) {}

    // Starts the program and answers its report's address; 0 when it never said.
    uint64_t Announced() {
        Start();
        size_t at = std::string::npos;
        EXPECT_TRUE(RunUntil(
            [&] {
                at = host->TerminalText().find(kSensorTableAnnouncement);
                return at != std::string::npos &&
                       host->TerminalText().find('\n', at) != std::string::npos;
            },
            sim::Milliseconds(4000)))
            << host->TerminalText();
        if (at == std::string::npos) {
            return 0;
        }
        const std::string text = host->TerminalText();
        return std::strtoull(text.c_str() + at + sizeof(kSensorTableAnnouncement) - 1, nullptr, 16);
    }
    sSensorTableReport Report() {
        return sim::host::SharedMemory(bus()).Read<sSensorTableReport>(m_at);
    }
    void Give(const sSensorTableReport& r) { sim::host::SharedMemory(bus()).Write(m_at, r); }
    // Waits for the program's next step.
    testing::AssertionResult Next(sSensorTableReport& r) {
        const uint32_t taken = r.taken;
        const auto posted = RunUntil(
            [&] {
                r = Report();
                return r.posted != taken;
            },
            sim::Seconds(2));
        return posted;
    }
    // Lets the row's sensor run `frames` more frames.
    testing::AssertionResult Frames(size_t frames) {
        const size_t until = m_model->frames().size() + frames;
        return RunUntil([&] { return m_model->frames().size() >= until; }, sim::Seconds(4));
    }
    // The start-to-start time of the last two frames, ns.
    double LastPeriod() const {
        const auto& frames = m_model->frames();
        return frames.size() < 2 ? 0.0
                                 : static_cast<double>(frames[frames.size() - 1].start -
                                                       frames[frames.size() - 2].start);
    }

    uint64_t m_at = 0;
    std::unique_ptr<sim::camera::ImageSensor> m_model;
};

TEST_P(SensorTable, EachRowStreamsEveryConfigurationWithTheTimingItsDriverReports) {
    m_at = Announced();
    ASSERT_NE(m_at, 0u);
    RowDevice at10(0x10), at20(0x20);
    i2cWires[0].Attach(0x10, at10);
    i2cWires[0].Attach(0x20, at20);
    // The models of the rows run before stay, idle, for the pins that they watch.
    std::vector<std::unique_ptr<sim::camera::ImageSensor>> done;
    sSensorTableReport r = Report();
    ASSERT_EQ(r.marker, kSensorTableMarker);
    const std::vector<std::string> rows = Rows();
    ASSERT_FALSE(rows.empty());
    for (const std::string& name : rows) {
        SCOPED_TRACE(name);
        const sensor_rig::sMember& member = *sensor_rig::MemberFind(name);
        std::vector<sim::Line*> supplies;
        const sim::Line* pins[] = {&ispPads.output(1), &ispPads.output(2), &ispPads.output(3),
                                   &ispPads.output(4), &ispPads.output(6)};
        for (size_t i = 0; i < std::size(pins); i++) {
            if ((member.unfed >> i & 1) == 0) {
                supplies.push_back(const_cast<sim::Line*>(pins[i]));
            }
        }
        if (m_model) {
            done.push_back(std::move(m_model));
        }
        m_model = std::make_unique<sim::camera::ImageSensor>(clock(), *member.chip, supplies,
                                                             &ispGates.running(1));
        if (member.memory != nullptr) {
            member.memory(m_model->Memory());
        }
        if (member.project != 0) {
            m_model->Memory()[1] = member.project;
        }
        at10.Set(m_model.get(), member.address);
        at20.Set(m_model.get(), member.address);

        size_t index = 0;
        while (std::string(kSensorTableRows[index].name) != name) {
            index++;
        }
        i2cWires[0].ClearLog();
        r = Report();
        r.row = static_cast<uint32_t>(index);
        r.boardId = static_cast<uint32_t>(member.board);
        r.given++;
        r.bootLength = 0;
        if (member.boot != nullptr) {
            // The host's key and boot file, as the front sensors' own boot is given them.
            const std::vector<uint8_t> file = sensor_rig::FrontBootFile();
            ASSERT_LE(file.size(), sizeof r.boot);
            std::copy(member.chip->secureBoot->hostKey.begin(),
                      member.chip->secureBoot->hostKey.end(), r.bootKey);
            std::copy(file.begin(), file.end(), r.boot);
            r.bootLength = static_cast<uint32_t>(file.size());
        }
        Give(r);
        int configs = 0;
        for (;;) {
            ASSERT_TRUE(Next(r));
            ASSERT_NE(r.step, kSensorTableFailed)
                << "config " << r.config << " status " << r.status;
            if (r.step == kSensorTableDone) {
                break;
            }
            SCOPED_TRACE(r.config);
            if (r.step == kSensorTableFound) {
                ASSERT_NE(r.status, 1) << "no probe of the list answered";
                ASSERT_EQ(r.status, 0) << "the boot was refused";
                // The probes before it declined on finding no device at their address; no
                // transfer to the sensor failed.
                for (const sim::camera::I2cBus::Phase& phase : i2cWires[0].log()) {
                    EXPECT_TRUE(phase.acknowledged || phase.address != member.address)
                        << "a transfer to the sensor failed at " << phase.time;
                }
                ASSERT_GT(r.configCount, 0u);
            } else if (r.step == kSensorTableStreaming) {
                configs++;
                ASSERT_TRUE(Frames(3));
                // Within one line, and the rounding of the driver's frame time, a float of
                // microseconds.
                const double reported = r.frameTimeUs * 1000.0;
                EXPECT_NEAR(LastPeriod(), reported,
                            r.lineLength * 1e9 / r.pixelClock + reported * 1e-6)
                    << "frame period, ns";
            } else if (r.step == kSensorTableExposed) {
                SCOPED_TRACE(r.withLength != 0 ? "with the frame length" : "exposure alone");
                ASSERT_TRUE(Frames(3));
                const sim::camera::ImageSensor::Frame& frame = m_model->frames().back();
                EXPECT_EQ(uint64_t{frame.coarseLines} * r.lineLength + r.fine, r.exposure)
                    << "exposure";
                EXPECT_EQ(frame.analogGainCode, r.gainCode) << "gain";
            }
            r.taken = r.posted;
            Give(r);
        }
        EXPECT_EQ(configs, static_cast<int>(r.configCount));
        r.taken = r.posted;
        Give(r);
    }
}

SCENARIO_ON_BOTH_CORES(SensorTable);

}  // namespace
