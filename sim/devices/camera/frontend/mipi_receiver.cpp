#include "sim/devices/camera/mipi_receiver.h"

namespace sim::camera {
namespace {

// Controller.
constexpr uint64_t kLanes = 0x04;
constexpr uint64_t kOn = 0x08;
constexpr uint64_t kReset0 = 0x0C, kReset1 = 0x10;
constexpr uint64_t kTestControl = 0x30, kTestData = 0x34;
constexpr uint32_t kTestClear = 1u << 0, kTestClock = 1u << 1, kTestEnable = 1u << 16;
constexpr uint16_t kRangeRegister = 0x002;

// Wrapper.
constexpr uint64_t kWrapperOn = 0x00;
constexpr uint64_t kStatus = 0x0C, kEnable = 0x10, kErrorStatus = 0x1C;
constexpr uint64_t kDataType = 0x28, kResolution = 0x30;
constexpr uint32_t kWrapperReset = 1u << 16;
constexpr uint32_t kErrorInterrupt = 1u << 10;
constexpr uint32_t kStatusError = 1u << 0;

}  // namespace

uint32_t MipiReceiver::Controller::Read(uint64_t offset) {
    return Get(Checked(offset));
}

void MipiReceiver::Controller::Write(uint64_t offset, uint32_t value) {
    offset = Checked(offset);
    Set(offset, value);
    if (offset == kTestControl) {
        TestControl(value);
    }
}

void MipiReceiver::Controller::TestControl(uint32_t value) {
    if (value & kTestClear) {
        page = 0;
        code = 0;
        clock = false;
        return;
    }
    const bool high = (value & kTestClock) != 0;
    const bool falling = clock && !high;
    clock = high;
    if (!falling) {
        return;
    }
    const uint32_t data = Get(kTestData);
    const auto byte = static_cast<uint8_t>(data & 0xFF);
    if (data & kTestEnable) {
        code = byte;
    } else if (code == 0) {
        page = byte & 0xF;
    } else {
        phy[static_cast<uint16_t>(page << 8 | code)] = byte;
    }
}

void MipiReceiver::Wrapper::Write(uint64_t offset, uint32_t value) {
    offset = Checked(offset);
    if (offset == kStatus || offset == kErrorStatus) {
        Set(offset, Get(offset) & ~value);
    } else {
        Set(offset, value);
    }
    // A reset that the data-type word asked for ends as the wrapper is switched on.
    if (offset == kWrapperOn && (value & 1))
        Set(kDataType, Get(kDataType) & ~kWrapperReset);
    Update();
}

void MipiReceiver::Wrapper::Raise(uint64_t offset, uint32_t bits) {
    Set(offset, Get(offset) | bits);
    Update();
}

void MipiReceiver::Wrapper::Update() {
    interrupt.Set((Get(kStatus) & Get(kEnable)) != 0);
}

bool MipiReceiver::receiving() const {
    return (controller_.Get(kOn) & 1) && controller_.Get(kReset0) == 1 &&
           controller_.Get(kReset1) == 1 && (wrapper_.Get(kWrapperOn) & 1) &&
           !(wrapper_.Get(kDataType) & kWrapperReset) && controller_.phy.count(kRangeRegister);
}

unsigned MipiReceiver::laneCount() const {
    return (controller_.Get(kLanes) & 3) + 1;
}

unsigned MipiReceiver::width() const {
    return wrapper_.Get(kResolution) & 0x3FFF;
}

unsigned MipiReceiver::height() const {
    return (wrapper_.Get(kResolution) >> 16) & 0x3FFF;
}

unsigned MipiReceiver::formatCode() const {
    return wrapper_.Get(kDataType) & 0xFF;
}

void MipiReceiver::RaiseError(uint32_t errors) {
    wrapper_.Raise(kErrorStatus, errors);
    wrapper_.Raise(kStatus, kErrorInterrupt);
}

void MipiReceiver::RaiseStatusError() {
    wrapper_.Raise(kStatus, kStatusError);
}

}  // namespace sim::camera
