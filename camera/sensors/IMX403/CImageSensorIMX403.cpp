/*
 * Brings up an IMX403 or a sibling described by its own model row, then keeps its link, readout
 * window, flash, thumbnails and temperature in step with the chosen configuration. Attach probes
 * the chip and builds the driver; ConfigSet then adopts the timing, sends the register lists
 * through InitSettingsSet, which ends in LinkSettingsProgram, and lays the readout window and
 * thumbnails on top. The link fields are shared: LinkRateSet fills them, and LinkSettingsProgram
 * writes them out at the next register load. ReadOutSizeSet likewise only raises a flag for the
 * quiet times, which UpdateQuietTime later computes and queues. Status results are 0 for success.
 */
#include "camera/sensors/IMX403/CImageSensorIMX403.h"

#include <algorithm>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CNVMParserU47V1.h"
#include "camera/drivers/NVMParser/CNVMParserV7.h"
#include "camera/sensors/IMX403/CImageSensorIMX403K471.h"
#include "camera/sensors/data/imx403_settings.h"
#include "camera/sensors/data/lsc_grid.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

namespace reg = imx343_family::reg;

}  // namespace

CImageSensor* CImageSensorIMX403::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    return Attach(bus, name, parent, moduleData, channel, imx403::kModel);
}

// Filters on the module data before touching the bus, probes the chip at the row's address, then
// picks the class to build. The rails filled in by the probe go on to Adopt together with the new
// driver.
CImageSensor* CImageSensorIMX403::Attach(CSMBusController* bus, const char* name, CObject* parent,
                                         const sSensorModuleDeviceData* moduleData,
                                         uint64_t channel, const imx343_family::sModel& model) {
    // Null module data or a sensor id of 0 names no particular sensor, so the probe still runs.
    // Only a nonzero id that differs from the row's chip id ends the attempt here.
    if (moduleData != nullptr && moduleData->sensorId != 0 &&
        moduleData->sensorId != model.chipId) {
        return nullptr;
    }
    sPowerRailInfo rails{};
    if (!ChipProbe(bus, channel, model.chipId, rails, model.busAddress)) {
        return nullptr;
    }
    // The IMX403 itself has a variant of its own on the K471 boards.
    const uint32_t board = Platform();
    // The test compares the row's address, not its chip id, so a sibling row is never given the
    // K471 class, whatever its id. The K471 class takes no row here because its constructor
    // supplies one.
    CImageSensorIMX403* sensor =
        &model == &imx403::kModel && CImageSensorIMX403K471::IsK471Board(board)
            ? new CImageSensorIMX403K471(name, parent, bus, moduleData)
            : new CImageSensorIMX403(name, parent, bus, moduleData, model);
    return Adopt(sensor, channel, rails);
}

CImageSensorIMX403::CImageSensorIMX403(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX403(name, parent, bus, moduleData, imx403::kModel) {}

CImageSensorIMX403::CImageSensorIMX403(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx343_family::sModel& model)
    : CImageSensorIMX343(name, parent, bus, moduleData, model) {}

// Chooses the calibration parsers from the module image, so the image must already be in m_data
// and m_recordLayout must be settled. The shading methods below depend on what is set here.
void CImageSensorIMX403::ModuleCalibrationLoad() {
    // The U47 project's older image has a parser of its own and no records; any other image is
    // offered to the record parser and read by the sixth fixed layout's.
    if (IsU47Image()) {
        // Dropping the records matters because PerModuleLSCInfoGet takes their shading revision
        // whenever they are present.
        m_recordCalibration.reset();
        FixedCalibrationSet(new CNVMParserU47V1(ModuleMemory()));
    } else {
        // Byte 2 of the image decides whether the records are read: 0 to 2 are offered to the
        // record parser, while 3 and above leave no records and rely on the fixed parser alone.
        if (m_data[2] <= 2) {
            RecordCalibrationLoad(static_cast<uint16_t>(IDGet()));
        } else {
            m_recordCalibration.reset();
        }
        FixedCalibrationSet(new CNVMParserV6(ModuleMemory()));
    }
    if (m_recordLayout) {
        ModuleInfoGet_New();
    } else {
        ModuleInfoGet_Old();
    }
    m_pixFreqCount = 1;
}

// Picks one of two grids. A fixed layout gives the smaller one; a record layout without parsed
// records gives the larger; with records, the shading revision decides, and a failed revision
// query falls back to the smaller.
void CImageSensorIMX403::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows,
                                             uint16_t* size) const {
    uint8_t revision = 0;
    // Only the low five bits of the revision count: 0x22 gives 2 and selects the larger grid, 0x21
    // gives 1 and keeps the smaller. The larger table's 884 bytes are 17 x 13 = 221 points of 4
    // bytes.
    const bool later =
        m_recordLayout &&
        (!m_recordCalibration ||
         (m_recordCalibration->GetLSCRevision(&revision) == kCalOk && (revision & 0x1F) > 1));
    *columns = later ? lsc_grid::kColumns17.size() : lsc_grid::kColumns15.size();
    *rows = later ? lsc_grid::kRows13.size() : lsc_grid::kRows11.size();
    *size = later ? 884 : CNVMParserV1::kShadingTableLength;
}

