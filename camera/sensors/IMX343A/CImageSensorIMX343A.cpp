/*
 * Drives the IMX343 on XQ modules by building on the IMX343 driver and replacing what differs:
 * module gating, window geometry, phase-pixel calibration and quiet times. IsAttached probes the
 * chip and creates the driver. InitSettingsSet sends the register lists and reads back the start
 * row in m_readoutStart, which ComputeQuietTime subtracts from the last readout end, so quiet
 * times computed before it rest on an older start row. ComputeQuietTime marks its result as
 * pending, and UpdateQuietTime delivers it.
 */
#include "camera/sensors/IMX343A/CImageSensorIMX343A.h"

#include <algorithm>
#include <tuple>

#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

// The XQ modules' project byte: 0x19, or 0x0E in the fixed layout too.
constexpr uint8_t kXqProject = 0x19;
constexpr uint8_t kXqProjectFixed = 0x0E;

}  // namespace

CImageSensor* CImageSensorIMX343A::IsAttached(CSMBusController* bus, const char* name,
                                              CObject* parent,
                                              const sSensorModuleDeviceData* moduleData, uint8_t,
                                              uint64_t channel) {
    // Module data that is null or has sensorId 0 does not restrict the probe; only a non-zero id
    // of another sensor ends the search before the bus is touched.
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    sPowerRailInfo rails{};
    uint16_t id = 0;
    if (!ChipProbe(bus, channel, kChipId, rails, kAddress, &id)) {
        // The id that the probe handed back is printed as two bytes: 0x0343 appears as 0x3 0x43.
        CLogger::Print("343A detect failed: 0x%x 0x%x\n", id >> 8, id & 0xFF);
        return nullptr;
    }
    CLogger::Print("*** Identified IMX343A\n");
    return Adopt(new CImageSensorIMX343A(name, parent, bus, moduleData), channel, rails);
}

CImageSensorIMX343A::CImageSensorIMX343A(const char* name, CObject* parent, CSMBusController* bus,
                                         const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX343(name, parent, bus, moduleData, imx343a::kModel) {}

int CImageSensorIMX343A::InitSettingsSet(uint32_t list) {
    const uint8_t project = ModuleByte(1, 34);
    // 0x19 counts in both layouts, but 0x0E only in the fixed one: a module with the record layout
    // and 0x0E is refused.
    const bool xq = project == kXqProject || (!m_recordLayout && project == kXqProjectFixed);
    if (xq) {
        const int status = CImageSensorIMX343::InitSettingsSet(list);
        uint32_t start = 0;
        // The start row is read back after the lists because they determine it. A failed read
        // keeps the earlier value and does not change the status returned.
        if (RegRead(imx343_family::reg::kReadoutStart, 2, &start) == 0) {
            m_readoutStart = start;
        }
        return status;
    }
    Reset();
    if (DbgLevelGet() > 9) {
        KFX_ERROR("Invalid module ID for IMX343A\n");
    }
    LinkRateAndReadBack(&m_readoutStart);
    // Unprogrammed, the sensor streams nothing the capture can use.
    return 1;
}

int CImageSensorIMX343A::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                              uint32_t* count, sCIspStaticDPCData* records) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const imx343::sReadoutPosition& p = imx343a::kReadoutPositions[static_cast<size_t>(config)];
    const sCImageSensorConfig& c = *ConfigGet(config);
    // The geometry goes in with rows before columns in each pair: first row and column, crop y and
    // x, height and width. Swapping a pair would still compile and would misplace the defects.
    return DefectTableFill(
        {p.firstRow, p.firstColumn, p.cropY, p.cropX, c.height, c.width, c.IsBinnedBothWays()},
        info, count, records);
}

// Any output pointer may be null. The config argument is ignored in favour of the current
// configuration. A decimation of 0 gives size 0 instead of a division by zero, and the division
// rounds down: width 4032 at decimation 10 gives 403.
void CImageSensorIMX343A::ThumbnailGet(int, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                                       size_t* height) const {
    if (horizontal != nullptr) {
        *horizontal = m_thumbnailH;
    }
    if (vertical != nullptr) {
        *vertical = m_thumbnailV;
    }
    const sCImageSensorConfig& entry = CurrentConfig();
    if (width != nullptr) {
        *width = m_thumbnailH == 0 ? 0 : entry.width / m_thumbnailH;
    }
    if (height != nullptr) {
        *height = m_thumbnailV == 0 ? 0 : entry.height / m_thumbnailV;
    }
}

