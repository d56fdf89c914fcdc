/*
 * Probes, programs and reads back a family of image sensors whose differences sit in a model
 * record, with the IMX343 as one such model. A probe powers the chip, checks its id and
 * calibration memory, and hands over an object; reading the module information then fixes the
 * silicon revision and memory layout, which later choices of tables, offsets and parsers depend
 * on. Register traffic takes two paths: immediate writes for set-up, and queued writes that a
 * trigger sends as one batch, after which the cached frame length or gain code is updated if the
 * batch was accepted. Selecting a configuration resets the chip, sends its register lists and
 * reads geometry back. The link to the receiver is trained separately, through an AUX window in
 * the sensor's registers.
 */
#include "camera/sensors/IMX343/CImageSensorIMX343.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/common/math/fixed_point.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CNVMParserU47V1.h"
#include "camera/drivers/NVMParser/CNVMParserV7.h"
#include "camera/sensors/common/cal_numbers.h"
#include "camera/sensors/common/focus_fit.h"
#include "camera/sensors/common/paged_memory.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/data/imx343_settings.h"
#include "camera/sensors/data/lsc_grid.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/arm.h"
#include "platform/arithmetic.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;

namespace reg = imx343_family::reg;

// Bytes that one page select exposes through the memory window; both the bulk load and the
// single-byte read divide offsets by it.
constexpr uint32_t kPageSize = 64;
// Used when the model gives no number of ready polls for an AUX read.
constexpr int kAuxPolls = 1002;
constexpr uint32_t kDpcdLaneStatus = 0x00202;
// Used when the model gives no number of lane-status reads for the link training.
constexpr int kDpcdPolls = 1002;
constexpr int kAuxReadyPolls = 5;

// A frequency of 0 gives 0 seconds instead of a division by zero, so the log lines in Reset still
// print.
double Seconds(uint64_t timeCode) {
    const uint32_t frequency = IspTimestampFrequency();
    return frequency == 0 ? 0.0 : static_cast<double>(timeCode) / frequency;
}

// Stops at 0 where a plain unsigned subtraction would wrap: 5 - 8 gives 0, not 4294967293. The
// exposure arithmetic relies on it for exposures and frames shorter than their margins.
uint32_t Saturating(uint32_t a, uint32_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

// Delegates to the model constructor and then replaces two of its results, so the assignments here
// must stay in the body: the delegated constructor has already run and set the frame length to
// 3176.
CImageSensorIMX343::CImageSensorIMX343(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX343(name, parent, bus, moduleData, imx343::kModel) {
    m_frameLength = 3024;
    m_configCount = imx343::kConfigCount;
}

// Sets the state that must hold before a configuration is chosen. The exposure margin and mask
// start at the model's unbinned values; ExposureLimitsTake replaces them when a configuration is
// set. The module memory is allocated here, but its bytes arrive later, through
// NVMDataLoadFromSensor or from the host.
CImageSensorIMX343::CImageSensorIMX343(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx343_family::sModel& model)
    : CImageSensor(name, parent, bus, model.busAddress, moduleData, false),
      m_model(model),
      m_integrationMargin(model.integrationMargin),
      m_coarseMask(model.coarseMask),
      m_thumbnailH(model.thumbnailH),
      m_thumbnailV(model.thumbnailV) {
    m_lineLength = 4224;
    m_frameLength = 3176;
    m_requestedHdrRatio = 1024;
    m_appliedHdrRatio = 1024;
    m_syncParameter = 40;
    // A model brings either a single list of configurations or a set of tables; with no single
    // list, the length of table A stands for the count.
    m_configCount = model.configs.empty() ? model.tables[imx343_family::kConfigTableA].size()
                                          : model.configs.size();
    m_testPatternCount = 9;
    ModuleMemoryAllocate(model.memorySize);
}

// Refuses a block that names another sensor before any power is switched, while a missing block or
// an id of 0 lets the probe decide. On success the sensor stays powered, and the rails found by
// the probe go to Adopt together with the new object.
CImageSensor* CImageSensorIMX343::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    // Filled with 0xFF because the probe overwrites the rails only when a board description exists
    // and knows the channel.
    sPowerRailInfo rails;
    std::memset(&rails, 0xFF, sizeof(rails));
    if (!ChipProbe(bus, channel, kChipId, rails)) {
        return nullptr;
    }
    return Adopt(new CImageSensorIMX343(name, parent, bus, moduleData), channel, rails);
}

// Powers the chip, reads its id and checks that its memory answers. Returning true leaves the chip
// powered; both ways of returning false run the power-down steps first. Power-up is skipped when
// no board describes the channel, but the id is read all the same.
bool CImageSensorIMX343::ChipProbe(CSMBusController* bus, uint64_t channel, uint16_t chipId,
                                   sPowerRailInfo& rails, uint8_t address, uint16_t* idRead,
                                   std::span<const sensor_power::sStep> up,
                                   std::span<const sensor_power::sStep> down) {
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails, up);
    }
    const auto reg = RegisterAddressBytes(kChipIdRegister);
    uint8_t id[2] = {};
    if (bus->Read(address, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        PowerOffSequence(rails, down);
        return false;
    }
    // Reported before the comparison, so that a caller learns which chip answered even when the
    // probe then fails. After a failed bus read the value is left alone.
    if (idRead != nullptr) {
        *idRead = static_cast<uint16_t>(id[0] << 8 | id[1]);
    }
    // The id comes high byte first: 0x12 and 0x34 make 0x1234. The memory check stands after the
    // comparison because it writes registers, and the short circuit keeps those writes away from a
    // chip with another id.
    if ((id[0] << 8 | id[1]) != chipId || !NVMDataAccessible(bus, address)) {
        PowerOffSequence(rails, down);
        return false;
    }
    return true;
}

void CImageSensorIMX343::LoadDefectTable(uint16_t a, uint16_t b, uint16_t columnOffset,
                                         uint16_t rowOffset) {
    DefectsAdopt(Imx343DefectsDecode(ModuleMemory(), a, b, columnOffset, rowOffset, &m_defects));
}

// Takes the outcome of a decode into m_defects. A list cut short by the end of the memory is
// reported but kept, so the pixels decoded up to there still get corrected. The table is sized
// here, once per list, and DefectTableFill reuses it for whichever configuration is asked for.
void CImageSensorIMX343::DefectsAdopt(bool whole) {
    if (!whole) {
        KFX_ERROR("%s: defect list runs past the module memory; kept %d pixels\n", Name(),
                  static_cast<int>(m_defects.Pixels().size()));
    }
    const size_t count = m_defects.Pixels().size();
    m_defectTable = count == 0 ? HeapArray<uint32_t>() : HeapArray<uint32_t>(count + 1);
}

// Builds the defect entries for one readout window, as a packed table, as records, or both. With
// neither destination present nothing is built and the count is 0. The table is the member's own
// storage, so a later call overwrites what an earlier one handed out through info.
int CImageSensorIMX343::DefectTableFill(const sDefectWindow& window,
                                        sCImageSensorStaticDefecTableInfo* info, uint32_t* count,
                                        sCIspStaticDPCData* records) {
    uint32_t* table = info != nullptr ? m_defectTable.data() : nullptr;
    const uint32_t entries =
        table == nullptr && records == nullptr
            ? 0
            : StaticDefectTableBuild(m_defects.Pixels(), window, table, records);
    if (info != nullptr) {
        *info = {table, size_t{entries} * sizeof(uint32_t), entries};
        if (entries != 0) {
            // The table is written through the data cache; without this write-back, a reader that
            // goes to memory directly could see old contents. An empty table needs none.
            WriteBackDataCacheRange(table, size_t{entries} * sizeof(uint32_t));
        }
    }
    if (count != nullptr) {
        *count = entries;
    }
    return 0;
}

int CImageSensorIMX343::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    // The positions are the second silicon's, as the first silicon's table is.
    const imx343_family::sReadoutPosition& p = m_model.readouts[static_cast<size_t>(config)];
    // Read after the index check above, since ConfigGet asserts on an index outside its table
    // instead of reporting it.
    const sCImageSensorConfig& c = *ConfigGet(config);
    return DefectTableFill(
        {p.firstRow, p.firstColumn, p.cropY, p.cropX, c.height, c.width, c.IsBinnedBothWays()},
        info, count, records);
}

// Reports the crop of the configuration in force. With no valid one selected, both outputs are set
// to 0 before the error is logged, so the caller does not read unset values.
void CImageSensorIMX343::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    if (!IsConfigValid(m_configIndex)) {
        *x = *y = 0;
        KFX_ERROR("Sensor readout info not available (confg = %d)!", m_configIndex);
        return;
    }
    *x = m_model.readouts[static_cast<size_t>(m_configIndex)].cropX;
    *y = m_model.readouts[static_cast<size_t>(m_configIndex)].cropY;
}

// Reads one module byte whose place depends on the layout, so m_recordLayout must be settled
// first. ModuleByte(1, 0x22) reads offset 1 in the fixed layout and 0x22 in the record layout. A
// missing memory or an offset past its end reads as 0, which callers cannot tell from a stored 0.
uint8_t CImageSensorIMX343::ModuleByte(size_t fixedOffset, size_t recordOffset) const {
    const size_t offset = m_recordLayout ? recordOffset : fixedOffset;
    return m_data != nullptr && offset < m_dataSize ? m_data[offset] : 0;
}

void CImageSensorIMX343::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = m_model.busAddress;
    info->busSpeed = 1'000'000;
    info->testPatternCount = m_testPatternCount;
    info->firstPixel = static_cast<eFEFirstPixelType>(1);
    info->maxAnalogGain = 2048;
    // Frame rates are in 1/256 frames per second, so 256,000,000 divided by the rate gives
    // microseconds: 30 frames per second is 7680 and gives 33333. A limit in the model takes
    // precedence, and a rate of 0 gives 0 instead of dividing.
    const uint16_t minRate = CurrentConfig().minFrameRate;
    info->maxFrameTime = m_model.maxFrameTimeUs != 0 ? m_model.maxFrameTimeUs
                         : minRate == 0              ? 0
                                                     : 256'000'000u / minRate;
    info->module = m_moduleInfo;
    info->hostValueC = 376;
    info->hostValueD = m_model.hostValueD;
    info->hostValueE = 0;
}

// Reads the revision, loads the memory and derives the module's description from it. The order
// matters: the layout flag steers ModuleByte and the choice of parser, and the revision steers the
// number of pixel clocks. A failed revision read ends the call at once, whereas a failed memory
// load is returned only at the end, after the rest has run on the bytes at hand.
int CImageSensorIMX343::ModuleInfoGet() {
    uint32_t revision = 0;
    uint32_t variant = 0;
    const int status =
        FirstFailure({RegRead(reg::kRevision, 1, &revision), RegRead(reg::kVariant, 1, &variant)});
    if (status != 0) {
        return status;
    }
    // The low four bits are the revision, and the variant's top two bits the fab id. A revision
    // byte of 0x02 with variant 0x52 gives revision 2, fab 1 and sensor version 0x5202.
    m_sensorRevision = static_cast<uint8_t>(revision & 0x0F);
    m_sensorVariant = static_cast<uint8_t>(variant);
    m_fabId = static_cast<uint8_t>(variant >> 6);
    m_moduleInfo.sensorVersion = static_cast<uint16_t>(variant << 8 | m_sensorRevision);
    const int loaded = NVMDataLoadFromSensor(0, m_model.memorySize);
    // Two marker bytes tell the layouts apart: 0xFE or 0xFF followed by 0 is the record layout,
    // anything else the fixed one.
    m_recordLayout = (m_data[0] == 0xFE || m_data[0] == 0xFF) && m_data[1] == 0;
    ModuleCalibrationLoad();
    ModuleDefectsLoad();
    m_mipiFreqCount = static_cast<uint16_t>(m_model.linkRates[0].size());
    if (CSensorBoard::instance != nullptr) {
        // The board's level becomes the default that SensorHsOutputLevelSet returns to on 0xFFFF.
        // It becomes the level in force only for models that adopt it.
        m_defaultHsLevel = CSensorBoard::instance->LpdpOutputLevelGet(ChannelWordGet());
        if (m_model.adoptsBoardLevel) {
            m_hsOutputLevel = m_defaultHsLevel;
        }
    }
    if (m_model.colorFilterAt != 0) {
        // Bits 3 to 5 of the byte are the filter type. A byte of 0x18 gives type 3 and so process
        // 5; types 0 to 2 give process 4.
        const uint8_t filter = (m_data[m_model.colorFilterAt] >> 3) & 0x7;
        m_moduleInfo.process = filter >= 3 ? 5 : 4;
        CLogger::Print("IMX%x:colorFilterType = %d process = %d\n", IDGet(), filter,
                       static_cast<int>(m_moduleInfo.process));
        CLogger::Print("IMX%x:lscVersion = 0x%x\n", IDGet(), m_moduleInfo.lscRevision);
    }
    return loaded;
}

void CImageSensorIMX343::ModuleDefectsLoad() {
    const imx343_family::sDefectLayout& defects = m_model.defects;
    LoadDefectTable(defects.groups, defects.lastGroups, defects.columnOffset, defects.rowOffset);
}

// Picks the parsers for the layout found. In the record layout both a record parser, where
// supported, and a V7 parser are set up before ModuleInfoGet_New, which falls back on the second
// when the first is absent. In the fixed layout a parser exists only for an image that IsU47Image
// recognises; for others the pointer is null and its users must test it.
void CImageSensorIMX343::ModuleCalibrationLoad() {
    if (m_recordLayout) {
        RecordCalibrationLoad(static_cast<uint16_t>(IDGet()));
        FixedCalibrationSet(new CNVMParserV7(ModuleMemory()));
        ModuleInfoGet_New();
    } else {
        FixedCalibrationSet(IsU47Image() ? new CNVMParserU47V1(ModuleMemory()) : nullptr);
        ModuleInfoGet_Old();
    }
    m_configCount = imx343::kConfigCount;
    // Silicon below revision 2 has one pixel clock choice, later silicon two. ConfigTableGet draws
    // the same line when it picks a table.
    m_pixFreqCount = m_sensorRevision < 2 ? 1 : 2;
}

void CImageSensorIMX343::ModuleInfoGetQZ() {
    // The stabiliser's gain factor, whole part then fraction, at one of two places.
    const bool second = (m_data[0x370] & 4) != 0;
    // The factor is read as whole + fraction / 256: bytes 1 and 0x40 give 1.25. It and the flag
    // must be stored before OisCalDataLoadFromNVM runs, because that method scales its results by
    // the factor and chooses its formulas by the flag.
    const uint8_t whole = m_data[second ? 0x3E7 : 0x386];
    const uint8_t fraction = m_data[second ? 0x3E8 : 0x387];
    m_oisCal.oisFlags |= kOisNewPositionCalculation;
    m_oisCal.calFudgeFactor = static_cast<float>(fraction) / 256.0f + whole;
    OisCalDataLoadFromNVM();
    ApsCalDataLoadFromNVM();
}

// Some numbers are commands and not levels: they act, or do nothing, and leave the debug level as
// it was, returning the present one. Other numbers go to the base class.
int CImageSensorIMX343::DbgLevelSet(int level) {
    const int previous = DbgLevelGet();
    switch (level) {
    case 102:
    case 103:
        return previous;
    case 104:
        CalibrationPrint();
        return previous;
    case 190:
    case 191:
        SetSyncMode(level == 190 ? kSensorSyncMaster : kSensorSyncOff);
        CLogger::Print("%s: SyncMode %d\n", "DbgLevelSet", level == 190 ? 1 : 0);
        return previous;
    default:
        return CImageSensor::DbgLevelSet(level);
    }
}

void CImageSensorIMX343::CalibrationPrint() const {
    uint16_t infinity = 0;
    uint16_t macro = 0;
    uint32_t project = 0;
    // A generic lambda, because the two parsers are separate types that share these calls. With
    // neither parser the limits print as 0 and the camera as "?".
    const auto take = [&](const auto& parser) {
        parser.GetAFLimits(&infinity, &macro);
        project = parser.GetBuildInfoCameraProject();
    };
    if (m_recordCalibration) {
        take(*m_recordCalibration);
    } else if (m_fixedCalibration != nullptr) {
        take(*m_fixedCalibration);
    }
    const char* camera = project == 23 || project == 25   ? "Wide"
                         : project == 24 || project == 26 ? "Tele"
                                                          : "?";
    const sApsCalData& a = m_apsCal;
    CLogger::Print("\n");
    CLogger::Print("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", camera,
                   infinity);
    CLogger::Print("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", camera,
                   macro);
    CLogger::Print("%s AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        %8d\n", camera,
                   a.infdPeak);
    CLogger::Print("%s AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             %8d\n", camera,
                   a.mcupPeak);
    CLogger::Print("%s APS_sensor_infinity_temp:                                 %8.8f\n", camera,
                   static_cast<double>(a.APS_sensor_infinity_temp));
    CLogger::Print("%s APS_sensor_macro_temp:                                    %8.8f\n", camera,
                   static_cast<double>(a.APS_sensor_macro_temp));
    CLogger::Print("%s APS_infinity_ChartDistance:                               %8.8f\n", camera,
                   static_cast<double>(a.APS_infinity_ChartDistance));
    CLogger::Print("%s APS_macro_ChartDistance:                                  %8.8f\n", camera,
                   static_cast<double>(a.APS_macro_ChartDistance));
    CLogger::Print("%s vcm sag                                                   %8.8f\n", camera,
                   static_cast<double>(a.vcmSag));
    CLogger::Print("\n");
}

bool CImageSensorIMX343::IsU47Image() const {
    return (m_data[0] == 0x14 || m_data[0] == 0xF3) && m_data[4] == 0x50;
}