// Asks PerModuleLSCInfoGet for the grid first, so the axes and the table length agree with what a
// caller learns from that method. The table buffer must hold the size reported there.
void CImageSensorIMX403::PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) {
    uint8_t columns = 0;
    uint8_t rows = 0;
    uint16_t size = 0;
    PerModuleLSCInfoGet(&columns, &rows, &size);
    // The axes are optional but go together: if either pointer is null, neither is written. The
    // buffers need room for the larger grid, 17 floats in x and 13 in y, unless the caller has
    // asked for the size beforehand.
    if (x != nullptr && y != nullptr) {
        const bool later = columns == lsc_grid::kColumns17.size();
        if (later) {
            std::ranges::copy(lsc_grid::kColumns17, x);
            std::ranges::copy(lsc_grid::kRows13, y);
        } else {
            std::ranges::copy(lsc_grid::kColumns15, x);
            std::ranges::copy(lsc_grid::kRows11, y);
        }
    }
    // A fixed layout has still filled in the axes above, but its table is marked as not valid.
    if (!m_recordLayout) {
        *valid = 0;
        return;
    }
    if (table != nullptr && (m_recordCalibration || m_fixedCalibration != nullptr)) {
        *valid = ParsedLSC({table, size}) ? 1 : 0;
    }
}

// Resets the chip, sends the common and the chosen register lists for its silicon, then programs
// the link. The result covers the lists and the register reads of LinkSettingsProgram; the single
// register writes do not enter it.
int CImageSensorIMX403::InitSettingsSet(uint32_t list) {
    Reset();
    const imx343_family::sSettingLists& lists = m_model.settings;
    if (list >= lists.secondKz.size()) {
        return 1;
    }
    // The module code is stored high byte first at a place that depends on the layout, so bytes
    // 0x12 and 0x34 read as 0x1234. It is used only in the log line.
    const uint16_t build = m_recordLayout ? static_cast<uint16_t>(m_data[37] << 8 | m_data[38])
                                          : static_cast<uint16_t>(m_data[4] << 8 | m_data[5]);
    int sent;
    if (m_sensorRevision >= 2) {
        const bool kj = m_fabId == 3;
        const std::span<const SensorRegisterList> table = kj ? lists.secondKj : lists.secondKz;
        const uint32_t version = lists.secondVersion;
        if (list >= table.size()) {
            return 1;
        }
        // The version is packed one byte per part, so 0x010203 prints as 1.2.3.
        CLogger::Print(kj ? "IMX%x ES2 KJ Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n"
                          : "IMX%x ES2 KZ Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n",
                       IDGet(), build, version >> 16, (version >> 8) & 0xFF, version & 0xFF,
                       static_cast<int>(list));
        // The last entry of the table is the list common to all configurations and has to precede
        // the chosen one. The braced arguments are evaluated left to right, and both lists are
        // sent even if the first fails; the earliest failure is what gets reported.
        sent = FirstFailure({sendSensorConfig(table.back()), sendSensorConfig(table[list])});
    } else {
        const uint32_t version = lists.firstVersion;
        if (list >= lists.first.size()) {
            return 1;
        }
        sent = sendSensorConfig(lists.firstCommonA);
        CLogger::Print("IMX%x Sensor C%04X Config FW Ver: %x.%x.%x, Cfg#: %d\n", IDGet(), build,
                       version >> 16, (version >> 8) & 0xFF, version & 0xFF,
                       static_cast<int>(list));
        // The first common list has already gone out above, so its status is carried in front to
        // keep the failures in sending order.
        sent = FirstFailure(
            {sent, sendSensorConfig(lists.firstCommonB), sendSensorConfig(lists.first[list])});
    }

    // These writes follow the lists so that they replace whatever a list may have put in the same
    // registers.
    RegOneByteUpdate(reg::kLinkEqualiserA, 0x02);
    RegOneByteUpdate(reg::kLinkEqualiserB, 0x02);
    return FirstFailure({sent, LinkSettingsProgram()});
}

