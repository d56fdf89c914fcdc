/*
 * Drives one image sensor over a shared I2C bus, from the power-up probe to readout windows, split
 * phase detection and flash timing. The probe powers the rails, checks the chip ID and hands back
 * a driver object or cuts the power again. Choosing a config first updates the software state,
 * then resets the sensor, sends the register tables and sets the readout window. The split-PD
 * region, window rows and second frame length are kept as members that later calls read, so the
 * config step has to run before them. Many register writes are queued and then released by a
 * trigger.
 */
#include "camera/sensors/IMX503/CImageSensorIMX503.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CNVMParserV1.h"
#include "camera/sensors/data/imx503_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/kernel.h"

namespace {

namespace reg = imx343_family::reg;

constexpr uint32_t kWait = CIOController::kWaitForever;
constexpr int kProbeSettleTicks = 100;
constexpr uint32_t kPacketSize = 384;

// Works for multiples that are not powers of two, such as the 12 used for packet padding:
// RoundUp(128, 12) is 139 / 12 * 12 = 132. The multiple must not be zero, and value + multiple - 1
// must fit in 32 bits.
uint32_t RoundUp(uint32_t value, uint32_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Does no range check, so the index has to pass ValidRow or IsConfigValid first.
const imx503::sRow& Row(int config) {
    return imx503::kRows[static_cast<size_t>(config)];
}

bool ValidRow(int config) {
    return config >= 0 && static_cast<size_t>(config) < imx503::kConfigCount;
}

}  // namespace

// ---- Probe, power and construction --------------------------------------------------------

CImageSensor* CImageSensorIMX503::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    // A null record or a sensor ID of 0 leaves the question open and the probe goes on. Only a
    // different, nonzero ID ends it here, before any rail is touched.
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    sPowerRailInfo rails;
    // The all-ones fill is what the sequence functions and the new sensor see if the board gives
    // no rail information; the power-up is skipped in that case.
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails, imx503::kModel.powerUp);
    }
    kfx::os::TaskDelay(kProbeSettleTicks);
    // Whatever answered, a sensor that is not ours is left unpowered for the next probe.
    const auto decline = [&rails]() -> CImageSensor* {
        PowerOffSequence(rails);
        return nullptr;
    };
    // Both ID bytes are read in one transfer, high byte first, so a programmed sensor answers 05
    // then 03.
    const auto reg = RegisterAddressBytes(kChipIdRegister);
    uint8_t id[2] = {};
    if (bus->Read(kAddress, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        return decline();
    }
    CLogger::Print("IMX503::%s : SensorID(at 0000): %02x%02x  LINE:%d\n", "IsAttached", id[0],
                   id[1], __LINE__);
    if (id[0] == 0x05 && id[1] == 0x03) {
        // The right ID is not enough: the module memory must answer too, otherwise the sensor is
        // declined and its rails go off.
        if (!NVMDataAccessible(bus, kAddress)) {
            return decline();
        }
    } else if (id[0] == 0 && id[1] == 0) {
        // A sensor still blank: its link power register must hold what was written.
        const auto power = RegisterAddressBytes(reg::kLinkPower);
        const uint8_t one = 1;
        const uint8_t zero = 0;
        uint8_t readBack = 0;
        // The || chain fixes the order: the read-back runs only after a successful write, and the
        // memory check only after the register has returned 1. Any failing step declines the
        // sensor.
        if (bus->Write(kAddress, power.data(), power.size(), &one, 1, kWait) != 0 ||
            bus->Read(kAddress, power.data(), power.size(), &readBack, 1, kWait) != 0 ||
            readBack != 1 || !NVMDataAccessible(bus, kAddress)) {
            return decline();
        }
        // Puts the register back to 0 after the test. The declined paths don't need this, as they
        // cut the power.
        bus->Write(kAddress, power.data(), power.size(), &zero, 1, kWait);
    } else {
        return decline();
    }
    auto* sensor = new CImageSensorIMX503(name, parent, bus, moduleData);
    if (sensor == nullptr) {
        return decline();
    }
    CLogger::Print("IMX503::%s OK %p LINE:%d\n", "IsAttached", static_cast<void*>(sensor),
                   __LINE__);
    // The accepted sensor stays powered, so it is given the channel and the rails that were used
    // to bring it up.
    sensor->ChannelWordSet(channel);
    sensor->PowerRailUpdate(&rails);
    return sensor;
}

