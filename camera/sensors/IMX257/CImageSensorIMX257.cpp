#include "camera/sensors/IMX257/CImageSensorIMX257.h"

#include <cstring>

#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

namespace {

namespace reg {
constexpr uint16_t kChipId = 0x0000;
constexpr uint16_t kStream = 0x0100;
constexpr uint16_t kFirmwareVersion = 0x61C0;
constexpr uint16_t kFirmwareReady = 0x5A33;
constexpr uint16_t kRamControl = 0x7000;
constexpr uint16_t kRamData = 0x7100;
constexpr uint16_t kAuxAddress = 0x6180;
constexpr uint16_t kAuxReady = 0x6188;
constexpr uint16_t kTrained = 0x61A0;
}  // namespace reg

constexpr uint32_t kAuxMaxBytes = 16;
constexpr uint32_t kDpcdCapabilities = 0x00000;
constexpr uint32_t kDpcdLinkSettings = 0x00100;
constexpr uint32_t kDpcdTrainingPattern = 0x00102;
constexpr uint32_t kDpcdLaneStatus = 0x00202;
// Both lanes: clock recovery, channel equalisation and symbol lock.
constexpr uint8_t kTwoLanesTrained = 0x77;

}  // namespace

CImageSensor* CImageSensorIMX257::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData,
                                             uint8_t moduleConfig, uint64_t) {
    return IsAttached(bus, name, parent, moduleData, moduleConfig);
}

CImageSensor* CImageSensorIMX257::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t) {
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != imx257::kSensorId) {
        return nullptr;
    }
    const auto address = RegisterAddressBytes(reg::kChipId);
    uint8_t id[2] = {};
    if (bus->Read(kAddress, address.data(), address.size(), id, sizeof id, kBusTimeout) != 0) {
        bus->ErrorCountAdjust(-1);
        return nullptr;
    }
    if ((id[0] & 0x0F) != 2 || id[1] != 0x57) {
        return nullptr;
    }
    CImageSensor* sensor = new CImageSensorIMX257(name, parent, bus, moduleData);
    CLogger::Print("CImageSensorIMX257:is attached successfully.\n");
    return sensor;
}

CImageSensorIMX257::CImageSensorIMX257(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensor(name, parent, bus, kAddress, moduleData, false) {
    CLogger::Print("CImageSensorIMX257:start of constructor.\n");
    m_lineLength = 3760;
    m_frameLength = 2905;
    m_hdrRatio = 512;
    m_sifrRatio = 512;
    m_agileIndex = 0;
    m_configCount = 1;
    m_pixFreqCount = 1;
    m_streaming = false;
    m_sidebandDisable = 0;
    ModuleMemoryAllocate(2048);
    CLogger::Print("CImageSensorIMX257:end of constructor.\n");
}

CImageSensorIMX257::~CImageSensorIMX257() = default;

const sCImageSensorConfig* CImageSensorIMX257::ConfigGet(int config) const {
    CLogger::Print("CImageSensorIMX257::config get %zu \n", static_cast<size_t>(config));
    return &imx257::kConfig;
}

void CImageSensorIMX257::Write(uint16_t reg, uint8_t value) {
    m_bus->Write(kAddress, reg, value, kBusTimeout);
}

void CImageSensorIMX257::WriteList(SensorRegisterList list) {
    for (const sSensorRegister& r : list) {
        Write(r.address, r.value);
    }
}

int CImageSensorIMX257::ReadByte(uint16_t reg, uint8_t* value) {
    const auto address = RegisterAddressBytes(reg);
    return m_bus->Read(kAddress, address.data(), address.size(), value, 1, kBusTimeout);
}

int CImageSensorIMX257::Reset() {
    m_streaming = false;
    return 0;
}

int CImageSensorIMX257::Standby(bool) {
    Write(reg::kStream, 0);
    m_streaming = false;
    return 0;
}

int CImageSensorIMX257::StreamingStart() {
    m_streaming = true;
    Write(reg::kStream, 1);
    return 0;
}

int CImageSensorIMX257::StreamingStop() {
    Write(reg::kStream, 0);
    m_streaming = false;
    return 0;
}

int CImageSensorIMX257::TestPatternSet(uint32_t, bool) {
    m_bus->Trigger(false, static_cast<eDeviceI2CUpdateType>(0), 0);
    return 0;
}

void CImageSensorIMX257::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = kAddress;
    info->busSpeed = 400000;
    info->testPatternCount = 1;
    info->firstPixel = static_cast<eFEFirstPixelType>(1);
    info->maxAnalogGain = 2048;
    info->maxFrameTime = 1000000;
    info->module = m_moduleInfo;
    info->hostValueD = 384;
    info->hostValueE = 0;
}

// ---- Bring-up -----------------------------------------------------------------------------------

