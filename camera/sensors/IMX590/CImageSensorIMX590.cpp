/*
 * Drives a time-of-flight depth sensor over I2C: it probes the chip, loads configurations, trains
 * the link, runs the stream and programs a four-bank engine with spot tables and timing. Bank and
 * global setters compare what the host asks for with process-wide mirrors of the registers and
 * send the differences, so those mirrors have to be reset whenever the chip loses or reloads its
 * registers. PowerOn and ConfigSet do that, which is why bank and global settings belong after
 * them. Outside the self-test mode, StreamingStart also needs a calibration image handed over
 * earlier through TofSetExternalNVM. The self-test loads take their own path through DnlSetUp,
 * which sets m_dnlMode and so changes how training, start and manual sync behave.
 */
#include "camera/sensors/IMX590/CImageSensorIMX590.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/common/util/CDebugUtility.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/text.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"
#include "camera/sensors/common/paged_memory.h"
#include "camera/sensors/common/power_sequence.h"
#include "camera/sensors/data/imx590_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/memory/CSharedMemory.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

constexpr uint32_t kWait = CIOController::kWaitForever;

// Registers.
constexpr uint16_t kRegChipId = 0x0000;
constexpr uint16_t kRegRevision = 0x0008;
constexpr uint16_t kRegStandby = 0x0022;
constexpr uint16_t kRegVtPll = 0x0122;
constexpr uint16_t kRegTemperatureLatch = 0x0108;
constexpr uint16_t kRegTemperature = 0x010C;
constexpr uint16_t kRegLinkStatus = 0x0110;
constexpr uint16_t kRegTbcSequence = 0x01CC;
constexpr uint16_t kRegTbcCount = 0x01D1;
// Non-zero while the bank engine works on a command; EngineWait polls it until it reads 0.
constexpr uint16_t kRegTbcBusy = 0x01E4;
// Non-zero after a refused commit. The driver writes 0 back to clear it, so that the next commit
// does not see the old error.
constexpr uint16_t kRegTbcError = 0x01E6;
constexpr uint16_t kRegManualSync = 0x01F8;
constexpr uint16_t kRegBankCommand = 0x01FC;
// Byte i of a bank image sits at 0x0300 + i in this window. The reference spots at image bytes 434
// and 435 are therefore registers 0x04B2 and 0x04B3.
constexpr uint16_t kRegBankWindow = 0x0300;
constexpr uint16_t kRegLinkState = 0x02C4;
constexpr uint16_t kRegStream = 0x4004;
constexpr uint16_t kRegMemoryLoad = 0x3200;
// Bit 0 set means that the page asked for through kRegMemoryLoad can be read from the window.
constexpr uint16_t kRegMemoryStatus = 0x3201;
constexpr uint16_t kRegMemoryPage = 0x3202;
constexpr uint16_t kRegMemoryWindow = 0x3204;
constexpr uint32_t kPageSize = 64;

// The bank command's top byte is the action. A select carries the source bank in its low bits and
// the destination from bit 16 up: filling bank 2 from bank 1 is 0x0102'0001.
constexpr uint32_t kSelect = 0x0100'0000;
// Ends what a select began. The low 16 bits carry the checksum of the bank image, or kNoVerify is
// set when there is none to compare: 0x0200'1234 against 0x0201'0000.
constexpr uint32_t kCommit = 0x0200'0000;
constexpr uint32_t kNoVerify = 0x0001'0000;
constexpr size_t kBankBytes = sCIspTofBankConfig::kSize;
// One past the last bank number, so a cached sequence made of it matches no sequence of real
// banks.
constexpr uint8_t kNoBank = 4;

// The process-wide caches: there is one such sensor, and they outlive its driver.
struct sTofRegisterCache {
    // Smallest second byte among the pulse interval entries in use, kept by
    // TofVbdMonitorParamsSet. 0 means that no table has been seen yet, and the monitor is not
    // programmed until one has.
    uint8_t minimumDivider = 0;
    // Last non-zero period taken from a bank image. Together with minimumDivider it determines the
    // monitor's registers; either may arrive first.
    uint32_t vbdPeriod = 0;
    // The five bytes last sent by TofTbcSeqSet, which skips the write when the host repeats them.
    std::array<uint8_t, 5> sequence = {kNoBank, kNoBank, kNoBank, kNoBank, 0};
    // Byte image of the global settings as last sent. Both chip generations use this one buffer
    // with their own layouts, so an offset is meaningful only together with the revision.
    std::array<uint8_t, sCIspTofGlobalConfig::kSize> global{};
};
// What each bank last received, byte for byte. An entry can be trusted for comparison only while
// its flag in _bankConfigSet is true.
constinit std::array<std::array<uint8_t, kBankBytes>, 4> bankConfigCache{};
// A false flag makes the next BankConfigSet send the whole image instead of the differences.
constinit std::array<bool, 4> _bankConfigSet{};
constinit sTofRegisterCache tofRegisterCache{};
// Non-zero lets SpecialFn command 6 step among the self-test configurations. A load of type 6 sets
// it, and command 9 sets or clears it.
constinit uint64_t dnlFrameSwitchEnabled = 0;
// Selects the patch set that DnlSetUp applies; SpecialFn command 4 changes it, with effect from
// the next self-test load.
constinit uint32_t _dnlBistConfigIndex = 0;
// Frame descriptions that DnlSetUp rebuilds from the self-test lists. SpecialFn command 5 hands
// out their addresses, so they have to stay in static storage.
constinit std::array<sCIspTofFrameConfig, imx590::kDnlLists> _dnlFrameConfig{};
// The self-test lists, patched by each load.
constinit std::array<imx590::DnlList, imx590::kDnlLists> dnlLists = imx590::kDnlListData;
// The connectivity record's sensor-mode field of the depth channel: -2 after a self-test load.
constinit int32_t tofSensorMode = 0;
constexpr int32_t kDnlSensorMode = -2;

// Where each single register of the global settings sits in the mirror.
struct sMirrorField {
    uint16_t reg;
    uint8_t offset;
};
// InitCache fills the mirror with 0xFF and then reads these registers into it, so that comparison
// starts from what the chip holds. The tables in front of offset 132 are not read back.
constexpr sMirrorField kMirrorReadBack[] = {
    {0x01F6, 134}, {0x01F4, 132}, {0x01F5, 133}, {0x0177, 135}, {0x0176, 136}, {0x01E0, 137},
    {0x0079, 138}, {0x0078, 139}, {0x01F1, 140}, {0x007F, 141}, {0x0068, 142}, {0x0069, 143},
    {0x006A, 144}, {0x006B, 145}, {0x006C, 146}, {0x006D, 147}, {0x485F, 148}, {0x0128, 149},
    {0x0129, 150}, {0x0064, 151}, {0x0065, 152},
};

// The single fields of the global settings, in the order that their mask bits are applied.
struct sGlobalField {
    // Bit number in the caller's mask. Several entries may share one: bit 14 covers the nine
    // registers mirrored at offsets 142 to 150.
    uint8_t bit;
    uint8_t offset;
    // 1 or 2 bytes. A 2-byte field is stored low byte first and goes out as one word write.
    uint8_t length;
    uint16_t reg;
};
// Bits 5 and 6 are absent because the pulse interval and dithering tables have setters of their
// own, which TofGlobalConfigSet runs before it walks this table.
constexpr sGlobalField kGlobalFields[] = {
    {4, 134, 1, 0x01F6},  {3, 132, 2, 0x01F4},  {7, 135, 1, 0x0177},  {8, 136, 1, 0x0176},
    {9, 137, 1, 0x01E0},  {10, 138, 1, 0x0079}, {11, 139, 1, 0x0078}, {12, 140, 1, 0x01F1},
    {13, 141, 1, 0x007F}, {14, 142, 1, 0x0068}, {14, 143, 1, 0x0069}, {14, 144, 1, 0x006A},
    {14, 145, 1, 0x006B}, {14, 146, 1, 0x006C}, {14, 147, 1, 0x006D}, {14, 148, 1, 0x485F},
    {14, 149, 1, 0x0128}, {14, 150, 1, 0x0129},
};

// Spot ranges: X by column pair, Y by row.
constexpr uint8_t kSpxLow[6] = {0, 14, 28, 42, 56, 70};
// The index is column / 2. Each range spans 70 positions and the next one starts 14 further on:
// column 5 belongs to pair 2 and may use 28 to 97.
constexpr uint8_t kSpxHigh[6] = {69, 83, 97, 111, 125, 139};
// First value refused for a reference spot, so 0 to 139 are accepted, the same top as the last
// column pair.
constexpr uint8_t kReferenceSpxLimit = 140;

// Temperature code breakpoints, 5 degrees apart from -15.
constexpr uint8_t kTemperatureCodes[] = {0,   12,  24,  37,  48,  61,  72,  85,  98,  109, 122,
                                         134, 146, 158, 171, 182, 195, 206, 219, 231, 243, 255};

constexpr std::array<sSensorRegister, 4> _regs_sensor_full_link_training = {
    {{0x0224, 0x01}, {0x0225, 0x01}, {0x0200, 0x01}, {0x0210, 0x01}}};
// The 0x0C written to 0x0218 and 0x0219 stands only until ManualFastLinkTraining has a usable
// output level from the board and replaces both with its code.
constexpr std::array<sSensorRegister, 13> _regs_sensor_fast_link_training = {{{0x022C, 0x00},
                                                                              {0x0251, 0x00},
                                                                              {0xA598, 0x07},
                                                                              {0x021D, 0x00},
                                                                              {0x0218, 0x0C},
                                                                              {0x0219, 0x0C},
                                                                              {0x0254, 0x04},
                                                                              {0x0255, 0x65},
                                                                              {0x0260, 0x04},
                                                                              {0x0261, 0x65},
                                                                              {0x0224, 0x01},
                                                                              {0x0225, 0x01},
                                                                              {0x0210, 0x01}}};
// Sent ahead of the training registers on ES1 when the current configuration uses initialisation
// type 5.
constexpr std::array<sSensorRegister, 9> kEs1PreTraining = {{{0x485A, 0x00},
                                                             {0x485B, 0x03},
                                                             {0x485C, 0x03},
                                                             {0x485D, 0x03},
                                                             {0x485E, 0x03},
                                                             {0x485F, 0x02},
                                                             {0x40C4, 0x00},
                                                             {0x40C5, 0x00},
                                                             {0x483D, 0x00}}};
// First half of the recovery that SpecialFn command 16 runs: it clears 0x0210 and then 0x0200. The
// second list sets them again in the opposite order, so the host has to send the two steps in
// sequence.
constexpr std::array<sSensorRegister, 4> _regs_sensor_recovery_esd_event1 = {
    {{0x0210, 0x00}, {0x0200, 0x00}, {0x5E12, 0x01}, {0x5E12, 0x00}}};
constexpr std::array<sSensorRegister, 5> _regs_sensor_recovery_esd_event2 = {
    {{0xAA0A, 0x02}, {0xAA0B, 0x8F}, {0xAA46, 0x02}, {0x0200, 0x01}, {0x0210, 0x01}}};
// Expected values, not a list to send: SpecialFn command 1 reads these registers and prints
// whether each one matches.
constexpr std::array<sSensorRegister, 27> kLinkCheck = {{
    {0x022C, 0x01}, {0x0211, 0x80}, {0x0212, 0x00}, {0x0214, 0x18}, {0x0218, 0x0C}, {0x021C, 0x00},
    {0x021D, 0x00}, {0x0228, 0x34}, {0x0229, 0xBC}, {0x022A, 0x00}, {0x0270, 0x20}, {0x0271, 0x00},
    {0x0250, 0x01}, {0x0251, 0x02}, {0x0254, 0x03}, {0x0255, 0xE8}, {0x0256, 0x03}, {0x0257, 0xE8},
    {0x0264, 0x3E}, {0x0267, 0x02}, {0x0252, 0x02}, {0x0260, 0x03}, {0x0261, 0xE8}, {0x0262, 0x03},
    {0x0263, 0xE8}, {0x02EC, 0x00}, {0xD2B1, 0x00},
}};

struct sCodeText {
    uint8_t code;
    const char* text;
};
constexpr sCodeText kStates[] = {
    {'r', "Reset"},       {'B', "Boot"},          {'V', "VT-PLL Start"},
    {'v', "VT-PLL Stop"}, {'O', "OT-PLL Start"},  {'o', "OT-PLL Stop"},
    {'R', "Re-Training"}, {'L', "Link-Training"}, {'M', "Link Maintenance"},
    {'A', "ALPM"},        {'C', "VC Change"},     {'G', "PLL Agile"},
    {'D', "Manual DPCD"}, {'Y', "Standby"},       {'E', "Error"},
};
constexpr sCodeText kErrors[] = {
    {0x11, "Full Link Training is NG (CR error)"},
    {0x12, "Full Link Training is NG (EQ error)"},
    {0x15, "Full Link Training is NG (Link Rate error)"},
    {0x21, "Test Automation is NG (CR error)"},
    {0x22, "Test Automation is NG (EQ error)"},
    {0x25, "Test Automation is NG (Link Rate error, Lane Count error)"},
    {0x36, "FAST_LT_NG_PARAM_ERROR"},
    {0x71, "AUX CH error in Link Training"},
    {0x72, "Lane Count error in Link Training"},
    {0x73, "Lane Swap error in Link Training"},
};
// Searches the table in order and answers a fixed text for a code that is not listed, so the
// result can go straight to a %s without a null check.
const char* CodeText(std::span<const sCodeText> table, uint8_t code) {
    for (const sCodeText& entry : table) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return "Unknown";
}