CImageSensorIMX503::CImageSensorIMX503(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX403(name, parent, bus, moduleData, imx503::kModel) {
    m_mipiFreqCount = static_cast<uint16_t>(imx503::IMX503_ALPDP_Freq.size());
    m_pixFreqCount = 1;
    m_defects.LimitSet(CDefectList::kCapacity);

    // The default region spans columns 0 to 4223 and rows 0 to 3175. GetSplitPDSize computes from
    // these members, so the region and scaleShift must be set before capacity is taken from it.
    m_splitPD = {};
    m_splitPD.enableMark = true;
    m_splitPD.x1 = 4223;
    m_splitPD.y1 = 3175;
    m_splitPD.scale = 2;
    m_splitPD.scaleShift = 2;
    m_splitPD.capacity = GetSplitPDSize(3, false);
    m_splitPD.supported = true;
    CLogger::Print("%s splitPD cap %d\n", Name(), static_cast<int>(m_splitPD.capacity));
}

// ---- Module information -------------------------------------------------------------------

void CImageSensorIMX503::ModuleCalibrationLoad() {
    m_pixFreqCount = 1;
    // Runs before the tests of m_recordCalibration below, which decide where the module
    // information and the phase-pixel gains come from.
    RecordCalibrationLoad(kChipId, kFacCfgBootArg);
    if (m_recordCalibration) {
        ModuleInfoGet_New();
        m_moduleBuild = m_moduleInfo.moduleBuild;
    }
    // The phase-pixel calibration comes with the records, else with the fixed layout.
    if (m_recordCalibration) {
        m_phasePixels.Decode(m_recordCalibration->GetPhasePixelGainMap(),
                             m_recordCalibration->GetPhasePixelXtalk());
    } else if (const CNVMParserV1* fixed = FixedCalibration()) {
        m_phasePixels.Decode(fixed->GetPhasePixelGainMap(), fixed->GetPhasePixelXtalk());
    }
}

// Collects defects from the module memory and, where calibration records exist, from two further
// lists into m_defects. The flag whole stays true only if the decode and each attempted addition
// succeeded; it is passed on with the result at the end.
void CImageSensorIMX503::LoadDefectTable(uint16_t baseOffset, uint16_t, uint16_t columnOffset,
                                         uint16_t rowOffset) {
    bool whole =
        Imx503DefectsDecode(ModuleMemory(), baseOffset, columnOffset, rowOffset, &m_defects);
    // The isolated defects that the module tester found in D50 light and in the dark come with the
    // calibration records.
    if (const CNVMParserDualCamera* records = RecordCalibration()) {
        std::array<uint8_t, kHermitDefectListSize> list{};
        if (const uint8_t count = records->GetD50HermitDefectCount();
            count != 0 && records->GetD50HermitDefecList(list)) {
            // The call stands to the left of && so that the defects are added even when an earlier
            // step has already made whole false.
            whole = HermitDefectsAdd(list, count, columnOffset, rowOffset, &m_defects) && whole;
        }
        if (const uint8_t count = records->GetDarkHermitDefectCount();
            count != 0 && records->GetDarkHermitDefecList(list)) {
            whole = HermitDefectsAdd(list, count, columnOffset, rowOffset, &m_defects) && whole;
        }
        // The additions above come after the decoded entries, so the merged list is put in order
        // once, when both lists are in.
        m_defects.Sort();
    }
    DefectsAdopt(whole);
}

// Reads a bit field from the module memory through a cursor, m_nvmBitByte and m_nvmBitPosition,
// that survives between calls. Without restart the read goes on where the last one ended, and
// startByte, startBit and baseOffset are ignored.
uint32_t CImageSensorIMX503::GetNBitsFromNVM(uint8_t bits, bool restart, uint16_t startByte,
                                             uint8_t startBit, uint16_t baseOffset) {
    CNvmBitReader reader(ModuleMemory());
    if (restart) {
        // A restart at the start of the defect stream takes the caller's position; any other
        // restart goes on from the saved cursor and ignores startByte.
        const bool atLists = startByte == Imx503DefectStreamStart(ModuleMemory(), baseOffset);
        const size_t byte = atLists ? startByte : m_nvmBitByte;
        const uint8_t bit = atLists ? startBit : m_nvmBitPosition;
        // Bit 7 means the byte is still unread, so it is kept; any other position moves on to the
        // next byte. A saved cursor at byte 40, bit 3 becomes byte 41, while byte 40, bit 7 stays
        // at 40. The old position is taken into bit before the next line overwrites it.
        m_nvmBitByte = static_cast<uint16_t>(bit != 7 ? byte + 1 : byte);
        m_nvmBitPosition = startBit;
    }
    // A call with restart set and no bits only moves the cursor.
    if (bits == 0) {
        return 0;
    }
    reader.Seek(m_nvmBitByte, m_nvmBitPosition);
    uint32_t value = 0;
    // A read past the image answers 0 and leaves the reader at its end.
    const bool read = reader.Read(bits, &value);
    // The cursor is saved after a failed read as well, so later calls start from where the reader
    // stopped.
    m_nvmBitByte = static_cast<uint16_t>(reader.ByteGet());
    m_nvmBitPosition = reader.BitGet();
    return read ? value : 0;
}

// ---- Register settings and configurations -------------------------------------------------

int CImageSensorIMX503::InitSettingsSet(uint32_t list) {
    // Programs the sensor from reset for one settings list. A failed transfer doesn't stop the
    // sequence: the later steps still run, and the status collected in first is returned at the
    // end.
    if (list >= imx503::kConfigCount) {
        return 1;
    }
    Reset();
    // A braced list is evaluated from left to right, so the pre-init table goes out before the
    // patch, and both are sent whatever the first returns.
    int first =
        FirstFailure({sendSensorConfig(imx503::kPreInit), sendSensorConfig(imx503::kPatch)});
    RegOneByteUpdate(reg::kSoftwareReset, 4);
    RegOneByteUpdate(reg::kSplitPdMark, 1);
    // A nonzero fab ID selects the KJ tables and version, zero the KZ ones.
    const bool kj = m_fabId != 0;
    const std::array<SensorRegisterList, 22>& table =
        kj ? imx503::_sSensorRegCfgIMX503_KJ_Ptrs : imx503::_sSensorRegCfgIMX503_KZ_Ptrs;
    const uint32_t version = kj ? imx503::KJ_VERSION : imx503::KZ_VERSION;
    // Entry 21 is sent for every config, ahead of the entry for the chosen list, so the chosen
    // entry has the last word on a register found in both.
    first = FirstFailure({first, sendSensorConfig(table[21])});
    // The version is packed one byte per part: 0x010203 prints as 1.2.3.
    CLogger::Print("IMX%x %s Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", kChipId,
                   kj ? "KJ" : "KZ", m_moduleBuild, version >> 16, (version >> 8) & 0xFF,
                   version & 0xFF, static_cast<int>(list));
    first = FirstFailure({first, sendSensorConfig(table[list])});

    const int row = static_cast<int>(list);
    SplitPDEnable(false);
    // The reset dropped the region from the sensor's registers. Clearing the remembered one makes
    // SplitPDCfgUpdate see a change and set m_roiDirty, so the next SplitPDEnable sends the region
    // again.
    m_appliedRoi = {};
    SplitPDCfgUpdate(row, 0, 0, Row(row).width, FrameHeight(row));

    RegOneByteUpdate(reg::kLinkEqualiserA, 0x02);
    RegOneByteUpdate(reg::kLinkEqualiserB, 0x02);
    if (CSensorBoard::instance != nullptr) {
        CSensorBoard::instance->MiscOutputSet(
            3, 0.0f, imx503::IMX503_Configs[list].IsBinned() ? 1 : 0, ChannelWordGet());
    }
    // kNotSet means no choice was made, and the control then defaults to 1. Multiplying by 0x0101
    // copies the value into both bytes of the word: 1 becomes 0x0101.
    const uint8_t enable = m_frequencyTrigger == kNotSet ? 1 : m_frequencyTrigger;
    RegOneWordUpdate(reg::kLinkRateApply, static_cast<uint16_t>(0x0101 * enable));
    const uint8_t alpm = m_alpmControl == kNotSet ? 1 : m_alpmControl;
    RegOneByteUpdate(reg::kAlpmControl, alpm);
    if (alpm != 0) {
        // A negative or too large index falls back to entry 0 of the table. A nonzero
        // m_linkRateOverride wins over the table either way.
        const size_t index = m_linkRateIndex >= 0 && static_cast<size_t>(m_linkRateIndex) <
                                                         imx503::IMX503_ALPDP_Freq.size()
                                 ? static_cast<size_t>(m_linkRateIndex)
                                 : 0;
        const uint32_t word =
            m_linkRateOverride != 0 ? m_linkRateOverride : imx503::IMX503_ALPDP_Freq[index];
        RegOneWordUpdate(reg::kLinkRate, static_cast<uint16_t>(word));
    }
    // The mask clears bit 0, so the length written is even: 3501 becomes 3500. The cast keeps the
    // low 16 bits.
    RegOneWordUpdate(reg::kFrameLengthLow,
                     static_cast<uint16_t>(imx503::IMX503_Configs[list].frameLength & 0xFFFE));
    // Read back from the sensor after the tables are in, because ComputeQuietTime adds this length
    // to its line numbers when SIFR is on.
    first = FirstFailure({first, RegRead(reg::kSecondFrameLength, 3, &m_secondFrameLength)});
    SetHSOutputReg(m_hsOutputLevel);
    // The host's overrides go last, so they replace values that the steps above wrote to the same
    // registers.
    if (m_overrideCount != 0) {
        first = FirstFailure({first, sendSensorConfig(OverridesGet())});
    }
    return first;
}

// With SIFR on, a frame has half the rows of the config: 3000 becomes 1500. The config must be a
// valid row.
uint32_t CImageSensorIMX503::FrameHeight(int config) const {
    return Row(config).height >> (IsSifrOnGet(config) ? 1 : 0);
}

// Answers 3 where binning is supported and 0 where it isn't. Config 21 is tested before ValidRow
// and so needs no row, and ConfigGet is reached only for a valid one.
void CImageSensorIMX503::BinningModeSupportGet(int config, uint32_t* modes) const {
    *modes = config == 21 || (ValidRow(config) && ConfigGet(config)->IsBinned()) ? 3 : 0;
}

int CImageSensorIMX503::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    // Comes first because CurrentConfig, read below for the flash clock, has to be the new config
    // by then.
    TimingAdopt(config);
    CurrAgileFreqArraySet(config == 7 ? 1 : 0, nullptr, 0);
    m_flashClock = FlashTimingClockFromWord(CurrentConfig().clockWord);
    LastCodesForget();
    m_sifrActive = IsSifrOnGet(config);
    m_streamInfo.streams[kSensorStreamImage].width = Row(config).width;
    m_streamInfo.streams[kSensorStreamImage].height = Row(config).height;
    StreamInfoSet(config);
    return 0;
}

