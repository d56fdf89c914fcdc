#pragma once

// The two speaker amplifiers of S6240, 'arc ' and 'btm ': their configuration records.

#include "sensorhub/audio/drivers/CS35L27Amp.h"
#include "sensorhub/audio/drivers/PeripheralBus.h"

extern const CS35L27AmpConfig kArcAmpConfig;
extern const CS35L27AmpClassGConfig kArcClassGConfig;
extern const CS35L27AmpVpbrConfig kArcVpbrConfig;
extern const CS35L27AmpConfig kBottomAmpConfig;
extern const CS35L27AmpClassGConfig kBottomClassGConfig;

// An amplifier's control port: the board target's bus device of its number, looked up when the
// node starts, since the target is built after the audio objects. Until then, and when the board
// has no such device, every transfer fails.
class CS35L27BusDevicePort final : public CS35L27Port {
public:
    CS35L27BusDevicePort(uint32_t busDevice, AudioBusDeviceLookup lookup)
        : mBusDevice(busDevice), mLookup(lookup) {}
    SNXStatus readRegisters(uint32_t address, uint8_t* bytes, uint32_t count) override;
    SNXStatus writeRegisters(uint32_t address, const uint8_t* bytes, uint32_t count) override;
    void sleepMicroseconds(uint32_t us) override;
    SNXStatus attach() override;

private:
    uint32_t mBusDevice;
    AudioBusDeviceLookup mLookup;
    AudioBusDevice* mDevice = nullptr;
};
