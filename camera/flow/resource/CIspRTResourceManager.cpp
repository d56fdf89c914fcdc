/*
 * Keeps the tables that say which statistics engine, front-end processor and AFE pipe each camera
 * channel uses. Reset lays down a fixed static assignment; CreateSession replaces it with one
 * built from the order of the session's channels and then divides the sensor-interface queues by
 * data rate. GenerateStatsModeForConfigIndex can later change an engine's mode and, in static
 * mode, move a channel to another engine, so a statistics driver fetched before it may belong to
 * the wrong engine. DestroySession goes back through Reset, which has to happen before a new
 * session can take effect.
 */
#include "camera/flow/resource/CIspRTResourceManager.h"

#include <cmath>
#include <cstdio>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "camera/flow/services/CTuningParamService.h"
#include "kfx/core/log.h"

CIspRTResourceManager::CIspRTResourceManager(const char* name, CObject* parent)
    : CObject(name, parent), dbgLevel(DbgLevelGet()) {
    for (size_t c = 0; c < kRTChannels; c++) {
        sessionChannel[c] = -1;
        fepIndex[c] = 0;
        statsIndex[c] = 0;
        statsModeOverride[c] = -1;
    }
    instance = this;
}

CIspRTResourceManager::~CIspRTResourceManager() {
    // A manager constructed later has taken over the instance, and destroying an older one must
    // not clear it.
    if (instance == this)
        instance = nullptr;
}

// The copy in dbgLevel gates messages of the mode and queue code, so it has to change together
// with the level in CObject.
int CIspRTResourceManager::DbgLevelSet(int level) {
    dbgLevel = level;
    return CObject::DbgLevelSet(level);
}

int CIspRTResourceManager::PropertyWrite(size_t channel, uint32_t id, uint32_t value) {
    // The override is stored signed, so writing 0xFFFFFFFF gives -1, no override. It takes effect
    // at the next GenerateStatsModeForConfigIndex, survives CreateSession and is cleared by Reset.
    // An unknown id or a channel out of range is ignored and still returns 0.
    if (id == kPropertyStatsMode && channel < kRTChannels)
        statsModeOverride[channel] = static_cast<int32_t>(value);
    else if (id == kPropertyForceStatic)
        forceStaticMode = value != 0;
    else if (id == kPropertyDebugLevel)
        DbgLevelSet(static_cast<int32_t>(value));
    return 0;
}

CIspRTResourceManagerFennel::CIspRTResourceManagerFennel(const char* name, CObject* parent,
                                                         SifLookup sif)
    : CIspRTResourceManager(name, parent), m_sif(sif) {
    char n[kNameLength];
    for (uint32_t engine = 0; engine < kRTStatsEngines; engine++)
        for (uint32_t bank = 0; bank < 2; bank++) {
            std::snprintf(n, sizeof n, "%sDriver%02u", Name(), engine);
            statsDrv[engine][bank] = new CFEStatsDrvFennel(n, this, engine, bank);
            KFX_ASSERT(statsDrv[engine][bank] != nullptr);
            statsDrv[engine][bank]->Reset();
        }
    for (uint32_t pipe = 0; pipe < 2; pipe++)
        for (uint32_t bank = 0; bank < 2; bank++) {
            std::snprintf(n, sizeof n, "%sAfeProcBank%uPipe%02u", Name(), bank, pipe);
            afeProcDrv[pipe][bank] =
                new CAFEProcDrvFennel(n, this, pipe, static_cast<eRegisterBankSelection>(bank));
            KFX_ASSERT(afeProcDrv[pipe][bank] != nullptr);
        }
    // Runs after the drivers exist because it resets them too. It leaves forceStaticMode alone, so
    // that flag outlives sessions and needs its own start value.
    Reset();
    forceStaticMode = 0;
    dbgLevel = DbgLevelGet();
}

CIspRTResourceManagerFennel::~CIspRTResourceManagerFennel() {
    for (auto& engine : statsDrv)
        for (CFEStatsDrvFennel*& driver : engine) {
            delete driver;
            driver = nullptr;
        }
    for (auto& pipe : afeProcDrv)
        for (CAFEProcDrvFennel*& driver : pipe) {
            delete driver;
            driver = nullptr;
        }
}

CFEStatsDrvFennel* CIspRTResourceManagerFennel::GetStatsDrvHandle(size_t channel) const {
    if (channel >= kRTChannels)
        return nullptr;
    // The engine comes from the table but the bank from the channel, so channels sharing an engine
    // can get different drivers. In a three-channel session of 0, 1 and 2 with 2 as primary,
    // channels 0 and 1 both use engine 0, through banks 0 and 1.
    return statsDrv[statsIndex[channel] < kRTStatsEngines ? statsIndex[channel] : 0]
                   [OwnBank(channel)];
}

