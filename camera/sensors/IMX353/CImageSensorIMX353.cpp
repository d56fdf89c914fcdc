/*
 * Runs the IMX353 on top of the IMX403 driver, choosing configuration tables and register lists by
 * silicon revision, fab, module kind (KZ or XJ) and pixel-clock index. ModuleCalibrationLoad picks
 * the calibration parsers and collects the register values that the lists would set.
 * InitSettingsSet then sends those lists in a fixed order and reads back the start row.
 * ReadOutSizeSet supplies the end row, from which the quiet times are computed; they wait in
 * m_quiet behind m_quietTimeUpdate until UpdateQuietTime queues them.
 */
#include "camera/sensors/IMX353/CImageSensorIMX353.h"

#include <algorithm>
#include <tuple>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CNVMParserU47V1.h"
#include "camera/drivers/NVMParser/CNVMParserV7.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = imx343_family::reg;

constexpr uint32_t Even(uint32_t value) {
    return value & ~1u;
}

// The platform whose KZ modules of one build take the PSRR PRQ list.
constexpr uint32_t kPrqPlatform = 0xA1;

// The version packs three numbers, the lower two in a byte each, and they print in hexadecimal:
// 0x00010203 appears as 1.2.3.
void VersionPrint(const char* format, uint16_t code, uint32_t version, uint32_t list) {
    CLogger::Print(format, code, version >> 16, (version >> 8) & 0xFF, version & 0xFF,
                   static_cast<int>(list));
}

}  // namespace

CImageSensor* CImageSensorIMX353::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    // Null module data or a sensorId of 0 lets the probe go ahead; another sensor's id ends the
    // search with no bus traffic.
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    // The probes run on a channel that nothing has powered yet: the family's probe raises the
    // rails and lowers them again when the chip is not this one.
    sPowerRailInfo rails{};
    if (!ChipProbe(bus, channel, kChipId, rails, kAddress)) {
        return nullptr;
    }
    return Adopt(new CImageSensorIMX353(name, parent, bus, moduleData), channel, rails);
}

CImageSensorIMX353::CImageSensorIMX353(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX353(name, parent, bus, moduleData, imx353::kModel) {}

// Takes the model as an argument so that a driver built on this one can pass its own. The values
// below are set after the base constructor has run, so they replace what it left in these fields.
CImageSensorIMX353::CImageSensorIMX353(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx343_family::sModel& model)
    : CImageSensorIMX403(name, parent, bus, moduleData, model) {
    m_lineLength = 4224;
    m_frameLength = 3024;
    m_agileArrays = 1;
}

// First silicon uses table C whatever the pixel-clock index. From revision 2, index 1 selects
// table A and every other index table B, so the same configuration number can give other limits
// once the index changes. The configuration must be in range, as the assertion demands.
const sCImageSensorConfig& CImageSensorIMX353::Imx353Config(int config) const {
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < imx353::kConfigCount);
    const imx353::eTable table = m_sensorRevision < 2  ? imx353::kTableC
                                 : m_pixFreqIndex == 1 ? imx353::kTableA
                                                       : imx353::kTableB;
    return imx353::kConfigs[table][static_cast<size_t>(config)];
}

// Rates are in 1/256 frame per second, hence the factor 256: 7680 means 30. With a line length of
// 4224 and a main clock of 383201280, the frame takes 383201280 * 256 / (4224 * 7680) = 3024
// lines. The rate is first clamped to the configuration's limits, and the clamped rate is what the
// caller gets back.
uint32_t CImageSensorIMX353::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& entry = Imx353Config(CurrentIndex());
    const uint16_t rate = std::clamp(frameRate, entry.minFrameRate, entry.maxFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * rate;
    const uint32_t lines = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    // The line count is split over two registers, bits 16 to 22 here and the low 16 bits next. Bit
    // 0 is cleared on the way, so the sensor is sent an even count: 3025 goes out as 3024.
    RegOneByteUpdate(reg::kFrameLength, static_cast<uint8_t>((lines >> 16) & 0x7F));
    RegOneWordUpdate(reg::kFrameLengthLow, static_cast<uint16_t>(lines & 0xFFFE));
    m_frameLength = lines;
    return rate;
}

