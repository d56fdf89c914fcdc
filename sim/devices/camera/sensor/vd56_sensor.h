// The VD56 infrared sensors (VD56G0 and VD56G2): the table-driven sensor with the chips' own
// register map, the ROM's boot protocol (clock list, certificate, patch, key exchange, final
// command) and the secure start. No cryptography: a host key is accepted when it is the one the
// part was provisioned with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

struct Vd56Registers {
    uint16_t state;
    uint16_t bootCommand;
    uint16_t streamCommand;
    uint16_t memory;
    uint16_t memoryReady;
    uint16_t temperature;
    uint16_t frameCount;
    // The output option whose bit 0 puts the sensor on its sync input; 0 for a chip that runs on
    // the line whenever one is wired.
    uint16_t syncSelect;
    // Boot commands that close the certificate and the patch.
    uint8_t certificateDone;
    uint8_t patchDone;
};

struct Vd56Chip {
    const ImageSensorProfile& profile;
    const Vd56Registers& map;
    bool secure;  // B silicon and the VD56G2: booted by the driver
    // B0 sends each boot command before its data: the command opens the section and its last
    // byte closes it.
    bool commandsLead;
    uint16_t certificateLast;
    uint16_t patchLast;
};

extern const ImageSensorProfile kVd56g0Profile;
extern const ImageSensorProfile kVd56g2Profile;
extern const Vd56Chip kVd56g0A;   // revision 0x0A..: no boot
extern const Vd56Chip kVd56g0B0;  // commands lead their data
extern const Vd56Chip kVd56g0B2;  // B2 and BA: commands follow their data
extern const Vd56Chip kVd56g2;

class Vd56Sensor final : public ImageSensor {
public:
    static constexpr size_t kKeyBytes = 56;
    using Key = std::array<uint8_t, kKeyBytes>;

    enum class Vd56Fault {
        None,
        NonceStuck,  // the stream command's nonce-update bit never clears
        Halted,      // the ROM halts: state 0xFF
    };

    Vd56Sensor(Clock& clock, const Vd56Chip& chip, uint16_t device, uint16_t version,
               std::vector<Line*> supplies, Line* inputClock);

    // The part holds its key material and takes only `hostKey` in the key exchange.
    void Provision(const Key& hostKey) { provisioned_ = hostKey; }
    void RomRevisionSet(uint8_t revision) { romRevision_ = revision; }
    void Vd56FaultSet(Vd56Fault fault) { vd56Fault_ = fault; }
    void TemperatureBytesSet(uint8_t high, uint8_t low) { temperature_ = {high, low}; }

    const Key& SensorKey() const { return sensorKey_; }
    uint8_t State() const { return Peek(chip_.map.state); }
    bool HostKeyAccepted() const { return hostKeyAccepted_; }
    // The stream runs in secure mode, on the nonce the driver last wrote.
    bool SecureStreaming() const { return Streaming() && secure_; }
    uint64_t Nonce() const { return nonce_; }
    // The key-derivation bytes written last, as the sensor holds them.
    std::array<uint8_t, 32> KdfInput() const;

private:
    bool ChipWrite(uint16_t address, uint8_t value) override;
    std::optional<uint8_t> ChipRead(uint16_t address) override;
    void ChipPowerUp() override;
    bool SyncInputSelected() const override;
    void BootCommand(uint8_t value);
    void StreamCommand(uint8_t value);
    void ClocksDone();

    const Vd56Chip& chip_;
    const uint16_t device_;
    const uint16_t version_;
    std::optional<Key> provisioned_;
    uint8_t romRevision_ = 0x0A;
    Vd56Fault vd56Fault_ = Vd56Fault::None;
    std::array<uint8_t, 2> temperature_{0x00, 0x40};  // 32 degrees

    Key sensorKey_{};
    bool certificateOpen_ = false;
    bool patchOpen_ = false;
    bool certificateData_ = false;
    bool patchData_ = false;
    bool certificate_ = false;
    bool patch_ = false;
    bool keyRequested_ = false;
    bool hostKeyAccepted_ = false;
    bool nonceTaken_ = false;
    bool secure_ = false;
    uint64_t nonce_ = 0;
};

}  // namespace sim::camera
