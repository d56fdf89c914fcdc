/*
 * Simulates an image sensor on an I2C bus, from power-up to the list of frames it exposed. Bus
 * transfers enter through Write and Read, which check power, apply a pending power-up and move a
 * shared address pointer through a 64 KiB register file. A written byte is logged and stored
 * before its side effect runs: streaming, reset, an AUX transaction, a memory page load or a boot
 * step. Streaming puts FrameStart on the clock, which records a frame from the registers as they
 * stand and schedules the next; a sensor on a sync line is driven by its master's FrameStart
 * instead. Settings latched at earlier frame starts are kept, so that exposure and gain take
 * effect with the profile's delays.
 */
#include "sim/devices/camera/sensor/image_sensor.h"

#include <algorithm>

namespace sim::camera {

namespace {

// The chip's register map.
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
// The second exposure's read-out: its skip ratio, gains and integration (24 bits).
constexpr uint16_t kRegSecondReadout = 0x0111;
constexpr uint16_t kRegSecondAnalogGain = 0x0191;
constexpr uint16_t kRegSecondDigitalGain = 0x0193;
constexpr uint16_t kRegSecondCoarse = 0x0195;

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

// The page register is one byte, so the window reaches at most 256 pages of 64 bytes, 16 KiB of
// module memory.
constexpr size_t kPageSize = 64;

// The initialisers are positional and follow the member order of ImageSensorTimingMap; the bare 3,
// 3 and 2 are the byte widths of the frame length, integration time and temperature.
constexpr ImageSensorTimingMap kSharedTiming{kRegFrameLength,
                                             3,
                                             kRegLineLength,
                                             kRegCoarse,
                                             3,
                                             kRegAnalogGain,
                                             kRegDigitalGain,
                                             kRegTemperature,
                                             2,
                                             kRegSecondCoarse,
                                             kRegSecondAnalogGain,
                                             kRegSecondDigitalGain,
                                             kRegSecondReadout};

// The boot ROM's registers, on chips that have one.
constexpr uint16_t kRegBootCertificate = 0x1200;  // 16 bytes
constexpr uint16_t kRegBootStart = 0x1113;
constexpr uint16_t kRegFuseType = 0x1303;
constexpr uint16_t kRegUniqueId = 0x1310;    // 16 bytes
constexpr uint16_t kRegBootState = 0x1330;   // 4 bytes, big-endian
constexpr uint16_t kRegHostKey = 0x1240;     // 64 bytes
constexpr uint16_t kRegSensorKey = 0x1380;   // 128 bytes
constexpr uint16_t kRegBootWindow = 0x1800;  // patch images, up to 0x2FFF
constexpr uint16_t kRegBootWindowEnd = 0x3000;
constexpr uint32_t kBootedProvisioned = 0x213;
constexpr uint32_t kBootedPlain = 0x210;
// Shares no bit with the two booted values, so BootWrite can clear a refusal without disturbing
// them.
constexpr uint32_t kBootKeyRefused = 0x100;

// The receiver's DPCD: its link settings, the training pattern, and its lane and alignment
// status, which read 0x77 (two lanes per byte) and 0x01 once every lane has trained.
constexpr uint32_t kDpcdLinkBandwidth = 0x100;
constexpr uint32_t kDpcdLaneCount = 0x101;
constexpr uint32_t kDpcdTrainingPattern = 0x102;
constexpr uint32_t kDpcdLaneStatus = 0x202;
constexpr uint32_t kDpcdAlignStatus = 0x204;

}  // namespace

// The IMX343's register lists set its pixel clock, in steps of 2.4 MHz.
const ImageSensorProfile kImx343Profile = [] {
    ImageSensorProfile p{"IMX343", 0x10, 0x0343, 0x02, 0x00, 801'600'000, 0, 1, 4096, 4224, 3024};
    // PowerUp zeroes this register, so the chip runs at the 801.6 MHz above until a multiplier is
    // written.
    p.clockRegister = 0x0306;
    p.clockStepHz = 2'400'000;
    return p;
}();
// Its sync-mode register (0x0108): 3 takes the frame starts from the sync line, 2 drives it, 0
// runs free.
const ImageSensorProfile kImx403Profile = [] {
    ImageSensorProfile p{"IMX403", 0x10, 0x0403, 0x02, 0x00, 1'020'000'000,
                         6496,     1,    6144,   4224, 3176};
    p.syncModeRegister = 0x0108;
    // The register is 0 after power-up, which is neither mode, so the chip runs free until one is
    // chosen, even with a line wired.
    p.syncInputMode = 3;
    p.syncDriveMode = 2;
    return p;
}();
// The final 2 is lineUnits: the reset line length of 8448 stands for 4224 pixel clocks.
const ImageSensorProfile kImx503Profile{"IMX503", 0x10, 0x0503, 0x02, 0x00, 1'020'000'000,
                                        10288,    1,    8192,   8448, 3176, 2};

// The pedestal is widened from `bits` to 16 bits and divided by 257 to reach the 0 to 255 scale:
// 16 in 10 bits becomes 1024, then about 3.98. `bits` must not exceed 16, or the shift count
// wraps.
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
    // Inside this constructor the virtual ChipPowerUp resolves to the base version, not a derived
    // chip's. As wasPowered_ starts false, the first powered transfer powers up again and runs the
    // override then; register values poked in before that transfer are lost.
    PowerUp();
    // A supply that falls takes the registers with it, even with no transfer while it is down:
    // the first transfer after it is back finds the chip as at power-up.
    for (Line* supply : supplies_) {
        // The input clock has no watcher: if it drops and returns between two transfers the
        // registers stay, while a transfer attempted with it low clears wasPowered_ and the next
        // powered one starts from defaults.
        supply->Watch([this, alive = std::weak_ptr<bool>(alive_)](bool high) {
            if (!high && !alive.expired())
                wasPowered_ = false;
        });
    }
}

