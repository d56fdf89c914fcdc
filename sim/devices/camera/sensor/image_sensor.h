// An image sensor on an I2C bus: byte registers behind a 16-bit address that counts up, a
// one-time-programmable module memory read through a paged window, an AUX bridge to the link
// receiver, and the frame timing that its registers set. One model serves every sensor; a profile
// holds what differs between chips.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

// What one chip is. Register addresses are the chip's own, spelled here.
struct ImageSensorProfile {
    const char* name;
    uint8_t address;   // 7-bit bus address
    uint16_t chipId;   // big-endian at 0x0000
    uint8_t revision;  // 0x0008
    uint8_t variant;   // 0x0002: fab id in bits 7-6
    uint64_t pixelClockHz;
    uint32_t fineIntegration;      // pixel clocks of integration beyond whole lines
    uint32_t exposureDelayFrames;  // frames between the frame that latches a gain and its exposure
    uint32_t memorySize;           // bytes of module memory
    uint16_t resetLineLength;      // 0x015A after power-up
    uint32_t resetFrameLength;     // 0x0155 after power-up
    uint32_t lineUnits = 1;        // clocks that 0x015A counts to one pixel clock
    // The black level that the chip's read-out adds to every pixel, in codes of its `bits`-bit
    // output; dark pixels read it and bright ones clip at full scale above it.
    uint16_t pedestal = 16;
    uint32_t bits = 10;
    // The AUX bridge's registers: the DPCD address, command, status, ready flag and data follow
    // at +0, +3, +4, +8 and +0x10.
    uint16_t auxBase = 0x05E0;

    // A pixel's output on the picture's scale of 0 to 255 (a 16-bit code / 257): `signal` (the
    // light it took, same scale) on the pedestal, clipped at full scale.
    double RawCode(double signal) const;
};

// The chips modelled.
extern const ImageSensorProfile kImx343Profile;
extern const ImageSensorProfile kImx403Profile;
extern const ImageSensorProfile kImx503Profile;
extern const ImageSensorProfile kImx405Profile;     // imx405_profiles.cpp
extern const ImageSensorProfile kImx356Profile;     // imx356_profile.cpp
extern const ImageSensorProfile kImx303Profile;     // imx303_profile.cpp
extern const ImageSensorProfile kImx303Es1Profile;  // the first silicon

class ImageSensor : public I2cDevice {
public:
    ~ImageSensor() override = default;

    struct LoggedWrite {
        Time time;
        uint16_t address;
        uint8_t value;
    };
    // What one frame was exposed with, as the sensor latched it at the frame's start.
    struct Frame {
        Time start;
        Time period;  // to the next frame's start
        uint32_t frameLength;
        uint16_t lineLength;
        uint32_t coarseLines;
        uint8_t analogGainCode;
        uint8_t digitalGain;
        uint32_t count;
    };
    enum class Fault {
        None,
        NoAcknowledge,  // the chip ignores the bus, powered or not
        PageNotReady,   // module memory pages never become readable
        LinkNeverTrains,
        AuxNotReady,
    };

    // The sensor answers only while every one of `supplies` is high and `clock` is high.
    ImageSensor(Clock& clock, const ImageSensorProfile& profile, std::vector<Line*> supplies,
                Line* inputClock);

    bool Write(std::span<const uint8_t> bytes) override;
    bool Read(std::span<uint8_t> bytes) override;

    bool Powered() const;
    const ImageSensorProfile& profile() const { return profile_; }

    // Without side effects.
    uint8_t Peek(uint16_t address) const { return registers_[address]; }
    uint32_t PeekBE(uint16_t address, unsigned bytes) const;
    void Poke(uint16_t address, uint8_t value) { registers_[address] = value; }

    std::span<uint8_t> Memory() { return memory_; }
    const std::vector<LoggedWrite>& log() const { return log_; }
    void ClearLog() { log_.clear(); }
    // The last value written to `address` since the log was cleared.
    std::optional<uint8_t> LastWrite(uint16_t address) const;

    const std::vector<Frame>& frames() const { return frames_; }
    bool Streaming() const { return streaming_; }
    void TemperatureSet(uint16_t code) { temperatureCode_ = code; }
    void FaultSet(Fault fault) { fault_ = fault; }

    // The period that the registers set now, in nanoseconds.
    Time FramePeriod() const;

    // The frame-sync line: wired to `master`, the sensor starts its frames at the master's frame
    // starts instead of on its own timing, one in every frame-skip interval (0x0110) of them.
    void SyncInputFrom(ImageSensor& master);
    bool SyncFollower() const { return syncMaster_ != nullptr; }

protected:
    // A chip of a map of its own: a write that it takes (true) skips the shared registers'
    // effects, and a read that it answers replaces the register file's byte.
    virtual bool ChipWrite(uint16_t /*address*/, uint8_t /*value*/) { return false; }
    virtual std::optional<uint8_t> ChipRead(uint16_t /*address*/) { return std::nullopt; }
    virtual void ChipPowerUp() {}
    // What the registers set now for the next frame; a chip whose timing sits elsewhere in its
    // map answers it from there.
    struct Timing {
        uint32_t frameLength;
        uint32_t lineLength;  // in the profile's line units
        uint32_t coarse;
        uint8_t analogGainCode;
        uint8_t digitalGain;
    };
    virtual Timing ChipTiming() const;
    // The pixel clock that the chip runs now; a chip whose clock its registers set answers it.
    virtual uint64_t PixelClockHz() const { return profile_.pixelClockHz; }
    void PowerUp();
    void StreamSet(bool on);
    Clock& clock() { return clock_; }
    Fault fault() const { return fault_; }
    uint16_t temperatureCode() const { return temperatureCode_; }

private:
    static constexpr size_t kRegisterCount = 0x10000;

    void WriteRegister(uint16_t address, uint8_t value);
    void AuxRequest(uint8_t command);
    uint8_t ReadRegister(uint16_t address);
    void FrameStart();
    // The frame that starts now, as the registers stand, lasting `period`.
    void FrameRecord(Time period);
    void SyncPulse(Time masterPeriod);

    Clock& clock_;
    const ImageSensorProfile& profile_;
    std::vector<Line*> supplies_;
    Line* inputClock_;
    bool wasPowered_ = false;

    std::vector<uint8_t> registers_;
    std::vector<uint8_t> memory_;
    uint16_t pointer_ = 0;
    std::vector<LoggedWrite> log_;

    bool streaming_ = false;
    std::optional<Clock::EventId> nextFrame_;
    std::vector<Frame> frames_;
    uint32_t previousCoarse_ = 0;  // as it stood at the last frame's start
    uint32_t frameCount_ = 0;
    ImageSensor* syncMaster_ = nullptr;
    std::vector<ImageSensor*> syncFollowers_;
    uint32_t syncPulses_ = 0;  // since streaming began
    uint16_t temperatureCode_ = 0x0300;
    Fault fault_ = Fault::None;
};

}  // namespace sim::camera
