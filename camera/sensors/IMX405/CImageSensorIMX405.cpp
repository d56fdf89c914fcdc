/*
 * Drives the IMX405 image sensor over the register bus: the probe, the calibration held in module
 * memory, register programming, streaming and the high-speed link. ModuleInfoGet fills the module
 * information first, then converts the host's system configuration, then builds the focus actuator
 * record, whose items that configuration overrides. ConfigSet is the main path for a mode change:
 * it adopts the timing, resets and programs the sensor through InitSettingsSet, then sets the
 * readout rows and the output size. The Queue calls collect register writes that go out as a group
 * with TriggerNow or TriggerInBlanking, while the Reg...Update calls stand outside those groups.
 * m_streaming decides whether link and temperature requests touch the sensor or only the stored
 * state.
 */
#include "camera/sensors/IMX405/CImageSensorIMX405.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/common/math/matrix.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CalibrationNumbers.h"
#include "camera/records/sDualColorReCalData.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/data/lsc_grid.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

namespace reg = imx343_family::reg;

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr uint32_t kDpcdLaneStatus = 0x00202;
// LinkTrain reads the status at most this many times with no delay between reads, so this bounds
// the number of bus transfers, not a time. A failed read uses up one of them.
constexpr int kTrainingReads = 12;
constexpr uint16_t kReadoutTiming = 0x03C1;  // 24 bits: the row timing of the readout window
constexpr uint16_t kBlackClampMode = 0xD907;
constexpr uint16_t kBlackClamp = 0x7140;
// The first silicon's black-level registers; the second's are the family's.
constexpr uint16_t kBlackCommonEs1 = 0x0418;
constexpr uint16_t kBlackChannelsEs1 = 0x041C;
constexpr uint16_t kBlackValueCommonEs1 = 0x0471;
constexpr uint16_t kBlackValueChannelsEs1 = 0x0479;

// Module-memory places of the fixed layout.
constexpr size_t kIntegrator = 1;
constexpr size_t kVariant = 2;
constexpr size_t kBuildInfoRevision = 32;
constexpr size_t kProject = 34;
constexpr size_t kVersion = 35;
constexpr size_t kModuleConfig = 36;
constexpr size_t kBuild = 37;
constexpr size_t kConfigNumber = 38;
constexpr size_t kSerial = 39;
constexpr size_t kColour = 112;
constexpr size_t kColourSelector = 1216;
constexpr size_t kColourSecond = 1218;
// The four focus words start at 122, right behind the four colour words of the first colour block,
// which fill bytes 114 to 121.
constexpr size_t kFocusLimits = 112 + 10;
constexpr size_t kWordD = 152;
constexpr size_t kChartDistances = 158;
constexpr size_t kSensitivityUp = 1014;
constexpr size_t kSensitivityDown = 1068;
constexpr size_t kLscSmall = 192;
constexpr size_t kLscLarge = 1280;
constexpr int32_t kDefectColumnOffset = 8;
constexpr int32_t kDefectRowOffset = 44;
constexpr uint8_t kLscCrcPolynomial = 0xEA;
// ReadOutSizeSet centres the rows of the first configuration on this height.
constexpr uint32_t kArrayRows = 3176;

// Board identifiers whose camera clock runs at 24 MHz.
constexpr uint32_t kBoards24MHz[] = {194, 195};

// Puts the low byte first: the bytes 0x34 0x12 give 0x1234. The focus words that DbgLevelSet
// prints are stored the other way round and have their own reader there.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

float Float24At(const uint8_t* p) {
    return Float24ToFloat32({{p[0], p[1], p[2]}});
}

float Float16At(const uint8_t* p) {
    return Float16ToFloat32({{p[0], p[1]}});
}

// Both low bits must be set. An info byte of 0x0F passes, while 0x0E or 0x00 marks a block that
// must not be used.
bool LscBlockValid(uint8_t info) {
    return (info & 3) == 3;
}

// The version lies in bits 2 to 6: 0x0F gives 3 and 0x0B gives 2. PerModuleLSCInfoGet derives the
// grid size from it, so it must be read from the same block that m_lscBlock points to.
uint8_t LscVersionOf(uint8_t info) {
    return static_cast<uint8_t>((info >> 2) & 0x1F);
}

}  // namespace

// ---- Probe, power and reset ------------------------------------------------------------------

bool CImageSensorIMX405::LpdpChipProbe(CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, uint64_t channel,
                                       uint8_t address, uint16_t chipId, PowerSequence on,
                                       PowerSequence off, sPowerRailInfo& rails) {
    // Module data that names another sensor ends the probe before any rail is switched or the bus
    // is used. A null record or a sensorId of 0 leaves the question to the chip ID register.
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != chipId) {
        return false;
    }
    // The record is filled with ones before the board is asked. If there is no board object or it
    // has no rails for this channel, the power-up is skipped and the filler values stay in the
    // record that the caller gets back.
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        on(rails);
    }
    const auto idRegister = RegisterAddressBytes(reg::kChipId);
    uint8_t id[2] = {};
    if (bus->Read(address, idRegister.data(), idRegister.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        off(rails);
        return false;
    }
    CLogger::Print("IMX%x:%s ID: 0x%02X%02X ch %zu\n", chipId, "IsAttached", id[0], id[1],
                   static_cast<size_t>(channel));
    // The ID arrives high byte first. A sensor counts as found only if its module memory can be
    // reached too; either failure powers it down again, whereas success leaves the rails on for
    // the driver that is about to be built.
    if ((id[0] << 8 | id[1]) != chipId || !NVMDataAccessible(bus, address)) {
        off(rails);
        return false;
    }
    return true;
}

CImageSensor* CImageSensorIMX405::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    return AttachAs<CImageSensorIMX405>(bus, name, parent, moduleData, channel);
}

int CImageSensorIMX405::PowerOnSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx405::kPowerUp, rails);
}

int CImageSensorIMX405::PowerOffSequence(const sPowerRailInfo& rails) {
    return sensor_power::Run(imx405::kPowerDown, rails);
}