// Resets the split-PD region to the full frame of the config and looks up its line length, which
// SplitPDEnable needs later. A config without split PD only has its region marked as not
// configured.
void CImageSensorIMX503::StreamInfoSet(int config) {
    if (!ValidRow(config)) {
        return;
    }
    if (!imx503::HasSplitPD(static_cast<size_t>(config))) {
        m_splitPD.configured = false;
        return;
    }
    SplitPDCfgUpdate(config, 0, 0, Row(config).width, FrameHeight(config));
    SplitPDLineLenSet(config);
    CLogger::Print("%s StreamInfoSet %d SPD %d x %d, %d\n", Name(), config,
                   static_cast<int>(m_splitPD.width), static_cast<int>(m_splitPD.height),
                   static_cast<int>(m_splitPD.size));
}

int CImageSensorIMX503::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    // A config kept for power-up returns success here with no register written.
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    // The software state goes first: InitSettingsSet switches split PD off through CurrentIndex,
    // which must already name the new config.
    ConfigUpdate(config);
    const sCImageSensorConfig& entry = CurrentConfig();
    // A start row has its low four bits cleared, so it can't equal 0xFFFF. This makes the
    // ReadOutSizeSet call below write the window even if it matches the previous config's.
    m_lastReadoutStart = 0xFFFF;
    m_lastReadoutEnd = 0xFFFF;
    const int programmed = InitSettingsSet(entry.initSettings);
    // Runs after InitSettingsSet, which resets the sensor and reads the second frame length that
    // the quiet-time calculation uses.
    ReadOutSizeSet(false, 0, 0, 0, 0, 0, false);
    OutputSizeSet(entry.width, entry.height);
    SifrSkipRatioSet(IsSifrOnGet(config) ? 1 : 0);
    RegOneByteUpdate(reg::kFlashLinePeriod, static_cast<uint8_t>(FlashHiPeriod1Line()));
    MultiDeviceSyncConfig();
    return programmed;
}

int CImageSensorIMX503::StreamingTemperatureRead(uint32_t* code) {
    constexpr uint32_t kReadOption = 1;
    const auto address = RegisterAddressBytes(reg::kTemperature16);
    std::array<uint8_t, 2> bytes{};
    const int status =
        m_bus->ReadWithFlags(m_i2cAddress, address.data(), address.size(), bytes.data(),
                             bytes.size(), kReadOption, CIOController::kWaitForever);
    // The high byte comes first: 0x12, 0x34 gives 0x1234. On a failed read *code is left as it
    // was.
    if (status == 0) {
        *code = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
    }
    return status;
}

// ---- Link rate ----------------------------------------------------------------------------

int CImageSensorIMX503::MipiFreqConfigSet(uint16_t index) {
    // 0xFFFF switches the link-rate control off.
    return LinkRateSet(index == 0xFFFF ? -1 : int32_t{index});
}

// ---- Streaming ----------------------------------------------------------------------------

int CImageSensorIMX503::StreamingStop() {
    // Done before the base class stops the stream, because SplitPDEnable adds the config's disable
    // list only while m_streaming is set.
    if (m_splitPDOn) {
        SplitPDEnable(false);
    }
    return CImageSensorIMX403::StreamingStop();
}

void CImageSensorIMX503::PDAFInfoGet(int config, PDAF::Sensor* sensor) const {
    CImageSensor::PDAFInfoGet(config, sensor);
    if (!ValidRow(config)) {
        return;
    }
    // An invalid config has returned above with the base class values alone; the phase-pixel data
    // and the window are filled in only for a valid row.
    m_phasePixels.Fill(*sensor);
    const imx503::sRow& row = Row(config);
    const imx503::sCrop& crop = imx503::kCrops[static_cast<size_t>(config)];
    // The window is given in unbinned sensor pixels, so the output size and crop are multiplied
    // back up: with bin 1 the scale is 2, and a width of 2112 covers 4224 columns.
    const int32_t scale = row.bin + 1;
    sensor->windowX = crop.firstColumn + scale * crop.cropX;
    sensor->windowY = crop.firstRow + scale * crop.cropY;
    sensor->windowWidth = scale * row.width;
    sensor->windowHeight = scale * row.height / (row.sifr ? 2 : 1);
    sensor->binningX = scale;
    sensor->binningY = scale;
}

