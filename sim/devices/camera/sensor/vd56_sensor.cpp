/*
 * Models two related image sensors through their register interface: a staged boot with
 * certificate and patch upload, a key and nonce exchange, then plain or secure streaming. Writes
 * enter at ChipWrite, which passes commands to BootCommand or StreamCommand and uses uploads to
 * advance the boot. Progress is shared through the state register, which the firmware can read,
 * and private flags that decide whether the next command counts. A secure chip must go through
 * clocks, certificate, patch and the finishing command in that order before a stream can start.
 * ChipRead then answers from the registers, module memory, temperature and frame count.
 */
#include "sim/devices/camera/sensor/vd56_sensor.h"

#include <algorithm>

namespace sim::camera {

namespace {

// Registers that both chips keep in one place.
constexpr uint16_t kRegDevice = 0x0000;
constexpr uint16_t kRegRom = 0x0026;
constexpr uint16_t kRegSensorKey = 0x0037;
constexpr uint16_t kRegSystem = 0x00A7;  // bit 0 up, bit 3 provisioned
constexpr uint16_t kRegBootStatus = 0x00A8;
constexpr uint16_t kRegBootFlags = 0x00A9;
constexpr uint16_t kRegKeyFlags = 0x00B8;
constexpr uint16_t kRegKcv = 0x04AC;
constexpr uint16_t kRegKcvRest = 0x07EC;
constexpr uint16_t kRegNonce = 0x0722;
constexpr uint16_t kRegHostKey = 0x072A;
constexpr uint16_t kRegKdf = 0x0762;
constexpr uint16_t kRegPllIn = 0x0302;  // the B0 clock list's last register

// The numeric order matters: BootCommand and ClocksDone compare states with less-than and max.
// Halted is the highest, so ClocksDone can never bring a halted chip back to the clock state.
constexpr uint8_t kStateRom = 2;
constexpr uint8_t kStateClocks = 4;
constexpr uint8_t kStateReady = 7;
constexpr uint8_t kStateStreaming = 8;
constexpr uint8_t kStateHalted = 0xFF;

// The upload windows are half-open: certificate bytes lie in 0x0900 to 0x0BFF and patch bytes in
// 0x0C00 to 0x1FFF.
constexpr uint16_t kCertificateBase = 0x0900;
constexpr uint16_t kPatchBase = 0x0C00;
constexpr uint16_t kPatchEnd = 0x2000;
// Sizes both the profiles' memory and the read window in ChipRead, whose offsets run from 0 to
// 1023, so the two must stay equal.
constexpr size_t kMemoryBytes = 1024;

// ChipWrite recognises this map by its boot command address, 0x0100; moving that address would
// also stop the PLL write from finishing the clocks.
constexpr Vd56Registers kVd56g0Map = {0x00AC, 0x0100, 0x0102, 0x0310, 0x00B2,
                                      0x00B0, 0x00C1, 0x0124, 0x04,   0x08};
constexpr Vd56Registers kVd56g2Map = {0x0035, 0x0200, 0x0202, 0x0400, 0x003B,
                                      0x005A, 0x0180, 0,      0x02,   0x04};

// The line length is fixed; the chips answer their temperature themselves.
constexpr ImageSensorTimingMap kVd56g0Timing = {0x015E, 2, 0, 0x0146, 2, 0x014A, 0x014B, 0, 0};
constexpr ImageSensorTimingMap kVd56g2Timing = {0x03C0, 2, 0, 0x03C2, 2, 0x03C6, 0x03C7, 0, 0};

}  // namespace

const ImageSensorProfile kVd56g0Profile = {
    .name = "VD56G0",
    .address = 0x18,
    .chipId = 0x5060,
    .revision = 0,
    .variant = 0,
    .pixelClockHz = 162'000'000,
    .fineIntegration = 0,
    .exposureDelayFrames = 1,
    .memorySize = kMemoryBytes,
    .resetLineLength = 1368,
    .resetFrameLength = 1972,
    .timing = &kVd56g0Timing,
};
const ImageSensorProfile kVd56g2Profile = {
    .name = "VD56G2",
    .address = 0x18,
    .chipId = 0x5062,
    .revision = 0,
    .variant = 0,
    .pixelClockHz = 168'000'000,
    .fineIntegration = 0,
    .exposureDelayFrames = 1,
    .memorySize = kMemoryBytes,
    .resetLineLength = 1228,
    .resetFrameLength = 2280,
    .timing = &kVd56g2Timing,
};

// A chip that is not secure is ready from power-up and ignores boot commands. The B0 takes a
// command before each upload and notices the end by the last address written, 0x0A95 or 0x1281.
// The other secure chips take the data first and a command after it, so their last addresses stay
// zero and are never compared.
const Vd56Chip kVd56g0A = {kVd56g0Profile, kVd56g0Map, false, false, 0, 0};
const Vd56Chip kVd56g0B0 = {kVd56g0Profile, kVd56g0Map, true, true, 0x0A95, 0x1281};
const Vd56Chip kVd56g0B2 = {kVd56g0Profile, kVd56g0Map, true, false, 0, 0};
const Vd56Chip kVd56g2 = {kVd56g2Profile, kVd56g2Map, true, false, 0, 0};

Vd56Sensor::Vd56Sensor(Clock& clock, const Vd56Chip& chip, uint16_t device, uint16_t version,
                       std::vector<Line*> supplies, Line* inputClock)
    : ImageSensor(clock, chip.profile, std::move(supplies), inputClock),
      chip_(chip),
      device_(device),
      version_(version) {
    // A fixed pattern keeps runs repeatable: the first three bytes are 0xC0, 0xCD and 0xDA.
    for (size_t i = 0; i < sensorKey_.size(); i++) {
        sensorKey_[i] = static_cast<uint8_t>(0xC0 ^ (i * 13));
    }
    // A virtual call made while the base is being constructed cannot reach this override, and the
    // identity registers need device_ and version_ set first.
    ChipPowerUp();
}

void Vd56Sensor::ChipPowerUp() {
    Register(kRegDevice) = static_cast<uint8_t>(device_ >> 8);
    Register(kRegDevice + 1) = static_cast<uint8_t>(device_);
    Register(kRegDevice + 2) = static_cast<uint8_t>(version_ >> 8);
    Register(kRegDevice + 3) = static_cast<uint8_t>(version_);
    Register(kRegRom) = romRevision_;
    Register(kRegSystem) = 0x01 | (provisioned_ ? 0x08 : 0x00);
    const bool halted = vd56Fault_ == Vd56Fault::Halted;
    Register(chip_.map.state) = halted ? kStateHalted : chip_.secure ? kStateRom : kStateReady;
    // A secure chip's memory stays unready until ClocksDone; the PageNotReady fault keeps it so on
    // either kind of chip.
    Register(chip_.map.memoryReady) = chip_.secure || fault() == Fault::PageNotReady ? 0 : 0x04;
    // Power-up forgets all boot and key progress, so the host must repeat the exchange, while the
    // provisioned key and the sensor's own key stay.
    certificateOpen_ = patchOpen_ = certificateData_ = patchData_ = false;
    certificate_ = patch_ = keyRequested_ = hostKeyAccepted_ = nonceTaken_ = secure_ = false;
    nonce_ = 0;
}

std::array<uint8_t, 32> Vd56Sensor::KdfInput() const {
    std::array<uint8_t, 32> bytes{};
    for (size_t i = 0; i < bytes.size(); i++) {
        bytes[i] = Peek(static_cast<uint16_t>(kRegKdf + i));
    }
    return bytes;
}

void Vd56Sensor::ClocksDone() {
    uint8_t& state = Register(chip_.map.state);
    // Only moves forward: repeating the clock step on a ready or streaming chip leaves its state
    // alone.
    if (state <= kStateClocks) {
        state = kStateClocks;
        if (fault() != Fault::PageNotReady) {
            Register(chip_.map.memoryReady) |= 0x04;
        }
    }
}

void Vd56Sensor::BootCommand(uint8_t value) {
    uint8_t& state = Register(chip_.map.state);
    if (!chip_.secure || state == kStateHalted) {
        return;
    }
    if (value == 0x01) {
        ClocksDone();
        // Only a chip whose commands lead waits for the certificate's last byte; on the others the
        // flag stays false.
        certificateOpen_ = chip_.commandsLead;
        return;
    }
    if (state < kStateClocks) {
        return;
    }
    // With leading commands this value opens the patch upload, and only once the certificate is
    // complete. Otherwise it confirms a certificate of which at least one byte has been written.
    if (value == chip_.map.certificateDone) {
        if (chip_.commandsLead) {
            patchOpen_ = certificate_;
        } else if (certificateData_) {
            certificate_ = true;
        }
    } else if (value == chip_.map.patchDone && !chip_.commandsLead && certificate_ && patchData_) {
        patch_ = true;
    } else if (value == 0x10) {
        keyRequested_ = true;
    } else if (value == 0x20 && keyRequested_) {
        std::copy(sensorKey_.begin(), sensorKey_.end(), &Register(kRegSensorKey));
        Register(kRegKeyFlags) |= 0x04;
    } else if (value == 0x40 && provisioned_) {
        // Each request compares afresh, so a wrong key sent after a right one withdraws the
        // acceptance that a secure start needs.
        hostKeyAccepted_ =
            std::equal(provisioned_->begin(), provisioned_->end(), &Register(kRegHostKey));
        if (hostKeyAccepted_) {
            Register(kRegKeyFlags) |= 0x10;
            Register(kRegBootFlags) |= 0x10;
        }
    } else if (value == 0x80 && certificate_ && patch_) {
        // The max keeps a streaming chip at 8 when the finishing command is repeated, where a
        // plain assignment would drop it to 7.
        state = std::max(state, kStateReady);
        const bool keyed = provisioned_.has_value();
        // Without a provisioned key all four check bytes read 0xFF; with one they read 0x5A, 0x11,
        // 0x22 and 0x33.
        Register(kRegKcv) = keyed ? 0x5A : 0xFF;
        for (size_t i = 0; i < 3; i++) {
            Register(kRegKcvRest + i) = keyed ? static_cast<uint8_t>(0x11 * (i + 1)) : 0xFF;
        }
    }
    // Reached after any command that gets past the early returns, including the value 0 that
    // ChipWrite passes when an upload ends, just to publish these flags.
    if (certificate_) {
        Register(kRegBootFlags) |= 0x02;
        Register(kRegBootStatus + 1) |= 0x06;
    }
    if (patch_) {
        Register(kRegBootStatus) |= 0x7B;
        Register(kRegBootStatus + 1) |= 0x7E;
    }
}

void Vd56Sensor::StreamCommand(uint8_t value) {
    uint8_t& state = Register(chip_.map.state);
    if (value == 0x10) {
        // A stuck chip neither takes the nonce nor clears the command register, so the host never
        // sees the request acknowledged.
        if (vd56Fault_ == Vd56Fault::NonceStuck) {
            return;
        }
        nonce_ = 0;
        for (size_t i = 0; i < 8; i++) {
            // The first register is the most significant byte: six zeros followed by 0x01 and 0x02
            // give 0x0102.
            nonce_ = nonce_ << 8 | Register(kRegNonce + i);
        }
        nonceTaken_ = true;
        Register(chip_.map.streamCommand) = 0;
        return;
    }
    if (value == 1 && state == kStateStreaming) {
        state = kStateReady;
        StreamSet(false);
        return;
    }
    const bool secure = value == 4;
    if ((value == 2 || secure) && state == kStateReady) {
        // A secure start needs the host's key and a fresh nonce; the sensor ignores it otherwise.
        if (secure && !(hostKeyAccepted_ && nonceTaken_)) {
            return;
        }
        secure_ = secure;
        // Any start uses up the nonce, a plain one too, so each secure start needs a new nonce
        // request before it.
        nonceTaken_ = false;
        state = kStateStreaming;
        StreamSet(true);
    }
}

// The chip's map is its own: no write reaches the shared registers' effects.
bool Vd56Sensor::ChipWrite(uint16_t address, uint8_t value) {
    const Vd56Registers& map = chip_.map;
    if (address == map.bootCommand) {
        BootCommand(value);
    } else if (address == map.streamCommand) {
        StreamCommand(value);
    } else if (address == kRegPllIn && chip_.secure && map.bootCommand == 0x0100) {
        // The VD56G0's ROM runs on its own clock once the input PLL is set.
        ClocksDone();
    } else if (address >= kCertificateBase && address < kPatchBase) {
        certificateData_ = true;
        // The last address ends the upload whether or not the earlier bytes came, so the host has
        // to write it last.
        if (certificateOpen_ && address == chip_.certificateLast) {
            certificate_ = true;
            certificateOpen_ = false;
            BootCommand(0);
        }
    } else if (address >= kPatchBase && address < kPatchEnd) {
        patchData_ = true;
        if (patchOpen_ && address == chip_.patchLast) {
            patch_ = true;
            patchOpen_ = false;
            BootCommand(0);
        }
    }
    return true;
}

// A map with a zero select address has no such register, and the input then always counts as
// selected.
bool Vd56Sensor::SyncInputSelected() const {
    return chip_.map.syncSelect == 0 || (Peek(chip_.map.syncSelect) & 0x01) != 0;
}

std::optional<uint8_t> Vd56Sensor::ChipRead(uint16_t address) {
    const Vd56Registers& map = chip_.map;
    // The KCV byte lies inside the module memory's window and takes precedence there.
    if (address == kRegKcv) {
        return Register(address);
    }
    if (address >= map.memory && address < map.memory + kMemoryBytes) {
        const bool ready = (Register(map.memoryReady) & 0x04) != 0;
        // Memory that is not ready reads as zero rather than failing, so the host has to check the
        // ready bit to tell the two apart.
        return ready ? Memory()[address - map.memory] : uint8_t{0};
    }
    if (address == map.temperature || address == map.temperature + 1) {
        return temperature_[address - map.temperature];
    }
    if (address == map.frameCount || address == map.frameCount + 1) {
        // The count wraps at 65536 and reads high byte first: 300 frames give 0x01, then 0x2C.
        const auto count = static_cast<uint16_t>(frames().size());
        return static_cast<uint8_t>(address == map.frameCount ? count >> 8 : count);
    }
    return Register(address);
}

}  // namespace sim::camera