CImageSensorIMX405::CImageSensorIMX405(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX405(name, parent, bus, moduleData, imx405::kModel) {}

// The public constructor comes here with the IMX405 model; taking the model as an argument lets a
// related sensor share this set-up with its own tables.
CImageSensorIMX405::CImageSensorIMX405(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx343_family::sModel& model)
    : CImageSensorIMX343(name, parent, bus, moduleData, model) {
    m_lineLength = 4224;
    m_frameLength = 3176;
    m_requestedHdrRatio = 2048;
    m_appliedHdrRatio = 2048;
    m_configIndex = 0;
    // 0xFFFF is the mark for "use the default". ModuleInfoGet replaces it with a real level;
    // SetHSOutputReg would reject the mark itself, since it accepts only 200 to 450 mV.
    m_hsOutputLevel = 0xFFFF;
    // The image stream stays off until ConfigSet knows its width and height.
    m_streamInfo.streams[kSensorStreamImage].enabled = false;
    m_streamInfo.streams[kSensorStreamSideband1] = {};
    m_streamInfo.streams[kSensorStreamSideband1].dataType = 11;
    m_streamInfo.streams[kSensorStreamSideband2] = {};
    m_streamInfo.streams[kSensorStreamSideband2].dataType = 15;
}

// Takes the link down before pulsing the reset bit, with two ticks for each half of the pulse. The
// access sequence has to follow the release of the reset, because the register lists that
// InitSettingsSet sends next build on it. The sensor no longer streams afterwards, so the flag is
// cleared here.
int CImageSensorIMX405::Reset() {
    RegOneByteUpdate(reg::kLinkPower, 0);
    RegOneByteUpdate(reg::kLinkEnable, 0);
    RegOneByteUpdate(reg::kSoftwareReset, 1);
    kfx::os::TaskDelay(2);
    RegOneByteUpdate(reg::kSoftwareReset, 0);
    kfx::os::TaskDelay(2);
    sendInit(imx405::kAccessSequence);
    m_streaming = false;
    return 0;
}

int CImageSensorIMX405::Standby(bool) {
    RegOneByteUpdate(m_standbyControl, 1);
    RegOneByteUpdate(reg::kLinkPower, 0);
    RegOneByteUpdate(reg::kLinkEnable, 0);
    return 0;
}

// Returns the level that was in force before the call. Levels 100 to 103 are swallowed, 104 prints
// the focus calibration and changes nothing, and the others go to the base class.
int CImageSensorIMX405::DbgLevelSet(int level) {
    const int previous = DbgLevelGet();
    if (level >= 100 && level <= 103) {
        return previous;
    }
    if (level == 104) {
        const uint8_t* data = m_data;
        // Bit 1 of byte 80 tells which of two places holds the pair of focus words.
        const size_t at = (data[80] & 2) != 0 ? 89 : 64;
        int32_t infinity = 0;
        int32_t macro = 0;
        const char* label = "";
        // These words are stored high byte first, so Le16 must not be used for them.
        const auto word = [&](size_t i) {
            return static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
        };
        if (data[kIntegrator] == 13) {
            // For integrator 13 the words are signed distances from mid-scale 1024: a stored -100
            // prints as 924. Integrator 14 stores the code itself. With other integrators the
            // report shows zeros and an empty label.
            infinity = static_cast<int16_t>(word(at)) + 1024;
            macro = static_cast<int16_t>(word(at + 2)) + 1024;
            label = "QK";
        } else if (data[kIntegrator] == 14) {
            infinity = word(at);
            macro = word(at + 2);
            label = "QH";
        }
        CLogger::Print("\n");
        CLogger::Print("%s AF Infinity Down plus Offset (INFD+) 11 bit unsigned DAC: %8d\n", label,
                       infinity);
        CLogger::Print("%s AF Macro Up plus Offset (MCUP+) 11 bit unsigned DAC:      %8d\n", label,
                       macro);
        CLogger::Print("\n");
        CLogger::Print("%s AF Infinity Down peak (pINFD) 11 bit unsigned DAC:        %8d\n", label,
                       m_moduleInfo.focusInfinityPeak);
        CLogger::Print("%s AF Macro Up peak (pMCUP) 11 bit unsigned DAC:             %8d\n", label,
                       m_moduleInfo.focusMacroPeak);
        CLogger::Print("\n");
        return previous;
    }
    return CImageSensorIMX343::DbgLevelSet(level);
}

// ---- Module memory ---------------------------------------------------------------------------

bool CImageSensorIMX405::HeaderIs(uint8_t project, uint8_t version, uint8_t build) const {
    return m_data[kProject] == project && m_data[kVersion] == version && m_data[kBuild] == build;
}

// Picks the error-correction setting for reading module memory from the header alone: 0x29 for one
// early build in two configurations, otherwise 0x21. Bit 0 of boot argument 0 forces 0x29 whatever
// the header says. The "eccReg" in the header log is the value before that override, so compare it
// with the ECC_OFF line when both appear.
uint8_t CImageSensorIMX405::MemoryEccChoose(uint32_t) {
    // The whole first page is the header; page 0 is loaded.
    std::array<uint8_t, 64> header{};
    RegistersRead(reg::kMemoryWindow, header);
    if (header[kBuildInfoRevision] != 3) {
        CLogger::Print("This NVM version is not handled yet!!! buildInfoRev: 0x%02X\n",
                       header[kBuildInfoRevision]);
    }
    const uint8_t configuration = header[kConfigNumber];
    uint8_t ecc = header[kProject] == 0x22 && header[kVersion] == 1 && header[kBuild] == 0x51 &&
                          (configuration == 0x03 || configuration == 0x13)
                      ? 0x29
                      : 0x21;
    for (size_t line = 0; line < 4; line++) {
        const uint8_t* b = header.data() + line * 16;
        CLogger::Print(
            "NVM Header Info:   %02x %02x %02x %02x   %02x %02x %02x %02x  %02x %02x %02x %02x   "
            "%02x %02x %02x %02x\n",
            b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
            b[14], b[15]);
    }
    CLogger::Print(
        "NVM Header ID %04x  CAMERA_PROJECT: %02x  PROJECT_VERSION: %02x  CAMERA_BUILD: %02x  "
        "CONFIG_NUMBER: %02x   eccReg = 0x%02x\n",
        IDGet(), header[kProject], header[kVersion], header[kBuild], configuration, ecc);
    uint32_t flags = 0;
    if (CEnvironment::instance != nullptr && CEnvironment::instance->BootArg(0, &flags) == 0 &&
        (flags & 1) != 0) {
        CLogger::Print("ECC_OFF camFWArg0 (405): 0x%x\n", flags);
        ecc = 0x29;
    }
    return ecc;
}

// The order matters: the base class runs first, and the actuator record copies the focus peaks out
// of the module information. The status of the base call wins over later ones, and the result of
// the system configuration is returned only when the memory names no project.
int CImageSensorIMX405::ModuleInfoGet() {
    const int status = CImageSensorIMX343::ModuleInfoGet();
    // The rate table has one usable code on the first silicon.
    m_mipiFreqCount =
        m_sensorRevision == 1 ? 1 : static_cast<uint16_t>(imx405::IMX405_ALPDP_Freq.size());
    m_pixFreqCount = 1;
    m_hsOutputLevel = DefaultHsOutputLevel();
    // A blank or erased memory names no project and carries no actuator calibration.
    const uint8_t project = m_data == nullptr ? 0 : m_data[kProject];
    // Must be settled before ModuleInfoFaccfgGet, because the conversion of the records writes its
    // actuator items into m_apsCal only when this flag is set.
    m_apsCalValid = project != 0 && project != 0xFF;
    const int faccfg = ModuleInfoFaccfgGet();
    if (!m_apsCalValid) {
        return status != 0 ? status : faccfg;
    }
    const int aps = GetAPSCalData(&m_apsCal);
    return status != 0 ? status : aps;
}

// ---- Focus actuator calibration ---------------------------------------------------------------

namespace {

// The actuator block and the optics block of the module memory.
constexpr size_t kApsBlock = 976;
constexpr size_t kOpticsBlock = 158;
// The furthest item read from the block is the last Float24, at 95 + 9, which ends at byte 107.
// With the base of 976 the memory must therefore hold 1083 bytes. A new item beyond that needs a
// larger end, as GetAPSCalData checks the size just once.
constexpr size_t kApsBlockEnd = kApsBlock + 107;
static_assert(kApsBlockEnd <= CImageSensorIMX405::kMemorySize);

// Builds the value byte by byte, low byte first, so it works at odd offsets, which the packed
// records are full of.
float Float32At(const uint8_t* p) {
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; k++) {
        bits |= uint32_t{p[k]} << (8 * k);
    }
    return std::bit_cast<float>(bits);
}

// Truncated to an integer; a value beyond the range stops at its end, and no number is 0.
int32_t Whole32(double value) {
    const double v = std::isfinite(value) ? value : 0.0;
    return static_cast<int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

// Fixed point with 16 fractional bits: 2.5 gives 163840. From 32768.0 upwards the result stays at
// 2147483647.
int32_t Q16(float value) {
    return Whole32(static_cast<double>(value) * 65536.0);
}

// Like Whole32 for 16 bits: 25.9 gives 25, -3.7 gives -3, and infinities and NaN give 0.
int16_t Whole16(double value) {
    const double v = std::isfinite(value) ? value : 0.0;
    return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}

}  // namespace

// Fills the actuator record from fixed places in module memory, or returns 1 with the record
// untouched if the memory is absent or too short. It does not clear the record first, so fields it
// does not name keep their value: the two dynamicDistortionFactor items that FaccfgRecordsConvert
// stored earlier survive this call.
int CImageSensorIMX405::GetAPSCalData(sApsCalData* record) {
    if (record == nullptr || m_data == nullptr || m_dataSize < kApsBlockEnd) {
        return 1;
    }
    const uint8_t* m = m_data;
    const uint8_t* a = m_data + kApsBlock;
    const uint8_t* b = m_data + kOpticsBlock;
    sApsCalData& r = *record;
    r.cameraModule = m[kProject];
    r.cameraVer = m[kVersion];
    r.cameraBuild = m[kBuild];
    r.vcmSensitivityHP = Float24At(a + 38);
    r.vcmSensitivity_mAum = Float24At(a + 53);
    r.Bottom_endStop_DAC = static_cast<int16_t>(Le16(a + 2));
    r.Top_endStop_DAC = static_cast<int16_t>(Le16(a + 8));
    r.linear_Bottom_Delta_DAC = static_cast<int16_t>(Le16(a + 4));
    r.linear_Top_Delta_DAC = static_cast<int16_t>(Le16(a + 6));
    r.aps_bottomEndStop_zPos = Float16At(a + 14);
    r.aps_topEndStop_zPos = Float16At(a + 24);
    // These two positions are kept with 8 fractional bits: 1.5 becomes 384.
    r.linear_zLaser_BottomLin = Whole32(double{Float16At(a + 18)} * 256.0);
    r.linear_zLaser_TopLin = Whole32(double{Float16At(a + 20)} * 256.0);
    // Float24 groups of four, three bytes apart.
    float* const mAum[] = {&r.aps_vcm_c0_mAum, &r.aps_vcm_c1_mAum, &r.aps_vcm_c2_mAum,
                           &r.aps_vcm_c3_mAum};
    float* const ummA[] = {&r.aps_vcm_c0_ummA, &r.aps_vcm_c1_ummA, &r.aps_vcm_c2_ummA,
                           &r.aps_vcm_c3_ummA};
    // The second half of the actuator block (from byte 56 on) repeats the first half's stroke
    // items for the module face down.
    float* const downMAum[] = {&r.aps_vcm_down_c0_mAum, &r.aps_vcm_down_c1_mAum,
                               &r.aps_vcm_down_c2_mAum, &r.aps_vcm_down_c3_mAum};
    float* const downUmmA[] = {&r.aps_vcm_down_c0_ummA, &r.aps_vcm_down_c1_ummA,
                               &r.aps_vcm_down_c2_ummA, &r.aps_vcm_down_c3_ummA};
    // Each face-down item lies 54 bytes behind its twin: the ummA group at 26 and 80, the mAum
    // group at 41 and 95, and the end-stop items below follow the same distance, such as 14 and
    // 68.
    for (size_t k = 0; k < 4; k++) {
        *mAum[k] = Float24At(a + 41 + 3 * k);
        *ummA[k] = Float24At(a + 26 + 3 * k);
        *downMAum[k] = Float24At(a + 95 + 3 * k);
        *downUmmA[k] = Float24At(a + 80 + 3 * k);
    }
    r.linear_down_Bottom_Delta_DAC = static_cast<int16_t>(Le16(a + 58));
    r.linear_down_Top_Delta_DAC = static_cast<int16_t>(Le16(a + 60));
    r.aps_down_bottomEndStop_zPos = Float16At(a + 68);
    r.aps_down_topEndStop_zPos = Float16At(a + 78);
    r.sfrPeakPosition[0] = Float16At(m + 130);
    r.sfrPeakPosition[1] = Float16At(m + 132);
    r.afResFreq = Float16At(m + 174);
    r.afResFreqQ = Float16At(m + 176);
    r.EFL_Model_Temp_COE = 0.8f;
    const float efl = Float32At(b + 4);
    r.singleModulePFL = efl;
    r.EFL = Q16(efl);
    r.aps_EFL = Q16(Float32At(b + 8));
    const float infinityChart = static_cast<int16_t>(Le16(b + 0));
    r.pflChartDistance = infinityChart;
    r.APS_infinity_ChartDistance = infinityChart;
    r.APS_macro_ChartDistance = static_cast<float>(static_cast<int16_t>(Le16(b + 2)));
    const float temperature = Float16At(b + 12);
    r.aps_EFL_Model_T = temperature;
    r.EFL_Temp_Delta = temperature;
    r.eflTempAWhole = Whole16(temperature);
    r.eflTempBWhole = Whole16(Float16At(b + 14));
    // Taken from the module information and not from memory, so ModuleCalibrationLoad must have
    // filled the peaks by now.
    r.infdPeak = m_moduleInfo.focusInfinityPeak;
    r.mcupPeak = m_moduleInfo.focusMacroPeak;
    r.controllerVersion = 23;
    r.controllerVersionIL = 23;
    r.controllerVersionIDOL = 23;
    // Comes last so that the system configuration wins over module memory for the items both
    // supply, such as EFL, EFL_Temp_Delta and the 0.8 temperature coefficient set above.
    FaccfgApsItems(*record);
    return 0;
}

// ---- Factory system configuration ------------------------------------------------------------

namespace {

constexpr uint32_t kFaccfgRevision = 3;
// Bytes that each record must hold whole to be converted.
constexpr size_t kRecord1Size = 12;
constexpr size_t kRecord2Size = 49;
constexpr size_t kRecord3Size = 62;
// Each size ends exactly at the last byte the conversion reads. Here that is the Float16 at 271,
// hence 273. Reading a later field means raising the size too, or the range check no longer covers
// it.
constexpr size_t kRecord4Size = 273;

// The places that the system configuration's records fill, as the host reads them.
static_assert(offsetof(sDistortionCalData, h2.efl) == 4 &&
              offsetof(sDistortionCalData, h2.baseInverseCoef) == 52 &&
              offsetof(sDistortionCalData, h2.dynInverseCoef) == 116 &&
              offsetof(sDistortionCalData, h2.baseCoef) == 180 &&
              offsetof(sDistortionCalData, h2.dynCoef) == 244);
static_assert(offsetof(sDistortionCalData, h2.basePolynomialOrder) == 308 &&
              offsetof(sDistortionCalData, h2.chartPfl) == 324 &&
              offsetof(sDistortionCalData, h2.aux2) == 380 &&
              offsetof(sDistortionCalData, h2.apsModelLinearM) == 388 &&
              offsetof(sDistortionCalData, h2.pixSize_um) == 428);
static_assert(offsetof(sDistortionCalData, temperature) == 1724 &&
              offsetof(sDistortionCalData, dual_info_CalibrationPosture) == 1740 &&
              offsetof(sDistortionCalData, sizeTable) == 1742);
static_assert(offsetof(sExtBaseCalData, h2.transX) == 4 &&
              offsetof(sExtBaseCalData, h2.transZ) == 36 &&
              offsetof(sExtBaseCalData, h2.rotZ) == 84 &&
              offsetof(sExtBaseCalData, h2.refTemp) == 128);

uint32_t RawFloatAt(const uint8_t* p) {
    return std::bit_cast<uint32_t>(Float32At(p));
}

}  // namespace

// Loads the system configuration once: a block already held is kept and not converted again.
// Finding no block at all is a success that leaves m_facCfg empty, and only a parse error returns
// 1.
int CImageSensorIMX405::ModuleInfoFaccfgGet() {
    if (!m_facCfg.empty()) {
        return 0;
    }
    if (ParserFacCfgFromBootArg(kFacCfgBootArg) != 0) {
        KFX_ERROR("%s: faccfg block beyond the host's shared memory", Name());
        return 1;
    }
    if (!m_facCfg.empty()) {
        FaccfgRecordsConvert();
    }
    return 0;
}

// Takes a block handed over directly and converts it every time, unlike the boot-argument path,
// which stops once a block is held.
int CImageSensorIMX405::FaccfgParse(std::span<const uint8_t> block) {
    if (FacCfgParse(block) != 0) {
        return 1;
    }
    FaccfgRecordsConvert();
    return 0;
}

int CImageSensorIMX405::ApsCalDataGet(sApsCalData* data) {
    if (data == nullptr || !m_apsCalValid) {
        CLogger::Print("ApsCalDataGet() failed %s !!!!\n", Name());
        return 1;
    }
    *data = m_apsCal;
    return 0;
}

// Turns the held image into the structures the host reads. A table of 16-bit offsets at bytes 18,
// 20, 22 and 26 locates the four records, and each is optional. Record 3 must be converted before
// record 4, because it sets the mounting model that decides the sign of the optical centres.
void CImageSensorIMX405::FaccfgRecordsConvert() {
    const std::span<const uint8_t> d{m_facCfg.data(), m_facCfg.size()};
    // The last table entry sits at byte 26 and is two bytes long, so 28 bytes are the least that
    // can be looked up.
    if (d.size() < 28) {
        KFX_ERROR("%s: faccfg image of %u bytes holds no record table", Name(),
                  static_cast<unsigned>(d.size()));
        return;
    }
    if (d[2] != kFaccfgRevision) {
        CLogger::Print("faccfg header revision 0x%x unsupported\n", d[2]);
        return;
    }
    // A record that does not lie whole in the image is not converted.
    const auto record = [&d, this](size_t entry, size_t size) -> size_t {
        // An offset of 0 means the record is not present and is no error. Otherwise the offset is
        // checked first, so that the subtraction cannot wrap. In an image of 300 bytes, record 4
        // with its 273 bytes fits at offset 27 but not at 28.
        const size_t at = Le16(d.data() + entry);
        if (at == 0) {
            return 0;
        }
        if (at > d.size() || size > d.size() - at) {
            KFX_ERROR("%s: faccfg record at %u beyond the image", Name(),
                      static_cast<unsigned>(at));
            return 0;
        }
        return at;
    };
    const size_t r1 = record(18, kRecord1Size);
    const size_t r2 = record(20, kRecord2Size);
    // These two offsets are kept as members because FaccfgApsItems goes back to the image each
    // time the actuator record is rebuilt. Zero tells it to leave the items alone.
    m_faccfgRecord3 = record(22, kRecord3Size);
    m_faccfgRecord4 = record(26, kRecord4Size);

    if (r1 != 0) {
        // The colour re-calibration against the partner module: its two ratios in eighths, and
        // its exposure ratio. The module information carries the record to the host.
        const uint8_t* t = d.data() + r1;
        sDualColorReCalData recal{};
        recal.mode = 1;
        // Raw values up to 8191 still fit in 16 bits after the factor of 8; 512 becomes 4096.
        recal.ratioRG = static_cast<uint16_t>(Le16(t + 2) * 8);
        recal.ratioBG = static_cast<uint16_t>(Le16(t + 4) * 8);
        recal.aeRatio = Float16At(t + 10);
        static_assert(sizeof(recal) == sizeof(m_moduleInfo.dualColorReCal));
        std::memcpy(m_moduleInfo.dualColorReCal, &recal, sizeof(recal));
    }
    if (r2 != 0) {
        m_faccfgDistortion.dual_info_CalibrationPosture = d[r2 + 48];
    }
    if (m_faccfgRecord3 != 0) {
        const uint8_t* t = d.data() + m_faccfgRecord3;
        m_mountingModel = t[11];
        sExtBaseCalData ext{};
        ext.version = kExtCalTwoPairs;
        sExtCalH2& pairs = ext.h2;
        // Two sets of 18 bytes, at 12 and 30: three Float24 coordinates, then three Float24 angles
        // in degrees. The second set ends at byte 48, where the temperature coefficients begin.
        for (size_t set = 0; set < 2; set++) {
            const uint8_t* p = t + 12 + 18 * set;
            double position[3];
            double angles[3];
            for (size_t k = 0; k < 3; k++) {
                position[k] = Float24At(p + 3 * k);
                angles[k] = Float24At(p + 9 + 3 * k);
            }
            // Works in place, so the values copied into the pairs below are already in the host's
            // frame. With a mounting model other than 1 or 2 they pass through unchanged.
            CoordinateConvertByModel(m_mountingModel, position, angles);
            pairs.transX[set] = position[0];
            pairs.transY[set] = position[1];
            pairs.transZ[set] = position[2];
            pairs.rotX[set] = angles[0];
            pairs.rotY[set] = angles[1];
            pairs.rotZ[set] = angles[2];
        }
        pairs.pairValid[0] = 1;
        pairs.pairValid[1] = 1;
        pairs.modelNumber = 3;
        pairs.DEFLdt = double{Float24At(t + 51)};
        pairs.tempCorrectedEFL = double{Float32At(t + 54)};
        pairs.tempCorrectedTemp = double{Float16At(t + 58)};
        pairs.refTemp = double{Float16At(t + 60)};
        // The record is assembled in a local and stored whole before the flag goes up, so
        // ExtBaseCalDataGet hands out nothing until then.
        m_extBase = ext;
        m_extBaseHeld = true;
    }
    if (m_faccfgRecord4 != 0) {
        const uint8_t* t = d.data() + m_faccfgRecord4;
        sDistortionCalData& dist = m_faccfgDistortion;
        sDistortionCalH2& h2 = dist.h2;
        const auto f32 = [t](size_t k) { return double{Float32At(t + k)}; };
        const auto f24 = [t](size_t k) { return double{Float24At(t + k)}; };
        const auto f16 = [t](size_t k) { return double{Float16At(t + k)}; };
        // The last three coefficients' places hold six single-precision values as they stand.
        const auto rawSingles = [t](void* places, size_t from) {
            // Six 4-byte values fill the room of three doubles, so each table of eight places
            // holds five doubles and six singles. The bits are copied as they are; a reader that
            // took the last three places for doubles would get nonsense.
            uint32_t raw[6];
            for (size_t k = 0; k < 6; k++) {
                raw[k] = RawFloatAt(t + from + 4 * k);
            }
            static_assert(sizeof(raw) == 3 * sizeof(PackedDouble));
            std::memcpy(places, raw, sizeof(raw));
        };
        dist.version = kDistortionCalH2;
        constexpr uint16_t kSizes[3][2] = {{672, 1152}, {480, 864}, {360, 648}};
        static_assert(sizeof(kSizes) == sizeof(dist.sizeTable));
        std::memcpy(dist.sizeTable, kSizes, sizeof(kSizes));
        // Mounting model 1 mirrors the x axis, as CoordinateConvertByModel does for the positions.
        // Only the x centres take the sign. Without a record 3 the model keeps the value it had
        // before.
        const double sign = m_mountingModel == 1 ? -1.0 : 1.0;
        h2.efl = f32(11);
        h2.radius = f24(15);
        h2.oc_x = sign * f24(24);
        h2.oc_y = f24(27);
        h2.dis_oc_x = sign * f24(18);
        h2.dis_oc_y = f24(21);
        // Five converted values then six raw single-precision ones, three times over.
        for (size_t k = 0; k < 5; k++) {
            h2.baseInverseCoef[k] = f32(118 + 4 * k);
        }
        rawSingles(&h2.baseInverseCoef[5], 138);
        for (size_t k = 0; k < 5; k++) {
            h2.dynInverseCoef[k] = f32(162 + 4 * k);
        }
        rawSingles(&h2.dynInverseCoef[5], 182);
        for (size_t k = 0; k < 5; k++) {
            h2.baseCoef[k] = f32(30 + 4 * k);
        }
        rawSingles(&h2.baseCoef[5], 50);
        for (size_t k = 0; k < 4; k++) {
            h2.dynCoef[k] = f32(74 + 4 * k);
        }
        h2.dynCoef[4] = f32(90);
        rawSingles(&h2.dynCoef[5], 94);
        static_assert(sizeof(h2.basePolynomialOrder) + sizeof(h2.dynPolynomialOrder) == 16 &&
                      offsetof(sDistortionCalH2, dynPolynomialOrder) ==
                          offsetof(sDistortionCalH2, basePolynomialOrder) + 8);
        std::memcpy(h2.basePolynomialOrder, t + 206, sizeof(h2.basePolynomialOrder));
        std::memcpy(h2.dynPolynomialOrder, t + 214, sizeof(h2.dynPolynomialOrder));
        for (size_t k = 0; k < 4; k++) {
            h2.chartPfl[k] = f16(222 + 2 * k);
        }
        h2.aux0 = f16(230);
        h2.aux1 = f16(232);
        h2.sensorTemperature = f16(234);
        h2.aux2 = f16(236);
        dist.temperature = f16(234);
        h2.apsModelLinearM = f32(238);
        h2.apsModelLinearB = f32(242);
        h2.apsOpticalOffset = f32(246);
        h2.focusPFLChartMin = f32(250);
        h2.focusPFLChartMax = f32(254);
        // A stored pixel size of 0 means none was given, and 0.9 stands in for it.
        const double half = f16(271);
        h2.pixSize_um = half == 0 ? 0.9 : half;
        // GetAPSCalData does not write these two, so they are stored here and stay through a later
        // rebuild of the record.
        if (m_apsCalValid) {
            m_apsCal.dynamicDistortionFactor_m = Float32At(t + 238);
            m_apsCal.dynamicDistortionFactor_b = Float32At(t + 242);
        }
    }
    // Needed when a block arrives through FaccfgParse after the actuator record was built. On the
    // ModuleInfoGet path GetAPSCalData applies the same items again afterwards.
    if (m_apsCalValid) {
        FaccfgApsItems(m_apsCal);
    }
}

// The focus actuator's items that the system configuration overrides.
void CImageSensorIMX405::FaccfgApsItems(sApsCalData& record) const {
    // Each half is skipped when its record offset is 0, so the values read from module memory
    // stand.
    if (m_faccfgRecord4 != 0) {
        const uint8_t* t = m_facCfg.data() + m_faccfgRecord4;
        record.EFL = Q16(Float32At(t + 11));
        // The Float16 at 226 serves three fields. The four values at 222 to 228 are the same ones
        // that fill chartPfl in the distortion record.
        const float focus = Float16At(t + 226);
        record.aps_PFL_T = focus;
        record.zEstimate[2] = focus;
        record.zEstimate[3] = focus;
        record.zEstimate[0] = Float16At(t + 222);
        record.zEstimate[1] = Float16At(t + 224);
        record.zEstimate[4] = Float16At(t + 228);
        record.distortionWord = Float32At(t + 246);
    }
    if (m_faccfgRecord3 != 0) {
        const uint8_t* t = m_facCfg.data() + m_faccfgRecord3;
        const float distance = Float24At(t + 51);
        // The coefficient at 51 is preferred and the one at 48 is the fallback when it is 0. The
        // factor of 1000 brings it to the scale of the default: a stored 0.0008 gives 0.8.
        record.EFL_Model_Temp_COE = (distance != 0 ? distance : Float24At(t + 48)) * 1000.0f;
        record.EFL_Temp_Delta = Float16At(t + 58);
    }
}

// The sensors on this driver whose modules hold the record layout answer from its parsers.
int CImageSensorIMX405::DistCalDataGet(sDistortionCalData* data) {
    if (RecordCalibration() != nullptr) {
        return CImageSensorIMX343::DistCalDataGet(data);
    }
    // The first four bytes of the structure act as its tag: zero means that no distortion record
    // was converted, and the caller gets 1 with its buffer untouched.
    uint32_t tag = 0;
    std::memcpy(&tag, &m_faccfgDistortion, sizeof(tag));
    if (data == nullptr || tag == 0) {
        return 1;
    }
    *data = m_faccfgDistortion;
    return 0;
}

int CImageSensorIMX405::ExtBaseCalDataGet(sExtBaseCalData* data) {
    if (RecordCalibration() != nullptr) {
        return CImageSensorIMX343::ExtBaseCalDataGet(data);
    }
    if (data == nullptr || !m_extBaseHeld) {
        return 1;
    }
    *data = m_extBase;
    return 0;
}

// Converts a position and three angles in degrees, in place, from the module's mounting frame. A
// turn of 10 degrees about x alone stays 10, and one about z alone becomes -10. About y alone it
// becomes -10 for model 1 and stays 10 for model 2. The return value is 3 on both paths, so it
// does not tell whether anything was converted.
int CImageSensorIMX405::CoordinateConvertByModel(int model, double position[3], double angles[3]) {
    if (model != 1 && model != 2) {
        return 3;
    }
    constexpr double kRadian = std::numbers::pi / 180.0;
    const double e[3] = {-angles[0] * kRadian, (model == 1 ? -angles[1] : angles[1]) * kRadian,
                         -angles[2] * kRadian};
    double r[9];
    Euler2Rot(e, r);
    // M is R transposed: M(i, j) = R(j, i).
    const auto M = [&r](int i, int j) { return r[j * 3 + i]; };
    // A root is never negative, so the angle about y stays between -90 and 90 degrees. It is taken
    // in single precision, as are the sines and cosines in Euler2Rot; widening one of them shifts
    // results in the last digits.
    const double norm = std::sqrt(static_cast<float>(M(2, 1) * M(2, 1) + M(2, 2) * M(2, 2)));
    angles[0] = std::atan2(M(2, 1), M(2, 2)) / kRadian;
    angles[1] = -std::atan2(-M(2, 0), norm) / kRadian;
    angles[2] = -std::atan2(M(1, 0), M(0, 0)) / kRadian;
    // Model 1 mirrors x and model 2 mirrors z; the other two coordinates stay as they are.
    if (model == 1) {
        position[0] = -position[0];
    } else {
        position[2] = -position[2];
    }
    return 3;
}

// Builds the row-major matrix Z * Y * X from angles in radians, so a column vector is turned about
// x first and about z last. The order of the two products must stay, since rotations do not
// commute.
void CImageSensorIMX405::Euler2Rot(const double angles[3], double rotation[9]) {
    const auto c = [](double a) { return static_cast<double>(std::cos(static_cast<float>(a))); };
    const auto s = [](double a) { return static_cast<double>(std::sin(static_cast<float>(a))); };
    double x[9] = {1, 0, 0, 0, c(angles[0]), -s(angles[0]), 0, s(angles[0]), c(angles[0])};
    double y[9] = {c(angles[1]), 0, s(angles[1]), 0, 1, 0, -s(angles[1]), 0, c(angles[1])};
    double z[9] = {c(angles[2]), -s(angles[2]), 0, s(angles[2]), c(angles[2]), 0, 0, 0, 1};
    double zy[9];
    dMatrix mx{3, 3, x};
    dMatrix my{3, 3, y};
    dMatrix mz{3, 3, z};
    dMatrix mzy{3, 3, zy};
    dMatrix out{3, 3, rotation};
    dMatrixMult(&mz, &my, &mzy);
    dMatrixMult(&mzy, &mx, &out);
}

// Variant 12 gets 275 mV; the others take the level held in m_defaultHsLevel.
uint16_t CImageSensorIMX405::DefaultHsOutputLevel() const {
    return m_data[kVariant] == 12 ? 275 : m_defaultHsLevel;
}

// Fills the module information from the fixed layout of module memory. It also picks the
// lens-shading block and its version, on which PerModuleLSCInfoGet and PerModuleLSCGet depend, and
// the focus peaks that GetAPSCalData copies later.
void CImageSensorIMX405::ModuleCalibrationLoad() {
    m_recordLayout = false;
    FixedCalibrationSet(nullptr);
    sCImageSensorModuleInfo& info = m_moduleInfo;
    const uint8_t* d = m_data;
    info.cameraProject = d[kProject];
    // Build in the high byte, configuration number in the low one: 0x51 and 0x03 give 0x5103.
    // InitSettingsSet prints the same word.
    info.moduleBuild = static_cast<uint16_t>(d[kBuild] << 8 | d[kConfigNumber]);

    // Lens shading: the 17 x 13 block when it is valid, else the 15 x 11 one; one project keeps the
    // smaller grid in the larger block's place.
    m_lscSmallGridAt1280 =
        HeaderIs(0x22, 1, 0x52) && (d[kConfigNumber] == 0x11 || d[kConfigNumber] == 0x12);
    if (m_lscSmallGridAt1280) {
        m_lscBlock = kLscLarge;
        CLogger::Print("LSC grid 15 x 11 base = 0x%04x\n", m_lscBlock);
    } else if (LscBlockValid(d[kLscLarge])) {
        m_lscBlock = kLscLarge;
        CLogger::Print("LSC grid 17 x 13 base = 0x%04x\n", m_lscBlock);
    } else {
        m_lscBlock = kLscSmall;
        CLogger::Print("LSC grid 15 x 11 base = 0x%04x\n", m_lscBlock);
    }
    m_lscVersion = LscVersionOf(d[m_lscBlock]);
    // The switch asks for the other grid: version 3 goes to the small block and version 2 to the
    // large one, but only when that block is marked valid; otherwise the first choice stays. The
    // version is read again after each move, because the grid size follows from it and not from
    // the address.
    if (m_lscGridSwitch != 0) {
        if (m_lscVersion == 3 && LscBlockValid(d[kLscSmall])) {
            m_lscBlock = kLscSmall;
            m_lscVersion = LscVersionOf(d[m_lscBlock]);
            CLogger::Print("LSC grid switched to 15 x 11 base = 0x%04x version = %d\n", m_lscBlock,
                           m_lscVersion);
        } else if (m_lscVersion == 2 && LscBlockValid(d[kLscLarge])) {
            m_lscBlock = kLscLarge;
            m_lscVersion = LscVersionOf(d[m_lscBlock]);
            CLogger::Print("LSC switched to grid 17 x 13 base = 0x%04x version = %d\n", m_lscBlock,
                           m_lscVersion);
        }
    }
    CLogger::Print("lscVersion = %d\n", m_lscVersion);

    info.lscRevision = m_lscVersion;
    info.actuatorPresent = 1;
    // The component IDs sit in the top three bits of their bytes, so they run from 0 to 7: 0x60
    // gives 3. The integrator further down uses the top five bits.
    info.actuatorId = static_cast<uint16_t>(d[53] >> 5);
    info.lensPresent = 1;
    info.moduleLensID = static_cast<uint16_t>(d[54] >> 5);
    info.irFilterPresent = 1;
    info.moduleIRFilterID = static_cast<uint16_t>(d[50] >> 5);
    info.focusPresent = 1;
    info.focusId = 87;
    info.ledPresent = 1;
    info.ledId = 1;
    info.moduleIntegrator = static_cast<uint16_t>(d[kModuleConfig] >> 3);
    info.actuatorDriverId = d[55];
    info.buildIdentification[0] = d[kModuleConfig];
    std::copy(d + kSerial, d + kSerial + 7, info.buildIdentification + 1);
    info.oisListEnable = 0;
    // A non-zero low nibble at the selector chooses the second colour block. Its words start two
    // bytes in, so the first one is read at 1220 instead of 114.
    const size_t colour = ((d[kColourSelector] & 0x0F) != 0 ? kColourSecond : kColour) + 2;
    const auto colourWord = [d](size_t at) {
        // Twelve bits times 8 is at most 32760, so the product fits the 16-bit field.
        return static_cast<uint16_t>((Le16(d + at) & 0xFFF) * 8);
    };
    info.colorCalKind = 1;
    info.colorCal[1] = {colourWord(colour), colourWord(colour + 2), colourWord(colour + 4),
                        colourWord(colour + 6)};

    // A macro limit of 0 counts as not written and becomes 1023. An infinity limit of 0 is taken
    // as it stands.
    const uint16_t macro = Le16(d + kFocusLimits + 2);
    info.focusInfinityLimit = Le16(d + kFocusLimits);
    info.focusMacroLimit = macro != 0 ? macro : 1023;
    info.focusInfinityPeak = Le16(d + kFocusLimits + 4);
    info.focusMacroPeak = Le16(d + kFocusLimits + 6);
    CLogger::Print("%s: VCM inf up %u macro down %u\n", "ModuleInfoGet", info.focusInfinityLimit,
                   info.focusMacroLimit);
    CLogger::Print("%s: VCM inf up peak %u macro down peak %u\n", "ModuleInfoGet",
                   info.focusInfinityPeak, info.focusMacroPeak);
    info.focusThirdWord = 0;
    const float up = Float24At(d + kSensitivityUp);
    const float down = Float24At(d + kSensitivityDown);
    info.focusSensitivity = (up + down) / 2;
    CLogger::Print("%s: VCM sensitivity posture up %f down %f average %f um/mA\n", "ModuleInfoGet",
                   static_cast<double>(up), static_cast<double>(down),
                   static_cast<double>(info.focusSensitivity));
    info.sfrInfinityChartDistance = Le16(d + kChartDistances);
    info.sfrMacroChartDistance = Le16(d + kChartDistances + 2);
    CLogger::Print("%s: SFR chart distance INF %f, MACRO %f\n", "ModuleInfoGet",
                   static_cast<double>(info.sfrInfinityChartDistance),
                   static_cast<double>(info.sfrMacroChartDistance));
    getSensorSerialNumString();
    BuildDateFromSerial();
    info.moduleWordD = Le16(d + kWordD);
    CLogger::Print("VCMResonantFreqInHz = %f \n", static_cast<double>(Float16At(d + 174)));
}

// Clears the text before anything else, so a missing or short memory leaves an empty string and
// not the serial number of an earlier module. Returns 0 for a valid number and 1 otherwise.
int CImageSensorIMX405::getSensorSerialNumString() {
    char* text = m_moduleInfo.moduleSerialNumString;
    std::memset(text, 0, sizeof(m_moduleInfo.moduleSerialNumString));
    if (m_data == nullptr || kSerial + kPackedSerialNumberSize > m_dataSize) {
        return 1;
    }
    const int valid = Base34SNString(
        m_data + kSerial, text, static_cast<int32_t>(sizeof(m_moduleInfo.moduleSerialNumString)));
    return valid == 1 ? 0 : 1;
}

// Uses the fixed column and row offsets and ignores its arguments. ListedDefectsDecode fills the
// same m_defects with offsets chosen by its caller and returns the decoder's result without
// adopting it.
void CImageSensorIMX405::LoadDefectTable(uint16_t, uint16_t, uint16_t, uint16_t) {
    DefectsAdopt(Imx405DefectsDecode(ModuleMemory(), true, kDefectColumnOffset, kDefectRowOffset,
                                     &m_defects));
}

bool CImageSensorIMX405::ListedDefectsDecode(int32_t columnOffset, int32_t rowOffset) {
    return Imx405DefectsDecode(ModuleMemory(), false, columnOffset, rowOffset, &m_defects);
}

int CImageSensorIMX405::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const imx405::sReadoutWindow& w = ReadoutWindowGet(config);
    const sCImageSensorConfig& c = *ConfigGet(config);
    return DefectTableFill({w.firstRow, w.firstColumn, w.cropY, w.cropX, c.height, c.width,
                            config == 6 || config == 7},
                           info, count, records);
}