// Configurations 0 and 1 get the frame length that gives 12800 / 256 = 50 frames per second at the
// present line length, or 0 while the line length is 0. The others answer the frame length of
// their table entry.
uint32_t CImageSensorIMX353::GetMinVSizeForBracketing() const {
    const int config = CurrentIndex();
    if (config == 0 || config == 1) {
        return m_lineLength == 0
                   ? 0
                   : static_cast<uint32_t>(m_mainClock * 256 / (uint64_t{m_lineLength} * 12800));
    }
    return Imx353Config(config).frameLength;
}

int CImageSensorIMX353::MipiFreqConfigSet(uint16_t index) {
    // The index is read as signed, so 0xFFFF means -1. Values from -1 to 3 and those above 4096 go
    // on to LinkRateSet; anything below -1 or from 4 to 4096 is refused with 1.
    const auto value = static_cast<int16_t>(index);
    if (value < -1 || (value > 3 && value <= 4096)) {
        return 1;
    }
    return LinkRateSet(value);
}

// Rates are held in units of 200 kHz, so an entry of 7500 gives 1500000000. The table is used only
// while the link choice in force lies in -1 to 3. Under any other choice the argument is ignored
// and the override is answered, which is also the fallback for an index past the table.
uint64_t CImageSensorIMX353::LpdpFreqGet(uint16_t index) const {
    const std::span<const uint16_t> rates = LinkRates();
    if (m_linkRateIndex >= -1 && m_linkRateIndex <= 3) {
        if (index < rates.size()) {
            return uint64_t{rates[index]} * 200000;
        }
        CLogger::Print("%s: Invalid out of bound index %zi\n", "LpdpFreqGet",
                       static_cast<ssize_t>(static_cast<int16_t>(index)));
    }
    return uint64_t{m_linkRateOverride} * 200000;
}

uint64_t CImageSensorIMX353::MipiFreqGet(uint16_t index) const {
    return LpdpFreqGet(index) / 2;
}

// Fills only entries 2 and 3, leaving the first two as they are. Both are 4 unless a SIFR
// configuration above 5 is current with a non-zero skip ratio.
void CImageSensorIMX353::SifrQuietTimes() {
    const int k = CurrentIndex();
    const uint32_t d = m_readoutEnd > m_readoutStart ? m_readoutEnd - m_readoutStart : 0;
    const uint32_t v = m_secondFrameLength;
    if (k > 5 && IsSifrOnGet(k) && m_sifrSkipRatio != 0) {
        // The qualified name is required: an unqualified call would find this method, which takes
        // no arguments.
        std::tie(m_quiet[2], m_quiet[3]) = CImageSensorIMX343::SifrQuietTimes(d, v);
    } else {
        m_quiet[2] = 4;
        m_quiet[3] = 4;
    }
}

uint32_t CImageSensorIMX353::ComputeQuietTime(uint32_t, bool) {
    // On a dummy bus nothing is computed or marked as pending, so m_quiet keeps its former
    // contents.
    if (m_bus->IsDummy()) {
        return 0;
    }
    const int k = CurrentIndex();
    const uint32_t d = m_readoutEnd > m_readoutStart ? m_readoutEnd - m_readoutStart : 0;
    // Entry 0 depends on the configuration and is rounded down to a multiple of 2 or 4. For d =
    // 3023, configurations 0 to 2 give 3096, 3 and 4 give 1640 (1511 + 132 = 1643 before
    // rounding), 5 gives 3160 and the rest 3112.
    if (k >= 0 && k <= 2) {
        m_quiet[0] = Even(d + 73);
    } else if (k == 3 || k == 4) {
        m_quiet[0] = (d / 2 + 132) & ~3u;
    } else if (k == 5) {
        m_quiet[0] = (d + 140) & ~3u;
    } else {
        m_quiet[0] = Even(d + 89);
    }
    m_quiet[1] = 4;
    SifrQuietTimes();
    m_quietTimeUpdate = true;
    return 0;
}