// Writes the link state kept by LinkRateSet, or defaults where nothing has been set, then reads
// back the geometry that the register lists left in the chip. It therefore has to run after the
// lists.
int CImageSensorIMX403::LinkSettingsProgram() {
    const uint8_t trigger = m_frequencyTrigger == kNotSet ? 1 : m_frequencyTrigger;
    if (m_model.linkTriggerWord) {
        // Multiplying by 0x0101 repeats the trigger in both bytes of the word: 1 becomes 0x0101.
        RegOneWordUpdate(reg::kLinkRateApply, static_cast<uint16_t>(0x0101 * trigger));
    } else {
        RegOneByteUpdate(reg::kLinkRateApply, trigger);
    }
    const uint8_t alpm = m_alpmControl == kNotSet ? 1 : m_alpmControl;
    RegOneByteUpdate(reg::kAlpmControl, alpm);
    // With ALPM at 0 no rate word is written and the one in the chip stands. Otherwise a kept
    // override wins, then a valid index into the rates, then the first rate, so the array in use
    // must hold at least one entry.
    if (alpm != 0) {
        const std::span<const uint16_t> rates = LinkRates();
        const uint32_t word =
            m_linkRateOverride != 0
                ? m_linkRateOverride
                : (m_linkRateIndex >= 0 && static_cast<size_t>(m_linkRateIndex) < rates.size()
                       ? rates[static_cast<size_t>(m_linkRateIndex)]
                       : rates[0]);
        RegOneWordUpdate(reg::kLinkRate, static_cast<uint16_t>(word));
    }
    uint32_t end = 0;
    uint32_t start = 0;
    const int read =
        FirstFailure({RegRead(reg::kSecondFrameLength, 3, &m_secondFrameLength),
                      RegRead(reg::kReadoutEnd, 2, &end), RegRead(reg::kReadoutStart, 2, &start)});
    // Both ends belong to the window, hence the added 1: rows 0 to 3031 are 3032 rows. An end
    // before the start gives 0 instead of wrapping the unsigned difference.
    m_readoutRows = end >= start ? end - start + 1 : 0;
    SetHSOutputReg(m_hsOutputLevel);
    RegOneByteUpdate(reg::kOutputTrim, 0);
    return read;
}

// Adopts a configuration's timing in the driver without sending its register lists. ConfigSet
// calls it before the lists, so that LinkSettingsProgram already finds the first agile array
// selected.
int CImageSensorIMX403::ConfigUpdate(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    TimingAdopt(config);
    CurrAgileFreqArraySet(0, nullptr, 0);
    m_flashClock = FlashTimingClockFromWord(CurrentConfig().clockWord);
    // Frame time is line time multiplied by frame length: 10 uS and 3000 lines print as 30000 uS.
    CLogger::Print("%s Sensor Clock: %lld line time %f uS, frame time %f uS\n", Name(),
                   static_cast<long long>(m_flashClock), static_cast<double>(m_lineTime),
                   static_cast<double>(m_lineTime * static_cast<float>(m_frameLength)));
    ConfigTrackingRestart(config);
    return 0;
}