// Takes ownership of the parser and frees the one held before; null just drops it. The pointer
// passed must therefore not be the one already held.
void CImageSensorIMX343::FixedCalibrationSet(CNVMParserV1* parser) {
    delete m_fixedCalibration;
    m_fixedCalibration = parser;
}

CImageSensorIMX343::~CImageSensorIMX343() {
    delete m_fixedCalibration;
}

// Loads the focus position calibration from the parser in force and records whether it succeeded.
// The source matters to the record parser alone. With no parser the data count as invalid, which
// makes ApsCalDataGet and DacFromPFL refuse.
void CImageSensorIMX343::ApsCalDataLoad(eLensApsCalibrationSource source) {
    if (m_recordCalibration) {
        m_apsCalValid = m_recordCalibration->GetAPSCalData(&m_apsCal, source) == kCalOk;
    } else if (m_fixedCalibration != nullptr) {
        m_apsCalValid = m_fixedCalibration->GetAPSCalData(&m_apsCal) == 0;
    } else {
        m_apsCalValid = false;
    }
}

int CImageSensorIMX343::ApsCalDataGet(sApsCalData* data) {
    if (data == nullptr || !m_apsCalValid) {
        return 1;
    }
    *data = m_apsCal;
    return 0;
}

// Rereads the calibration from another source. Unlike ApsCalDataLoad, a failure here does not
// withdraw data that were valid before: validity is only ever added.
int CImageSensorIMX343::UpdateApsCalData(eLensApsCalibrationSource source) {
    if (!m_recordCalibration) {
        return 1;
    }
    const int status = m_recordCalibration->GetAPSCalData(&m_apsCal, source);
    m_apsCalValid = m_apsCalValid || status == kCalOk;
    return status == kCalOk ? 0 : 1;
}

int CImageSensorIMX343::DistCalDataGet(sDistortionCalData* data) {
    if (data == nullptr) {
        return 1;
    }
    // A record parser that lacks this record does not end the search; the fixed parser is asked
    // next, and 1 is returned when neither delivers. ExtBaseCalDataGet follows the same pattern.
    if (m_recordCalibration && m_recordCalibration->GetDistortionCalData(data) == kCalOk) {
        return 0;
    }
    return m_fixedCalibration != nullptr && m_fixedCalibration->GetDistortionCalData(data) == 0 ? 0
                                                                                                : 1;
}

int CImageSensorIMX343::ExtBaseCalDataGet(sExtBaseCalData* data) {
    if (data == nullptr) {
        return 1;
    }
    if (m_recordCalibration && m_recordCalibration->GetExtBaseCalData(data) == kCalOk) {
        return 0;
    }
    return m_fixedCalibration != nullptr && m_fixedCalibration->GetExtBaseCalData(data) == 0 ? 0
                                                                                             : 1;
}

// Trades values both ways between the host's extrinsic record and the module's own calibration. A
// field the host left at 0 is filled in from the module, and a field it supplied replaces the
// module's. The caller's record is changed in place, so it must be writable and outlive the call.
int CImageSensorIMX343::ExtBaseCalDataSet(sExtBaseCalData* record) {
    if (!m_model.extrinsicTrade) {
        return 0;
    }
    if (record == nullptr) {
        return 1;
    }
    // Copied before the trade below, so the member keeps the fields as the caller supplied them.
    m_extBase = *record;
    m_extBaseHeld = true;
    // Without valid module calibration there is nothing to trade, yet the call succeeds and the
    // record stays held.
    if (!m_apsCalValid) {
        return 0;
    }
    // The extrinsic record's focal-length model at its first layout's places, whatever its
    // version says.
    sExtCalClassic& r = record->classic;
    sApsCalData& a = m_apsCal;
    if (r.wideTempCorrectedTemp == 0) {
        r.wideTempCorrectedTemp = a.aps_EFL_Model_T;
    } else {
        a.aps_EFL_Model_T = a.EFL_Temp_Delta = static_cast<float>(r.wideTempCorrectedTemp);
    }
    // The two sides differ by a factor of 1000: a module coefficient of 2.5 is a record value of
    // 0.0025.
    if (r.wideDEFLdt == 0) {
        r.wideDEFLdt = a.EFL_Model_Temp_COE / 1000.0f;
    } else {
        a.EFL_Model_Temp_COE = static_cast<float>(r.wideDEFLdt * 1000);
    }
    // The chart distances are taken as a set. One zero among them leaves the module's distances as
    // they are, so measured and default distances are not mixed.
    if (r.disChart400 != 0 && r.disChart700 != 0 && r.disChart1000 != 0 && r.disChart2000 != 0) {
        a.chartDistance[0] = static_cast<float>(r.disChart400);
        a.chartDistance[1] = static_cast<float>(r.disChart700);
        a.chartDistance[2] = static_cast<float>(r.disChart1000);
        a.chartDistance[3] = static_cast<float>(r.disChart2000);
    }
    // The fit's status is not passed on: the record counts as accepted even when the module lacks
    // the data for a fit.
    DacFromPFL();
    return 0;
}

// Fits the line between lens position and focus that m_dacFit holds, from four charts, the two
// focus limits and the two measured peaks. It needs both the module's calibration and the host's
// extrinsic record, so it returns 1 until ExtBaseCalDataSet has supplied the latter. A refusal
// leaves the previous fit in place.
int CImageSensorIMX343::DacFromPFL() {
    if (!m_apsCalValid || !m_extBaseHeld) {
        return 1;
    }
    uint32_t project = 0;
    uint16_t infinity = 0;
    uint16_t macro = 0;
    if (m_recordCalibration) {
        project = m_recordCalibration->GetBuildInfoCameraProject();
        m_recordCalibration->GetAFLimits(&infinity, &macro);
    } else if (m_fixedCalibration != nullptr) {
        project = m_fixedCalibration->GetBuildInfoCameraProject();
        m_fixedCalibration->GetAFLimits(&infinity, &macro);
    }
    // Only the first generation's records measure the focus on each chart.
    if (DistCalDataGet(&m_distortionWork) != 0 || m_distortionWork.version < kDistortionCalC3 ||
        m_distortionWork.version > kDistortionCalLayout3) {
        return 1;
    }
    // Wide modules store their DACs without the converter's offset, and their lens model in the
    // extrinsic record's wide fields.
    const bool wide = project == 25;
    // A stored chart code of 300 becomes 1324 for project 25 and stays 300 for others. The peaks
    // taken from m_apsCal further down get no offset here.
    const int32_t dacOffset = wide ? 1024 : 0;
    const sExtCalClassic& e = m_extBase.classic;
    const focus_fit::sFocalModel lens{
        .referenceTemp = static_cast<float>(e.refTemp),
        .eflPerDegree = static_cast<float>(wide ? e.wideDEFLdt : e.teleDEFLdt),
        .efl = static_cast<float>(wide ? e.wideTempCorrectedEFL : e.teleTempCorrectedEFL)};
    constexpr size_t kCharts[4] = {0, 1, 2, 4};  // 400, 700, 1000 and 2000 mm
    focus_fit::sFocusPoint points[4];
    for (size_t i = 0; i < 4; i++) {
        // The chart at index 3 is skipped, so measurement and distance must both be looked up by
        // k, not by i: for i = 3, k is 4.
        const size_t k = kCharts[i];
        const sDistortionChartC3& chart = m_distortionWork.classic.chart[k];
        points[i] = {.dac = fixed::Truncate<int16_t>(chart.focus_dac[2]) + dacOffset,
                     .temperature = static_cast<float>(chart.focus_sensor_temp[2]),
                     .distance = static_cast<float>(kDistortionChartDistanceMm[k])};
    }
    const sApsCalData& a = m_apsCal;
    // Mind the order of arguments: the limits go in with infinity first and macro second, while
    // the two measured peaks that follow go in with macro first.
    const focus_fit::sFit fit =
        focus_fit::FitCharts(points, infinity, macro, lens,
                             {.dac = a.mcupPeak,
                              .temperature = static_cast<float>(a.eflTempBWhole),
                              .distance = a.APS_macro_ChartDistance},
                             {.dac = a.infdPeak,
                              .temperature = static_cast<float>(a.eflTempAWhole),
                              .distance = a.APS_infinity_ChartDistance});
    m_dacFit = {.slope = fit.slope, .sag = fit.sag, .intercept = fit.intercept};
    return 0;
}

void CImageSensorIMX343::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = lsc_grid::kColumns15.size();
    *rows = lsc_grid::kRows11.size();
    *size = CNVMParserV1::kShadingTableLength;
}

// The record parser's answer is final when there is one: its failure does not lead to the fixed
// parser, unlike in the distortion and extrinsic getters.
bool CImageSensorIMX343::ParsedLSC(std::span<uint8_t> table) const {
    if (m_recordCalibration) {
        return m_recordCalibration->GetLSC(table);
    }
    return m_fixedCalibration != nullptr && m_fixedCalibration->GetLSC(table);
}

// Delivers the lens-shading grid and whether it may be used. The axes are copied only when both
// buffers are given, and they need room for the counts that PerModuleLSCInfoGet reports. In the
// record layout, without a table buffer or a parser, valid is left untouched, so the caller sets
// it beforehand.
void CImageSensorIMX343::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    if (x != nullptr && y != nullptr) {
        std::ranges::copy(lsc_grid::kColumns15, x);
        std::ranges::copy(lsc_grid::kRows11, y);
    }
    constexpr size_t kLength = CNVMParserV1::kShadingTableLength;
    if (m_recordLayout) {
        if (table != nullptr && (m_recordCalibration || m_fixedCalibration != nullptr)) {
            *valid = ParsedLSC({table, kLength}) ? 1 : 0;
        }
        return;
    }
    // At the fixed layout's place: a 3-byte header whose first byte marks the table, the table,
    // and a byte that brings the table's sum to 0 modulo 256.
    constexpr size_t kOffset = 0x60;
    constexpr size_t kHeader = 3;
    const std::span<const uint8_t> memory = ModuleMemory();
    // The size check covers header, table and checksum byte together, so the reads below stay
    // inside the memory.
    if (table == nullptr || memory.size() < kOffset + kHeader + kLength + 1) {
        *valid = 0;
        return;
    }
    const std::span<const uint8_t> stored = memory.subspan(kOffset + kHeader, kLength);
    // Copied before the checksum is judged: the caller's buffer is filled even when valid comes
    // back as 0, so the flag has to be looked at before the table.
    std::ranges::copy(stored, table);
    uint8_t sum = 0;
    for (const uint8_t b : stored) {
        sum = static_cast<uint8_t>(sum + b);
    }
    // Both low bits must be set: 0x07 marks a table, 0x02 does not. For the sum, table bytes
    // adding up to 0xF0 modulo 256 need a final byte of 0x10.
    const bool marked = (memory[kOffset] & 0x03) == 0x03;
    *valid = marked && static_cast<uint8_t>(sum + memory[kOffset + kHeader + kLength]) == 0 ? 1 : 0;
}

// Served by the fixed parser alone, which in the record layout is the V7 one. Without it the
// record is left unchanged and 1 is returned.
int CImageSensorIMX343::FPDCGet(sCIspCmdChSensorFPDCGet* record) {
    if (record == nullptr || m_fixedCalibration == nullptr) {
        return 1;
    }
    m_fixedCalibration->GetFPDCCoeffs(&record->revision, &record->coeffs, &record->valid);
    return 0;
}

// Rebuilds the record parser over the current module memory, and drops the old one first so that a
// fixed layout or an unsupported board ends with none. The optional argument names the boot
// argument that points to factory data; leaving it out skips that step.
void CImageSensorIMX343::RecordCalibrationLoad(uint16_t chipId,
                                               std::optional<uint32_t> facCfgBootArg) {
    m_recordCalibration.reset();
    // Some sensors' modules carry records only on some boards, and the records' output sizes
    // depend on the board.
    const uint32_t board =
        CEnvironment::instance != nullptr ? CEnvironment::instance->PlatformId() : 0;
    if (!m_recordLayout) {
        return;
    }
    const bool supported = CNVMParserDualCamera::IsSupported(chipId, static_cast<uint16_t>(board));
    if (supported) {
        char name[CNVMParserDualCamera::kNameSize];
        m_recordCalibration.emplace(ModuleMemory(), NameAppend(name, "NVMV2"), board);
    }
    CLogger::Print("supported = %d pNVMParserV2 = %p\n", supported ? 1 : 0,
                   supported ? static_cast<const void*>(&*m_recordCalibration) : nullptr);
    CLogger::Print("\n");
    if (!supported) {
        return;
    }
    // A first load parses the boot argument's block, and FacCfgParse hands it to the new parser
    // itself. On a later load the block is already held, and the second branch gives it to the
    // parser just created, which has not seen it.
    if (facCfgBootArg && m_facCfg.empty() && ParserFacCfgFromBootArg(*facCfgBootArg) != 0) {
        KFX_ERROR("%s: %s: FacCfg parse from bootArg failed", Name(), "ModuleInfoGet");
    } else if (facCfgBootArg && !m_facCfg.empty()) {
        FacCfgRecordsParse();
    }
    m_recordCalibration->UpdateModuleBuildInfo(&m_moduleInfo);
    uint8_t revision = 0;
    // The revision is five bits; a first-generation record gives six.
    if (m_recordCalibration->GetLSCRevision(&revision) == kCalOk) {
        // The top bit of a six-bit revision is cut off: 0x25 becomes 0x05.
        m_moduleInfo.lscRevision = revision & 0x1F;
    }
}

// Finds the factory block through a boot argument and passes it on. No environment, no such
// argument or an address of 0 means that nothing was offered, which returns 0 and is not an error.
// An address outside the shared memory, or a block already held, returns 1.
int CImageSensorIMX343::ParserFacCfgFromBootArg(uint32_t index) {
    if (!m_facCfg.empty()) {
        KFX_ERROR("%s: %s: BootArg %u FacCfg already loaded %p", Name(), "ParserFacCfgFromBootArg",
                  index, static_cast<const void*>(m_facCfg.data()));
        return 1;
    }
    const CEnvironment* environment = CEnvironment::instance;
    uint32_t address = 0;
    if (environment == nullptr || environment->BootArg(index, &address) != 0 || address == 0) {
        return 0;
    }
    // The host's shared memory is mapped one to one; the block must start inside it, and the
    // image's length is checked against what is left of it.
    const auto base = reinterpret_cast<uintptr_t>(environment->SharedMemoryBase());
    const size_t size = environment->SharedMemorySize();
    // The lower bound is tested first, because the subtraction after it would wrap for an address
    // below the base.
    if (address < base || address - base >= size) {
        return 1;
    }
    const std::span<const uint8_t> shared{
        static_cast<const uint8_t*>(environment->SharedMemoryBase()), size};
    return FacCfgParse(shared.subspan(address - base));
}

// Copies the factory image into memory of its own, so later use does not depend on the host
// keeping the shared block unchanged. One image is accepted per object. It can arrive before the
// record parser exists: it is then just held, and RecordCalibrationLoad parses it later.
int CImageSensorIMX343::FacCfgParse(std::span<const uint8_t> block) {
    if (!m_facCfg.empty()) {
        return 1;
    }
    const std::span<const uint8_t> image = CNVMParserDualCamera::FaccfgImage(block);
    if (image.empty()) {
        return 1;
    }
    m_facCfg = HeapArray<uint8_t>(image.size());
    // An array that is still empty after being given a non-zero size means that the allocation
    // failed.
    if (m_facCfg.empty()) {
        return 1;
    }
    std::copy(image.begin(), image.end(), m_facCfg.data());
    CLogger::Print("%s: %s: Parse faccfg data\n", Name(), "ParserFacCfgFromBootArg");
    if (m_recordCalibration) {
        FacCfgRecordsParse();
    }
    return 0;
}

// Expects a record parser to exist; both callers test for one or create it first. A failure is
// logged and the image stays held.
void CImageSensorIMX343::FacCfgRecordsParse() {
    if (m_recordCalibration->ParseFaccfgData({m_facCfg.data(), m_facCfg.size()}) != 0) {
        KFX_ERROR("%s: %s: BootArg %u FacCfg parsing failed", Name(), "ParserFacCfgFromBootArg",
                  kFacCfgBootArg);
    }
}

// Picks the table in a fixed order of precedence: the model's single list, then the first
// silicon's table if there is one, then table A for clock choice 1 and table B for other choices.
// The same index can therefore mean different entries once the revision or the clock choice
// changes.
std::span<const sCImageSensorConfig> CImageSensorIMX343::ConfigTableGet(uint16_t choice) const {
    if (!m_model.configs.empty()) {
        return m_model.configs;
    }
    const auto& tables = m_model.tables;
    if (m_sensorRevision < 2 && !tables[imx343_family::kConfigTableC].empty()) {
        return tables[imx343_family::kConfigTableC];
    }
    return tables[choice == 1 ? imx343_family::kConfigTableA : imx343_family::kConfigTableB];
}

// Returns a pointer into the table for the current clock choice. An index outside the table is a
// caller's mistake and trips the assertion, so callers with outside input test it with
// IsConfigValid first.
const sCImageSensorConfig* CImageSensorIMX343::ConfigGet(int config) const {
    const std::span<const sCImageSensorConfig> table = ConfigTableGet(m_pixFreqIndex);
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < table.size());
    return &table[static_cast<size_t>(config)];
}