int CImageSensorIMX353::ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn,
                                       uint16_t firstRow, uint16_t lastRow, uint16_t rows,
                                       bool flag) {
    const int status = CImageSensorIMX403::ReadOutSizeSet(window, firstColumn, lastColumn, firstRow,
                                                          lastRow, rows, flag);
    // The new end row is adopted only after the base has accepted the window and when it is not
    // 0xFFFF, the mark for none. Otherwise the quiet times stay as they were for the previous
    // window.
    if (status == 0 && m_lastReadoutEnd != 0xFFFF) {
        m_readoutEnd = m_lastReadoutEnd;
        ComputeQuietTime(m_sifrReadoutRows, flag);
    }
    return status;
}

// Refreshes the two SIFR entries alone, for a change of second frame length or skip ratio that
// leaves the rows read unchanged. Those fields must be updated before the call, since the values
// are worked out here and not when they are queued.
void CImageSensorIMX353::UpdateSifrQuietTime() {
    SifrQuietTimes();
    m_quietTimeUpdate = true;
}

// Sends the times as they were last computed, without working them out again. The flag stays set
// if queueing does not answer 0, so the next call tries once more.
void CImageSensorIMX353::UpdateQuietTime() {
    if (!m_quietTimeUpdate) {
        return;
    }
    if (QuietTimesQueue(m_quiet) == 0) {
        m_quietTimeUpdate = false;
    }
}

int CImageSensorIMX353::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    // The geometry follows table A on the second silicon whatever the pixel-clock choice.
    const int config = std::max(CurrentIndex(), 0);
    // A negative current index was raised to 0 above because it would otherwise become a huge
    // subscript here.
    const imx353::eTable table = m_sensorRevision < 2 ? imx353::kTableC : imx353::kTableA;
    return ThumbnailsOf(imx353::kConfigs[table][static_cast<size_t>(config)], horizontal, vertical,
                        true);
}

// Makes no range check of its own, so callers must have validated the configuration, as
// SensorDigitalCropGet and PDAFInfoGet do.
const imx403::sReadoutPosition& CImageSensorIMX353::ReadoutPositionGet(int config) const {
    return imx353::kReadoutPosition[static_cast<size_t>(config)];
}

void CImageSensorIMX353::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    const int config = CurrentIndex();
    // With no valid configuration both crops are set to 0, so the caller never reads uninitialised
    // values. Both pointers must be non-null on either path.
    if (config < 0 || static_cast<size_t>(config) >= ConfigCountGet()) {
        *x = *y = 0;
        KFX_ERROR("Sensor readout info not available (confg = %d)!", config);
        return;
    }
    const imx403::sReadoutPosition& p = ReadoutPositionGet(config);
    *x = p.cropX;
    *y = p.cropY;
}

// The order matters: the parsers come first because the later steps choose their source by
// m_recordCalibration.
void CImageSensorIMX353::ModuleCalibrationLoad() {
    if (IsU47Image()) {
        // A record calibration left from an earlier load has to go, or the phase-pixel decoding
        // and the process setting below would still follow it for a U47 image.
        m_recordCalibration.reset();
        FixedCalibrationSet(new CNVMParserU47V1(ModuleMemory()));
    } else {
        RecordCalibrationLoad(kChipId);
        FixedCalibrationSet(new CNVMParserV6(ModuleMemory()));
    }
    GetRegisterValues();
    // Two pixel-clock choices exist only from revision 2, matching tables A and B in Imx353Config;
    // first silicon has table C alone.
    m_pixFreqCount = m_sensorRevision > 1 ? 2 : 1;
    m_configCount = imx353::kConfigCount;
    if (m_recordLayout) {
        ModuleInfoGet_New();
    } else {
        ModuleInfoGet_Old();
    }
    PhasePixelCalibrationDecode();
    if (m_recordCalibration) {
        // Written after the module information routines, so that nothing they store in this field
        // outlasts it.
        m_moduleInfo.process = 3;
        CLogger::Print("IMX353:colorFilterType = %d process = %d\n", 0, 3);
    }
}