void CImageSensorIMX405::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    // The size covers four channels at one byte per cell: 15 * 11 * 4 = 660 and 17 * 13 * 4 = 884.
    // The caller's table must have that much room.
    const bool small = m_lscVersion < 3;
    *columns = small ? 15 : 17;
    *rows = small ? 11 : 13;
    *size = small ? 660 : 884;
}

// Hands out the shading table, the grid coordinates and a validity flag. The table is copied even
// when the block is unmarked or its checksum fails, so a caller must look at the flag before using
// it. The coordinates are written only when both pointers are given.
void CImageSensorIMX405::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    PerModuleLSCInfoGet(&columns, &rows, &size);
    const bool small = columns == 15;
    const uint8_t* block = m_data + m_lscBlock;
    if (table != nullptr) {
        std::memcpy(table, block + 4, size);
    }
    if (x != nullptr && y != nullptr) {
        if (small) {
            std::ranges::copy(lsc_grid::kColumns15, x);
            std::ranges::copy(lsc_grid::kRows11, y);
        } else {
            std::ranges::copy(lsc_grid::kColumns17, x);
            std::ranges::copy(lsc_grid::kRows13, y);
        }
    }
    bool ok = false;
    if (LscBlockValid(block[0])) {
        // The checksum starts at byte 2, two bytes ahead of the table, and runs over the block in
        // module memory, so the corner correction below cannot disturb it. For the small grid it
        // also takes in 8 bytes behind the table: 2 + 660 + 8 = 670. For the large one it ends
        // with the table: 2 + 884 = 886.
        const uint8_t crc = ComputeCRC8(block + 2, size + (small ? 10u : 2u), kLscCrcPolynomial);
        CLogger::Print("lsNvmBase %08x CRC = %08x, expected %08x\n", m_lscBlock, crc, block[1]);
        CLogger::Print("info = %02x version %d\n", block[0], m_lscVersion);
        ok = crc == block[1];
    }
    if (m_lscVersion == 2 && table != nullptr) {
        // Each corner's three outer cells are pushed out from the corner block's inner cell.
        constexpr int kColumns = 15;
        constexpr int kCells = 15 * 11;
        struct Corner {
            int inner[2];
            int outer[3][2];
        };
        constexpr Corner kCorners[] = {
            {{1, 1}, {{0, 0}, {0, 1}, {1, 0}}},
            {{1, 13}, {{0, 13}, {0, 14}, {1, 14}}},
            {{9, 1}, {{10, 0}, {10, 1}, {9, 0}}},
            {{9, 13}, {{10, 13}, {10, 14}, {9, 14}}},
        };
        // The four channels lie one after the other, 165 cells each. No inner cell is an outer
        // cell of another corner, so the order of the corners does not affect the result.
        for (int channel = 0; channel < 4; channel++) {
            uint8_t* grid = table + channel * kCells;
            for (const Corner& c : kCorners) {
                const int inner = grid[c.inner[0] * kColumns + c.inner[1]];
                for (const auto& o : c.outer) {
                    uint8_t& cell = grid[o[0] * kColumns + o[1]];
                    const int v = cell;
                    // Adds half the distance from the inner cell, rounded towards zero: an inner
                    // 100 and an outer 80 give 70, and an outer 75 gives 63. The clamp keeps the
                    // result within a byte.
                    cell = static_cast<uint8_t>(std::clamp(v + (v - inner) / 2, 0, 255));
                }
            }
        }
    }
    *valid = ok ? 1 : 0;
    CLogger::Print("valid = %d\n", *valid);
}