// Resets the sensor and sends the lists that suit its silicon, module project and build stage:
// first the common list, then the one asked for, then late-build additions if they apply. The send
// statuses are combined at the end, so a failing list does not stop those after it.
int CImageSensorIMX343::InitSettingsSet(uint32_t list) {
    if (list >= imx343::kConfigCount) {
        return 1;
    }
    Reset();
    const uint8_t project = ModuleByte(1, 0x22);
    // Project 0x19 counts in both layouts, 0x0E in the fixed one alone. ApsCalDataLoadFromNVM
    // groups the same two numbers, there in decimal as 25 and 14.
    const bool xq = m_recordLayout ? project == 0x19 : project == 0x19 || project == 0x0E;
    const bool variantE = ModuleByte(2, 0x23) == 0x0E;
    // The high byte is kept apart because the late-stage tests below compare it alone. With 0x2F
    // and 0x10 the printed code is 2F10, and the module still passes the limit of 0x2F.
    const uint8_t codeHigh = ModuleByte(4, 0x25);
    const uint16_t code = static_cast<uint16_t>(codeHigh << 8 | ModuleByte(5, 0x26));
    const uint8_t stage = ModuleByte(7, 0x33);
    const bool choice1 = m_pixFreqIndex == 1;
    const imx343::Table* table;
    uint32_t version;
    SensorRegisterList late;
    const char* message;
    if (m_sensorRevision < 2) {
        table = xq ? &imx343::sSensorRegCfgXQPtrs : &imx343::sSensorRegCfgQZPtrs;
        version = xq ? imx343::XQ_VERSION : imx343::QZ_VERSION;
        message = xq ? "XQ ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                     : "QZ ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
    } else if (!xq) {
        table = choice1 ? &imx343::sSensorRegCfgQZ_ES2_Ptrs : &imx343::sSensorRegCfgQZ_ES2_198_Ptrs;
        // A late build needs both a stage of 40 or more and a code high byte up to 0x2F. Stage 40
        // with 0x30 gets neither the late version number nor the extra list.
        const bool lateStage = stage >= 40 && codeHigh <= 0x2F;
        version = lateStage ? (choice1 ? imx343::QZ_ES2_VERSION_P3 : imx343::QZ_ES2_198_VERSION_P3)
                            : (choice1 ? imx343::QZ_ES2_VERSION : imx343::QZ_ES2_198_VERSION);
        late = lateStage ? SensorRegisterList(imx343::kLateQZ) : SensorRegisterList();
        message = "QZ ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
    } else if (variantE) {
        table = choice1 ? &imx343::sSensorRegCfgXQE_Ptrs : &imx343::sSensorRegCfgXQE_198_Ptrs;
        // The stages are not one range here: 36 and 37 count as late, 38 to 41 do not, and 42
        // onwards do again.
        const bool lateStage = (stage == 36 || stage == 37 || stage > 41) && codeHigh <= 0x2F;
        version = lateStage ? (choice1 ? imx343::XQE_VERSION_P3 : imx343::XQE_198_VERSION_P3)
                            : (choice1 ? imx343::XQE_VERSION : imx343::XQE_198_VERSION);
        late = lateStage ? SensorRegisterList(imx343::kLateXQE) : SensorRegisterList();
        message = "XQE ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
    } else {
        table = choice1 ? &imx343::sSensorRegCfgXQF_Ptrs : &imx343::sSensorRegCfgXQF_198_Ptrs;
        const bool lateStage = stage >= 46 && codeHigh <= 0x2F;
        version = lateStage ? (choice1 ? imx343::XQF_VERSION_P3 : imx343::XQF_198_VERSION_P3)
                            : (choice1 ? imx343::XQF_VERSION : imx343::XQF_198_VERSION);
        late = lateStage ? SensorRegisterList(imx343::kLateXQF) : SensorRegisterList();
        message = "XQF ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n";
    }
    // The version packs three numbers into one word: 0x010203 prints as 1.2.3.
    CLogger::Print(message, code, version >> 16, (version >> 8) & 0xFF, version & 0xFF,
                   static_cast<int>(list));
    // Entry 9 of the table is the common list. It goes out before the configuration's own list, so
    // where both write a register, the configuration's value is the one that remains.
    int sent = sendSensorConfig((*table)[9]);
    if (m_sensorRevision < 2 && xq) {
        CLogger::Print("Send XQ ES1 cfg: 0x%x\n", list);
    }
    sent = FirstFailure({sent, sendSensorConfig((*table)[list])});
    if (!late.empty()) {
        sent = FirstFailure({sent, sendSensorConfig(late)});
    }
    return FirstFailure({sent, LinkRateAndReadBack()});
}

// Finishes the set-up after the register lists: sets the link rate, then reads back the geometry
// that those lists programmed, which later exposure and quiet-time calculations use. It comes last
// so that the output level and the two trim values written here are the ones that remain.
int CImageSensorIMX343::LinkRateAndReadBack(uint32_t* firstRow) {
    // A rate index that the model does not have falls back to entry 0. When called from
    // InitSettingsSet the stream is off, so MipiFreqConfigSet changes just its bookkeeping and the
    // direct write is what reaches the sensor.
    const uint16_t index = m_mipiFreqIndex < m_model.linkRates[0].size() ? m_mipiFreqIndex : 0;
    MipiFreqConfigSet(index);
    RegOneWordUpdate(reg::kLinkRate, m_model.linkRates[0][index]);
    uint32_t end = 0;
    uint32_t start = 0;
    const int read =
        FirstFailure({RegRead(reg::kSecondFrameLength, 3, &m_secondFrameLength),
                      RegRead(reg::kReadoutEnd, 2, &end), RegRead(reg::kReadoutStart, 2, &start)});
    // Both ends are included: rows 8 to 3031 are 3024 rows. An end before the start counts as no
    // rows instead of wrapping.
    m_readoutRows = end >= start ? end - start + 1 : 0;
    if (firstRow != nullptr) {
        *firstRow = start;
    }
    SetHSOutputReg(m_hsOutputLevel);
    RegOneByteUpdate(reg::kAnalogTrim, 0x15);
    RegOneByteUpdate(reg::kOutputTrim, 0x00);
    return read;
}

// Both times are made even by clearing bit 0. With 1512 rows and a second frame of 1600 lines the
// first is 3233 cut to 3232 and the second 1472. A second frame of 128 lines or fewer gives 0 for
// the second time.
std::pair<uint32_t, uint32_t> CImageSensorIMX343::SifrQuietTimes(uint32_t rows,
                                                                 uint32_t secondFrameLength) {
    const uint32_t v = secondFrameLength;
    return {(rows + v + 121) & ~1u, v > 128 ? (v - 128) & ~1u : 0};
}

int CImageSensorIMX343::QuietTimesQueue(const std::array<uint32_t, 4>& quiet) {
    // Four registers, four addresses apart, each taking three bytes. They are queued together and
    // triggered once, so the set goes out as one batch.
    static constexpr std::array<uint16_t, 4> kRegisters = {0x0369, 0x036D, 0x0371, 0x0375};
    for (size_t i = 0; i < kRegisters.size(); i++) {
        TripleBytesUpdateQueue(kRegisters[i], quiet[i]);
    }
    return TriggerInBlanking(kSensorUpdateOther);
}

// Adopts a configuration's timing and restarts the change tracking. ConfigSet calls it before it
// programs the sensor, because the flash line period and the stream set-up there use values
// derived here.
int CImageSensorIMX343::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    m_flashClock = FlashTimingClockFromWord(CurrentConfig().clockWord);
    ConfigTrackingRestart(config);
    return 0;
}

void CImageSensorIMX343::ConfigTrackingRestart(int config) {
    // Clears what is remembered of the last writes, so the next gain and readout window are sent
    // even if they equal the old ones. A readout start is a multiple of 4 and cannot be 0xFFFF, so
    // the comparison in ReadOutSizeSet is bound to differ.
    LastCodesForget();
    m_lastReadoutStart = 0xFFFF;
    m_lastReadoutEnd = 0xFFFF;
    m_sifrActive = IsSifrOnGet(config);
    m_sifrSkipRatio = m_sifrActive ? 1 : 0;
}

// Selects and programs a configuration, returning the status of the register lists. The
// bookkeeping must come first: InitSettingsSet and the size and thumbnail methods work from the
// current configuration. A refused index changes nothing.
int CImageSensorIMX343::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& entry = *ConfigGet(config);
    // Taken before the early return below, so the exposure limits match the new entry even when
    // its programming is put off.
    ExposureLimitsTake(entry);
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    ConfigUpdate(config);
    const int programmed = InitSettingsSet(entry.initSettings);
    OutputSizeSet(entry.width, entry.height);
    sSensorStream& image = m_streamInfo.streams[kSensorStreamImage];
    image.width = entry.width;
    image.height = entry.height;
    image.enabled = true;
    ThumbnailSet(m_thumbnailH, m_thumbnailV);
    // The decimation is set up, but both thumbnail streams start switched off until
    // ThumbnailEnable. These two writes have no trigger of their own here; the one at the end of
    // MultiDeviceSyncConfig sends them.
    OneByteUpdateQueue(reg::kThumbnail1Enable, 0);
    OneByteUpdateQueue(reg::kThumbnail2Enable, 0);
    RegOneByteUpdate(reg::kFlashLinePeriod, static_cast<uint8_t>(FlashHiPeriod1Line()));
    MultiDeviceSyncConfig();
    return programmed;
}

// Configurations binned in both directions have their own margin and line mask. Binning in one
// direction keeps the unbinned pair.
void CImageSensorIMX343::ExposureLimitsTake(const sCImageSensorConfig& entry) {
    const bool binned = entry.IsBinnedBothWays();
    m_integrationMargin = binned ? m_model.integrationMarginBinned : m_model.integrationMargin;
    m_coarseMask = binned ? m_model.coarseMaskBinned : m_model.coarseMask;
}

// Takes either an index into the model's rates or, above 4096, a rate word in steps of 200 kHz:
// 5000 asks for 1 GHz. Numbers between the end of the table and 4096 are refused. While the stream
// is off nothing is sent; an index is remembered for the next set-up, an override is dropped.
int CImageSensorIMX343::MipiFreqConfigSet(uint16_t index) {
    // A 0 in this byte, which is also what ModuleByte gives without a memory, refuses a change of
    // rate.
    if (ModuleByte(0, 2) == 0) {
        return 1;
    }
    if (index < m_model.linkRates[0].size()) {
        // The rate in force stays, an override included, when the index does not change.
        if (index != m_mipiFreqIndex) {
            if (m_streaming) {
                OneWordUpdateQueue(reg::kLinkRate, m_model.linkRates[0][index]);
                OneByteUpdateQueue(reg::kLinkRateApply, 1);
            }
            // Choosing a different index ends an override, so MipiFreqGet reports table rates
            // again.
            m_mipiFreqIndex = index;
            m_linkRateWord = 0;
        }
    } else if (index <= 4096) {
        return 1;
    } else {
        CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                       static_cast<long long>(index) * 200000);
        if (!m_streaming) {
            return 0;
        }
        // A running link tolerates steps of up to 5 percent: from 10000 a change of 500 passes,
        // since 500 * 20 is not above 10000, and 501 is refused. The reference is the last
        // override if there is one, so several small steps may add up to more.
        const uint32_t reference =
            m_linkRateWord != 0 ? m_linkRateWord : m_model.linkRates[0][m_mipiFreqIndex];
        const uint32_t change = index > reference ? index - reference : reference - index;
        if (change * 20 > reference) {
            CLogger::Print(m_linkRateWord != 0 ? "New ALPDP change > 5%%, aborting change.\n"
                                               : "ALPDP change > 5%%, aborting change.\n");
            return 1;
        }
        CLogger::Print(m_linkRateWord != 0 ? "ALPDP updated to %lld, reg= 0x%x\n"
                                           : "ALPDP update to %lld, reg= 0x%x\n",
                       static_cast<long long>(index) * 200000, index);
        // The new word is followed by a write to the apply register in the same batch, as in the
        // table case above.
        OneWordUpdateQueue(reg::kLinkRate, index);
        OneByteUpdateQueue(reg::kLinkRateApply, 1);
        m_linkRateWord = index;
    }
    return m_streaming ? TriggerNow() : 0;
}

// While an override is in force the index is ignored and the override's rate is returned.
// Otherwise an index that the model lacks gives 0. A word of 5000 reads as 500 MHz here and as 1
// GHz from LpdpFreqGet, which doubles it.
uint64_t CImageSensorIMX343::MipiFreqGet(uint16_t index) const {
    const uint32_t word = m_linkRateWord != 0                   ? m_linkRateWord
                          : index < m_model.linkRates[0].size() ? m_model.linkRates[0][index]
                                                                : 0;
    return uint64_t{word} * 100000;
}

uint64_t CImageSensorIMX343::LpdpFreqGet(uint16_t index) const {
    return MipiFreqGet(index) * 2;
}

// Answers for a clock choice that need not be the current one: it takes the current
// configuration's index in that choice's table. A model with a single list has the same clock for
// every choice. The result is twice the entry's pixel clock.
uint32_t CImageSensorIMX343::PixFreqGet(uint16_t choice) const {
    if (!m_model.configs.empty()) {
        return 2 * CurrentConfig().pixelClock;
    }
    return 2 * ConfigTableGet(choice)[static_cast<size_t>(CurrentIndex())].pixelClock;
}

// Programs the sensor's part in multi-device synchronisation from m_syncMode. The following modes
// leave the level register alone, while leading and off write it. The writes go out with one
// trigger, together with whatever a caller queued before.
void CImageSensorIMX343::MultiDeviceSyncConfig() {
    const imx343_family::sSyncRegisters& sync = m_model.sync;
    switch (m_syncMode) {
    case kSensorSyncMaster:
        OneByteUpdateQueue(reg::kSyncMode, 2);
        OneByteUpdateQueue(reg::kSyncOutput, 1);
        TripleBytesUpdateQueue(reg::kSyncDelay, m_syncParameter);
        OneByteUpdateQueue(sync.output, sync.outputLeading);
        OneByteUpdateQueue(sync.level, sync.levelLeading);
        break;
    case kSensorSyncSlave:
    case kSensorSyncSlaveExternal:
        OneByteUpdateQueue(reg::kSyncMode, 3);
        OneByteUpdateQueue(reg::kSyncOutput, 0);
        TripleBytesUpdateQueue(reg::kSyncDelay, 0);
        OneByteUpdateQueue(sync.output, sync.outputFollowing);
        break;
    default:
        OneByteUpdateQueue(reg::kSyncMode, 0);
        OneByteUpdateQueue(reg::kSyncOutput, 0);
        TripleBytesUpdateQueue(reg::kSyncDelay, 0);
        OneByteUpdateQueue(sync.output, sync.outputOff);
        OneByteUpdateQueue(sync.level, sync.levelOff);
        break;
    }
    TriggerNow();
}

// Starts the stream and marks the sensor as streaming, which link-rate changes, temperature reads
// and link test patterns depend on. Quiet times are updated at this point for a SIFR configuration
// with a non-zero skip ratio.
int CImageSensorIMX343::StreamingStart() {
    // The IMX343's first silicon starts from its own register.
    const bool own = m_sensorRevision < 2 && m_model.firstSiliconStream != 0;
    RegOneByteUpdate(own ? m_model.firstSiliconStream : reg::kStream, 1);
    m_streaming = true;
    if (IsSifrOnGet(CurrentIndex()) && m_sifrSkipRatio != 0) {
        UpdateSifrQuietTime();
    }
    return 0;
}

int CImageSensorIMX343::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    return StreamingStart(frameLength, exposure, gain, 0);
}

int CImageSensorIMX343::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain,
                                       uint32_t secondExposure) {
    // Exposure and gain are sent before the stream starts, so that the first frame can use them.
    // The stream starts even when one of them failed; the earlier failure is what the caller gets
    // back. In a SIFR configuration the second frame length last stored goes along.
    const int status = FirstFailure(
        {IsSifrOnGet(CurrentIndex())
             ? ExposureWithTotalVUpdate(frameLength, m_secondFrameLength, exposure, secondExposure)
             : ExposureWithTotalVUpdate(frameLength, exposure),
         AnalogGainUpdate(static_cast<uint16_t>(gain))});
    const int started = StreamingStart();
    return status != 0 ? status : started;
}

// Stops the stream before taking the link down, in the reverse sense of a start. Forgetting the
// gain codes makes the next gain update write again, even for an unchanged gain. LaneRegisterWrite
// undoes the standby bit when the link is trained again.
int CImageSensorIMX343::StreamingStop() {
    RegOneByteUpdate(reg::kStream, 0);
    if (m_model.linkStandby) {
        RegOneByteUpdate(reg::kLinkStandby, 1);
    }
    RegOneByteUpdate(reg::kLinkPower, 0);
    RegOneByteUpdate(reg::kLinkEnable, 0);
    m_streaming = false;
    LastCodesForget();
    return 0;
}

// Both directions use the same runner; what makes one a power-up and the other a power-down is the
// list of steps passed in.
int CImageSensorIMX343::PowerOnSequence(const sPowerRailInfo& rails,
                                        std::span<const sensor_power::sStep> steps) {
    return sensor_power::Run(steps, rails);
}

int CImageSensorIMX343::PowerOffSequence(const sPowerRailInfo& rails,
                                         std::span<const sensor_power::sStep> steps) {
    return sensor_power::Run(steps, rails);
}

// Selects page 0, asks for it to be loaded and looks for the ready bit. It talks to the bus
// directly because ChipProbe needs it before a sensor object exists. The first failing transfer
// ends the chain, so no later one is sent.
bool CImageSensorIMX343::NVMDataAccessible(CSMBusController* bus, uint8_t address) {
    const auto page = RegisterAddressBytes(reg::kMemoryPage);
    const auto load = RegisterAddressBytes(reg::kMemoryLoad);
    const auto status = RegisterAddressBytes(reg::kMemoryStatus);
    const uint8_t zero = 0;
    const uint8_t one = 1;
    uint8_t ready = 0;
    const bool ok = bus->Write(address, page.data(), 2, &zero, 1, kWait) == 0 &&
                    bus->Write(address, load.data(), 2, &one, 1, kWait) == 0 &&
                    bus->Read(address, status.data(), 2, &ready, 1, kWait) == 0 && (ready & 1) != 0;
    if (!ok) {
        KFX_ERROR_ALWAYS("Sensor NVM Data not accessible\n");
    }
    return ok;
}