// Record calibration takes precedence over the fixed places in module memory, and exactly one of
// the two sources is decoded.
void CImageSensorIMX353::PhasePixelCalibrationDecode() {
    if (m_recordCalibration) {
        m_phasePixels.Decode(m_recordCalibration->GetPhasePixelGainMap(),
                             m_recordCalibration->GetPhasePixelXtalk());
        return;
    }
    // Where module memory keeps the blocks when no record carries them; a memory too small for
    // them hands over what it has, which the decoder refuses.
    constexpr size_t kGainMapOffset = 0x7C0;
    constexpr size_t kXtalkOffset = 0x900;
    const std::span<const uint8_t> memory = ModuleMemory();
    const auto block = [&memory](size_t offset, size_t size) {
        // An offset at or past the end must not reach subspan, for which an offset beyond the size
        // is undefined. With 0x980 bytes of memory, the crosstalk block gets at most 0x80 bytes;
        // with 0x900 or fewer it is empty.
        return offset >= memory.size()
                   ? std::span<const uint8_t>{}
                   : memory.subspan(offset, std::min(size, memory.size() - offset));
    };
    const PDAF::SensorUnit::BlockSizes format = m_phasePixels.Format();
    m_phasePixels.Decode(block(kGainMapOffset, format.gain), block(kXtalkOffset, format.xtalk));
}

// Projects other than 24, 26 and 36 load no defect table here.
void CImageSensorIMX353::ModuleDefectsLoad() {
    const int project = GetProjectID();
    if (project == 24 || project == 26) {
        LoadDefectTable(0, 0, 8, 12);
    } else if (project == 36) {
        LoadDefectTable(0, 36, 8, 12);
    }
}

bool CImageSensorIMX353::PrqModule() const {
    const uint32_t platform =
        CSensorBoard::instance != nullptr ? CSensorBoard::instance->SensorPlatformIdGet() : 0;
    // All five conditions must hold. Without a sensor board the platform is 0, which never
    // matches, so such a setup does not take the PRQ list.
    return platform == kPrqPlatform && ModuleByte(2, 35) == 0x0F && IsKzModule() &&
           m_data[0x3D] == 1 && m_data[0x20] >= 3;
}

// Differs from ConfigTable only for KZ modules from revision 2, where the common list follows the
// pixel-clock index and the configuration lists do not. With fab 3 and index 0, the common list
// comes from the KZY_198 table and the configuration's from KZY. InitSettingsSet and
// GetRegisterValues use only the last list of this table.
std::span<const SensorRegisterList> CImageSensorIMX353::CommonTable() const {
    const bool kz = IsKzModule();
    const bool choice1 = m_pixFreqIndex == 1;
    const bool y = m_fabId == 3;
    if (m_sensorRevision < 2) {
        return kz ? imx353::sSensorRegCfgKZPtrs : imx353::sSensorRegCfgXJPtrs;
    }
    if (kz) {
        return y ? (choice1 ? imx353::sSensorRegCfgKZY_Ptrs : imx353::sSensorRegCfgKZY_198_Ptrs)
                 : (choice1 ? imx353::sSensorRegCfgKZN_Ptrs : imx353::sSensorRegCfgKZN_198_Ptrs);
    }
    return ConfigTable();
}

std::span<const SensorRegisterList> CImageSensorIMX353::ConfigTable() const {
    const bool kz = IsKzModule();
    const bool choice1 = m_pixFreqIndex == 1;
    const bool y = m_fabId == 3;
    if (m_sensorRevision < 2) {
        return kz ? imx353::sSensorRegCfgKZPtrs : imx353::sSensorRegCfgXJPtrs;
    }
    if (kz) {
        return y ? imx353::sSensorRegCfgKZY_Ptrs : imx353::sSensorRegCfgKZN_Ptrs;
    }
    return y ? (choice1 ? imx353::sSensorRegCfgXJY_Ptrs : imx353::sSensorRegCfgXJY_198_Ptrs)
             : (choice1 ? imx353::sSensorRegCfgXJN_Ptrs : imx353::sSensorRegCfgXJN_198_Ptrs);
}

