// The VD56G0's silicon versions: the A silicon's lists, and the B silicon's boot.

#include <algorithm>

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"
#include "camera/sensors/data/vd56g0_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = vd56_family::reg;
namespace lists = vd56g0::lists;
namespace boot = vd56g0::boot;

constexpr uint8_t kSystemUp = 0x01;
constexpr uint8_t kReadyForBoot = 0x04;
constexpr uint8_t kCertificateAccepted = 0x02;
constexpr uint8_t kEpochReady = 0x10;
constexpr uint8_t kPatchAccepted = 0x40;
constexpr uint8_t kSensorKeyReady = 0x04;
constexpr uint8_t kHostKeyAccepted = 0x10;
constexpr uint8_t kStateClocks = 4;
constexpr uint8_t kStateReady = 7;
constexpr uint8_t kStateBooted = 6;  // any state above it
constexpr uint8_t kStateHalted = 0xFF;
constexpr uint8_t kRequestKey1 = 0x10;
constexpr uint8_t kRequestKey2 = 0x20;
constexpr uint8_t kHostKeyWritten = 0x40;
constexpr uint8_t kFinalCommand = 0x80;
constexpr uint16_t kCertificateDone = 0x0006;
constexpr uint16_t kPatchDone = 0x7B7E;

void ListWait(int milliseconds) {
    ISP_delay(milliseconds);
}

}  // namespace

// A silicon.

CImageSensorVD56G0A0::CImageSensorVD56G0A0(const char* name, CObject* parent, CSMBusController* bus,
                                           const sSensorModuleDeviceData* moduleData,
                                           uint16_t version)
    : CImageSensorVD56G0(name, parent, bus, moduleData, vd56g0::kModel, version) {
    m_chipStatus = 0xA000;
    CLogger::Print("VD56G0 chip status: %04x\n", m_chipStatus);
}

int CImageSensorVD56G0A0::BootSequence(unsigned) {
    // The A silicon has no secure boot: its ROM and its initialisation lists are all it needs.
    m_booted = true;
    return 1;
}

int CImageSensorVD56G0A0::InitSettingsSet(uint32_t initSet) {
    int status = SensorConfigUpdate(lists::kA0Clock);
    ListWait(20);
    status = FirstFailure({status, SensorConfigUpdate(lists::kA0Patch1)});
    ListWait(20);
    status = FirstFailure({status, SensorConfigUpdate(lists::kA0Step)});
    ListWait(20);
    status = FirstFailure({status, SensorConfigUpdate(lists::kA0Patch2)});
    ListWait(20);
    status = FirstFailure({status, SensorConfigUpdate(lists::kA0Analog)});
    ListWait(8);
    status = FirstFailure({status, UpdateClockConfig(), SensorConfigUpdate(lists::kA0Output)});
    if (initSet != 2) {
        status = FirstFailure({status, SensorConfigUpdate(lists::kNoEmbeddedLine)});
    }
    status = FirstFailure({status, SensorConfigUpdate(lists::kA0Mode)});
    ApplyMiscSettings(initSet);
    return status;
}

int CImageSensorVD56G0A4::InitSettingsSet(uint32_t initSet) {
    int status = 0;
    for (const SensorRegisterList list :
         {SensorRegisterList(lists::kA4Clock), SensorRegisterList(lists::kA4Patch),
          SensorRegisterList(lists::kA4Step), SensorRegisterList(lists::kA4Mode)}) {
        status = FirstFailure({status, SensorConfigUpdate(list)});
        ListWait(20);
    }
    ApplyMiscSettings(initSet);
    return status;
}

int CImageSensorVD56G0A0::AnalogGainUpdate(uint16_t gain) {
    uint16_t applied = gain;
    const int code = SensorAnalogGainQuery(applied);
    Queue(m_map.analogGain, static_cast<uint8_t>(code), 1);
    Queue(reg::kAnalogCompanion, code < 24 ? 0x3C : 0x1C, 1);
    return TriggerInBlanking(kSensorUpdateAnalogGain);
}

int CImageSensorVD56G0A0::TestPatternSet(uint32_t, bool enable) {
    if (enable) {
        Queue(m_map.testPattern, 1, 1);
    } else if (m_streaming) {
        Queue(m_map.testPattern, 0, 1);
    }
    return TriggerNow();
}

float CImageSensorVD56G0A0::SensorTemperatureReadGet() {
    if (!m_streaming) {
        RegisterWrite(m_map.temperatureRequest, 2);
    }
    uint8_t bytes[2] = {};
    if (RegistersRead(m_map.temperature, bytes) == 0) {
        TemperatureStore(static_cast<float>(bytes[0] * 256 + bytes[1]) * 0.5f);
    }
    return m_temperatureValue;
}