// Reads part or all of the calibration memory into m_data through the page window. A request that
// starts past the end is refused, and one that runs over it is cut: from offset 2000 of a
// 2176-byte memory, 400 bytes become 176.
int CImageSensorIMX343::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    // A simulated sensor has no memory to read, and handed-over or loaded data stay as they are.
    if (IsSimulated() || IsExternalNVMDataLoaded() || m_moduleMemoryLoaded) {
        return 0;
    }
    if (m_data == nullptr || offset >= m_dataSize) {
        return 1;
    }
    length = std::min(length, m_dataSize - offset);
    int first = 0;
    // Keeps the first failure while the sequence goes on, so the caller learns the original cause
    // and not a follow-up error.
    const auto note = [&first](int status) { first = first != 0 ? first : status; };
    uint32_t header = 0;
    // The header is read with the setting 0x29, because the right error-correction setting is only
    // known from the header itself; MemoryEccChoose then decides it for the pages that follow.
    RegOneByteUpdate(reg::kMemoryEcc, 0x29);
    RegOneByteUpdate(reg::kMemoryPage, 0);
    RegOneByteUpdate(reg::kMemoryLoad, 1);
    // The first page's status is read before its header, as for every page; the header is taken
    // whatever the status says.
    uint32_t headerStatus = 0;
    note(RegRead(reg::kMemoryStatus, 1, &headerStatus));
    note(RegRead(reg::kMemoryWindow, 4, &header));
    RegOneByteUpdate(reg::kMemoryEcc, MemoryEccChoose(header));

    // Each page is loaded and must be ready; it is read up to its end or the request's.
    const auto select = [this](uint32_t page) {
        RegOneByteUpdate(reg::kMemoryPage, static_cast<uint8_t>(page));
        RegOneByteUpdate(reg::kMemoryLoad, 1);
        uint32_t status = 0;
        const int read = RegRead(reg::kMemoryStatus, 1, &status);
        // A bus error is passed on as it is; a page that answers without its ready bit counts as
        // failure 1.
        return read != 0 ? read : (status & 1) == 0 ? 1 : 0;
    };
    const auto read = [this](uint32_t window, uint32_t at, uint32_t count) {
        return RegistersRead(static_cast<uint16_t>(reg::kMemoryWindow + window),
                             {m_data + at, count});
    };
    note(sensor_memory::Read({.pageSize = kPageSize, .group = kPageSize, .groupsEndAtPage = true},
                             offset, length, select, read));
    // The memory counts as loaded only after an unbroken read of its full length. A partial or
    // failed read leaves the flag clear, so the next call reads again.
    if (first == 0 && offset == 0 && length == m_dataSize) {
        m_moduleMemoryLoaded = true;
    }
    return first;
}

// Chooses the error-correction setting from the memory's first bytes, then lets a boot argument
// override it. The header arrives high byte first, so bytes FE 00 at the start make header >> 16
// equal 0xFE00 and select 0x29; other beginnings get 0x21.
uint8_t CImageSensorIMX343::MemoryEccChoose(uint32_t header) {
    uint8_t ecc = (header >> 16) == 0xFE00 ? 0x29 : 0x21;
    CLogger::Print("NVM Header %02x %02x %02x %02x eccReg = 0x%02x\n", header >> 24,
                   (header >> 16) & 0xFF, (header >> 8) & 0xFF, header & 0xFF, ecc);
    // Boot argument 0 can switch the memory's error correction off: bit 0 for the IMX343, bit 1
    // for the rest of the family.
    uint32_t flags = 0;
    if (CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(0, &flags) == 0) {
        if (IDGet() == kChipId && (flags & 1) != 0) {
            CLogger::Print("ECC_OFF camFWArg0 (343): 0x%x\n", flags);
            ecc = 0x29;
        } else if (IDGet() != kChipId && (flags & 2) != 0) {
            CLogger::Print("ECC_OFF camFWArg0 (353): 0x%x\n", flags);
            ecc = 0x29;
        }
    }
    return ecc;
}

// Reads a byte from the sensor itself, not from the loaded copy, by selecting the page that holds
// it. Offset 130 is byte 2 of page 2. On failure the output is left unchanged.
int CImageSensorIMX343::NVMReadByteFromSensor(uint32_t offset, uint8_t* value) {
    if (offset >= m_dataSize) {
        return 1;
    }
    RegOneByteUpdate(reg::kMemoryPage, static_cast<uint8_t>(offset / kPageSize));
    RegOneByteUpdate(reg::kMemoryLoad, 1);
    uint32_t status = 0;
    if (RegRead(reg::kMemoryStatus, 1, &status) != 0 || (status & 1) == 0) {
        return 1;
    }
    // The window answers in groups of four; the first byte of the group is the one asked for.
    const uint32_t within = offset % kPageSize;
    std::array<uint8_t, 4> group{};
    // Cut at the end of the page: at byte 62 of a page two bytes are read, not four.
    const size_t count = std::min<size_t>(group.size(), kPageSize - within);
    if (RegistersRead(static_cast<uint16_t>(reg::kMemoryWindow + within), {group.data(), count}) !=
        0) {
        return 1;
    }
    *value = group[0];
    return 0;
}

// Takes the link down, then holds the software reset for a tick and waits two more after its
// release. InitSettingsSet calls it first, so register lists land on a freshly reset chip. The
// streaming flag is cleared because the stream does not survive the reset.
int CImageSensorIMX343::Reset() {
    CLogger::Print("%s::%s STRT TS: %f\n", Name(), "Reset", Seconds(IspTimeCodeGet()));
    RegOneByteUpdate(reg::kLinkPower, 0);
    RegOneByteUpdate(reg::kLinkEnable, 0);
    kfx::os::TaskDelay(1);
    RegOneByteUpdate(reg::kSoftwareReset, 1);
    kfx::os::TaskDelay(1);
    RegOneByteUpdate(reg::kSoftwareReset, 0);
    kfx::os::TaskDelay(1);
    kfx::os::TaskDelay(1);
    CLogger::Print("%s::%s DONE TS: %f\n", Name(), "Reset", Seconds(IspTimeCodeGet()));
    m_streaming = false;
    return 0;
}

// Pauses or resumes a running stream through the stream register alone. m_streaming stays true
// while paused, so that the resuming call is accepted; after StreamingStop both directions return
// 1.
int CImageSensorIMX343::Standby(bool enter) {
    if (!m_streaming) {
        return 1;
    }
    RegOneByteUpdate(reg::kStream, enter ? 0 : 1);
    return 0;
}