// Reads four bytes without a length check, so the caller has to know that they exist. The bytes 00
// 02 DC 6C give 0x0002DC6C, which is 187500.
uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

float LittleFloat(std::span<const uint8_t> image, size_t offset) {
    // A field that would run past the image reads as 0. For the first two calibration coefficients
    // that lies outside the accepted range, so the range check in TofCalDataGet turns it into the
    // default.
    if (offset + 4 > image.size()) {
        return 0;
    }
    const uint32_t bits = uint32_t{image[offset]} | uint32_t{image[offset + 1]} << 8 |
                          uint32_t{image[offset + 2]} << 16 | uint32_t{image[offset + 3]} << 24;
    // Reinterprets the assembled bits instead of converting the integer's value, and needs no
    // alignment of the image.
    return std::bit_cast<float>(bits);
}

}  // namespace

// Bitwise CRC that shifts right, starting from 0 with the polynomial 0xB400 fed in whenever a 1
// falls out. The single byte 0x01 gives 0xB400 after the first bit and 0x0168 after the other
// seven shifts. No data gives 0, and so does a run of zero bytes.
uint16_t CImageSensorIMX590::BankCrc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xB400)
                                 : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

// Static, because the probe needs it before a sensor object exists. The mirrors are invalidated
// after the rails come up, as the registers no longer hold what was last written.
void CImageSensorIMX590::PowerOnSequence(const sPowerRailInfo& rails) {
    sensor_power::Run(imx590::kPowerUp, rails);
    InitCacheInvalidate();
}

void CImageSensorIMX590::PowerOffSequence(const sPowerRailInfo& rails) {
    sensor_power::Run(imx590::kPowerDown, rails);
}

// Inverting each mirrored byte makes it differ from the value last recorded, so the same settings
// sent again count as a change. The sequence gets bank numbers that do not exist, and cleared
// flags force whole bank writes. No register is read here, so it works without a sensor object.
void CImageSensorIMX590::InitCacheInvalidate() {
    for (uint8_t& byte : tofRegisterCache.global) {
        byte = static_cast<uint8_t>(~byte);
    }
    tofRegisterCache.sequence = {kNoBank, kNoBank, kNoBank, kNoBank, 0};
    _bankConfigSet.fill(false);
}

CImageSensor* CImageSensorIMX590::IsAttached(CSMBusController* bus, const char* name,
                                             CObject* parent,
                                             const sSensorModuleDeviceData* moduleData, uint8_t,
                                             uint64_t channel) {
    // A sensor id of 0 in the module data counts as unspecified and lets the probe go on; another
    // chip's id ends it before the rails are touched.
    if (moduleData != nullptr && moduleData->sensorId != 0 && moduleData->sensorId != kChipId) {
        return nullptr;
    }
    sPowerRailInfo rails;
    // When there is no board, or the board knows no rails for the channel, the structure keeps
    // this pattern. The power-on sequence is then skipped, and the pattern is what PowerRailUpdate
    // receives.
    std::memset(&rails, 0xFF, sizeof(rails));
    if (CSensorBoard::instance != nullptr &&
        CSensorBoard::instance->PowerRailGet(channel, 0, &rails)) {
        PowerOnSequence(rails);
    }
    // 1.3 ms of the system timer, in whole milliseconds.
    const uint32_t tickNs =
        kfx::os::TicksPerSecond() == 0 ? 0 : 1'000'000'000u / kfx::os::TicksPerSecond();
    // The guard also protects the division: a tick rate of 0, or one above a thousand million per
    // second, leaves tickNs at 0. At 1000 ticks a second a tick is 1'000'000 ns and the quotient
    // is 1.
    if (tickNs != 0) {
        ISP_delay(static_cast<int32_t>(1'300'000u / tickNs));
    }
    const auto reg = RegisterAddressBytes(kRegChipId);
    uint8_t id[2] = {};
    if (bus->Read(kAddress, reg.data(), reg.size(), id, sizeof(id), kWait) != 0) {
        // An absent sensor is no bus fault.
        bus->ErrorCountAdjust(-1);
        PowerOffSequence(rails);
        return nullptr;
    }
    // The id arrives most significant byte first.
    const uint16_t found = static_cast<uint16_t>(id[0] << 8 | id[1]);
    if (found != kChipId) {
        CLogger::Print("IMX590: UNRECOGNIZED DID %04x\n", found);
        // Nothing else on the channel's list would take the rails over.
        PowerOffSequence(rails);
        return nullptr;
    }
    // From here the probe succeeds: the rails stay up and the caller receives the new sensor.
    // Allocation can answer null here, in which case the rails have to be dropped again.
    auto* sensor = new CImageSensorIMX590(name, parent, bus, moduleData, channel);
    if (sensor == nullptr) {
        PowerOffSequence(rails);
        return nullptr;
    }
    sensor->PowerRailUpdate(&rails);
    return sensor;
}

// Talks to the chip while constructing: InitCache, the PLL multiplier and the revision all come
// over the bus. It must therefore run after the power-up and the id check in IsAttached.
CImageSensorIMX590::CImageSensorIMX590(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData, uint64_t channel)
    : CTOFSensor(name, parent, bus, kAddress, moduleData, false) {
    m_channel = channel;
    m_sensorKind = kSensorTypeTimeOfFlight;
    // These start values hold until ConfigSet replaces them with those of a configuration.
    m_lineLength = 640;
    m_frameLength = 480;
    m_mainClock = imx590::kSlowClock;
    m_configCount = imx590::kConfigCount;
    ModuleMemoryAllocate(kDataSize);
    m_streaming = false;
    SetSyncMode(kSensorSyncSlaveExternal);
    m_configIndex = 0;
    InitCache();

    // The depth frames travel beside the image, which the sensor interface does not carry: one
    // side-band stream, picked out of the link by four selectors (selector index, stream id,
    // taken).
    for (uint32_t s = 0; s < m_streamSelectors.size(); s++) {
        // Packs the selector index into the low byte, the stream id into the next and the taken
        // flag into bit 16. Selector 2 becomes 0x0001'0A02.
        m_streamSelectors[s] = s | (8 + s) << 8 | 1u << 16;
    }
    m_streamInfo.streams[kSensorStreamImage].enabled = false;
    sSensorStream& depth = m_streamInfo.streams[kSensorStreamSideband1];
    depth.enabled = true;
    depth.size = 133120;
    // Points into this object, so the stream description must not be used after the sensor is
    // gone.
    depth.selectors = m_streamSelectors.data();
    depth.selectorCount = static_cast<uint32_t>(m_streamSelectors.size());

    uint8_t pll[2] = {};
    RegistersRead(kRegVtPll, pll);
    // Kept so that a later configuration load can write it back. A failed read leaves both bytes
    // 0, and a multiplier of 0 is not written back.
    m_pllMultiplier = static_cast<uint16_t>(pll[0] << 8 | pll[1]);
    m_vbdMean = 0;
    // The count is the divisor for the next sample and so starts at 1, not 0: the first sample
    // then replaces the mean outright.
    m_vbdCount = 1;
    // Pixels per line over pixels per second, scaled to microseconds: 640 pixels at 320 MHz would
    // be 2.0.
    m_lineTime = 640.0f * 1'000'000.0f / static_cast<float>(imx590::kSlowClock);

    // The low three bits alone decide, so 0x0A counts as 2. A failed read gives 0 and ends in the
    // default branch, where m_revision and its name keep their initial values.
    const uint8_t code = ReadOneByte(kRegRevision) & 0x07;
    switch (code) {
    case 1:
        m_revision = kES1;
        m_revisionName = "ES1";
        break;
    case 2:
        m_revision = kES2;
        m_revisionName = "ES2";
        break;
    case 3:
        m_revision = kES21;
        m_revisionName = "ES2.1";
        break;
    default:
        // An unknown revision is driven as the later silicon.
        CLogger::Print("IMX590: Unrecognized chip revision: %u\n", code);
        break;
    }
    m_dnlMode = false;
    // The mode that InitSettingsSet puts back after a load that is not a self-test.
    m_savedSensorMode = tofSensorMode;
    m_nvmImage = nullptr;
    CLogger::Print("IMX590: %s %s %d %d %f %lld\n", m_revisionName, Name(), m_lineLength,
                   static_cast<int>(m_frameLength), static_cast<double>(m_lineTime),
                   static_cast<long long>(m_mainClock));
}

// ---- Register access ---------------------------------------------------------------------------

int CImageSensorIMX590::WriteByte(uint16_t reg, uint8_t value) {
    const int status = m_bus->Write(m_i2cAddress, reg, value, kWait);
    EventLog(kSensorEventI2CWrite, reg, value);
    return status;
}