// The status is that of the IMX343's part alone; the outcome of decoding the phase-pixel blocks
// does not alter it. A record layout with neither parser present decodes nothing.
int CImageSensorIMX343A::ModuleInfoGet() {
    const int status = CImageSensorIMX343::ModuleInfoGet();
    // A record layout keeps the phase-pixel blocks in a record, of the dual-camera parser when
    // there is one; the fixed layout at set places. A memory too small for a block hands over
    // what it has, which the decoder refuses.
    const CNVMParserDualCamera* records = RecordCalibration();
    const CNVMParserV1* fixed = FixedCalibration();
    if (m_recordLayout && records) {
        m_phasePixels.Decode(records->GetPhasePixelGainMap(), records->GetPhasePixelXtalk());
    } else if (m_recordLayout && fixed) {
        m_phasePixels.Decode(fixed->GetPhasePixelGainMap(), fixed->GetPhasePixelXtalk());
    } else if (!m_recordLayout) {
        constexpr size_t kGainMapOffset = 0x7C0;
        constexpr size_t kXtalkOffset = 0x900;
        const std::span<const uint8_t> memory = ModuleMemory();
        const auto block = [&memory](size_t offset, size_t size) {
            // The offset is checked first because subspan with an offset past the end is
            // undefined. With 0x880 bytes of memory, the gain map gets at most 0xC0 bytes and the
            // crosstalk block is empty.
            return offset >= memory.size()
                       ? std::span<const uint8_t>{}
                       : memory.subspan(offset, std::min(size, memory.size() - offset));
        };
        const PDAF::SensorUnit::BlockSizes format = m_phasePixels.Format();
        m_phasePixels.Decode(block(kGainMapOffset, format.gain), block(kXtalkOffset, format.xtalk));
    }
    return status;
}

void CImageSensorIMX343A::PDAFInfoGet(int config, PDAF::Sensor* sensor) const {
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < imx343a::kConfigCount);
    CImageSensor::PDAFInfoGet(config, sensor);
    m_phasePixels.Fill(*sensor);
    const sCImageSensorConfig& entry = imx343a::kConfigs[imx343::kTableC][size_t(config)];
    const imx343::sReadoutPosition& p = imx343a::kReadoutPositions[static_cast<size_t>(config)];
    sensor->binningX = entry.binW + 1;
    sensor->binningY = entry.binH + 1;
    // Crops count output pixels, so they are scaled by the binning before the array position is
    // added: first column 100, cropX 8 and binW 1 (binning 2) give 100 + 8 * 2 = 116.
    sensor->windowX = p.firstColumn + p.cropX * sensor->binningX;
    sensor->windowY = p.firstRow + p.cropY * sensor->binningY;
    sensor->windowWidth = entry.width * sensor->binningX;
    const int32_t height = entry.height * sensor->binningY;
    sensor->windowHeight = IsSifrOnGet(config) ? height / 2 : height;
}

uint32_t CImageSensorIMX343A::ComputeQuietTime(uint32_t, bool) {
    if (m_bus->IsDummy()) {
        return 0;
    }
    const int k = CurrentIndex();
    const uint32_t end = m_lastReadoutEnd == 0xFFFF ? 0 : m_lastReadoutEnd;
    // A last readout end of 0xFFFF counts as none, and the comparison keeps the unsigned
    // subtraction from wrapping, so d is 0 in both cases. For d = 3010, q0 is 1636 binned, 3148
    // for configurations 4 and 5, 3098 for SIFR and 3082 otherwise.
    const uint32_t d = end > m_readoutStart ? end - m_readoutStart : 0;
    if (CurrentConfig().IsBinned()) {
        m_quiet[0] = (d / 2 + 132) & ~3u;
    } else if (k == 4 || k == 5) {
        m_quiet[0] = (d + 140) & ~3u;
    } else if (IsSifrOnGet(k)) {
        m_quiet[0] = (d + 89) & ~1u;
    } else {
        m_quiet[0] = (d + 73) & ~1u;
    }
    m_quiet[1] = 4;
    if (IsSifrOnGet(k) && m_sifrSkipRatio != 0) {
        std::tie(m_quiet[2], m_quiet[3]) = SifrQuietTimes(d, m_secondFrameLength);
    } else {
        m_quiet[2] = 4;
        m_quiet[3] = 4;
    }
    m_quietTimeUpdate = true;
    return 0;
}

void CImageSensorIMX343A::UpdateQuietTime() {
    if (!m_quietTimeUpdate) {
        return;
    }
    // Computing again picks up a start row or readout end that changed since the times were
    // marked. The pending flag is cleared only when queueing answers 0, so a refused update is
    // tried again on the next call.
    ComputeQuietTime(m_readoutRows, false);
    if (QuietTimesQueue(m_quiet) == 0) {
        m_quietTimeUpdate = false;
    }
}
