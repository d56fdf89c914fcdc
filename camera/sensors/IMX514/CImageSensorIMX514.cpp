/*
 * Drives the IMX514 on top of the IMX414 driver. The constructor derives the configuration table
 * from the register lists and picks the boot certificate by silicon revision, so the numbers and
 * the lists sent later come from one source. ConfigSet makes a configuration current, boots the
 * sensor and sends its list through InitSettingsSet, then programs the readout window and output
 * size. ModuleInfoGet copies the module memory, and NVMSetMap checks the block offsets in it;
 * shading data and the logged build number depend on that map being valid. Window and frame
 * lengths are remembered only after the sensor update succeeded.
 */
#include "camera/sensors/IMX514/CImageSensorIMX514.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"
#include "kfx/rtxc/arm.h"

namespace {

namespace reg {
constexpr uint16_t kFuseType = 0x1303;
constexpr uint16_t kRevision0 = 0xFFC9;
constexpr uint16_t kRevision1 = 0xFFCE;
constexpr uint16_t kLanes = 0x0511;
constexpr uint16_t kLanePolarity = 0x05D4;
constexpr uint16_t kOperationMode = 0x1304;
constexpr uint16_t kTrainingResult = 0x05C4;
constexpr uint16_t kAuxReady = 0x05E8;
constexpr uint16_t kLinkMode = 0x0658;
constexpr uint16_t kChargePumpA = 0x0328;  // 16 bits
constexpr uint16_t kChargePumpB = 0x032C;  // 16 bits
constexpr uint16_t kReadoutPhase = 0x0176;
constexpr uint16_t kOutputHeight = 0x017A;
// The end row follows two bytes on, at 0x0166; ReadOutSizeSet writes it as kReadoutStart + 2.
constexpr uint16_t kReadoutStart = 0x0164;  // start, end: 16 bits each
// This register and the next three are 24 bits wide and are written with Queue24.
constexpr uint16_t kCoarse = 0x014D;
constexpr uint16_t kSecondCoarse = 0x0195;
constexpr uint16_t kFrameLength = 0x0155;
constexpr uint16_t kSecondFrameLength = 0x018D;
constexpr uint16_t kPatternMode = 0x0600;
constexpr uint16_t kPatternWindow = 0x0620;
constexpr uint16_t kBlackSecondCommonEv = 0x0402;
constexpr uint16_t kBlackEvmChannels = 0x040C;
constexpr uint16_t kNvmLoad = 0xE000;
constexpr uint16_t kNvmStatus = 0xE001;
constexpr uint16_t kNvmPage = 0xE002;
constexpr uint16_t kNvmWindow = 0xE004;
constexpr uint16_t kNvmMode = 0xE100;
}  // namespace reg

constexpr int kNvmPolls = 100;
constexpr int kDpcdPolls = 1002;
// Bits 9 and 4 of the boot state. BootWithoutSequence wants both, so 0x200 alone does not count as
// booted.
constexpr uint32_t kBootedPlain = 0x210;
// 0x3FFFE, the largest even number of 18 bits; the same value masks the second frame length in
// ExposureWithTotalVUpdate.
constexpr uint32_t kMaxLines = 262142;

// The memory's header and blocks.
namespace nvm {
constexpr size_t kHeader = 0x300;
constexpr size_t kRevision = 0x302;
// Four 16-bit offsets at 0x306, 0x308, 0x30A and 0x30C, which NVMSetMap turns into build, colour,
// second colour and shading.
constexpr size_t kOffsets = 0x306;  // B, C, D, E, little-endian words
constexpr size_t kBuildBlock = 0x1A;
constexpr size_t kColourBlock = 10;
// Four bytes precede the 660 of the grid: one with the revision and two flag bits, the CRC, and
// two more that the CRC covers.
constexpr size_t kShadingBlock = 4 + 660;
constexpr size_t kShadingSize = 660;
constexpr size_t kColourFilter = 0x13C9;
}  // namespace nvm

}  // namespace

CImageSensor* CImageSensorIMX514::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    sPowerRailInfo rails;
    uint8_t block[8];
    // The rails found during the probe are handed to the new driver below, which needs them for
    // its own power cycles.
    if (!Probe(imx514::kModel, bus, moduleData, channel, rails, block)) {
        return nullptr;
    }
    auto* sensor = new CImageSensorIMX514(name, parent, bus, moduleData, channel);
    if (sensor != nullptr) {
        sensor->PowerRailUpdate(&rails);
    }
    return sensor;
}