CFEStatsDrv* CIspRTResourceManagerFennel::StatsDrvGet(uint32_t channel) {
    return GetStatsDrvHandle(size_t{channel});
}

uint32_t CIspRTResourceManagerFennel::GetAFEProcDrvHandle(size_t channel,
                                                          CAFEProcDrvFennel* drivers[2]) {
    // Channels above 1 log an error and fall back to pipe 0, while the bank still follows the
    // channel: channel 4 gets pipe 0 with the bank 1 driver first.
    const uint32_t p = GetAFEProcIndex(channel);
    const size_t own = OwnBank(channel);
    if (drivers) {
        drivers[0] = afeProcDrv[p][own];
        drivers[1] = afeProcDrv[p][1 - own];
    }
    return p;
}

void CIspRTResourceManagerFennel::Reset() {
    for (size_t c = 0; c < kRTChannels; c++) {
        statsIndex[c] = 0;
        sessionChannel[c] = -1;
        statsModeOverride[c] = -1;
    }
    statsMode[0] = statsMode[1] = 0;
    // Channel 4 shares processor 3 with channel 3, as in GetFEPIndex, which in static mode does
    // not read this table.
    for (size_t c = 0; c < 5; c++)
        fepIndex[c] = c < 4 ? static_cast<uint32_t>(c) : 3;
    KFX_WARN("Invalid channelId %d", 5);
    for (auto& engine : statsDrv)
        for (CFEStatsDrvFennel* driver : engine)
            if (driver)
                driver->Reset();
    for (auto& pipe : afeProcDrv)
        for (CAFEProcDrvFennel* driver : pipe)
            if (driver)
                driver->Reset();
    if (CConfigDrv::instance)
        for (size_t sif = 0; sif <= 4; sif++)
            CConfigDrv::instance->SensorInterfaceQChainSet(sif, 0);
    sessionChannelCount = 0;
    staticMode = 1;
    // Replaces the zeros set above. It must agree with the split in
    // GenerateStatsModeForConfigIndex, or a channel would change engine at its first mode query.
    static constexpr uint32_t kStaticStats[kRTChannels] = {0, 1, 1, 0, 1, 1};
    for (size_t c = 0; c < kRTChannels; c++)
        statsIndex[c] = kStaticStats[c];
}

int CIspRTResourceManagerFennel::PropertyRead(size_t channel, uint32_t id, uint32_t* out) {
    // Channels on one engine read the same mode. If the condition fails, the output is left
    // untouched and the result is still 0.
    if (id == kPropertyStatsMode && out && channel < kRTChannels)
        *out = statsMode[GetStatsIndex(channel)];
    return 0;
}

uint16_t CIspRTResourceManagerFennel::GetFEPIndex(size_t channel) {
    if (staticMode) {
        if (channel <= 3)
            return static_cast<uint16_t>(channel);
        if (channel == 4)
            return 3;
        KFX_ERROR("Invalid channelId %d", static_cast<int>(channel));
        return 0;
    }
    if (channel >= kRTChannels)
        return 0;
    // A channel outside the session holds 0xFFFFFFFF, which this cast turns into 0xFFFF.
    return static_cast<uint16_t>(fepIndex[channel]);
}

uint32_t CIspRTResourceManagerFennel::GetAFEProcIndex(size_t channel) {
    if (channel <= 1)
        return static_cast<uint32_t>(channel);
    KFX_ERROR("Invalid channelId %d", static_cast<int>(channel));
    return 0;
}

uint32_t CIspRTResourceManagerFennel::GenerateStatsModeForConfigIndex(size_t channel,
                                                                      uint32_t config) {
    if (channel >= kRTChannels)
        return 0;
    uint32_t preference = 0;
    if (CTuningParamService::instance) {
        const CSensorTuningParam* tuning = CTuningParamService::instance->ByChannel(channel);
        const sIspConfigurationParam* p =
            tuning ? tuning->IspConfigurationParamGet(static_cast<uint16_t>(config)) : nullptr;
        if (p)
            preference = p->statsMode;
    }
    const int32_t o = statsModeOverride[channel];
    uint32_t mode = 0;
    if (staticMode) {
        // The engine is chosen afresh on each call, which undoes an earlier move to engine 0.
        // Override 3 forces mode 1, override 0 blocks it, and other values follow the tuning
        // preference.
        statsIndex[channel] = channel == 0 || channel == 3 ? 0 : 1;
        if (o != 0 && (o == 3 || preference == sIspConfigurationParam::kStatsMemoryToMemory)) {
            statsIndex[channel] = 0;
            mode = 1;
        }
    } else {
        // Within a session the mode can only rise from 0 to 1, never fall, because other channels
        // may share the engine. An override other than 3 therefore cannot take a channel out of
        // mode 1.
        const uint32_t c = statsMode[statsIndex[channel]];
        if (o == -1) {
            mode = preference == sIspConfigurationParam::kStatsMemoryToMemory && c == 0 ? 1 : c;
        } else {
            mode = c == 0 && o == 3 ? 1 : c;
            if (c == 1 && o != 3 && dbgLevel >= kDbgLevelError)
                KFX_ERROR_ALWAYS(
                    "With given session channels: tot %d can not force M2M mod for ch %d",
                    sessionChannelCount, static_cast<int>(channel));
        }
    }
    statsMode[statsIndex[channel]] = mode;
    return mode;
}

