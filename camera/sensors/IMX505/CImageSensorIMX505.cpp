/*
 * Runs the IMX505 as a variant of the IMX405 driver, replacing its power steps, configuration
 * tables, start-up lists and reading of the module memory. InitSettingsSet resets the sensor,
 * sends the common list and then the configuration's own, and reads frame length and readout rows
 * back into members. ModuleCalibrationLoad loads the calibration records, which the project,
 * lens-shading and defect methods later fetch through RecordCalibration. Those methods cope with
 * missing records, so a module without them still yields its listed defects, project 0 and a
 * shading table marked invalid.
 */
#include "camera/sensors/IMX505/CImageSensorIMX505.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/sensors/common/power_sequence.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

namespace reg = imx343_family::reg;

// Module-memory places that the driver reads itself.
constexpr size_t kConfigCodeHigh = 37;
constexpr size_t kConfigCodeLow = 38;
// Byte 4046 is not among them, so the eight cannot be copied as one block; entry i fills
// buildIdentification[i].
constexpr std::array<size_t, 8> kBuildIdentification = {4044, 4045, 4047, 4048,
                                                        4049, 4050, 4051, 4052};

constexpr size_t kLscColumns = imx505::kLscColumns.size();
constexpr size_t kLscRows = imx505::kLscRows.size();

// One cell of a corner rebuilt from its neighbours in the plane through them:
// G[r][c] = G[r][c'] + G[r'][c] - G[r'][c'], in 8 bits that wrap.
void Extrapolate(uint8_t* grid, size_t r, size_t rNear, size_t c, size_t cNear) {
    // Returns a reference into the row-major grid, so a rebuilt cell is at once visible to the
    // calls that follow.
    const auto at = [grid](size_t row, size_t column) -> uint8_t& {
        return grid[row * kLscColumns + column];
    };
    // With 100 beside the cell, 90 in the nearer row and 80 diagonally, the cell becomes 110. The
    // sum is formed as int and then cut to 8 bits, so 250 + 20 - 10 = 260 is stored as 4.
    at(r, c) = static_cast<uint8_t>(at(r, cNear) + at(rNear, c) - at(rNear, cNear));
}

// The three outer cells of one corner: rows r0 (outermost) to r3, columns c0 (outermost) to c2.
void CornerRebuild(uint8_t* grid, const std::array<size_t, 4>& r, const std::array<size_t, 3>& c) {
    // Five cells are written, working outward, and the order matters: the third call reads the
    // results of the first two, and the last reads those of the third and fourth. Row r[3] and
    // column c[2] are only read.
    Extrapolate(grid, r[2], r[3], c[0], c[1]);
    Extrapolate(grid, r[1], r[2], c[1], c[2]);
    Extrapolate(grid, r[1], r[2], c[0], c[1]);
    Extrapolate(grid, r[0], r[1], c[1], c[2]);
    Extrapolate(grid, r[0], r[1], c[0], c[1]);
}

}  // namespace

// ---- Probe, power and reset ------------------------------------------------------------------

CImageSensor* CImageSensorIMX505::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    return AttachAs<CImageSensorIMX505>(bus, name, parent, moduleData, channel);
}

// Static and handed its rails, so it needs no driver object; PowerOn passes the object's own
// m_rails.
int CImageSensorIMX505::PowerOnSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx505::kPowerUp, rails);
}

int CImageSensorIMX505::PowerOffSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx505::kPowerDown, rails);
}

