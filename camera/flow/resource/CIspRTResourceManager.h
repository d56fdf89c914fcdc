// The real-time resource manager: which shared front-end units of the ISP serve which camera
// channel (statistics engine and its mode, front-end processor, AFE processing pipe, sensor
// interface) and how the sensor-interface queues are divided among the channels of a
// multi-camera session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/board/stats_engines.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CObject.h"

inline constexpr size_t kRTChannels = 6;
inline constexpr size_t kRTStatsEngines = 2;

// The host's session create payload, from byte 8 of the command's frame.
struct sCIspCmdMultiCamSessionCreate {
    uint8_t header[8];
    uint16_t numCh;
    uint16_t chMask;
    uint32_t primary[kRTChannels];
    uint16_t numGrps;
    uint16_t reserved38;
    struct {
        uint16_t numChInGrp;
        uint16_t chMaskInGrp;
        uint32_t syncType;
    } group[3];
};
static_assert(offsetof(sCIspCmdMultiCamSessionCreate, numCh) == 8);
static_assert(offsetof(sCIspCmdMultiCamSessionCreate, primary) == 12);
static_assert(offsetof(sCIspCmdMultiCamSessionCreate, numGrps) == 36);
static_assert(offsetof(sCIspCmdMultiCamSessionCreate, group) == 40);

class CIspRTResourceManager : public CObject, public CStatsEngineModes {
public:
    static constexpr uint32_t kPropertyStatsMode = 1;
    static constexpr uint32_t kPropertyForceStatic = 0x6600;
    static constexpr uint32_t kPropertyDebugLevel = 0x6601;

    CIspRTResourceManager(const char* name, CObject* parent);
    ~CIspRTResourceManager() override;
    int DbgLevelSet(int level) override;

    virtual int PropertyWrite(size_t channel, uint32_t id, uint32_t value);
    virtual int PropertyRead(size_t, uint32_t, uint32_t*) { return 0; }
    // Ends every multi-camera session; the command is not needed.
    virtual int DestroySession(const sCIspCmdMultiCamSessionCreate* = nullptr) { return 0; }

    bool StaticMode() const override { return staticMode != 0; }
    uint32_t StatsEngineModeGet(size_t) const override { return 0; }
    // The current front end's manager, or null for a manager of no hardware.
    virtual class CIspRTResourceManagerFennel* Fennel() { return nullptr; }
    int32_t SessionChannelCount() const { return sessionChannelCount; }

    static inline constinit CIspRTResourceManager* instance = nullptr;

protected:
    uint8_t staticMode = 1;
    int32_t sessionChannelCount = 0;
    int32_t sessionChannel[kRTChannels];
    uint32_t fepIndex[kRTChannels];
    uint32_t statsIndex[kRTChannels];
    int32_t statsModeOverride[kRTChannels];
    uint8_t forceStaticMode = 0;
    int32_t dbgLevel;
};

class CFEStatsDrvFennel;
class CAFEProcDrvFennel;

// It also tells the front-end drivers which front-end pipe each channel has.
class CIspRTResourceManagerFennel : public CIspRTResourceManager, public CFEPipeAssignment {
public:
    // The sensor interface of a channel on the board.
    using SifLookup = int32_t (*)(size_t channel);
    // What a statistics engine of a session assigns no channel reads as.
    static constexpr uint32_t kEngineUnassigned = 0x02020202;

    CIspRTResourceManagerFennel(const char* name, CObject* parent, SifLookup sif = nullptr);
    ~CIspRTResourceManagerFennel() override;

    int PropertyRead(size_t channel, uint32_t id, uint32_t* out) override;
    CIspRTResourceManagerFennel* Fennel() override { return this; }
    // -1 when the command names channels it cannot hold (no session is made).
    int CreateSession(const sCIspCmdMultiCamSessionCreate* cmd, const int64_t* rates);
    int DestroySession(const sCIspCmdMultiCamSessionCreate* = nullptr) override {
        Reset();
        return 0;
    }
    void Reset();

    uint16_t GetFEPIndex(size_t channel);
    uint32_t GetFEPIndex(uint32_t channel) override { return GetFEPIndex(size_t{channel}); }
    uint32_t GetStatsIndex(size_t channel) const {
        return channel < kRTChannels ? statsIndex[channel] : 0;
    }
    uint32_t StatsIndexGet(uint32_t channel) override { return GetStatsIndex(size_t{channel}); }
    CFEStatsDrv* StatsDrvGet(uint32_t channel) override;
    uint32_t GetAFEProcIndex(size_t channel);
    uint32_t AFEProcIndexGet(uint32_t channel) override { return GetAFEProcIndex(size_t{channel}); }
    void AFEProcDrvGet(uint32_t channel, CAFEProcDrvFennel* drivers[2]) override {
        GetAFEProcDrvHandle(size_t{channel}, drivers);
    }
    uint32_t GenerateStatsModeForConfigIndex(size_t channel, uint32_t config);
    // Set, a stream's start divides the sensor interfaces' queues among the cameras that
    // stream together by their links' lanes; clear, a session divides them by data rate.
    bool SifQueueOption() const { return sifQueueOption != 0; }
    void SifQueueOptionSet(bool on) { sifQueueOption = on ? 1 : 0; }
    uint32_t GetStatsMode(size_t engine) const {
        return engine < kRTStatsEngines ? statsMode[engine] : 0;
    }
    uint32_t StatsEngineModeGet(size_t engine) const override { return GetStatsMode(engine); }
    uint16_t GetSIFIndex(size_t channel) const { return static_cast<uint16_t>(channel); }

    const int32_t* SessionChannels() const { return sessionChannel; }

    // The channel's statistics driver: its engine's, in bank 0 for channels 0 and 3 and bank 1
    // for the others.
    CFEStatsDrvFennel* GetStatsDrvHandle(size_t channel) const;
    // The channel's AFE pipe; drivers[0] its own bank's driver, drivers[1] the other bank's.
    uint32_t GetAFEProcDrvHandle(size_t channel, CAFEProcDrvFennel* drivers[2]);

private:
    static size_t OwnBank(size_t channel) { return channel == 0 || channel == 3 ? 0 : 1; }

    void SIFQueueConfig(const int64_t* rates);

    uint32_t statsMode[kRTStatsEngines] = {};
    // By engine (or pipe) and register bank.
    CFEStatsDrvFennel* statsDrv[kRTStatsEngines][2] = {};
    CAFEProcDrvFennel* afeProcDrv[2][2] = {};
    SifLookup m_sif;
    uint8_t sifQueueOption = 0;
};