// Unlike WriteByte, this and WriteLong leave no entry in the event log.
int CImageSensorIMX590::WriteWord(uint16_t reg, uint16_t value) {
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

int CImageSensorIMX590::WriteLong(uint16_t reg, uint32_t value) {
    return m_bus->Write(m_i2cAddress, reg, value, kWait);
}

// Sends the bytes in the order given, to consecutive registers, and triggers the bus itself, so
// callers need no TriggerNow after it.
int CImageSensorIMX590::WriteBytes(uint16_t reg, const uint8_t* data, size_t count) {
    const auto address = RegisterAddressBytes(reg);
    const int status =
        m_bus->Write(m_i2cAddress, address.data(), address.size(), data, count, kWait);
    TriggerNow();
    return status;
}

// A failed read looks like a register that holds 0. Code that must tell the two apart, such as
// EngineWait, calls RegistersRead directly.
uint8_t CImageSensorIMX590::ReadOneByte(uint16_t reg) {
    uint8_t value = 0;
    if (RegistersRead(reg, {&value, 1}) != 0) {
        return 0;
    }
    return value;
}

// ---- Power and identity ------------------------------------------------------------------------

int CImageSensorIMX590::PowerOn() {
    PowerOnSequence(m_rails);
    InitCache();
    m_powered = true;
    ModulePowerChanged(true);
    return 0;
}

// Does nothing unless PowerOn ran before, so a repeated call does not run the power-down steps
// twice.
int CImageSensorIMX590::PowerOff() {
    if (m_powered) {
        PowerOffSequence(m_rails);
        m_powered = false;
        ModulePowerChanged(false);
    }
    return 0;
}

// The two directions mirror each other: entering sets the standby register and then clears 0x5EC3;
// leaving sets 0x5EC3 first, waits, and clears standby last. Each write is triggered before the
// next so that the order holds on the bus.
int CImageSensorIMX590::Standby(bool enter) {
    if (enter) {
        WriteByte(kRegStandby, 1);
        TriggerNow();
        WriteByte(0x5EC3, 0);
    } else {
        WriteByte(0x5EC3, 1);
        TriggerNow();
        ISP_delay(1);
        WriteByte(kRegStandby, 0);
    }
    TriggerNow();
    return 0;
}

// Apart from m_infoField and the module information, the answers are constants. The module part is
// whatever ModuleInfoGet last filled in.
void CImageSensorIMX590::InfoGet(sCImageSensorInfo* info) const {
    *info = {};
    info->busAddress = 16;
    info->busSpeed = 400000;
    info->testPatternCount = m_infoField;
    info->firstPixel = static_cast<eFEFirstPixelType>(2);
    info->maxAnalogGain = kDataSize;
    info->maxFrameTime = 0;
    info->module = m_moduleInfo;
    info->hostValueC = 0xFFFF;
    info->hostValueD = 2;
}

// The answer points into the constant table and stays valid without the sensor; an index that is
// not a configuration gives null.
const sCImageSensorConfig* CImageSensorIMX590::ConfigGet(int config) const {
    return IsConfigValid(config) ? &imx590::kConfigs[static_cast<size_t>(config)] : nullptr;
}

// Writes no register: it answers the rate that the current configuration would allow. The
// configuration's minimum must not exceed its maximum, as std::clamp requires.
uint32_t CImageSensorIMX590::FrameRateSet(uint16_t rate) {
    const sCImageSensorConfig& c = CurrentConfig();
    return std::clamp<uint32_t>(rate, c.minFrameRate, c.maxFrameRate);
}

// Modes below kSensorSyncSlave become the external slave mode, so m_syncMode holds
// kSensorSyncSlave or a higher value after this call.
void CImageSensorIMX590::SetSyncMode(eImageSensorMultiSync mode) {
    m_syncMode = mode < kSensorSyncSlave ? kSensorSyncSlaveExternal : mode;
}

// ---- Configurations ----------------------------------------------------------------------------

int CImageSensorIMX590::SendLink() {
    // Works on a copy because the self-test mode replaces the values of entries 1 and 2. They are
    // addressed by position, so reordering kLinkStart means changing these indices as well.
    std::array<sSensorRegister, imx590::kLinkStart.size()> link = imx590::kLinkStart;
    if (tofSensorMode == kDnlSensorMode) {
        link[1].value = 1;
        link[2].value = 60;
    }
    const int status = sendSensorConfig(link);
    ISP_delay(2);
    return status;
}

int CImageSensorIMX590::SendDefaultBanks() {
    // One bank written by the host is enough to skip the defaults, so host data is not
    // overwritten. ConfigSet clears the flags through InitCache beforehand, so a load by that path
    // does send them.
    if (std::any_of(_bankConfigSet.begin(), _bankConfigSet.end(), [](bool set) { return set; })) {
        return 0;
    }
    // Three-byte values, most significant byte first: 0x030D40 is 200000, and 0x02DC6C below is
    // 187500.
    const uint8_t period[] = {0x03, 0x0D, 0x40};
    const uint8_t vbd[] = {0x02, 0xDC, 0x6C};
    // The calls in a braced list run from left to right and all of them run: a failed write does
    // not hold back the later ones, it shows up in the status alone. The same holds for the other
    // lists of this form.
    int status = FirstFailure({
        WriteLong(kRegBankCommand, kSelect | 0x0000'0004),
        WriteWord(kRegBankWindow, 0x0000),
        WriteBytes(0x0939, period, sizeof(period)),
        WriteBytes(0x093D, vbd, sizeof(vbd)),
        WriteLong(kRegBankCommand, kCommit | kNoVerify),
    });
    // Banks 1 to 3 are selected with bank 0 as their source, so just their own number has to be
    // written before the commit. The flags in _bankConfigSet stay false, and the host's first
    // image for a bank is still written whole.
    for (uint32_t bank = 1; bank < 4; bank++) {
        status = FirstFailure({status, WriteLong(kRegBankCommand, kSelect | bank << 16),
                               WriteByte(kRegBankWindow + 1, static_cast<uint8_t>(bank)),
                               WriteLong(kRegBankCommand, kCommit | kNoVerify)});
    }
    return status;
}

// Sends the register lists for one initialisation type. An unknown type is refused before anything
// changes. On ES1, type 7 and the self-test types answer 0 without sending a register.
int CImageSensorIMX590::InitSettingsSet(uint32_t type) {
    if (type >= imx590::kConfigCount) {
        return 1;
    }
    m_dnlMode = false;
    int status = 0;
    switch (type) {
    case 0:
    case 1:
    case 2:
        // Types 0 to 2 share the base list and the link start. Type 1 has a main list of its own,
        // and types 0 and 1 each add a tail; type 2 ends with the main list.
        status = FirstFailure({sendSensorConfig(imx590::kBase), SendLink(),
                               sendSensorConfig(type == 1 ? SensorRegisterList(imx590::kMainType1)
                                                          : SensorRegisterList(imx590::kMain))});
        if (type == 0) {
            status = FirstFailure({status, sendSensorConfig(imx590::kType0Tail)});
        } else if (type == 1) {
            status = FirstFailure({status, sendSensorConfig(imx590::kType1Tail)});
        }
        break;
    case 3:
        status = FirstFailure({sendSensorConfig(imx590::kBaseVariant), SendLink(),
                               sendSensorConfig(imx590::kMainVariant)});
        break;
    case 4:
    case 5:
    case 12:
        if (Es1()) {
            status = FirstFailure({sendSensorConfig(imx590::kEs1), SendLink()});
        } else {
            status = FirstFailure(
                {sendSensorConfig(imx590::kAccess), sendSensorConfig(imx590::kMainEs2)});
            // Comes after the main list, so a multiplier stored by TofPllVtMpySet survives a
            // configuration load. 0 means that none is known, and nothing is written.
            if (m_pllMultiplier != 0) {
                status = FirstFailure({status, WriteWord(kRegVtPll, m_pllMultiplier)});
            }
            status = FirstFailure({status, sendSensorConfig(imx590::kTail), SendLink()});
        }
        status = FirstFailure({status, SendDefaultBanks()});
        break;
    // Sends nothing: the registers keep what the previous load gave them.
    case 13:
        break;
    case 7:
        if (Es1()) {
            return 0;
        }
        // The three lists that follow depend on the access, tail, link and bank settings being in
        // place, and are kept apart by delays.
        status = FirstFailure({sendSensorConfig(imx590::kAccess), sendSensorConfig(imx590::kTail),
                               SendLink(), SendDefaultBanks()});
        status = FirstFailure(
            {status, sendSensorBistConfig(imx590::kBistListA.size(), imx590::kBistListA.data())});
        ISP_delay(2);
        status = FirstFailure(
            {status, sendSensorBistConfig(imx590::kBistListB.size(), imx590::kBistListB.data())});
        ISP_delay(2);
        status = FirstFailure(
            {status, sendSensorBistConfig(imx590::kBistListC.size(), imx590::kBistListC.data())});
        break;
    default:
        // The self-test loads: 6, 8 to 11 and 14.
        if (type == 6) {
            dnlFrameSwitchEnabled = 1;
        }
        if (Es1()) {
            return 0;
        }
        status = DnlSetUp(type);
        break;
    }
    // Updated last: SendLink above still reads the mode of the load before, while FullLinkTraining
    // afterwards reads this one.
    tofSensorMode = m_dnlMode ? kDnlSensorMode : m_savedSensorMode;
    return status;
}

// Clears the bank flags, sends the lists, then takes over the configuration's geometry. Everything
// the host set in the banks has to be sent again afterwards. The geometry is taken over even when
// a write failed; the returned status is what tells.
int CImageSensorIMX590::ConfigSet(int config) {
    if (!IsConfigValid(config)) {
        return 1;
    }
    // Has to come before the load: SendDefaultBanks sends its banks only if no flag is set.
    InitCache();
    const sCImageSensorConfig& c = imx590::kConfigs[static_cast<size_t>(config)];
    const int status = InitSettingsSet(c.initSettings);
    // The initialisation lists write sequence registers of their own: the host's next sequence is
    // written whatever the cache held before.
    tofRegisterCache.sequence.fill(0xFF);
    m_configIndex = static_cast<int16_t>(config);
    m_lineLength = c.lineLength;
    m_mainClock = c.pixelClock;
    // The depth stream's size depends on the configuration index here, not on its initialisation
    // type.
    m_frameLength = c.frameLength;
    m_streamInfo.streams[kSensorStreamSideband1].size =
        (config == 12 || config == 13) ? 126208 : 63088;
    m_lineTime = static_cast<float>(m_lineLength) * 1'000'000.0f / static_cast<float>(m_mainClock);
    CLogger::Print("CImageSensorIMX590::ConfigSet %ld %d %d %d\n", static_cast<long>(config), 0, 1,
                   static_cast<int>(m_streamSelectors.size()));
    return status;
}

// ---- Streaming ---------------------------------------------------------------------------------

int CImageSensorIMX590::StreamingStart() {
    // A self-test load has its own start register and needs neither a calibration image nor a sync
    // mode.
    if (m_dnlMode) {
        WriteByte(0x4005, 1);
        m_streaming = true;
        return 0;
    }
    // Checked before a register is written, so a refused start leaves the sensor as it was.
    if (m_nvmImage == nullptr) {
        KFX_ERROR("IMX590 StreamStart: NVM not initualized!\n");
        return 1;
    }
    // Writes the monitor's spot selection from the calibration image while the start has not yet
    // cleared standby.
    VbdSpotSelect();
    const char* sync = m_syncMode == kSensorSyncSlave
                           ? "I2C"
                           : (m_syncMode == kSensorSyncSlaveExternal ? "Ext" : "Self");
    CLogger::Log("%s StartStreaming sync %s\n", Name(), sync);
    WriteByte(kRegStandby, 0);
    TriggerNow();
    WriteByte(kRegStandby, 0);
    TriggerNow();
    ISP_delay(1);
    // As a slave the sensor gets 0 in both registers, and its frames wait for TriggerManualSync or
    // the external signal. Otherwise it streams on its own, and the manual sync register is set as
    // well except in configurations 4, 5, 12 and 13.
    if (m_syncMode == kSensorSyncSlave || m_syncMode == kSensorSyncSlaveExternal) {
        WriteByte(kRegStream, 0);
        WriteByte(kRegManualSync, 0);
    } else {
        if (!Es1()) {
            WriteByte(0x0076, 0);
        }
        WriteByte(kRegStream, 1);
        if (m_configIndex != 4 && m_configIndex != 5 && m_configIndex != 12 &&
            m_configIndex != 13) {
            WriteByte(kRegManualSync, 1);
        }
    }
    m_streaming = true;
    return 0;
}

int CImageSensorIMX590::StreamingStop() {
    // A stream this driver started is stopped, whoever powered the module: on a board that
    // switches the module's supplies on itself the driver's own power-on never runs.
    if (m_powered || m_streaming) {
        WriteByte(kRegStandby, 1);
        TriggerNow();
        // Clears 0x0210 and 0x0200, the two registers that the full training list sets to 1, each
        // step triggered before the next. m_powered is left alone, as stopping is not powering
        // down.
        WriteByte(0x0210, 0);
        TriggerNow();
        WriteByte(0x0200, 0);
        TriggerNow();
        m_streaming = false;
    }
    return 0;
}

int CImageSensorIMX590::TriggerManualSync() {
    // As for the stop: a stream this driver started takes its triggers whoever powered the
    // module.
    if (!m_powered && !m_streaming) {
        return 1;
    }
    // The self-test needs no triggers, so the request counts as done. This comes before the
    // streaming check, and so holds before the start too.
    if (m_dnlMode) {
        return 0;
    }
    if (!m_streaming) {
        return 1;
    }
    // The frame sequence has started once the context counter moves; a sensor that never
    // counts is answered as a failure rather than waited on for ever.
    for (int poll = 0; poll < kManualSyncPolls; poll++) {
        // Each pass sends the sync write again before it looks at the counter.
        m_bus->EnqueueQuickWrite(m_i2cAddress, kRegManualSync, 2, 1, 1, 0);
        if (const int status = m_bus->Trigger(false, I2C_UPDATE_IMMEDIATE, 0); status != 0) {
            return status;
        }
        // The stream may have been stopped or the module powered off while the transfer ran. That
        // ends the loop without an error, since there is no frame left to wait for.
        if (!m_powered && !m_streaming) {
            return 0;
        }
        // A failed read gives 0 and is treated like a counter that has not moved: the loop tries
        // again.
        if (ReadOneByte(kRegTbcCount) != 0) {
            return 0;
        }
    }
    KFX_ERROR_ALWAYS("IMX590: the frame sequence did not start\n");
    return 1;
}

// ---- Module memory, information, temperature and patterns -------------------------------------

int CImageSensorIMX590::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
    // Answers success without reading when the data came from outside, is already complete, or
    // there is no buffer to fill.
    if (IsExternalNVMDataLoaded() || m_moduleMemoryLoaded || m_data == nullptr) {
        return 0;
    }
    // Comparing with the room left avoids the sum offset + length, which could wrap. The first
    // test makes sure that the subtraction cannot go below zero.
    if (offset >= m_dataSize || length > m_dataSize - offset) {
        return 1;
    }
    const uint32_t bootArg =
        CSensorBoard::instance != nullptr ? CSensorBoard::instance->BootArgGet(0) : 0;
    WriteByte(0x3300, (bootArg & 0x3) != 0 ? 0x29 : 0x21);
    // Asks for one page and polls its ready bit. A failed status read uses up a poll like a page
    // that is not ready, so the loop ends after kPagePolls tries either way. The page number has
    // to fit in one byte.
    const auto select = [this](uint32_t page) {
        WriteByte(kRegMemoryPage, static_cast<uint8_t>(page & 0xFF));
        WriteByte(kRegMemoryLoad, 1);
        for (int poll = 0; poll < kPagePolls; poll++) {
            uint8_t status = 0;
            if (RegistersRead(kRegMemoryStatus, {&status, 1}) == 0 && (status & 1) != 0) {
                return 0;
            }
        }
        KFX_ERROR_ALWAYS("IMX590: module memory page %u not ready\n", static_cast<unsigned>(page));
        return 1;
    };
    // Copies part of the selected page into the buffer. A window offset of 36 reads from register
    // 0x3228.
    const auto read = [this](uint32_t window, uint32_t at, uint32_t count) {
        return RegistersRead(static_cast<uint16_t>(kRegMemoryWindow + window),
                             {m_data + at, count});
    };
    if (sensor_memory::Read({.pageSize = kPageSize, .stopOnFailure = true}, offset, length, select,
                            read) != 0) {
        return 1;
    }
    // Given the range check, length can equal the whole size only when offset is 0. A partial read
    // leaves the flag false, so later calls go to the sensor again.
    m_moduleMemoryLoaded = length == m_dataSize;
    return 0;
}

// Mixes fixed values with two reads from the module's EEPROM, which has a bus address of its own.
// The module id is read only after the serial number succeeded. The returned status is that of the
// last read done.
int CImageSensorIMX590::ModuleInfoGet() {
    m_moduleInfo.sensorVersion = static_cast<uint16_t>(m_revision);
    m_moduleInfo.nvmRevision = 1 << 16 | 1;
    // The module carries its laser: the capture looks for an illumination driver only on a
    // module that says it has one, and the board's probe for this sensor is the laser's.
    m_moduleInfo.ledPresent = 1;
    m_moduleInfo.ledId = 1;
    std::array<uint8_t, kPackedSerialNumberSize> packed{};
    // A two-byte address within the EEPROM, most significant byte first.
    const uint8_t serialOffset[] = {0x00, 0x13};
    int status = m_bus->Read(kEepromAddress, serialOffset, sizeof(serialOffset), packed.data(),
                             packed.size(), kWait);
    if (status == 0) {
        // The first byte is replaced before decoding, so the text comes out the same for both
        // marks.
        if (packed[0] == '#') {
            packed[0] = '$';
        }
        Base34SNString(packed.data(), m_moduleInfo.moduleSerialNumString,
                       static_cast<int32_t>(sizeof(m_moduleInfo.moduleSerialNumString)));
        CLogger::Log("IMX590: module %s\n", m_moduleInfo.moduleSerialNumString);
        const uint8_t idOffset[] = {0x00, 0x04};
        uint8_t id[2] = {};
        status = m_bus->Read(kEepromAddress, idOffset, sizeof(idOffset), id, sizeof(id), kWait);
        // High byte first. If this read fails, the bytes are still 0 and the id becomes 0, with
        // the failure in the status.
        m_moduleInfo.moduleId = id[0] << 8 | id[1];
    }
    if (CSensorBoard::instance != nullptr) {
        m_hsOutputLevel = CSensorBoard::instance->LpdpOutputLevelGet(m_channel);
    }
    return status;
}

float CImageSensorIMX590::SensorTemperatureReadGet() {
    // Without a running stream the reading has to be latched by hand and given time; while
    // streaming the register is read as it is.
    if (!m_streaming) {
        WriteByte(kRegTemperatureLatch, 1);
        TriggerNow();
        ISP_delay(1);
    }
    const uint8_t code = ReadOneByte(kRegTemperature);
    // Also the answer for code 0, which is what a failed read gives.
    float celsius = -15.0f;
    // Finds the interval that holds the code and interpolates within it. Code 30 lies between 24
    // and 37, with i = 3: 3 - 7/13 is 2.46 steps of 5 degrees, so the result is about -2.7. Code
    // 255 hits the last breakpoint exactly and gives 90.
    for (size_t i = 1; i < std::size(kTemperatureCodes) && code != 0; i++) {
        const uint8_t low = kTemperatureCodes[i - 1];
        const uint8_t high = kTemperatureCodes[i];
        if (code > low && code <= high) {
            celsius = -15.0f + 5.0f * (static_cast<float>(i) - static_cast<float>(high - code) /
                                                                   static_cast<float>(high - low));
            break;
        }
    }
    m_temperatureValue = celsius;
    return celsius;
}

int CImageSensorIMX590::TestPatternSet(uint32_t pattern, bool enable) {
    CLogger::Print("IMX590: TestPatternSet idx %d - %d\n", static_cast<int>(pattern), enable);
    // Switching a pattern off writes no register.
    if (!enable) {
        return 0;
    }
    switch (pattern) {
    case 5:
        return FirstFailure({WriteByte(0xB901, 1), WriteByte(0xB902, 2), WriteByte(0xB903, 1)});
    // Patterns 7 and 8 begin with the same two writes and a wait of 100 before their own
    // registers. The statuses of those first writes are not part of the result.
    case 7:
        WriteByte(0x0250, 0);
        WriteByte(0x0225, 1);
        ISP_delay(100);
        return FirstFailure({WriteByte(0xA594, 1), WriteByte(0xA509, 1), WriteByte(0xA51C, 1),
                             WriteByte(0xA543, 6), WriteByte(0xA544, 1)});
    case 8:
        WriteByte(0x0250, 0);
        WriteByte(0x0225, 1);
        kfx::os::TaskDelay(100);
        return FirstFailure({WriteByte(0xA594, 1), WriteByte(0xA509, 0), WriteByte(0xA50A, 0),
                             WriteByte(0xA51C, 1), WriteByte(0xA543, 1), WriteByte(0xA544, 1)});
    default:
        CLogger::Print("ERR: Unsupported TestPattern\n");
        return 1;
    }
}

// ---- The link and its health -------------------------------------------------------------------

int CImageSensorIMX590::FullLinkTraining() {
    if (CSensorBoard::instance != nullptr) {
        // The swap goes in before training starts, since the training runs over the lanes as they
        // are mapped then. 0 means that there is nothing to swap.
        if (const uint32_t swap = CSensorBoard::instance->LpdpLaneSwapGet(m_channel); swap != 0) {
            CLogger::Log("%s: Swap Pol: 0x%x\n", Name(), swap);
            WriteByte(0x02D4, static_cast<uint8_t>(swap));
        }
    }
    // A self-test load trains from the receiver's side, on the link that takes the channel.
    if (tofSensorMode == kDnlSensorMode) {
        const int port =
            CSensorBoard::instance != nullptr ? CSensorBoard::instance->LpdpPortGet(m_channel) : -1;
        return ManualFastLinkTraining(port, 0);
    }
    // ES1 with initialisation type 5 needs its extra registers in place before the training list.
    if (Es1() && CurrentConfig().initSettings == 5) {
        sendSensorConfig(kEs1PreTraining);
        WriteByte(0x01F6, 0);
    }
    sendSensorConfig(_regs_sensor_full_link_training);
    TriggerNow();
    ISP_delay(8);
    uint8_t status[4] = {};
    // Four bytes from 0x02C4: the state letter, then three bytes that are 0 on success. A state
    // other than 'E' passes, and the value of 0x0110 is logged without affecting the result.
    const int read = RegistersRead(kRegLinkState, status);
    const uint8_t link = ReadOneByte(kRegLinkStatus);
    if (read != 0 || status[0] == 'E' || status[1] != 0 || status[2] != 0 || status[3] != 0) {
        KFX_ERROR_ALWAYS("%s 0x02C4: %02x %02x %02x %02x, 0x110: %02x\n", "FullLinkTraining",
                         status[0], status[1], status[2], status[3], link);
        // An untrained link is a failed training, not a success.
        return 1;
    }
    CLogger::Print("IMX590 Full Link Training Passed: 0x%x\n", status[0]);
    return 0;
}

// Steps the sensor through the training patterns while the receiver's lane status is watched from
// this side. Timeouts at the receiver are logged; the verdict comes from the sensor's own error
// and state registers at the end.
int CImageSensorIMX590::ManualFastLinkTraining(int port, int) {
    // In the self-test mode the list is left out and the values already in the sensor are used.
    if (!m_dnlMode) {
        sendSensorConfig(_regs_sensor_fast_link_training);
        TriggerNow();
    }
    const uint16_t millivolts = CSensorBoard::instance != nullptr
                                    ? CSensorBoard::instance->LpdpOutputLevelGet(m_channel)
                                    : 0;
    // Integer division turns the level into a code: 200 to 299 mV give 1, 300 to 399 give 2, and
    // 400 to 450 give 3. Without a board the level is 0, which is reported as illegal, and the
    // registers keep their values.
    if (millivolts >= 200 && millivolts <= 450) {
        const auto code = static_cast<uint8_t>((millivolts - 100) / 100);
        WriteByte(0x0218, code);
        WriteByte(0x0219, code);
        CLogger::Print("HsOutputVoltage (indv) IMX%x: %d mV: reg: 0x%02x\n", IDGet(), millivolts,
                       code);
    } else {
        CLogger::Print("HsOutputVoltage Illegal voltage IMX%x:sensorHsOutputVoltage: %d mV\n",
                       IDGet(), millivolts);
    }
    // Reads the receiver's lane status of the link until the bits are all set, at most four
    // times, each after a tick: the reads left and the last status.
    const auto poll = [port](uint32_t bits, uint32_t& status) {
        int left = 4;
        do {
            kfx::os::TaskDelay(1);
            status = CLPDPFennel::LaneStatusGet(port);
            left--;
        } while ((status & bits) != bits && left > 0);
        return left;
    };
    // The symbol lock mask contains the clock recovery bit, so the second wait also fails when
    // recovery was lost in between.
    constexpr uint32_t kClockRecovered = 0x1, kSymbolsLocked = 0x7;
    kfx::os::TaskDelay(1);
    // 0xA598 goes through 3, 2 and 0: 3 while the receiver looks for the clock, 2 while it locks
    // onto symbols, 0 once that is over. Keep this order and the polls between the writes.
    WriteByte(0xA598, 3);
    ReadOneByte(0xA598);
    uint32_t lanes = 0;
    if (const int left = poll(kClockRecovered, lanes); (lanes & kClockRecovered) == 0) {
        CLogger::Print("Clk Recovery timeout(%d) LANE0_1_STATUS: 0x%x\n", left, lanes);
    }
    WriteByte(0xA598, 2);
    ReadOneByte(0xA598);
    if (const int left = poll(kSymbolsLocked, lanes); (lanes & kSymbolsLocked) != kSymbolsLocked) {
        CLogger::Print("Symbol lock timeout(%d) LANE0_1_STATUS: 0x%x\n", left, lanes);
    }
    WriteByte(0xA598, 0);
    ReadOneByte(0xA598);
    // 0x02C7 is the fourth byte of the link state block that FullLinkTraining checks too; non-zero
    // means that the training failed.
    if (const uint8_t error = ReadOneByte(0x02C7); error != 0) {
        KFX_ERROR_ALWAYS("IMX590 LPDP Man fast link training has failed: 0x%02x\n", error);
        return 1;
    }
    const uint8_t state = ReadOneByte(kRegLinkState);
    if (state == 'L') {
        CLogger::Print("Link Training State\n");
    } else if (state == 'D') {
        CLogger::Print("Manual DPCD RW State\n");
    } else if (state != 'M' && m_dnlMode) {
        // States 'L', 'D' and 'M' pass. Another state is an error in the self-test mode and is
        // accepted otherwise.
        KFX_ERROR_ALWAYS("IMX590 LPDP fast link training has failed: 0x%02x\n", state);
        return 1;
    }
    CLogger::Print("IMX590 Fast Link Training Passed: 0x%x\n", state);
    return 0;
}

// Sends bit fields in bursts of up to 58 bytes over consecutive registers. A field narrower than 8
// bits is merged with the register's current content. A failed burst does not stop the later ones,
// and an empty list answers 0.
int CImageSensorIMX590::sendSensorBistConfig(size_t count, const imx590::sBistField* entries) {
    constexpr size_t kBurst = 58;
    int status = 0;
    size_t sent = 0;
    while (sent < count) {
        uint8_t bytes[kBurst];
        size_t n = 0;
        const uint16_t first = entries[sent].reg;
        // A burst ends where the register numbers stop rising by one. Two fields of the same
        // register therefore land in separate bursts, and the second one reads back what the first
        // has written.
        while (sent + n < count && n < kBurst &&
               (n == 0 || entries[sent + n].reg == entries[sent + n - 1].reg + 1)) {
            const imx590::sBistField& f = entries[sent + n];
            if (f.width < 8) {
                // Keeps the bits outside the field. With width 4, shift 4, value 0xA and a
                // register that holds 0x35, the mask is 0xF0 and the byte becomes 0xA5.
                const auto mask = static_cast<uint8_t>(((1u << f.width) - 1) << f.shift);
                const uint8_t current = ReadOneByte(f.reg);
                bytes[n] = static_cast<uint8_t>((current & ~mask) | ((f.value << f.shift) & mask));
            } else {
                bytes[n] = static_cast<uint8_t>(f.value);
            }
            n++;
        }
        status = FirstFailure({status, WriteBytes(first, bytes, n)});
        // Logs the first byte of the burst, with the two bytes of the register address exchanged:
        // 0x0131 is logged as 0x3101.
        EventLog(kSensorEventI2CWrite, static_cast<uint16_t>(first >> 8 | first << 8), bytes[0]);
        sent += n;
    }
    return status;
}

// Reads the register space into a buffer from shared memory and saves it as a file. The stream
// register is set first and is still set when the function returns. A failed read ends the loop,
// and no file is written then.
int CImageSensorIMX590::TofRegisterDump() {
    constexpr size_t kSpace = 0xF833;
    constexpr size_t kRead = 59;
    // 1076 reads of 59 bytes cover 63484 of the 63539 bytes; the read after the loop fetches the
    // other 55.
    constexpr size_t kReads = 1076;
    if (CSharedMemory::instance == nullptr) {
        return 1;
    }
    auto* dump = static_cast<uint8_t*>(CSharedMemory::instance->Malloc(kSpace, 0x4D495343));
    if (dump == nullptr) {
        return 1;
    }
    WriteByte(kRegStream, 1);
    TriggerNow();
    kfx::os::TaskDelay(200);
    int status = 0;
    for (size_t i = 0; i < kReads && status == 0; i++) {
        status = RegistersRead(static_cast<uint16_t>(i * kRead), {dump + i * kRead, kRead});
    }
    if (status == 0) {
        status = RegistersRead(static_cast<uint16_t>(kReads * kRead),
                               {dump + kReads * kRead, kSpace - kReads * kRead});
    }
    if (status == 0) {
        CDebugUtility::saveDataFile("AlidadeRegs.bin", 16, dump, kSpace);
    }
    // Reached on success and on failure alike once the buffer exists, so a new early return above
    // would leak shared memory.
    CSharedMemory::instance->Free(dump);
    return status;
}

const sCIspTofFrameConfig& CImageSensorIMX590::DnlFrameGet(size_t frame) {
    // The index wraps around rather than running past the array. Until DnlSetUp has run, the
    // frames are all zero.
    return _dnlFrameConfig[frame % imx590::kDnlLists];
}

namespace {

// The field of a list with this register, width and shift; 0 when it has none.
uint16_t DnlField(const imx590::DnlList& list, uint16_t reg, uint16_t width, uint16_t shift = 0) {
    // Register, width and shift must all match, because a register can hold two fields: 0x0950 has
    // one of 4 bits at shift 0 and another at shift 4.
    for (const imx590::sBistField& f : list) {
        if (f.reg == reg && f.width == width && f.shift == shift) {
            return f.value;
        }
    }
    return 0;
}

// Writes low byte first whatever the host's order or the alignment of the target: 0x0123 becomes
// 23 01.
void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Rebuilds, from the register fields of a self-test list, the frame description that matches it.
// Fields that the list does not have come out as 0.
void DnlFramePrepare(const imx590::DnlList& list, sCIspTofFrameConfig& frame) {
    sCIspTofBankRegisters& r = frame.bank.registers;
    // The header is stored low byte first, so its two registers change places.
    frame.bank.header[0] = static_cast<uint8_t>(DnlField(list, 0x0301, 8));
    frame.bank.header[1] = static_cast<uint8_t>(DnlField(list, 0x0300, 8));
    frame.global.pri.entries[0][sCIspTofPriModulation::kInterval] =
        static_cast<uint8_t>(DnlField(list, 0x0131, 8));
    // Joins 6, 8 and 8 bits from three consecutive registers into one 22-bit number: 0x03, 0x0D
    // and 0x40 give 200000.
    const auto word = [&](uint16_t reg) {
        return uint32_t{DnlField(list, reg, 6)} << 16 |
               uint32_t{DnlField(list, static_cast<uint16_t>(reg + 1), 8)} << 8 |
               DnlField(list, static_cast<uint16_t>(reg + 2), 8);
    };
    PutLe32(r.totalPulses, word(0x0939));
    PutLe32(r.exposurePulses, word(0x093D));
    PutLe16(r.words[6], static_cast<uint16_t>((DnlField(list, 0x094E, 2) & 3) << 8 |
                                              (DnlField(list, 0x094F, 8) & 0xFF)));
    // Two 4-bit fields of the same register, put back together into one byte.
    r.lastBytes[0] = static_cast<uint8_t>((DnlField(list, 0x0950, 4) & 0xF) |
                                          (DnlField(list, 0x0950, 4, 4) & 0xF) << 4);
    r.nativeBytes[0] = static_cast<uint8_t>(DnlField(list, 0x0952, 5) & 0x1F);
    r.nativeBytes[1] = static_cast<uint8_t>(DnlField(list, 0x0953, 5) & 0x1F);
    // The list gives one 12-bit value for each of the four tables, at 0xD2A8, 0xD2AA, 0xD2AC and
    // 0xD2AE; the frame wants it repeated for each of the 144 spots.
    for (size_t a = 0; a < 4; a++) {
        const auto reg = static_cast<uint16_t>(0xD2A8 + 2 * a);
        const auto value = static_cast<uint16_t>((DnlField(list, reg, 4) & 0xF) << 8 |
                                                 (DnlField(list, reg + 1, 8) & 0xFF));
        for (size_t i = 0; i < 144; i++) {
            PutLe16(frame.bank.tables[a][i], value);
        }
    }
    PutLe16(frame.global.ditheringWord, static_cast<uint16_t>((DnlField(list, 0x0064, 2) & 3) << 8 |
                                                              (DnlField(list, 0x0065, 8) & 0xFF)));
}

}  // namespace

int CImageSensorIMX590::DnlSetUp(uint32_t type) {
    // A variant beyond the three the patch table has patches nothing.
    if (_dnlBistConfigIndex < imx590::kDnlPatches.size()) {
        // Replaces values in place in each list, wherever register, width and shift agree. A patch
        // without a matching field has no effect.
        for (const imx590::sBistField& patch : imx590::kDnlPatches[_dnlBistConfigIndex]) {
            for (imx590::DnlList& list : dnlLists) {
                for (imx590::sBistField& f : list) {
                    if (f.reg == patch.reg && f.width == patch.width && f.shift == patch.shift) {
                        f.value = patch.value;
                    }
                }
            }
        }
    }
    // Comes after the patching, so the frames describe the same values that are sent to the
    // sensor.
    for (size_t k = 0; k < imx590::kDnlLists; k++) {
        _dnlFrameConfig[k] = {};
        DnlFramePrepare(dnlLists[k], _dnlFrameConfig[k]);
    }
    constexpr std::array<sSensorRegister, 2> kStart = {{{0x5EC3, 0x00}, {0x0103, 0x01}}};
    int status = sendSensorConfig(kStart);
    kfx::os::TaskDelay(4);
    status = FirstFailure(
        {status, sendSensorBistConfig(imx590::kBistListA.size(), imx590::kBistListA.data())});
    kfx::os::TaskDelay(2);
    // -1 means no field list. Types 8 to 11 take lists 0 to 3 and type 14 takes list 4, while type
    // 6 stays at -1 and ends after the common part.
    int list = -1;
    switch (type) {
    case 8:
    case 9:
    case 10:
    case 11:
        list = static_cast<int>(type - 8);
        break;
    case 14:
        list = 4;
        break;
    default:
        break;
    }
    if (list >= 0) {
        status = FirstFailure(
            {status,
             sendSensorBistConfig(imx590::kDnlFields, dnlLists[static_cast<size_t>(list)].data())});
    }
    // InitSettingsSet turns this flag into the sensor mode, and StreamingStart, TriggerManualSync
    // and ManualFastLinkTraining branch on it. It is set even when a write failed.
    m_dnlMode = true;
    return status;
}

// Answers a set of health bits, 0 when nothing was found. The state and the monitor's mean are
// judged only when there is something to judge: a running stream, and enough samples.
int CImageSensorIMX590::ValidateConfig() {
    uint8_t status[4] = {};
    RegistersRead(kRegLinkState, status);
    uint8_t link = 0;
    if (const int read = RegistersRead(kRegLinkStatus, {&link, 1}); read != 0) {
        CLogger::Log("IMX590 I2C error! (%x)\n", read);
        return static_cast<int>(kHealthLink);
    }
    CLogger::Log(
        "IMX590 (%x): Stat 0x2C4=0x%x 0x2C5=0x%x 0x2C6=0x%x 0x2C7=0x%x 0x110=0x%x "
        "VBD=%f,%llu\n",
        0, status[0], status[1], status[2], status[3], link, static_cast<double>(m_vbdMean),
        static_cast<unsigned long long>(m_vbdCount));
    uint32_t result = 0;
    // The three bytes after the state letter hold separate faults. One of them being non-zero is
    // enough to report the link, streaming or not.
    if (status[1] != 0 || status[2] != 0 || status[3] != 0) {
        result = kHealthLink;
        if (status[1] != 0) {
            CLogger::Log(status[1] >= 0xF6 ? "IMX590 Fault Decode 0x2C5: AUX Write Error\n"
                                           : "IMX590 Fault Decode 0x2C5: AUX Read Error\n");
        }
        if (status[2] != 0) {
            CLogger::Log("IMX590 Fault Decode 0x2C6: Last Link Training is NG\n");
        }
        if (status[3] != 0) {
            CLogger::Log("IMX590 Fault Decode 0x2C7: %s\n", CodeText(kErrors, status[3]));
        }
    }
    if (!m_streaming) {
        CLogger::Log("IMX590 Not streaming, Skipping state checks!\n");
    } else if (!((status[0] == 'A' || status[0] == 'M') && link == 3)) {
        result |= kHealthLink;
        CLogger::Log("IMX590 Fault Decode 0x2C4: State %s\n", CodeText(kStates, status[0]));
        constexpr const char* kLinkTexts[] = {"IMX590 Fault Decode 0x110: Not streaming, No Aux\n",
                                              "IMX590 Fault Decode 0x110: Not streaming\n",
                                              "IMX590 Fault Decode 0x110: No Aux\n"};
        if (link < 3) {
            CLogger::Log("%s", kLinkTexts[link]);
        }
    }
    // The count starts at 1, so 31 means that 30 samples have been averaged.
    if (m_vbdCount < 31) {
        CLogger::Log("IMX590 Not enough frames, Skipping VBDMON check!\n");
    } else if (m_vbdMean > 1020.0f) {
        result |= kHealthVbd;
    }
    return static_cast<int>(result);
}

// Entry for host and debug commands, with a and b as arguments whose meaning depends on the
// command. An unknown command answers 0, which is also what many valid ones answer.
uint64_t CImageSensorIMX590::SpecialFn(uint64_t command, uint64_t a, uint64_t b, uint64_t) {
    switch (command) {
    case 0:
        SetSyncMode(a == 1 ? kSensorSyncSlaveExternal : kSensorSyncTimer);
        return 0;
    case 1:
        if (a == 0) {
            TofRegisterDump();
        } else if (a == 1) {
            for (const sSensorRegister& r : kLinkCheck) {
                const uint8_t value = ReadOneByte(r.address);
                CLogger::Print("Reg %02x%02x = %02x vs %02x -- %s\n", r.address >> 8,
                               r.address & 0xFF, value, r.value,
                               value == r.value ? "match" : "mismatch");
            }
        }
        return 0;
    case 2:
        if (a == 0) {
            m_vbdMean = 0;
            m_vbdCount = 1;
        } else if (a == 1 && m_vbdCount != 0) {
            // Running mean without stored samples. After 1000 and 1010 the mean is 1000 + 10 / 2 =
            // 1005, and the count stands at 3.
            m_vbdMean += (static_cast<float>(b) - m_vbdMean) / static_cast<float>(m_vbdCount);
            m_vbdCount++;
        } else if (a == 2) {
            CLogger::Print("IM590 VBD Stats: Val=%f Num=%lld", static_cast<double>(m_vbdMean),
                           static_cast<long long>(m_vbdCount));
            // Negative means answer 0, because converting a negative float to an unsigned integer
            // is undefined.
            return m_vbdMean <= 0 ? 0 : static_cast<uint64_t>(m_vbdMean);
        }
        return 0;
    case 3: {
        // The entries come from the host: they must lie whole in the memory it shares with us.
        const CEnvironment* environment = CEnvironment::instance;
        const uintptr_t base = environment != nullptr
                                   ? reinterpret_cast<uintptr_t>(environment->SharedMemoryBase())
                                   : 0;
        const size_t size = environment != nullptr ? environment->SharedMemorySize() : 0;
        const uint64_t entries = sizeof(imx590::sBistField);
        // The order matters. Limiting a by division first keeps a * entries from wrapping, and b -
        // base is formed only once b is known not to lie below base. A count of 0 is refused as
        // well.
        if (a == 0 || a > size / entries || b < base || b - base > size ||
            a * entries > size - (b - base)) {
            CLogger::Print("%s: BIST entries (%llu at 0x%llx) outside the host's memory\n", Name(),
                           static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
            return 1;
        }
        sendSensorBistConfig(static_cast<size_t>(a),
                             reinterpret_cast<const imx590::sBistField*>(uintptr_t{b}));
        return 0;
    }
    case 4:
        _dnlBistConfigIndex = static_cast<uint32_t>(a & 0xFFFF);
        CLogger::Log("IMX590 DNL BIST Config index = %ul\n", _dnlBistConfigIndex);
        return 0;
    case 5: {
        // Frames beyond the five the self-test has answer no address.
        if (a >= imx590::kDnlLists) {
            return 0;
        }
        sCIspTofFrameConfig& frame = _dnlFrameConfig[a];
        // Read from the chip at each call, as the lists have no value for this byte.
        frame.bank.registers.lastBytes[1] = ReadOneByte(0x0951);
        // The address belongs to static storage and stays valid without the sensor, but the next
        // self-test load rewrites what it points to.
        return reinterpret_cast<uint64_t>(&frame);
    }
    case 6:
        // Moves the index through the self-test frames without writing a register. From 6 the
        // first call goes to 8 and answers step 0. After that a = 2 selects configuration 10 and
        // answers 2. With the switch off, or a above 3, the current step is answered and nothing
        // moves.
        if (m_configIndex == 6) {
            m_configIndex = 8;
            return 0;
        }
        if (m_configIndex >= 8 && m_configIndex <= 11) {
            // The step selects among the four DNL configurations only.
            if (dnlFrameSwitchEnabled != 0 && a <= 3) {
                m_configIndex = static_cast<int16_t>(8 + a);
            }
            return static_cast<uint64_t>(m_configIndex - 8);
        }
        // Configuration 14 is the fifth self-test list and answers step 4; outside the self-test
        // the argument comes back unchanged.
        return m_configIndex == 14 ? 4 : a;
    case 7:
        return (m_configIndex == 6 || (m_configIndex >= 8 && m_configIndex <= 11) ||
                m_configIndex == 14)
                   ? 1
                   : 0;
    case 8:
        return m_pllMultiplier;
    case 9:
        dnlFrameSwitchEnabled = a;
        return 0;
    case 10:
        return dnlFrameSwitchEnabled;
    case 11:
        return _dnlBistConfigIndex;
    case 16:
        // The host sends a = 1 and then a = 2, and has to leave the time between them that it
        // needs. Other values send no list.
        if (a == 1) {
            sendSensorConfig(_regs_sensor_recovery_esd_event1);
        } else if (a == 2) {
            sendSensorConfig(_regs_sensor_recovery_esd_event2);
        }
        TriggerNow();
        return 0;
    default:
        return 0;
    }
}

// ---- Register caches ---------------------------------------------------------------------------

void CImageSensorIMX590::InitCache() {
    for (auto& image : bankConfigCache) {
        image.fill(0);
    }
    _bankConfigSet.fill(false);
    // 0xFF is not a valid entry count for the pulse interval or dithering table, where the limit
    // is 15. The first valid table after this therefore differs from the mirror and is sent.
    tofRegisterCache.global.fill(0xFF);
    for (const sMirrorField& field : kMirrorReadBack) {
        tofRegisterCache.global[field.offset] = ReadOneByte(field.reg);
    }
}

// Polls until the engine is idle. A bus error ends it at once with that status; an engine that
// stays busy ends it with 1 after kEngineWaitPolls reads.
int CImageSensorIMX590::EngineWait() {
    for (int poll = 0; poll < kEngineWaitPolls; poll++) {
        uint8_t busy = 0;
        if (const int status = RegistersRead(kRegTbcBusy, {&busy, 1}); status != 0) {
            KFX_ERROR("Error reading from TBCBSY (0x%x)\n", kRegTbcBusy);
            return status;
        }
        if (busy == 0) {
            return 0;
        }
    }
    KFX_ERROR_ALWAYS("IMX590: bank engine still busy\n");
    return 1;
}

// Sends the parts of an image that differ from the mirror. The caller must have selected the bank
// first, as the window shows the selected one, and must commit afterwards. The bank number indexes
// the mirrors unchecked here and has to be 0 to 3.
int CImageSensorIMX590::WriteBankCached(const uint8_t* image, size_t length, uint8_t bank,
                                        bool* changed) {
    *changed = false;
    uint8_t* cache = bankConfigCache[bank].data();
    const size_t words = length / 4;
    size_t w = 0;
    while (w < words) {
        if (std::memcmp(image + 4 * w, cache + 4 * w, 4) == 0) {
            w++;
            continue;
        }
        // Collects neighbouring words that differ, up to 14 or 56 bytes per burst. If words 3 to
        // 20 differ, the first burst takes 14 words from 0x030C and the second the other 4 from
        // 0x0344.
        size_t run = 1;
        while (w + run < words && run < 14 &&
               std::memcmp(image + 4 * (w + run), cache + 4 * (w + run), 4) != 0) {
            run++;
        }
        if (const int status =
                WriteBytes(static_cast<uint16_t>(kRegBankWindow + 4 * w), image + 4 * w, 4 * run);
            status != 0) {
            KFX_ERROR("Error writing to 0x%x\n", kRegBankWindow + 4 * static_cast<unsigned>(w));
            return status;
        }
        // The mirror follows after the write succeeded, so words that failed to go out still count
        // as different on the next attempt.
        std::memcpy(cache + 4 * w, image + 4 * w, 4 * run);
        *changed = true;
        w += run;
    }
    // The image's length need not be a multiple of four; the bytes left over are compared and
    // written one at a time.
    for (size_t i = words * 4; i < length; i++) {
        if (image[i] != cache[i]) {
            const uint16_t reg = static_cast<uint16_t>(kRegBankWindow + i);
            if (const int status = WriteByte(reg, image[i]); status != 0) {
                KFX_ERROR("Error writing to 0x%x\n", reg);
                return status;
            }
            cache[i] = image[i];
            *changed = true;
        }
    }
    return 0;
}

// Checks 144 spots, laid out as 12 rows of 12, before they reach the sensor. Spot 29 is row 2,
// column 5: its X must lie in 28 to 97 and its Y in 19 to 99. The first violation ends the check
// with 1.
int CImageSensorIMX590::TofValidateBankConfig(const sCIspTofBankSpCfg& spots) {
    for (unsigned s = 0; s < 144; s++) {
        const unsigned row = s / 12;
        const unsigned column = s % 12;
        const unsigned pair = column / 2;
        const uint8_t x = spots.spx[s];
        const uint8_t y = spots.spy[s];
        if (x < kSpxLow[pair] || x > kSpxHigh[pair]) {
            KFX_ERROR_ALWAYS("Error in SPX address range for SP: %u (row: %u, col: %u)\n", s, row,
                             column);
            KFX_ERROR_ALWAYS("spx:%u, spXAddressRanges[%u]={%u, %u}\n", x, pair, kSpxLow[pair],
                             kSpxHigh[pair]);
            return 1;
        }
        const unsigned yLow = 1 + 9 * row;
        if (y < yLow || y > 81 + 9 * row) {
            KFX_ERROR_ALWAYS("Error in SPY address range for SP: %u (row: %u, col: %u)\n", s, row,
                             column);
            KFX_ERROR_ALWAYS("spy:%u, spXAddressRanges[%u]={%u, %u}\n", y, row, yLow, 81 + 9 * row);
            return 1;
        }
        // Compares with the spot two columns on; the limit on the column keeps s + 2 in the same
        // row. The difference is a signed integer, so spots in the wrong order fail too.
        if (column <= 9 && spots.spx[s + 2] - x < 14) {
            KFX_ERROR_ALWAYS("Error in horizontal spot spacing for SP: %u (row: %u, col: %u)\n", s,
                             row, column);
            KFX_ERROR_ALWAYS("spCfg->spx[%u] = %u, spCfg->spx[%u] = %u\n", s, x, s + 2,
                             spots.spx[s + 2]);
            return 1;
        }
        // The next row must lie at least 9 further down. The last row has no successor, and s + 12
        // would leave the table.
        if (row <= 10 && spots.spy[s + 12] - y <= 8) {
            KFX_ERROR_ALWAYS("Error in vertical spot spacing for SP: %u (row: %u, col: %u)\n", s,
                             row, column);
            KFX_ERROR_ALWAYS("spCfg->spy[%u] = %u, spCfg->spy[%u] = %u\n", s, y, s + 12,
                             spots.spy[s + 12]);
            return 1;
        }
    }
    for (unsigned r = 0; r < 2; r++) {
        if (spots.refSpx[r] >= kReferenceSpxLimit) {
            KFX_ERROR_ALWAYS("Error in SPX address range for REF SP: %u, spx = %u\n", r,
                             spots.refSpx[r]);
            return 1;
        }
    }
    return 0;
}

// Programs one bank in a fixed order: check the image, select, send the differences, commit, wait,
// and look for a refusal. The checks come before the select, so a bad image leaves the engine
// untouched. One template serves both image types.
template <typename Image>
int CImageSensorIMX590::BankConfigSet(const sCIspTofBankCommandParams* params, bool* changed,
                                      const Image* image) {
    // The types are told apart by size alone, so the two image structures must keep different
    // sizes.
    constexpr bool kEs2Image = sizeof(Image) == sizeof(sCIspTofBankConfig);
    *changed = false;
    // Bank numbers beyond the four the engine has are refused before anything is sent.
    if (params->destination > 3 || params->source > 4) {
        return 1;
    }
    const uint8_t destination = params->destination;
    // Source 4 means that the bank starts from its own content: destination 2 gives 0x0002'0002.
    const uint32_t select = params->source == 4 ? (destination | destination << 16)
                                                : (params->source | destination << 16);
    const auto* bytes = reinterpret_cast<const uint8_t*>(image);
    const bool verify = params->verify != 0;
    // Covers the whole image, although perhaps just a few words of it are sent.
    const uint16_t checksum = verify ? BankCrc16(bytes, sizeof(Image)) : 0;
    if (TofValidateBankConfig(image->spots) != 0) {
        return 1;
    }
    if (!_bankConfigSet[destination]) {
        // With the flag false the mirror says nothing about the bank. Filling it with the inverted
        // image makes each word differ, so WriteBankCached sends everything without a special
        // case.
        for (size_t i = 0; i < sizeof(Image); i++) {
            bankConfigCache[destination][i] = static_cast<uint8_t>(~bytes[i]);
        }
    }
    if (const int status = WriteLong(kRegBankCommand, kSelect | select); status != 0) {
        return status;
    }
    if (kEs2Image) {
        EngineWait();
    }
    if (const int status = WriteBankCached(bytes, sizeof(Image), destination, changed);
        status != 0) {
        return status;
    }
    if (kEs2Image) {
        // The monitor's timing depends on the bank's period, stored high byte first. The null
        // table keeps the divider that is already known.
        TofVbdMonitorParamsSet(BigEndian32(bytes + sCIspTofBankConfig::kVbdPeriod), nullptr);
    }
    const uint32_t commit = verify ? (kCommit | checksum) : (kCommit | kNoVerify);
    if (const int status = WriteLong(kRegBankCommand, commit); status != 0) {
        return status;
    }
    EngineWait();
    if (verify) {
        uint8_t error = 0;
        // The bank does not hold what the cache now says: a refused bank is written whole next
        // time, even where it was written before.
        if (const int status = RegistersRead(kRegTbcError, {&error, 1}); status != 0) {
            KFX_ERROR("Error reading from TBCERR (0x%x)\n", kRegTbcError);
            KFX_ERROR("Checksum verification failed\n");
            _bankConfigSet[destination] = false;
            return status;
        }
        if (error != 0) {
            // Clears the error so that the next commit is not blamed for this one.
            WriteByte(kRegTbcError, 0);
            KFX_ERROR("Checksum verification failed\n");
            _bankConfigSet[destination] = false;
            return 1;
        }
    }
    _bankConfigSet[destination] = true;
    return 0;
}

// The image's type selects the template instance, and with it the handling of the chip generation.
int CImageSensorIMX590::TofBankConfigSet(const sCIspTofBankCommandParams* params, bool* changed,
                                         const sCIspTofBankConfig* image) {
    return BankConfigSet(params, changed, image);
}

int CImageSensorIMX590::TofBankConfigSet(const sCIspTofBankCommandParams* params, bool* changed,
                                         const sCIspTofBankConfigES1* image) {
    return BankConfigSet(params, changed, image);
}

int CImageSensorIMX590::TofBankConfigCopy(uint8_t from, uint8_t to) {
    // The engine has four banks; another number would select none.
    if (from > 3 || to > 3) {
        return 1;
    }
    // A select followed directly by a commit, with nothing written between, copies one bank to
    // another: from 1 to 3 is 0x0103'0001.
    WriteLong(kRegBankCommand, kSelect | ((from | uint32_t{to} << 16) & 0x70007));
    EngineWait();
    WriteLong(kRegBankCommand, kCommit | kNoVerify);
    if (const int status = EngineWait(); status != 0) {
        return status;
    }
    // Follows only when the engine has finished, so a failed wait leaves the mirror of the target
    // as it was.
    bankConfigCache[to] = bankConfigCache[from];
    _bankConfigSet[to] = true;
    return 0;
}

// Changes a bank without sending its image again: it moves the spots, and replaces the header, the
// two timing words or the reference spots as asked. Bit 0 of the mask asks for the shift and bit 1
// for the reference spots. The mirror has to follow the same changes, or later differences would
// be computed from a wrong base.
int CImageSensorIMX590::TofBankXyShiftSet(const sCIspTofBankCommandParams* params, bool* changed,
                                          const sCIspTofBankXyShiftParams* shift,
                                          const uint8_t* referenceSpots, uint32_t header,
                                          uint32_t mask,
                                          const sCIspTofOffsetFrameInternal* record) {
    *changed = false;
    if (params->destination > 3 || params->source > 4) {
        return 1;
    }
    const bool spots = (mask & 2) != 0;
    if (spots &&
        (referenceSpots[0] >= kReferenceSpxLimit || referenceSpots[1] >= kReferenceSpxLimit)) {
        KFX_ERROR("Error in SPX address range for REF SP: (0: %u, 1: %u)\n", referenceSpots[0],
                  referenceSpots[1]);
        return 1;
    }
    const uint8_t destination = params->destination;
    uint8_t* cache = bankConfigCache[destination].data();
    WriteLong(kRegBankCommand,
              kSelect | ((params->source | uint32_t{destination} << 16) & 0x70007));
    EngineWait();
    // A shift of zero in both directions is left out rather than sent as a command.
    const bool shifts = (mask & 1) != 0 && (shift->x != 0 || shift->y != 0);
    if (shifts) {
        // Action 3 carries X from bit 16 up and Y in the low bits: a shift of 2 and 3 is
        // 0x0302'0003.
        WriteLong(kRegBankCommand, 0x0300'0000 | uint32_t{shift->x} << 16 | shift->y);
        EngineWait();
        *changed = true;
    }
    // 0x10000 stands for no header, a value that the 16-bit field itself cannot hold.
    if (header != 0x10000) {
        cache[0] = static_cast<uint8_t>(header >> 8);
        cache[1] = static_cast<uint8_t>(header);
        WriteWord(kRegBankWindow, static_cast<uint16_t>(header));
        *changed = true;
    }
    if (record != nullptr && (record->flags & 1) != 0) {
        // The record's words are stored most significant byte first, as the bank holds them.
        const auto* total = reinterpret_cast<const uint8_t*>(&record->totalPulses);
        const auto* period = reinterpret_cast<const uint8_t*>(&record->exposurePulses);
        // One word that differs is enough to send both.
        if (std::memcmp(cache + sCIspTofBankConfig::kOffsetWord, total, 4) != 0 ||
            std::memcmp(cache + sCIspTofBankConfig::kVbdPeriod, period, 4) != 0) {
            std::memcpy(cache + sCIspTofBankConfig::kOffsetWord, total, 4);
            std::memcpy(cache + sCIspTofBankConfig::kVbdPeriod, period, 4);
            WriteBytes(static_cast<uint16_t>(kRegBankWindow + sCIspTofBankConfig::kOffsetWord),
                       total, 4);
            WriteBytes(static_cast<uint16_t>(kRegBankWindow + sCIspTofBankConfig::kVbdPeriod),
                       period, 4);
        }
    }
    if (spots) {
        WriteByte(0x04B2, referenceSpots[0]);
        WriteByte(0x04B3, referenceSpots[1]);
        *changed = true;
    }
    // The checksum comes from the caller, because no complete image is at hand here to compute it
    // from.
    const uint32_t commit = kCommit | params->checksum | (params->verify == 0 ? kNoVerify : 0);
    WriteLong(kRegBankCommand, commit);
    EngineWait();
    uint8_t error = 0;
    // The error register is read after each commit here, whether or not verification was asked
    // for.
    const int read = RegistersRead(kRegTbcError, {&error, 1});
    if (read != 0 || error != 0) {
        if (read != 0) {
            KFX_ERROR("Error reading from TBCERR (0x%x)\n", kRegTbcError);
        } else {
            WriteByte(kRegTbcError, 0);
        }
        const int rc = read != 0 ? read : 1;
        KFX_ERROR("Invalid super pixel coordinates (rc=%u)\n", static_cast<unsigned>(rc));
        return rc;
    }
    // The engine has moved the spots itself; the mirror repeats the sum once the commit has been
    // accepted. Bytes 2 to 145 are the X and 146 to 289 the Y of the 144 spots. The sum wraps at
    // 256, so adding 255 moves a spot back by one.
    if (shifts) {
        for (size_t i = 2; i < 146; i++) {
            cache[i] = static_cast<uint8_t>(cache[i] + shift->x);
        }
        for (size_t i = 146; i < 290; i++) {
            cache[i] = static_cast<uint8_t>(cache[i] + shift->y);
        }
    }
    if (spots) {
        // The same two bytes that were written to 0x04B2 and 0x04B3 above.
        cache[434] = referenceSpots[0];
        cache[435] = referenceSpots[1];
    }
    return 0;
}

// ES1 layout, where these bytes open the global mirror. Bytes 0 and 4 take part in the comparison
// but are not sent: the two bursts begin at bytes 1 and 5.
int CImageSensorIMX590::TofSpecConfigSet(const sCIspTofSpecConfigES1& spec, bool* changed) {
    uint8_t* mirror = tofRegisterCache.global.data();
    if (std::memcmp(spec.bytes, mirror, sizeof(spec.bytes)) == 0) {
        return 0;
    }
    std::memcpy(mirror, spec.bytes, sizeof(spec.bytes));
    const int status =
        FirstFailure({WriteBytes(0x01C1, &spec.bytes[1], 3), WriteBytes(0x01C5, &spec.bytes[5], 3),
                      WriteByte(0x01C9, spec.bytes[8]), WriteByte(0x01CA, spec.bytes[9])});
    *changed = true;
    return status;
}

// ES1 form of the pulse interval table, which sends 3 bytes per entry from 0x0131 + 4 * i. The
// count is stored less one: 3 means four entries, the last of them at 0x013D.
int CImageSensorIMX590::TofPriModulationSetES1(const sCIspTofPriModulationES1& pri, bool* changed) {
    uint8_t* mirror = tofRegisterCache.global.data() + offsetof(sCIspTofGlobalConfigES1, pri);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&pri);
    if (pri.countLess1 > 15) {
        return 1;
    }
    if (std::memcmp(bytes, mirror, sizeof(pri)) == 0) {
        *changed = false;
        return 0;
    }
    std::memcpy(mirror, bytes, sizeof(pri));
    int status = WriteByte(0x012F, pri.countLess1);
    for (size_t i = 0; i <= pri.countLess1; i++) {
        status = FirstFailure(
            {status, WriteBytes(static_cast<uint16_t>(0x0131 + 4 * i), pri.entries[i], 3)});
    }
    *changed = true;
    return status;
}

// ES1 form of the global settings. The specification bytes go out only with a mask of all ones;
// the other parts have a bit each. The first failure ends the call.
int CImageSensorIMX590::TofGlobalConfigSet(const sCIspTofGlobalConfigES1* config, bool* changed,
                                           uint32_t mask) {
    if (mask == 0xFFFFFFFF) {
        if (const int status = TofSpecConfigSet(config->spec, changed); status != 0) {
            return status;
        }
    }
    if (mask == 0xFFFFFFFF || (mask & 1u << 5) != 0) {
        if (const int status = TofPriModulationSetES1(config->pri, changed); status != 0) {
            return status;
        }
    }
    uint8_t* mirror = tofRegisterCache.global.data();
    // Offsets 65 here and 63 below belong to the ES1 layout and mean something else in the later
    // one.
    if ((mask & 1u << 4) != 0 && mirror[65] != config->byte) {
        mirror[65] = config->byte;
        *changed = true;
        if (const int status = WriteByte(0x40CE, config->byte); status != 0) {
            return status;
        }
    }
    if ((mask & 1u << 3) != 0 && std::memcmp(mirror + 63, config->word, 2) != 0) {
        std::memcpy(mirror + 63, config->word, 2);
        *changed = true;
        // Stored low byte first: the bytes 34 12 become the word 0x1234.
        const auto word = static_cast<uint16_t>(config->word[0] | config->word[1] << 8);
        if (const int status = WriteWord(0x01F4, word); status != 0) {
            return status;
        }
    }
    return 0;
}

// Derives the monitor's timing from two inputs that arrive by different routes: the period with a
// bank, the divider with the pulse interval table. Each call brings one or both, the rest is
// remembered, and registers are written only when both are known and one has changed.
int CImageSensorIMX590::TofVbdMonitorParamsSet(uint32_t period, const sCIspTofPriModulation* pri) {
    if (period == 0 && pri == nullptr) {
        return 1;
    }
    bool change = false;
    if (pri != nullptr) {
        uint8_t divider = 255;
        // Entries beyond the count are ignored, and the bound of 15 keeps the loop inside the
        // table whatever the count says.
        for (size_t i = 0; i <= std::min<size_t>(pri->countLess1, 15); i++) {
            divider = std::min(divider, pri->entries[i][1]);
        }
        if (divider != tofRegisterCache.minimumDivider) {
            tofRegisterCache.minimumDivider = divider;
            change = true;
        }
    }
    if (period != 0 && period != tofRegisterCache.vbdPeriod) {
        tofRegisterCache.vbdPeriod = period;
        change = true;
    }
    const uint32_t v = tofRegisterCache.vbdPeriod;
    const uint32_t D = tofRegisterCache.minimumDivider;
    if (v == 0 || D == 0 || !change) {
        return 0;
    }
    // Scales two fixed times by the divider. With D = 48 the factor is 1, so a is 29000 and guard
    // 3000; with D = 96 they halve to 14500 and 1500.
    const float d = static_cast<float>(D) / 48.0f;
    const auto a = static_cast<uint32_t>(std::ceil(29000.0f / d));
    const auto guard = static_cast<uint32_t>(std::ceil(3000.0f / d));
    // A period too short for the monitor's window would wrap: refuse it rather than program a
    // wrapped recharge time.
    if (v < a + guard + 1) {
        KFX_ERROR_ALWAYS("IMX590: VBD period %u too short\n", v);
        return 1;
    }
    // What remains of the period, less one. For v = 187500 and D = 48, b is 155499 and c is
    // 187499; c comes out as v - 1 whatever the divider.
    const uint32_t b = v - a - guard - 1;
    const uint32_t c = guard + b + a;
    // The first operand is a double, so the product cannot overflow 32 bits. With D = 48 the
    // factor is 40: below b = 30000 the recharge value stays 0, and from b = 45000 on it is 15000.
    const double charge = static_cast<double>(b) * D * 8 / 9.6;
    const double over = (static_cast<double>(b) - 15000.0) * D * 8 / 9.6;
    uint16_t recharge = 0;
    if (over >= 1'200'000.0) {
        recharge = 15000;
    } else if (charge >= 1'200'000.0) {
        recharge = static_cast<uint16_t>(std::lround((charge - 1'200'000.0) / D * 8 / 9.6));
    } else {
        CLogger::Log("Out of bounds while calculating VBDRCHG_PRI: %f < %f\n", charge, 1'200'000.0);
    }
    if (const int status = WriteLong(0x011C, a); status != 0) {
        return status;
    }
    if (const int status = WriteLong(0x0038, b); status != 0) {
        return status;
    }
    if (const int status = WriteLong(0x0030, c); status != 0) {
        return status;
    }
    return WriteWord(0x4408, recharge);
}

// The later layout keeps this table at the very start of the mirror. Entries have 4 bytes here, so
// entry 2 goes to 0x0138.
int CImageSensorIMX590::TofPriModulationSet(const sCIspTofGlobalConfig& config, bool* changed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&config.pri);
    if (config.pri.countLess1 > 15) {
        return 1;
    }
    if (std::memcmp(bytes, tofRegisterCache.global.data(), sizeof(config.pri)) == 0) {
        return 0;
    }
    std::memcpy(tofRegisterCache.global.data(), bytes, sizeof(config.pri));
    int status = WriteByte(0x012F, config.pri.countLess1);
    for (size_t i = 0; i <= config.pri.countLess1; i++) {
        status = FirstFailure(
            {status, WriteBytes(static_cast<uint16_t>(0x0130 + 4 * i), config.pri.entries[i], 4)});
    }
    // A new table can change the smallest divider. Period 0 tells the monitor to keep the one it
    // has.
    TofVbdMonitorParamsSet(0, &config.pri);
    *changed = true;
    return status;
}

// Compares the table and the separate word on their own, so a change in one does not send the
// other again.
int CImageSensorIMX590::TofDitheringSet(const sCIspTofGlobalConfig& config, bool* changed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&config.dithering);
    if (config.dithering.countLess1 > 15) {
        return 1;
    }
    int status = 0;
    uint8_t* mirror = tofRegisterCache.global.data() + offsetof(sCIspTofGlobalConfig, dithering);
    if (std::memcmp(bytes, mirror, sizeof(config.dithering)) != 0) {
        std::memcpy(mirror, bytes, sizeof(config.dithering));
        status = WriteByte(0x017B, config.dithering.countLess1);
        for (size_t i = 0; i <= config.dithering.countLess1; i++) {
            status = FirstFailure({status, WriteBytes(static_cast<uint16_t>(0x017C + 4 * i),
                                                      config.dithering.entries[i], 4)});
        }
        *changed = true;
    }
    uint8_t* word = tofRegisterCache.global.data() + offsetof(sCIspTofGlobalConfig, ditheringWord);
    if (std::memcmp(word, config.ditheringWord, 2) != 0) {
        std::memcpy(word, config.ditheringWord, 2);
        // Goes out in stored byte order, not as a word, because the field already has the order of
        // the registers.
        status = FirstFailure({status, WriteBytes(0x0064, config.ditheringWord, 2)});
        *changed = true;
    }
    return status;
}