CImageSensorIMX505::CImageSensorIMX505(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX405(name, parent, bus, moduleData, imx505::kModel) {
    // StreamingStop writes 1 to this register; the setup list of FullLinkTraining clears the same
    // one by its constant.
    m_standbyControl = reg::kLinkStandby;
    m_fastBinnedConfig = 3;
}

int CImageSensorIMX505::DbgLevelSet(int level) {
    // These four levels return the current level and are not handed on.
    if (level >= 100 && level <= 103) {
        return DbgLevelGet();
    }
    // 104 prints the focus calibration of the records; 190 and 191 switch the sync.
    return CImageSensorIMX343::DbgLevelSet(level);
}

// Stops the stream before the link goes to standby and loses power. The results of the writes are
// not looked at: the driver counts as stopped and 0 is returned in either case.
int CImageSensorIMX505::StreamingStop() {
    RegOneByteUpdate(reg::kStream, 0);
    RegOneByteUpdate(m_standbyControl, 1);
    RegOneByteUpdate(reg::kLinkPower, 0);
    RegOneByteUpdate(reg::kLinkEnable, 0);
    m_streaming = false;
    LastCodesForget();
    return 0;
}

int CImageSensorIMX505::FullLinkTraining() {
    // The lanes are set and standby is cleared before the link is enabled and then powered;
    // StreamingStop takes power and enable away in the opposite order.
    static constexpr sSensorRegister kSetup[] = {
        {reg::kLinkLanes, 0x82},  {reg::kLinkStandby, 0x00},
        {0x0514, 0x18},           {0x051D, 0x00},
        {0x052C, 0x11},           {0x0524, 0x01},
        {reg::kLinkEnable, 0x01}, {reg::kLinkPower, 0x01}};
    return LinkTrain(kSetup);
}

// ---- Configurations and register settings ----------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX505::ConfigGet(int config) const {
    // The index is asserted here, while ReadoutWindowGet below indexes its table directly, so its
    // callers must pass a configuration already checked.
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < imx505::IMX505_Configs.size());
    return &imx505::IMX505_Configs[static_cast<size_t>(config)];
}

const imx405::sReadoutWindow& CImageSensorIMX505::ReadoutWindowGet(int config) const {
    return imx505::IMX505_Readout_Window[static_cast<size_t>(config)];
}

void CImageSensorIMX505::ReadOutOffsetGet(uint16_t* x, uint16_t* y, int config) const {
    // The entries' offsets count from entry 0's window, which sits centred on the array.
    CImageSensor::ReadOutOffsetGet(x, y, config);
    // Half the difference between array and entry 0 is added on each axis: if entry 0 were 4032
    // wide on 4224 columns, 96 would be added to x. The base call has to come first, since its
    // result is what gets shifted.
    const sCImageSensorConfig& full = imx505::IMX505_Configs[0];
    *x = static_cast<uint16_t>(*x + (imx505::kArrayColumns - full.width) / 2);
    *y = static_cast<uint16_t>(*y + (imx505::kArrayRows - full.height) / 2);
}

// The fine integration is one constant for the whole table; an index outside it gives 0 instead of
// an assertion.
uint32_t CImageSensorIMX505::FineIntegrationGet(int config) const {
    return config >= 0 && static_cast<size_t>(config) < imx505::IMX505_CFG_NUM
               ? imx505::kFineIntegration
               : 0;
}

int CImageSensorIMX505::InitSettingsSet(uint32_t list) {
    const auto& table = imx505::sSensorRegCfgIMX505_Ptrs;
    // kCommonRow is both the row of the list common to the configurations and the limit for list
    // numbers. A refused number returns before the reset, so the sensor keeps its state.
    if (list >= imx505::kCommonRow) {
        return 1;
    }
    Reset();
    const uint16_t module =
        static_cast<uint16_t>(m_data[kConfigCodeHigh] << 8 | m_data[kConfigCodeLow]);
    // The version packs three parts, the lower two of 8 bits each: 0x010203 prints as 1.2.3.
    constexpr uint32_t v = imx505::IMX505_VERSION;
    CLogger::Print("IMX%x ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kChipId, module,
                   v >> 16, (v >> 8) & 0xFF, v & 0xFF, static_cast<int>(list));
    // A braced list is evaluated left to right, so the common list goes out first and the
    // configuration's own can overwrite it. Both are sent even if the first fails; FirstFailure
    // only picks the status.
    const int sent =
        FirstFailure({sendSensorConfig(table[imx505::kCommonRow]), sendSensorConfig(table[list])});
    SetHSOutputReg(m_hsOutputLevel);
    // Both rate-apply registers, the link's parameter byte on both lanes, ALPM (on until set) and
    // the rate in force.
    constexpr uint8_t kLpdpParameter = 2;
    RegOneWordUpdate(reg::kLinkRateApply, 0x0101);
    // A setting of 0 turns the control off and also skips the rate below; when a rate is written,
    // a nonzero override wins over LinkRateCode.
    RegOneByteUpdate(reg::kAlpmControl, m_linkRateEnable == kLinkRateUnset ? 1 : m_linkRateEnable);
    RegOneByteUpdate(reg::kLinkEqualiserA, kLpdpParameter);
    RegOneByteUpdate(reg::kLinkEqualiserB, kLpdpParameter);
    if (m_linkRateEnable != 0) {
        RegOneWordUpdate(
            reg::kLinkRate,
            static_cast<uint16_t>(m_linkRateOverride != 0 ? m_linkRateOverride : LinkRateCode()));
    }
    uint32_t end = 0;
    uint32_t start = 0;
    // The values are read from the sensor after the lists have been sent, so the members follow
    // what the lists programmed without a second copy of those numbers here.
    const int read =
        FirstFailure({RegRead(reg::kSecondFrameLength, 3, &m_secondFrameLength),
                      RegRead(reg::kReadoutEnd, 2, &end), RegRead(reg::kReadoutStart, 2, &start)});
    // Both rows are inclusive: 8 to 3047 makes 3040 rows. An end before the start gives 0, where
    // the unsigned difference would wrap to a huge count.
    m_readoutRows = end >= start ? end - start + 1 : 0;
    RegOneByteUpdate(reg::kOutputTrim, 0x00);
    return FirstFailure({sent, read});
}

