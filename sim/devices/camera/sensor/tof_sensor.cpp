#include "sim/devices/camera/sensor/tof_sensor.h"

#include <algorithm>

namespace sim::camera {

namespace {

constexpr uint16_t kRegStatusA = 0x0110;  // bit 0 link up, bit 1 streaming
constexpr uint16_t kRegTemperatureLatch = 0x0108;
constexpr uint16_t kRegTemperature = 0x010C;
constexpr uint16_t kRegSequence = 0x01CC;  // 5 bytes
constexpr uint16_t kRegTbcCount = 0x01D1;
constexpr uint16_t kRegBusy = 0x01E4;
constexpr uint16_t kRegError = 0x01E6;
constexpr uint16_t kRegManualSync = 0x01F8;
constexpr uint16_t kRegCommand = 0x01FC;  // 4 bytes; the last runs it
constexpr uint16_t kRegLinkStart = 0x0200;
constexpr uint16_t kRegTrainingStart = 0x0210;
constexpr uint16_t kRegManualTraining = 0xA598;
constexpr uint16_t kRegLinkState = 0x02C4;  // state, AUX error, training result, error code
constexpr uint16_t kRegStandby = 0x0022;
constexpr uint16_t kRegStream = 0x4004;
constexpr uint16_t kRegPllMultiplier = 0x0122;  // 16 bits
constexpr uint16_t kRegModulationLast = 0x012F;
constexpr uint16_t kRegModulation = 0x0130;  // 16 entries of 4 bytes
constexpr uint16_t kRegSubFrames = 0x01E0;
constexpr uint16_t kRegFreeRun = 0xD2A4;
// The bank's total pulse count, 32 bits.
constexpr size_t kBankTotalPulses = 1592;

constexpr double kPulseClockHz = 1.2e9;
constexpr double kNominalMultiplier = 800;

constexpr uint8_t kNoBank = 4;

}  // namespace

const ImageSensorProfile kImx590Profile{"IMX590", 0x10, 0x0590, 0x02, 0x00, 15'327'744,
                                        0,        0,    2048,   640,  480};

TofSensor::TofSensor(Clock& clock, std::vector<Line*> supplies, Line* inputClock,
                     const ImageSensorProfile& profile)
    : ImageSensor(clock, profile, std::move(supplies), inputClock) {
    ChipPowerUp();
}

TofSensor::~TofSensor() {
    FramesStop();
    for (const Clock::EventId id : readOuts_) {
        clock().Cancel(id);
    }
}

uint16_t TofSensor::Crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xB400) : crc >> 1;
        }
    }
    return crc;
}

void TofSensor::ChipPowerUp() {
    FramesStop();
    for (auto& bank : banks_) {
        bank.fill(0);
    }
    commands_.clear();
    frameCount_ = 0;
    sequenceAt_ = 0;
    busyLeft_ = 0;
    linkUp_ = false;
    for (uint16_t i = 0; i < 4; i++) {
        Poke(static_cast<uint16_t>(kRegSequence + i), kNoBank);
    }
    Poke(0x0122, 0x01);  // the VT PLL multiplier after reset
    Poke(0x0123, 0x2C);
    Poke(kRegClockDivider, 1);
}