// Handles the two tables first, then the single fields that the mask names. Fields left out of the
// mask are neither compared nor mirrored, so a later call still notices their change.
int CImageSensorIMX590::TofGlobalConfigSet(const sCIspTofGlobalConfig* config, bool* changed,
                                           uint32_t mask) {
    *changed = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(config);
    if ((mask & 1u << 5) != 0) {
        if (const int status = TofPriModulationSet(*config, changed); status != 0) {
            return status;
        }
    }
    if ((mask & 1u << 6) != 0) {
        if (const int status = TofDitheringSet(*config, changed); status != 0) {
            return status;
        }
    }
    for (const sGlobalField& field : kGlobalFields) {
        if ((mask & 1u << field.bit) == 0 ||
            std::memcmp(bytes + field.offset, &tofRegisterCache.global[field.offset],
                        field.length) == 0) {
            continue;
        }
        std::memcpy(&tofRegisterCache.global[field.offset], bytes + field.offset, field.length);
        int status = 0;
        if (field.length == 2) {
            // Host byte order.
            status = WriteWord(field.reg, static_cast<uint16_t>(bytes[field.offset] |
                                                                bytes[field.offset + 1] << 8));
        } else {
            status = WriteByte(field.reg, bytes[field.offset]);
        }
        *changed = true;
        // Ends at the first failure. The fields after it have not been copied to the mirror yet,
        // so a repeated call still sends them.
        if (status != 0) {
            return status;
        }
    }
    return 0;
}