// ---- Module memory ---------------------------------------------------------------------------

uint8_t CImageSensorIMX505::MemoryEccChoose(uint32_t header) {
    // The page is read for the log only; the choice below rests on `header` and the boot argument.
    // It starts as zeros, so a failed read does not print stray stack bytes.
    std::array<uint8_t, 64> page{};
    RegistersRead(reg::kMemoryWindow, page);
    for (size_t line = 0; line < 4; line++) {
        const uint8_t* b = page.data() + line * 16;
        CLogger::Print(
            "NVM Header Info:   %02x %02x %02x %02x   %02x %02x %02x %02x  %02x %02x %02x %02x   "
            "%02x %02x %02x %02x\n",
            b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
            b[14], b[15]);
    }
    // An image written without error correction is marked 0xFE, 0x00.
    uint8_t ecc = (header >> 16) == 0xFE00 ? 0x29 : 0x21;
    // Bit 0 of boot argument 0 forces the mode without correction, whatever the header says.
    // Without an environment, or if the argument cannot be read, the header's choice stands.
    uint32_t flags = 0;
    if (CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(0, &flags) == 0 &&
        (flags & 1) != 0) {
        CLogger::Print("ECC_OFF camFWArg0 (505): 0x%x\n", flags);
        ecc = 0x29;
    }
    return ecc;
}

int CImageSensorIMX505::ModuleInfoGet() {
    kfx::os::TaskDelay(40);
    const int status = CImageSensorIMX343::ModuleInfoGet();
    // Set after the family's call, so that this count stands over whatever the call leaves in the
    // field.
    m_pixFreqCount = 2;
    return status;
}

void CImageSensorIMX505::ModuleCalibrationLoad() {
    // The module memory holds calibration records whatever its header says.
    m_recordLayout = true;
    // The fixed-format calibration is cleared and the records are loaded before ModuleInfoGet_New
    // runs; the constants below are written last so that they have the final word on what this
    // module carries.
    FixedCalibrationSet(nullptr);
    RecordCalibrationLoad(kChipId, kFacCfgBootArg505);
    ModuleInfoGet_New();
    sCImageSensorModuleInfo& info = m_moduleInfo;
    info.actuatorPresent = 0;
    info.lensPresent = 1;
    info.irFilterPresent = 1;
    info.focusPresent = 0;
    info.ledPresent = 1;
    info.ledId = 1;
    info.oisListEnable = 0;
    for (size_t i = 0; i < kBuildIdentification.size(); i++) {
        info.buildIdentification[i] = m_data[kBuildIdentification[i]];
    }
}

// Only the low byte of the record's field is returned: 0x0105 would be reported as 5.
int CImageSensorIMX505::GetProjectID() const {
    const CNVMParserDualCamera* records = RecordCalibration();
    return records != nullptr ? static_cast<uint8_t>(records->GetBuildInfoCameraProject()) : 0;
}

int CImageSensorIMX505::GetProjectVer() const {
    const CNVMParserDualCamera* records = RecordCalibration();
    return records != nullptr
               ? static_cast<uint8_t>(records->GetBuildInfo(eBuildInfoField::kProjectVersion))
               : 0;
}