// Writes at once and does not report the bus status, so callers that must know whether a register
// took its value have to read it back. The event log gets the write either way.
void CImageSensorIMX343::RegOneByteUpdate(uint16_t reg, uint8_t value) {
    m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::RegOneWordUpdate(uint16_t reg, uint16_t value) {
    m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

// Only queues the write: nothing is sent until one of the trigger methods runs, and the trigger's
// status is the one that tells of a failure. The log entry is made at queueing time.
void CImageSensorIMX343::OneByteUpdateQueue(uint16_t reg, uint8_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, 1, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::OneWordUpdateQueue(uint16_t reg, uint16_t value) {
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, 2, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::TripleBytesUpdateQueue(uint16_t reg, uint32_t value) {
    // Three bytes are sent, so the value is cut to 24 bits, and the log shows what is really
    // queued.
    value &= 0xFFFFFF;
    m_bus->EnqueueQuickWrite(m_i2cAddress, reg, 2, value, 3, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
}

void CImageSensorIMX343::sendInit(SensorRegisterList list) {
    for (const sSensorRegister& entry : list) {
        RegOneByteUpdate(entry.address, entry.value);
    }
}

// Reads one to four bytes and joins them high byte first: 01 02 03 gives 0x010203. More than four
// would overrun the buffer. On failure the output keeps its old value, so callers preset it.
int CImageSensorIMX343::RegRead(uint16_t reg, size_t bytes, uint32_t* value) {
    uint8_t raw[4] = {};
    const int status = RegistersRead(reg, {raw, bytes});
    if (status != 0) {
        return status;
    }
    uint32_t assembled = 0;
    for (size_t i = 0; i < bytes; i++) {
        assembled = assembled << 8 | raw[i];
    }
    *value = assembled;
    return 0;
}

// Decodes the clock word: the top byte selects the base clock, bits 8 to 15 and 0 to 7 are two
// divisors. The word 0x01000408 gives 1056 MHz / 4 / 8 = 33 MHz. A zero divisor gives 0 instead of
// a division by zero.
uint32_t CImageSensorIMX343::FlashTimingClockFromWord(uint32_t word) const {
    const uint32_t selector = word >> 24;
    const uint32_t base = selector == 1 || selector == 2 ? 1'056'000'000u : 1'600'000'000u;
    const uint32_t pre = (word >> 8) & 0xFF;
    const uint32_t post = word & 0xFF;
    return pre == 0 || post == 0 ? 0 : base / pre / post;
}

// Length of one line in flash clock ticks, rounded up. With 4224 pixels per line, 33 MHz flash
// clock and 600 MHz main clock it is 232.32, so 233. The product exceeds 32 bits and is therefore
// formed in 64.
uint32_t CImageSensorIMX343::FlashHiPeriod1Line() const {
    if (m_mainClock == 0) {
        return 0;
    }
    const uint64_t product = uint64_t{m_lineLength} * m_flashClock;
    return static_cast<uint32_t>((product + m_mainClock - 1) / m_mainClock);
}

void CImageSensorIMX343::LastCodesForget() {
    // Gain codes go up to 224, so 0xFFFF matches none of them and forces the next write.
    m_lastGainCode = 0xFFFF;
    m_lastSecondGainCode = 0xFFFF;
}

// ---- Exposure, gain and frame timing ------------------------------------------------------

uint32_t CImageSensorIMX343::MinEITGet(int config) const {
    // The shortest exposure is four lines plus the fine part, in pixel clocks and not in
    // microseconds.
    return 4 * ConfigGet(config)->lineLength + FineIntegrationGet(config);
}

uint32_t CImageSensorIMX343::MaxIntegrationTimeGet(int config) const {
    const sCImageSensorConfig* entry = ConfigGet(config);
    if (entry->pixelClock == 0) {
        return 0;
    }
    // In microseconds, from the largest coarse line count without the fine part. For 1000 lines of
    // 4224 pixels at 600 MHz it would be 7040. The product needs 64 bits.
    return static_cast<uint32_t>(uint64_t{m_model.coarseMax} * entry->lineLength * 1'000'000 /
                                 entry->pixelClock);
}

uint32_t CImageSensorIMX343::SensorShutterValueQuery(uint32_t exposure) const {
    const uint32_t fine = FineIntegrationGet(CurrentIndex());
    const uint32_t line = m_lineLength;
    if (line == 0) {
        return fine;
    }
    // Predicts the exposure for a request: the fine part comes off, and whole lines are rounded
    // down to a multiple of 4. With a fine part of 500 and 4224 pixels per line, 50000 leaves 11
    // lines, cut to 8, and returns 34292, provided the minimum is no more than 8 lines.
    uint32_t lines = (Saturating(exposure, fine) / line) & ~3u;
    lines = std::max(lines, coarseIntLinesMinGet(CurrentIndex()));
    return fine + lines * line;
}

uint32_t CImageSensorIMX343::CoarseLines(uint32_t exposure, uint32_t limit, uint32_t mask) const {
    // An exposure shorter than the fine integration is the shortest, never a wrapped long one.
    const uint32_t fine = FineIntegrationGet(CurrentIndex());
    // Turns pixel clocks into lines, then applies the upper limit, the lower limit of 2 and the
    // mask in that order. The lower limit comes second, so it wins when a very short frame makes
    // the upper one 0. The mask comes last so that the result obeys it: with 0x3FFFE, 11 lines
    // become 10.
    uint32_t lines = m_lineLength == 0 ? 0 : Saturating(exposure, fine) / m_lineLength;
    lines = std::min(lines, limit);
    lines = std::max(lines, 2u);
    return lines & mask;
}

// The longest exposure that still ends a margin before the frame does, capped at what the coarse
// register may hold. A frame shorter than the margin gives 0, which CoarseLines turns into its
// minimum.
uint32_t CImageSensorIMX343::LimitBelowFrame(uint32_t frameLength) const {
    return std::min(Saturating(frameLength, m_integrationMargin), m_model.coarseMax);
}

// Changes the exposure and leaves the frame length alone. The limit is taken from half the current
// frame length, unlike in ExposureWithTotalVUpdate, which works with the full length it is about
// to set.
int CImageSensorIMX343::ExposureUpdate(uint32_t exposure) {
    const uint32_t limit = LimitBelowFrame(m_frameLength / 2);
    TripleBytesUpdateQueue(reg::kCoarse, CoarseLines(exposure, limit, m_coarseMask));
    return TriggerInBlanking(kSensorUpdateExposure);
}

int CImageSensorIMX343::ExposureUpdate(uint32_t exposure, uint32_t second) {
    const uint32_t limit = LimitBelowFrame(m_frameLength / 2);
    TripleBytesUpdateQueue(reg::kCoarse, CoarseLines(exposure, limit, m_coarseMask));
    // A second exposure of 0 means no change: the register keeps its earlier value.
    if (second != 0) {
        TripleBytesUpdateQueue(reg::kSecondCoarse, CoarseLines(second, limit, 0x3FFFE));
    }
    return TriggerInBlanking(kSensorUpdateExposure);
}

// Sets exposure and frame length in one batch, so that a long exposure does not meet the old,
// shorter frame. The limit comes from the new length for the same reason. m_frameLength follows
// only when the batch was accepted, because later limits are computed from it.
int CImageSensorIMX343::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t exposure) {
    TripleBytesUpdateQueue(reg::kCoarse,
                           CoarseLines(exposure, LimitBelowFrame(frameLength), m_coarseMask));
    TripleBytesUpdateQueue(reg::kFrameLength, frameLength & 0x7FFFE);
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX343::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                                 uint32_t exposure, uint32_t secondExposure) {
    const uint32_t limit = LimitBelowFrame(frameLength);
    TripleBytesUpdateQueue(reg::kCoarse, CoarseLines(exposure, limit, m_coarseMask));
    const imx343_family::sFrameWrites& writes = m_model.frameWrites;
    // The second pair of registers is written only for a non-zero second exposure, and with a
    // second frame length of 0 only for models that allow that. The quiet times depend on the
    // second frame, so they are updated in the same step, before the trigger.
    if (secondExposure != 0 && (secondFrameLength != 0 || writes.secondWithExposure)) {
        TripleBytesUpdateQueue(reg::kSecondCoarse, CoarseLines(secondExposure, limit, 0x3FFFE));
        TripleBytesUpdateQueue(reg::kSecondFrameLength, secondFrameLength & writes.secondFrameMask);
        UpdateSifrQuietTime();
    }
    TripleBytesUpdateQueue(reg::kFrameLength, FrameSizeQuery(frameLength, false));
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        if (secondFrameLength != 0) {
            m_secondFrameLength = secondFrameLength;
        }
        m_frameLength = frameLength;
    }
    return status;
}

// Finds the register code for a gain in 1/256 units and replaces the argument with the gain that
// the code really gives, 65536 / (256 - code). A gain of 512 gives code 128 and stays 512. The
// highest code, 224, gives 2048, the maximum that InfoGet reports.
int CImageSensorIMX343::SensorAnalogGainQuery(uint16_t& gain) const {
    // Gains below unity are unity: the sensor has none, and the formula would wrap to its most.
    const uint32_t wanted = std::max<uint32_t>(gain, kUnityGain);
    uint32_t code = 256 - 65536 / wanted;
    code = std::min(code, 224u);
    uint32_t applied = 65536 / (256 - code);
    // Steps down when the integer division landed above the request: 1000 gives code 191, which
    // would be 1008, so code 190 with 992 is used.
    if (applied > wanted && code != 0) {
        code--;
        applied = 65536 / (256 - code);
    }
    gain = static_cast<uint16_t>(applied);
    return static_cast<int>(code);
}

// Skips the bus when the code is the same as last time, which is why the remembered code must be
// forgotten whenever the sensor may have lost it. With SIFR active the second exposure gets the
// same code.
int CImageSensorIMX343::AnalogGainUpdate(uint16_t gain) {
    const uint16_t code = static_cast<uint16_t>(SensorAnalogGainQuery(gain));
    if (code == m_lastGainCode) {
        return 0;
    }
    OneByteUpdateQueue(reg::kAnalogGain, static_cast<uint8_t>(code));
    if (m_sifrActive) {
        OneByteUpdateQueue(reg::kSecondAnalogGain, static_cast<uint8_t>(code));
    }
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    // A refused batch never reached the sensor: the code must go again.
    if (status == 0) {
        m_lastGainCode = code;
    }
    return status;
}

int CImageSensorIMX343::AnalogGainUpdate(uint16_t gain, uint16_t second) {
    const uint16_t code = static_cast<uint16_t>(SensorAnalogGainQuery(gain));
    const bool first = code != m_lastGainCode;
    if (first) {
        OneByteUpdateQueue(reg::kAnalogGain, static_cast<uint8_t>(code));
    }
    uint16_t secondCode = m_lastSecondGainCode;
    // A second gain of 0 leaves the second exposure's gain as it is. The skip ratio is queued
    // without a comparison, so the batch has at least one write even when both codes are
    // unchanged.
    if (second != 0) {
        secondCode = static_cast<uint16_t>(SensorAnalogGainQuery(second));
        if (secondCode != m_lastSecondGainCode) {
            OneByteUpdateQueue(reg::kSecondAnalogGain, static_cast<uint8_t>(secondCode));
        }
    }
    OneByteUpdateQueue(reg::kSifrSkip, static_cast<uint8_t>(m_sifrSkipRatio));
    const int status = TriggerInBlanking(kSensorUpdateAnalogGain);
    if (status == 0) {
        m_lastGainCode = code;
        m_lastSecondGainCode = secondCode;
    }
    return status;
}

int CImageSensorIMX343::DigitalGainUpdate(uint16_t gain) {
    // The register counts in eighths of the 1/256 unit: 256 becomes 32. The cap at 0x7FF gives
    // 255, the most that fits the byte.
    const uint8_t code = static_cast<uint8_t>(std::min<uint32_t>(gain, 0x7FF) / 8);
    OneByteUpdateQueue(reg::kDigitalGain, code);
    if ((code != 0 || m_model.frameWrites.secondDigitalGainAtZero) && m_sifrActive) {
        OneByteUpdateQueue(reg::kSecondDigitalGain, code);
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

int CImageSensorIMX343::DigitalGainUpdate(uint16_t gain, uint16_t second) {
    OneByteUpdateQueue(reg::kDigitalGain,
                       static_cast<uint8_t>(std::min<uint32_t>(gain, 0x7FF) / 8));
    if (second != 0) {
        OneByteUpdateQueue(reg::kSecondDigitalGain,
                           static_cast<uint8_t>(std::min<uint32_t>(second, 0x7FF) / 8));
    }
    return TriggerInBlanking(kSensorUpdateDigitalGain);
}

// Limits the rate to the configuration's range, sets the matching frame length and returns the
// rate used. Rates are in 1/256 frames per second, hence the factor 256: a 600 MHz clock, 4224
// pixels per line and 7680 (30 frames per second) give 4734 lines. A zero divisor gives 0 lines.
uint32_t CImageSensorIMX343::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint16_t rate = frameRate < entry.minFrameRate ? entry.minFrameRate
                                                         : std::min(frameRate, entry.maxFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * rate;
    const uint32_t lines = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    // Written directly, in two parts: bits 16 to 22 first, then the low word with bit 0 cleared to
    // keep the length even.
    RegOneByteUpdate(reg::kFrameLength, static_cast<uint8_t>((lines >> 16) & 0x7F));
    RegOneWordUpdate(reg::kFrameLength + 1, static_cast<uint16_t>(lines & 0xFFFE));
    m_frameLength = lines;
    return rate;
}

int CImageSensorIMX343::TotalVSizeSet(uint32_t frameLength) {
    TripleBytesUpdateQueue(reg::kFrameLength, frameLength & m_model.frameWrites.aloneMask);
    // The remembered length follows the sensor only on success; otherwise exposure limits would be
    // computed from a frame that is not in force.
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX343::TotalVSizeSet(uint32_t frameLength, uint32_t second) {
    TripleBytesUpdateQueue(reg::kFrameLength, frameLength & 0x7FFFE);
    if (second != 0) {
        TripleBytesUpdateQueue(reg::kSecondFrameLength, second);
        UpdateSifrQuietTime();
    }
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    if (status == 0) {
        m_secondFrameLength = second;
        m_frameLength = frameLength;
    }
    return status;
}

uint32_t CImageSensorIMX343::FrameSizeQuery(uint32_t frameLength, bool roundUp) const {
    const uint32_t step = m_model.frameLengthStep;
    // The rounding works for steps that are a power of two: with a step of 4, 3021 becomes 3024.
    // The result is then cut to the model's register mask; without rounding the mask alone
    // applies.
    return roundUp ? (frameLength + step - 1) & ~(step - 1) & m_model.roundedLengthMask
                   : frameLength & m_model.frameLengthMask;
}

// An unchanged ratio returns early and saves an update of the quiet times. A ratio of 0 switches
// SIFR off for the gain and white-balance updates, which test m_sifrActive.
void CImageSensorIMX343::SifrSkipRatioSet(uint32_t ratio) {
    if (ratio == m_sifrSkipRatio) {
        return;
    }
    m_sifrSkipRatio = ratio;
    UpdateSifrQuietTime();
    m_sifrActive = ratio != 0;
}

uint32_t CImageSensorIMX343::ComputeQuietTime(uint32_t lines, bool) {
    KFX_ASSERT(CurrentIndex() < 10);
    // On a dummy bus nothing is queued and 0 is returned.
    if (m_bus->IsDummy()) {
        return 0;
    }
    const uint32_t rows = m_readoutRows;
    // Takes half the difference between the rows read out and the lines given: 1512 rows and 1000
    // lines give 1512 - 256 + 97 = 1353. The arithmetic is unsigned, so lines is expected not to
    // exceed the rows. The value is only queued; the caller's trigger sends it.
    const uint32_t quiet = rows - ((rows - lines) >> 1) + 97;
    TripleBytesUpdateQueue(reg::kQuietTime, quiet);
    return quiet;
}

int CImageSensorIMX343::OisCalDataGet(sOisCalData* data) {
    if (data == nullptr) {
        return 1;
    }
    *data = m_oisCal;
    return 0;
}

// A new factor means reading the stabiliser data again, since the scales derived there contain it.
int CImageSensorIMX343::OisCalFudgeFactorSet(float factor) {
    m_oisCal.calFudgeFactor = factor;
    OisCalDataLoadFromNVM();
    return 0;
}

void CImageSensorIMX343::ApsCalDataLoadFromNVM() {
    // The highest offset read below. Checking it once up front covers the fixed offsets that
    // follow; a smaller memory marks the calibration invalid and leaves.
    constexpr size_t kLastByte = 2347;
    if (m_data == nullptr || m_dataSize <= kLastByte) {
        m_apsCalValid = false;
        return;
    }
    using cal_numbers::ConvertAS;
    using cal_numbers::ConvertQS;
    const uint8_t* m = m_data;
    // W and S read a word high byte first, unsigned and signed, and L reads it low byte first: 12
    // 34 is 0x1234 with W and 0x3412 with L. Both orders occur in this memory, so the choice of
    // helper is part of each field's definition.
    const auto B = [m](size_t n) { return uint32_t{m[n]}; };
    const auto W = [m](size_t n) { return static_cast<uint16_t>(m[n] << 8 | m[n + 1]); };
    const auto S = [m](size_t n) { return static_cast<int16_t>(m[n] << 8 | m[n + 1]); };
    const auto L = [m](size_t n) { return static_cast<uint16_t>(m[n + 1] << 8 | m[n]); };
    const auto raw24 = [&](size_t n) { return B(n) << 16 | W(n + 1); };
    const auto raw32 = [&](size_t n) { return uint32_t{W(n)} << 16 | W(n + 2); };
    // A 16-bit QS argument is the signed word at n.
    const auto qs = [&](size_t n, unsigned i, unsigned f, unsigned e = 0) {
        // Integer and fraction bits add up to 16 in the calls below. With 8 and 8, the word 0x1A80
        // stands for 26.5.
        return ConvertQS(W(n), i, f, e);
    };
    sApsCalData& a = m_apsCal;
    const uint32_t project = ModuleByte(1, 34);
    const bool inG = project == 25 || (project == 14 && !m_recordLayout);
    const uint8_t focusStart = ModuleByte(0, 2);

    // Project 14 of the fixed layout is recorded as 25, so users of the calibration see one number
    // for both.
    a.cameraModule = static_cast<uint8_t>(inG ? 25 : project);
    a.cameraVer = ModuleByte(2, 35);
    a.cameraBuild = ModuleByte(4, 37);

    // The actuator chip's register words, by project, and the module's own word.
    a.oisBiasReg = L(900);
    if (project == 26) {
        a.apsCurrentBiasReg = static_cast<uint16_t>(B(1216));
        a.afeOffsetReg = L(1218);
        a.afeOffsetReg2 = L(1220);
        a.afeGainReg = L(1222);
    } else if (inG) {
        a.apsCurrentBiasReg = W(1216);
        a.afeOffsetReg = W(1218);
        a.afeGainReg = W(1222);
    } else if (project == 23 || project == 24) {
        a.apsCurrentBiasReg = W(1230);
        a.afeOffsetReg = W(1234);
        a.afeGainReg = W(1236);
        a.oisBiasReg = W(914);
    }
    a.vcmSensitivityCode = static_cast<int8_t>(B(1214));

    // Focal length, Q16 mm: negative values give 0.
    const auto q16 = [](float mm) {
        // 4.0 mm becomes 262144. Saturating first keeps a value out of range from being an
        // undefined conversion.
        return static_cast<int32_t>(platform::SaturateCast<uint32_t>(mm * 65536.0f));
    };
    if (project == 26 || inG) {
        a.aps_EFL = q16(ConvertAS(raw32(1448), 1, 30, 1.0f, project == 26 ? 6.6f : 4.0f));
        a.EFL = a.aps_EFL;
    }
    if (inG) {
        a.pflValue = static_cast<float>(q16(ConvertAS(raw32(1658), 1, 30, 1.0f, 4.0f)));
    }
    a.pflImageDistance = ConvertAS(raw32(1808), 15, 16, 1.0f, 0.0f);
    if (inG || project == 26) {
        a.aps_EFL_Model_T = static_cast<float>(W(1784)) / 256.0f;
        a.aps_PFL_temp = a.aps_EFL_Model_T;
    }
    a.APS_Lin_C0 = qs(2118, 2, 14, 8);
    a.APS_Lin_C1 = qs(2120, 4, 12);

    for (size_t k = 0; k < 8; k++) {
        a.apsAdcWords[k] = static_cast<int16_t>(W(1268 + 2 * k));
    }
    a.apsCalFlags = static_cast<uint8_t>(B(1248));
    a.aps_vcm_c0 = ConvertQS(raw24(1457), 10, 14);
    a.aps_vcm_c1 = ConvertQS(raw24(1460), 4, 20);
    a.aps_vcm_c2 = ConvertQS(raw24(1463), 6, 18, 10);
    a.aps_vcm_c3 = ConvertQS(raw24(1466), 6, 18, 20);
    for (size_t k = 0; k < 4; k++) {
        a.apsAuxWords[k] = static_cast<int16_t>(W(1361 + 2 * k));
        a.endstopAuxWords[k] = static_cast<int16_t>(W(1386 + 2 * k));
    }
    a.endstop_offset_W = S(1370);
    a.endstop_offset_E = S(1374);
    a.endstop_sensor_temp = S(1382);
    a.endstop_coil_res = S(1378);
    // The word is sign-extended and then read as unsigned: a negative one is a distance beyond
    // 10^9 mm, which no chart has.
    a.pflChartDistance =
        static_cast<float>(static_cast<uint32_t>(static_cast<int32_t>(S(1322)))) * 0.25f;
    a.aps_W_ADC_PFL = S(1834);
    a.aps_E_ADC_PFL = S(1784);
    a.vcmSensitivity = ConvertQS(raw24(1404), 4, 20);
    a.vcmSensitivityHP = a.vcmSensitivity;
    a.afResFreq = static_cast<float>(B(1208)) + static_cast<float>(B(1209)) / 256.0f;
    // Project 26 tells two controller versions apart by the resonance frequency, an 8.8 number:
    // 79.5 gives version 6 and 80.0 gives 7. Projects other than these keep the version already
    // stored.
    if (project == 26) {
        a.controllerVersion = a.afResFreq < 80.0f ? 6 : 7;
    } else if (inG) {
        a.controllerVersion = 4;
    }

    // The differential sensor's model.
    a.APS_Delta_C0 = qs(1266, 10, 6);
    a.APS_Delta_C1 = qs(1268, 2, 14);
    a.APS_Delta_C2 = qs(1270, 12, 4, 20);
    a.APS_Delta_C3 = qs(1272, 14, 2, 30);
    a.APS_Delta_C4 = a.APS_Delta_C5 = 0;
    a.coilInitialRes_Delta = 0;
    a.ApsInitialTemp_Delta = qs(1276, 8, 8);
    a.beta_Delta = qs(1304, 8, 8);
    a.APS_Delta_A1 = qs(1306, 6, 10);
    a.APS_Delta_A2 = qs(1308, 4, 12, 10);
    a.APS_Delta_A3 = qs(1310, 6, 10, 20);
    a.APS_Delta_A4 = a.APS_Delta_A5 = 0;
    a.rho_Delta = qs(1312, 6, 10, 10);
    a.d2_Delta = 0;

    // The stabiliser's effect on it, at the neutral and at the macro height.
    sApsOisInteraction& oi = a.ois_inter[kApsGroupWide];
    const struct {
        size_t at;
        unsigned integerBits;
    } kInteraction[6] = {{0, 12}, {2, 8}, {4, 1}, {6, 8}, {8, 1}, {10, 1}};
    for (size_t i = 0; i < 6; i++) {
        // Integer and fraction bits together fill the word. The second row, {2, 8}, reads the word
        // at 1370 for the neutral height and 1382 for the macro height, both with 8 and 8 bits.
        const unsigned ib = kInteraction[i].integerBits;
        oi.c[i] = qs(1368 + kInteraction[i].at, ib, 16 - ib);
        oi.c_M[i] = qs(1380 + kInteraction[i].at, ib, 16 - ib);
    }
    oi.b1 = qs(1364, 1, 15);
    oi.b2 = qs(1366, 1, 15);
    a.Bz_emCoupling_p_Delta = qs(1360, 1, 15);
    a.Bz_emCoupling_n_Delta = qs(1362, 1, 15);
    a.Cross_AF_emCoupling_C0 = qs(1326, 4, 12);
    // The sensor's codes at the neutral height and at the ends of its linear range, with the
    // temperatures they were measured at (8.8 degrees); the neutral one is kept as its bits.
    a.vcmAuxWord = static_cast<uint16_t>(W(2208));
    a.vcmAuxValue = std::bit_cast<uint32_t>(qs(1288, 8, 8));
    a.linear_Code0 = static_cast<uint16_t>(W(2272));
    a.linear_Code1 = static_cast<uint16_t>(W(2274));
    a.linear_Temp0 = qs(1352, 8, 8);
    a.linear_Temp1 = qs(1354, 8, 8);
    a.endstop_MI_Delta = static_cast<int16_t>(W(1328));
    a.endstop_APS_Delta_temp = qs(1336, 8, 8);
    a.endstop_Code2 = static_cast<uint16_t>(W(1250));  // the module's temperature word

    // Temperature drift of the focal length.
    if (inG) {
        a.EFL_Temp_Delta = qs(1256, 8, 8);
        const float pfl = qs(1252, 8, 8);
        // A module without its own drift for this focal length, stored as 0, takes the other
        // one's.
        a.PFL_Temp_Delta = pfl != 0.0f ? pfl : a.EFL_Temp_Delta;
        // The focal length corrected by the module's own offset, in mm.
        const int32_t corrected =
            static_cast<int32_t>(static_cast<uint32_t>(a.EFL) + static_cast<uint32_t>(2 * S(1316)));
        // The offset word is doubled to become Q16: a word of 164 adds 328 / 65536, about 0.005
        // mm. The sum above is formed unsigned so that an overflow wraps and is not undefined.
        a.singleModulePFL = static_cast<float>(corrected) / 65536.0f;
    } else {
        a.PFL_Temp_Delta = qs(1256, 8, 8);
        a.EFL_Temp_Delta = a.aps_EFL_Model_T;
    }

    // The stroke's end stops, and best focus on the five charts.
    const uint16_t dacOffset = project == 26 ? 0 : 1024;
    // Project 26 stores these codes as they are, while the others store them 1024 lower: a stored
    // 200 becomes 1224.
    a.bottomEndStopZDAC = static_cast<uint16_t>(W(1424) + dacOffset);
    a.topEndStopZDAC = static_cast<uint16_t>(W(1426) + dacOffset);
    constexpr float kChartDistances[5] = {400, 700, 1000, 1500, 2000};
    for (size_t k = 0; k < 5; k++) {
        a.zEstimate[k] = ConvertAS(raw32(1760 + 4 * k), 15, 16, 1.0f, 0.0f);
        a.chartDistance[k] = B(1) == 26 ? ConvertAS(W(964 + 2 * k), 7, 8, 1.0f, kChartDistances[k])
                                        : kChartDistances[k];
    }

    // Where focus starts and ends on the stroke.
    const bool measured = (focusStart & 0x0E) != 0;
    // Bits 1 to 3 of the focus byte say whether the focus range was measured. If so, the start is
    // at 1219, and the end at 1422 or 1221 depending on the memory's last byte. If not, the start
    // is at 1212 and the end is 0.
    const uint16_t start = measured ? W(1219) : W(1212);
    const uint16_t end = !measured ? 0 : B(kLastByte) != 0 ? W(1422) : W(1221);
    a.vcmEndStepFlag = measured ? 1 : 0;
    if (project == 26) {
        a.vcmStartStepDAC = start;
        a.vcmStartStepDACValid = 1;
        a.vcmEndStepDAC = end;
    } else if (inG) {
        a.vcmStartStepDAC = static_cast<uint16_t>(start + 1024);
        a.vcmStartStepDACValid = 1;
        a.vcmEndStepDAC = static_cast<uint16_t>(end + 1024);
    } else {
        // Projects without a known focus range get zeroes and a cleared flag, so nothing from an
        // earlier load remains.
        a.vcmStartStepDAC = a.vcmStartStepDACValid = a.vcmEndStepDAC = 0;
        a.vcmEndStepFlag = 0;
    }
    a.vcmEndStepSource = static_cast<uint8_t>(B(kLastByte));

    // The best-focus peaks at infinity and macro.
    const uint16_t first = m_recordLayout ? L(104) : W(58);
    // The record layout stores both peaks low byte first, the fixed layout high byte first, hence
    // the two helpers.
    const uint16_t second = m_recordLayout ? L(106) : W(60);
    // With them the closest distance that the peaks were measured at: tele modules 400 mm, wide
    // ones 100 mm.
    if (project == 24 || project == 23 || inG) {
        a.infdPeak = static_cast<uint16_t>(first + 1024);
        a.mcupPeak = static_cast<uint16_t>(second + 1024);
        a.apsProjectConst = project == 24 ? 400.0f : 100.0f;
    } else if (project == 26) {
        a.infdPeak = first;
        a.mcupPeak = second;
        a.apsProjectConst = 400.0f;
    } else {
        a.infdPeak = a.mcupPeak = 0;
        a.apsProjectConst = 0;
    }
    m_apsCalValid = true;
}

// Derives the stabiliser's scales, neutral position and travel stops from the module memory. The
// gain factor and the flag in m_oisCal are inputs and must be set beforehand, as ModuleInfoGetQZ
// does. A memory that is missing or below 1300 bytes leaves the data as they were.
void CImageSensorIMX343::OisCalDataLoadFromNVM() {
    if (m_data == nullptr || m_dataSize < 1300) {
        return;
    }
    const uint8_t* m = m_data;
    const auto B = [m](size_t n) { return uint32_t{m[n]}; };
    const auto W = [m](size_t n) { return uint32_t{m[n]} << 8 | m[n + 1]; };
    const auto S = [m](size_t n) { return static_cast<int16_t>(m[n] << 8 | m[n + 1]); };
    const auto radians = [&](size_t whole) {
        // Three bytes hold an angle in degrees, a whole word and a fraction byte: 0x005A and 0x80
        // are 90.5 degrees, or about 1.5795 radians.
        return static_cast<float>((static_cast<double>(W(whole)) + B(whole + 2) / 256.0) * M_PI /
                                  180.0);
    };
    sOisCalData& c = m_oisCal;
    const float g = c.calFudgeFactor;
    // Cut to a whole number: a factor of 1.0 gives 312 and 1.25 gives 390.
    const int32_t k = static_cast<int32_t>(g * 312.32f);
    const uint8_t project = ModuleByte(1, 34);
    const bool inG = project == 25 || (project == 14 && !m_recordLayout);
    const uint8_t focusStart = ModuleByte(0, 2);

    c.torvexDampingGel = (B(9) >> 3) & 1;
    c.autofocusDampingGel = 1;
    c.positionSensorScale = B(9) >= 16 && B(9) <= 31 ? 5.1667e-6f : 5.2313e-6f;
    c.radiansFromXtoH[0] = radians(935);
    c.radiansFromXtoH[1] = radians(939);
    c.radiansFromXtoB[0] = radians(905);
    c.radiansFromXtoB[1] = radians(909);
    const int16_t start = focusStart & 0x0E ? S(1219) : S(1212);
    // Halved after the offset: a stored 200 becomes 612.
    c.vcmStartStepDAC = static_cast<int16_t>((start + 1024) / 2);
    c.vcmStartStepDACValid = 1;
    const uint32_t kind = B(9);
    // Byte 9 falls into bands of 32: 32 to 63 is version 5, 64 to 95 is version 6, anything else
    // 2. The actuator id below is such a band number, but the record layout takes it from byte 53.
    c.controllerVersion = kind >= 32 && kind <= 63 ? 5 : kind >= 64 && kind <= 95 ? 6 : 2;
    c.focusActuatorID = static_cast<uint8_t>((m_recordLayout ? B(53) : B(9)) >> 5);
    const auto truncated = [](double v) {
        // Limits the value before converting it, since converting a double outside the range of
        // int32_t is undefined.
        return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };

    // The flag selects between two sets of formulas, and also the unit of the neutral position:
    // with it the position has 8 fraction bits, without it whole units. The stop calculation
    // further down divides by 256 in the first case only, so the two places must agree.
    const bool current = (c.oisFlags & kOisNewPositionCalculation) != 0;
    if (current) {
        c.hallOffsetTrim[0] = static_cast<int16_t>(B(924));
        c.hallOffsetTrim[1] = static_cast<int16_t>(B(925));
        for (int axis = 0; axis < 2; axis++) {
            const size_t h = 926 + 2 * axis;
            float a = static_cast<float>(W(h)) * static_cast<float>(W(h + 20)) / 256.0f;
            // An empty field would divide by zero below. The substitute 2048 makes 65536 / a equal
            // 32, the same default that the older formulas use for a zero word.
            a = a == 0 ? 2048.0f : a;
            c.hToMicrons[axis] = truncated(65536.0 / a * k);
            c.micronsToB[axis] =
                g == 0 ? 0
                       : static_cast<int16_t>(std::clamp(
                             static_cast<double>(W(896 + 2 * axis)) / g / 1.22, -32768.0, 32767.0));
            const double coupling =
                W(896 + 2 * axis) == 0
                    ? 0.0
                    : static_cast<double>(W(h)) / W(896 + 2 * axis) * (256.0 - W(h + 20)) * 256.0;
            c.emCoupling[axis] = truncated(axis == 0 ? -coupling : coupling);
        }
        if (inG && (B(880) & 2) != 0) {
            // The word has 6 fraction bits and the result 8: 0x0640 is 25.0 and is stored as 6400.
            c.neutralHallPosition[0] =
                truncated(cal_numbers::ConvertQS(static_cast<uint16_t>(S(881)), 10, 6) * 256.0);
            c.neutralHallPosition[1] =
                truncated(cal_numbers::ConvertQS(static_cast<uint16_t>(S(883)), 10, 6) * 256.0);
        } else {
            c.neutralHallPosition[0] = S(920);
            c.neutralHallPosition[1] = S(922);
        }
    } else {
        for (int axis = 0; axis < 2; axis++) {
            const uint32_t hall = W(926 + 2 * axis);
            c.hToMicrons[axis] = truncated((hall == 0 ? 32.0 : 65536.0 / hall) * k);
            c.emCoupling[axis] = static_cast<int32_t>(W(946 + 2 * axis) * 256);
            // A zero scale gives 0 instead of a division by zero. With k = 312, a stored 1000
            // gives 820.
            c.micronsToB[axis] =
                k == 0 ? 0
                       : static_cast<int16_t>(W(896 + 2 * axis) * 256 / static_cast<uint32_t>(k));
            // A whole part and a fraction byte; the whole part counts as signed.
            const int8_t whole = static_cast<int8_t>(B(920 + 2 * axis));
            // The fraction is added to the signed whole part and the sum cut towards zero: -3 with
            // 0x80 is -2.5 and is stored as -2.
            c.neutralHallPosition[axis] =
                static_cast<int32_t>(whole + static_cast<float>(B(921 + 2 * axis)) / 256.0f);
        }
        c.vcmSensitivity = static_cast<float>(B(1214)) / 100.0f + 2.0f;
    }

    // The travel stops, no closer to the centre than the minimum.
    bool blank = true;
    // Sixteen zero bytes mean that no stops were measured. The smallest permitted travel is then
    // used on the four sides, and the projection below is skipped.
    for (size_t i = 960; i < 976; i++) {
        blank = blank && m[i] == 0;
    }
    if (blank) {
        c.hardStopPX = c.hardStopPY = kOisMinHardStop;
        c.hardStopNX = c.hardStopNY = -kOisMinHardStop;
        return;
    }
    const double ax = c.radiansFromXtoH[0];
    const double ay = c.radiansFromXtoH[1];
    const double hx = c.hToMicrons[0];
    const double hy = c.hToMicrons[1];
    // Projects one pair of measured sensor positions onto an axis of the lens: cosines for X,
    // sines for Y. The signs say in which direction each coil was driven, so that its coupling
    // into the position sensor can be taken out. The scales and neutral position must already be
    // final when this is called.
    const auto stop = [&](size_t x, size_t y, int sx, int sy, bool sines) {
        double qx;
        double qy;
        double v;
        if (current) {
            const double ex = c.emCoupling[0] * 1024.0 / 65536.0;
            const double ey = c.emCoupling[1] * 1024.0 / 65536.0;
            qx = truncated(S(x) - c.neutralHallPosition[0] / 256 + sx * ex);
            qy = truncated(S(y) - c.neutralHallPosition[1] / 256 + sy * ey);
            v = sines ? hx / 256 * qx * std::sin(ax) + hy / 256 * qy * std::sin(ay)
                      : hx / 256 * qx * std::cos(ax) + hy / 256 * qy * std::cos(ay);
        } else {
            qx = truncated((S(x) - c.neutralHallPosition[0]) * hx / 256);
            qy = truncated((S(y) - c.neutralHallPosition[1]) * hy / 256);
            v = sines ? std::sin(ax) * qx + std::sin(ay) * qy
                      : std::cos(ax) * qx + std::cos(ay) * qy;
        }
        return v;
    };
    // Each stop has its own pair of words and its own pair of drive signs; exchanging them would
    // correct the coupling in the wrong direction.
    const double px = stop(960, 962, 1, 1, false);
    const double py = stop(968, 970, -1, 1, true);
    const double nx = stop(964, 966, -1, -1, false);
    const double ny = stop(972, 974, 1, -1, true);
    // A measured stop nearer to the centre than the minimum is replaced by the minimum, on the
    // negative sides with the comparison turned round.
    c.hardStopPX = px > kOisMinHardStop ? truncated(px) : kOisMinHardStop;
    c.hardStopPY = py > kOisMinHardStop ? truncated(py) : kOisMinHardStop;
    c.hardStopNX = nx < -kOisMinHardStop ? truncated(nx) : -kOisMinHardStop;
    c.hardStopNY = ny < -kOisMinHardStop ? truncated(ny) : -kOisMinHardStop;
}

// Builds the readable serial number from eleven packed bytes. The text is cleared first, so a
// failure leaves an empty string and not the previous module's number. Both layouts are brought to
// the same packed form, so one decoder serves them.
int CImageSensorIMX343::getSensorSerialNumString() {
    char* text = m_moduleInfo.moduleSerialNumString;
    std::memset(text, 0, sizeof(m_moduleInfo.moduleSerialNumString));
    std::array<uint8_t, kPackedSerialNumberSize> packed{};
    constexpr size_t kSerialOffset = 0x13;
    if (m_recordLayout) {
        // The build record's three numbers, packed as the fixed layout stores them.
        uint32_t a = 0;
        uint32_t b = 0;
        uint32_t c = 0;
        if (m_recordCalibration) {
            a = m_recordCalibration->GetBuildInfo(eBuildInfoField::kPPPYWW);
            b = m_recordCalibration->GetBuildInfo(eBuildInfoField::kDSSSS);
            c = m_recordCalibration->GetBuildInfo(eBuildInfoField::kEEEERX);
        } else if (m_fixedCalibration != nullptr) {
            a = m_fixedCalibration->GetBuildInfoPPPYWW();
            b = m_fixedCalibration->GetBuildInfoDSSSS();
            c = m_fixedCalibration->GetBuildInfoEEEERX();
        } else {
            return 1;
        }
        // Four bytes of a, the low three of b and four of c, high byte first: 0x01020304,
        // 0x00050607 and 0x08090A0B pack to 01 up to 0B.
        const uint8_t bytes[] = {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                 static_cast<uint8_t>(a >> 8),  static_cast<uint8_t>(a),
                                 static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 8),
                                 static_cast<uint8_t>(b),       static_cast<uint8_t>(c >> 24),
                                 static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                                 static_cast<uint8_t>(c)};
        std::copy(std::begin(bytes), std::end(bytes), packed.begin());
    } else if (m_data != nullptr && kSerialOffset + kPackedSerialNumberSize <= m_dataSize) {
        std::copy(m_data + kSerialOffset, m_data + kSerialOffset + kPackedSerialNumberSize,
                  packed.begin());
    } else {
        return 1;
    }
    // The decoder reports success as 1, which is turned round here to this class's 0 for success.
    const int valid = Base34SNString(
        packed.data(), text, static_cast<int32_t>(sizeof(m_moduleInfo.moduleSerialNumString)));
    return valid == 1 ? 0 : 1;
}

// Takes the build date from the serial text, so it must run after getSensorSerialNumString. The
// low four bits of a digit character are its value: with 7, 2, 3 and 5 from position 3 on, the
// year is 7, the week 23 and the day 5. An empty text gives zeroes.
void CImageSensorIMX343::BuildDateFromSerial() {
    const char* serial = m_moduleInfo.moduleSerialNumString;
    m_moduleInfo.moduleYear = static_cast<uint16_t>(serial[3] & 0x0F);
    m_moduleInfo.moduleWorkWeek =
        static_cast<uint16_t>(10 * (serial[4] & 0x0F) + (serial[5] & 0x0F));
    m_moduleInfo.moduleDayofWeek = static_cast<uint16_t>(serial[6] & 0x0F);
}

namespace {

// What the module information holds of every module of the family: a focus actuator, an LED, a
// lens and an IR-cut filter, and discovery that goes on to the stabilisation actuators.
void PresenceSet(sCImageSensorModuleInfo& info) {
    constexpr uint16_t kFocusActuator = 0x5843;
    info.actuatorPresent = 1;
    info.lensPresent = 1;
    info.irFilterPresent = 1;
    info.focusPresent = 1;
    info.focusId = kFocusActuator;
    info.ledPresent = 1;
    info.ledId = 1;
    info.oisListEnable = 1;
}

}  // namespace

// Fills the module information in the record layout from whichever parser exists. With neither,
// the colour and focus values keep their starting state, and the presence flags are set all the
// same.
void CImageSensorIMX343::ModuleInfoGet_New() {
    sCImageSensorModuleInfo& info = m_moduleInfo;
    sModuleColorCal& colour = info.colorCal[1];
    uint16_t infinity = 0;
    uint16_t macro = 0;
    sDualColorReCalData recal{};
    // The two parsers answer alike; the record parser's answers stand when there is one.
    const auto take = [&](auto& parser) {
        parser.UpdateModuleBuildInfo(&info);
        parser.GetOISCalData(&m_oisCal);
        parser.GetABSColorCal(&colour.bgA, &colour.bgD50, &colour.rgA, &colour.rgD50);
        parser.GetDualColorReCalData(&recal);
        parser.GetAFLimits(&infinity, &macro);
    };
    if (m_recordCalibration) {
        take(*m_recordCalibration);
    } else if (m_fixedCalibration != nullptr) {
        take(*m_fixedCalibration);
    }
    PresenceSet(info);
    ApsCalDataLoad(kApsCalSourceAutomatic);
    const size_t first = m_recordLayout ? 0x24 : 3;
    const size_t rest = m_recordLayout ? 0x27 : 19;
    info.buildIdentification[0] = m_data[first];
    std::copy(m_data + rest, m_data + rest + 7, info.buildIdentification + 1);
    info.colorCalKind = 1;
    // The copy below moves raw bytes, so the build must break if the two sizes ever part.
    static_assert(sizeof(recal) == sizeof(info.dualColorReCal));
    std::memcpy(info.dualColorReCal, &recal, sizeof(recal));
    info.focusInfinityLimit = infinity;
    // A macro limit of 0 counts as unset and becomes 0x7FF, the top of the 11-bit focus range.
    info.focusMacroLimit = macro != 0 ? macro : 0x7FF;
    info.focusThirdWord = 0;
    getSensorSerialNumString();
    // The configuration code: the camera build and the configuration number.
    info.moduleBuild =
        m_recordCalibration
            ? static_cast<uint16_t>(
                  m_recordCalibration->GetBuildInfoCameraBuild() << 8 |
                  (m_recordCalibration->GetBuildInfo(eBuildInfoField::kConfigNumber) & 0xFF))
            : static_cast<uint16_t>(ModuleByte(4, 0x25) << 8 | ModuleByte(5, 0x26));
    BuildDateFromSerial();
}

// Fills the module information in the fixed layout straight from byte offsets. ModuleInfoGetQZ is
// called on the way to load the stabiliser and focus calibration, so this path does not depend on
// a parser.
void CImageSensorIMX343::ModuleInfoGet_Old() {
    sCImageSensorModuleInfo& info = m_moduleInfo;
    PresenceSet(info);
    // The id is the top three bits: 0x40 gives 2.
    info.actuatorId = static_cast<uint16_t>(m_data[9] >> 5);
    info.moduleLensID = static_cast<uint16_t>(m_data[10] >> 5);
    info.moduleIRFilterID = m_data[6];
    info.moduleIntegrator = static_cast<uint16_t>(m_data[3] >> 3);
    info.actuatorDriverId = m_data[11];
    ModuleInfoGetQZ();
    info.buildIdentification[0] = m_data[3];
    std::copy(m_data + 19, m_data + 26, info.buildIdentification + 1);
    // Colour at A and D50 and the focus limits, each at one of two places.
    const size_t colourAt = (m_data[0x50] & 1) != 0 ? 0x51 : 0x47;
    const auto colourWord = [this](size_t at) {
        // The low 12 bits of the word, times 8: bytes F1 23 give 0x123 and then 0x918. The top
        // four bits are not part of the value.
        return static_cast<uint16_t>(((m_data[at] & 0x0F) << 8 | m_data[at + 1]) << 3);
    };
    info.colorCalKind = 1;
    info.colorCal[1] = {colourWord(colourAt), colourWord(colourAt + 2), colourWord(colourAt + 4),
                        colourWord(colourAt + 6)};
    // Bit 1 of the byte at 0x50 selects the place of the focus limits, as bit 0 does for the
    // colours above.
    const size_t limitsAt = (m_data[0x50] & 2) != 0 ? 0x59 : 0x40;
    const uint16_t infinity = static_cast<uint16_t>(m_data[limitsAt] << 8 | m_data[limitsAt + 1]);
    const uint16_t macro = static_cast<uint16_t>(m_data[limitsAt + 2] << 8 | m_data[limitsAt + 3]);
    if (m_model.fixedLayoutFocusOffset) {
        info.focusInfinityLimit = static_cast<uint16_t>(infinity + 1024);
        const uint16_t macroCode = static_cast<uint16_t>(macro + 1024);
        info.focusMacroLimit = macroCode != 0 ? macroCode : 0x7FF;
    } else {
        info.focusInfinityLimit = infinity;
        info.focusMacroLimit = macro != 0 ? macro : 0x7FF;
    }
    info.focusThirdWord = 0;
    getSensorSerialNumString();
    if (m_model.fixedLayoutBuildCode) {
        info.moduleBuild = static_cast<uint16_t>(m_data[4] << 8 | m_data[5]);
    }
    BuildDateFromSerial();
}

// Sets the level at which SIFR data clip after white balance, one for each of two gains. It
// applies to models that have the feature, while SIFR is active.
void CImageSensorIMX343::UpdateHdrWB(uint16_t first, uint16_t second) {
    if (!m_model.sifrWhiteBalanceClip || !m_sifrActive) {
        return;
    }
    const uint32_t pedestal = CurrentConfig().blackLevel;
    // The span from the black level to 1023, scaled by 4096. With a black level of 64, a gain of
    // 4096 gives back 1023 and a gain of 8192 gives 544. A gain of 0 gives the black level itself
    // instead of a division by zero.
    const uint32_t range = 0x3FF000 - pedestal * 4096;
    const auto clip = [&](uint16_t gain) {
        const float scaled = gain == 0 ? 0.0f : static_cast<float>(range) / gain;
        return static_cast<uint16_t>(
            std::min(static_cast<double>(scaled) + 0.5 + static_cast<double>(pedestal), 65535.0));
    };
    OneWordUpdateQueue(reg::kSifrClip1, clip(first));
    OneWordUpdateQueue(reg::kSifrClip2, clip(second));
    if (TriggerNow() != 0) {
        KFX_ERROR("%s: WBClip update failred", Name());
    }
}

// Describes an HDR configuration with the ratio that is applied, not the one requested. The level
// counts in 1/256 of the range above black: with black at 64, a level of 128 gives 543 and 256
// gives 1023. Other configurations get the base's answer.
void CImageSensorIMX343::HDRConfigGet(int config, uint32_t level, sSensorHDRInfo* info) const {
    const uint32_t pedestal = ConfigGet(config)->blackLevel;
    if (IsHDRConfiguration(config)) {
        *info = {3,
                 m_appliedHdrRatio,
                 static_cast<uint16_t>(pedestal),
                 {pedestal + ((1023 - pedestal) * level) / 256, 1023 - pedestal}};
        return;
    }
    CImageSensor::HDRConfigGet(config, level, info);
}

int CImageSensorIMX343::OutputSizeSet(uint16_t width, uint16_t height) {
    RegOneWordUpdate(reg::kOutputWidth, width);
    // A SIFR configuration programs half the height: 3024 becomes 1512. ImageDataRegionGet and
    // ReadOutSizeSet halve in the same way, so the three must stay in step.
    const int shift = IsSifrOnGet(CurrentIndex()) ? 1 : 0;
    RegOneWordUpdate(reg::kOutputHeight, static_cast<uint16_t>(height >> shift));
    return 0;
}

// Sets the rows to be read out, either the configuration's full range or a window within it. A
// window on a binned configuration is ignored and returns 0.
int CImageSensorIMX343::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t rows, bool) {
    const sCImageSensorConfig& entry = CurrentConfig();
    if (window && entry.IsBinned()) {
        return 0;
    }
    uint32_t start;
    uint32_t end;
    uint32_t height;
    if (window) {
        // The window is widened to whole groups of four rows: rows 10 to 21 become 8 to 23.
        start = firstRow & 0xFFFCu;
        end = 4u * (lastRow / 4u) + 3u;
        height = rows;
    } else {
        // Counts sensor rows, not output rows: horizontal binning stands for two sensor rows per
        // output row, and SIFR halves the count otherwise.
        const uint32_t m = entry.binH != 0 ? 2u * entry.height
                                           : entry.height >> (IsSifrOnGet(CurrentIndex()) ? 1 : 0);
        const uint32_t o = entry.readoutOffsetY;
        start = o & 0xFFFCu;
        // Rounds the end up to the last row of a group of four. With 3024 rows and an offset of 6
        // the start is 4 and the end 3031.
        end = ((m + o + 3) & ~3u) - 1;
        height = entry.binH != 0 ? entry.height : m;
        m_readoutRows = end - start + 1;
    }
    if (start == m_lastReadoutStart && end == m_lastReadoutEnd) {
        return 0;
    }
    OneWordUpdateQueue(reg::kOutputHeight, static_cast<uint16_t>(height));
    // Start and end, twice over. The full range sends the eight bytes, which covers a second pair
    // of registers after the first, while a window sends the first four to its own registers.
    const uint8_t pair[8] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                             static_cast<uint8_t>(end >> 8),   static_cast<uint8_t>(end),
                             static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                             static_cast<uint8_t>(end >> 8),   static_cast<uint8_t>(end)};
    const auto address = RegisterAddressBytes(window ? reg::kWindowStart : reg::kReadoutStart);
    m_bus->EnqueueWrite(m_i2cAddress, address.data(), address.size(), pair, window ? 4 : 8, kWait);
    m_sifrReadoutRows = end - start + 1;
    m_quietTimeUpdate = true;
    const int status = TriggerInBlanking(kSensorUpdateOther);
    m_lastReadoutStart = static_cast<uint16_t>(start);
    m_lastReadoutEnd = static_cast<uint16_t>(end);
    return status;
}

int CImageSensorIMX343::FrameSkipIntervalSet(uint32_t interval) {
    OneByteUpdateQueue(reg::kFrameSkip, static_cast<uint8_t>(interval));
    return TriggerInBlanking(kSensorUpdateOther);
}

// Sets the decimation of both thumbnail streams and the sizes that follow from it. Models that
// refuse thumbnails log a message and report success, with nothing changed.
int CImageSensorIMX343::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    if (m_model.thumbnailsRefused != nullptr) {
        CLogger::Print("%s: %s %s\n", Name(), "ThumbnailSet", m_model.thumbnailsRefused);
        return 0;
    }
    m_thumbnailH = static_cast<uint8_t>(horizontal);
    m_thumbnailV = static_cast<uint8_t>(vertical);
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint32_t w = horizontal == 0 ? 0 : entry.width / horizontal;
    const uint32_t h = vertical == 0 ? 0 : entry.height / vertical;
    for (const size_t type : {kSensorStreamSideband1, kSensorStreamSideband2}) {
        sSensorStream& stream = m_streamInfo.streams[type];
        stream.width = w >> 1;
        stream.height = (h >> 1) & 0x7FFFFFFF;
        // Bytes of one stream. A 4032 x 3024 image decimated by 8 gives w = 504 and h = 378, a
        // stream of 252 x 189 and a size of 1008 * 378 = 381024. The masks round both factors down
        // so that they match the halved sizes above.
        stream.size = ((2 * w) & 0x1FFFC) * (h & 0xFFFE);
    }
    // Both factors share one word, horizontal in the high byte: 8 and 8 are sent as 0x0808.
    const uint16_t decimation = static_cast<uint16_t>((horizontal & 0xFF) << 8 | (vertical & 0xFF));
    OneWordUpdateQueue(reg::kThumbnail1Decimation, decimation);
    OneWordUpdateQueue(reg::kThumbnail2Decimation, decimation);
    return TriggerInBlanking(kSensorUpdateOther);
}

void CImageSensorIMX343::ThumbnailGet(int, uint32_t* horizontal, uint32_t* vertical, size_t* width,
                                      size_t* height) const {
    // Each output is optional. The sizes are worked out again from the current configuration and
    // the remembered factors, and a factor of 0 gives a size of 0.
    if (horizontal != nullptr) {
        *horizontal = m_thumbnailH;
    }
    if (vertical != nullptr) {
        *vertical = m_thumbnailV;
    }
    const sCImageSensorConfig& entry = CurrentConfig();
    if (width != nullptr) {
        *width = m_thumbnailH == 0 ? 0 : (entry.width / m_thumbnailH) >> 1;
    }
    if (height != nullptr) {
        *height = m_thumbnailV == 0 ? 0 : (entry.height / m_thumbnailV) >> 1;
    }
}

int CImageSensorIMX343::ThumbnailEnable(eImageSensorDataType type, bool on) {
    if (m_model.thumbnailsRefused != nullptr) {
        CLogger::Print("%s: %s %s\n", Name(), "ThumbnailEnable", m_model.thumbnailsRefused);
        return 0;
    }
    if (type >= kSensorStreamCount) {
        return 1;
    }
    // The stream's state is recorded for whichever type is named, but just the two sideband types
    // have a register to write.
    m_streamInfo.streams[type].enabled = on;
    if (type == kSensorStreamSideband1) {
        OneByteUpdateQueue(reg::kThumbnail1Enable, on);
    } else if (type == kSensorStreamSideband2) {
        OneByteUpdateQueue(reg::kThumbnail2Enable, on);
    }
    return TriggerInBlanking(kSensorUpdateOther);
}

uint32_t CImageSensorIMX343::NonImageDataMaxSizeGet(int config) const {
    if (!IsSifrOnGet(config) || m_thumbnailH == 0 || m_thumbnailV == 0) {
        return 0;
    }
    const sCImageSensorConfig* entry = ConfigGet(config);
    // Twice the size that ThumbnailSet computes for one stream, and so room for both: 504 * 378 *
    // 4 = 762048 for the same example. Without SIFR or with a zero factor there is no such data.
    return ((entry->width / m_thumbnailH) & 0xFFFEu) * ((entry->height / m_thumbnailV) & 0xFFFEu) *
           4;
}

void CImageSensorIMX343::ImageDataRegionGet(int config, sBTRect* region) const {
    CImageSensor::ImageDataRegionGet(config, region);
    if (IsSifrOnGet(config)) {
        region->height /= 2;
    }
}

// A factor of 64, a quarter of unity, is answered with its inverse, a gain of 1024 or four times
// unity, and a binning unit of 2. A factor of 256 restores unity.
int CImageSensorIMX343::InverseBinningGainFactorSet(uint16_t factor) {
    if (factor == 256) {
        m_inverseBinningGain = 256;
        m_binningUnit = 1;
    } else if (factor == 64) {
        m_inverseBinningGain = 1024;
        m_binningUnit = 2;
    } else {
        m_binningUnit = 1;
    }
    return 0;
}

int CImageSensorIMX343::StartPositionSet(uint16_t x, uint16_t y) {
    RegOneWordUpdate(reg::kStartColumn, x);
    RegOneWordUpdate(reg::kWindowStart, y);
    return 0;
}

// Returns the temperature in degrees, or the last known one when the stream is off and no read is
// forced.
float CImageSensorIMX343::SensorTemperatureReadGet() {
    if (!m_streaming && !m_forceTemperatureRead) {
        return m_temperatureValue;
    }
    if (!m_streaming && m_sensorRevision == 1) {
        RegOneByteUpdate(reg::kTemperatureWake, 2);
    }
    uint32_t code = 0;
    int status = RegRead(reg::kTemperature, 1, &code);
    // A code of 0xFF is taken as no result. The alternative registers are then read in turn, and
    // the last one read decides both code and status.
    if (status == 0 && code == 0xFF) {
        for (const uint16_t address : reg::kTemperatureRetry) {
            status = RegRead(address, 1, &code);
        }
    }
    // A failed read keeps the last temperature rather than reporting a bus status as degrees.
    if (status == 0) {
        // A code of 100 gives 10500 / 254 - 9, about 32.3 degrees.
        TemperatureStore(static_cast<float>(code * 105) / 254.0f - 9.0f);
    }
    // Written after each read, a failed one included, in preparation for the next.
    RegOneByteUpdate(reg::kTemperatureArm, 1);
    return m_temperatureValue;
}

// Switches a test pattern on or off. Simple patterns go through the pattern registers alone, while
// PN31, PRBS7 and D10.2 run on the link and need a longer sequence with waits. m_testPattern
// remembers what was selected, because undoing a link pattern depends on which one it was.
int CImageSensorIMX343::TestPatternSet(uint32_t pattern, bool enable) {
    constexpr uint32_t kPn31 = 6;
    constexpr uint32_t kPrbs7 = 7;
    constexpr uint32_t kD102 = 8;
    const imx343_family::sPatternForm& form = m_model.patterns;
    // Limits the lane count to the number of lane registers, since the loops below index those
    // arrays by lane.
    const size_t lanes = std::min<size_t>(form.linkLanes, reg::kLinkPatternLaneModes.size());
    const auto waitThen = [this](uint16_t address, uint8_t value) {
        kfx::os::TaskDelay(100);
        RegOneByteUpdate(address, value);
    };
    const auto colours = [this](uint16_t r, uint16_t gr, uint16_t b, uint16_t gb) {
        RegOneWordUpdate(reg::kPatternColours[0], r);
        RegOneWordUpdate(reg::kPatternColours[1], gr);
        RegOneWordUpdate(reg::kPatternColours[2], b);
        RegOneWordUpdate(reg::kPatternColours[3], gb);
        RegOneWordUpdate(reg::kPatternMode, 1);
    };
    if (!enable) {
        RegOneWordUpdate(reg::kPatternMode, 0);
        // Undoes PRBS7 or D10.2 by restoring the link registers, with a wait before each of the
        // last five. With the stream off no register needs restoring and only the remembered
        // pattern changes.
        if ((m_testPattern == kPrbs7 || m_testPattern == kD102)) {
            if (m_streaming) {
                CLogger::Print("PRBS7/10.2 deselected.\n");
                RegOneByteUpdate(reg::kAlpmControl, 1);
                RegOneByteUpdate(reg::kLinkRateApply, 1);
                RegOneWordUpdate(reg::kPatternMode, 0);
                RegOneByteUpdate(reg::kLinkPatternEnable, 0);
                RegOneByteUpdate(reg::kLinkPatternLanesA, 0x0F);
                RegOneByteUpdate(reg::kLinkPatternLanesC, 0x0F);
                RegOneByteUpdate(reg::kLinkPatternSeedHigh, 0);
                RegOneByteUpdate(reg::kLinkPatternSeedLow, 0);
                RegOneByteUpdate(reg::kLinkPatternPrbs, 0);
                for (const auto& [address, value] :
                     {std::pair<uint16_t, uint8_t>{reg::kLinkPatternLaneModes[0], 0},
                      {reg::kLinkPatternLaneModes[1], 0},
                      {reg::kLinkPatternOutput, 0x0F},
                      {reg::kLinkPatternLaneStarts[0], 0},
                      {reg::kLinkPatternLaneStarts[1], 0}}) {
                    waitThen(address, value);
                }
            }
            m_testPattern = pattern;
        } else if (m_testPattern == kPn31) {
            if (m_streaming) {
                CLogger::Print("PN31 deselected.\n");
                kfx::os::TaskDelay(300);
                for (const auto& [address, value] :
                     {std::pair<uint16_t, uint8_t>{reg::kPn31Mode, 0},
                      {reg::kPn31LaneA, 0},
                      {reg::kPn31LaneB, 0},
                      {reg::kPn31Seed, 0},
                      {reg::kPn31Latch, 1},
                      {reg::kPn31Enable, 0}}) {
                    RegOneByteUpdate(address, value);
                }
            }
            m_testPattern = pattern;
        }
        return 0;
    }
    // PN31 has registers of its own that other patterns do not touch, so it has to be taken back
    // before another one is selected.
    if (pattern != kPn31 && m_testPattern == kPn31) {
        TestPatternSet(0, false);
        kfx::os::TaskDelay(60);
    }
    switch (pattern) {
    case 0:
        RegOneWordUpdate(reg::kPatternMode, 2);
        break;
    case 1:
        // The four values are the levels of the colour channels, with 1023 as full scale: this is
        // an even grey, and the next three cases are pure red, green and blue.
        colours(512, 512, 512, 512);
        break;
    case 2:
        colours(1023, 0, 0, 0);
        break;
    case 3:
        colours(0, 1023, 0, 1023);
        break;
    case 4:
        colours(0, 0, 1023, 0);
        break;
    case 5:
        RegOneWordUpdate(reg::kPatternMode, 256);
        break;
    case kPn31:
        if (form.pn31WhileStreaming && !m_streaming) {
            CLogger::Print("PN31 Test Pattern not available unless streaming started.\n");
            break;
        }
        CLogger::Print("PN31 selected.\n");
        kfx::os::TaskDelay(300);
        for (const auto& [address, value] : {std::pair<uint16_t, uint8_t>{reg::kPn31Mode, 2},
                                             {reg::kPn31LaneA, 1},
                                             {reg::kPn31LaneB, 1},
                                             {reg::kPn31Seed, 1},
                                             {reg::kPn31Latch, 1},
                                             {reg::kPn31Enable, 1}}) {
            RegOneByteUpdate(address, value);
        }
        break;
    case kPrbs7:
    case kD102: {
        const bool prbs = pattern == kPrbs7;
        // Without a running stream there is no link to carry the pattern, so the registers are
        // left alone and a message is printed.
        if (!m_streaming) {
            CLogger::Print(prbs ? "PRBS7 Test Pattern not available unless streaming started.\n"
                                : "D10.2 Test Pattern not available unless streaming started.\n");
            break;
        }
        CLogger::Print(prbs ? "PRBS7 selected. Issue propertywrite (ch) 0x500 0\n"
                            : "D10.2 selected. Issue propertywrite (ch) 0x500 0\n");
        if (prbs && form.prbsLaneSwap) {
            RegOneByteUpdate(reg::kLaneSwap, 0x0F);
        }
        RegOneByteUpdate(reg::kAlpmControl, 0);
        RegOneByteUpdate(reg::kLinkRateApply, 1);
        RegOneWordUpdate(reg::kPatternMode, 256);
        RegOneByteUpdate(reg::kLinkPatternEnable, 1);
        RegOneByteUpdate(reg::kLinkPatternLanesA, 0);
        if (lanes > 2) {
            RegOneByteUpdate(reg::kLinkPatternLanesB, 0);
        }
        RegOneByteUpdate(reg::kLinkPatternLanesC, 0);
        RegOneByteUpdate(reg::kLinkPatternSeedHigh, 7);
        RegOneByteUpdate(reg::kLinkPatternSeedLow, 0xE0);
        // From here on the two patterns differ just in this value and in the lane mode, 6 for
        // PRBS7 and 1 for D10.2.
        RegOneByteUpdate(reg::kLinkPatternPrbs, prbs ? 0x0F : 0);
        // The order is mode for the lanes, then the shared output, then the start of the lanes, so
        // no lane starts before the modes are set. With a wait before each write, two lanes take
        // 500 ticks.
        for (size_t lane = 0; lane < lanes; lane++) {
            waitThen(reg::kLinkPatternLaneModes[lane], prbs ? 6 : 1);
        }
        waitThen(reg::kLinkPatternOutput, 0);
        for (size_t lane = 0; lane < lanes; lane++) {
            waitThen(reg::kLinkPatternLaneStarts[lane], 1);
        }
        break;
    }
    default:
        // Numbers without a case of their own go to the mode register as they are.
        RegOneWordUpdate(reg::kPatternMode, static_cast<uint16_t>(pattern));
        break;
    }
    m_testPattern = pattern;
    return 0;
}

// Requests a flash pulse that spans whole frames. The width is counted in lines, 1.2 times the
// frame length for each strobe frame: 3000 lines and 2 frames give 7200. The trigger bit is queued
// last, after the settings it starts.
int CImageSensorIMX343::FlashOutRequest(bool on) {
    if (on) {
        TripleBytesUpdateQueue(reg::kFlashDelay, 0);
        OneByteUpdateQueue(reg::kFlashLinePeriod, 0);
        TripleBytesUpdateQueue(
            reg::kFlashWidth,
            static_cast<uint32_t>(static_cast<double>(m_frameLength) * 1.2 *
                                  static_cast<double>(CStrobeDriver::strobe_hi_period_frames)));
        OneByteUpdateQueue(reg::kFlashEnable, 1);
        // The first silicon uses a different register for this setting.
        OneByteUpdateQueue(m_sensorRevision < 2 ? reg::kFlashOutput : reg::kFlashMode, 1);
        OneByteUpdateQueue(reg::kFlashPulseMode, 1);
        OneByteUpdateQueue(reg::kFlashTrigger, 1);
    } else {
        OneByteUpdateQueue(reg::kFlashEnable, 0);
        OneByteUpdateQueue(reg::kFlashTrigger, 0);
        OneByteUpdateQueue(reg::kFlashPulseMode, 0);
    }
    return TriggerNow();
}

// Prepares a flash pulse from microseconds without firing it; FlashOutTrigger does that. The times
// become line counts, so an unknown line time is refused. With a 10 microsecond line, a width of
// 1000 gives 100 lines, and the shortest pulse is 2 lines.
int CImageSensorIMX343::FlashOutPulseConfig(float delayUs, float widthUs) {
    if (m_lineTime <= 0) {
        return 1;
    }
    OneByteUpdateQueue(reg::kFlashLinePeriod, 0);
    TripleBytesUpdateQueue(reg::kFlashWidth, static_cast<uint32_t>(std::clamp(widthUs / m_lineTime,
                                                                              2.0f, 16777215.0f)));
    OneByteUpdateQueue(reg::kFlashWidthLatch, 1);
    const int32_t delay =
        static_cast<int32_t>(std::clamp(delayUs / m_lineTime, -16777215.0f, 16777215.0f));
    // A delay beyond the frame is reported, but programmed all the same.
    if (delay >= static_cast<int32_t>(m_frameLength)) {
        KFX_ERROR("%s: Delay time too long %d > %d", Name(), static_cast<int>(delay),
                  static_cast<int>(m_frameLength));
    }
    OneByteUpdateQueue(reg::kFlashPulseMode, 1);
    OneByteUpdateQueue(reg::kFlashEnable, 1);
    // The delay may be negative and is sent as an 18-bit two's complement number: -5 becomes
    // 0x3FFFB.
    TripleBytesUpdateQueue(reg::kFlashDelay, static_cast<uint32_t>(delay) & 0x3FFFF);
    if (m_sensorRevision < 2) {
        OneByteUpdateQueue(reg::kFlashMode, 0);
        OneByteUpdateQueue(reg::kFlashModeEs1B, 0);
        OneByteUpdateQueue(reg::kFlashModeEs1A, 1);
    } else {
        OneByteUpdateQueue(reg::kFlashMode, 2);
    }
    OneByteUpdateQueue(reg::kFlashOutput, 1);
    return TriggerNow();
}

int CImageSensorIMX343::FlashOutTrigger() {
    OneByteUpdateQueue(reg::kFlashTrigger, 1);
    return TriggerNow();
}

int CImageSensorIMX343::BlackLevelClampEnable(bool on) {
    if (!m_model.blackLevelClamp) {
        return 0;
    }
    if (on) {
        OneByteUpdateQueue(reg::kBlackClampA, 0x20);
        OneByteUpdateQueue(reg::kBlackClampC, 0x11);
    } else {
        OneByteUpdateQueue(reg::kBlackClampA, 0x21);
        OneByteUpdateQueue(reg::kBlackClampC, 0x10);
        OneByteUpdateQueue(reg::kBlackClampB, 0x08);
    }
    return TriggerNow();
}

// The four colour averages come as Gr, R, Gb, B; the fifth is their common value.
void CImageSensorIMX343::BlackAveragesRead(uint16_t common, uint16_t channels, int* averages,
                                           bool readCommon, bool readChannels, bool clamp) {
    // Reads the black-level averages into five places: R, Gr, B and Gb, then the common value.
    // What is not asked for or cannot be read becomes 0, so the array is fully set on return.
    const auto signedWord = [](const uint8_t* b) {
        return static_cast<int>(static_cast<int16_t>(b[0] << 8 | b[1]));
    };
    uint8_t bytes[8] = {};
    averages[4] = readCommon && RegistersRead(common, {bytes, 2}) == 0 ? signedWord(bytes) : 0;
    if (readChannels && RegistersRead(channels, bytes) == 0) {
        // The order of the registers is not that of the array, so the pairs change places: the
        // first word goes to index 1, the second to index 0.
        averages[1] = signedWord(bytes);
        averages[0] = signedWord(bytes + 2);
        averages[3] = signedWord(bytes + 4);
        averages[2] = signedWord(bytes + 6);
    } else {
        averages[0] = averages[1] = averages[2] = averages[3] = 0;
    }
    // Values beyond 64 either way are treated as outliers. The caller chooses whether to limit or
    // drop them: 90 becomes 64 in the first case and 0 in the second.
    for (size_t i = 0; i < kBlackLevelCount; i++) {
        if (averages[i] >= -64 && averages[i] <= 64) {
            continue;
        }
        if (DbgLevelGet() >= 20) {
            CLogger::Print(clamp ? "BlkAvg EV0 data clamped to +/-64 (color=%d read=%d)\n"
                                 : "BlkAvg EVM data dropped (color=%d read=%d)\n",
                           static_cast<int>(i), averages[i]);
        }
        averages[i] = clamp ? std::clamp(averages[i], -64, 64) : 0;
    }
}

void CImageSensorIMX343::ReadBlackLevel(int* averages, int* values, bool readCommon,
                                        bool readChannels, bool readValues) {
    BlackAveragesRead(reg::kBlackCommon, reg::kBlackChannels, averages, readCommon, readChannels,
                      true);
    // Cleared before the early return and before the reads, so values not requested or not
    // readable come back as 0.
    std::fill_n(values, kBlackLevelCount, 0);
    if (!readValues) {
        return;
    }
    // Magnitudes with a sign byte before each.
    const auto value = [](const uint8_t* b) {
        const int magnitude = b[1] << 8 | b[2];
        // The sign byte extends the word below it: 00 00 10 is 16, and 01 FF F0 is 65520 - 65536 =
        // -16.
        return b[0] != 0 ? magnitude - 65536 : magnitude;
    };
    uint8_t common[3] = {};
    if (RegistersRead(reg::kBlackValueCommon, common) == 0) {
        values[4] = value(common);
    }
    uint8_t channels[12] = {};
    if (RegistersRead(reg::kBlackValueChannels, channels) == 0) {
        values[1] = value(channels);
        values[0] = value(channels + 3);
        values[3] = value(channels + 6);
        values[2] = value(channels + 9);
    }
}

void CImageSensorIMX343::ReadEVMBlackLevel(int* averages, bool readCommon, bool readChannels) {
    BlackAveragesRead(reg::kBlackCommonEvm, reg::kBlackChannelsEvm, averages, readCommon,
                      readChannels, false);
}

// ---- The link --------------------------------------------------------------------------

int CImageSensorIMX343::SensorHsOutputLevelSet(uint16_t millivolts) {
    // The reserved value is tested first, since the range check would refuse it. This method just
    // stores the level; the registers take it when a configuration is programmed or the link is
    // trained.
    if (millivolts == 0xFFFF) {
        m_hsOutputLevel = m_defaultHsLevel;
        CLogger::Print("LPDP output level == 0xFFFF: using default: %d mV.\n", m_defaultHsLevel);
        return 0;
    }
    if (millivolts < 200 || millivolts > 450 || millivolts % 25 != 0) {
        CLogger::Print("%s ERROR: LPDP Illegal Set Output Level: %d mV\n", Name(), millivolts);
        return 1;
    }
    m_hsOutputLevel = millivolts;
    return 0;
}

void CImageSensorIMX343::SetHSOutputReg(uint16_t millivolts) {
    if (millivolts < 200 || millivolts > 450) {
        CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n",
                       IDGet(), millivolts);
        return;
    }
    // Steps of 25 mV above 100 mV: 200 gives 4 and 450 gives 14. The same code is written to the
    // level register of each output.
    const uint8_t code = static_cast<uint8_t>((millivolts - 100) / 25);
    for (const uint16_t address : reg::kLinkLevels) {
        RegOneByteUpdate(address, code);
    }
    CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x%02x%02x%02x\n", IDGet(),
                   millivolts, code, code, code, code);
}