// The whole sequence for a configuration. A failure in the register lists does not stop the later
// steps; its status is kept and returned at the end, while the results of the other steps are not
// reported.
int CImageSensorIMX403::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    const sCImageSensorConfig& entry = *ConfigGet(config);
    ExposureLimitsTake(entry);
    // When the configuration is held back for power-up, only the exposure limits have been taken:
    // no register is written and the answer is success.
    if (ConfigKeptForPowerUp(config)) {
        return 0;
    }
    ConfigUpdate(config);
    m_streamInfo.streams[kSensorStreamImage].enabled = true;
    const int programmed = InitSettingsSet(entry.initSettings);
    // With the first argument false the row arguments are ignored and the whole window is derived
    // from the configuration.
    ReadOutSizeSet(false, 0, 0, 0, 0, 0, false);
    OutputSizeSet(entry.width, entry.height);
    m_streamInfo.streams[kSensorStreamImage].width = entry.width;
    m_streamInfo.streams[kSensorStreamImage].height = entry.height;
    // The skip ratio and the decimation outlive a change of configuration, so both are applied
    // again. The thumbnail sizes in particular depend on the new width and height.
    SifrSkipRatioSet(m_sifrSkipRatio);
    ThumbnailSet(m_thumbnailH, m_thumbnailV);
    OneByteUpdateQueue(reg::kThumbnail1Enable, 0);
    OneByteUpdateQueue(reg::kThumbnail2Enable, 0);
    RegOneByteUpdate(reg::kFlashLinePeriod, static_cast<uint8_t>(FlashHiPeriod1Line()));
    MultiDeviceSyncConfig();
    return programmed;
}

// Turns millivolts into a level code in steps of 25 above 100, rounding down: 200 gives 4, 210
// also gives 4, and 450 gives 14. A level outside 200 to 450 is logged and leaves the first two
// lane registers untouched.
void CImageSensorIMX403::SetHSOutputReg(uint16_t millivolts) {
    if (millivolts >= 200 && millivolts <= 450) {
        const uint8_t code = static_cast<uint8_t>((millivolts - 100) / 25);
        RegOneByteUpdate(reg::kLinkLevels[0], code);
        RegOneByteUpdate(reg::kLinkLevels[1], code);
        CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x%02x\n", IDGet(),
                       millivolts, code, code);
    } else {
        CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n",
                       IDGet(), millivolts);
    }
    RegOneByteUpdate(reg::kLinkLevels[2], 2);
    RegOneByteUpdate(reg::kLinkLevels[3], 2);
}

// Accepts an index into the current rates, -1 for off, or a rate word given directly. The choice
// is always kept in the fields; registers are queued only while streaming, otherwise
// LinkSettingsProgram writes them with the next register lists.
int CImageSensorIMX403::LinkRateSet(int32_t value) {
    const std::span<const uint16_t> rates = LinkRates();
    // An unchanged value is skipped unless an array switch is under way, which
    // CurrAgileFreqArraySet signals by leaving the two agile indices different during its call.
    if (value == m_linkRateIndex && m_agileIndex == m_previousAgileIndex) {
        return 0;
    }
    if (value >= 0 && static_cast<size_t>(value) < rates.size()) {
        m_alpmControl = 1;
        m_linkRateOverride = rates[static_cast<size_t>(value)];
        m_linkRateIndex = value;
    } else if (value == -1) {
        m_linkRateIndex = -1;
        m_alpmControl = 0;
        m_linkRateOverride = 0;
        // Off clears the override as well, so the streaming branch below sends no rate word and
        // LinkSettingsProgram skips the rate.
        CLogger::Print("%s: DEBUG Override: ALPM disable\n", "MipiFreqConfigSet");
    } else if ((static_cast<uint32_t>(value) & 0xFFFF) <= 4096) {
        // A value that is no index and too small for a rate word, such as 4000, is refused before
        // any field changes. A value of 5000 is taken as a word and logged as 1,000,000,000 Hz.
        return 1;
    } else {
        m_alpmControl = 1;
        m_linkRateIndex = value;
        m_linkRateOverride = static_cast<uint32_t>(value);
    }
    m_frequencyTrigger = 1;
    if (value != -1) {
        CLogger::Print("%s: DEBUG Override: frequency (Hz): %llu\n", "MipiFreqConfigSet",
                       static_cast<unsigned long long>(m_linkRateOverride) * 200000);
    }
    if (m_streaming) {
        if (m_linkRateOverride != 0) {
            OneWordUpdateQueue(reg::kLinkRate, static_cast<uint16_t>(m_linkRateOverride));
        }
        if (m_model.linkTriggerWord) {
            OneWordUpdateQueue(reg::kLinkRateApply,
                               static_cast<uint16_t>(0x0101 * m_frequencyTrigger));
        } else {
            OneByteUpdateQueue(reg::kLinkRateApply, m_frequencyTrigger);
        }
        OneByteUpdateQueue(reg::kAlpmControl, m_alpmControl);
        return TriggerNow();
    }
    return 0;
}

