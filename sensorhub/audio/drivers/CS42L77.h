#pragma once

// The CS42L77 codec as a clock source and serial-audio endpoint: its control port, its
// master-clock reference (the internal RC oscillator or an external one) and four ASP buses, of
// which the graph programs one for 48 kHz. Two nodes drive it with the graph's power state.

#include <cstdint>

#include "sensorhub/audio/drivers/PeripheralBus.h"

namespace cs42l77 {
enum : uint32_t {
    kChipDevId = 0x00000000,
    kGlobalBlockEn1 = 0x00010000,
    kMclkSrcSel = 0x00020000,
    kAspClockConfig1 = 0x00020004,  // + 8 × bus
    kAspClockConfig2 = 0x00020008,  // + 8 × bus
    kCodecInterrupt = 0x00040014,
};
constexpr uint32_t kRcoEnable = 1u << 6;
constexpr uint32_t kRcoNotReady = 1u << 3;
constexpr uint32_t kDeviceId = 0x42A77;
constexpr uint32_t kBuses = 4;
constexpr uint32_t kBusBase[kBuses] = {0x60000, 0x4B0000, 0x4C0000, 0x4D0000};
// Offsets from a bus's base.
enum : uint32_t {
    kAspControl = 0x0,
    kFsyncControl1 = 0x4,
    kFsyncControl2 = 0x8,
    kDataControl = 0x18,
};
constexpr uint32_t kAttempts = 5;
}  // namespace cs42l77

enum CS42L77RefClockSource : uint32_t {
    kRCO = 1,
    kExternal2 = 2,
    kExternal3 = 3,
};

// The reference source that the source-select register's bits name.
uint32_t CS42L77DecodeSource(uint32_t select);

struct CS42L77ASPBusClockConfig {
    uint32_t sampleRate;  // Hz; only 48000
    uint32_t mSRDivideN;
    uint32_t mSRDivideM;
    uint32_t frameSyncDenominator;  // carried; the driver writes its fixed 250
    uint8_t clockH;
    uint8_t clockL;
    uint8_t widthSelect;
    uint8_t slot;  // 0 … 4
};
static_assert(sizeof(CS42L77ASPBusClockConfig) == 20);

class CS42L77 final : public Peripheral {
public:
    static constexpr uint32_t kIdentifier = platform::FourCC("codc");

    CS42L77(TovraVGLAudioPropertyTable& table, PeripheralBus& terminal);
    SNXStatus init(AudioNodeProvider* provider, RunLoop* loop) override;

    SNXStatus enableASPBus(uint32_t bus, bool enable);
    SNXStatus configureASPBusClock(uint32_t bus, const CS42L77ASPBusClockConfig& config);
    SNXStatus selectRefClockSource(uint32_t source);
    // The control port's bring-up: ping, read back the clock state, mark the device ready.
    SNXStatus enableI2CPort();
    // Under the device lock: keeps the RCO running once the control port is up.
    void holdRCO();

    uint32_t currentSource() const { return mCurrentSource; }
    bool rcoEnabled() const { return mRCOEnabled; }
    bool rcoHeld() const { return mRCOHold; }

    SNXStatus _read32Reg(uint32_t address, uint32_t* value);
    SNXStatus _maskWrite32Reg(uint32_t address, uint32_t mask, uint32_t value);

private:
    SNXStatus _enableRCO(bool enable);
    SNXStatus _waitForRCOReady();
    SNXStatus _ping();
    SNXStatus _determineCurrentClockSource();

    PeripheralBusDataTransformer mTransformer;
    uint32_t mCurrentSource = 0;
    bool mRCOEnabled = false;
    bool mRCOHold = false;
    CS42L77ASPBusClockConfig mBusConfig[cs42l77::kBuses]{};
};

// Switches the codec to its external reference from 'pw0 ' up, back to the RCO below.
class CS42L77MclkIntNode : public TovraVGLAudioNode {
public:
    CS42L77MclkIntNode(TovraVGLAudioPropertyTable& table, CS42L77& codec, uint32_t external);

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;

private:
    CS42L77& mCodec;
    uint32_t mExternalReferenceClockSource;
    bool mExternalSelected = false;
};

// Programs and enables one ASP bus from 'pw0 ' up, disables it below.
class CS42L77ASPClockNode : public TovraVGLAudioNode {
public:
    CS42L77ASPClockNode(TovraVGLAudioPropertyTable& table, CS42L77& codec, uint32_t bus,
                        const CS42L77ASPBusClockConfig& config);
    bool busEnabled() const { return mBusEnabled; }

protected:
    SNXStatus _performStateChange(uint32_t type, bool* pending) override;

private:
    CS42L77& mCodec;
    uint32_t mASPBus;
    CS42L77ASPBusClockConfig mASPBusClockConfig;
    bool mBusEnabled = false;
    bool mClockConfigured = false;
};

// S6240: bus 1 at 48 kHz.
extern const CS42L77ASPBusClockConfig kS6240CodecBusConfig;