CImageSensorIMX514::CImageSensorIMX514(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, uint64_t channel)
    : CImageSensorIMX414(name, parent, bus, moduleData, imx514::kModel) {
    m_channel = channel;
    m_configCount = imx514::kConfigCount;
    // The order is fixed: ParseSensorConfig walks the lists that InitConfigList selects, and
    // m_configs can take the table only once it is filled.
    InitConfigList();
    ParseSensorConfig();
    m_configs = m_table;
    if (RegistersRead(reg::kFuseType, {&m_fuseType, 1}) != 0) {
        KFX_ERROR("IMX514: ERROR read fuse type\n");
    }
    uint8_t r0 = 0, r1 = 0;
    if (RegistersRead(reg::kRevision0, {&r0, 1}) != 0) {
        KFX_ERROR("IMX514ES1: ERROR read frev0\n");
    }
    if (RegistersRead(reg::kRevision1, {&r1, 1}) != 0) {
        KFX_ERROR("IMX514ES1: ERROR read frev1\n");
    }
    // The second revision byte must be 0 in both cases: 00 or 09 in the first means KZ (variant
    // 1), C9 means KJ (variant 0).
    if (r1 == 0 && (r0 == 0x00 || r0 == 0x09)) {
        m_variant = 1;
    } else if (r1 == 0 && r0 == 0xC9) {
        m_variant = 0;
    } else {
        // No built-in certificate fits an unknown revision: such a sensor boots only a host file.
        KFX_ERROR("IMX514ES1: ERROR fref %02x%02x KZ\n", r0, r1);
    }
    // Must follow the choice of m_variant, which decides the certificate.
    LoadPatchPointers();
    // With memory data supplied from outside, the sensor is not asked for its identifier, and the
    // bytes tested below are the ones already in m_data.
    if (!IsExternalNVMDataLoaded()) {
        UniqueIdRead();
    }
    const auto uid = std::span<const uint8_t>(m_data, m_dataSize).subspan(kUniqueIdOffset, 16);
    // One nonzero byte among the 16 is enough to count as provisioned.
    m_provisioned = std::any_of(uid.begin(), uid.end(), [](uint8_t b) { return b != 0; });
    CLogger::Print("IMX514: fref %02x%02x %s fuse %02x %s\n", r0, r1,
                   m_variant == 1 ? "KZ" : (m_variant == 0 ? "KJ" : "--"), m_fuseType,
                   m_provisioned ? "Provisioned" : "non-Provisioned");
}

void CImageSensorIMX514::InitConfigList() {
    // ParseSensorConfig and InitSettingsSet index these lists by the same row number.
    m_settingLists = imx514::sIMX514ConfigSettingList;
}

void CImageSensorIMX514::LoadPatchPointers() {
    m_training1 = imx514::kTrainingA;
    m_training2 = imx514::kTrainingC;
    m_clk = imx414::kClk;
    // The certificate stays empty for an unknown revision, and BootWithoutSequence refuses to boot
    // with an empty one.
    m_certificate = m_variant == 1   ? SensorRegisterList(imx514::kCertificateKZ)
                    : m_variant == 0 ? SensorRegisterList(imx514::kCertificateKJ)
                                     : SensorRegisterList();
    m_patch = {};
    m_vtPatch = {};
}

uint64_t CImageSensorIMX514::SpecialFn(uint64_t command, uint64_t a, uint64_t b, uint64_t c) {
    // Only the table dump is handled here; other commands go to the IMX414's handler with their
    // arguments unchanged.
    if (command != kConfigTableDump) {
        return CImageSensorIMX414::SpecialFn(command, a, b, c);
    }
    CLogger::Print("IMX514 Config Table: num %lu\n\n", static_cast<unsigned long>(m_table.size()));
    for (size_t i = 0; i < m_table.size(); i++) {
        const sCImageSensorConfig& r = m_table[i];
        CLogger::Print("index: %u\n", static_cast<unsigned>(i));
        CLogger::Print("   ID: %x\n", r.sensorId);
        CLogger::Print("width: %d\n", r.width);
        CLogger::Print("height: %d\n", r.height);
        CLogger::Print(" SIFR: %x\n", IsSifrOnGet(static_cast<int>(i)) ? 1 : 0);
        CLogger::Print(" binW: %x\n", r.binW);
        CLogger::Print(" binH: %x\n", r.binH);
        CLogger::Print(" gain: 0x%x\n", r.scaleFactor);
        // Frame rates are kept in 1/256 frame per second: 7680 prints as 30.0.
        CLogger::Print("max fps: %f\n", r.maxFrameRate / 256.0);
        CLogger::Print("min fps: %f\n", r.minFrameRate / 256.0);
        CLogger::Print("line length: %d\n", r.lineLength);
        CLogger::Print("frame length: %d\n", static_cast<int>(r.frameLength));
        CLogger::Print("pix clk: %u\n", r.pixelClock);
        CLogger::Print("black lvl: 0x%x\n", r.blackLevel);
        CLogger::Print("settle time: 0x%x\n", r.settleTime);
        CLogger::Print("lanes: %d\n", static_cast<int>(r.laneCode));
        CLogger::Print("X offset: 0x%x\n", r.readoutOffsetX);
        CLogger::Print("Y offset: 0x%x\n", r.readoutOffsetY);
        CLogger::Print("clk divisor: 0x%x\n", r.clockWord);
        CLogger::Print("RAW format: %d\n\n", static_cast<int>(r.pixelFormat));
    }
    return 0;
}