// Selects an agile array and moves the link to that array's first rate. The array and count
// arguments are ignored, and an index at or past m_agileArrays is refused.
int CImageSensorIMX403::CurrAgileFreqArraySet(uint16_t index, uint32_t*, uint32_t) {
    if (index >= m_agileArrays) {
        return 1;
    }
    if (index != m_agileIndex) {
        // The order matters: while the old index differs from the new one, LinkRateSet cannot take
        // its early exit even if rate 0 was already selected. Making them equal afterwards
        // restores the exit for later calls.
        m_previousAgileIndex = m_agileIndex;
        m_agileIndex = index;
        LinkRateSet(0);
        m_previousAgileIndex = m_agileIndex;
    }
    m_mipiFreqCount = static_cast<uint16_t>(LinkRates().size());
    return 0;
}

// Reports a rate word in units of 100000, where LpdpFreqGet uses 200000: a word of 4000 gives 400
// MHz here and 800 MHz there. Widening to 64 bits comes first because large words would overflow
// 32 bits. An index past the end gives 0.
uint64_t CImageSensorIMX403::MipiFreqGet(uint16_t index) const {
    const std::span<const uint16_t> rates = LinkRates();
    return index < rates.size() ? uint64_t{rates[index]} * 100000 : 0;
}

uint64_t CImageSensorIMX403::LpdpFreqGet(uint16_t index) const {
    const std::span<const uint16_t> rates = LinkRates();
    return index < rates.size() ? uint64_t{rates[index]} * 200000 : 0;
}

// Converts both times to whole lines and queues the pulse registers, which TriggerNow then
// releases together. Without a line time there is nothing to divide by, so the call fails before
// queueing.
int CImageSensorIMX403::FlashOutPulseConfig(float delayUs, float widthUs) {
    if (m_lineTime <= 0) {
        return 1;
    }
    // The upper bound is the largest value that fits the three bytes written. With 10 uS lines, a
    // width of 5 uS is raised to the minimum of 2 lines, and a delay of 125 uS becomes 12 lines.
    const float widthLines = std::clamp(widthUs / m_lineTime, 2.0f, 16777215.0f);
    OneByteUpdateQueue(reg::kFlashLinePeriod, 0);
    TripleBytesUpdateQueue(reg::kFlashWidth, static_cast<uint32_t>(widthLines));
    const uint32_t delay =
        static_cast<uint32_t>(std::clamp(delayUs / m_lineTime, 0.0f, 16777215.0f));
    OneByteUpdateQueue(reg::kFlashWidthLatch, 1);
    // A delay at or beyond the frame length is only reported; the pulse is still programmed.
    if (delay >= m_frameLength) {
        KFX_ERROR("%s: Delay time too long %d > %d", Name(), static_cast<int>(delay),
                  static_cast<int>(m_frameLength));
    }
    OneByteUpdateQueue(reg::kFlashPulseMode, 1);
    OneByteUpdateQueue(reg::kFlashEnable, 1);
    TripleBytesUpdateQueue(reg::kFlashDelay, delay & 0x1FFFFF);
    return TriggerNow();
}

