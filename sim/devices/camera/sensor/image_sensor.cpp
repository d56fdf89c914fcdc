#include "sim/devices/camera/sensor/image_sensor.h"

#include <algorithm>

namespace sim::camera {

namespace {

// The chip's register map.
constexpr uint16_t kRegChipId = 0x0000;
constexpr uint16_t kRegVariant = 0x0002;
constexpr uint16_t kRegRevision = 0x0008;
constexpr uint16_t kRegFrameCount = 0x0018;
constexpr uint16_t kRegStream = 0x0100;
constexpr uint16_t kRegFrameSkip = 0x0110;  // frames of the sync line a frame, when synced
constexpr uint16_t kRegSoftwareReset = 0x0103;
constexpr uint16_t kRegTemperature = 0x012A;  // 16 bits
constexpr uint16_t kRegAnalogGain = 0x0149;
constexpr uint16_t kRegDigitalGain = 0x014B;
constexpr uint16_t kRegCoarse = 0x014D;       // 24 bits
constexpr uint16_t kRegFrameLength = 0x0155;  // 24 bits
constexpr uint16_t kRegLineLength = 0x015A;   // 16 bits

constexpr uint16_t kRegLinkEnable = 0x0500;
constexpr uint16_t kRegLinkPower = 0x0510;
constexpr uint16_t kRegLanes = 0x0511;
constexpr uint16_t kRegTrainingResult = 0x05C4;  // 4 bytes
// The AUX bridge, from the profile's base: a 4-byte request whose last byte starts it, 3 bytes of
// status, the ready flag and 16 bytes of data.
constexpr uint16_t kAuxRequest = 0x0;
constexpr uint16_t kAuxStatus = 0x4;
constexpr uint16_t kAuxReady = 0x8;
constexpr uint16_t kAuxData = 0x10;

constexpr uint16_t kRegMemoryLoad = 0x3200;
constexpr uint16_t kRegMemoryStatus = 0x3201;
constexpr uint16_t kRegMemoryPage = 0x3202;
constexpr uint16_t kRegMemoryWindow = 0x3204;
constexpr size_t kPageSize = 64;

// The receiver's lane status, as its DPCD holds it once every lane has trained.
constexpr uint32_t kDpcdLaneStatus = 0x00202;

}  // namespace

const ImageSensorProfile kImx343Profile{"IMX343", 0x10, 0x0343, 0x02, 0x00, 801'600'000,
                                        0,        1,    4096,   4224, 3024};
const ImageSensorProfile kImx403Profile{"IMX403", 0x10, 0x0403, 0x02, 0x00, 1'020'000'000,
                                        6496,     1,    6144,   4224, 3176};
const ImageSensorProfile kImx503Profile{"IMX503", 0x10, 0x0503, 0x02, 0x00, 1'020'000'000,
                                        10288,    1,    8192,   8448, 3176, 2};

double ImageSensorProfile::RawCode(double signal) const {
    constexpr double kFull = 255;
    const double black = static_cast<double>(uint32_t{pedestal} << (16 - bits)) / 257;
    return std::clamp(signal + black, 0.0, kFull);
}

ImageSensor::ImageSensor(Clock& clock, const ImageSensorProfile& profile,
                         std::vector<Line*> supplies, Line* inputClock)
    : clock_(clock),
      profile_(profile),
      supplies_(std::move(supplies)),
      inputClock_(inputClock),
      registers_(kRegisterCount),
      memory_(profile.memorySize) {
    PowerUp();
}

bool ImageSensor::Powered() const {
    const bool supplied =
        std::all_of(supplies_.begin(), supplies_.end(), [](const Line* l) { return l->high(); });
    return supplied && (inputClock_ == nullptr || inputClock_->high());
}

void ImageSensor::PowerUp() {
    std::fill(registers_.begin(), registers_.end(), 0);
    registers_[kRegChipId] = static_cast<uint8_t>(profile_.chipId >> 8);
    registers_[kRegChipId + 1] = static_cast<uint8_t>(profile_.chipId);
    registers_[kRegVariant] = profile_.variant;
    registers_[kRegRevision] = profile_.revision;
    registers_[kRegLineLength] = static_cast<uint8_t>(profile_.resetLineLength >> 8);
    registers_[kRegLineLength + 1] = static_cast<uint8_t>(profile_.resetLineLength);
    registers_[kRegFrameLength] = static_cast<uint8_t>(profile_.resetFrameLength >> 16);
    registers_[kRegFrameLength + 1] = static_cast<uint8_t>(profile_.resetFrameLength >> 8);
    registers_[kRegFrameLength + 2] = static_cast<uint8_t>(profile_.resetFrameLength);
    registers_[profile_.auxBase + kAuxReady] = 1;
    StreamSet(false);
    frameCount_ = 0;
    previousCoarse_ = 0;
    pointer_ = 0;
    ChipPowerUp();
}

uint32_t ImageSensor::PeekBE(uint16_t address, unsigned bytes) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; i++) {
        value = value << 8 | registers_[static_cast<uint16_t>(address + i)];
    }
    return value;
}