// Sends the five sequence bytes as one burst over 0x01CC to 0x01D0, or nothing if they match the
// last ones. ConfigSet fills the mirror with 0xFF to make the next sequence count as new.
int CImageSensorIMX590::TofTbcSeqSet(const sCIspTofTransmitterBankContext* sequence) {
    if (std::memcmp(sequence->bytes, tofRegisterCache.sequence.data(), 5) == 0) {
        return 0;
    }
    std::memcpy(tofRegisterCache.sequence.data(), sequence->bytes, 5);
    return WriteBytes(kRegTbcSequence, sequence->bytes, 5);
}

int CImageSensorIMX590::TofTbcConfigSet(uint8_t a, uint8_t b) {
    // The register pair moved between generations: 0x01D1 and 0x01D2 on ES1, 0x01C8 and 0x01C9
    // later.
    const uint16_t first = Es1() ? 0x01D1 : 0x01C8;
    WriteByte(first, a);
    WriteByte(static_cast<uint16_t>(first + 1), b);
    return 0;
}

void CImageSensorIMX590::TofEnableI2CCutoffDetection() {
    WriteByte(0xD2A2, 1);
}

// Answers 0 when no cutoff happened, 4 when one did, and the bus status when the register could
// not be read. A reported cutoff is cleared, so the next call tells about new ones.
int CImageSensorIMX590::TofI2CCutoffDetectionVerify() {
    WriteByte(0xD2A3, 1);
    uint8_t value = 0;
    if (const int status = RegistersRead(0xD2A0, {&value, 1}); status != 0) {
        KFX_ERROR("Error reading from TIMEOUT_I2C_CUTOFF (0x%x)\n", 0xD2A0);
        return status;
    }
    if (value == 0) {
        return 0;
    }
    KFX_ERROR("TIMEOUT_I2C_CUTOFF == 1\n");
    WriteByte(0xD2A0, 0);
    return 4;
}

