#pragma once

// A core that runs its firmware image in QEMU, at EL1, under the monitor of sim/monitor. RAM is
// the chip's own file, which QEMU maps too, so RAM and shared memory cost nothing; every other
// address faults to the monitor, which passes the access here, and this core performs it on its
// bus at the right virtual time. One firmware instruction is one nanosecond.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/core.h"
#include "sim/core/emulated/image.h"
#include "sim/core/emulated/instruction_profile.h"
#include "sim/core/emulated/qemu.h"
#include "sim/core/generic_timer.h"

namespace sim::emulated {

struct EmulatedCoreOptions {
    // MIDR_EL1 as the firmware reads it.
    uint32_t identity = 0x610F2450;
    // Starts QEMU stopped with a gdb server on localhost:1234.
    bool waitForDebugger = false;
    // Counts where the image's instructions go (socsim --profile); the caller keeps it.
    InstructionProfile* profile = nullptr;
    // How long each side of a round trip with QEMU polls for the other before it sleeps. Real
    // time only: the firmware sees the same either way.
    std::chrono::microseconds roundTripSpin{50};
};

class EmulatedCore : public Core {
public:
    EmulatedCore(std::string name, Clock& clock, Bus& bus, EmulatedCoreOptions options = {});
    ~EmulatedCore() override;

    void Boot(const Firmware& firmware) override;
    void Reset() override;
    void RunUntil(Time limit) override;
    std::vector<std::string> Backtrace() const override;

    // The generic timer's output (CNTP, with its mask). The chip wires it to an interrupt input.
    Line& timerOutput() { return timer_.output(); }

    // Implementation-defined registers, as the firmware reads them. Unset ones read 0.
    void SetSystemRegister(uint32_t encoding, uint64_t value) {
        implementationRegisters_[encoding] = value;
    }
    uint64_t systemRegister(uint32_t encoding) const {
        auto found = implementationRegisters_.find(encoding);
        return found == implementationRegisters_.end() ? 0 : found->second;
    }

    // The QEMU process while one runs, else -1.
    int qemuPid() const { return qemu_ ? qemu_->pid() : -1; }

    // The image as loaded, with its patch bay as the loader left it.
    const Image* image() const { return image_ ? &*image_ : nullptr; }

    // Real time from starting QEMU to the monitor's first request, for the record.
    std::chrono::nanoseconds lastStartTime() const { return lastStartTime_; }
    // Round trips to the monitor so far.
    uint64_t exchanges() const { return exchanges_; }
    // The firmware's instructions since the image was booted, resets included; waiting for an
    // interrupt takes none.
    uint64_t instructions() const { return instructions_; }

    // One mrs (read) or msr of a system register, by its encoding, to or from x<rt>.
    struct RegisterMove {
        uint32_t encoding;
        bool read;
        uint32_t rt;
    };

private:
    struct Request;
    struct Reply;
    struct Monitor;

    void Start();
    void Stop();
    void Exchange(const Reply& reply, Request& request);
    // What the trapped instruction does; returns false when the core must give the chip time first.
    bool Serve(Request& request, Reply& reply, Time limit);
    // Stops the core when the firmware has halted at the request's point.
    bool HaltedAt(const Request& request);
    void DeviceAccess(const Request& request, Reply& reply);
    void SystemRegisterAccess(const RegisterMove& move, const Request& request, Reply& reply);
    uint64_t ReadSystemRegister(uint32_t encoding, uint64_t pc);
    void WriteSystemRegister(uint32_t encoding, uint64_t value, uint64_t pc);
    void WalkFrames(const Request& request);
    std::string Where(const Request& request) const;

    EmulatedCoreOptions options_;
    std::optional<Image> image_;
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<QemuProcess> qemu_;

    // The request that the monitor waits on for its reply, and what is left to do before it.
    std::unique_ptr<Request> pending_;
    enum class Pending { kNone, kStart, kResume, kDeviceAccess, kWakeUp };
    Pending pendingKind_ = Pending::kNone;

    GenericTimer timer_;
    // Implementation-defined registers keep what is written to them.
    std::map<uint32_t, uint64_t> implementationRegisters_;

    std::vector<uint64_t> lastFrames_;
    std::chrono::nanoseconds lastStartTime_{0};
    uint64_t exchanges_ = 0;
    uint64_t instructions_ = 0;
};

}  // namespace sim::emulated