std::optional<uint8_t> ImageSensor::LastWrite(uint16_t address) const {
    for (auto it = log_.rbegin(); it != log_.rend(); ++it) {
        if (it->address == address) {
            return it->value;
        }
    }
    return std::nullopt;
}

bool ImageSensor::Write(std::span<const uint8_t> bytes) {
    const bool powered = Powered();
    if (powered && !wasPowered_) {
        PowerUp();
    }
    wasPowered_ = powered;
    if (!powered || fault_ == Fault::NoAcknowledge || bytes.size() < 2) {
        return powered && fault_ != Fault::NoAcknowledge && bytes.empty();
    }
    pointer_ = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    for (size_t i = 2; i < bytes.size(); i++) {
        WriteRegister(pointer_, bytes[i]);
        pointer_++;
    }
    return true;
}

bool ImageSensor::Read(std::span<uint8_t> bytes) {
    const bool powered = Powered();
    if (powered && !wasPowered_) {
        PowerUp();
    }
    wasPowered_ = powered;
    if (!powered || fault_ == Fault::NoAcknowledge) {
        return false;
    }
    for (uint8_t& byte : bytes) {
        byte = ReadRegister(pointer_++);
    }
    return true;
}

uint8_t ImageSensor::ReadRegister(uint16_t address) {
    if (const std::optional<uint8_t> chip = ChipRead(address)) {
        return *chip;
    }
    switch (address) {
    case kRegTemperature:
        return static_cast<uint8_t>(temperatureCode_ >> 8);
    case kRegTemperature + 1:
        return static_cast<uint8_t>(temperatureCode_);
    case kRegFrameCount:
        return static_cast<uint8_t>(frameCount_);
    default:
        if (address == profile_.auxBase + kAuxReady) {
            return fault_ == Fault::AuxNotReady ? 0 : 1;
        }
        return registers_[address];
    }
}

void ImageSensor::WriteRegister(uint16_t address, uint8_t value) {
    log_.push_back({clock_.now(), address, value});
    registers_[address] = value;
    if (ChipWrite(address, value)) {
        return;
    }
    switch (address) {
    case kRegStream:
        StreamSet((value & 1) != 0);
        break;
    case kRegSoftwareReset:
        if (value & 1) {
            const std::vector<LoggedWrite> keep = std::move(log_);
            PowerUp();
            log_ = keep;
        }
        break;
    case kRegMemoryLoad:
        if (value & 1) {
            const size_t page = registers_[kRegMemoryPage];
            const bool ready =
                fault_ != Fault::PageNotReady && (page + 1) * kPageSize <= memory_.size();
            registers_[kRegMemoryStatus] = ready ? 1 : 0;
            for (size_t k = 0; k < kPageSize; k++) {
                registers_[kRegMemoryWindow + k] = ready ? memory_[page * kPageSize + k] : 0;
            }
        }
        break;
    default:
        if (address == profile_.auxBase + kAuxRequest + 3 && (value & 0x80) != 0) {
            AuxRequest(value);
        }
        break;
    }
}