float CImageSensorIMX403::SensorTemperatureReadGet() {
    uint32_t value = 0;
    int status;
    // While idle, or when a direct read is forced, the link is powered for the measurement, the
    // conversion is armed and given time to finish, and the power is dropped again after the read.
    if (!m_streaming || m_forceTemperatureRead) {
        RegOneByteUpdate(reg::kLinkPower, 1);
        RegOneByteUpdate(reg::kTemperature, 1);
        kfx::os::TaskDelay(2);
        status = RegRead(reg::kTemperature16, 2, &value);
        RegOneByteUpdate(reg::kLinkPower, 0);
    } else {
        status = StreamingTemperatureRead(&value);
    }
    // Arms the next conversion. While streaming, the read above has no arming of its own and
    // relies on this write from the previous call.
    RegOneByteUpdate(reg::kTemperature, 1);
    // A failed read keeps the last temperature rather than reporting a bus status as degrees.
    if (status == 0) {
        // The scale runs from -10 degrees at code 0 to 95 at code 2047; code 1000 gives about
        // 41.3.
        TemperatureStore(static_cast<float>(value) * 105.0f / 2047.0f - 10.0f);
    }
    return m_temperatureValue;
}

int CImageSensorIMX403::StreamingTemperatureRead(uint32_t* code) {
    return RegRead(reg::kTemperature16, 2, code);
}

// Exposure and gain go in before the start so that they are in place for it. Streaming is started
// even if they fail, but their status takes precedence in the result. Only the low 16 bits of the
// gain are used.
int CImageSensorIMX403::StreamingStart(uint32_t frameLength, uint32_t exposure, uint32_t gain) {
    CLogger::Print("IMX403: %s: exp: 0x%x\n", "StreamingStart", exposure);
    const int status = FirstFailure({ExposureWithTotalVUpdate(frameLength, exposure),
                                     AnalogGainUpdate(static_cast<uint16_t>(gain))});
    const int started = StreamingStart();
    return status != 0 ? status : started;
}

// For configuration 0 the quotient reduces to the main clock over 50 line lengths: a clock of
// 600,000,000 and a line length of 4000 give 3000. A line length of 0 gives 0 instead of a
// division by zero.
uint32_t CImageSensorIMX403::GetMinVSizeForBracketing() const {
    if (CurrentIndex() == 0) {
        return m_lineLength == 0
                   ? 0
                   : static_cast<uint32_t>(m_mainClock * 256 / (uint64_t{m_lineLength} * 12800));
    }
    return m_frameLength;
}

int CImageSensorIMX403::StaticDefectTableGet(int config, sCImageSensorStaticDefecTableInfo* info,
                                             uint32_t* count, sCIspStaticDPCData* records) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    // Defects are listed against configuration 0's window.
    const imx403::sReadoutPosition& p = ReadoutPositionGet(config);
    const imx403::sReadoutPosition& p0 = ReadoutPositionGet(0);
    const sCImageSensorConfig& e = *ConfigGet(config);
    // The fields are filled by position, rows before columns. Offsets are measured from
    // configuration 0's cropped origin: a first row of 16 against 8 with a crop of 4 gives 4.
    // ReadoutPositionGet is virtual, so a derived class's own positions are used.
    const sDefectWindow window{p.firstRow - p0.firstRow - p0.cropY,
                               p.firstColumn - p0.firstColumn - p0.cropX,
                               p.cropY,
                               p.cropX,
                               e.height,
                               e.width,
                               e.IsBinned()};
    return DefectTableFill(window, info, count, records);
}