void CImageSensorIMX503::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    // kNoLscRevision is excluded first, so that a module without a revision gets the smaller grid.
    // Each size is four bytes per grid point: 17 * 13 * 4 = 884 and 15 * 11 * 4 = 660.
    const bool second = m_moduleInfo.lscRevision != sCImageSensorModuleInfo::kNoLscRevision &&
                        m_moduleInfo.lscRevision >= 2;
    *columns = second ? 17 : 15;
    *rows = second ? 13 : 11;
    *size = second ? 884 : 660;
}

void CImageSensorIMX503::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    PerModuleLSCInfoGet(&columns, &rows, &size);
    // The grid positions are copied only if both pointers are given. The caller's arrays must hold
    // the larger grid, 17 columns and 13 rows, unless it has asked PerModuleLSCInfoGet for the
    // size.
    if (x != nullptr && y != nullptr) {
        const bool second = columns == 17;
        std::span<const float> xs = second ? std::span<const float>(imx503::kLscColumns2)
                                           : std::span<const float>(imx503::kLscColumns1);
        std::span<const float> ys = second ? std::span<const float>(imx503::kLscRows2)
                                           : std::span<const float>(imx503::kLscRows1);
        std::copy(xs.begin(), xs.end(), x);
        std::copy(ys.begin(), ys.end(), y);
    }
    // The shading table comes from the module's calibration records; without them it is invalid.
    if (m_recordCalibration && table != nullptr) {
        *valid = m_recordCalibration->GetLSC({table, size}) ? 1 : 0;
        return;
    }
    // The positions are already filled in above, so the base class gets null for them and deals
    // with the table and its valid flag.
    CImageSensor::PerModuleLSCGet(valid, table, nullptr, nullptr);
}

// ---- Test patterns ------------------------------------------------------------------------

int CImageSensorIMX503::TestPatternSet(uint32_t pattern, bool enable) {
    if (pattern < 10) {
        return CImageSensorIMX403::TestPatternSet(pattern, enable);
    }
    // Remembered for patterns from 10 up, and also when the call switches the pattern off.
    m_testPattern = pattern;
    if (!enable) {
        // Switching off clears both modes, sets the mark again and returns the levels from 0x3FF
        // to 0x200.
        RegOneWordUpdate(reg::kPattern503Mode1, 0);
        RegOneWordUpdate(reg::kPattern503Mode2, 0);
        RegOneByteUpdate(reg::kSplitPdMark, 1);
        RegOneWordUpdate(reg::kPattern503Level1, 0x200);
        RegOneWordUpdate(reg::kPattern503Level2, 0x200);
        return 0;
    }
    RegOneByteUpdate(reg::kSplitPdMark, m_splitPDOn && m_splitPD.enableMark ? 1 : 0);
    RegOneWordUpdate(reg::kPattern503Level1, 0x3FF);
    RegOneWordUpdate(reg::kPattern503Level2, 0x3FF);
    // Loads both sets of four colour values before setting the modes to 1, so the pattern starts
    // with its values in place. The values are on a 10-bit scale, where 1023 is the maximum.
    const auto colours = [this](std::array<uint16_t, 4> values) {
        for (size_t i = 0; i < values.size(); i++) {
            RegOneWordUpdate(reg::kPattern503Colours1[i], values[i]);
        }
        for (size_t i = 0; i < values.size(); i++) {
            RegOneWordUpdate(reg::kPattern503Colours2[i], values[i]);
        }
        RegOneWordUpdate(reg::kPattern503Mode1, 1);
        RegOneWordUpdate(reg::kPattern503Mode2, 1);
    };
    int status = 0;
    switch (pattern) {
    case 10:
        status = sendSensorConfig(imx503::kTestPattern);
        // Written after the list so that the mark ends up on, whatever was set before the switch.
        // This pattern is the only one here that can return a failure status.
        RegOneByteUpdate(reg::kSplitPdMark, 1);
        break;
    case 11:
        RegOneWordUpdate(reg::kPattern503Mode1, 2);
        RegOneWordUpdate(reg::kPattern503Mode2, 2);
        break;
    case 12:
        colours({512, 512, 512, 512});
        break;
    case 13:
        colours({1023, 0, 0, 0});
        break;
    case 14:
        colours({0, 1023, 0, 1023});
        break;
    case 15:
        colours({0, 0, 1023, 0});
        break;
    case 16:
        RegOneWordUpdate(reg::kPattern503Mode1, 0x100);
        RegOneWordUpdate(reg::kPattern503Mode2, 0x100);
        break;
    default:
        break;
    }
    return status;
}

// ---- Host overrides -----------------------------------------------------------------------

uint64_t CImageSensorIMX503::SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) {
    // Only prints the sizes. The argument decides whether the config has split PD; the region used
    // is the one now in m_splitPD, whose derived sizes are recomputed along the way.
    if (code == kSplitPDSizesCommand) {
        if (ValidRow(static_cast<int>(a))) {
            GetSplitPDSize(static_cast<int>(a), true);
        }
        return 0;
    }
    if (code != kOverrideCommand) {
        return CImageSensorIMX403::SpecialFn(code, a, b, c);
    }
    struct sRecord {
        uint32_t reg;
        uint32_t value;
        uint32_t unused;
    };
    // The host passes the first byte and one past the last. The order end <= start is tested
    // before the window check, so b - a doesn't wrap there.
    const auto* start = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(a));
    const auto* end = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(b));
    // The records are the host's: a range that leaves its window is refused like an empty one,
    // and the list installed before stays.
    if (start == nullptr || end <= start || !CMMU::InHostWindow(a, b - a)) {
        KFX_ERROR("invalid override data! %llx %d\n", static_cast<unsigned long long>(a),
                  static_cast<int>(b - a));
        return 0;
    }
    // Records are 12 bytes each, and a partial one at the end is dropped: 30 bytes hold two.
    // Anything beyond kMaxOverrides is ignored.
    const size_t records =
        std::min(static_cast<size_t>(end - start) / sizeof(sRecord), kMaxOverrides);
    m_overrides = HeapArray<sSensorRegister>(records);
    // The count is cleared before the copy and the loop tests the array, so a failed allocation
    // leaves an empty list rather than the old count.
    m_overrideCount = 0;
    for (size_t i = 0; i < records && m_overrides.data() != nullptr; i++) {
        sRecord record;
        // Copied out because the host's data need not be aligned for a 32-bit read.
        std::memcpy(&record, start + i * sizeof(sRecord), sizeof(record));
        // A register number of 0 ends the list early.
        if (record.reg == 0) {
            break;
        }
        // Only the low 16 bits of the register and the low 8 of the value are kept. Nothing is
        // sent here; InitSettingsSet applies the list the next time it runs.
        m_overrides.data()[m_overrideCount++] = {static_cast<uint16_t>(record.reg),
                                                 static_cast<uint8_t>(record.value)};
    }
    CLogger::Print("IMX503 overwrite cmds [%d]\n", static_cast<int>(m_overrideCount));
    return 0;
}