// The request is written even while the context counter is running; the warning and the result 1
// tell the caller that it came at such a moment.
int CImageSensorIMX590::TofForceI2CCutoff() {
    const uint8_t count = ReadOneByte(kRegTbcCount);
    if (count != 0) {
        KFX_WARN_ALWAYS("Can't set force I2C cutoff, TBCCNT != 0 (%u)", count);
    }
    WriteByte(0x0070, 1);
    return count != 0 ? 1 : 0;
}

// Leaves m_streaming alone, so the driver still counts the stream as started during a pause.
// Without the driver's own power-on it does nothing.
void CImageSensorIMX590::TofPauseStreaming(bool pause) {
    if (!m_powered) {
        return;
    }
    // ES1 pauses with 1 in the stream register and resumes with 0; the later chips use the
    // opposite values and the standby register as well.
    if (Es1()) {
        WriteByte(kRegStream, pause ? 1 : 0);
        if (pause) {
            kfx::os::TaskDelay(10);
        }
    } else if (pause) {
        WriteByte(kRegStandby, 1);
        WriteByte(kRegStream, 0);
    } else {
        // The reverse order of the pause: the stream register first, standby last.
        WriteByte(kRegStream, 1);
        WriteByte(kRegStandby, 0);
    }
}

void CImageSensorIMX590::TofSetFreeRun(bool on) {
    WriteByte(0xD2A4, on ? 1 : 0);
}

