// The timing table's sensors as the processor drives them: each row's sensor is found by walking
// the probe list that its board wires to its channel, on the ISP's first bus and pins, and every
// configuration streams with the timing its driver reports: the frame period within one line,
// and the exposure lines and gain code that the sensor latched are those of the driver's shutter
// and gain answers, through both exposure updates. The same rows run natively on the sensor rig.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "camera/bases/CImageSensor/tof_records.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "sim/host/shared_memory.h"
#include "tests/lumen/lumen_fixture.h"
#include "tests/lumen/sensors/program/sensor_table_program.h"
#include "tests/lumen/sensors/program/sensor_table_report.h"
#include "tests/lumen/sensors/program/sensor_table_rows.h"
#include "tests/lumen/sensors/secure_boot_cases.h"
#include "tests/lumen/sensors/sensor_members.h"

namespace {

// The rows of the members that stream, every one.
std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (const sensor_rig::sMember& member : sensor_rig::Streamed()) {
        EXPECT_NE(SensorTableRowFind(member.name), nullptr) << "no row names " << member.name;
        rows.push_back(member.name);
    }
    return rows;
}

// Hands each transfer to the sensor of the row being run, where it answers at this address.
// It counts the transfers that the row's sensor refused while it was powered: an unpowered sensor
// is no device at all, as a probe whose rails do not feed it finds.
class RowDevice final : public sim::camera::I2cDevice {
public:
    explicit RowDevice(uint8_t address) : m_address(address) {}
    void Set(sim::camera::I2cDevice* model, int address,
             const sim::camera::ImageSensor* sensor = nullptr) {
        if (address == m_address) {
            m_model = model;
            m_sensor = sensor;
        }
    }
    void Clear() {
        m_model = nullptr;
        m_sensor = nullptr;
        m_refusedPowered = 0;
    }
    bool Write(std::span<const uint8_t> bytes) override {
        return Counted(m_model != nullptr && m_model->Write(bytes));
    }
    bool Read(std::span<uint8_t> bytes) override {
        return Counted(m_model != nullptr && m_model->Read(bytes));
    }
    size_t RefusedWhilePowered() const { return m_refusedPowered; }

private:
    bool Counted(bool acknowledged) {
        if (!acknowledged && m_sensor != nullptr && m_sensor->Powered()) {
            m_refusedPowered++;
        }
        return acknowledged;
    }

    uint8_t m_address;
    sim::camera::I2cDevice* m_model = nullptr;
    const sim::camera::ImageSensor* m_sensor = nullptr;
    size_t m_refusedPowered = 0;
};

class SensorTable : public lumen_tests::Lumen {
protected:
    SensorTable() : Lumen("sensor_table", &sensor_table_native_entry) {}

    // Starts the program and answers its report's address; 0 when it never said.
    uint64_t Announced() {
        Start();
        return AnnouncedAddress(kSensorTableAnnouncement, sim::Milliseconds(4000));
    }
    sSensorTableReport Report() {
        return sim::host::SharedMemory(bus()).Read<sSensorTableReport>(m_at);
    }
    void Give(const sSensorTableReport& r) { sim::host::SharedMemory(bus()).Write(m_at, r); }
    // Puts the plan's operations and key in `r` and its files where the program keeps them.
    testing::AssertionResult Plan(sSensorTableReport& r, const sensor_rig::sBootPlan& plan) {
        if (plan.operations.size() > kSensorTableOperationsMax ||
            plan.files.size() > r.filesBytes) {
            return testing::AssertionFailure() << "the plan does not fit the program's report";
        }
        std::copy(plan.operations.begin(), plan.operations.end(), r.operations);
        r.operationCount = static_cast<uint32_t>(plan.operations.size());
        std::copy(plan.key.begin(), plan.key.end(), r.key);
        r.nonce = plan.nonce;
        if (!plan.files.empty()) {
            const std::span<uint8_t> files =
                sim::host::SharedMemory(bus()).Bytes(r.files, plan.files.size());
            std::copy(plan.files.begin(), plan.files.end(), files.begin());
        }
        return testing::AssertionSuccess();
    }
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
    // Lets the row's sensor run `frames` more frames, each within twice the driver's frame time
    // of `r` and a second.
    testing::AssertionResult Frames(size_t frames, const sSensorTableReport& r) {
        const size_t until = Count() + frames;
        const auto each = static_cast<sim::Time>(2 * r.frameTimeUs * 1000.0) + sim::Seconds(1);
        return RunUntil([&] { return Count() >= until; }, static_cast<sim::Time>(frames) * each);
    }
    size_t Count() const {
        return m_wiring != nullptr && m_wiring->frameCount != nullptr
                   ? m_wiring->frameCount(*m_model)
                   : m_model->frames().size();
    }
    // The start-to-start time of the last two frames, ns.
    double LastPeriod() const {
        if (m_wiring != nullptr && m_wiring->lastPeriod != nullptr) {
            return m_wiring->lastPeriod(*m_model);
        }
        const auto& frames = m_model->frames();
        return frames.size() < 2 ? 0.0
                                 : static_cast<double>(frames[frames.size() - 1].start -
                                                       frames[frames.size() - 2].start);
    }

