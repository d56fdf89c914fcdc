#pragma once

// "als", the ambient-light service: the sensor's bus device, the host's properties, the wake hint
// turned into a quick measurement, and the on/off residency for the statistics. The register
// commands are the framework's light-sensor handler (ALSVGLDriver); the sensor's own work is the
// subclass's (ALSWP318).

#include <cstdint>

#include "kit/kernel/lock.h"
#include "sensorhub/abi/light.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/Utilities.h"
#include "sensorhub/framework/bus/SCM.h"

class ALSService : public ALSVGLDriver {
public:
    ALSService(uint8_t address8, uint16_t commandChannel, uint16_t readChannel, uint16_t pin);

    SNXStatus init(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    bool matches(uint32_t usagePage, uint32_t usage) override;
    SNXStatus handleMessage279(uint32_t value) override;

    SNXStatus registerRead(uint32_t reg, void* buffer, uint32_t count) override {
        return readReg(reg, buffer, count);
    }
    SNXStatus registerWrite(uint32_t reg, const void* bytes, uint32_t count) override {
        return writeReg(reg, bytes, count);
    }
    virtual SNXStatus readReg(uint32_t reg, void* buffer, uint32_t length);
    virtual SNXStatus writeReg(uint32_t reg, const void* data, uint32_t length);
    virtual uint32_t sample() { return 1; }
    virtual uint32_t GetReportInterval() = 0;
    void setDeviceInfo(uint32_t chipId, const char* device, const char* part, const char* revision);
    virtual SNXStatus LoadALSCalibrationData(const void* blob, uint32_t size) = 0;
    virtual SNXStatus SetSensorEnabled(bool on) = 0;
    virtual void SetALSReportInterval(uint64_t intervalUs) = 0;
    virtual void applyGain() = 0;
    void updateResidency();
    virtual void wakeHint() = 0;

    // The residency's state: time (µs) and entries of state 0 (off) or 1 (on).
    uint64_t residency(uint32_t state, uint64_t* entries);

protected:
    ~ALSService() = default;

    SCMSensorDevice bus_;
    RunLoop* loop_ = nullptr;
    uint32_t logLevel_ = 0;
    bool powerOn_ = false;
    bool rememberedOn_ = false;
    uint8_t rawMode_ = 0;
    uint8_t testMode_ = 0;
    uint8_t rangeMode_ = 0;
    uint8_t autoGain_ = 0;
    uint32_t chipId_ = 0;
    const char* deviceName_ = "Quillback";
    const char* partName_ = "WP318";
    const char* revision_ = "0";
    // Channel overrides (properties 218-224).
    uint32_t overrides_[kLightChannels] = {};
    bool overridden_[kLightChannels] = {};

private:
    static void wakeHintCallback(SNXArg argument, SNXServiceRecord*, const void*, uint32_t,
                                 const void*, uint32_t, uint32_t);
    static uint32_t wakeHintEvent(void* self);

    RunLoopEvent wake_{};
    struct {
        PLX_lock lock;
        uint32_t state = 0;
        uint64_t last = 0;
        uint64_t time[2] = {};
        uint64_t entries[2] = {};
    } residency_;
};