// Keeps the multiplier even without apply; a later load of type 4, 5 or 12 on a chip after ES1
// writes it then. While streaming, 0xD217 is written as well, after the new value.
void CImageSensorIMX590::TofPllVtMpySet(uint16_t multiplier, bool apply) {
    m_pllMultiplier = multiplier;
    if (apply) {
        WriteWord(kRegVtPll, multiplier);
        if (m_streaming) {
            WriteByte(0xD217, 1);
        }
    }
}

// Answers 1 when the output was filled and 0 when not, the opposite of the status codes elsewhere.
// Two of the values are computed from the mirrors, so they describe what the driver last sent.
int CImageSensorIMX590::MiscOutputParamGet(eTofOutputParam parameter, float* out, uint8_t bank) {
    const float f = Es1() ? 400.0f : 800.0f;
    const float m = static_cast<float>(TofPllVtMpyGet());
    switch (static_cast<uint32_t>(parameter)) {
    case 0:
        *out = static_cast<float>(ReadOneByte(0x01E7));
        return 1;
    case 1: {
        // The multiplier is a divisor below; 0 means that none is known.
        if (m == 0) {
            return 0;
        }
        // The byte sits at a different offset in each layout. With the multiplier equal to f, a
        // byte of 12 gives 12 / 1.2 = 10.
        const uint8_t p = tofRegisterCache.global[Es1() ? 13 : 2];
        *out = static_cast<float>(p) * (1.0f / 1.2f) * f / m;
        return 1;
    }
    case 2:
        // The bank number indexes the mirrors and is checked first. With the multiplier equal to
        // f, a timing byte of 44 gives 48 / 9.6 = 5.
        if (bank > 3 || m == 0) {
            return 0;
        }
        *out = (static_cast<float>(bankConfigCache[bank][sCIspTofBankConfig::kTimingByte]) + 4) *
               (1.0f / 9.6f) * f / m;
        return 1;
    default:
        return 0;
    }
}