uint32_t CImageSensorVD56G0A0::MinEITGet(int config) const {
    const sCImageSensorConfig* row = ConfigGet(config);
    return row == nullptr ? 0 : row->pixelClock * 3u / 10000u;
}

// B silicon.

CImageSensorVD56G0B0::CImageSensorVD56G0B0(const char* name, CObject* parent, CSMBusController* bus,
                                           const sSensorModuleDeviceData* moduleData,
                                           uint16_t version)
    : CImageSensorVD56G0(name, parent, bus, moduleData, vd56g0::kModel, version) {
    if (WaitForState(reg::kSystemFlags, kSystemUp, kSystemUp, 20, nullptr)) {
        SensorConfigUpdate(boot::kB0Clock);
    } else {
        CLogger::Print("sensor not up!\n");
    }
}

uint32_t CImageSensorVD56G0B0::Preboot() {
    if (!WaitForState(m_map.systemState, kReadyForBoot, kReadyForBoot, 20, nullptr)) {
        CLogger::Print("sensor not ready!\n");
        return 0;
    }
    uint8_t flags = 0;
    uint8_t rom = 0;
    if (RegistersRead(reg::kSystemFlags, {&flags, 1}) != 0 ||
        RegistersRead(reg::kRomRevision, {&rom, 1}) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(rom << 8 | flags);
}

uint16_t CImageSensorVD56G0B0::QueryBootStatus(unsigned) {
    uint8_t bytes[2] = {};
    if (RegistersRead(reg::kBootStatus, bytes) != 0) {
        CLogger::Print("QueryBootStatus fail!\n");
        return 0;
    }
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void CImageSensorVD56G0B0::BootListsLoad() {
    m_boot.clock = boot::kB0Clock;
    if (!HostSequenceGiven()) {
        m_boot.certificate = boot::kB0Certificate;
        m_boot.patch = boot::kB0Patch;
        m_boot.extra = {};
    }
}

void CImageSensorVD56G0B0::SensorKeyRead(bool wait) {
    UpdateTimeStamp("PublicKeyExchange start");
    const std::array<sSensorRegister, 2> request = {{
        {m_map.bootCommand, kRequestKey1},
        {m_map.bootCommand, kRequestKey2},
    }};
    SensorConfigUpdate(request);
    if (wait && !WaitForState(reg::kKeyFlags, kSensorKeyReady, kSensorKeyReady, 100, nullptr)) {
        CLogger::Print("Wait for sensor public keys time out\n");
    } else if (RegistersRead(reg::kSensorKey, m_sensorKey) != 0) {
        CLogger::Print("PublicKey Read fail!\n");
    } else {
        m_sensorKeyRead = true;
    }
    UpdateTimeStamp("PublicKeyExchange end");
}

int CImageSensorVD56G0B0::HostKeySend(int polls) {
    // The host's key, else the installation's default; the driver holds none of its own.
    const uint8_t* key = m_hostKeyGiven          ? m_hostKey.data()
                         : s_defaults != nullptr ? s_defaults->hostKey
                                                 : nullptr;
    if (key == nullptr) {
        KFX_ERROR("no host public key for a provisioned sensor\n");
        return 1;
    }
    std::array<sSensorRegister, vd56_family::kKeyBytes + 1> list{};
    for (size_t i = 0; i < vd56_family::kKeyBytes; i++) {
        list[i] = {static_cast<uint16_t>(reg::kHostKey + i), key[i]};
    }
    list.back() = {m_map.bootCommand, kHostKeyWritten};
    SensorConfigUpdate(list);
    if (!WaitForState(reg::kKeyFlags, kHostKeyAccepted, kHostKeyAccepted, polls, nullptr)) {
        KFX_ERROR("Wait for host public keys time out\n");
        return 1;
    }
    if (!WaitForState(reg::kBootFlags, kEpochReady, kEpochReady, 100, nullptr)) {
        KFX_ERROR("Wait for EPOCH time out\n");
        return 1;
    }
    m_secureStream = m_hostKeyGiven;
    return 0;
}

int CImageSensorVD56G0B0::PublicKeyExchange(unsigned flags) {
    if ((flags & kBootQuiet) != 0 && Provisioned()) {
        SensorKeyRead(true);
    }
    if ((flags & kBootNoKeyExchange) != 0) {
        return 0;
    }
    KDF_HMACBoot();
    if (m_secureStream || !Provisioned()) {
        return 0;
    }
    return HostKeySend(10);
}

int CImageSensorVD56G0BA::PublicKeyExchange(unsigned flags) {
    if ((flags & kBootQuiet) != 0 && Provisioned()) {
        SensorKeyRead(false);
    }
    if ((flags & kBootNoKeyExchange) != 0) {
        return 0;
    }
    KDF_HMACBoot();
    // The Dugong is never sent a default key: without the host's it streams in the clear.
    if (m_secureStream || !Provisioned() || !m_hostKeyGiven) {
        return 0;
    }
    return HostKeySend(100);
}

bool CImageSensorVD56G0B0::BootFinish(unsigned flags) {
    CLogger::Print("VD56G0 %s boot up(%d). %x %d\n",
                   (flags & kBootPartial) != 0 ? "partially" : "successfully",
                   static_cast<int>(m_bootAttempts), flags, m_booted ? 1 : 0);
    return true;
}

void CImageSensorVD56G0::BootFailed() {
    // A sensor whose boot failed is switched off; the next boot powers it again.
    PowerOff();
}

int CImageSensorVD56G0B0::BootSequence(unsigned flags) {
    if (m_bus->IsDummy()) {
        return 1;
    }
    CScopedLock lock(m_bootLock);
    const auto fail = [&]() {
        CLogger::Print("VD56G0 boot up(%d) failed. %x\n", static_cast<int>(m_bootAttempts), flags);
        if ((flags & kBootQuiet) == 0) {
            StatusRegistersDump();
        }
        m_booted = false;
        BootFailed();
        return 0;
    };
    if (!ModulePowered()) {
        PowerOn();
        if (!WaitForState(reg::kSystemFlags, kSystemUp, kSystemUp, 20, nullptr)) {
            KFX_ERROR("system not up!\n");
            return fail();
        }
        SensorConfigUpdate(boot::kB0Clock);
    }
    if (m_chipStatus == 0) {
        m_chipStatus = uint32_t{m_version} << 20 | (Preboot() & 0xFFFFF);
        CLogger::Print("VD56G0 chip status: %08x %s\n", m_chipStatus,
                       Provisioned() ? "provisioned" : "non-provisioned");
    }
    m_bootAttempts++;
    CLogger::Print("VD56G0 %s(%d) started %x %llu\n", "BootSequence",
                   static_cast<int>(m_bootAttempts), flags,
                   static_cast<unsigned long long>(IspTimeCodeGet() / 6));
    UpdateTimeStamp("BootSequence Start");

    uint8_t state = 0;
    if (RegistersRead(m_map.systemState, {&state, 1}) != 0) {
        return fail();
    }
    if ((m_debugFlags & 0x4000) != 0) {
        CLogger::Print("VD56G0 state %02x\n", state);
    }
    if (state == kStateHalted) {
        KFX_ERROR("Sensor in Halt state! A power cycle is needed.\n");
        return fail();
    }
    if (state > kStateBooted) {
        m_booted = true;
        CLogger::Print("Caracal already boot up.\n");
        return BootFinish(flags);
    }
    if (!HostSequenceGiven()) {
        if (Provisioned()) {
            KFX_ERROR("no boot sequence for a provisioned sensor\n");
            return fail();
        }
        BootListsLoad();
    } else if (!Provisioned()) {
        // The host's sequence is for a secure boot, which a sensor without its key material
        // cannot give: booting it would stream in the clear while the host counts on secrecy.
        KFX_ERROR("attempt to secure boot a non-provisioned sensor!!!\n");
        return fail();
    }
    UpdateTimeStamp("BootSequence 1");
    if (!WaitForState(reg::kSystemFlags, kSystemUp, kSystemUp, 20, nullptr)) {
        KFX_ERROR("system not up!\n");
        return fail();
    }
    if (state <= 3 && !m_boot.clock.empty()) {
        m_sensorKeyRead = false;
        m_secureStream = false;
        SensorConfigUpdate(m_boot.clock);
        if (!WaitForState(m_map.systemState, kStateClocks, 0xFF, 20, nullptr)) {
            KFX_ERROR("VD56G0_Bx_DEV_0_clock_config time out\n");
            return fail();
        }
    }
    UpdateTimeStamp("BootSequence clk");
    if ((QueryBootStatus(1) & kCertificateDone) != kCertificateDone &&
        !m_boot.certificate.empty()) {
        SensorConfigUpdate(m_boot.certificate);
        if (!WaitForState(reg::kBootFlags, kCertificateAccepted, kCertificateAccepted, 100,
                          nullptr)) {
            KFX_ERROR("VD56G0_Bx_DEV_0_patch_header time out\n");
            return fail();
        }
    }
    UpdateTimeStamp("BootSequence cert");
    if ((QueryBootStatus(2) & kPatchDone) != kPatchDone && !m_boot.patch.empty()) {
        SensorConfigUpdate(m_boot.patch);
        if (!WaitForState(reg::kBootStatus, kPatchAccepted, kPatchAccepted, 100, nullptr)) {
            KFX_ERROR("VD56G0_Bx_DEV_0_patch_header time out\n");
            return fail();
        }
    }
    UpdateTimeStamp("BootSequence patch");
    QueryBootStatus(3);
    if (!m_boot.extra.empty()) {
        SensorConfigUpdate(m_boot.extra);
    }
    if ((flags & kBootNoKeyExchange) == 0) {
        m_secureStream = false;
        if (PublicKeyExchange(flags) != 0) {
            return fail();
        }
    }
    if ((flags & kBootPartial) != 0) {
        return BootFinish(flags);
    }
    RegisterWrite(m_map.bootCommand, kFinalCommand);
    if (!WaitForState(m_map.systemState, kStateReady, 0xFF, 45, &state)) {
        KFX_ERROR("VD56G0_Bx_VT_patch time out\n");
        RegistersRead(m_map.systemState, {&state, 1});
        KFX_ERROR("sensorStatus %d\n", state);
        return fail();
    }
    RegistersRead(reg::kKcvFirst, {m_kcvStatus.data(), 1});
    RegistersRead(reg::kKcvRest, {m_kcvStatus.data() + 1, 3});
    UpdateTimeStamp("BootSequence done");
    m_booted = true;
    return BootFinish(flags);
}

int CImageSensorVD56G0B0::InitSettingsSet(uint32_t initSet) {
    int status = FirstFailure({SensorConfigUpdate(lists::kB0Step),
                               SensorConfigUpdate(lists::kB0Mode), UpdateClockConfig()});
    if (initSet != 2) {
        status = FirstFailure({status, SensorConfigUpdate(lists::kNoEmbeddedLine)});
    }
    ApplyMiscSettings(initSet);
    return status;
}

CImageSensorVD56G0B2::CImageSensorVD56G0B2(const char* name, CObject* parent, CSMBusController* bus,
                                           const sSensorModuleDeviceData* moduleData,
                                           uint16_t version)
    : CImageSensorVD56G0B0(name, parent, bus, moduleData, version) {
    m_preset = HeapArray<uint8_t>(kPresetBytes);
}

SensorRegisterList CImageSensorVD56G0B2::ModeList() const {
    return lists::kB2Mode;
}

int CImageSensorVD56G0B2::InitSettingsSet(uint32_t initSet) {
    int status = FirstFailure({SensorConfigUpdate(ModeList()), UpdateClockConfig()});
    if (initSet != 2) {
        status = FirstFailure({status, SensorConfigUpdate(lists::kNoEmbeddedLine)});
    }
    const bool synced = m_syncMode == kSensorSyncSlave || m_syncMode == kSensorSyncSlaveExternal;
    return FirstFailure(
        {status, RegisterWrite(reg::kOutputOption, m_outputOption | (synced ? 1 : 0))});
}

void CImageSensorVD56G0B2::BootListsLoad() {
    m_boot.clock = boot::kB2Clock;
    if (!HostSequenceGiven()) {
        const bool first = (m_chipStatus >> 8 & 0x7F) == 0x0A;
        m_boot.certificate = first ? SensorRegisterList(boot::kB2CertificateA)
                                   : SensorRegisterList(boot::kB2CertificateB);
        m_boot.patch =
            first ? SensorRegisterList(boot::kB2PatchA) : SensorRegisterList(boot::kB2PatchB);
        m_boot.extra = boot::kFinal;
    }
}

CImageSensorVD56G0BA::CImageSensorVD56G0BA(const char* name, CObject* parent, CSMBusController* bus,
                                           const sSensorModuleDeviceData* moduleData,
                                           uint16_t version)
    : CImageSensorVD56G0B2(name, parent, bus, moduleData, version) {
    CLogger::Print("Dugong %04x\n", version);
}

SensorRegisterList CImageSensorVD56G0BA::ModeList() const {
    return lists::kBAMode;
}

void CImageSensorVD56G0BA::BootListsLoad() {
    m_boot.clock = boot::kB2Clock;
    if (HostSequenceGiven()) {
        return;
    }
    uint8_t rom = 0;
    bool first = false;
    if (RegistersRead(reg::kRomRevision, {&rom, 1}) != 0) {
        CLogger::Print("%s BootSeqLoad fail!\n", Name());
    } else {
        first = rom == 0x0A;
    }
    m_boot.certificate = first ? SensorRegisterList(boot::kBACertificateA)
                               : SensorRegisterList(boot::kBACertificateB);
    m_boot.patch = boot::kBAPatch;
    m_boot.extra = boot::kFinal;
}
