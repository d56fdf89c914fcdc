// An image sensor on an I2C bus: byte registers behind a 16-bit address that counts up, a
// one-time-programmable module memory read through a paged window, an AUX bridge to the link
// receiver, and the frame timing that its registers set. One model serves every sensor; a profile
// holds what differs between chips.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/i2c_bus.h"

namespace sim::camera {

// Where a chip keeps its frame timing, exposure, gains and temperature, for a chip whose map is
// not the shared one. Widths are in bytes, most significant first.
struct ImageSensorTimingMap {
    uint16_t frameLength;
    uint8_t frameLengthBytes;
    uint16_t lineLength;  // 16 bits; 0: fixed at the profile's reset line length
    uint16_t coarse;
    uint8_t coarseBytes;
    uint16_t analogGain;
    uint16_t digitalGain;  // its integer byte
    uint16_t temperature;
    uint8_t temperatureBytes;
    // A chip that reads a second, shorter exposure out beside the first (0: one that has none):
    // the second integration (24 bits), its analog gain and the integer byte of its digital gain,
    // and the skip-ratio byte whose value other than 0 turns the second read-out on.
    uint16_t secondCoarse = 0;
    uint16_t secondAnalogGain = 0;
    uint16_t secondDigitalGain = 0;
    uint16_t secondReadout = 0;
};

struct SecureBootChip;

// What one chip is. Register addresses are the chip's own, spelled here.
struct ImageSensorProfile {
    const char* name;
    uint8_t address;   // 7-bit bus address
    uint16_t chipId;   // big-endian at 0x0000
    uint8_t revision;  // 0x0008
    uint8_t variant;   // 0x0002: fab id in bits 7-6
    uint64_t pixelClockHz;
    uint32_t fineIntegration;  // pixel clocks of integration beyond whole lines
    // Frames between the frame start after which an integration time is written and the frame
    // that is exposed with it, less the gain's delay below: a frame is exposed with the time that
    // stood `exposureDelayFrames` frame starts before its own.
    uint32_t exposureDelayFrames;
    uint32_t memorySize;        // bytes of module memory
    uint16_t resetLineLength;   // 0x015A after power-up
    uint32_t resetFrameLength;  // 0x0155 after power-up
    uint32_t lineUnits = 1;     // clocks that 0x015A counts to one pixel clock
    // The black level that the chip's read-out adds to every pixel, in codes of its `bits`-bit
    // output; dark pixels read it and bright ones clip at full scale above it.
    uint16_t pedestal = 16;
    uint32_t bits = 10;
    const ImageSensorTimingMap* timing = nullptr;  // the shared map when null
    // Frame starts between latching a gain and the frame that it amplifies; 0: the frame that
    // latches it.
    uint32_t gainDelayFrames = 0;
    // The AUX bridge's registers: the DPCD address, command, status, ready flag and data follow
    // at +0, +3, +4, +8 and +0x10.
    uint16_t auxBase = 0x05E0;
    // The link receiver behind the bridge: the capabilities its DPCD starts with, and who trains
    // the link. A chip that trains it itself (once its link registers are enabled and powered)
    // shows that in the receiver's lane status; otherwise the driver trains the receiver through
    // the bridge, clock recovery on pattern 1 and then equalisation on pattern 3, on a link of
    // `linkLanes` lanes at a rate the receiver takes.
    std::span<const uint8_t> receiverCapabilities{};
    bool chipTrainsLink = true;
    uint8_t linkLanes = 2;
    // Where the chip id lies, and the registers of the module memory's page window.
    uint16_t idAddress = 0x0000;
    struct MemoryWindow {
        uint16_t load, status, page, window;
        bool pageWriteLoads;  // selecting a page while reading is enabled refreshes the window
    } memoryWindow{0x3200, 0x3201, 0x3202, 0x3204, false};
    // A chip that must be booted before it streams; null for one that needs no boot.
    const SecureBootChip* secureBoot = nullptr;
    // A chip whose pixel clock its registers set: the multiplier of `clockRegisterBytes` bytes at
    // `clockRegister` times `clockStepHz`. 0 (no such register, or a multiplier never written):
    // `pixelClockHz`.
    uint16_t clockRegister = 0;
    uint32_t clockStepHz = 0;
    uint8_t clockRegisterBytes = 2;
    // A chip whose sync-mode register chooses its part on a wired sync line: it takes its frame
    // starts from the line only while the register holds `syncInputMode`, and runs on its own
    // timing otherwise (a master drives the line, a free-running chip leaves it); it drives the
    // line only while the register holds `syncDriveMode`. 0: a chip that runs on the line whenever
    // one is wired, and drives the lines wired to it.
    uint16_t syncModeRegister = 0;
    uint8_t syncInputMode = 0;
    uint8_t syncDriveMode = 0;

