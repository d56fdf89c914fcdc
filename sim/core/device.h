#pragma once

// The register side of a device model. A model spells its own register offsets and refuses every
// access that its hardware would not answer, so that a slip in the driver fails the run.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace sim {

class Device {
public:
    explicit Device(std::string name) : name_(std::move(name)) {}
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    const std::string& name() const { return name_; }

    // 32-bit accesses, at offsets within the block that the bus maps.
    virtual uint32_t Read(uint64_t offset) = 0;
    virtual void Write(uint64_t offset, uint32_t value) = 0;

    // 64-bit accesses. A block that has no 64-bit registers refuses them.
    virtual uint64_t Read64(uint64_t offset) { Refuse(offset, "no 64-bit register"); }
    virtual void Write64(uint64_t offset, uint64_t /*value*/) {
        Refuse(offset, "no 64-bit register");
    }

    // Whether data streams through this offset (a FIFO), so that an access has an effect beyond
    // the register and the trace shows it as data moved.
    virtual bool IsDataPort(uint64_t /*offset*/) const { return false; }

protected:
    // Fails the run: the driver touched something that the hardware does not answer.
    [[noreturn]] void Refuse(uint64_t offset, std::string_view why = "no such register") const;

private:
    std::string name_;
};

// A block of plain 32-bit registers that keep what is written, reading 0 until then. Models with
// a few registers of behaviour derive from it and override Read or Write for those.
class RegisterFile : public Device {
public:
    using Device::Device;

    uint32_t Read(uint64_t offset) override { return Get(Checked(offset)); }
    void Write(uint64_t offset, uint32_t value) override { Set(Checked(offset), value); }

    // Without side effects, for the model itself and for tests.
    uint32_t Get(uint64_t offset) const;
    void Set(uint64_t offset, uint32_t value) { registers_[offset] = value; }
    // Every register written so far, by offset.
    const std::map<uint64_t, uint32_t>& registers() const { return registers_; }

protected:
    uint64_t Checked(uint64_t offset) const {
        if (offset % 4 != 0) {
            Refuse(offset, "unaligned access");
        }
        return offset;
    }

private:
    std::map<uint64_t, uint32_t> registers_;
};

}  // namespace sim