void ImageSensor::AuxRequest(uint8_t value) {
    const uint16_t base = profile_.auxBase;
    const uint32_t target = (registers_[base + kAuxRequest] & 0x0F) << 16 |
                            registers_[base + kAuxRequest + 1] << 8 |
                            registers_[base + kAuxRequest + 2];
    const size_t length = (value & 0x0F) + 1u;
    if ((value & 0x40) != 0) {
        // A write lands in the receiver; the model answers it as done.
        registers_[base + kAuxStatus] = 1;
        return;
    }
    const bool trained = fault_ != Fault::LinkNeverTrains && (Peek(kRegLanes) & 0x80) &&
                         Peek(kRegLinkEnable) == 1 && Peek(kRegLinkPower) == 1;
    registers_[base + kAuxStatus] = 1;
    for (size_t k = 0; k < 16; k++) {
        uint8_t byte = 0;
        if (target == kDpcdLaneStatus && trained && k < length) {
            byte = k == 0 ? 0x77 : (k == 1 ? 0x07 : 0);
        }
        registers_[base + kAuxData + k] = byte;
    }
    registers_[kRegTrainingResult] = trained ? 0x4D : 0x00;
}

ImageSensor::Timing ImageSensor::ChipTiming() const {
    return {PeekBE(kRegFrameLength, 3), PeekBE(kRegLineLength, 2), PeekBE(kRegCoarse, 3),
            Peek(kRegAnalogGain), Peek(kRegDigitalGain)};
}

Time ImageSensor::FramePeriod() const {
    const Timing timing = ChipTiming();
    const uint64_t clocks = uint64_t{timing.frameLength} * timing.lineLength;
    const uint64_t hz = PixelClockHz() * profile_.lineUnits;
    return hz == 0
               ? 0
               : static_cast<Time>(static_cast<unsigned __int128>(clocks) * 1'000'000'000u / hz);
}

void ImageSensor::StreamSet(bool on) {
    if (on == streaming_) {
        return;
    }
    streaming_ = on;
    syncPulses_ = 0;
    if (on && !syncMaster_) {
        nextFrame_ = clock_.After(0, [this] { FrameStart(); });
    } else if (nextFrame_) {
        clock_.Cancel(*nextFrame_);
        nextFrame_.reset();
    }
}

void ImageSensor::FrameStart() {
    nextFrame_.reset();
    if (!streaming_ || !Powered()) {
        streaming_ = false;
        return;
    }
    const Time period = FramePeriod();
    FrameRecord(period);
    if (period != 0) {
        nextFrame_ = clock_.After(period, [this] { FrameStart(); });
    }
    for (ImageSensor* follower : syncFollowers_) {
        follower->SyncPulse(period);
    }
}

void ImageSensor::SyncInputFrom(ImageSensor& master) {
    syncMaster_ = &master;
    master.syncFollowers_.push_back(this);
}

void ImageSensor::SyncPulse(Time masterPeriod) {
    if (!streaming_ || !Powered()) {
        return;
    }
    const uint32_t interval = std::max<uint32_t>(Peek(kRegFrameSkip), 1);
    if (syncPulses_++ % interval == 0) {
        FrameRecord(masterPeriod * interval);
    }
}

void ImageSensor::FrameRecord(Time period) {
    const Timing timing = ChipTiming();
    const uint32_t coarse = timing.coarse;
    Frame frame{};
    frame.start = clock_.now();
    frame.period = period;
    frame.frameLength = timing.frameLength;
    frame.lineLength = static_cast<uint16_t>(timing.lineLength / profile_.lineUnits);
    // Gains take effect in the frame that latches them; the integration began a frame earlier.
    frame.coarseLines = profile_.exposureDelayFrames == 0 ? coarse : previousCoarse_;
    frame.analogGainCode = timing.analogGainCode;
    frame.digitalGain = timing.digitalGain;
    frame.count = frameCount_++;
    previousCoarse_ = coarse;
    frames_.push_back(frame);
}

}  // namespace sim::camera
