/*
 * Carries addressed phases between the bus master and the attached devices, logging each phase
 * whether or not it was acknowledged. Write and Read find their device through Select, which
 * treats a device on a low power line as absent. A register device keeps its pointer between
 * calls, so a Write of just the address bytes decides where the following Read begins.
 */
#include "sim/devices/camera/i2c_bus.h"

#include <algorithm>

#include "sim/core/failure.h"

namespace sim::camera {

void I2cBus::Attach(uint8_t address, I2cDevice& device, Line* power) {
    if (address > 0x7F) {
        Fail("i2c: address " + std::to_string(address) + " is not a 7-bit address");
    }
    for (const Attachment& attachment : attachments_) {
        if (attachment.address == address) {
            Fail("i2c: two devices at address " + std::to_string(address));
        }
    }
    attachments_.push_back({address, &device, power});
    if (power) {
        // The callback holds a reference to the device, so the device must outlive the line's use
        // of it; Detach refuses devices on a power line for that reason.
        power->Watch([&device](bool high) { device.PowerChanged(high); });
        if (power->high()) {
            device.PowerChanged(true);
        }
    } else {
        device.PowerChanged(true);
    }
}

void I2cBus::Detach(uint8_t address) {
    const auto at = std::find_if(attachments_.begin(), attachments_.end(),
                                 [address](const Attachment& a) { return a.address == address; });
    if (at == attachments_.end()) {
        Fail("i2c: no device at address " + std::to_string(address));
    }
    if (at->power) {
        Fail("i2c: a device on a power line stays on its bus");
    }
    attachments_.erase(at);
}

I2cDevice* I2cBus::Select(uint8_t address) {
    for (const Attachment& attachment : attachments_) {
        if (attachment.address == address) {
            return !attachment.power || attachment.power->high() ? attachment.device : nullptr;
        }
    }
    return nullptr;
}

bool I2cBus::Write(uint8_t address, std::span<const uint8_t> bytes) {
    // The general call: acknowledged by whoever listens, and no device here acts on it.
    if (address == 0) {
        log_.push_back({clock_.now(), address, false, true, {bytes.begin(), bytes.end()}});
        return true;
    }
    I2cDevice* device = Select(address);
    bool acknowledged = device != nullptr;
    // A pending refusal is used up even if nobody answers at the address, and a refused device
    // does not see the bytes. General calls returned earlier and use up none.
    if (refusals_ > 0) {
        refusals_--;
        acknowledged = false;
    }
    if (acknowledged) {
        acknowledged = device->Write(bytes);
    }
    log_.push_back({clock_.now(), address, false, acknowledged, {bytes.begin(), bytes.end()}});
    return acknowledged;
}

bool I2cBus::Read(uint8_t address, std::span<uint8_t> bytes) {
    I2cDevice* device = Select(address);
    bool acknowledged = device != nullptr;
    if (refusals_ > 0) {
        refusals_--;
        acknowledged = false;
    }
    if (acknowledged) {
        acknowledged = device->Read(bytes);
    }
    if (!acknowledged) {
        // Nobody drives the data line: a master that reads on sees ones.
        std::fill(bytes.begin(), bytes.end(), 0xFF);
    }
    // Logged after the fill, so a refused read shows up as 0xFF bytes.
    log_.push_back({clock_.now(), address, true, acknowledged, {bytes.begin(), bytes.end()}});
    return acknowledged;
}

bool I2cRegisterDevice::Write(std::span<const uint8_t> bytes) {
    if (bytes.size() < addressBytes_) {
        // An empty write is a plain probe and is acknowledged; a partial address is refused. Both
        // leave the pointer alone.
        return bytes.empty();
    }
    size_t address = 0;
    for (unsigned i = 0; i < addressBytes_; i++) {
        // High byte first: with two address bytes, 0x01 then 0x10 selects 0x0110.
        address = address << 8 | bytes[i];
    }
    pointer_ = address;
    for (size_t i = addressBytes_; i < bytes.size(); i++) {
        WriteRegister(Advance(), bytes[i]);
    }
    return true;
}

bool I2cRegisterDevice::Read(std::span<uint8_t> bytes) {
    for (uint8_t& byte : bytes) {
        byte = ReadRegister(Advance());
    }
    return true;
}

uint16_t I2cRegisterDevice::Advance() {
    const size_t address = pointer_;
    // Wraps at the end of the registers: with one address byte there are 256, and 255 is followed
    // by 0.
    pointer_ = (pointer_ + 1) % registers_.size();
    return static_cast<uint16_t>(address);
}

}  // namespace sim::camera