// An empty supply list counts as supplied, and a null input clock as a chip that needs none.
bool ImageSensor::Powered() const {
    const bool supplied =
        std::all_of(supplies_.begin(), supplies_.end(), [](const Line* l) { return l->high(); });
    return supplied && (inputClock_ == nullptr || inputClock_->high());
}

const ImageSensorTimingMap& ImageSensor::Map() const {
    return profile_.timing != nullptr ? *profile_.timing : kSharedTiming;
}

// Resets what the chip itself would lose. The module memory, write log, frame history, injected
// faults, temperature and sync wiring stay, as they belong to the module or to the test around it.
void ImageSensor::PowerUp() {
    std::fill(registers_.begin(), registers_.end(), 0);
    registers_[profile_.idAddress] = static_cast<uint8_t>(profile_.chipId >> 8);
    registers_[profile_.idAddress + 1] = static_cast<uint8_t>(profile_.chipId);
    if (const SecureBootChip* chip = profile_.secureBoot) {
        registers_[profile_.idAddress + 2] = chip->revision0;
        registers_[profile_.idAddress + 7] = chip->revision1;
        registers_[kRegFuseType] = chip->fuseType;
        std::copy(chip->uniqueId.begin(), chip->uniqueId.end(), registers_.begin() + kRegUniqueId);
    }
    patchLoaded_ = false;
    // Written after the id block, so these two win wherever an id block byte has the same address.
    registers_[kRegVariant] = profile_.variant;
    registers_[kRegRevision] = profile_.revision;
    const ImageSensorTimingMap& map = Map();
    if (map.lineLength != 0) {
        registers_[map.lineLength] = static_cast<uint8_t>(profile_.resetLineLength >> 8);
        registers_[map.lineLength + 1] = static_cast<uint8_t>(profile_.resetLineLength);
    }
    // Most significant byte first: 3176 is 0x000C68, so three bytes receive 0x00, 0x0C and 0x68.
    for (unsigned i = 0; i < map.frameLengthBytes; i++) {
        registers_[static_cast<uint16_t>(map.frameLength + i)] =
            static_cast<uint8_t>(profile_.resetFrameLength >> (8 * (map.frameLengthBytes - 1 - i)));
    }
    // Bus reads of the ready flag are computed in ReadRegister; this stored copy is what Peek
    // shows.
    registers_[profile_.auxBase + kAuxReady] = 1;
    dpcd_.fill(0);
    std::copy_n(profile_.receiverCapabilities.begin(),
                std::min(profile_.receiverCapabilities.size(), dpcd_.size()), dpcd_.begin());
    auxBusy_ = false;
    clockRecovered_ = false;
    // Cancels a frame start still on the clock, so none from before the reset fires after it.
    StreamSet(false);
    frameCount_ = 0;
    // With no history left, the first frame after a reset has no integration time again if the
    // profile delays exposure.
    latched_.clear();
    previousSecondCoarse_ = 0;
    pointer_ = 0;
    // Runs last so that a derived chip can replace the defaults set above.
    ChipPowerUp();
}

