#include "camera/sensors/IMX356A/CImageSensorIMX356A.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/records/power_rail.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/data/lsc_grid.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = imx343_family::reg;

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr uint32_t kProjectByte = 52;

}  // namespace

CImageSensor* CImageSensorIMX356A::IsAttached(CSMBusController* bus, const char* name,
                                              CObject* parent,
                                              const sSensorModuleDeviceData* moduleData, uint8_t,
                                              uint64_t channel) {
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails);
    }
    CLogger::Print("IMX356A: %s: Line:%d\n", "IsAttached", 96);
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        // Another module: the rails go back as the probe found them.
        PowerOffSequence(rails);
        return nullptr;
    }
    CLogger::Print("IMX356A: %s: Line:%d\n", "IsAttached", 113);
    const auto address = RegisterAddressBytes(reg::kChipId);
    uint8_t id[2] = {};
    // The first read after power-up wakes the chip; the second answers. An absent sensor is no
    // bus fault.
    if (bus->Read(kAddress, address.data(), address.size(), id, sizeof(id), kWait) != 0) {
        bus->ErrorCountAdjust(-1);
    }
    if (bus->Read(kAddress, address.data(), address.size(), id, sizeof(id), kWait) != 0) {
        bus->ErrorCountAdjust(-1);
        PowerOffSequence(rails);
        return nullptr;
    }
    if (id[0] != 0x03 || (id[1] != 0x56 && id[1] != 0x53)) {
        // Another chip: the rails go back as the probe found them.
        PowerOffSequence(rails);
        return nullptr;
    }
    auto* sensor = Adopt(new CImageSensorIMX356A(name, parent, bus, moduleData), channel, rails);
    if (sensor == nullptr) {
        return nullptr;
    }
    uint8_t project = 0;
    sensor->NVMReadByteFromSensor(kProjectByte, &project);
    CLogger::Print("IMX356A: CAMPROJ : 0x%x sensor rev 0x%x\n", project, (project >> 2) & 0x7);
    return sensor;
}

CImageSensorIMX356A::CImageSensorIMX356A(const char* name, CObject* parent, CSMBusController* bus,
                                         const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX356(name, parent, bus, moduleData, imx356a::kModel) {}

int CImageSensorIMX356A::PowerOnSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx356a::kPowerUp, rails);
}

int CImageSensorIMX356A::PowerOffSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx356a::kPowerDown, rails);
}

void CImageSensorIMX356A::InputClockFreqSet() {
    CLogger::Print("%s IMX356A: running at 24mHz\n", "InputClockFreqSet");
    RegOneWordUpdate(reg::kClockInput, 0x1800);
    RegOneByteUpdate(reg::kPllMultiplier, 2);
}

int CImageSensorIMX356A::InitSettingsSet(uint32_t list) {
    Reset();
    if (list >= imx356::kConfigCount) {
        return 1;
    }
    const bool choice1 = m_pixFreqIndex == 1;
    const imx356a::sFabLists* lists = nullptr;
    switch (m_fabId) {
    case 0:
        lists = choice1 ? &imx356a::sSensorRegCfgZJN_Ptrs : &imx356a::sSensorRegCfgZJN_198_Ptrs;
        break;
    case 2:
        lists = choice1 ? &imx356a::sSensorRegCfgZJD_Ptrs : &imx356a::sSensorRegCfgZJD_198_Ptrs;
        break;
    case 3:
        lists = choice1 ? &imx356a::sSensorRegCfgZJY_Ptrs : &imx356a::sSensorRegCfgZJY_198_Ptrs;
        break;
    default:
        break;
    }
    int sent;
    if (lists != nullptr) {
        sent = FirstFailure({sendSensorConfig(lists->common), sendSensorConfig(lists->rows[list])});
        const uint32_t version = lists->version;
        CLogger::Print(lists->message, ConfigurationCode(), version >> 16, (version >> 8) & 0xFF,
                       version & 0xFF, static_cast<int>(list));
        if (m_fabId == 2) {
            sent = FirstFailure({sent, sendSensorConfig(imx356a::sSensorRegCfgZJD_PSRR_Ptrs)});
        }
    } else {
        // A fab without lists leaves the sensor unprogrammed: no frames it sends are right.
        KFX_ERROR(choice1 ? "%s ERROR: Unknown Sensor FAB ID: 0x%x \n"
                          : "%s ERROR: 198 Unknown Sensor FAB ID: 0x%x \n",
                  Name(), m_fabId);
        sent = 1;
    }
    return FirstFailure({sent, LinkAndReadBack(list)});
}

void CImageSensorIMX356A::ModuleCalibrationLoad() {
    m_sensorRevision = std::max<uint8_t>(m_sensorRevision, 2);
    CLogger::Print("IMX%x %s\n", kChipId, "ModuleInfoGet");
    // The records are the module's only layout.
    RecordCalibrationLoad(kChipId);
    FixedCalibrationSet(nullptr);
    m_pixFreqCount = 2;
    if (m_recordLayout && m_recordCalibration) {
        ModuleInfoGet_New();
    }
    m_moduleInfo.process = 5;
    CLogger::Print("IMX356A:colorFilterType = %d process = %d\n", 0, 5);
    uint8_t revision = 0;
    if (m_recordCalibration && m_recordCalibration->GetLSCRevision(&revision) == kCalOk) {
        m_lscRevision = revision & 0x1F;
    }
    m_moduleInfo.lscRevision = m_lscRevision;
}

void CImageSensorIMX356A::LoadDefectTable(uint16_t first, uint16_t, uint16_t columnOffset,
                                          uint16_t rowOffset) {
    bool whole = Imx356aDefectsDecode(ModuleMemory(), first, columnOffset, rowOffset, &m_defects);
    // The isolated defects found in D50 light and in the dark come with the records; a list holds
    // six, whatever count the record claims.
    if (const CNVMParserDualCamera* records = RecordCalibration()) {
        std::array<uint8_t, kHermitDefectListSize> list{};
        for (const bool dark : {false, true}) {
            const uint32_t claimed =
                dark ? records->GetDarkHermitDefectCount() : records->GetD50HermitDefectCount();
            const uint32_t count = std::min(claimed, imx356a::kHermitDefectsMax);
            const bool copied =
                dark ? records->GetDarkHermitDefecList(list) : records->GetD50HermitDefecList(list);
            if (count != 0 && copied) {
                whole = HermitDefectsAdd(list, count, columnOffset, rowOffset, &m_defects) &&
                        claimed == count && whole;
            }
        }
        m_defects.Sort();
    }
    DefectsAdopt(whole);
}

void CImageSensorIMX356A::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                              uint16_t* size) const {
    const bool later = m_lscRevision >= 2;
    *columns = later ? lsc_grid::kColumns17.size() : lsc_grid::kColumns15.size();
    *rows = later ? lsc_grid::kRows13.size() : lsc_grid::kRows11.size();
    *size = later ? 884 : 660;
}

void CImageSensorIMX356A::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    PerModuleLSCInfoGet(&columns, &rows, &size);
    if (x != nullptr && y != nullptr) {
        if (m_lscRevision >= 2) {
            std::ranges::copy(lsc_grid::kColumns17, x);
            std::ranges::copy(lsc_grid::kRows13, y);
        } else {
            std::ranges::copy(lsc_grid::kColumns15, x);
            std::ranges::copy(lsc_grid::kRows11, y);
        }
    }
    *valid = m_recordLayout && m_recordCalibration && table != nullptr &&
                     m_recordCalibration->GetLSC({table, size})
                 ? 1
                 : 0;
}