// ---- Readout window and quiet time --------------------------------------------------------

void CImageSensorIMX503::BurstQueue(uint16_t reg, std::span<const uint8_t> bytes) {
    const auto address = RegisterAddressBytes(reg);
    // One queued write covers consecutive registers starting at reg. The callers follow it with
    // TriggerInBlanking.
    m_bus->EnqueueWrite(m_i2cAddress, address.data(), address.size(), bytes.data(), bytes.size(),
                        kWait);
    // The log gets one entry per byte, each under its own register address, as if the bytes had
    // been written singly.
    for (size_t i = 0; i < bytes.size(); i++) {
        EventLog(kSensorEventI2CWrite, static_cast<uint16_t>(reg + i), bytes[i]);
    }
}

// Sets the rows to read, either a window given by the caller or the full area of the current
// config, and then adapts the quiet time. A window request in a binned config is accepted with 0
// and changes nothing.
int CImageSensorIMX503::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t rows, bool flag) {
    const int config = CurrentIndex();
    const sCImageSensorConfig& entry = CurrentConfig();
    const bool binned = entry.IsBinned();
    if (window && binned) {
        return 0;
    }
    uint32_t start;
    uint32_t end;
    uint32_t height;
    if (window) {
        // The window grows to a grid of 16 rows: the start rounds down, and the end goes up to the
        // next row that is 7 modulo 16. Rows 100 to 1000 become 96 to 1015.
        start = firstRow & 0xFFF0u;
        end = ((lastRow + 8u) & 0x1FFF0u) | 7u;
        height = rows;
    } else {
        // Two sensor rows make one output row in a binned config, so the readout spans twice the
        // height.
        const uint32_t count = binned ? 2u * entry.height : FrameHeight(config);
        const uint32_t y = entry.readoutOffsetY;
        start = y & 0xFFF0u;
        // With y = 20 and 3000 rows unbinned, start is 16 and end is (3027 & ~15) | 7 = 3031.
        // Config 19 takes its exact last row instead.
        end = config == 19 ? y + count - 1 : (((y + count + 7) & ~15u) | 7u);
        // The start lost the low four bits of y, so they go to the sub-row register, halved when
        // binned: y = 20 gives 4, or 2 binned.
        const uint32_t fine = binned ? (y & 0xF) / 2 : y & 0xF;
        height = binned ? entry.height : count;
        OneWordUpdateQueue(reg::kReadoutSubRow, static_cast<uint16_t>(fine));
        // Kept as the reference against which ComputeQuietTime measures a later window.
        m_fullWindowRows = end - start + 1;
    }
    if (start == m_lastReadoutStart && end == m_lastReadoutEnd) {
        return 0;
    }
    OneWordUpdateQueue(reg::kOutputHeight, static_cast<uint16_t>(height));
    // Holds start and end twice, high byte first. A window sends only the first four bytes, the
    // full area all eight.
    const uint8_t bytes[8] = {static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                              static_cast<uint8_t>(end >> 8),   static_cast<uint8_t>(end),
                              static_cast<uint8_t>(start >> 8), static_cast<uint8_t>(start),
                              static_cast<uint8_t>(end >> 8),   static_cast<uint8_t>(end)};
    if (window) {
        BurstQueue(reg::kWindowStart, {bytes, 4});
    } else {
        BurstQueue(reg::kReadoutStart, bytes);
    }
    int status = TriggerInBlanking(kSensorUpdateOther);
    // Must be stored before the call below: ComputeQuietTime reads it for binned configs, and
    // UpdateSifrQuietTime uses it again later.
    m_windowRows = end - start + 1;
    ComputeQuietTime(m_windowRows, flag);
    status = FirstFailure({status, TriggerInBlanking(kSensorUpdateOther)});
    m_lastReadoutStart = static_cast<uint16_t>(start);
    m_lastReadoutEnd = static_cast<uint16_t>(end);
    return status;
}