// ---- Configurations and register settings ----------------------------------------------------

const sCImageSensorConfig* CImageSensorIMX405::ConfigGet(int config) const {
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < m_model.configs.size());
    return &m_model.configs[static_cast<size_t>(config)];
}

// The index is not checked here, unlike in ConfigGet, so a caller must already hold a valid one.
const imx405::sReadoutWindow& CImageSensorIMX405::ReadoutWindowGet(int config) const {
    return imx405::IMX405_Readout_Window[static_cast<size_t>(config)];
}

// An index beyond the table falls back to the first rate.
uint16_t CImageSensorIMX405::LinkRateCode() const {
    const std::span<const uint16_t> rates = LinkRates();
    return rates[m_mipiFreqIndex < rates.size() ? m_mipiFreqIndex : 0];
}

// Resets the sensor and writes the whole register set for one list: the common list 9 first, then
// the chosen list, so that the latter wins where both write a register. First silicon gets an
// extra head list in front. The link level, link rate and clock settings come after the lists,
// because the reset and the lists would undo them.
int CImageSensorIMX405::InitSettingsSet(uint32_t list) {
    if (list >= imx405::_sSensorRegCfgIMX405_ES2_Ptrs.size()) {
        return 1;
    }
    Reset();
    const uint16_t module = static_cast<uint16_t>(m_data[kBuild] << 8 | m_data[kConfigNumber]);
    const auto version = [](uint32_t v) {
        return std::array<uint32_t, 3>{v >> 16, (v >> 8) & 0xFF, v & 0xFF};
    };
    int sent;
    if (m_sensorRevision <= 1) {
        sent = sendSensorConfig(imx405::kHeadES1);
        const auto v = version(imx405::IMX405_VERSION_ES1);
        CLogger::Print("IMX%x ES1 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kChipId,
                       module, v[0], v[1], v[2], static_cast<int>(list));
        // A braced list is evaluated from left to right, so both lists are sent in this order even
        // when the first one fails; FirstFailure only picks which status to report.
        sent = FirstFailure({sent, sendSensorConfig(imx405::_sSensorRegCfgIMX405_Ptrs[9]),
                             sendSensorConfig(imx405::_sSensorRegCfgIMX405_Ptrs[list])});
    } else {
        const auto& table = imx405::_sSensorRegCfgIMX405_ES2_Ptrs;
        sent = FirstFailure({sendSensorConfig(table[9]), sendSensorConfig(table[list])});
        uint32_t flags = 0;
        // Bit 30 of boot argument 0 asks for the 24 MHz clock settings. The board check near the
        // end writes the same two registers for boards that are known to need them.
        const bool clock24 = CEnvironment::instance != nullptr &&
                             CEnvironment::instance->BootArg(0, &flags) == 0 &&
                             (flags & (1u << 30)) != 0;
        const auto v =
            version(clock24 ? imx405::IMX405_VERSION_24MHZ_ES2 : imx405::IMX405_VERSION_ES2);
        CLogger::Print(clock24 ? "IMX%x ES2 Sensor 24MHz C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                               : "IMX%x ES2 Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
                       kChipId, module, v[0], v[1], v[2], static_cast<int>(list));
        if (clock24) {
            RegOneWordUpdate(reg::kClockInput, 0x1800);
            RegOneByteUpdate(reg::kPllMultiplier, 0x02);
        }
    }
    SetHSOutputReg(m_hsOutputLevel);
    // Zero leaves the rate to the register lists. Otherwise a raw override wins over the code of
    // the selected index, and the unset mark is written to the register as a plain 1.
    if (m_linkRateEnable != 0) {
        RegOneWordUpdate(
            reg::kLinkRate,
            static_cast<uint16_t>(m_linkRateOverride != 0 ? m_linkRateOverride : LinkRateCode()));
        RegOneByteUpdate(reg::kAlpmControl,
                         m_linkRateEnable == kLinkRateUnset ? 1 : m_linkRateEnable);
    } else {
        RegOneByteUpdate(reg::kAlpmControl, 0);
    }
    // Read back from the sensor, since only the lists know these values. ReadOutSizeSet uses them
    // for the row timing. Both ends of the readout count: 8 to 3183 makes 3176 rows.
    uint32_t end = 0;
    uint32_t start = 0;
    const int read =
        FirstFailure({RegRead(reg::kSecondFrameLength, 3, &m_secondFrameLength),
                      RegRead(reg::kReadoutEnd, 2, &end), RegRead(reg::kReadoutStart, 2, &start)});
    m_readoutRows = end >= start ? end - start + 1 : 0;
    RegOneByteUpdate(reg::kOutputTrim, 0x00);
    const uint32_t board = Platform();
    if (std::ranges::find(kBoards24MHz, board) != std::end(kBoards24MHz)) {
        RegOneWordUpdate(reg::kClockInput, 0x1800);
        RegOneByteUpdate(reg::kPllMultiplier, 0x02);
        CLogger::Print("IMX405 running on 24.000MHz\n");
    }
    return FirstFailure({sent, read});
}