    // The channel's pins: pads 1 to 4 its rails, pad 6 its shutdown line, clock output 1 its
    // clock; raised at once as the fake sensors' module is powered.
    sensor_rig::sPins Pins() {
        return {{&ispPads.output(1), &ispPads.output(2), &ispPads.output(3), &ispPads.output(4),
                 &ispPads.output(6)},
                &ispGates.running(1),
                [this] {
                    for (const unsigned pad : {1u, 2u, 3u, 4u, 6u}) {
                        ispPads.Write(4 * pad, 0x41);
                    }
                    ispGates.Write(sim::camera::IspClockGates::kStride, 0);
                }};
    }

    uint64_t m_at = 0;
    const sensor_rig::sWiring* m_wiring = nullptr;
    std::unique_ptr<sim::camera::ImageSensor> m_model;
};

TEST_P(SensorTable, EachRowStreamsEveryConfigurationWithTheTimingItsDriverReports) {
    m_at = Announced();
    ASSERT_NE(m_at, 0u);
    // Each address a member answers at hands its transfers to the row being run.
    std::map<uint8_t, std::unique_ptr<RowDevice>> devices;
    for (const sensor_rig::sMember& member : sensor_rig::Streamed()) {
        for (const int address :
             {member.address, member.wiring != nullptr && member.wiring->companion != nullptr
                                  ? int{member.wiring->companionAddress}
                                  : -1}) {
            if (address >= 0 && !devices.contains(static_cast<uint8_t>(address))) {
                auto device = std::make_unique<RowDevice>(static_cast<uint8_t>(address));
                i2cWires[0].Attach(static_cast<uint8_t>(address), *device);
                devices.emplace(static_cast<uint8_t>(address), std::move(device));
            }
        }
    }
    // The models of the rows run before stay, idle, for the pins that they watch.
    std::vector<std::unique_ptr<sim::camera::I2cDevice>> done;
    sSensorTableReport r = Report();
    ASSERT_EQ(r.marker, kSensorTableMarker);
    const std::vector<std::string> rows = Rows();
    ASSERT_FALSE(rows.empty());
    for (const std::string& name : rows) {
        SCOPED_TRACE(name);
        const sensor_rig::sMember& member = *sensor_rig::MemberFind(name);
        if (m_model) {
            done.push_back(std::move(m_model));
        }
        for (auto& [address, device] : devices) {
            device->Clear();
        }
        m_wiring = member.wiring;
        const sensor_rig::sPins pins = Pins();
        if (m_wiring != nullptr) {
            m_model = m_wiring->model(clock(), pins);
            if (m_wiring->companion != nullptr) {
                done.push_back(m_wiring->companion());
                devices.at(m_wiring->companionAddress)
                    ->Set(done.back().get(), m_wiring->companionAddress);
            }
        } else {
            std::vector<sim::Line*> supplies;
            for (size_t i = 0; i < pins.supplies.size(); i++) {
                if ((member.unfed >> i & 1) == 0) {
                    supplies.push_back(pins.supplies[i]);
                }
            }
            m_model = std::make_unique<sim::camera::ImageSensor>(clock(), *member.chip, supplies,
                                                                 pins.clock);
            if (member.memory != nullptr) {
                member.memory(m_model->Memory());
            }
            if (member.project != 0) {
                m_model->Memory()[1] = member.project;
            }
        }
        devices.at(static_cast<uint8_t>(member.address))
            ->Set(m_model.get(), member.address, m_model.get());

        size_t index = 0;
        while (std::string(kSensorTableRows[index].name) != name) {
            index++;
        }
        i2cWires[0].ClearLog();
        r = Report();
        r.row = static_cast<uint32_t>(index);
        r.boardId = static_cast<uint32_t>(member.board);
        r.given++;
        r.configure = 1;
        r.operationCount = 0;
        if (member.boot != nullptr) {
            // The host's key and boot file, as the front sensors' own boot is given them.
            const sensor_rig::sSecureSensor* secure = sensor_rig::SecureSensorFind(name);
            ASSERT_NE(secure, nullptr);
            ASSERT_TRUE(Plan(r, sensor_rig::HostBootPlan(*secure)));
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
            if (r.step == kSensorTableOperated) {
                ASSERT_EQ(r.status, 0) << "the boot was refused at operation " << r.op;
            }
            if (r.step == kSensorTableFound) {
                ASSERT_NE(r.status, 1) << "no probe of the list answered";
                ASSERT_EQ(r.status, 0) << "another entry answered";
                // The probes before it declined on finding no device at their address (or the
                // sensor unpowered, where their rails do not feed it); no transfer that reached
                // the powered sensor failed.
                EXPECT_EQ(devices.at(static_cast<uint8_t>(member.address))->RefusedWhilePowered(),
                          0u);
                ASSERT_GT(r.configCount, 0u);
            } else if (r.step == kSensorTableStreaming && r.timed == 0) {
                // Streamed, but with no timing of its own for the sensor to show.
                configs++;
                const double reported = r.frameTimeUs * 1000.0;
                ASSERT_TRUE(
                    RunFor(3 * std::max(m_model->FramePeriod(), static_cast<sim::Time>(reported))));
            } else if (r.step == kSensorTableStreaming) {
                configs++;
                ASSERT_TRUE(Frames(3, r));
                // Within one line, and the rounding of the driver's frame time, a float of
                // microseconds.
                const double reported = r.frameTimeUs * 1000.0;
                EXPECT_NEAR(LastPeriod(), reported,
                            r.lineLength * 1e9 / r.pixelClock + reported * 1e-6)
                    << "frame period, ns";
                if (m_wiring != nullptr && m_wiring->streamed != nullptr) {
                    const size_t from = Count();
                    ASSERT_TRUE(Frames(m_wiring->frames, r));
                    EXPECT_TRUE(m_wiring->streamed(*m_model, from, r.health));
                }
            } else if (r.step == kSensorTableExposed) {
                SCOPED_TRACE(r.withLength != 0 ? "with the frame length" : "exposure alone");
                ASSERT_TRUE(Frames(3, r));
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

// The secure-boot cases of the sensor rig, as the host gives them to the processor: the part is
// found on its row's list and channel, each step is answered as the case says, and the host reads
// the pins that feed the part once the last is posted: a refusal leaves the sensor unbooted,
// unpowered and each of them low; the host's key and file boot it.
TEST_P(SensorTable, SecureBootCasesAnswerEachStepAndARefusalLeavesTheSensorOff) {
    m_at = Announced();
    ASSERT_NE(m_at, 0u);
    std::map<uint8_t, std::unique_ptr<RowDevice>> devices;
    for (const sensor_rig::sBootCase& c : sensor_rig::BootCases()) {
        const auto address = static_cast<uint8_t>(c.sensor->address);
        if (!devices.contains(address)) {
            devices.emplace(address, std::make_unique<RowDevice>(address));
            i2cWires[0].Attach(address, *devices.at(address));
        }
    }
    std::vector<std::unique_ptr<sim::camera::ImageSensor>> done;
    sSensorTableReport r = Report();
    ASSERT_EQ(r.marker, kSensorTableMarker);
    for (const sensor_rig::sBootCase& c : sensor_rig::BootCases()) {
        SCOPED_TRACE(testing::PrintToString(c));
        const sSensorTableRow* row = SensorTableRowFind(c.sensor->row);
        ASSERT_NE(row, nullptr);
        if (m_model) {
            done.push_back(std::move(m_model));
        }
        for (auto& [at, device] : devices) {
            device->Clear();
        }
        const sensor_rig::sPins pins = Pins();
        const std::vector<sim::Line*> lines = sensor_rig::FedLines(*c.sensor, pins);
        m_model = c.sensor->model(clock(), pins, c.provisioned);
        devices.at(static_cast<uint8_t>(c.sensor->address))->Set(m_model.get(), c.sensor->address);

        r = Report();
        r.row = static_cast<uint32_t>(row - kSensorTableRows);
        r.boardId = 'Q';
        r.given++;
        r.configure = 0;
        ASSERT_TRUE(Plan(r, sensor_rig::BootPlan(*c.sensor, c.steps)));
        Give(r);
        size_t step = 0;
        for (;;) {
            ASSERT_TRUE(Next(r));
            ASSERT_NE(r.step, kSensorTableFailed) << "status " << r.status;
            if (r.step == kSensorTableDone) {
                break;
            }
            if (r.step == kSensorTableFound) {
                ASSERT_EQ(r.status, 0) << "the row's probe did not answer";
            } else if (r.step == kSensorTableOperated) {
                ASSERT_LT(step, c.steps.size());
                EXPECT_EQ(r.op, step);
                EXPECT_EQ(r.status, c.steps[step].status) << "step " << step;
                if (++step == c.steps.size()) {
                    EXPECT_TRUE(sensor_rig::BootEnd(c, *m_model, lines));
                }
            }
            r.taken = r.posted;
            Give(r);
        }
        EXPECT_EQ(step, c.steps.size());
        r.taken = r.posted;
        Give(r);
    }
}

// The depth module's transmitter banks are written with the engine's CRC-16: a set-up whose first
// bank commit reaches the sensor corrupted is answered with that bank refused (2) and, with it, no
// sequence set (1); configured and set up again, the module takes every bank.
TEST_P(SensorTable, ACorruptedBankCommitIsRefusedAndTheNextSetUpTakesEveryBank) {
    m_at = Announced();
    ASSERT_NE(m_at, 0u);
    const sensor_rig::sMember& member = *sensor_rig::MemberFind("imx590");
    m_wiring = member.wiring;
    m_model = m_wiring->model(clock(), Pins());
    auto* tof = static_cast<sim::camera::TofSensor*>(m_model.get());
    RowDevice sensor(static_cast<uint8_t>(member.address));
    sensor.Set(m_model.get(), member.address);
    i2cWires[0].Attach(static_cast<uint8_t>(member.address), sensor);
    const std::unique_ptr<sim::camera::I2cDevice> memory = m_wiring->companion();
    i2cWires[0].Attach(m_wiring->companionAddress, *memory);

    sSensorTableReport r = Report();
    r.row = static_cast<uint32_t>(SensorTableRowFind("imx590") - kSensorTableRows);
    r.boardId = static_cast<uint32_t>(member.board);
    r.given++;
    r.configure = 0;
    const sSensorTableOperation operations[] = {{kSensorTableConfigure, 4, 0},
                                                {kSensorTableSetUp, 0, 0},
                                                {kSensorTableConfigure, 4, 0},
                                                {kSensorTableSetUp, 0, 0}};
    // The set-up's answer: a refused bank (2) and with it no sequence (1).
    const int answers[] = {0, 2 + 1, 0, 0};
    std::copy(std::begin(operations), std::end(operations), r.operations);
    r.operationCount = static_cast<uint32_t>(std::size(operations));
    Give(r);
    size_t step = 0;
    for (;;) {
        ASSERT_TRUE(Next(r));
        if (r.step == kSensorTableDone) {
            break;
        }
        if (r.step == kSensorTableFound) {
            ASSERT_EQ(r.status, 0);
        } else if (r.step == kSensorTableOperated) {
            ASSERT_LT(step, std::size(answers));
            EXPECT_EQ(r.status, answers[step]) << "operation " << step;
            if (step == 0) {
                // The next commit, the first bank's, sees a byte flipped on its way.
                tof->CorruptNextCommit();
            }
            step++;
        }
        r.taken = r.posted;
        Give(r);
    }
    EXPECT_EQ(step, std::size(answers));
    for (uint8_t b = 0; b < 4; b++) {
        const sCIspTofBankConfig bank = SensorTableTofBank(b);
        EXPECT_EQ(std::memcmp(tof->Bank(b).data(), &bank, sizeof bank), 0) << "bank " << int{b};
    }
}

// The module memory as the processor reads it from sensors that keep one behind a paged window
// (the IMX343's kind and the IMX314): 128 bytes from byte 64, pages 1 and 2, are what the module
// holds.
TEST_P(SensorTable, ModuleMemoryPagesAreReadAsTheModuleHoldsThem) {
    m_at = Announced();
    ASSERT_NE(m_at, 0u);
    constexpr uint32_t kAt = 64;
    constexpr uint32_t kLength = 128;
    std::vector<std::unique_ptr<sim::camera::I2cDevice>> done;
    std::map<uint8_t, std::unique_ptr<RowDevice>> devices;
    for (const char* name : {"imx343", "imx403", "imx405", "imx505", "imx353", "imx314"}) {
        SCOPED_TRACE(name);
        const sensor_rig::sMember& member = *sensor_rig::MemberFind(name);
        if (m_model) {
            done.push_back(std::move(m_model));
        }
        const sensor_rig::sPins pins = Pins();
        m_wiring = member.wiring;
        ASSERT_TRUE(m_wiring == nullptr || m_wiring->companion == nullptr)
            << "its memory is its own";
        m_model = m_wiring != nullptr ? m_wiring->model(clock(), pins)
                                      : std::make_unique<sim::camera::ImageSensor>(
                                            clock(), *member.chip, pins.supplies, pins.clock);
        if (member.memory != nullptr) {
            member.memory(m_model->Memory());
        }
        if (member.project != 0) {
            m_model->Memory()[1] = member.project;
        }
        const auto address = static_cast<uint8_t>(member.address);
        if (!devices.contains(address)) {
            devices.emplace(address, std::make_unique<RowDevice>(address));
            i2cWires[0].Attach(address, *devices.at(address));
        }
        for (auto& [at, device] : devices) {
            device->Clear();
        }
        devices.at(address)->Set(m_model.get(), member.address, m_model.get());

        sSensorTableReport r = Report();
        r.row = static_cast<uint32_t>(SensorTableRowFind(name) - kSensorTableRows);
        r.boardId = static_cast<uint32_t>(member.board);
        r.given++;
        r.configure = 0;
        r.operations[0] = {kSensorTableMemory, kAt, kLength};
        r.operationCount = 1;
        Give(r);
        bool read = false;
        for (;;) {
            ASSERT_TRUE(Next(r));
            if (r.step == kSensorTableDone) {
                break;
            }
            if (r.step == kSensorTableFound) {
                ASSERT_EQ(r.status, 0);
                // Found: the module now holds bytes of its own at each place.
                std::span<uint8_t> memory = m_model->Memory();
                for (uint32_t k = kAt; k < kAt + kLength; k++) {
                    memory[k] = static_cast<uint8_t>(k * 7 + 3);
                }
            } else if (r.step == kSensorTableOperated) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(r.memoryBytes, kLength);
                const std::span<uint8_t> got =
                    sim::host::SharedMemory(bus()).Bytes(r.files, kLength);
                EXPECT_TRUE(std::equal(got.begin(), got.end(), m_model->Memory().begin() + kAt));
                read = true;
            }
            r.taken = r.posted;
            Give(r);
        }
        EXPECT_TRUE(read);
        r.taken = r.posted;
        Give(r);
    }
}

SCENARIO_ON_BOTH_CORES(SensorTable);

}  // namespace