void CImageSensorIMX343::LaneRegisterWrite(uint8_t lanes) {
    RegOneByteUpdate(reg::kLinkLanes, lanes);
    if (m_model.linkStandby) {
        RegOneByteUpdate(reg::kLinkStandby, 0);
    }
}

// Trains the link to the receiver: sets polarity, lanes and levels, sends the model's training
// list, then polls the receiver over the AUX channel until it reports lock or the reads run out.
// It returns 0 only when the receiver has locked and the sensor's own result shows no error.
int CImageSensorIMX343::FullLinkTraining() {
    const imx343_family::sTrainingForm& form = m_model.training;
    uint32_t swap = 0;
    if (form.laneSwap && CSensorBoard::instance != nullptr) {
        swap = CSensorBoard::instance->LpdpLaneSwapGet(ChannelWordGet());
    }
    if (swap != 0) {
        CLogger::Print("%s: Swap Pol: 0x%x,  Line: %d\n",
                       form.swapPrefix != nullptr ? form.swapPrefix : Name(), swap, __LINE__);
        RegOneByteUpdate(reg::kLaneSwap, static_cast<uint8_t>(swap));
    }
    const uint32_t laneCode = CurrentConfig().laneCode;
    // Lane codes 0 to 3 become 0x81 to 0x84, and a larger code gives 0x80.
    const uint8_t lanes = laneCode <= 3 ? static_cast<uint8_t>(0x81 + laneCode) : 0x80;
    if (form.fullReport) {
        // The IMX403's report, which its board variant and the IMX503 keep.
        CLogger::Print("%s IMX403 LT: Lane: %x swap %d\n", Name(), lanes, swap != 0);
    }
    LaneRegisterWrite(lanes);
    SetHSOutputReg(m_hsOutputLevel);
    if (form.ticksBeforeList != 0)
        kfx::os::TaskDelay(form.ticksBeforeList);
    sendInit(m_model.linkTraining);
    kfx::os::TaskDelay(form.ticksAfterList);
    if (form.auxReadyWait) {
        // A short courtesy wait of up to five ticks. Running out is not an error here, because
        // LPDPAuxRead checks readiness again.
        for (int poll = 0; poll < kAuxReadyPolls && !isLPDPAuxReady(); poll++) {
            kfx::os::TaskDelay(1);
        }
    }
    uint8_t dpcd[6] = {};
    bool trained = false;
    const int reads = form.laneStatusReads != 0 ? form.laneStatusReads : kDpcdPolls;
    for (int read = 0; read < reads && !trained; read++) {
        // A failed read uses up one of the allowed attempts, so a dead AUX channel cannot hold the
        // loop for ever.
        if (LPDPAuxRead(kDpcdLaneStatus, sizeof(dpcd), dpcd) != 0) {
            CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", kDpcdLaneStatus);
            continue;
        }
        const uint16_t status = static_cast<uint16_t>(dpcd[0] << 8 | dpcd[1]);
        // The model's mask says which of the status bits count and what they must be. A model
        // whose mask covers just the high byte ignores the second status byte, and the failure
        // messages below leave it out as well.
        trained = (status & form.lockMask) == form.lockValue;
    }
    // The result registers mean something only once the receiver has locked.
    uint8_t result[4] = {};
    // When the result is not read, the 1 stands in for a failed read, so passed cannot come out
    // true on the zeroed bytes.
    const int read = trained || form.fullReport ? RegistersRead(reg::kTrainingResult, result) : 1;
    const bool passed =
        trained && read == 0 && result[0] == 0x4D && result[2] == 0 && result[3] == 0;
    if (!trained && form.fullReport) {
        KFX_ERROR_ALWAYS(
            "%s LPDP full link training had failed: 0x%02x, 0x05C4 = {%02x %02x %02x %02x}\n",
            Name(), dpcd[0], result[0], result[1], result[2], result[3]);
    } else if (!trained && (form.lockMask & 0xFF) != 0) {
        KFX_ERROR("LPDP full link training had failed: 0x%02x%02x\n", dpcd[0], dpcd[1]);
    } else if (!trained) {
        KFX_ERROR("LPDP full link training had failed: 0x%02x\n", dpcd[0]);
    } else if (passed) {
        CLogger::Print("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", result[2],
                       result[3], result[0]);
    } else {
        CLogger::Print("LPDP full link training error: 0x%02x%02x  0x%02X\n", result[2], result[3],
                       result[0]);
    }
    // An untrained link carries no frames: the caller must hear of it.
    return passed ? 0 : 1;
}