    // A pixel's output on the picture's scale of 0 to 255 (a 16-bit code / 257): `signal` (the
    // light it took, same scale) on the pedestal, clipped at full scale.
    double RawCode(double signal) const;
};

// A chip with a boot ROM (the IMX414 and IMX514): it takes a clock list, a certificate and patches
// as register writes, and reports itself booted in its state registers when a patch image was
// loaded and started. A provisioned chip (unique id not zero) boots only when the host key that
// the patch wrote into its key registers is the one it was provisioned with; it then offers its
// own public key. The model has no cryptography: it checks what the chip is said to check.
struct SecureBootChip {
    std::array<uint8_t, 16> uniqueId;    // at 0x1310; all zero: not provisioned
    std::array<uint8_t, 64> hostKey;     // the key the chip accepts at 0x1240 to 0x127F
    std::array<uint8_t, 128> sensorKey;  // offered at 0x1380 to 0x13FF once booted
    uint8_t fuseType;                    // 0x1303
    uint8_t revision0;                   // id block byte 2
    uint8_t revision1;                   // id block byte 7
};

// The chips modelled.
extern const ImageSensorProfile kImx343Profile;
extern const ImageSensorProfile kImx403Profile;
extern const ImageSensorProfile kImx503Profile;
extern const ImageSensorProfile kImx405Profile;     // imx405_profiles.cpp
extern const ImageSensorProfile kImx356Profile;     // imx356_profile.cpp
extern const ImageSensorProfile kImx353Profile;     // imx353_profile.cpp
extern const ImageSensorProfile kImx372Profile;     // imx372_profile.cpp
extern const ImageSensorProfile kImx303Profile;     // imx303_profile.cpp
extern const ImageSensorProfile kImx303Es1Profile;  // the first silicon
extern const ImageSensorProfile kImx314Profile;     // imx314_profiles.cpp
extern const ImageSensorProfile kImx414Profile;     // provisioned, second engineering sample
extern const ImageSensorProfile kImx514Profile;     // provisioned
extern const SecureBootChip kImx414Chip;
extern const SecureBootChip kImx514Chip;
extern const ImageSensorProfile kImx505Profile;  // imx505_profiles.cpp

class ImageSensor : public I2cDevice {
public:
    ~ImageSensor() override = default;

    struct LoggedWrite {
        Time time;
        uint16_t address;
        uint8_t value;
    };
    // The second exposure a frame read out, latched as the first is.
    struct SecondExposure {
        uint32_t coarseLines;
        uint8_t analogGainCode;
        uint8_t digitalGain;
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
        std::optional<SecondExposure> second;  // none when the frame read out one exposure
    };
    enum class Fault {
        None,
        NoAcknowledge,  // the chip ignores the bus, powered or not
        PageNotReady,   // module memory pages never become readable
        LinkNeverTrains,
        SecondLaneNeverLocks,  // a chip that trains its link locks its first lane only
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
    // Gives back the memory of the frame history and the write log, for a caller that keeps the
    // model across many runs.
    void HistoryFree() {
        std::vector<Frame>().swap(frames_);
        std::vector<LoggedWrite>().swap(log_);
    }
    bool Streaming() const { return streaming_; }
    void TemperatureSet(uint16_t code) { temperatureCode_ = code; }
    void FaultSet(Fault fault) { fault_ = fault; }

    // The link receiver's DPCD, as the bridge's transactions left it.
    uint8_t Dpcd(uint32_t address) const { return address < dpcd_.size() ? dpcd_[address] : 0; }
    // Every lane of the receiver trained.
    bool LinkTrained() const;
    // Started transactions never finish: the ready flag stays 0.
    void AuxHangSet(bool hang) { auxHang_ = hang; }
    // Transactions finish with this status (1 is success).
    void AuxStatusSet(uint8_t status) { auxStatus_ = status; }