bool CImageSensorIMX590::shouldReconfigureFSyncTimer() const {
    uint8_t count = 0;
    const auto address = RegisterAddressBytes(kRegTbcCount);
    m_bus->Read(m_i2cAddress, address.data(), address.size(), &count, 1, kWait);
    if (Es1()) {
        return count == 0;
    }
    // Offset 137 mirrors register 0x01E0. While that is non-zero the right moment is a counter of
    // 1, otherwise 0; ES1 knows only the second case.
    const bool timer = tofRegisterCache.global[137] != 0;
    return (count == 1 && timer) || (count == 0 && !timer);
}

// ---- Calibration image -------------------------------------------------------------------------

uint8_t CImageSensorIMX590::Image(size_t offset) const {
    // Bytes outside the image read as 0xFF, the value that VbdSpotSelect takes for not programmed.
    // A short or absent image thus ends in the defaults without checks of its own.
    return offset < m_nvmLength ? m_nvmImage[offset] : 0xFF;
}

int CImageSensorIMX590::TofSetExternalNVM(const void* image, size_t length) {
    // Only the pointer is kept, so the image has to stay in place and unchanged until another one
    // is set. A null pointer drops the earlier image and answers 1.
    m_nvmImage = static_cast<const uint8_t*>(image);
    m_nvmLength = image == nullptr ? 0 : length;
    if (m_nvmImage == nullptr) {
        return 1;
    }
    if (Es1()) {
        CLogger::Print("IMX590ES1 C%02X%02X EEPROM=%02X\n", Image(4), Image(5), Image(0));
    } else {
        CLogger::Print("IMX590ES2 C%02X%02X EEPROM=%02X Proj=%02X,%02X,%02X\n", Image(4), Image(5),
                       Image(0), Image(1), Image(2), Image(3));
    }
    return 0;
}

// Takes the monitor's spots from the place where the image's format keeps them. Byte 4 of the
// image separates the old format from the new one at 64, and the chip generation decides the
// registers.
void CImageSensorIMX590::VbdSpotSelect() {
    const bool newFormat = Image(4) >= 64;
    if (Es1() && Image(0xA7A) != 0xFF) {
        CLogger::Log("VBD-SPX SP0:X=%d,BM=%d SP1:X=%d,BM=%d\n", Image(0xA7A), Image(0xA7C),
                     Image(0xA7B), Image(0xA7D));
        // The registers pair each spot's X with its own mask, while the image stores both X values
        // first; hence the crossed order.
        WriteByte(0x0038, Image(0xA7A));
        WriteByte(0x0039, Image(0xA7C));
        WriteByte(0x003A, Image(0xA7B));
        WriteByte(0x003B, Image(0xA7D));
        return;
    }
    if (!Es1() && !newFormat && Image(0x164) != 0xFF) {
        CLogger::Log("VBD-SPX SP0:X=%d,SP1:X=%d,BM=0x%x\n", Image(0x164), Image(0x165),
                     Image(0x162) << 8 | Image(0x163));
        // Sixteen bytes in a row fill 0x0050 to 0x005F, and the first two also go to 0x4121 and
        // 0x4124.
        for (uint16_t i = 0; i < 16; i++) {
            WriteByte(static_cast<uint16_t>(0x0050 + i), Image(0x164u + i));
        }
        WriteByte(0x0060, Image(0x162));
        WriteByte(0x0061, Image(0x163));
        WriteByte(0x4121, Image(0x164));
        WriteByte(0x4124, Image(0x165));
        return;
    }
    if (!Es1() && newFormat && Image(0xA7A) != 0xFF) {
        CLogger::Log("VBD-SPX SP0:X=%d,SP1:X=%d,BM=0x%x\n", Image(0xA7A), Image(0xA7B),
                     Image(0xA78) << 8 | Image(0xA79));
        // The new format spreads the same sixteen registers over three places: four bytes from
        // 0xA7A, eight from 0xA8E and four from 0x3BEC.
        for (uint16_t i = 0; i < 4; i++) {
            WriteByte(static_cast<uint16_t>(0x0050 + i), Image(0xA7Au + i));
            WriteByte(static_cast<uint16_t>(0x005C + i), Image(0x3BECu + i));
        }
        for (uint16_t i = 0; i < 8; i++) {
            WriteByte(static_cast<uint16_t>(0x0054 + i), Image(0xA8Eu + i));
        }
        WriteByte(0x0060, Image(0xA78));
        WriteByte(0x0061, Image(0xA79));
        WriteByte(0x4121, Image(0xA7A));
        WriteByte(0x4124, Image(0xA7B));
        return;
    }
    // Nothing is written in this case, so the registers keep what the configuration gave them.
    CLogger::Log("VBD-SPX: NVM not programmed, using defaults...\n");
}

// Clears the result first, so a caller that ignores the return value of 1 finds zeros and a scale
// of 1. Where the fields lie depends on the chip generation, the format and the image's version.
int CImageSensorIMX590::TofCalDataGet(sTofCalData* data) {
    *data = {};
    data->scale = 1.0f;
    // Without an image long enough for its calibration fields there is nothing to answer.
    if (m_nvmImage == nullptr || m_nvmLength < kCalibrationImageSize) {
        return 1;
    }
    const std::span<const uint8_t> image{m_nvmImage, m_nvmLength};
    data->nvmVersion = image[0] & 0x0F;
    data->calFormat = image[4];
    const bool newFormat = data->calFormat >= 64;
    if (!Es1() && !newFormat) {
        CLogger::Log("VBD coefficient version: %d\n", image[0x17E]);
        // The words are stored high byte first but the coefficients after them low byte first,
        // hence the two helpers.
        data->words[0] = BigEndian32(&image[0x149]);
        data->words[1] = BigEndian32(&image[0x14D]);
        data->words[2] = BigEndian32(&image[0x151]);
        data->byte = image[0x155];
        data->p0 = LittleFloat(image, 0x156);
        data->p1 = LittleFloat(image, 0x15A);
        data->p2 = LittleFloat(image, 0x15E);
    } else if (!Es1()) {
        CLogger::Log("VBD coefficient version: %d\n", image[0xA8A]);
        data->p0 = LittleFloat(image, 0xA7E);
        data->p1 = LittleFloat(image, 0xA82);
        data->p2 = LittleFloat(image, 0xA86);
        data->byte = 0xFF;
        // The correction is added before the range check, which therefore judges the corrected
        // value.
        if (image[0xA8A] < 21) {
            CLogger::Log("Bad VBD coefficient version! Applying 0.6v offset...\n");
            data->p0 += 0.6f;
        }
        if (image[8] == 0x34) {
            data->scale = 1.25f;
        }
    } else {
        CLogger::Log("VBD NVM version: %d\n", data->nvmVersion);
        if (data->nvmVersion >= 8) {
            data->p0 = LittleFloat(image, 0xA7E);
            data->p1 = LittleFloat(image, 0xA82);
            data->p2 = LittleFloat(image, 0xA86);
            data->byte = 0xFF;
        } else {
            CLogger::Log("VBD-VSET value from NVM: %u\n", image[0x3BFD] << 8 | image[0x3BFE]);
            data->vset = 512;
            CLogger::Log("VBD-VSET: Illegal value or NVM not programmed, using default: %u\n",
                         data->vset);
            CLogger::Log("VBD-DIE value from NVM: 0x%x\n", image[0xA78] << 8 | image[0xA79]);
            data->die = 0x3B00;
            CLogger::Log("VBD-DIE: NVM not programmed, using default: 0x%x\n", data->die);
        }
    }
    // Leaves before the range check, so for these images the coefficients go out as they stand.
    if (data->nvmVersion <= 7 && newFormat) {
        return 0;
    }
    CLogger::Log("VBD coefficient values from NVM: p0=%f, p1=%f, p2=%f\n",
                 static_cast<double>(data->p0), static_cast<double>(data->p1),
                 static_cast<double>(data->p2));
    // Comparisons that a NaN fails take the default too.
    if (!(data->p0 >= 17.0f && data->p0 <= 23.0f)) {
        data->p0 = 19.0f;
        CLogger::Log("vbd_coeff_p0: NVM not programmed, using default: %f\n", 19.0);
    }
    if (!(data->p1 >= 0.005f && data->p1 <= 0.1f)) {
        data->p1 = 0.025f;
        CLogger::Log("vbd_coeff_p1: NVM not programmed, using default: %f\n", 0.025);
    }
    // The third coefficient leaves this check as zero whatever was stored; a NaN compares unequal
    // to zero and is replaced too.
    if (data->p2 != 0.0f) {
        data->p2 = 0.0f;
        CLogger::Log("vbd_coeff_p2: NVM not programmed, using default: %f\n", 0.0);
    }
    return 0;
}