int CImageSensorIMX405::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    m_flashClock = FlashTimingClockFromWord(CurrentConfig().clockWord);
    ConfigTrackingRestart(config);
    m_sifrSkipRatio = IsSifrOnGet(config) ? 1 : 0;
    m_sifrActive = IsSifrOnGet(config);
    return 0;
}

// Brings the sensor into one configuration. An invalid index changes nothing. When the
// configuration is being kept for power-up, only the exposure limits are taken and no register is
// written. Otherwise the stored timing is updated before programming, since the readout and size
// steps work from the current configuration rather than from the argument.
int CImageSensorIMX405::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& entry = *ConfigGet(config);
    ExposureLimitsTake(entry);
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    ConfigUpdate(config);
    const int programmed = InitSettingsSet(entry.initSettings);
    const int window = ReadOutSizeSet(false, 0, 0, 0, 0, 0, false);
    OutputSizeSet(entry.width, entry.height);
    sSensorStream& image = m_streamInfo.streams[kSensorStreamImage];
    image.width = entry.width;
    image.height = entry.height;
    image.enabled = true;
    SifrSkipRatioSet(m_sifrSkipRatio);
    ThumbnailSet(m_thumbnailH, m_thumbnailV);
    // These two writes are only queued and leave with the next released group.
    OneByteUpdateQueue(reg::kThumbnail1Enable, 0);
    OneByteUpdateQueue(reg::kThumbnail2Enable, 0);
    // One line in the configuration clock, rounded up: 56 for the 4712-pixel line.
    const float line = std::ceil(static_cast<float>(entry.lineLength) *
                                 static_cast<float>(imx405::kConfigClockHz) /
                                 static_cast<float>(entry.pixelClock));
    RegOneByteUpdate(reg::kFlashLinePeriod, static_cast<uint8_t>(line));
    return FirstFailure({programmed, window});
}