// Fills m_table by scanning each register list for the addresses that set timing, window and
// binning, instead of keeping a second table of numbers. If a list writes an address twice, the
// later entry wins, as it would in the sensor. A field whose address is absent stays 0.
void CImageSensorIMX514::ParseSensorConfig() {
    CLogger::Print("%s %lu\n", "ParseSensorConfig",
                   static_cast<unsigned long>(imx514::kConfigCount));
    m_sifrConfigs = 0;
    for (size_t row = 0; row < imx514::kConfigCount; row++) {
        const imx514::sConfigSettingList& d = m_settingLists[row];
        // `words` counts address and value separately, so a list has half as many entries.
        const std::span<const sSensorRegister> list{d.list, d.words / 2};
        sCImageSensorConfig c{};
        c.sensorId = 0x514;
        // A field of several bytes is taken from consecutive entries, so the lists must write its
        // bytes in address order without a gap. Past the end of the list a byte reads as 0.
        const auto value = [&](size_t i) -> uint32_t {
            return i < list.size() ? list[i].value : 0;
        };
        for (size_t i = 0; i < list.size(); i++) {
            switch (list[i].address) {
            case 0x0155:
                // The most significant byte comes first: 0x00, 0x0C, 0x80 give 3200 lines.
                c.frameLength = value(i) << 16 | value(i + 1) << 8 | value(i + 2);
                break;
            case 0x015A:
                c.lineLength = static_cast<uint16_t>(value(i) << 8 | value(i + 1));
                break;
            case 0x015C:
                c.readoutOffsetX = static_cast<uint16_t>(value(i) << 8 | value(i + 1));
                break;
            case 0x0164:
                c.readoutOffsetY = static_cast<uint16_t>(value(i) << 8 | value(i + 1));
                break;
            case 0x0170:
                c.binW = static_cast<uint8_t>(value(i));
                break;
            case 0x0171:
                c.binH = static_cast<uint8_t>(value(i));
                break;
            case 0x0178:
                c.width = static_cast<uint16_t>(value(i) << 8 | value(i + 1));
                break;
            case 0x017A:
                c.height = static_cast<uint16_t>(value(i) << 8 | value(i + 1));
                break;
            case 0x018A:
                // Such a row delivers two frames, so the table gives their joint height. The
                // doubling works on the height already read, which means 0x017A must come before
                // 0x018A in the list. ReadOutSizeSet halves the height again.
                if (value(i) == 4) {
                    // One bit per row in a mask shifted from a 32-bit 1, so this holds for up to
                    // 32 rows.
                    m_sifrConfigs |= 1u << row;
                    c.height = static_cast<uint16_t>(c.height * 2);
                } else {
                    m_sifrConfigs &= ~(1u << row);
                }
                break;
            default:
                break;
            }
        }
        c.scaleFactor = 0x0100;
        c.pixelClock = imx514::kPixelClock;
        c.clockWord = 0x0100041E;
        c.blackLevel = 16;
        c.settleTime = 5;
        c.laneCode = 1;
        c.pixelFormat = eFEPixelFormat::Raw10;
        // ConfigSet passes this number to InitSettingsSet, which finds the row's register list
        // with it.
        c.initSettings = static_cast<uint32_t>(row);
        // Computed in 64 bits because a 24-bit frame length times a 16-bit line length can need
        // 40. With 3200 lines of 4000 clocks and a 384 MHz pixel clock, the rate is 30 frames per
        // second, stored as 7680.
        const uint64_t clocks = uint64_t{c.frameLength} * c.lineLength;
        const uint64_t rate = uint64_t{imx514::kPixelClock} * 256;
        c.maxFrameRate = clocks == 0 ? 0 : static_cast<uint16_t>(rate / clocks);
        const uint64_t slowest = uint64_t{c.lineLength} * kMaxLines;
        // The slowest rate is rounded up, while the fastest is rounded down, so neither limit
        // promises more than the timing allows. In the same example the quotient is 93.75 and 94
        // is stored. A row without a line length gets 0 instead of a division by zero.
        c.minFrameRate = slowest == 0 ? 0 : static_cast<uint16_t>((rate + slowest - 1) / slowest);
        m_table[row] = c;
    }
}

uint32_t CImageSensorIMX514::MaxIntegrationTimeGet(int config) const {
    const sCImageSensorConfig& row = *ConfigGet(config);
    // The time of kMaxLines lines in microseconds; the constant is 262142 times a million. Lines
    // of 4000 clocks at 384 MHz give 2730645. The product needs 64 bits, and a row without a clock
    // gives 0.
    return row.pixelClock == 0
               ? 0
               : static_cast<uint32_t>(uint64_t{row.lineLength} * 262142000000ull / row.pixelClock);
}

// Resets by cycling the power, so the register settings are gone afterwards and the sensor has to
// be booted again before it takes a configuration.
int CImageSensorIMX514::Reset() {
    PowerOff();
    ISP_delay(8);
    PowerOn();
    ISP_delay(60);
    m_streaming = false;
    return 0;
}

bool CImageSensorIMX514::BootWithoutSequence(uint64_t state) {
    if ((state & kBootedPlain) == kBootedPlain) {
        return true;
    }
    if (m_certificate.empty()) {
        KFX_ERROR("IMX514: no built-in certificate for this revision\n");
        return false;
    }
    // The clock list has to go out before the certificate. Both are sent even if the first fails,
    // since the call stands left of the &&, and either failure makes the result false.
    bool ok = SensorConfigUpdate(m_clk) == 0;
    ISP_delay(2);
    ok = SensorConfigUpdate(m_certificate) == 0 && ok;
    ISP_delay(20);
    return ok;
}