// The lists go out from general to specific: common, configuration, then any extra list for the
// module, so a later list can override registers set by an earlier one. A failed list does not
// stop the sequence; the statuses are gathered and answered at the end.
int CImageSensorIMX353::InitSettingsSet(uint32_t list) {
    Reset();
    const std::span<const SensorRegisterList> commonTable = CommonTable();
    const std::span<const SensorRegisterList> configTable = ConfigTable();
    // Each table's common list is its last pair; a table holds no list for the configurations
    // past its own.
    if (list + 1 >= configTable.size()) {
        // The reset has already happened at this point, so a refused list leaves the sensor reset
        // and without settings. In a table of ten lists, 0 to 8 can be chosen and 9 is the common
        // one.
        KFX_ERROR("%s: no register list %u for this module", Name(), list);
        return 1;
    }
    int sent = sendSensorConfig(commonTable.back());

    const bool kz = IsKzModule();
    const bool es2 = m_sensorRevision >= 2;
    const bool choice1 = m_pixFreqIndex == 1;
    const bool y = m_fabId == 3;
    const bool prq = kz && es2 && y && PrqModule();
    // Two module bytes form one code, the first as the high byte: 0x2F and 0x12 give 0x2F12. The
    // high byte also decides below whether a KZ module counts as early.
    const uint16_t code = static_cast<uint16_t>(ModuleByte(4, 37) << 8 | ModuleByte(5, 38));
    SensorRegisterList extra;
    if (!kz) {
        if (!es2) {
            VersionPrint("XJ ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", code,
                         imx353::_XJ_VERSION, list);
        } else {
            const uint32_t version =
                choice1 ? imx353::_XJ_ES2_VERSION_P3 : imx353::_XJ_ES2_198_VERSION_P3;
            const char* format =
                y ? (choice1 ? "XJY ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                             : "XJY 198 ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n")
                  : (choice1 ? "XJN ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                             : "XJN 198 ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n");
            VersionPrint(format, code, version, list);
            extra = y ? SensorRegisterList(imx353::kXjYList) : SensorRegisterList(imx353::kXjNList);
        }
    } else if (!es2) {
        VersionPrint("KZ ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", code,
                     imx353::kKzEs1Version, list);
    } else {
        const bool early = (code >> 8) <= 0x2F;
        // The PRQ list goes before the test for early modules, so a module matching both gets only
        // the PRQ list. A later KZ module that is not PRQ gets no extra list: 0x2F12 is early,
        // 0x3000 is not.
        if (prq) {
            extra = imx353::kKzPsrrPrqList;
        } else if (early) {
            extra = y ? SensorRegisterList(imx353::kKzYList) : SensorRegisterList(imx353::kKzNList);
        }
        uint32_t version;
        if (prq || early) {
            version = choice1 ? imx353::_KZ_ES2_VERSION_P3 : imx353::_KZ_ES2_198_VERSION_P3;
        } else {
            const uint32_t last = choice1 ? imx353::_KZ_ES2_VERSION : imx353::_KZ_ES2_198_VERSION;
            // Joins the upper numbers of one version with the last byte of the version for the
            // pixel clock in use: 0x010203 and a last byte of 0x07 print as 1.2.7.
            version = (imx353::_KZ_ES2_VERSION & ~0xFFu) | (last & 0xFF);
        }
        const char* format =
            prq ? "KZY ES2 Sensor PSRR PRQ C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
            : y ? "KZY ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                : "KZN ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
        VersionPrint(format, code, version, list);
    }

    const uint8_t linkSetting = kz ? 0x10 : 0x02;
    sent = FirstFailure({sent, sendSensorConfig(configTable[list])});
    // Written after the configuration's list, so these values replace any that the list put in the
    // two registers.
    RegOneByteUpdate(reg::kLinkEqualiserA, linkSetting);
    RegOneByteUpdate(reg::kLinkEqualiserB, linkSetting);
    if (CSensorBoard::instance != nullptr) {
        // The supply's auxiliary output is on for the two binned configurations.
        CSensorBoard::instance->MiscOutputSet(3, 0.0f, list == 3 || list == 8 ? 1 : 0,
                                              ChannelWordGet());
    }
    if (!extra.empty()) {
        sent = FirstFailure({sent, sendSensorConfig(extra)});
    }
    const int linked = LinkSettingsProgram();
    uint32_t start = 0;
    // Read once all lists are in, since any of them may move the start row. If the read fails, the
    // previous row stays and the quiet times go on using it.
    if (RegRead(reg::kReadoutStart, 2, &start) == 0) {
        m_readoutStart = start;
    }
    // The clock is converted to microseconds and divided by 1e6, so the time stamp prints in
    // seconds.
    CLogger::Print(
        "%s:%s DONE: TS: %f\n", Name(), "InitSettingsSet",
        static_cast<double>(ClockToMicroSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()))) /
            1e6);
    return FirstFailure({sent, linked});
}