// Works out four line numbers from the rows read and the rows cut, and sends them as two bursts.
// The row count must not exceed m_fullWindowRows, since the difference is unsigned. The flag is
// ignored and the result is always 0.
uint32_t CImageSensorIMX503::ComputeQuietTime(uint32_t lines, bool) {
    if (m_bus->IsDummy()) {
        return 0;
    }
    const uint32_t w = m_fullWindowRows;
    const uint32_t d = w - lines;
    uint32_t modes = 0;
    BinningModeSupportGet(CurrentIndex(), &modes);
    uint32_t g;
    uint32_t e;
    double f;
    double h;
    if (modes != 0) {
        // With 3016 full rows and a window of 2016, d is 1000, so g is 250 and h is (500 + 2016) /
        // 2 = 1258. The last value sent is then 176 + 1258 = 1434.
        g = w - m_windowRows > 401 ? d / 4 : 4;
        e = 204;
        f = 176;
        h = (d / 2.0 + lines) / 2.0;
    } else {
        // The same window unbinned gives g = 508 and h = 2516, so the last value is 256 + 2516 =
        // 2772. With 401 or fewer rows cut, g stays at 4.
        g = d > 401 ? d / 2 + 8 : 4;
        e = 212;
        f = 256;
        h = d / 2.0 + lines;
    }
    const auto put3 = [](uint8_t* at, uint32_t value) {
        at[0] = static_cast<uint8_t>(value >> 16);
        at[1] = static_cast<uint8_t>(value >> 8);
        at[2] = static_cast<uint8_t>(value);
    };
    // Each burst is seven bytes: a 24-bit value, a zero byte and another 24-bit value, high byte
    // first. The second burst begins at index 7.
    std::array<uint8_t, 14> bursts{};
    uint16_t first = reg::kQuietBurst1;
    uint16_t second = reg::kQuietBurst2;
    if (IsSifrOnGet(CurrentIndex()) && m_sifrSkipRatio != 0) {
        // With SIFR on and a nonzero skip ratio, the line numbers count from the second frame
        // length and go to a different pair of registers.
        const uint32_t q = m_secondFrameLength;
        put3(&bursts[0], q + 4);
        put3(&bursts[4], q + e);
        put3(&bursts[7], q + g);
        put3(&bursts[11], q + lines + d / 2 + 256);
        first = reg::kQuietBurst1Sifr;
        second = reg::kQuietBurst2Sifr;
    } else {
        put3(&bursts[0], 4);
        // The value is 204 or 212 and fits in one byte, so the two bytes above it keep their
        // zeros.
        bursts[6] = static_cast<uint8_t>(e);
        put3(&bursts[7], g);
        put3(&bursts[11], static_cast<uint32_t>(std::lround(f + h)));
    }
    m_quietBursts = bursts;
    // Each burst is queued and triggered by itself, the first before the second.
    BurstQueue(first, {bursts.data(), 7});
    TriggerInBlanking(kSensorUpdateOther);
    BurstQueue(second, {bursts.data() + 7, 7});
    TriggerInBlanking(kSensorUpdateOther);
    return 0;
}

void CImageSensorIMX503::UpdateSifrQuietTime() {
    // Repeats the calculation for the unchanged window, so that a new skip ratio or second frame
    // length reaches the registers.
    ComputeQuietTime(m_windowRows, false);
}

// ---- Split phase detection ----------------------------------------------------------------

bool CImageSensorIMX503::ConfigSplitPDSupported(int config) const {
    // A negative config counts as supported and never reaches the table lookup.
    return config < 0 || imx503::HasSplitPD(static_cast<size_t>(config));
}

// Aligns the requested region and stores it in m_splitPD; the registers follow at the next
// SplitPDEnable. The width must be at least the alignment and the height nonzero, as the
// arithmetic is unsigned. Returns the data size, or 0 for a config without split PD.
uint32_t CImageSensorIMX503::SplitPDCfgUpdate(int config, uint32_t x, uint32_t y, uint32_t width,
                                              uint32_t height) {
    if (!ValidRow(config) || !imx503::HasSplitPD(static_cast<size_t>(config))) {
        m_splitPD.configured = false;
        return 0;
    }
    const bool binned = Row(config).bin != 0;
    const uint32_t a = binned ? 8 : 16;
    m_splitPD.scale = binned ? 1 : 2;
    m_splitPD.scaleShift = binned ? 1 : 2;
    // The region starts on an even row and ends on an odd one, so it holds whole row pairs: y = 3
    // with 3000 rows becomes 4 to 3001.
    const uint32_t y0 = y + (y & 1);
    uint32_t y1 = y + height - 1;
    if ((y1 & 1) == 0) {
        y1--;
    }
    const uint32_t x0 = RoundUp(x, a);
    // Ends the region just below a multiple of the alignment and inside the request. Unbinned, x =
    // 10 with width 4000 gives x0 = 16 and x1 = 3994 | 15 = 3999.
    const uint32_t x1 = (x + width - a) | (a - 1);
    m_splitPD.x0 = x0;
    m_splitPD.y0 = y0;
    m_splitPD.x1 = x1;
    m_splitPD.y1 = y1;
    const uint32_t size = GetSplitPDSize(config, false);
    m_splitPD.configured = true;
    const std::array<uint32_t, 4> roi = {x0, y0, x1, y1};
    // Only a changed region is marked for sending, which keeps later switches of split PD short.
    if (roi != m_appliedRoi) {
        m_appliedRoi = roi;
        m_roiDirty = true;
    }
    return size;
}

// Derives the output size from the region in m_splitPD and stores the intermediate results there,
// even for a call that only wants them printed. The config serves as a check and a label; its own
// dimensions are not read.
uint32_t CImageSensorIMX503::GetSplitPDSize(int config, bool print) {
    if (!ValidRow(config) || !imx503::HasSplitPD(static_cast<size_t>(config))) {
        return 0;
    }
    sSplitPDConfig& s = m_splitPD;
    s.packetSize = kPacketSize;
    // A scaleShift of 2 divides the columns by 8, a shift of 1 by 4. The default region of 4224 by
    // 3176 gives 528 by 1588.
    s.width = (s.x1 - s.x0 + 1) / (2u * (1u << s.scaleShift));
    s.height = (s.y1 - s.y0 + 1) / 2;
    const uint32_t bits = s.raw10 ? 10 : 12;
    // 528 pixels of 12 bits take 792 bytes, padded to 832, the next multiple of 64.
    s.lineBytes = (s.width * bits + 7) / 8;
    s.paddedLineBytes = RoundUp(s.lineBytes, 64);
    s.interleaveRate = static_cast<uint16_t>(s.paddedLineBytes);
    // Two padded lines per row: 2 * 832 * 1588 = 2642432 bytes.
    const uint32_t interleaved = 2 * s.paddedLineBytes * s.height;
    const uint32_t packets = interleaved == 0 ? 0 : (interleaved + kPacketSize - 1) / kPacketSize;
    // Subtracting 1 before the modulo and adding it after makes an exact fit count as a full
    // packet of 384, not 0. In the example 6882 packets are needed and the last holds 128 bytes.
    const uint32_t last = interleaved == 0 ? 0 : (interleaved - 1) % kPacketSize + 1;
    const uint32_t lastPadded = RoundUp(last, 12);
    // The last packet is padded to a multiple of 12 and then of 16: 128, 132, 144. The total is
    // 6881 * 384 + 144 = 2642448 bytes.
    s.size = packets == 0 ? 0 : (packets - 1) * kPacketSize + RoundUp(lastPadded, 16);
    if (print) {
        CLogger::Print("%s GetSplitPDSize cfg %d enabled %d\n", Name(), config, m_splitPDOn);
        CLogger::Print("   Luminance ROI {%d %d, %d %d} width %d\n", static_cast<int>(s.x0),
                       static_cast<int>(s.y0), static_cast<int>(s.x1), static_cast<int>(s.y1),
                       static_cast<int>(s.width));
        CLogger::Print("   Luminance H-scaling factor %d\n", 1 << s.scaleShift);
        CLogger::Print("   Luminance Pixel format %s\n", s.raw10 ? "RAW10" : "RAW12");
        CLogger::Print("   Luminance Packet Size %d\n", static_cast<int>(kPacketSize));
        CLogger::Print("   Luminance Interleave Rate 0x%x\n\n", s.interleaveRate);
        CLogger::Print("   LuminanceWidth B %d\n", static_cast<int>(s.lineBytes));
        CLogger::Print("   LuminanceWidthPadded B %d\n", static_cast<int>(s.paddedLineBytes));
        CLogger::Print("   Size of Interleaved Luminance %d\n", static_cast<int>(interleaved));
        CLogger::Print("   NumberofPackets %d\n", static_cast<int>(packets));
        CLogger::Print("   Last Packet Size %d\n", static_cast<int>(last));
        CLogger::Print("   Last Packet Size Padded %d\n", static_cast<int>(lastPadded));
        CLogger::Print("   Tarpon Rx Output w/o hdr = %d\n", static_cast<int>(s.size));
        CLogger::Print("   GetSplitPDSize w/o hdr = %d\n", static_cast<int>(s.size));
        // The 16 header bytes per packet appear only in this line; the returned size leaves them
        // out.
        CLogger::Print("   Sif_InterleavedYlYrSize w hdr = %d\n",
                       static_cast<int>(s.size + 16 * packets));
    }
    return s.size;
}