void CImageSensorIMX405::ImageDataRegionGet(int config, sBTRect* region) const {
    // In SIFR configurations the image takes half of the configured height, as OutputSizeSet and
    // ReadOutSizeSet also assume; the three must agree.
    if (IsSifrOnGet(config)) {
        const sCImageSensorConfig& entry = *ConfigGet(config);
        *region = {0, 0, entry.width, entry.height / 2u};
        return;
    }
    CImageSensor::ImageDataRegionGet(config, region);
}

int CImageSensorIMX405::OutputSizeSet(uint16_t width, uint16_t height) {
    RegOneWordUpdate(reg::kOutputWidth, width);
    RegOneWordUpdate(reg::kOutputHeight,
                     IsSifrOnGet(CurrentIndex()) ? static_cast<uint16_t>(height >> 1) : height);
    return 0;
}

// Chooses the sensor rows to read: either a window given by the caller or the whole current
// configuration. Rows go out in aligned blocks, and the remainder is handled by a sub-row offset.
// It then queues the row timing that fits the number of rows. A window request on a binned
// configuration is accepted and ignored.
int CImageSensorIMX405::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t rows, bool shortTiming) {
    const int config = CurrentIndex();
    const sCImageSensorConfig& entry = CurrentConfig();
    const bool sifr = IsSifrOnGet(config);
    uint32_t first;
    uint32_t last;
    uint32_t height;
    bool burstFromStart = false;
    if (window) {
        if (entry.IsBinned()) {
            return 0;
        }
        // The start is rounded down to a multiple of 16 and the end is placed on 7 past one: rows
        // 100 to 1000 become 96 to 1015.
        first = firstRow & 0xFFF0u;
        last = ((lastRow + 8u) & 0xFFF0u) | 7u;
        height = rows;
    } else {
        // With vertical binning each output row takes two sensor rows, so the count doubles here
        // and the sub-row offset is halved below.
        const uint32_t vertical = entry.binH != 0;
        const uint32_t count =
            vertical ? 2u * entry.height : (sifr ? entry.height / 2u : entry.height);
        // The offsets count from the first configuration's rows, centred on the array.
        const uint32_t o = entry.readoutOffsetY + (kArrayRows - ConfigGet(0)->height) / 2;
        // If the first configuration had 3024 rows and the offset were 0, o would be 76. The start
        // then becomes 64 with a sub-row of 12, and the end is (3107 & 0xFFF0) | 7 = 3111, which
        // makes 3048 rows.
        first = o & 0xFFF0u;
        last = ((count + o + 7) & 0xFFF0u) | 7u;
        const imx405::sReadoutWindow& expected = ReadoutWindowGet(config);
        CLogger::Print("%s: yAddSta: expected %u, actual %u\n", Name(), expected.firstRow, first);
        CLogger::Print("%s: yAddEnd: expected %u, actual %u\n", Name(), expected.lastRow, last);
        CLogger::Print("%s: digScopeYSta: expected %u, actual %u\n", Name(), expected.cropY,
                       vertical ? (o & 0xF) / 2 : o & 0xF);
        OneWordUpdateQueue(reg::kReadoutSubRow,
                           static_cast<uint16_t>(vertical ? (o & 0xF) / 2 : o & 0xF));
        height = vertical ? entry.height : count;
        // Only the whole-configuration path sets this, so a later window is measured against the
        // full row count of the configuration.
        m_readoutRows = last - first + 1;
        burstFromStart = true;
    }
    // The same rows again: nothing goes out now (the sub-row word waits for the next release).
    if (first == m_lastReadoutStart && last == m_lastReadoutEnd) {
        return 0;
    }
    OneWordUpdateQueue(reg::kOutputHeight, static_cast<uint16_t>(height));
    // A window moves only the window registers; the readout registers keep the span of the
    // configuration.
    if (burstFromStart) {
        OneWordUpdateQueue(reg::kReadoutStart, static_cast<uint16_t>(first));
        OneWordUpdateQueue(reg::kReadoutEnd, static_cast<uint16_t>(last));
    }
    OneWordUpdateQueue(reg::kWindowStart, static_cast<uint16_t>(first));
    OneWordUpdateQueue(reg::kWindowEnd, static_cast<uint16_t>(last));
    int status = TriggerInBlanking(kSensorUpdateOther);
    // The row timing: the fast binned configuration counts binned lines, SIFR ones add the readout
    // timing.
    const uint32_t b = config == m_fastBinnedConfig ? 1 : 0;
    const uint32_t s = b != 0 ? 0 : (sifr ? 1 : 0);
    uint32_t m;
    if (shortTiming) {
        m = b != 0 ? 4 : 2;
    } else {
        // With n rows selected out of r, the last term is the mean of the two. The whole span of
        // 3048 rows gives 97 + 3048 = 3145, and a window of 1048 rows gives 97 + 2048 = 2145. The
        // unsigned difference works out as r - n, which needs n to be no larger than r. The fast
        // binned configuration halves the term and starts from 120.
        const uint32_t r = m_readoutRows;
        m = (s != 0 ? m_secondFrameLength : 0) +
            (b != 0   ? 120u
             : s != 0 ? 113u
                      : 97u) +
            ((r - ((first - last - 1 + r) >> 1)) >> b);
    }
    if (!sifr) {
        TripleBytesUpdateQueue(kReadoutTiming, m);
        status = FirstFailure({status, TriggerInBlanking(kSensorUpdateOther)});
    }
    // The rows are remembered only after a success, so a repeat of a failed request is sent again
    // and not taken for unchanged.
    if (status == 0) {
        m_lastReadoutStart = static_cast<uint16_t>(first);
        m_lastReadoutEnd = static_cast<uint16_t>(last);
    }
    return status;
}