    // The period that the registers set now, in nanoseconds.
    Time FramePeriod() const;

    // The frame-sync line: wired to `master`, the sensor starts its frames at the master's frame
    // starts instead of on its own timing, one in every frame-skip interval (0x0110) of them,
    // while it takes its input (`SyncInputSelected`).
    void SyncInputFrom(ImageSensor& master);
    bool SyncFollower() const { return syncMaster_ != nullptr && SyncInputSelected(); }

protected:
    // A chip of a map of its own: a write that it takes (true) skips the shared registers'
    // effects, and a read that it answers replaces the register file's byte.
    virtual bool ChipWrite(uint16_t /*address*/, uint8_t /*value*/) { return false; }
    virtual std::optional<uint8_t> ChipRead(uint16_t /*address*/) { return std::nullopt; }
    virtual void ChipPowerUp() {}
    // Whether the sensor drives its followers' sync line: a chip without a register that selects
    // it drives the line whenever one is wired.
    bool SyncOutputSelected() const {
        return profile_.syncModeRegister == 0 ||
               Peek(profile_.syncModeRegister) == profile_.syncDriveMode;
    }
    // Whether the sensor runs on its sync input: a chip without a register that selects it runs
    // on the line whenever one is wired.
    virtual bool SyncInputSelected() const {
        return profile_.syncModeRegister == 0 ||
               Peek(profile_.syncModeRegister) == profile_.syncInputMode;
    }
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
    virtual uint64_t PixelClockHz() const;
    void PowerUp();
    void StreamSet(bool on);
    // The sync-mode register was written: a streaming chip that left the line goes on at its own
    // period from now; one that took it starts its next frame at the line's next pulse.
    void SyncModeWritten();
    Clock& clock() { return clock_; }
    Fault fault() const { return fault_; }
    uint16_t temperatureCode() const { return temperatureCode_; }
    // The register file itself, for a chip whose effects are its own.
    uint8_t& Register(size_t address) { return registers_[address]; }
    // Where the chip keeps its frame timing: the profile's map, or the shared one.
    const ImageSensorTimingMap& Map() const;

private:
    static constexpr size_t kRegisterCount = 0x10000;

    uint32_t LineLength() const;
    void MemoryWindowLoad();
    void WriteRegister(uint16_t address, uint8_t value);
    void AuxRequest(uint8_t command);
    void ReceiverTrain();
    uint8_t ReadRegister(uint16_t address);
    void FrameStart();
    void BootWrite(uint16_t address, uint8_t value);
    // The frame that starts now, as the registers stand, lasting `period`.
    void FrameRecord(Time period);
    void SyncPulse(Time masterPeriod);

    Clock& clock_;
    const ImageSensorProfile& profile_;
    std::vector<Line*> supplies_;
    Line* inputClock_;
    bool wasPowered_ = false;
    // Held while the model lives: the supplies' watchers, which may outlive it, check it first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    std::vector<uint8_t> registers_;
    std::vector<uint8_t> memory_;
    uint16_t pointer_ = 0;
    std::vector<LoggedWrite> log_;

    bool streaming_ = false;
    std::optional<Clock::EventId> nextFrame_;
    std::vector<Frame> frames_;
    // The timing as it stood at the last frame starts, newest last: as many as the longer delay.
    std::vector<Timing> latched_;
    uint32_t previousSecondCoarse_ = 0;  // as it stood at the last frame's start
    uint32_t frameCount_ = 0;
    ImageSensor* syncMaster_ = nullptr;
    std::vector<ImageSensor*> syncFollowers_;
    uint32_t syncPulses_ = 0;  // since streaming began
    uint16_t temperatureCode_ = 0x0300;
    Fault fault_ = Fault::None;
    bool patchLoaded_ = false;  // since power-up, a patch image went into the boot window

    std::array<uint8_t, 0x300> dpcd_{};
    bool auxHang_ = false;
    bool auxBusy_ = false;
    uint8_t auxStatus_ = 1;
    bool clockRecovered_ = false;
};

}  // namespace sim::camera