int CImageSensorIMX257::FullLinkTraining() {
    kfx::os::TaskDelay(100);
    Write(0x6000, 0x00);
    Write(0x6010, 0x00);
    Write(0x9E10, 0x01);
    FWUpgrade();
    Write(0x031C, 0x01);
    WriteList(imx257::kAccess);
    WriteList(imx257::kSetupAfterAccess);
    imx257v_setup_video_dimension(k1080p);
    imx257v_main_link_setup_sensor_streaming();
    WriteList(imx257::kTransmitter);

    // Every step runs; the answer is whether all of them went through and the link trained.
    bool failed = false;
    uint8_t capabilities[12] = {};
    if (imx257v_aux_read(kDpcdCapabilities, sizeof capabilities, capabilities) != 0) {
        CLogger::Print("*****imx257v: Failed in reading dpcd at addr: 0x%05x ", 0u);
        failed = true;
    } else {
        CLogger::Print("*****imx257v: Succeeded in reading dpcd %d bytes at addr 0x%05x:\t", 12,
                       0u);
        for (const uint8_t byte : capabilities) {
            CLogger::Print("0x%x \n", byte);
        }
    }
    CLogger::Print("    ->imx257v_setup_link_rate:\n");
    const uint8_t link[2] = {0x06, 0x82};  // 1.62 Gbit/s a lane, 2 lanes, enhanced framing
    failed |= imx257v_aux_write(kDpcdLinkSettings, sizeof link, link) != 0;
    failed |= imx257v_aux_read_link_training_status(true) != 0;
    CLogger::Print("    <-imx257v_setup_link_rate end\n");

    failed |= imx257v_setup_test_pattern(0x21) != 0;
    failed |= imx257v_setup_test_pattern(0x23) != 0;
    uint8_t status[6] = {};
    failed |= imx257v_aux_read_link_training_status(false, status) != 0;
    const bool trained = status[0] == kTwoLanesTrained;
    failed |= imx257v_setup_test_pattern(0) != 0;
    if (!trained) {
        CLogger::Print("imx257v: link not trained, lane status 0x%02x\n", status[0]);
    }
    return failed || !trained ? 1 : 0;
}

void CImageSensorIMX257::FWUpgrade() {
    kfx::os::TaskDelay(3);
    uint8_t version[4] = {};
    for (uint16_t k = 0; k < 4; k++) {
        if (ReadByte(static_cast<uint16_t>(reg::kFirmwareVersion + k), &version[k]) != 0) {
            version[k] = 0x0A;
        }
    }
    CLogger::Print("imx257v: updating sensor fw: %lu words\n",
                   static_cast<unsigned long>(imx257::kFirmware.size()));
    CLogger::Print("imx257v: current fw version: %02x-%02x-%02x-%02x\n", version[0], version[1],
                   version[2], version[3]);
    CLogger::Print("imx257v: polling for fw update ready ... \n");
    bool ready = false;
    for (uint32_t n = 0; n < kFirmwarePolls && !ready; n++) {
        uint8_t value = 0;
        ready = ReadByte(reg::kFirmwareReady, &value) == 0 && (value & 1) != 0;
    }
    CLogger::Print(ready ? " ready!\n" : " error!\n");
    Write(reg::kRamControl, 0x00);
    Write(reg::kRamControl + 1, 0x01);
    Write(reg::kRamControl + 2, 0x00);
    CLogger::Print("imx257v: updating Instruction RAM ...\n");
    Write(reg::kRamControl + 3, 0x00);
    CLogger::Print(".");
    for (const uint32_t word : imx257::kFirmware) {
        for (uint16_t k = 0; k < 4; k++) {
            Write(static_cast<uint16_t>(reg::kRamData + k),
                  static_cast<uint8_t>(word >> (8 * (3 - k))));
        }
    }
}

void CImageSensorIMX257::imx257v_setup_video_dimension(videoMode_e mode) {
    CLogger::Print(" imx257v_setup_video_dimension:\n");
    // There are five modes; any other is refused.
    if (mode >= imx257::kVideoModes.size()) {
        return;
    }
    const imx257::sVideoMode& m = imx257::kVideoModes[mode];
    CLogger::Print(" H:%d V:%d  L:%d  F:%d \n ", m.width, m.height, static_cast<int>(m.lineWord),
                   static_cast<int>(m.frameWord));
    Write(0x5430, static_cast<uint8_t>(m.height >> 8));
    Write(0x5431, static_cast<uint8_t>(m.height));
    Write(0x5432, static_cast<uint8_t>(m.width >> 8));
    Write(0x5433, static_cast<uint8_t>(m.width));
    Write(0x016A, 0xFC);
    Write(0x016B, 0x00);
    Write(0x0165, static_cast<uint8_t>(m.frameWord >> 16));
    Write(0x0166, static_cast<uint8_t>(m.frameWord >> 8));
    Write(0x0167, static_cast<uint8_t>(m.frameWord));
    imx257v_set_frame_timing_0();
    CLogger::Print(" imx257v_setup_video_dimension end\n");
}

void CImageSensorIMX257::imx257v_set_frame_timing_0() {
    CLogger::Print("    ->imx257v_set_frame_timing_0:\n");
    WriteList(imx257::kFrameTiming0);
    CLogger::Print("    <-imx257v_set_frame_timing_0 end\n");
}