Time TofSensor::TofFramePeriod() const {
    const uint64_t clocks = uint64_t{PeekBE(kRegLineLength, 2)} * PeekBE(kRegFrameLength, 2) *
                            std::max<uint8_t>(Peek(kRegClockDivider), 1);
    return static_cast<Time>(clocks * 1'000'000'000u / profile().pixelClockHz);
}

Time TofSensor::TofPulseTime(size_t bank) const {
    const auto& image = banks_[bank % 4];
    const uint64_t total = uint64_t{image[kBankTotalPulses]} << 24 |
                           uint64_t{image[kBankTotalPulses + 1]} << 16 |
                           uint64_t{image[kBankTotalPulses + 2]} << 8 | image[kBankTotalPulses + 3];
    const uint16_t multiplier = static_cast<uint16_t>(PeekBE(kRegPllMultiplier, 2));
    const double period = (multiplier == 0 ? 1.0 : kNominalMultiplier / multiplier) / kPulseClockHz;
    const size_t entries = std::min<size_t>(Peek(kRegModulationLast) + 1u, 16);
    const auto interval = [this](size_t i) {
        return Peek(static_cast<uint16_t>(kRegModulation + 4 * i + 1));
    };
    const auto pulses = [this](size_t i) {
        return PeekBE(static_cast<uint16_t>(kRegModulation + 4 * i + 2), 2);
    };
    double clocks = 0;
    if (const size_t subFrames = Peek(kRegSubFrames); subFrames != 0) {
        // Each sub-frame repeats the total at the interval of its own entry.
        for (size_t i = 0; i < std::min(subFrames, entries); i++) {
            clocks += static_cast<double>(total) * interval(i);
        }
    } else {
        // The pulses run through the table's entries in turn until the total is spent.
        uint64_t cycle = 0;
        double cycleClocks = 0;
        for (size_t i = 0; i < entries; i++) {
            cycle += pulses(i);
            cycleClocks += static_cast<double>(pulses(i)) * interval(i);
        }
        uint64_t rest = total;
        if (cycle != 0) {
            clocks = cycleClocks * static_cast<double>(total / cycle);
            rest = total % cycle;
        }
        for (size_t i = 0; i < entries && rest != 0; i++) {
            const uint64_t n = std::min<uint64_t>(pulses(i), rest);
            clocks += static_cast<double>(n) * interval(i);
            rest -= n;
        }
    }
    return static_cast<Time>(clocks * period * 1e9);
}

bool TofSensor::TofFreeRunning() const {
    return (Peek(kRegFreeRun) & 1) != 0;
}

Time TofSensor::SubFrameTime(size_t bank, size_t subFrame) const {
    const auto& image = banks_[bank % 4];
    const uint64_t total = uint64_t{image[kBankTotalPulses]} << 24 |
                           uint64_t{image[kBankTotalPulses + 1]} << 16 |
                           uint64_t{image[kBankTotalPulses + 2]} << 8 | image[kBankTotalPulses + 3];
    const uint16_t multiplier = static_cast<uint16_t>(PeekBE(kRegPllMultiplier, 2));
    const double period = (multiplier == 0 ? 1.0 : kNominalMultiplier / multiplier) / kPulseClockHz;
    const double interval = Peek(static_cast<uint16_t>(kRegModulation + 4 * subFrame + 1));
    return static_cast<Time>(static_cast<double>(total) * interval * period * 1e9);
}

bool TofSensor::BurstUnderWay() {
    if (burst_ && tofFrames_.size() - burst_->first < burst_->length) {
        return true;
    }
    return !tofFrames_.empty() &&
           clock().now() < tofFrames_.back().start + TofPulseTime(tofFrames_.back().bank);
}

uint8_t TofSensor::BurstExposuresLeft() {
    const uint8_t subFrames = Peek(kRegSubFrames);
    const uint32_t exposures = subFrames == 0 ? 1 : subFrames;
    const size_t started = tofFrames_.size() - burst_->first;
    uint64_t left = uint64_t{burst_->length} * exposures;
    if (started != 0) {
        // The exposures of the frame under way that have begun, by the time since its start.
        const TofFrame& frame = tofFrames_.back();
        const Time into = clock().now() - frame.start;
        uint32_t begun = 1;
        Time at = 0;
        for (size_t i = 0; i + 1 < exposures; i++) {
            at += SubFrameTime(frame.bank, i);
            if (into < at) {
                break;
            }
            begun++;
        }
        left = uint64_t{burst_->length - started} * exposures + (exposures - begun);
    }
    return static_cast<uint8_t>(std::min<uint64_t>(left, 0xFF));
}

bool TofSensor::Trained() const {
    return fault() != Fault::LinkNeverTrains && linkUp_;
}

bool TofSensor::ChipWrite(uint16_t address, uint8_t value) {
    switch (address) {
    case kRegCommand + 3:
        Command(PeekBE(kRegCommand, 4));
        return true;
    case kRegError:
        return true;
    case kRegTemperatureLatch:
        if (value & 1) {
            latchedTemperature_ = static_cast<uint8_t>(temperatureCode());
        }
        return true;
    case kRegManualTraining:
        // The receiver-side training: the clock-recovery pattern (3), the symbol-lock pattern
        // (2), then normal output (0) brings the link up.
        if (value == 0 && manualTraining_ == 2) {
            linkUp_ = true;
            Poke(kRegLinkState, Trained() ? 'M' : 'E');
            Poke(kRegLinkState + 3, Trained() ? 0 : 0x11);
        }
        manualTraining_ = value;
        return true;
    case kRegLinkStart:
        if (value == 0) {
            linkUp_ = false;
            FramesStop();
        }
        return true;
    case kRegTrainingStart:
        if (value == 1 && Peek(kRegLinkStart) == 1) {
            linkUp_ = true;
        }
        Poke(kRegLinkState, Trained() ? 'M' : 'E');
        Poke(kRegLinkState + 1, 0);
        Poke(kRegLinkState + 2, Trained() ? 0 : 1);
        Poke(kRegLinkState + 3, Trained() ? 0 : 0x11);
        return true;
    case kRegStandby:
        if (value & 1) {
            FramesStop();
        }
        return true;
    case kRegStream:
        if (value & 1) {
            FramesStart();
        }
        return true;
    case kRegFreeRun:
        // A stream still waiting for its first frame starts it by the new rule: at once when
        // free-running, else at the sensor's frame time or a trigger.
        if (TofStreaming() && tofFrames_.size() == streamFrom_) {
            FramesStop();
            FrameAfter(TofFreeRunning() ? 0 : TofFramePeriod());
            return true;
        }
        // The frame under way now ends by the new trigger's rule.
        if (TofStreaming() && !tofFrames_.empty()) {
            FramesStop();
            const TofFrame& last = tofFrames_.back();
            const Time period = TofFreeRunning() && TofPulseTime(last.bank) != 0
                                    ? TofPulseTime(last.bank)
                                    : TofFramePeriod();
            FrameAfter(last.start + period > clock().now() ? last.start + period - clock().now()
                                                           : 0);
        }
        return true;
    case kRegManualSync:
        if (!(value & 1) || !TofStreaming()) {
            return true;
        }
        if (const uint8_t count = Peek(static_cast<uint16_t>(kRegSequence + 4));
            TofFreeRunning() || count == 0) {
            // Free-running the sensor plays on by itself, and a context that counts no frame
            // gives no burst: the counter only says a sequence has started. Without free run
            // such a trigger starts the next frame at once.
            Poke(kRegTbcCount, 1);
            if (!TofFreeRunning() && !BurstUnderWay()) {
                FramesStop();
                Frame(true);
            }
            return true;
        }
        // Without free run a trigger starts the next burst at once: the bank context once
        // through, from its first bank. A trigger while a burst is under way starts none.
        if (!BurstUnderWay()) {
            FramesStop();
            Poke(kRegTbcCount, 0);
            sequenceAt_ = 0;
            burst_ = Burst{tofFrames_.size(), Peek(static_cast<uint16_t>(kRegSequence + 4))};
            Frame(true);
        }
        return true;
    default:
        // The bank window is plain storage here, whatever the shared map puts at its addresses.
        if (address >= kBankWindow && address < kBankWindow + kBankBytes) {
            return true;
        }
        return address == kRegTemperature || address == kRegBusy || address == kRegTbcCount ||
               address == kRegStatusA;
    }
}

std::optional<uint8_t> TofSensor::ChipRead(uint16_t address) {
    switch (address) {
    case kRegBusy:
        if (busyReads_ < 0) {
            return 1;
        }
        if (busyLeft_ > 0) {
            busyLeft_--;
            return 1;
        }
        return 0;
    case kRegTemperature:
        return latchedTemperature_;
    case kRegStatusA:
        return static_cast<uint8_t>((Trained() ? 1 : 0) | (TofStreaming() ? 2 : 0));
    case kRegTbcCount:
        if (burst_) {
            return BurstExposuresLeft();
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void TofSensor::Command(uint32_t word) {
    commands_.push_back(word);
    busyLeft_ = busyReads_;
    const uint8_t opcode = static_cast<uint8_t>(word >> 24);
    std::array<uint8_t, kBankBytes> image{};
    for (size_t i = 0; i < kBankBytes; i++) {
        image[i] = Peek(static_cast<uint16_t>(kBankWindow + i));
    }
    switch (opcode) {
    case 1: {
        const uint8_t source = word & 0x07;
        windowBank_ = (word >> 16) & 0x07;
        if (source < 4 && windowBank_ < 4) {
            for (size_t i = 0; i < kBankBytes; i++) {
                Poke(static_cast<uint16_t>(kBankWindow + i), banks_[source][i]);
            }
        }
        break;
    }
    case 2: {
        if (corruptNext_) {
            image[100] ^= 0x01;
            corruptNext_ = false;
        }
        const bool verify = (word & 0x10000) == 0;
        if (verify && Crc16(image.data(), image.size()) != (word & 0xFFFF)) {
            Poke(kRegError, 1);
            break;
        }
        if (windowBank_ < 4) {
            banks_[windowBank_] = image;
        }
        break;
    }
    case 3: {
        const auto dx = static_cast<uint8_t>(word >> 16);
        const auto dy = static_cast<uint8_t>(word);
        for (size_t i = 2; i < 146; i++) {
            Poke(static_cast<uint16_t>(kBankWindow + i), static_cast<uint8_t>(image[i] + dx));
        }
        for (size_t i = 146; i < 290; i++) {
            Poke(static_cast<uint16_t>(kBankWindow + i), static_cast<uint8_t>(image[i] + dy));
        }
        break;
    }
    default:
        Poke(kRegError, 1);
        break;
    }
}

void TofSensor::FramesStart() {
    if (nextFrame_ || !Powered()) {
        return;
    }
    sequenceAt_ = 0;
    streamFrom_ = tofFrames_.size();
    // Free-running, the first frame starts at once; else the sensor waits for a trigger, or at
    // most its own frame time.
    FrameAfter(TofFreeRunning() ? 0 : TofFramePeriod());
}

void TofSensor::FrameAfter(Time period) {
    nextFrame_ = clock().After(period, [this] { Frame(); });
}

void TofSensor::FramesStop() {
    burst_.reset();
    if (nextFrame_) {
        clock().Cancel(*nextFrame_);
        nextFrame_.reset();
    }
}

void TofSensor::Emit(const TofFrame& frame) {
    if (onFrameStart) {
        onFrameStart(kFrameStream);
    }
    std::array<uint8_t, kHeaderBytes> header{};
    header[4] = static_cast<uint8_t>(frame.frameNumber);
    header[5] = static_cast<uint8_t>(frame.frameNumber >> 8);
    header[8] = frame.temperatureCode;
    header[0xC] = static_cast<uint8_t>(frame.count);
    header[0xD] = static_cast<uint8_t>(frame.count >> 8);
    // Read-outs all take one time, so they end in the order they began. A frame whose power
    // goes before its read-out sends nothing.
    readOuts_.push_back(clock().After(kReadOut, [this, header] {
        readOuts_.pop_front();
        if (Powered() && onPacket) {
            onPacket(kFrameStream, header);
        }
    }));
}

void TofSensor::Frame(bool triggered) {
    nextFrame_.reset();
    if (!Powered()) {
        return;
    }
    // A frame after a burst's last comes by the sensor's own timing and is no part of it.
    if (burst_ && tofFrames_.size() - burst_->first >= burst_->length) {
        burst_.reset();
    }
    const bool inBurst = burst_.has_value();
    const bool lastOfBurst = inBurst && tofFrames_.size() + 1 - burst_->first == burst_->length;
    // The sequence runs through its banks up to the first that names none.
    size_t length = 0;
    while (length < 4 && Peek(static_cast<uint16_t>(kRegSequence + length)) < kNoBank) {
        length++;
    }
    const uint8_t bank =
        length == 0 ? 0 : Peek(static_cast<uint16_t>(kRegSequence + sequenceAt_ % length));
    sequenceAt_++;
    // While it streams the sensor measures its temperature every frame.
    latchedTemperature_ = static_cast<uint8_t>(temperatureCode());
    // A burst's frames follow each other as their pulses end; after its last the sensor waits
    // for the next trigger, at most its own frame time.
    const Time pulses = TofFreeRunning() || (inBurst && !lastOfBurst) ? TofPulseTime(bank) : 0;
    const Time period = pulses != 0 ? pulses : TofFramePeriod();
    const auto& image = banks_[bank % 4];
    tofFrames_.push_back({clock().now(), period, frameCount_++, bank,
                          static_cast<uint8_t>(temperatureCode()),
                          static_cast<uint16_t>(image[0] << 8 | image[1]), triggered || inBurst});
    Emit(tofFrames_.back());
    if (period != 0) {
        FrameAfter(period);
    }
}

}  // namespace sim::camera
