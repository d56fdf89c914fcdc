/*
 * Simulates a power-management chip behind SPMI as a sparse map of byte registers. The running
 * line resets it and takes it to idle, and a register write later asks for active; a timer delays
 * the message for each. Accesses to the bridge pages go on to the MerlinBridge objects, some other
 * reads are computed, and a write stored in the map makes all output lines be worked out again.
 */
#include "sim/devices/camera/merlin.h"

namespace sim::camera {
namespace {

// Its registers, spelled here and not taken from the driver.
constexpr uint16_t kRevision = 0x0000;
constexpr uint16_t kTrim = 0x0001;
constexpr uint16_t kAlive = 0x0103;
constexpr uint16_t kTestMode = 0x0190;
constexpr uint16_t kActiveRequest = 0x1401;
constexpr uint16_t kClockEnable = 0x1F04;
constexpr uint16_t kAdcChannel = 0x4000;
constexpr uint16_t kAdcResult = 0x4001;
constexpr uint16_t kAdcStatus = 0x408A;
constexpr uint16_t kBridgePages = 0x3000;  // Bridge i at 0x3000 + 0x100 * i.
constexpr uint16_t kBridgeEvents = 0x3400;
constexpr uint16_t kBridgeTestLock = 0x9000;
constexpr uint16_t kBridgeTestCode = 0x9001;

// Valid for pins 4 to 31; a lower pin would wrap around in the subtraction. GPIO enables lie three
// apart, so pin 6 is at 0x1D07; pins 17 to 27 follow one another, so pin 20 is at 0x1203; the last
// four are out of order and need the table.
uint16_t EnableRegister(unsigned pin) {
    if (pin <= 16) {
        return static_cast<uint16_t>(0x1D01 + 3 * (pin - 4));
    }
    if (pin <= 27) {
        return static_cast<uint16_t>(0x1200 + (pin - 17));
    }
    constexpr uint16_t kEnables[] = {0x120C, 0x120B, 0x120D, 0x120E};
    return kEnables[pin - 28];
}

}  // namespace

Merlin::Merlin(Clock& clock, SpmiController& master, Line& running, Config config,
               std::array<I2cBus*, 4> buses)
    : master_(master),
      config_(config),
      idle_(clock,
            [this] {
                state_ = State::kIdle;
                master_.RaiseExternal(kIdleMessage);
            }),
      active_(clock, [this] {
          state_ = State::kActive;
          master_.RaiseExternal(kActiveMessage);
      }) {
    // The revision decides whether the bridges get six id bits or four.
    const bool b0 = config.revision == kRevisionB0 || config.revision == 0x10;
    for (unsigned i = 0; i < 4; i++) {
        if (buses[i] != nullptr) {
            // bridges_ points into bridgeStore_, which works because a deque does not move its
            // elements when it grows at the end; a vector could.
            bridges_[i] = &bridgeStore_.emplace_back(
                clock, *buses[i], i, b0 ? 6 : 4,
                [this](unsigned message) { master_.RaiseExternal(message); });
        }
    }
    master.Attach(kSlaveId, *this);
    running.Watch([this](bool high) { PowerChanged(high); });
    // Applies a level that was already high at construction. This has to come after the bridges
    // are built, since PowerChanged resets them.
    if (running.high()) {
        PowerChanged(true);
    }
}

void Merlin::PowerChanged(bool on) {
    registers_.clear();
    // Without these stops, a message started before the reset could still arrive after it and
    // change the state.
    idle_.Stop();
    active_.Stop();
    state_ = State::kOff;
    bridgeWord_ = 0;
    for (MerlinBridge& bridge : bridgeStore_) {
        bridge.Reset();
    }
    if (on && !config_.dead) {
        // Out of reset it answers at once, and settles into idle a little later.
        state_ = State::kIdle;
        registers_[kActiveRequest] = 1;
        idle_.Start(kIdleTime);
    }
    UpdateOutputs();
}

uint8_t Merlin::peek(uint16_t address) const {
    const auto found = registers_.find(address);
    // A register that was never written reads 0, and looking it up adds no entry.
    return found == registers_.end() ? 0 : found->second;
}

bool Merlin::IsFifoPort(uint16_t address) const {
    return address >= kBridgePages && address < kBridgeEvents &&
           MerlinBridge::IsFifoPort(static_cast<uint8_t>(address));
}

uint8_t Merlin::ReadRegister(uint16_t address) {
    if (address >= kBridgePages && address < kBridgeEvents) {
        // The high byte picks the bridge and the low byte the offset in its page: 0x32E0 is offset
        // 0xE0 of bridge 2.
        MerlinBridge* page = bridges_[(address - kBridgePages) >> 8];
        return page != nullptr ? page->Read(static_cast<uint8_t>(address)) : 0;
    }
    if (address == kBridgeEvents) {
        uint8_t events = 0;
        for (unsigned i = 0; i < 4; i++) {
            // Bit i stands for bridge i, so events pending on bridges 0 and 2 read as 0x05.
            events |= bridges_[i] != nullptr && bridges_[i]->nackEvent() ? 1u << i : 0u;
        }
        return events;
    }
    switch (address) {
    case kRevision:
        return config_.revision;
    case kTrim:
        return config_.trim;
    case kAlive:
        // Reads 0 until the idle timer has run out, although the chip already responds.
        return idle_.running() ? 0 : 0x5A;
    case kAdcStatus:
        return 1;
    case kAdcResult:
    case kAdcResult + 1: {
        const unsigned channel = peek(kAdcChannel);
        const auto found = adcCodes_.find(channel);
        const uint16_t code = found == adcCodes_.end() ? 0 : found->second;
        // The 12-bit code is split over two registers: 0xABC reads as 0x0A, then 0xBC.
        return address == kAdcResult ? static_cast<uint8_t>(code >> 8 & 0xF)
                                     : static_cast<uint8_t>(code);
    }
    default:
        return peek(address);
    }
}

void Merlin::WriteRegister(uint16_t address, uint8_t value) {
    if (address >= kBridgePages && address < kBridgeEvents) {
        if (MerlinBridge* page = bridges_[(address - kBridgePages) >> 8]) {
            page->Write(static_cast<uint8_t>(address), value, bridgeWord_ == kBridgeUnlock);
        }
        return;
    }
    if (address == kBridgeEvents) {
        for (unsigned i = 0; i < 4; i++) {
            if ((value >> i & 1) != 0 && bridges_[i] != nullptr) {
                bridges_[i]->ClearNackEvent();
            }
        }
        return;
    }
    // Clearing the word closes the protected bridge registers again, as they open only while it
    // equals kBridgeUnlock.
    if (address == kBridgeTestLock && value == 0) {
        bridgeWord_ = 0;
    }
    if (address >= kBridgeTestCode && address < kBridgeTestCode + 4) {
        // The first address holds the most significant byte, with a shift of 24, and the fourth
        // the least, with a shift of 0.
        const unsigned shift = 8 * (3 - (address - kBridgeTestCode));
        bridgeWord_ = (bridgeWord_ & ~(0xFFu << shift)) | uint32_t{value} << shift;
    }
    if (address >= kTestMode && address < kTestMode + 4) {
        const unsigned shift = 8 * (3 - (address - kTestMode));
        testWord_ = (testWord_ & ~(0xFFu << shift)) | uint32_t{value} << shift;
    }
    // The idle timer starts at power-up and is shorter than this one, so idle is reported first
    // even if the request comes at once. Were it longer, its callback would put an active chip
    // back to idle.
    if (address == kActiveRequest && value == 0 && state_ != State::kActive) {
        active_.Start(kActiveTime);
    }
    registers_[address] = value;
    UpdateOutputs();
}

bool Merlin::OutputLevel(unsigned pin) const {
    if (state_ == State::kOff) {
        return false;
    }
    if (pin < 4) {
        // The clock outputs share one register with a bit each, while each other pin has its own
        // enable register.
        return (peek(kClockEnable) >> pin & 1) != 0;
    }
    return (peek(EnableRegister(pin)) & 1) != 0;
}

void Merlin::UpdateOutputs() {
    for (unsigned pin = 0; pin < kPinCount; pin++) {
        outputs_[pin].Set(OutputLevel(pin));
    }
}

double Merlin::millivolts(unsigned pin) const {
    if (pin == 17) {
        return 1000.0 + 3.125 * peek(0x2300);
    }
    // The settings lie 0x100 apart, so pin 20 is at 0x6300. A code of 60 means 1800 mV on pin 20,
    // but 700 mV on pin 25.
    const uint8_t code = peek(static_cast<uint16_t>(0x6100 + 0x100 * (pin - 18)));
    return pin <= 24 ? 1200.0 + 10.0 * code : 400.0 + 5.0 * code;
}

}  // namespace sim::camera