// Works either from rows given by the caller or from the whole window of the configuration. Both
// start on a multiple of 16 and end on a row that is 7 past one, and the last window released is
// remembered to avoid writing it twice.
int CImageSensorIMX403::ReadOutSizeSet(bool window, uint16_t, uint16_t, uint16_t firstRow,
                                       uint16_t lastRow, uint16_t rows, bool) {
    const sCImageSensorConfig& entry = CurrentConfig();
    const bool binned = entry.IsBinned();
    uint32_t first;
    uint32_t last;
    uint32_t rowValue;
    if (window) {
        // A binned configuration takes no partial window; the request is answered as success with
        // nothing changed.
        if (binned) {
            return 0;
        }
        first = firstRow & 0xFFF0u;
        // Rounds up to the next row of the form 16n + 7: 103 stays 103, while 104 becomes 119.
        last = ((lastRow + 8u) & 0x1FFF0u) | 7u;
        rowValue = rows;
    } else {
        const uint32_t h = entry.height;
        const uint32_t o = entry.readoutOffsetY;
        // Counts the rows read from the array, not those put out: twice the height when binned
        // vertically, half of it with SIFR on, otherwise the height itself.
        const uint32_t count = entry.binH != 0 ? 2 * h : (IsSifrOnGet(CurrentIndex()) ? h / 2 : h);
        first = o & 0xFFF0u;
        // Offset 4 and 3024 rows give first 0 and last 3031, which covers rows 4 to 3027; the
        // remainder, 4, goes to the sub-row register, or 2 when binned.
        last = ((count + o + 7) & ~0xFu) | 7u;
        const uint32_t sub = binned ? (o & 0xF) / 2 : o & 0xF;
        OneWordUpdateQueue(reg::kReadoutStart, static_cast<uint16_t>(first));
        OneWordUpdateQueue(reg::kReadoutEnd, static_cast<uint16_t>(last));
        OneWordUpdateQueue(reg::kReadoutSubRow, static_cast<uint16_t>(sub));
        m_readoutRows = last - first + 1;
        rowValue = binned ? h : count;
    }
    if (first == m_lastReadoutStart && last == m_lastReadoutEnd) {
        // Nothing has been queued for an unchanged partial window, but the whole window has just
        // queued its readout registers, and those still need the trigger.
        return window ? 0 : TriggerInBlanking(kSensorUpdateOther);
    }
    OneWordUpdateQueue(reg::kWindowStart, static_cast<uint16_t>(first));
    OneWordUpdateQueue(reg::kWindowEnd, static_cast<uint16_t>(last));
    OneWordUpdateQueue(reg::kOutputHeight, static_cast<uint16_t>(rowValue));
    // This count is what UpdateQuietTime passes on. A partial window leaves m_readoutRows alone,
    // so the two differ by the rows left out.
    m_sifrReadoutRows = last - first + 1;
    m_quietTimeUpdate = true;
    const int status = TriggerInBlanking(kSensorUpdateOther);
    // The window is remembered only once it has been released; after a failure the same request is
    // sent again, not skipped as unchanged.
    if (status == 0) {
        m_lastReadoutStart = static_cast<uint16_t>(first);
        m_lastReadoutEnd = static_cast<uint16_t>(last);
    }
    return status;
}

// Derives the eight times from the rows the window leaves out. With 3032 readout rows and 2000
// lines, d is 1032 and h is 516; without binning modes t2 is 524 and t3 is 2724, with them 272 and
// 1468. Clearing the low two bits keeps t2 and t3 multiples of 4.
uint32_t CImageSensorIMX403::ComputeQuietTime(uint32_t lines, bool) {
    if (m_bus->IsDummy()) {
        return 0;
    }
    // More lines than readout rows count as none left out, which avoids an unsigned wrap.
    const uint32_t d = m_readoutRows > lines ? m_readoutRows - lines : 0;
    const uint32_t h = d / 2;
    uint32_t modes = 0;
    BinningModeSupportGet(CurrentIndex(), &modes);
    uint32_t t1;
    uint32_t t2;
    uint32_t t3;
    if (modes != 0) {
        t1 = 184;
        t2 = d < 330 ? 4 : static_cast<uint32_t>((h + 28) * 0.5) & ~3u;
        t3 = (static_cast<uint32_t>((h + lines) * 0.5) + 211) & ~3u;
    } else {
        t1 = 164;
        t2 = d > 289 ? (h & ~3u) + 8 : 4;
        t3 = (h + lines + 211) & ~3u;
    }
    m_quietTimes = {8, t1, t2, t3, 8, 8, 4, 4};
    // With SIFR skipping active, T4 to T6 repeat T0 to T2 later by the second frame length: if
    // that is 3300 and t1 is 164, T4 is 3308 and T5 is 3464.
    if (IsSifrOnGet(CurrentIndex()) && m_sifrSkipRatio != 0) {
        const uint32_t b = m_secondFrameLength;
        m_quietTimes[4] = b + 8;
        m_quietTimes[5] = b + t1;
        m_quietTimes[6] = b + t2;
        m_quietTimes[7] = b + ((h + lines + 211) & ~3u);
    }
    m_quietTimeUpdate = true;
    return 0;
}