void CImageSensorIMX503::SplitPDLineLenSet(int config) {
    if (!ValidRow(config)) {
        return;
    }
    if (!imx503::HasSplitPD(static_cast<size_t>(config))) {
        CLogger::Print("%s SplitPDLineLenSet: Cannot set line length\n", Name());
        return;
    }
    std::array<uint8_t, 2> search{};
    const sRegSearchEntry entries[] = {{0x015A, 0}, {0x015B, 0}};
    // The line length is taken from the config's own enable list, where 0x015A holds the high byte
    // and 0x015B the low one. A result of 0 means it wasn't found.
    RegisterListSearch(entries, imx503::_sSplitPDEnableCfgIMX503_Ptrs[static_cast<size_t>(config)],
                       search, true);
    const uint16_t found = static_cast<uint16_t>(search[0] << 8 | search[1]);
    if (found != 0) {
        m_splitPDLineLength = found;
        return;
    }
    KFX_WARN("WRN: %s: SPD line length not found in config %d", Name(), config);
    // The stored length is halved wherever it is applied, so twice the row's normal length leaves
    // the line time unchanged.
    m_splitPDLineLength = static_cast<uint16_t>(2 * Row(config).lineLength);
}

// Builds one register list in a local buffer, replaces the region and format values with those in
// m_splitPD, and queues it. The region and line length must have been set for the current config
// before, which ConfigUpdate does through StreamInfoSet.
int CImageSensorIMX503::SplitPDEnable(bool on) {
    const int config = CurrentIndex();
    if (!imx503::HasSplitPD(static_cast<size_t>(config))) {
        m_splitPD.configured = false;
        CLogger::Print("%s SplitPDEnable:Cannot turn on split PD\n", Name());
        return 0;
    }
    m_splitPD.configured = true;
    m_splitPDOn = on;
    m_lumiOut = on;
    std::array<sSensorRegister, kSplitPDBuffer> buffer{};
    size_t count = 0;
    const auto append = [&](SensorRegisterList list) {
        for (const sSensorRegister& r : list) {
            // Entries beyond the buffer's capacity are dropped, so kSplitPDBuffer has to hold the
            // longest enable or disable list plus the 14 entries added here.
            if (count < buffer.size()) {
                buffer[count++] = r;
            }
        }
    };
    if (on) {
        append(imx503::_sSplitPDEnableCfgIMX503_Ptrs[static_cast<size_t>(config)]);
        LineLengthSet(static_cast<uint16_t>(m_splitPDLineLength / 2));
        static constexpr sSensorRegister kLumaOn[] = {{0x0254, 0x00}, {0x0169, 0x01}};
        append(kLumaOn);
    } else {
        // The config's disable list is needed only while frames are running; otherwise the
        // luminance registers and the normal line length are enough.
        if (m_streaming) {
            append(imx503::_sSplitPDDisableCfgIMX503_Ptrs[static_cast<size_t>(config)]);
        }
        LineLengthSet(Row(config).lineLength);
        static constexpr sSensorRegister kLumaOff[] = {{0x0254, 0x03}, {0x0169, 0x00}};
        append(kLumaOff);
    }
    // Marks where the region registers begin, so that they can be left off when the region hasn't
    // changed.
    const size_t listed = count;
    // The addresses matter here, not the values: each of these twelve entries is overwritten in
    // the loop below.
    static constexpr sSensorRegister kRegion[] = {{0x05B2, 0x0C}, {0x05B3, 0x80}, {0x02A4, 0x02},
                                                  {0x02A5, 0x02}, {0x0258, 0x00}, {0x0259, 0x00},
                                                  {0x025A, 0x00}, {0x025B, 0x00}, {0x025C, 0x10},
                                                  {0x025D, 0x7F}, {0x025E, 0x0C}, {0x025F, 0x67}};
    append(kRegion);

    const sSplitPDConfig& s = m_splitPD;
    const uint32_t frameHeight = FrameHeight(config);
    if (s.x0 >= Row(config).width || s.x1 >= Row(config).width || s.y0 >= frameHeight ||
        s.y1 >= frameHeight) {
        KFX_ERROR("invalid luminance ROI! {%d %d %d %d}\n", static_cast<int>(s.x0),
                  static_cast<int>(s.y0), static_cast<int>(s.x1), static_cast<int>(s.y1));
        CLogger::Print("       RAW config ROI  {%d %d %d %d} %d\n", Row(config).x, Row(config).y,
                       Row(config).width + Row(config).x, Row(config).height + Row(config).y,
                       Row(config).sifr);
    }
    // Walks the whole buffer, so a register from the config's own list is also replaced when its
    // address is among the cases. Others keep their table values.
    for (size_t i = 0; i < count; i++) {
        sSensorRegister& r = buffer[i];
        switch (r.address) {
        case 0xD60E:
            r.value = s.enableMark;
            break;
        case 0x0255:
            r.value = s.raw10;
            break;
        case 0x0258:
            r.value = static_cast<uint8_t>(s.x0 >> 8);
            break;
        case 0x0259:
            r.value = static_cast<uint8_t>(s.x0);
            break;
        case 0x025A:
            r.value = static_cast<uint8_t>(s.y0 >> 8);
            break;
        case 0x025B:
            r.value = static_cast<uint8_t>(s.y0);
            break;
        case 0x025C:
            r.value = static_cast<uint8_t>(s.x1 >> 8);
            break;
        case 0x025D:
            r.value = static_cast<uint8_t>(s.x1);
            break;
        case 0x025E:
            r.value = static_cast<uint8_t>(s.y1 >> 8);
            break;
        case 0x025F:
            r.value = static_cast<uint8_t>(s.y1);
            break;
        case 0x02A4:
            r.value = s.scaleShift;
            break;
        case 0x02A5:
            r.value = s.scale;
            break;
        case 0x05B2:
            r.value = static_cast<uint8_t>(s.paddedLineBytes >> 8);
            break;
        case 0x05B3:
            r.value = static_cast<uint8_t>(s.paddedLineBytes);
            break;
        default:
            break;
        }
    }
    // The region entries are last in the buffer, so sending only the first listed entries skips
    // them.
    const size_t sent = m_roiDirty ? count : listed;
    CLogger::Print("overwrite LUMINANCE setting: %ld roi {%d %d %d %d} %s\n",
                   static_cast<long>(sent), static_cast<int>(s.x0), static_cast<int>(s.y0),
                   Row(config).width, static_cast<int>(frameHeight), on ? "ON" : "OFF");
    m_roiDirty = false;
    sendSensorConfigQueued({buffer.data(), sent});
    return 0;
}