// Addresses wrap at 0xFFFF, and beyond four bytes the most significant ones are shifted out.
uint32_t ImageSensor::PeekBE(uint16_t address, unsigned bytes) const {
    uint32_t value = 0;
    for (unsigned i = 0; i < bytes; i++) {
        value = value << 8 | registers_[static_cast<uint16_t>(address + i)];
    }
    return value;
}

// Searches from the newest entry. Power-up defaults and Poke are not logged, so a register can
// hold a value and still give none here.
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
    // Must come before the pointer is set below, because PowerUp puts the pointer back to 0.
    if (powered && !wasPowered_) {
        PowerUp();
    }
    wasPowered_ = powered;
    if (!powered || fault_ == Fault::NoAcknowledge || bytes.size() < 2) {
        // An empty write is an address probe: a powered chip acknowledges it and the pointer
        // stays. A single byte is half an address and is refused.
        return powered && fault_ != Fault::NoAcknowledge && bytes.empty();
    }
    // Two bytes alone just place the pointer, which is how a caller selects the address for a
    // following Read.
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
    // Reading goes on from where the last transfer left the pointer, and wraps from 0xFFFF to 0. A
    // refused read leaves `bytes` untouched.
    for (uint8_t& byte : bytes) {
        byte = ReadRegister(pointer_++);
    }
    return true;
}

// A derived chip's answer comes first, then the live values (temperature, frame count, ready
// flag), then the stored byte. Peek skips all but the last, so the two can differ.
uint8_t ImageSensor::ReadRegister(uint16_t address) {
    if (const std::optional<uint8_t> chip = ChipRead(address)) {
        return *chip;
    }
    const ImageSensorTimingMap& map = Map();
    if (address >= map.temperature && address < map.temperature + map.temperatureBytes) {
        // With the default code 0x0300 in two bytes, the first address shifts by 8 and gives 0x03,
        // the second gives 0x00.
        const unsigned shift = 8 * (map.temperature + map.temperatureBytes - 1 - address);
        return static_cast<uint8_t>(temperatureCode_ >> shift);
    }
    switch (address) {
    case kRegFrameCount:
        return static_cast<uint8_t>(frameCount_);
    default:
        if (address == profile_.auxBase + kAuxReady) {
            return fault_ == Fault::AuxNotReady || auxBusy_ ? 0 : 1;
        }
        return registers_[address];
    }
}

void ImageSensor::WriteRegister(uint16_t address, uint8_t value) {
    log_.push_back({clock_.now(), address, value});
    registers_[address] = value;
    // The byte is already logged and stored here, so a chip that takes the write suppresses just
    // the effects below.
    if (ChipWrite(address, value)) {
        return;
    }
    switch (address) {
    case kRegStream:
        StreamSet((value & 1) != 0);
        break;
    case kRegSoftwareReset:
        if (value & 1) {
            // The log outlives a software reset, while the registers, this reset bit included,
            // return to their defaults.
            const std::vector<LoggedWrite> keep = std::move(log_);
            PowerUp();
            log_ = keep;
        }
        break;
    default:
        // The fourth request byte starts the transaction, so the address bytes, and the data for a
        // write, must be in place before it. Bit 7 starts, bit 6 selects a write and the low four
        // bits hold the length less one: 00 01 00 C2 writes 3 bytes at DPCD 0x100.
        if (address == profile_.auxBase + kAuxRequest + 3 && (value & 0x80) != 0) {
            AuxRequest(value);
        }
        break;
    }
    if (profile_.syncModeRegister != 0 && address == profile_.syncModeRegister) {
        SyncModeWritten();
    }
    const ImageSensorProfile::MemoryWindow& nvm = profile_.memoryWindow;
    // With `pageWriteLoads`, a page selected while reading is enabled loads as well.
    const bool pageLoad = address == nvm.page && nvm.pageWriteLoads && (registers_[nvm.load] & 1);
    // The load bit stays stored, which is what lets a later page write alone refill the window on
    // chips with `pageWriteLoads`.
    if ((address == nvm.load && (value & 1)) || pageLoad) {
        MemoryWindowLoad();
    }
    if (profile_.secureBoot != nullptr) {
        BootWrite(address, value);
    }
}