// Does the deferred work flagged by ReadOutSizeSet or ComputeQuietTime, and nothing if neither has
// raised the flag.
void CImageSensorIMX403::UpdateQuietTime() {
    if (!m_quietTimeUpdate) {
        return;
    }
    ComputeQuietTime(m_sifrReadoutRows, false);
    for (size_t i = 0; i < reg::kQuietTimes.size(); i++) {
        TripleBytesUpdateQueue(reg::kQuietTimes[i], m_quietTimes[i]);
    }
    TriggerInBlanking(kSensorUpdateOther);
    // The flag is cleared last because ComputeQuietTime above raises it again.
    m_quietTimeUpdate = false;
}

// A row that refuses thumbnails carries the reason as text. The refusal is logged and answered as
// success, with the kept decimation and the stream sizes unchanged.
int CImageSensorIMX403::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    if (m_model.thumbnailsRefused != nullptr) {
        CLogger::Print("%s: %s %s\n", Name(), "ThumbnailSet", m_model.thumbnailsRefused);
        return 0;
    }
    return ThumbnailsOf(CurrentConfig(), horizontal, vertical, true);
}

// The geometry is updated even when the registers are not. For 4032 x 3024 with both factors 8, w
// is 504 and g is 378, so each stream is 252 x 189 with a size of 1008 x 378 = 381024. A factor of
// 0 gives empty streams.
int CImageSensorIMX403::ThumbnailsOf(const sCImageSensorConfig& entry, uint32_t horizontal,
                                     uint32_t vertical, bool whileEnabled) {
    m_thumbnailH = static_cast<uint8_t>(horizontal);
    m_thumbnailV = static_cast<uint8_t>(vertical);
    const uint32_t w = horizontal == 0 ? 0 : entry.width / horizontal;
    const uint32_t g = vertical == 0 ? 0 : entry.height / vertical;
    for (const size_t type : {kSensorStreamSideband1, kSensorStreamSideband2}) {
        sSensorStream& stream = m_streamInfo.streams[type];
        stream.width = w / 2;
        stream.height = g / 2;
        stream.size = ((2 * w) & 0x1FFFC) * (g & 0xFFFE);
    }
    if (whileEnabled && !m_streamInfo.streams[kSensorStreamSideband1].enabled) {
        return 0;
    }
    // The horizontal factor takes the high byte and the vertical the low one, so 8 and 4 make
    // 0x0804. Both must fit in a byte.
    const uint16_t decimation = static_cast<uint16_t>(vertical | horizontal << 8);
    OneWordUpdateQueue(reg::kThumbnail1Decimation, decimation);
    OneWordUpdateQueue(reg::kThumbnail2Decimation, decimation);
    return TriggerInBlanking(kSensorUpdateOther);
}

void CImageSensorIMX403::ThumbnailGet(int config, uint32_t* horizontal, uint32_t* vertical,
                                      size_t* width, size_t* height) const {
    *horizontal = m_thumbnailH;
    *vertical = m_thumbnailV;
    // Sizes are optional and need both pointers; the configuration index must then be a valid one,
    // since its entry is read directly.
    if (width != nullptr && height != nullptr) {
        const sCImageSensorConfig* entry = ConfigGet(config);
        *width = m_thumbnailH == 0 ? 0 : entry->width / m_thumbnailH;
        *height = m_thumbnailV == 0 ? 0 : entry->height / m_thumbnailV;
    }
}