// The first figure is the start time and the second the time elapsed since then, not the end time;
// both are divided by 6.
void CImageSensorIMX514::BootReport(uint64_t state, uint64_t start) {
    const uint64_t now = IspTimeCodeGet();
    CLogger::Print("IMX514 bootseq faccfg %016llx %llu ~ %llu\n",
                   static_cast<unsigned long long>(state),
                   static_cast<unsigned long long>(start / 6),
                   static_cast<unsigned long long>((now - start) / 6));
}

int CImageSensorIMX514::InitSettingsSet(uint32_t index) {
    // A sensor that did not boot takes no settings: it is switched off and the configuration
    // refused.
    if (BootSequence(0) != 1) {
        PowerOff();
        return 1;
    }
    // Checked only after the boot, so a bad index returns 1 with the sensor booted and left
    // powered.
    if (index >= imx514::kConfigCount) {
        return 1;
    }
    // Two bytes of the build block, high byte first, the same that ModuleInfoGet stores as
    // moduleBuild. Until the map is valid, the log shows 0.
    const uint16_t build = m_mapValid ? static_cast<uint16_t>(MemoryByte(m_map.build + 6u) << 8 |
                                                              MemoryByte(m_map.build + 7u))
                                      : 0;
    CLogger::Print("XM ES1 Sensor C%04x Config FW Ver: %x.%x.%x, Cfg#: %d - %s\n", build, 4, 0, 0,
                   static_cast<int>(index), m_variant == 1 ? "KZ" : "KJ");
    const imx514::sConfigSettingList& d = m_settingLists[index];
    int status = sendSensorConfig({d.list, d.words / 2});
    // Both charge pump registers take the value of the table's first row. They are written after
    // the list, so they replace whatever the list put there.
    const imx414::sChargePump& pump = imx514::_IMX514_ChargePump_Freq[0];
    status = FirstFailure({status, RegWrite16(reg::kChargePumpA, static_cast<uint16_t>(pump.value)),
                           RegWrite16(reg::kChargePumpB, static_cast<uint16_t>(pump.value))});
    CLogger::Print("CImageSensorIMX514::%s CP div set to %d, freq set to %d\n", "InitSettingsSet",
                   static_cast<int>(pump.value), static_cast<int>(pump.hz));
    SetHSOutputReg(m_hsOutputLevel);
    // The link rate is programmed even if an earlier write failed; the first failure is what the
    // caller sees.
    return FirstFailure({status, LinkRateProgram()});
}

int CImageSensorIMX514::ConfigUpdate(int config) {
    const int status = CImageSensorIMX414::ConfigUpdate(config);
    // Makes ReadOutSizeSet send the window again after a change of configuration. 0xFFFF cannot
    // match by chance, because a start row has its low three bits cleared.
    m_lastReadoutStart = m_lastReadoutEnd = 0xFFFF;
    return status;
}

int CImageSensorIMX514::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    // In this case the configuration is only noted and nothing is sent to the sensor now.
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    // Comes before the settings because ReadOutSizeSet and the link code read the current
    // configuration.
    ConfigUpdate(config);
    const sCImageSensorConfig& row = *ConfigGet(config);
    const int status = InitSettingsSet(row.initSettings);
    if (status != 0) {
        return status;
    }
    // Called with `custom` false, so the zeros are ignored and the window comes from the
    // configuration's row.
    ReadOutSizeSet(false, 0, 0, 0, 0, 0, false);
    const int sized = OutputSizeSet(row.width, row.height);
    // Applied again because the boot and the register list have just replaced the sensor's
    // settings.
    SifrSkipRatioSet(m_sifrSkipRatio);
    return sized;
}

// Programs the rows to read, either the caller's or the configuration's, widened to whole groups
// of eight. The columns are not used. Nothing but the trigger is sent when start and end equal the
// last ones accepted.
int CImageSensorIMX514::ReadOutSizeSet(bool custom, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t rows, bool) {
    const sCImageSensorConfig& row = CurrentConfig();
    // A caller's window is only taken without vertical binning; otherwise the call succeeds and
    // changes nothing.
    if (custom && row.binH != 0) {
        return 0;
    }
    uint16_t start, end, height;
    if (custom) {
        // Start goes down and end goes up to the group limits: rows 13 to 100 become 8 to 103.
        start = firstRow & 0xFFF8;
        end = lastRow | 7;
        height = rows;
    } else {
        uint16_t phase;
        if (row.binH == 1) {
            // With binning, two array rows make one output row, hence twice the height. The phase
            // is counted in binned rows: an offset of 14 gives start 8 and phase 3, the three row
            // pairs between 8 and 14.
            start = row.readoutOffsetY & 0xFFF8;
            end = static_cast<uint16_t>(row.readoutOffsetY + 2 * row.height - 1);
            phase = (row.readoutOffsetY >> 1) & 3;
            height = row.height;
        } else {
            // In SIFR rows the table height covers two frames, and the window is that of one.
            height = IsSifrOnGet(CurrentIndex()) ? row.height / 2 : row.height;
            end = static_cast<uint16_t>(row.readoutOffsetY + height - 1);
            start = row.readoutOffsetY & 0xFFF8;
            // The phase carries what the alignment removed: offset 13 gives start 8 and phase 5.
            // With 3000 rows the end is 3012, widened to 3015 below.
            phase = row.readoutOffsetY & 7;
        }
        Queue16(reg::kReadoutPhase, phase);
        end |= 7;
    }
    // The phase queued above still needs its trigger, even though the window itself is unchanged.
    if (start == m_lastReadoutStart && end == m_lastReadoutEnd) {
        return TriggerNow();
    }
    Queue16(reg::kOutputHeight, height);
    Queue16(reg::kReadoutStart, start);
    Queue16(reg::kReadoutStart + 2, end);
    const int status = TriggerInBlanking(kSensorUpdateOther);
    // A window that failed to go out is not remembered, so the next call with the same rows tries
    // again.
    if (status == 0) {
        m_lastReadoutStart = start;
        m_lastReadoutEnd = end;
    }
    return status;
}