void CImageSensorIMX257::imx257v_main_link_setup_sensor_streaming() {
    CLogger::Print("    ->imx257v_main_link_setup_sensor_streaming:\n");
    for (uint16_t r = 0x855C; r <= 0x856F; r++) {
        Write(r, 0x1F);
    }
    WriteList(imx257::kMainLink);
    CLogger::Print("    <-imx257v_main_link_setup_sensor_streaming end\n");
}

bool CImageSensorIMX257::AuxReady() {
    CLogger::Print("    ->imx257v_is_aux_ready end\n");
    uint8_t ready = 0;
    ReadByte(reg::kAuxReady, &ready);
    CLogger::Print("    <-imx257v_is_aux_ready end with %d\n", ready);
    if (ready == 0) {
        CLogger::Print("imx257v: aux is not ready!\n");
        return false;
    }
    return true;
}

sAuxBridge CImageSensorIMX257::Bridge() const {
    return {m_bus, kAddress, reg::kAuxAddress, kAuxMaxBytes, kBusTimeout, true};
}

int CImageSensorIMX257::imx257v_aux_read(uint32_t address, uint32_t count, uint8_t* destination) {
    CLogger::Print("    ->imx257v_aux_read end\n");
    if (count == 0 || count > kAuxMaxBytes || !AuxReady()) {
        return -1;
    }
    const sAuxAnswer answer =
        AuxTransfer(Bridge(), address, {destination, count}, false, kAuxPolls);
    // The sensor is expected to answer; one that does not within the polls has lost the request.
    if (!answer.finished) {
        CLogger::Print("imx257v: aux transaction did not finish\n");
        return -1;
    }
    CLogger::Print("imx257v: val1[0] = 0x%02x.\n", answer.status[0]);
    if (!answer.Done()) {
        CLogger::Print(
            "imx257v: AUX read starting at dpcd address 0x%05x failed,  status "
            "(0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n",
            static_cast<unsigned>(address), answer.status[0], answer.status[1], answer.status[2]);
        return -1;
    }
    CLogger::Print("    <-imx257v_aux_read end\n");
    return 0;
}

int CImageSensorIMX257::imx257v_aux_write(uint32_t address, uint32_t count, const uint8_t* source) {
    if (count == 0 || count > kAuxMaxBytes || !AuxReady()) {
        return -1;
    }
    // The bridge takes the bytes from its own registers; they are only read from here.
    const sAuxAnswer answer =
        AuxTransfer(Bridge(), address, {const_cast<uint8_t*>(source), count}, true, kAuxPolls);
    if (!answer.finished) {
        CLogger::Print("imx257v: aux transaction did not finish\n");
        return -1;
    }
    if (answer.Done()) {
        return 0;
    }
    CLogger::Print(
        "imx257v: AUX write %d bytes to dpcd address 0x%05x failed, status "
        "(0x6184-0x6186) --- 0x%02x, 0x%02x, 0x%02x.\n",
        static_cast<int>(count), static_cast<unsigned>(address), answer.status[0], answer.status[1],
        answer.status[2]);
    return -1;
}

int CImageSensorIMX257::imx257v_aux_read_link_training_status(bool print, uint8_t* status) {
    uint8_t bytes[6] = {};
    const int read = imx257v_aux_read(kDpcdLaneStatus, sizeof bytes, bytes);
    if (print) {
        if (read != 0) {
            CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", kDpcdLaneStatus);
        } else {
            CLogger::Print("Reading rx dpcd at addr(0x%05x):\t", kDpcdLaneStatus);
            for (const uint8_t byte : bytes) {
                CLogger::Print("0x%02x \n", byte);
            }
        }
    }
    if (status != nullptr) {
        std::memcpy(status, bytes, sizeof bytes);
    }
    return read;
}

int CImageSensorIMX257::imx257v_setup_test_pattern(uint8_t pattern) {
    CLogger::Print("    ->imx257v_setup_test_pattern:\n");
    CLogger::Print("imx257v: setup test pattern 0x%02x\n", pattern);
    int status = 0;
    if (pattern == 0x21) {
        const uint8_t lanes[5] = {0x21, 0, 0, 0, 0};
        status = imx257v_aux_write(kDpcdTrainingPattern, sizeof lanes, lanes);
        WriteList(imx257::kPattern1);
        status = FirstFailure({status, imx257v_aux_read_link_training_status(true)});
    } else if (pattern == 0x23) {
        const uint8_t lanes[5] = {0x23, 0x01, 0x01, 0x01, 0x01};
        status = imx257v_aux_write(kDpcdTrainingPattern, sizeof lanes, lanes);
        WriteList(imx257::kPattern3);
        status = FirstFailure({status, imx257v_aux_read_link_training_status(true)});
    } else if (pattern == 0) {
        WriteList(imx257::kPatternOff);
        const uint8_t off = 0;
        status = imx257v_aux_write(kDpcdTrainingPattern, 1, &off);
        status = FirstFailure({status, imx257v_aux_read_link_training_status(true)});
        Write(reg::kTrained, 0x01);
        Write(0x5A17, 0x80);
    }
    CLogger::Print("    <-imx257v_setup_test_pattern end\n");
    return status;
}