void ImageSensor::AuxRequest(uint8_t value) {
    if (auxHang_) {
        // Stays set until the next PowerUp, even if the hang is switched off meanwhile.
        auxBusy_ = true;
        return;
    }
    const uint16_t base = profile_.auxBase;
    const uint32_t target = (registers_[base + kAuxRequest] & 0x0F) << 16 |
                            registers_[base + kAuxRequest + 1] << 8 |
                            registers_[base + kAuxRequest + 2];
    const size_t length = (value & 0x0F) + 1u;
    registers_[base + kAuxStatus] = auxStatus_;
    registers_[base + kAuxStatus + 1] = 0;
    registers_[base + kAuxStatus + 2] = 0;
    // A failed transaction leaves both the DPCD and the data registers as they were.
    if (auxStatus_ != 1) {
        return;
    }
    if ((value & 0x40) != 0) {
        for (size_t k = 0; k < length; k++) {
            // Bytes past the modelled 0x300 are dropped on a write and read back as 0.
            if (target + k < dpcd_.size()) {
                dpcd_[target + k] = registers_[base + kAuxData + k];
            }
        }
        // Trains when the write covers the pattern byte at 0x102: three bytes from 0x100 do, two
        // do not. The bytes are stored first, so a rate and lane count in the same write already
        // count.
        if (!profile_.chipTrainsLink && target <= kDpcdTrainingPattern &&
            target + length > kDpcdTrainingPattern) {
            ReceiverTrain();
        }
        return;
    }
    if (profile_.chipTrainsLink) {
        // Worked out afresh at each successful AUX read, so the lane status, and with it
        // LinkTrained, reflects the link registers as they stood at the last such read.
        const bool trained = fault_ != Fault::LinkNeverTrains && (Peek(kRegLanes) & 0x80) &&
                             Peek(kRegLinkEnable) == 1 && Peek(kRegLinkPower) == 1;
        const bool halfLocked = fault_ == Fault::SecondLaneNeverLocks;
        dpcd_[kDpcdLaneStatus] = trained ? (halfLocked ? 0x07 : 0x77) : 0;
        dpcd_[kDpcdLaneStatus + 1] = trained ? 0x07 : 0;
        registers_[kRegTrainingResult] = trained ? 0x4D : 0x00;
    }
    // Rewrites all 16 data bytes, zeroing those past the length, so none remain from an earlier
    // transaction.
    for (size_t k = 0; k < 16; k++) {
        registers_[base + kAuxData + k] = k < length ? Dpcd(target + static_cast<uint32_t>(k)) : 0;
    }
}

bool ImageSensor::LinkTrained() const {
    return dpcd_[kDpcdLaneStatus] == 0x77;
}

// The link as the settings written to the receiver describe it trains in two steps: clock
// recovery on pattern 1, then equalisation and symbol lock on pattern 3.
void ImageSensor::ReceiverTrain() {
    // The rate must be set and not above the receiver's capability byte 1. The lane count is
    // compared without its top three bits, so 0x82 matches a two-lane link.
    const bool supported = dpcd_[kDpcdLinkBandwidth] != 0 &&
                           dpcd_[kDpcdLinkBandwidth] <= dpcd_[1] &&
                           (dpcd_[kDpcdLaneCount] & 0x1F) == profile_.linkLanes;
    const uint8_t pattern = dpcd_[kDpcdTrainingPattern] & 0x0F;
    if (fault_ == Fault::LinkNeverTrains || !supported) {
        dpcd_[kDpcdLaneStatus] = 0;
        dpcd_[kDpcdAlignStatus] = 0;
    } else if (pattern == 1) {
        clockRecovered_ = true;
        dpcd_[kDpcdLaneStatus] = 0x11;
    } else if (pattern == 3 && clockRecovered_) {
        dpcd_[kDpcdLaneStatus] = 0x77;
        dpcd_[kDpcdAlignStatus] = 0x01;
    }
}

void ImageSensor::MemoryWindowLoad() {
    const ImageSensorProfile::MemoryWindow& nvm = profile_.memoryWindow;
    const size_t page = registers_[nvm.page];
    // The whole page must fit: with 4096 bytes, page 63 ends exactly at the limit, while page 64
    // reports not ready and fills the window with zeros.
    const bool ready = fault_ != Fault::PageNotReady && (page + 1) * kPageSize <= memory_.size();
    registers_[nvm.status] = ready ? 1 : 0;
    for (size_t k = 0; k < kPageSize; k++) {
        registers_[nvm.window + k] = ready ? memory_[page * kPageSize + k] : 0;
    }
}