int CImageSensorIMX514::ExposureWithTotalVUpdate(uint32_t frameLength, uint32_t secondFrameLength,
                                                 uint32_t exposure, uint32_t secondExposure) {
    // The caller's exposure includes the fixed fine part; the coarse register takes what remains.
    const uint32_t fine = FineIntegrationGet(CurrentIndex());
    // An exposure shorter than the fine integration is the shortest, not the longest.
    const uint32_t coarse = exposure > fine ? exposure - fine : 0;
    // Signed 64-bit, so a frame shorter than the margin gives a negative limit instead of a huge
    // unsigned one.
    const int64_t limit = int64_t{frameLength & m_model.frameMask} - m_exposureMargin;
    Queue24(reg::kCoarse, CoarseCode(coarse, m_lineLength, limit));
    // The second pair of registers is queued only if both second values are given; a zero in
    // either leaves them as they are.
    if (secondFrameLength != 0 && secondExposure != 0) {
        // The second exposure is held below the low 16 bits of the frame length.
        const int64_t secondLimit = int64_t{frameLength & 0xFFFF} - m_exposureMargin;
        Queue24(reg::kSecondCoarse, CoarseCode(secondExposure, m_lineLength, secondLimit));
        // The mask keeps 18 bits and clears the lowest, so the length is even: 3201 becomes 3200.
        Queue24(reg::kSecondFrameLength, secondFrameLength & 0x3FFFE);
    }
    Queue24(reg::kFrameLength, FrameSizeQuery(frameLength, false));
    // Exposure and frame length are queued together under one trigger, so that they belong to the
    // same update. The members change only if it succeeds, and hold the lengths as requested, not
    // as coded for the registers.
    const int status = TriggerInBlanking(kSensorUpdateExposureAndFrameLength);
    if (status == 0) {
        if (secondFrameLength != 0) {
            m_secondFrameLength = secondFrameLength;
        }
        m_frameLength = frameLength;
    }
    return status;
}

int CImageSensorIMX514::FullLinkTraining() {
    // Without a board object the lanes count as not swapped, and the polarity register is left
    // alone.
    const uint32_t swap =
        CSensorBoard::instance != nullptr ? CSensorBoard::instance->LpdpLaneSwapGet(m_channel) : 0;
    if (swap != 0) {
        CLogger::Print("IMX514 %s: Lane Polarity swapped %x\n", "FullLinkTraining", swap);
        RegWrite8(reg::kLanePolarity, static_cast<uint8_t>(swap));
    }
    const uint32_t lanes = CurrentConfig().laneCode;
    RegWrite8(reg::kLanes, imx514::LaneByte(lanes));
    uint8_t mode[4] = {};
    RegistersRead(reg::kOperationMode, mode);
    // The output level must be set between the second and third list, and the waits separate the
    // steps; the result registers are read only after the last one.
    sendSensorConfig(imx514::kTrainingA);
    sendSensorConfig(imx514::kTrainingB);
    SetHSOutputReg(m_hsOutputLevel);
    ISP_delay(20);
    sendSensorConfig(imx514::kTrainingC);
    ISP_delay(60);
    uint8_t result[4] = {};
    RegistersRead(reg::kTrainingResult, result);
    uint8_t ready = 0;
    RegistersRead(reg::kAuxReady, {&ready, 1});
    // 0 means trained and 1 not trained, so the function returns failure unless the loop below
    // finds the link locked.
    int trained = 1;
    if (ready != 1) {
        RegistersRead(reg::kOperationMode, mode);
        KFX_ERROR("IMX514 LPDP FL No AuxReady():%d IMX514_OPERATION_MODE:  0x%02x%02x%02x%02x\n",
                  ready, mode[0], mode[1], mode[2], mode[3]);
        StatusRegistersDump();
    } else {
        uint8_t lane[6] = {};
        // Polls without a pause until the first success. Address 0x202 is DisplayPort's status
        // byte for lanes 0 and 1, with clock recovery, equalisation and symbol lock in each half,
        // so 0x77 means both lanes are done. A failed read uses up one try and does not end the
        // loop.
        for (int i = 0; i < kDpcdPolls && trained != 0; i++) {
            if (LPDPAuxRead(0x202, sizeof lane, lane) != 0) {
                CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", 0x202);
            } else if (lane[0] == 0x77) {
                trained = 0;
            }
        }
        if (trained == 0) {
            CLogger::Print("LPDP full link training done. %02x\n", lane[0]);
        } else {
            KFX_ERROR("LPDP full link training had failed: 0x%02x\n", lane[0]);
            StatusRegistersDump();
        }
    }
    // Written whether or not the training succeeded; the flag comes from the module memory through
    // ModuleInfoGet.
    if (m_moduleFlag) {
        RegWrite8(reg::kLinkMode, 2);
    }
    return trained;
}