// ---- The link's AUX window ----------------------------------------------------------------

bool CImageSensorIMX343::isLPDPAuxReady() {
    uint32_t ready = 0;
    // A failed read of the register counts as not ready.
    return RegRead(reg::kAuxReady, 1, &ready) == 0 && ready != 0;
}

// Reads receiver registers through the sensor's AUX window: place the request, wait for ready,
// check the status, fetch the data. Lengths outside 1 to 16 are refused before anything is
// written. Failures return -1, not the 1 used elsewhere in this class.
int CImageSensorIMX343::LPDPAuxRead(uint32_t address, size_t length, uint8_t* buffer) {
    if (length == 0 || length > 16) {
        return -1;
    }
    if (!isLPDPAuxReady()) {
        KFX_ERROR("LPDP:AUX channel is not ready for aux read! \n");
        return -1;
    }
    // The 20-bit address goes out in three parts, then the length less one with bit 7 set. Six
    // bytes at 0x00202 are requested with 00, 02, 02 and 85. The address must be in place before
    // the last of these writes.
    RegOneByteUpdate(reg::kAuxRequest, static_cast<uint8_t>((address >> 16) & 0x0F));
    RegOneByteUpdate(reg::kAuxRequest + 1, static_cast<uint8_t>(address >> 8));
    RegOneByteUpdate(reg::kAuxRequest + 2, static_cast<uint8_t>(address));
    RegOneByteUpdate(reg::kAuxRequest + 3, static_cast<uint8_t>(((length - 1) & 0x0F) | 0x80));
    const imx343_family::sTrainingForm& form = m_model.training;
    const int polls = form.auxReadyReads != 0 ? form.auxReadyReads : kAuxPolls;
    bool ready = false;
    for (int poll = 0; poll < polls && !ready; poll++) {
        ready = isLPDPAuxReady();
        if (form.auxReadyTicks != 0) {
            kfx::os::TaskDelay(form.auxReadyTicks);
        }
    }
    if (!ready) {
        // The status read below still decides.
        KFX_ERROR("LPDP:AUX ready status stuck! \n");
    }
    uint8_t status[3] = {};
    // The first status byte must be 1; otherwise the data window is not read and the caller's
    // buffer stays as it was.
    if (RegistersRead(reg::kAuxStatus, status) != 0 || status[0] != 1) {
        KFX_ERROR("LPDP: AUX read of %#x failed: %02x %02x %02x\n", address, status[0], status[1],
                  status[2]);
        return -1;
    }
    if (length < 16 && RegistersRead(reg::kAuxData, {buffer, length}) != 0) {
        return -1;
    }
    return 0;
}