uint32_t ImageSensor::LineLength() const {
    const ImageSensorTimingMap& map = Map();
    return map.lineLength == 0 ? profile_.resetLineLength : PeekBE(map.lineLength, 2);
}

void ImageSensor::BootWrite(uint16_t address, uint8_t value) {
    if ((address >= kRegBootWindow && address < kRegBootWindowEnd) ||
        (address >= kRegBootCertificate && address < kRegBootCertificate + 16)) {
        // One byte in either range is enough; the contents are not checked. Without it a start is
        // ignored.
        patchLoaded_ = true;
        return;
    }
    if (address != kRegBootStart || value != 1 || !patchLoaded_) {
        return;
    }
    const SecureBootChip& chip = *profile_.secureBoot;
    const bool provisioned =
        std::any_of(chip.uniqueId.begin(), chip.uniqueId.end(), [](uint8_t b) { return b != 0; });
    uint32_t state = PeekBE(kRegBootState, 4);
    if (!provisioned) {
        state |= kBootedPlain;
    } else if (std::equal(chip.hostKey.begin(), chip.hostKey.end(),
                          registers_.begin() + kRegHostKey)) {
        // A retry with the right key lifts an earlier refusal: 0x100 becomes 0x213. A wrong key
        // after a successful boot keeps the booted bits and gives 0x313.
        state = (state & ~kBootKeyRefused) | kBootedProvisioned;
        std::copy(chip.sensorKey.begin(), chip.sensorKey.end(), registers_.begin() + kRegSensorKey);
    } else {
        state |= kBootKeyRefused;
    }
    for (unsigned i = 0; i < 4; i++) {
        registers_[kRegBootState + i] = static_cast<uint8_t>(state >> (24 - 8 * i));
    }
}

ImageSensor::Timing ImageSensor::ChipTiming() const {
    const ImageSensorTimingMap& map = Map();
    return {PeekBE(map.frameLength, map.frameLengthBytes), LineLength(),
            PeekBE(map.coarse, map.coarseBytes), Peek(map.analogGain), Peek(map.digitalGain)};
}

uint64_t ImageSensor::PixelClockHz() const {
    const uint32_t multiplier = profile_.clockRegister != 0
                                    ? PeekBE(profile_.clockRegister, profile_.clockRegisterBytes)
                                    : 0;
    // Widened to 64 bits before multiplying, as large multipliers would overflow 32. On the
    // IMX343, 334 steps of 2.4 MHz give 801.6 MHz.
    return multiplier != 0 ? uint64_t{multiplier} * profile_.clockStepHz : profile_.pixelClockHz;
}