void CImageSensorIMX405::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    if (!IsConfigValid(m_configIndex)) {
        *x = *y = 0;
        if (DbgLevelGet() >= 10) {
            CLogger::Print("Sensor readout info not available (confg = %d)!", m_configIndex);
        }
        return;
    }
    *x = ReadoutWindowGet(m_configIndex).cropX;
    *y = ReadoutWindowGet(m_configIndex).cropY;
}

// ---- Streaming -------------------------------------------------------------------------------

void CImageSensorIMX405::SyncConfig() {
    // Both slave modes share one word, master has its own, and the remaining modes write 0.
    // StreamingStart sends this before the stream bit, so the sensor starts in the right role.
    const uint16_t word = m_syncMode == kSensorSyncSlave || m_syncMode == kSensorSyncSlaveExternal
                              ? 0x0300
                          : m_syncMode == kSensorSyncMaster ? 0x0201
                                                            : 0;
    OneWordUpdateQueue(reg::kSyncMode, word);
    TriggerNow();
}

int CImageSensorIMX405::StreamingStart() {
    SyncConfig();
    RegOneByteUpdate(reg::kStream, 1);
    m_streaming = true;
    return 0;
}

// Frame length, exposure and gain are requested before the stream starts. The sensor is started
// even when one of them fails, and the earlier failure is then the one returned.
int CImageSensorIMX405::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    const int status = FirstFailure({ExposureWithTotalVUpdate(frameLength, exposure),
                                     AnalogGainUpdate(static_cast<uint16_t>(gain))});
    const int started = StreamingStart();
    return status != 0 ? status : started;
}

int CImageSensorIMX405::StreamingStop() {
    RegOneByteUpdate(reg::kStream, 0);
    RegOneByteUpdate(m_standbyControl, 1);
    RegOneByteUpdate(reg::kLinkPower, 0);
    RegOneByteUpdate(reg::kLinkEnable, 0);
    // Waits out the frame in flight.
    const uint64_t clock = m_mainClock;
    // The wait covers one frame length plus the rows of the image. With 4224 pixels a line, 6200
    // lines and a 600 MHz clock this is 43.6, so 43 + 1 = 44 ticks. The product is formed in 64
    // bits because it passes 32 bits easily. Without a known clock it waits a single tick.
    const uint64_t ticks =
        clock == 0
            ? 1
            : uint64_t{m_lineLength} * (m_frameLength + CurrentConfig().height) * 1000 / clock + 1;
    kfx::os::TaskDelay(static_cast<uint32_t>(ticks));
    m_streaming = false;
    LastCodesForget();
    return 0;
}

// ---- The link --------------------------------------------------------------------------------

int CImageSensorIMX405::FullLinkTraining() {
    // The link is enabled and powered only after the other settings are in place. Reset, Standby
    // and StreamingStop take it down in the opposite order, power first.
    static constexpr sSensorRegister kSetup[] = {
        {reg::kLinkLanes, 0x82}, {reg::kLinkStandby, 0x00}, {0x051D, 0x00},         {0x052C, 0x11},
        {0x0524, 0x01},          {reg::kLinkEnable, 0x01},  {reg::kLinkPower, 0x01}};
    return LinkTrain(kSetup);
}

// Writes the given set-up, waits, and then asks both ends: the receiver through its lane status
// and the sensor through its own result register. Both must report success for a return of 0.
int CImageSensorIMX405::LinkTrain(std::span<const sSensorRegister> setup) {
    for (const sSensorRegister& write : setup) {
        RegOneByteUpdate(write.address, write.value);
    }
    kfx::os::TaskDelay(20);
    uint8_t dpcd[6] = {};
    bool trained = false;
    for (int read = 0; read < kTrainingReads && !trained; read++) {
        if (LPDPAuxRead(kDpcdLaneStatus, sizeof(dpcd), dpcd) != 0) {
            CLogger::Print("Failed in reading rx dpcd at addr (0x%05x)\n ", kDpcdLaneStatus);
            continue;
        }
        // The DisplayPort lane status packs two lanes in a byte. 0x77 means that clock recovery,
        // equalisation and symbol lock are done on both, so 0x07 would show only the first lane as
        // trained.
        trained = dpcd[0] == 0x77;
    }
    if (!trained) {
        KFX_ERROR("LPDP full link training had failed: 0x%02x\n", dpcd[0]);
        // An untrained link carries no frames: the caller must hear of it.
        return 1;
    }
    // Success is exactly b[0] = 0x4D with b[2] and b[3] zero. b[1] is not looked at.
    uint8_t b[4] = {};
    if (RegistersRead(reg::kTrainingResult, b) != 0) {
        return 1;
    }
    if (b[2] != 0) {
        CLogger::Print("LPDP full link training error: 0x%02x%02x  0x%02X\n", b[2], b[3], b[0]);
        return 1;
    }
    if (b[3] != 0 || b[0] != 0x4D) {
        CLogger::Print("LPDP full link training error: 0x%02x%02x  0x%02X\n", 0, b[3], b[0]);
        return 1;
    }
    CLogger::Print("LPDP full link training passed!: 0x%02x%02x  0x%02X\n", 0, 0, 0x4D);
    return 0;
}

// The argument has three meanings. A value below the rate count is an index into the rate table,
// 0xFFFF switches the rate setting off, and a value above 4096 is a raw rate code that overrides
// the table. Anything in between returns 1. Without a stream only the stored state changes, and
// InitSettingsSet writes it with the next configuration.
int CImageSensorIMX405::MipiFreqConfigSet(uint16_t value) {
    const std::span<const uint16_t> rates = LinkRates();
    if (value < m_mipiFreqCount && value < rates.size()) {
        m_linkRateEnable = 1;
        if (value != m_mipiFreqIndex) {
            // The rate and its apply bit are queued together and leave with the trigger at the
            // end, so the sensor does not see one without the other.
            if (m_streaming) {
                OneWordUpdateQueue(reg::kLinkRate, rates[value]);
                OneByteUpdateQueue(reg::kLinkRateApply, 1);
            }
            m_mipiFreqIndex = value;
            m_linkRateOverride = 0;
        }
    } else if (value == 0xFFFF) {
        m_linkRateEnable = 0;
        m_linkRateOverride = 0;
    } else if (value <= 4096) {
        return 1;
    } else {
        CLogger::Print("%s: DEBUG Override: frequency (Hz): %lld\n", "MipiFreqConfigSet",
                       static_cast<long long>(value) * 200000);
        m_linkRateEnable = 1;
        if (!m_streaming) {
            m_linkRateOverride = value;
            return 0;
        }
        const uint32_t reference = m_linkRateOverride != 0 ? m_linkRateOverride : LinkRateCode();
        const uint32_t change = value > reference ? value - reference : reference - value;
        // A running link may move by at most 5 percent: from code 12000, up to 12600 or down to
        // 11400. Larger steps have to wait until the stream has stopped.
        if (change * 20 > reference) {
            return 1;
        }
        CLogger::Print(m_linkRateOverride != 0 ? "ALPDP updated to %lld, reg= 0x%x\n"
                                               : "ALPDP update to %lld, reg= 0x%x\n",
                       static_cast<long long>(value) * 200000, value);
        OneWordUpdateQueue(reg::kLinkRate, value);
        OneByteUpdateQueue(reg::kLinkRateApply, 1);
        m_linkRateOverride = value;
    }
    if (!m_streaming) {
        return 0;
    }
    OneByteUpdateQueue(reg::kAlpmControl, m_linkRateEnable);
    return TriggerNow();
}

uint64_t CImageSensorIMX405::MipiFreqGet(uint16_t index) const {
    if (index >= LinkRates().size()) {
        return 0;
    }
    // An override applies to each index in range, so the figure then no longer depends on the
    // index. Code 12000 gives 1.2 GHz here and 2.4 GHz from LpdpFreqGet, the figure that the log
    // in MipiFreqConfigSet shows.
    const uint32_t code = m_linkRateOverride != 0 ? m_linkRateOverride : LinkRates()[index];
    return uint64_t{code} * 100000;
}

uint64_t CImageSensorIMX405::LpdpFreqGet(uint16_t index) const {
    return MipiFreqGet(index) * 2;
}

// Only stores the level; SetHSOutputReg writes it when the next configuration is programmed.
// Accepted are 200 to 450 mV in steps of 25, and 0xFFFF brings back the default of the module.
int CImageSensorIMX405::SensorHsOutputLevelSet(uint16_t millivolts) {
    if (millivolts == 0xFFFF) {
        m_hsOutputLevel = DefaultHsOutputLevel();
        CLogger::Print("LPDP output level == 0xFFFF: using default: %d mV.\n", m_hsOutputLevel);
        return 0;
    }
    if (millivolts < 200 || millivolts > 450 || millivolts % 25 != 0) {
        CLogger::Print("ERROR: LPDP Illegal Set Output Level: %d mV\n", millivolts);
        return 1;
    }
    m_hsOutputLevel = millivolts;
    return 0;
}