// Works out from the lists, without reading the sensor, what the searched registers hold in each
// configuration. It must run after the revision, fab and module kind are known, because they
// select the tables.
void CImageSensorIMX353::GetRegisterValues() {
    const std::span<const SensorRegisterList> commonTable = CommonTable();
    const std::span<const SensorRegisterList> configTable = ConfigTable();
    const bool xjEs2 = !IsKzModule() && m_sensorRevision >= 2;
    for (size_t k = 0; k < imx353::kConfigCount; k++) {
        // Cleared anew for each configuration so that no value carries over from the one before.
        std::array<uint8_t, imx353::kRegisterSearch.size()> bytes{};
        RegisterListSearch(imx353::kRegisterSearch, commonTable.back(), bytes, true);
        // Searched second into the same bytes, following the order in which InitSettingsSet sends
        // the lists. The table's last entry is the common list, so configurations at or beyond it
        // have only the common values.
        if (k + 1 < configTable.size()) {
            RegisterListSearch(imx353::kRegisterSearch, configTable[k], bytes, false);
        }
        for (size_t i = 0; i < m_registerValues[k].size(); i++) {
            // Each value takes two neighbouring bytes, high byte first: 0x0B and 0xD0 give 0x0BD0,
            // which is 3024. The search table must therefore hold two entries for every value, in
            // that order.
            m_registerValues[k][i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
        }
        if (xjEs2) {
            CLogger::Print("SENSOR_REV: sensorFabID: 0x%x, num: 0x%x\n", m_fabId,
                           static_cast<unsigned>(k));
            if (m_fabId != 3 && m_pixFreqIndex != 1) {
                CLogger::Print("%s: XJN_198: num: %x\n", "GetRegisterValues",
                               static_cast<unsigned>(k));
            }
        }
    }
}

void CImageSensorIMX353::PDAFInfoGet(int config, PDAF::Sensor* sensor) const {
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < imx353::kConfigCount);
    CImageSensor::PDAFInfoGet(config, sensor);
    // The calibration and the geometry are filled in after the base's part, so they win over
    // anything it put in the same fields.
    m_phasePixels.Fill(*sensor);
    const sCImageSensorConfig& entry = *ConfigGet(config);
    const imx403::sReadoutPosition& p = ReadoutPositionGet(config);
    const int32_t binX = entry.binW + 1;
    const int32_t binY = entry.binH + 1;
    sensor->binningX = binX;
    sensor->binningY = binY;
    // The first column is in array pixels but the crop is in output pixels, hence the scaling:
    // first column 16, cropX 8 and binW 1 give 16 + 8 * 2 = 32. Rows work the same way.
    sensor->windowX = p.firstColumn + p.cropX * binX;
    sensor->windowY = p.firstRow + p.cropY * binY;
    sensor->windowWidth = entry.width * binX;
    const int32_t height = entry.height * binY;
    // The SIFR configuration's output holds both readouts of the array's rows.
    sensor->windowHeight = height > kArrayHeight ? height / 2 : height;
}

// A null record keeps the one held before, if any, but DacFromPFL still runs and its status is
// answered in both cases. The record is copied and marked as held before that call.
int CImageSensorIMX353::ExtBaseCalDataSet(sExtBaseCalData* record) {
    if (record != nullptr) {
        m_extBase = *record;
        m_extBaseHeld = true;
    }
    return DacFromPFL();
}
