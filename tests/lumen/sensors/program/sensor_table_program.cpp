#include "tests/lumen/sensors/program/sensor_table_program.h"

#include <algorithm>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/drivers/GPIO/CGPIODriverISP.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/sensor_lists.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "tests/lumen/sensors/program/sensor_table_report.h"
#include "tests/lumen/sensors/program/sensor_table_rows.h"

namespace {

// The ISP's first I2C controller, on interrupt line 0.
constexpr uint64_t kBusBase = 0x2'2BAF'0000;

// The sensor's channel on the ISP's own pins: pins 5 to 8 (pads 1 to 4) its rails, pin 1 (clock
// gate 1) its clock and pin 10 (pad 6) its shutdown line. The board's platform lines 35 and 36
// exist and drive nothing. The board's identifier and platform are the row's.
class TableBoard final : public CSensorBoard {
public:
    explicit TableBoard(CGPIODriverISP& gpio) : m_gpio(gpio) { instance = this; }
    ~TableBoard() override { instance = nullptr; }

    bool GpioSet(uint32_t gpio, bool level) override {
        if (GpioExists(gpio)) {
            return true;
        }
        return gpio != 0 && m_gpio.GpioSet(gpio, level) == 1;
    }
    bool PowerRailGet(uint64_t channel, uint32_t kind, sPowerRailInfo* rails) override {
        if (channel != 0 || kind != 0) {
            return false;
        }
        *rails = {};
        rails->avdd = 5;
        rails->avdd2 = 6;
        rails->dvdd = 7;
        rails->supply4 = 8;
        rails->clock = 1;
        rails->shutdown = 10;
        return true;
    }
    uint16_t LpdpOutputLevelGet(uint64_t) const override { return 300; }
    uint32_t LpdpLaneSwapGet(uint64_t) const override { return 0; }
    uint32_t BoardIdGet() const override { return m_id; }
    void IdSet(uint32_t id) { m_id = id; }
    uint32_t SensorPlatformIdGet() const override { return m_platform; }
    void PlatformSet(uint32_t platform) { m_platform = platform; }
    // The fake sensors' bus: the one their model answers on, while they are looked for.
    CSMBusController* PlaceholderBusGet() const override { return m_placeholder; }
    void PlaceholderSet(CSMBusController* bus) { m_placeholder = bus; }
    bool GpioExists(uint32_t gpio) const override { return gpio == 35 || gpio == 36; }

private:
    CGPIODriverISP& m_gpio;
    uint32_t m_id = 'Q';
    uint32_t m_platform = 0;
    CSMBusController* m_placeholder = nullptr;
};

uint32_t Load(const uint32_t& word) {
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

// Posts the report's step and waits until the host has taken it.
void Post(sSensorTableReport& r, eSensorTableStep step) {
    r.step = step;
    __atomic_store_n(&r.posted, r.posted + 1, __ATOMIC_RELEASE);
    while (Load(r.taken) != r.posted) {
        kfx::os::TaskDelay(1);
    }
}

void Fail(sSensorTableReport& r, int config, int status) {
    r.config = config;
    r.status = status;
    Post(r, kSensorTableFailed);
}

void Run(sSensorTableReport& r, const sSensorTableRow& row, CSMBusController& bus,
         TableBoard& board, uint8_t* files, size_t filesBytes) {
    int entry = -1;
    board.PlaceholderSet(row.list == nullptr ? &bus : nullptr);
    CImageSensor* sensor = SensorTableFind(row, bus, &entry);
    board.PlaceholderSet(nullptr);
    r.entry = entry;
    if (sensor == nullptr) {
        r.status = 1;
        Post(r, kSensorTableFound);
        return;
    }
    r.status = row.entry >= 0 && entry != row.entry ? 3 : 0;
    r.configCount = static_cast<uint32_t>(sensor->ConfigCountGet());
    Post(r, kSensorTableFound);
    if (r.status != 0) {
        delete sensor;
        return;
    }
    // The host's operations, each answer posted, a refused one as well; the configurations
    // follow only where the host asks and every operation was taken.
    const uint32_t count = Load(r.operationCount);
    bool taken = count <= kSensorTableOperationsMax;
    for (uint32_t i = 0; count <= kSensorTableOperationsMax && i < count; i++) {
        const sSensorTableOperation operation = r.operations[i];
        r.op = i;
        if (operation.kind == kSensorTableSetUp) {
            r.status = row.configured != nullptr ? row.configured(*sensor) : 0;
        } else if (operation.kind == kSensorTableMemory) {
            const uint32_t length = std::min<uint32_t>(operation.length, filesBytes);
            r.status = sensor->NVMDataLoadFromSensor(operation.at, length);
            r.memoryBytes =
                r.status == 0 ? sensor->NVMDataGet(operation.at, files, length, false) : 0;
        } else {
            r.status = SensorTableOperate(*sensor, operation, r.key, r.nonce, files, filesBytes);
        }
        taken = taken && (operation.kind == kSensorTableKeyGet || r.status == 0);
        Post(r, kSensorTableOperated);
    }
    if (!taken || Load(r.configure) == 0) {
        delete sensor;
        return;
    }
    sensor->ModuleInfoGet();
    r.configCount = static_cast<uint32_t>(sensor->ConfigCountGet());
    for (int config = 0; config < static_cast<int>(r.configCount); config++) {
        r.config = config;
        int status = sensor->ConfigSet(config);
        if (status == 0 && row.configured != nullptr) {
            status = row.configured(*sensor);
        }
        if (status != 0) {
            Fail(r, config, status);
            break;
        }
        const sCImageSensorConfig& entry = *sensor->ConfigGet(config);
        // Streaming at the configuration's frame length, which a shared register list may not
        // set.
        status = sensor->StreamingStart();
        status = status != 0 ? status : SensorTableFrameLengthSet(row, *sensor, entry.frameLength);
        if (status != 0) {
            Fail(r, config, status);
            break;
        }
        r.frameTimeUs = sensor->FrameTimeGet();
        r.lineLength = entry.lineLength;
        r.pixelClock = entry.pixelClock;
        r.timed = row.timed == nullptr || row.timed(config) ? 1 : 0;
        r.health = row.health ? sensor->ValidateConfig() : 0;
        Post(r, kSensorTableStreaming);
        if (r.timed == 0 || !row.exposed) {
            sensor->StreamingStop();
            continue;
        }

        const uint32_t fine = sensor->FineIntegrationGet(config);
        uint16_t gain = 0x1A0;
        r.gainCode = sensor->SensorAnalogGainQuery(gain);
        status = sensor->AnalogGainUpdate(0x1A0);
        for (const bool withLength : {false, true}) {
            const uint32_t lines =
                withLength ? sensor->TotalVGet() * 3 / 4 : sensor->TotalVGet() / 4;
            const uint32_t exposure =
                sensor->SensorShutterValueQuery(fine + lines * entry.lineLength);
            status = status != 0  ? status
                     : withLength ? sensor->ExposureWithTotalVUpdate(sensor->TotalVGet(), exposure)
                                  : sensor->ExposureUpdate(exposure);
            if (status != 0) {
                break;
            }
            r.exposure = exposure;
            r.fine = fine;
            r.withLength = withLength ? 1 : 0;
            Post(r, kSensorTableExposed);
        }
        sensor->StreamingStop();
        if (status != 0) {
            Fail(r, config, status);
            break;
        }
    }
    delete sensor;
}

void SensorTableTask() {
    auto* r = static_cast<sSensorTableReport*>(_kfxCalloc(1, sizeof(sSensorTableReport)));
    if (r == nullptr) {
        CLogger::Print("SENSOR TABLE: no memory for the report\n");
        CTaskPool::instance->Terminate(0);
    }
    // The host's boot files, written where the report says before it names the row.
    auto* files = static_cast<uint8_t*>(_kfxCalloc(1, kSensorTableFilesBytes));
    if (files == nullptr) {
        CLogger::Print("SENSOR TABLE: no memory for the boot files\n");
        CTaskPool::instance->Terminate(0);
    }
    r->files = reinterpret_cast<uintptr_t>(files);
    r->filesBytes = kSensorTableFilesBytes;
    r->marker = kSensorTableMarker;
    CLogger::Print("%s%#lx\n", kSensorTableAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    auto* gpio = new CGPIODriverISP("ISPGPIO", nullptr);
    auto* board = new TableBoard(*gpio);
    auto* bus = new CSMBusController("Smb0", nullptr, RegisterBlock(kBusBase), 0);
    bus->SetSMBRegisters(0, false);
    for (uint32_t done = 0;; done++) {
        while (Load(r->given) == done) {
            kfx::os::TaskDelay(1);
        }
        const uint32_t row = Load(r->row);
        if (row >= kSensorTableRowCount) {
            Fail(*r, -1, 1);
            continue;
        }
        board->IdSet(Load(r->boardId));
        r->step = kSensorTableWaiting;
        r->config = 0;
        r->status = 0;
        r->configCount = 0;
        r->op = 0;
        board->PlatformSet(kSensorTableRows[row].platform);
        Run(*r, kSensorTableRows[row], *bus, *board, files, kSensorTableFilesBytes);
        Post(*r, kSensorTableDone);
    }
}

}  // namespace

extern "C" int sensor_table_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 8192, &SensorTableTask, nullptr, true);
    environment->Idle();
    return 0;
}