// Calibration memory.
int CImageSensorIMX514::NVMDataLoadFromSensor(uint32_t offset, uint32_t size) {
    // These cases return 0 without touching the sensor. Loading cycles the power, which would
    // break a running stream and is pointless for data supplied from outside.
    if (IsExternalNVMDataLoaded() || m_streaming || m_dataSize < kMemorySize ||
        offset >= kMemorySize) {
        return 0;
    }
    uint32_t bootArg = 0;
    if (CEnvironment::instance != nullptr) {
        CEnvironment::instance->BootArg(0, &bootArg);
    }
    // The memory is read from a freshly powered and booted sensor, so a configuration set before
    // this call is lost and has to be set again.
    PowerOff();
    ISP_delay(8);
    PowerOn();
    ISP_delay(60);
    BootSequence(0);
    int status = FirstFailure({RegWrite8(0x0510, 0), RegWrite8(0x0500, 0), RegWrite8(0x0101, 0)});
    ISP_delay(200);
    // Mode and page have to be in place before the load is started.
    status = FirstFailure({status, RegWrite8(reg::kNvmMode, 0x21), RegWrite8(reg::kNvmPage, 0),
                           RegWrite8(reg::kNvmLoad, 1)});
    uint8_t ready = 0;
    // Bit 0 of the status ends the wait. If it does not come within the polls, the load goes on,
    // with one log line for each missed poll.
    for (int i = 0; i < kNvmPolls; i++) {
        if (RegistersRead(reg::kNvmStatus, {&ready, 1}) == 0 && (ready & 1)) {
            break;
        }
        CLogger::Print("IMX514 Error NVM Read: StatByte: 0x%x, i=%d\n", ready, i);
        ISP_delay(2);
    }
    uint8_t header[4] = {};
    RegistersRead(reg::kNvmWindow, header);
    if (bootArg & 4) {
        CLogger::Print("ECC_OFF camFWArg2 (514): 0x%x\n", bootArg);
    }
    status = FirstFailure({status, RegWrite8(reg::kNvmLoad, 1)});
    ISP_delay(2);
    status = FirstFailure({status, MemoryWindowRead(offset, size)});
    // The page reads' failures are reported: the copy holds what was read.
    return status;
}

// Reads the four block offsets from the header and accepts them only as a set. m_map and
// m_mapValid change only after the checks have passed, so a rejected header does not leave a
// mixture behind.
bool CImageSensorIMX514::NVMSetMap() {
    // Low byte first, unlike the build number and colour ratios: bytes 0x40, 0x01 give 0x0140.
    const auto word = [this](size_t at) {
        return static_cast<uint16_t>(MemoryByte(at) | MemoryByte(at + 1) << 8);
    };
    // Offsets are taken from headers of revision 0 only. For others the map keeps its state, which
    // is invalid when the call comes from ModuleInfoGet.
    if (MemoryByte(nvm::kRevision) != 0) {
        CLogger::Print(
            "IMX514 NVM0: ecc 0x%02x, type 0x%02x, rev 0x%02x, crc 0x%02x, global 0x%02x\n",
            MemoryByte(nvm::kHeader), MemoryByte(nvm::kHeader + 1), MemoryByte(nvm::kRevision),
            MemoryByte(nvm::kHeader + 3), word(nvm::kHeader + 4));
        return m_mapValid;
    }
    const sMap map{word(nvm::kOffsets), word(nvm::kOffsets + 2), word(nvm::kOffsets + 4),
                   word(nvm::kOffsets + 6)};
    // Blocks are placed by the module; each must lie whole in the memory, and a blank header
    // (every offset 0) places none.
    const bool inside = map.build != 0 && map.build + nvm::kBuildBlock <= kMemorySize &&
                        map.colour != 0 && map.colour + nvm::kColourBlock <= kMemorySize &&
                        map.secondColour != 0 &&
                        map.secondColour + nvm::kColourBlock <= kMemorySize && map.shading != 0 &&
                        map.shading + nvm::kShadingBlock <= kMemorySize;
    if (!inside) {
        KFX_ERROR("IMX514 NVM: blocks %x %x %x %x outside the memory\n", map.build, map.colour,
                  map.secondColour, map.shading);
        return false;
    }
    m_map = map;
    m_mapValid = true;
    return true;
}