void CImageSensorIMX405::SetHSOutputReg(uint16_t millivolts) {
    if (millivolts < 200 || millivolts > 450) {
        CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n",
                       IDGet(), millivolts);
        return;
    }
    // 200 mV gives code 4, 275 gives 7 and 450 gives 14. The range check above keeps the
    // subtraction positive and the code within the byte.
    const uint8_t code = static_cast<uint8_t>((millivolts - 100) / 25);
    m_bus->Write(m_i2cAddress, reg::kLinkLevels[0], code, kWait);
    CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x\n", IDGet(), millivolts, code);
}

// ---- Exposure and frame timing ---------------------------------------------------------------

int CImageSensorIMX405::ExposureUpdate(uint32_t exposure) {
    // One exposure may take the whole frame but the margin.
    TripleBytesUpdateQueue(reg::kCoarse,
                           CoarseLines(exposure, LimitBelowFrame(m_frameLength), m_coarseMask));
    return TriggerInBlanking(kSensorUpdateExposure);
}

// Rates are in 1/256 frames per second, so 30 frames are 7680. The request is clamped to the range
// of the configuration, and the clamped rate is returned.
uint32_t CImageSensorIMX405::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint16_t rate = std::clamp(frameRate, entry.minFrameRate, entry.maxFrameRate);
    uint32_t lines;
    if (IsSifrOnGet(CurrentIndex())) {
        // SIFR configurations ignore the rate and only make sure that the frame has at least 6384
        // lines.
        lines = std::max<uint32_t>(m_frameLength, 6384);
    } else {
        // With a 600 MHz pixel clock, 4224 pixels a line and a rate of 7680 this gives 4734 lines,
        // rounded down. A zero line length or rate yields 0 lines instead of a division by zero.
        const uint64_t divisor = uint64_t{entry.lineLength} * rate;
        lines =
            divisor == 0 ? 0 : static_cast<uint32_t>(uint64_t{entry.pixelClock} * 256 / divisor);
    }
    // Goes out with the next released group.
    TripleBytesUpdateQueue(reg::kFrameLength, lines & 0x7FFFE);
    m_frameLength = lines;
    return rate;
}

// A ratio of 0 turns the SIFR output off even in a configuration that supports it. ConfigSet calls
// this after the programming with the ratio that ConfigUpdate chose.
void CImageSensorIMX405::SifrSkipRatioSet(uint32_t ratio) {
    m_sifrSkipRatio = ratio;
    m_sifrActive = IsSifrOnGet(CurrentIndex()) && ratio != 0;
}

uint32_t CImageSensorIMX405::NonImageDataMaxSizeGet(int config) const {
    if (!IsConfigValid(config) || !IsSifrOnGet(config)) {
        return 0;
    }
    return CImageSensorIMX343::NonImageDataMaxSizeGet(CurrentIndex());
}

void CImageSensorIMX405::ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical,
                                      size_t* width, size_t* height) const {
    if (horizontal != nullptr)
        *horizontal = m_thumbnailH;
    if (vertical != nullptr)
        *vertical = m_thumbnailV;
    if (width == nullptr || height == nullptr)
        return;
    // kNoConfig asks for the current configuration. The size is the image size divided by the
    // thumbnail ratio, so 4032 columns at a ratio of 8 give 504. An invalid index or a ratio of 0
    // gives 0.
    const int index = config == kNoConfig ? CurrentIndex() : config;
    const sCImageSensorConfig* entry = IsConfigValid(index) ? ConfigGet(index) : nullptr;
    *width = entry == nullptr || m_thumbnailH == 0 ? 0 : entry->width / m_thumbnailH;
    *height = entry == nullptr || m_thumbnailV == 0 ? 0 : entry->height / m_thumbnailV;
}

float CImageSensorIMX405::SensorTemperatureReadGet() {
    // A sensor that is not streaming is left alone, and the last stored temperature is returned
    // unless a read is forced.
    if (!m_streaming && !m_forceTemperatureRead) {
        return m_temperatureValue;
    }
    uint32_t code = 0;
    // A failed read keeps the last temperature rather than reporting a bus status as degrees.
    if (RegRead(reg::kTemperature16, 2, &code) == 0) {
        // The scale runs from -9 degrees at code 0 to 96 at code 2047; code 1000 gives about 42.3.
        TemperatureStore(static_cast<float>(static_cast<double>(code) * 105 / 2047 - 9));
    }
    RegOneByteUpdate(reg::kTemperature, 1);
    return m_temperatureValue;
}

// ---- Black level, test patterns and flash ----------------------------------------------------

int CImageSensorIMX405::BlackLevelClampEnable(bool on) {
    OneByteUpdateQueue(kBlackClampMode, 0x76);
    OneByteUpdateQueue(kBlackClamp, on ? 1 : 0);
    return TriggerNow();
}

// Reads up to three kinds of black level. Index 4 holds the common value and 0 to 3 hold the
// channels. Both arrays need room for kBlackLevelCount entries and are cleared first, so values
// that were not requested or could not be read stay 0. First silicon has its own register
// addresses.
void CImageSensorIMX405::ReadBlackLevel(int* first, int* second, bool readSingle, bool readFour,
                                        bool readSecond) {
    const bool es1 = m_sensorRevision <= 1;
    std::fill_n(first, kBlackLevelCount, 0);
    std::fill_n(second, kBlackLevelCount, 0);
    const auto signedWord = [](const uint8_t* b) {
        return static_cast<int>(static_cast<int16_t>(b[0] << 8 | b[1]));
    };
    uint8_t bytes[12] = {};
    if (readSingle && RegistersRead(es1 ? kBlackCommonEs1 : reg::kBlackCommon, {bytes, 2}) == 0) {
        first[4] = signedWord(bytes);
    }
    if (readFour && RegistersRead(es1 ? kBlackChannelsEs1 : reg::kBlackChannels, {bytes, 8}) == 0) {
        // The registers hold each pair of channels in swapped order, so the first word belongs to
        // index 1 and the second to index 0. The three-byte groups below are swapped in the same
        // way.
        first[0] = signedWord(bytes + 2);
        first[1] = signedWord(bytes);
        first[2] = signedWord(bytes + 6);
        first[3] = signedWord(bytes + 4);
    }
    if (!readSecond) {
        return;
    }
    // Three bytes (s, h, l): h << 8 | l, negative (every bit above 16 set) when s is not 0.
    const auto group = [&bytes](size_t g) {
        const uint8_t* b = bytes + 3 * g;
        // The bytes 1, 0xFF, 0xF0 give -16, and 0, 0x00, 0x40 give 64. A model without the signed
        // flag ignores the first byte of the common value and reads the former as 65520.
        const uint32_t v = uint32_t{b[1]} << 8 | b[2];
        return static_cast<int>(b[0] != 0 ? v | 0xFFFF0000u : v);
    };
    if (RegistersRead(es1 ? kBlackValueCommonEs1 : reg::kBlackValueCommon, {bytes, 3}) == 0) {
        second[4] = m_model.secondBlackLevelSigned ? group(0) : bytes[1] << 8 | bytes[2];
    }
    if (RegistersRead(es1 ? kBlackValueChannelsEs1 : reg::kBlackValueChannels, {bytes, 12}) == 0) {
        second[1] = group(0);
        second[0] = group(1);
        second[3] = group(2);
        second[2] = group(3);
    }
}

// Converts a delay and a width from time to whole sensor lines and sends the pulse settings as one
// group. At 7 microseconds a line, a width of 1000 becomes 142 lines. Without a known line time it
// returns 1 before anything is queued.
int CImageSensorIMX405::FlashOutPulseConfig(float delayUs, float widthUs) {
    if (m_lineTime <= 0) {
        return 1;
    }
    OneByteUpdateQueue(reg::kFlashLinePeriod, 0);
    // At least two lines are programmed. The upper bound is what the three-byte register holds,
    // and clamping before the cast matters because converting an out-of-range float to an integer
    // is undefined.
    TripleBytesUpdateQueue(reg::kFlashWidth, static_cast<uint32_t>(std::clamp(widthUs / m_lineTime,
                                                                              2.0f, 16777215.0f)));
    OneByteUpdateQueue(reg::kFlashWidthLatch, 1);
    const uint32_t delay =
        static_cast<uint32_t>(std::clamp(delayUs / m_lineTime, 0.0f, 16777215.0f));
    // A delay beyond the frame is only reported, and only at debug level 10 or above; the pulse is
    // still programmed.
    if (delay >= m_frameLength && DbgLevelGet() >= 10) {
        KFX_ERROR("%s: Delay time too long %d > %d", Name(), static_cast<int>(delay),
                  static_cast<int>(m_frameLength));
    }
    OneByteUpdateQueue(reg::kFlashPulseMode, 1);
    OneByteUpdateQueue(reg::kFlashEnable, 1);
    TripleBytesUpdateQueue(reg::kFlashDelay, delay & 0x1FFFFF);
    return TriggerNow();
}

int CImageSensorIMX405::FlashOutRequest(bool on) {
    if (on) {
        OneByteUpdateQueue(reg::kFlashLinePeriod, 0);
        // The pulse lasts 1.2 frame lengths for each strobe period frame: 3176 lines and one
        // period give 3811 lines, so it spans more than a whole frame. It is computed from the
        // frame length at the time of the call and does not follow later changes.
        TripleBytesUpdateQueue(
            reg::kFlashWidth,
            static_cast<uint32_t>(static_cast<double>(m_frameLength) * 1.2 *
                                  static_cast<double>(CStrobeDriver::strobe_hi_period_frames)));
        OneByteUpdateQueue(reg::kFlashEnable, 1);
        OneByteUpdateQueue(reg::kFlashModeEs1B, 1);
        OneByteUpdateQueue(reg::kFlashOutput, 1);
        OneByteUpdateQueue(reg::kFlashPulseMode, 1);
        OneByteUpdateQueue(reg::kFlashTrigger, 1);
    } else {
        OneByteUpdateQueue(reg::kFlashEnable, 0);
        OneByteUpdateQueue(reg::kFlashTrigger, 0);
        OneByteUpdateQueue(reg::kFlashPulseMode, 0);
    }
    return TriggerNow();
}