int CIspRTResourceManagerFennel::CreateSession(const sCIspCmdMultiCamSessionCreate* cmd,
                                               const int64_t* rates) {
    // A live session stays as it is and the caller still gets 0.
    if (sessionChannelCount > 0)
        return 0;
    const uint32_t mask = cmd->chMask & ((1u << kRTChannels) - 1);
    // The tables hold one place per channel of the mask and two statistics engines: a count
    // that disagrees with the mask, or a mask beyond the channels, is refused.
    if (mask == 0 || cmd->chMask != mask ||
        cmd->numCh != static_cast<uint16_t>(__builtin_popcount(mask)))
        return -1;
    // The lowest channel flagged with exactly 1 and present in the mask wins, otherwise the lowest
    // channel of the mask. The mask is nonzero here, as __builtin_ctz requires.
    int primary = -1;
    for (size_t c = 0; c < kRTChannels && primary < 0; c++)
        if (cmd->primary[c] == 1 && (mask >> c & 1))
            primary = static_cast<int>(c);
    if (primary < 0)
        primary = __builtin_ctz(mask);
    for (size_t c = 0; c < kRTChannels; c++) {
        statsIndex[c] = 0;
        sessionChannel[c] = -1;
        fepIndex[c] = 0xFFFFFFFFu;
    }
    statsMode[0] = statsMode[1] = kEngineUnassigned;
    sessionChannelCount = cmd->numCh;
    // With the force flag set, GetFEPIndex and the mode choice keep their static rules even though
    // the session tables are filled below.
    staticMode = forceStaticMode;
    size_t n = 0;
    for (size_t c = 0; c < kRTChannels; c++) {
        if (!(mask >> c & 1))
            continue;
        sessionChannel[n] = static_cast<int32_t>(c);
        fepIndex[c] = static_cast<uint32_t>(n);
        // One or two channels get an engine each in mode 0. From three on, the primary has engine
        // 1 to itself and the rest share engine 0 in mode 1.
        if (cmd->numCh < 3) {
            statsIndex[c] = static_cast<uint32_t>(n);
            statsMode[n] = 0;
        } else if (static_cast<int>(c) == primary) {
            statsIndex[c] = 1;
            statsMode[1] = 0;
        } else {
            statsIndex[c] = 0;
            statsMode[0] = 1;
        }
        n++;
    }
    SIFQueueConfig(rates);
    return 0;
}

void CIspRTResourceManagerFennel::SIFQueueConfig(const int64_t* rates) {
    uint32_t offset = 0;
    for (int32_t i = 0; i < sessionChannelCount && i < static_cast<int32_t>(kRTChannels); i++) {
        const int32_t ch = sessionChannel[i];
        if (ch < 0)
            continue;
        const int32_t sif = m_sif ? m_sif(static_cast<size_t>(ch)) : ch;
        const int64_t rate = rates ? rates[ch] : 0;
        if (rate == 0) {
            if (dbgLevel >= kDbgLevelWarning)
                KFX_WARN_ALWAYS("possible error: i=%d / %d, activeChId %d dataRate %lld", i,
                                sessionChannelCount, ch, 0ll);
            continue;
        }
        // A rate of 10,000,000,000 gives 4.88, so 5 queues; 1,000,000,000 gives 0.49, which rounds
        // to 0 and is raised to 1.
        double q = std::round(static_cast<double>(rate) * 0.8 * 0.125 / 1000000.0 * 80.0 / 16384.0);
        uint32_t n = q < 1 ? 1 : static_cast<uint32_t>(q);
        if (n >= 15)
            KFX_ERROR_ALWAYS("sif %d, num of queues size %d datarate %lld\n", sif, n,
                             static_cast<long long>(rate));
        // Shifting a 64-bit value by 64 or more is undefined, hence the cap on the width and the
        // empty chain once the offset reaches 64.
        const uint64_t bits = n >= 50 ? (uint64_t{1} << 50) - 1 : (uint64_t{1} << n) - 1;
        const uint64_t chain = offset < 64 ? bits << offset : 0;
        if (CConfigDrv::instance && sif >= 0 && sif <= 4)
            CConfigDrv::instance->SensorInterfaceQChainSet(static_cast<size_t>(sif), chain);
        // Moves on even if the interface was out of range and nothing was written, whereas a
        // channel with rate 0 takes no place.
        offset += n;
    }
}