int CImageSensorIMX514::ModuleInfoGet() {
    const int loaded = NVMDataLoadFromSensor(0, kModuleCopySize);
    // Cleared first, so that a map from an earlier load does not outlive a header that is now
    // rejected.
    m_mapValid = false;
    if (!NVMSetMap()) {
        // The defect decoder works on the memory itself and not on the map, so it runs here too.
        // The return value is nonzero even if the copy succeeded, because the module fields were
        // not filled.
        LoadDefectTable();
        return loaded != 0 ? loaded : 1;
    }
    sCImageSensorModuleInfo& m = m_moduleInfo;
    const size_t b = m_map.build;
    m_moduleFlag = MemoryByte(b + 4) != 0;
    // The upper five bits name the integrator; the whole byte is kept as the first of the build
    // identification.
    const uint8_t integrator = MemoryByte(b + 5);
    m.moduleIntegrator = integrator >> 3;
    m.lensPresent = 1;
    m.moduleLensID = MemoryByte(b + 0x19) >> 5;
    m.irFilterPresent = 1;
    m.moduleIRFilterID = MemoryByte(b + 0x15) >> 5;
    // Every module carries the front strobe LED, and none a focus actuator.
    m.ledPresent = 1;
    m.ledId = 1;
    m.focusPresent = 0;
    m.focusId = 0;
    const uint16_t build = static_cast<uint16_t>(MemoryByte(b + 6) << 8 | MemoryByte(b + 7));
    m.moduleBuild = build;
    m.colorCalKind = build != 0 ? 1 : 0;
    // The second colour block is preferred if the low half of its first byte is not zero;
    // otherwise the first block is used.
    const size_t colour =
        (MemoryByte(m_map.secondColour) & 0x0F) != 0 ? m_map.secondColour : m_map.colour;
    uint16_t ratios[4];
    for (size_t i = 0; i < 4; i++) {
        const size_t at = colour + 2 + 2 * i;
        // Ratios are 12 bits, scaled by 8: bytes 0x02, 0x00 give 512 and are stored as 4096. The
        // largest, 4095 * 8 = 32760, still fits 16 bits.
        ratios[i] = static_cast<uint16_t>(((MemoryByte(at) & 0x0F) << 8 | MemoryByte(at + 1)) * 8);
    }
    m.colorCal[1] = {ratios[0], ratios[1], ratios[2], ratios[3]};
    m.buildIdentification[0] = integrator;
    uint8_t serial[kPackedSerialNumberSize] = {};
    for (size_t i = 0; i < 7; i++) {
        serial[i] = MemoryByte(b + 8 + i);
        m.buildIdentification[i + 1] = serial[i];
    }
    // The module gives seven serial bytes; the text takes eleven, the last four zero.
    Base34SNString(serial, m_serial, sizeof m_serial);
    // The low half of an ASCII digit is its value, so '2' and '3' in places 4 and 5 give work week
    // 23. The text must be made before these fields are.
    m.moduleYear = static_cast<uint16_t>(m_serial[3] & 0xF);
    m.moduleWorkWeek = static_cast<uint16_t>((m_serial[4] & 0xF) * 10 + (m_serial[5] & 0xF));
    m.moduleDayofWeek = static_cast<uint16_t>(m_serial[6] & 0xF);
    LoadDefectTable();
    // The level read here is what InitSettingsSet and FullLinkTraining send later; without a board
    // object the previous one stays.
    if (CSensorBoard::instance != nullptr) {
        m_hsOutputLevel = CSensorBoard::instance->LpdpOutputLevelGet(m_channel);
    }
    // Bits 3 to 5 of the byte: 0x18 gives filter 3 and so process 5, while filters 0 to 2 give 4.
    const unsigned filter = (MemoryByte(nvm::kColourFilter) >> 3) & 7;
    m.process = 4 + (filter > 2 ? 1 : 0);
    // The upper six bits are the revision; the lower two are the flags that PerModuleLSCGet tests.
    m_moduleByte = static_cast<uint8_t>(MemoryByte(m_map.shading) >> 2);
    m.lscRevision = m_moduleByte;
    CLogger::Print("IMX514:colorFilterType = %d process = %d lsc %x\n", filter, m.process,
                   m_moduleByte);
    // A copy that failed in part is still reported, although the fields were filled from what was
    // read.
    return loaded;
}

void CImageSensorIMX514::LoadDefectTable() {
    // The length is limited to the smaller of buffer and memory size, so the decoder does not run
    // beyond either. A list cut short is reported and still used.
    const bool whole = Imx514DefectsDecode({m_data, std::min(m_dataSize, kMemorySize)}, &m_defects);
    if (!whole) {
        KFX_WARN("IMX514: defect list cut at %zu pixels\n", m_defects.Pixels().size());
    }
    // One entry more than there are defective pixels, so the table is not empty even when the list
    // is.
    m_defectTable = HeapArray<uint32_t>(m_defects.Pixels().size() + 1);
}

void CImageSensorIMX514::GetDerivedDefect(uint8_t list, uint8_t index, uint8_t direction,
                                          int16_t column, int16_t row, int16_t& columnOut,
                                          int16_t& rowOut) {
    // The outputs start as the given defect, so an unknown list number returns the position
    // unchanged.
    columnOut = column;
    rowOut = row;
    const sDefectGroup* group = Imx514DefectGroupGet(list);
    if (group == nullptr) {
        return;
    }
    int32_t c = column;
    int32_t r = row;
    DerivedDefectGet(*group, index, direction, column, row, &c, &r);
    columnOut = static_cast<int16_t>(c);
    rowOut = static_cast<int16_t>(r);
}

