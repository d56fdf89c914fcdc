#pragma once

// A sensor interface takes one camera's pixel stream from the receiver in front of it and hands
// it to a front-end pipe; beside the stream it can write the raw frame to memory, read a raw frame
// back from memory and write a thumbnail. The capture filter makes one per camera channel and
// calls it while it sets up and starts streaming, in its own task.

#include <cstdint>

#include "camera/abi/pixel_formats.h"
#include "camera/bases/CDeviceDriver.h"
#include "camera/records/connectivity.h"

class CDMADrv;

// Where a sensor interface takes its stream from; FromBoard asks the channel's connectivity.
enum eImageSensorInterface : uint32_t {
    kSifInputFromBoard = 0,
    kSifInputMipi = 1,
    kSifInputLpdp = 2,
};

class CSensorInterface : public CDeviceDriver {
public:
    // The phase-detection regions: a configuration, a position and a size word for each of 16.
    struct PDMParams {
        uint32_t config[16];
        uint32_t position[16];
        uint32_t size[16];
    };
    static_assert(sizeof(PDMParams) == 192);

    CSensorInterface(const char* name, CObject* parent, RegisterBlock bank0, RegisterBlock bank1)
        : CDeviceDriver(name, parent, bank0, bank1) {}

    int Reset() override { return 1; }
    int Standby(bool) override { return 1; }

    // Attaches the front-end pipe that the channel was given; returns its thumbnail DMA, or null
    // when the channel has no valid pipe.
    virtual CDMADrv* AttachFEP(unsigned long) { return nullptr; }
    virtual void DettachFEP() {}
    virtual void Enable(bool, bool) {}
    virtual void Config(uint16_t, uint16_t, eFEPixelFormat) {}
    virtual void ConfigFEPSrcSize(uint16_t, uint16_t) {}
    virtual void Crop(uint16_t, uint16_t, uint16_t, uint16_t) {}
    virtual void PixelScaleOffsetConfig(uint16_t, uint16_t) {}
    virtual void StatPixelScaleOffsetConfig(uint16_t, uint16_t) {}
    // The time code latched at the last frame start.
    virtual void TimeCodeGet(uint32_t*, uint32_t*) {}
    virtual void BinConfig(bool, uint16_t, uint16_t) {}
    virtual void SifDMAPacked(bool) {}
    virtual void InputSet(eImageSensorInterface, unsigned long) {}
    virtual CDMADrv* InputDMAGet() const { return nullptr; }
    virtual CDMADrv* OutputDMAGet() const { return nullptr; }
    virtual CDMADrv* ThumbOutputDMAGet() const { return nullptr; }
    virtual const sConnectivity* GetConnectivityMapping(unsigned long) { return nullptr; }
    // Two bandwidth values in units of 100, rounded up.
    virtual void UpdateBandwidth(uint32_t, uint32_t) {}
    virtual void ThumbConfig(bool, uint32_t, uint32_t, uint32_t, uint32_t, bool) {}
    virtual void ThumbDownScaleSet(uint16_t, uint16_t) {}
    virtual void PreClipSet(const uint16_t*, const uint16_t*, uint16_t, uint32_t) {}
    virtual void PDMSetParams(const PDMParams&) {}
    virtual void SifrSplitConfig(bool, uint16_t) {}
    // Every pipe write goes to both pipe banks while this is on.
    virtual void EnableFEPDualBankWr(bool) {}
    virtual void GetConfigInfo(uint32_t*, uint32_t*, uint32_t*, uint32_t*) {}
};