// The clocks in a frame times 10^9 can need about 70 bits, hence the 128-bit product; the result
// rounds down. The IMX343 at reset has 4224 x 3024 = 12,773,376 clocks, or 15,934,850 ns. A zero
// length gives 0, which FrameStart takes as no next frame.
Time ImageSensor::FramePeriod() const {
    const Timing timing = ChipTiming();
    const uint64_t clocks = uint64_t{timing.frameLength} * timing.lineLength;
    const uint64_t hz = PixelClockHz() * profile_.lineUnits;
    return hz == 0
               ? 0
               : static_cast<Time>(static_cast<unsigned __int128>(clocks) * 1'000'000'000u / hz);
}

void ImageSensor::StreamSet(bool on) {
    // Writing the same state again must not restart the frame sequence or the pulse count.
    if (on == streaming_) {
        return;
    }
    streaming_ = on;
    syncPulses_ = 0;
    if (on && !SyncFollower()) {
        // The first frame starts from the clock, not inside the register write. A follower
        // schedules nothing and waits for its master's pulse.
        nextFrame_ = clock_.After(0, [this] { FrameStart(); });
    } else if (nextFrame_) {
        clock_.Cancel(*nextFrame_);
        nextFrame_.reset();
    }
}

void ImageSensor::SyncModeWritten() {
    if (!streaming_) {
        return;
    }
    if (SyncFollower()) {
        if (nextFrame_) {
            clock_.Cancel(*nextFrame_);
            nextFrame_.reset();
        }
        syncPulses_ = 0;
    } else if (!nextFrame_) {
        nextFrame_ = clock_.After(FramePeriod(), [this] { FrameStart(); });
    }
}

void ImageSensor::FrameStart() {
    // This event has fired, so its id is dropped before anything can try to cancel it.
    nextFrame_.reset();
    if (!streaming_ || !Powered()) {
        // Lost power is noticed here: the stream ends without recording a frame or pulsing
        // followers.
        streaming_ = false;
        return;
    }
    // Read once at the frame's start, so a timing write during the frame changes the period from
    // the next start on.
    const Time period = FramePeriod();
    FrameRecord(period);
    if (period != 0) {
        nextFrame_ = clock_.After(period, [this] { FrameStart(); });
    }
    // Only a chip set to drive the line pulses it; a free-running one leaves it.
    if (SyncOutputSelected()) {
        // Followers record at the same clock time as this frame. SyncPulse does not pass the pulse
        // on, so a follower's own followers get nothing from it.
        for (ImageSensor* follower : syncFollowers_) {
            follower->SyncPulse(period);
        }
    }
}

// Both sides keep plain pointers and nothing unlinks them, so a follower must outlive its master's
// last frame start. A second call would deliver each pulse twice.
void ImageSensor::SyncInputFrom(ImageSensor& master) {
    syncMaster_ = &master;
    master.syncFollowers_.push_back(this);
}

void ImageSensor::SyncPulse(Time masterPeriod) {
    // A sensor on its own timing ignores the line.
    if (!streaming_ || !Powered() || !SyncInputSelected()) {
        return;
    }
    // A skip of 0 counts as 1. With 3, pulses 0, 3 and 6 since streaming began start frames, each
    // lasting three master periods.
    const uint32_t interval = std::max<uint32_t>(Peek(kRegFrameSkip), 1);
    if (syncPulses_++ % interval == 0) {
        FrameRecord(masterPeriod * interval);
    }
}

void ImageSensor::FrameRecord(Time period) {
    const Timing timing = ChipTiming();
    Frame frame{};
    frame.start = clock_.now();
    frame.period = period;
    frame.frameLength = timing.frameLength;
    frame.lineLength = static_cast<uint16_t>(timing.lineLength / profile_.lineUnits);
    // A setting takes effect its delay's frame starts after the one that latched it. Before that
    // many frames, the integration time is the power-up one (none) and gains are the first ones.
    const auto before = [this](uint32_t delay) -> const Timing* {
        // `delay` must be at least 1, since 0 would index past the end; both callers handle 0
        // themselves. A delay of 1 picks the newest entry, the previous frame start.
        return delay <= latched_.size() ? &latched_[latched_.size() - delay] : nullptr;
    };
    const uint32_t exposureDelay = profile_.exposureDelayFrames;
    const Timing* exposed = exposureDelay == 0 ? &timing : before(exposureDelay);
    frame.coarseLines = exposed ? exposed->coarse : 0;
    const Timing* gains =
        profile_.gainDelayFrames == 0 ? &timing : before(profile_.gainDelayFrames);
    if (!gains)
        gains = latched_.empty() ? &timing : &latched_.front();
    frame.analogGainCode = gains->analogGainCode;
    frame.digitalGain = gains->digitalGain;
    frame.count = frameCount_++;
    // Appended after the lookups above, or every delay would come out one frame short.
    latched_.push_back(timing);
    // Keeps as many entries as the longer delay needs, and at least one: delays of 1 and 2 keep
    // two.
    const size_t keep = std::max<size_t>(std::max(exposureDelay, profile_.gainDelayFrames), 1);
    if (latched_.size() > keep)
        latched_.erase(latched_.begin(), latched_.end() - static_cast<std::ptrdiff_t>(keep));
    // The second exposure integrates beside the first and latches with it; the chip reads it out
    // while its skip ratio is set.
    const ImageSensorTimingMap& map = Map();
    if (map.secondReadout != 0) {
        const uint32_t secondCoarse = PeekBE(map.secondCoarse, 3);
        if (Peek(map.secondReadout) != 0)
            frame.second = SecondExposure{
                profile_.exposureDelayFrames == 0 ? secondCoarse : previousSecondCoarse_,
                Peek(map.secondAnalogGain), Peek(map.secondDigitalGain)};
        // Updated even while the second read-out is off, so the first frame after it is turned on
        // has the integration time of the frame start before it.
        previousSecondCoarse_ = secondCoarse;
    }
    frames_.push_back(frame);
}

}  // namespace sim::camera