// Fills the table of 660 bytes, which is 15 by 11 points times four, and tells through `valid`
// whether its checksum holds. `x` needs room for 15 floats and `y` for 11.
void CImageSensorIMX514::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    static constexpr float kX[] = {0.01f,  0.04f,  0.092f, 0.173f, 0.255f, 0.337f, 0.418f, 0.5f,
                                   0.582f, 0.663f, 0.745f, 0.827f, 0.908f, 0.96f,  0.99f};
    static constexpr float kY[] = {0.01f,  0.05f,  0.133f, 0.255f, 0.378f, 0.5f,
                                   0.623f, 0.745f, 0.868f, 0.95f,  0.99f};
    *valid = 0;
    if (!m_mapValid) {
        std::memset(table, 0, nvm::kShadingSize);
        return;
    }
    const size_t e = m_map.shading;
    // NVMSetMap has already checked that the four leading bytes and the whole grid lie within the
    // memory size. The copy is made before the checks below, so the caller gets the data even when
    // it is marked invalid.
    std::memcpy(table, m_data + e + 4, nvm::kShadingSize);
    if (x != nullptr && y != nullptr) {
        std::copy(std::begin(kX), std::end(kX), x);
        std::copy(std::begin(kY), std::end(kY), y);
    }
    // Both flag bits must be set; one alone leaves the table invalid.
    if ((MemoryByte(e) & 3) != 3) {
        return;
    }
    // Covers 662 bytes, from the third byte of the block to the end of the grid; the flag byte and
    // the CRC itself are left out.
    const uint8_t crc = ComputeCRC8(m_data + e + 2, nvm::kShadingSize + 2, 0xEA);
    *valid = crc == MemoryByte(e + 1) ? 1 : 0;
}

int CImageSensorIMX514::TestPatternSet(uint32_t pattern, bool on) {
    CLogger::Print("IMX514: TestPatternSet idx %d - %d\n", static_cast<int>(pattern), on ? 1 : 0);
    // A number above 8 switches the patterns off, just as `on` being false does.
    if (!on || pattern > 8) {
        return FirstFailure({RegWrite8(0x30EB, 0x05), RegWrite8(0x30EB, 0x0C),
                             RegWrite16(0x300A, 0xFFFF), RegWrite8(0xD589, 0x1F),
                             RegWrite16(reg::kPatternMode, 0)});
    }
    const sCImageSensorConfig& row = CurrentConfig();
    int status =
        FirstFailure({RegWrite16(reg::kPatternWindow, 0), RegWrite16(reg::kPatternWindow + 2, 0),
                      RegWrite16(reg::kPatternWindow + 4, row.width),
                      RegWrite16(reg::kPatternWindow + 6, row.height)});
    // Patterns 0 to 6 come from the sensor's generator; 7 and 8 are link patterns and also clear
    // m_rateControl.
    if (pattern <= 6) {
        return FirstFailure({status, GeneratorPatternSet(pattern)});
    }
    switch (pattern) {
    case 7:
        m_rateControl = 0;
        // Only a running link has to be restarted first; a stopped one takes the pattern directly.
        if (m_streaming) {
            CLogger::Print("PRBS7 selected. disable alpm, restart link training...\n");
            status = FirstFailure({status, sendSensorConfig(imx514::kPrbs7Restart)});
            ISP_delay(2);
        }
        return FirstFailure({status, sendSensorConfig(imx514::kPrbs7)});
    // Only pattern 8 arrives here, since the higher and lower ones have returned or been matched
    // above.
    default:
        m_rateControl = 0;
        if (m_streaming) {
            CLogger::Print("D102 selected. disable alpm, restart link training...\n");
            status = FirstFailure({status, sendSensorConfig(imx514::kD102Restart)});
            ISP_delay(2);
        }
        return FirstFailure({status, RegWrite16(0x05D2, 1), RegWrite16(0x05DA, 1)});
    }
}

void CImageSensorIMX514::ReadBlackLevel(int* ev0, int* evm, bool a, bool b, bool c) {
    CImageSensorIMX414::ReadBlackLevel(ev0, evm, a, b, c);
    // Five values, so `ev0` must have room for them. Readings outside the range are limited to its
    // edge: 80 becomes 64.
    for (int i = 0; i < 5; i++) {
        if (ev0[i] < -64 || ev0[i] > 64) {
            KFX_WARN("BlkAvg EV0 data clamped to +/-64 (color=%d read=%d)\n", i, ev0[i]);
            ev0[i] = std::clamp(ev0[i], -64, 64);
        }
    }
}

void CImageSensorIMX514::ReadEVMBlackLevel(int* values, bool a, bool b) {
    // High byte first, with sign: 0xFF, 0xF0 give -16.
    const auto s16 = [](const uint8_t* p) { return int{static_cast<int16_t>(p[0] << 8 | p[1])}; };
    uint8_t raw[8] = {};
    // The common value is read only when `a` is set; if it is not wanted or the read fails, it is
    // 0.
    values[4] = a && RegistersRead(reg::kBlackSecondCommonEv, {raw, 2}) == 0 ? s16(raw) : 0;
    if (b && RegistersRead(reg::kBlackEvmChannels, raw) == 0) {
        // The registers hold the channels swapped within each pair, so the second word is value 0
        // and the first is value 1.
        values[0] = s16(raw + 2);
        values[1] = s16(raw);
        values[2] = s16(raw + 6);
        values[3] = s16(raw + 4);
    } else {
        std::fill(values, values + 4, 0);
    }
    // Unlike the EV0 values, a reading out of range is dropped and not limited: 65 becomes 0,
    // while 64 is kept.
    for (int i = 0; i < 5; i++) {
        if (values[i] < -64 || values[i] > 64) {
            KFX_WARN("BlkAvg EVM data dropped (color=%d read=%d)\n", i, values[i]);
            values[i] = 0;
        }
    }
}