void CImageSensorIMX505::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    *columns = static_cast<uint8_t>(kLscColumns);
    *rows = static_cast<uint8_t>(kLscRows);
    *size = static_cast<uint16_t>(imx505::kLscSize);
}

void CImageSensorIMX505::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    // The axes are constants of the sensor, so they are delivered even when there are no records.
    // They are written only if both pointers are given, and need room for kLscColumns and kLscRows
    // floats.
    if (x != nullptr && y != nullptr) {
        std::ranges::copy(imx505::kLscColumns, x);
        std::ranges::copy(imx505::kLscRows, y);
    }
    const CNVMParserDualCamera* records = RecordCalibration();
    // `valid` is written on both paths and must not be null; `table` may be null, which counts as
    // no shading data.
    if (records == nullptr || table == nullptr) {
        *valid = 0;
        return;
    }
    *valid = records->GetLSC({table, imx505::kLscSize}) ? 1 : 0;
    // The module tester leaves the corners unmeasured: each is rebuilt from its neighbours, left
    // before right, top before bottom.
    constexpr size_t last = kLscColumns - 1;
    constexpr size_t bottom = kLscRows - 1;
    // The table holds four grids one after another, of kLscColumns * kLscRows bytes each. The
    // corners are rebuilt whether or not the records' grid was found valid.
    for (size_t channel = 0; channel < 4; channel++) {
        uint8_t* grid = table + channel * kLscColumns * kLscRows;
        for (const std::array<size_t, 4>& rows :
             {std::array<size_t, 4>{0, 1, 2, 3},
              std::array<size_t, 4>{bottom, bottom - 1, bottom - 2, bottom - 3}}) {
            // Rows and columns are passed from the outermost inward, so the same steps serve all
            // four corners; for the right side the column indices count down from the last.
            CornerRebuild(grid, rows, {0, 1, 2});
            CornerRebuild(grid, rows, {last, last - 1, last - 2});
        }
    }
}

void CImageSensorIMX505::LoadDefectTable(uint16_t, uint16_t, uint16_t, uint16_t) {
    // `whole` stays true only while each list has been taken in full; it goes with the merged list
    // to DefectsAdopt.
    bool whole = ListedDefectsDecode(imx505::kDefectColumnOffset, imx505::kDefectRowOffset);
    // The isolated defects that the module tester found in D50 light and in the dark come with the
    // calibration records.
    if (const CNVMParserDualCamera* records = RecordCalibration()) {
        // One buffer serves both lists: the dark list overwrites the D50 list only after that has
        // been added to m_defects.
        std::array<uint8_t, kHermitDefectListSize> list{};
        if (const uint8_t count = records->GetD50HermitDefectCount();
            count != 0 && records->GetD50HermitDefecList(list)) {
            // The call stands left of the &&, so the defects are added even when an earlier list
            // was already incomplete.
            whole = HermitDefectsAdd(list, count, imx505::kDefectColumnOffset,
                                     imx505::kDefectRowOffset, &m_defects) &&
                    whole;
        }
        if (const uint8_t count = records->GetDarkHermitDefectCount();
            count != 0 && records->GetDarkHermitDefecList(list)) {
            whole = HermitDefectsAdd(list, count, imx505::kDefectColumnOffset,
                                     imx505::kDefectRowOffset, &m_defects) &&
                    whole;
        }
    }
    // Sorted once after the three sources have been merged, since the later ones are added without
    // regard to position.
    m_defects.Sort();
    DefectsAdopt(whole);
}

int CImageSensorIMX505::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    // This check must come before the window lookup, which does not test its index.
    if (!IsConfigValid(config)) {
        return 1;
    }
    const imx405::sReadoutWindow& w = ReadoutWindowGet(config);
    const sCImageSensorConfig& c = *ConfigGet(config);
    // The window's first row and column are shifted to the origin that the defect positions count
    // from. The last flag marks configurations 3 and 6, the same two for which
    // BinningModeSupportGet reports modes.
    return DefectTableFill(
        {w.firstRow - imx505::kDefectRowOrigin, w.firstColumn - imx505::kDefectColumnOrigin,
         w.cropY, w.cropX, c.height, c.width, config == 3 || config == 6},
        info, count, records);
}