int CImageSensorIMX503::SplitPDLumiOutEnable(bool on) {
    // SplitPDEnable keeps m_lumiOut up to date as well, so a request for the present state writes
    // nothing.
    if (on == m_lumiOut) {
        return 0;
    }
    OneByteUpdateQueue(reg::kLuminanceOutput, on ? 0 : 3);
    const int status = TriggerInBlanking(kSensorUpdateOther);
    m_lumiOut = on;
    return status;
}

void CImageSensorIMX503::SplitPDLineTimeUpdate(bool on) {
    LineLengthSet(on ? static_cast<uint16_t>(m_splitPDLineLength / 2) : CurrentConfig().lineLength);
}

// Stores a new region, with the height limited to the frame. The registers change only when
// SplitPDEnable next runs and finds m_roiDirty set.
int CImageSensorIMX503::SplitPDCropSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    const int config = CurrentIndex();
    const uint32_t limited = std::min<uint32_t>(height, FrameHeight(config));
    SplitPDCfgUpdate(config, x, y, width, limited);
    return 0;
}

// Estimates the exposure time lost to the longer lines of split PD, as a count in the units of the
// line length. The argument is only checked; the dimensions come from the current config.
uint32_t CImageSensorIMX503::GetCITLossForSPD(int config) const {
    if (!ValidRow(config) || !imx503::HasSplitPD(static_cast<size_t>(config))) {
        return 0;
    }
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint32_t rows = entry.binH != 0 ? 2u * entry.height : FrameHeight(CurrentIndex());
    const uint32_t y = entry.readoutOffsetY;
    const uint32_t d = entry.binW != 0 && entry.binH != 0 ? 96 : 112;
    const uint32_t h = m_splitPDLineLength;
    const uint32_t l = entry.lineLength;
    // If the normal line already lasts at least half the split-PD length, there is nothing to
    // lose.
    if (l >= h / 2) {
        return 0;
    }
    // With 3000 unbinned rows and y = 20, n is 3024 + 8 - 16 + 112 = 3128 lines. For h = 10000 and
    // l = 4000 the result is 3128 * 5000 - 3160 * 4000 = 3000000.
    const uint32_t n = ((rows + y + 7) & 0xFFF0) + 8 - (y & 0xFFF0) + d;
    return n * h / 2 - (n + 32) * l;
}

// ---- Flash strobe timing ------------------------------------------------------------------

int CImageSensorIMX503::FlashOutRequest(bool on) {
    if (on) {
        TripleBytesUpdateQueue(reg::kFlash503Delay, 0);
        // The pulse lasts 1.2 times the requested number of frames, counted in lines: 3000 lines
        // and 2 frames give about 7200. Switching off leaves delay and width alone.
        TripleBytesUpdateQueue(
            reg::kFlash503Width,
            static_cast<uint32_t>(static_cast<float>(m_frameLength) * 1.2f *
                                  static_cast<float>(CStrobeDriver::strobe_hi_period_frames)));
    }
    OneByteUpdateQueue(reg::kFlashEnable, on);
    OneByteUpdateQueue(reg::kFlashTrigger, on);
    return TriggerNow();
}

int CImageSensorIMX503::FlashOutPulseConfig(float delayUs, float widthUs) {
    // Both times are divided by the line time, so without a positive one nothing is queued and 1
    // is returned.
    if (m_lineTime <= 0) {
        return 1;
    }
    const float widthLines = widthUs / m_lineTime;
    // The width is a multiple of 4 lines and at least 4: 103.7 lines become 100. The cap of
    // 16777215 is the largest value that fits the three register bytes.
    const uint32_t width =
        widthLines < 4.0f ? 4u : static_cast<uint32_t>(std::min(widthLines, 16777215.0f)) & ~3u;
    TripleBytesUpdateQueue(reg::kFlash503PulseWidth, width);
    const float delayLines = std::clamp(delayUs / m_lineTime, 0.0f, 16777215.0f);
    const uint32_t delay = static_cast<uint32_t>(delayLines);
    if (delay >= m_frameLength) {
        KFX_ERROR("%s: Delay time too long %d > %d", Name(), static_cast<int>(delay),
                  static_cast<int>(m_frameLength));
    }
    OneByteUpdateQueue(reg::kFlashEnable, 1);
    // The mask keeps 22 bits and rounds down to a multiple of 4, so a delay of 103 lines is
    // written as 100.
    TripleBytesUpdateQueue(reg::kFlash503Delay, delay & 0x3FFFFC);
    OneByteUpdateQueue(reg::kFlashTrigger, 1);
    return TriggerNow();
}
