#pragma once

// A simulated processor core, of either kind: the native core runs one firmware in this process on
// fibres; the emulated core runs its image in an emulator at EL1 under a small monitor. Scenarios
// are written against this interface once and run on both.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/core/line.h"

namespace sim {

// What a core runs. A core takes the part it can use and fails clearly without it.
struct Firmware {
    std::string name;             // "lumen", "vigil", ...
    std::filesystem::path image;  // build/images/<name>.bin, the .elf beside it: the emulated core
    void (*entry)() = nullptr;    // The firmware's native entry: the native core
    // Where the loader puts the image: the emulated core. Its own load address when empty.
    std::optional<uint64_t> loadAddress = std::nullopt;
    // The loader's changes to the image's patch bay, given its bytes once the image is in RAM and
    // before it runs: the emulated core. Natively the patch bay is the process's own.
    std::function<void(std::span<uint8_t> patchBay)> patch = nullptr;
};

enum class CoreState {
    kOff,      // Not booted yet.
    kReady,    // Runs when the chip gives it time.
    kWaiting,  // In wait-for-interrupt: it follows the chip's time until its interrupt rises.
    kHalted,   // Stopped by the firmware: it halted, crashed or returned from its entry.
    kFailed,   // Stopped by the simulator: a refused access, an image that does not load.
};
std::string_view ToString(CoreState state);

// Registers that a core reaches with mrs and msr rather than over its bus, such as the generic
// timer's: a model claims the encodings it answers, and the core asks it before its own storage.
class SystemRegisterModel {
public:
    virtual ~SystemRegisterModel() = default;
    virtual bool Claims(uint32_t encoding) const = 0;
    virtual uint64_t ReadSystemRegister(uint32_t encoding) = 0;
    virtual void WriteSystemRegister(uint32_t encoding, uint64_t value) = 0;
};

class Core {
public:
    static constexpr uint64_t kDefaultCounterFrequency = 24'000'000;

    // The bus is this core's view of the chip; both must outlive the core.
    Core(std::string name, Clock& clock, Bus& bus);
    virtual ~Core() = default;
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    const std::string& name() const { return name_; }
    Clock& clock() const { return clock_; }
    Bus& bus() const { return bus_; }

    // Loads `firmware` and makes the core ready at the chip's present time.
    virtual void Boot(const Firmware& firmware) = 0;
    // Stops the firmware and starts the one booted last anew, keeping RAM as it is.
    virtual void Reset() = 0;

    // Runs the core from time() up to `limit` at the most. It returns sooner when it reaches a
    // device access (done at the start of the next call, once the chip's time has caught up),
    // waits for an interrupt, halts or fails. The chip calls it only while the core is ready and
    // with clock().now() == time().
    virtual void RunUntil(Time limit) = 0;

    CoreState state() const { return state_; }
    bool stopped() const { return state_ == CoreState::kHalted || state_ == CoreState::kFailed; }
    // The core's own time: where it has got to, at or ahead of the chip's.
    Time time() const { return time_; }

    // The interrupt input, a level. A rising level wakes a waiting core.
    Line& interrupt() { return interrupt_; }

    // The counter (CNTPCT_EL0) ticks at this rate, derived from virtual time.
    uint64_t counterFrequency() const { return counterFrequency_; }
    void setCounterFrequency(uint64_t hertz) { counterFrequency_ = hertz; }
    uint64_t CounterAt(Time time) const;

    // Models of system registers; each is asked in the order attached.
    void AttachSystemRegisters(SystemRegisterModel& model) {
        systemRegisterModels_.push_back(&model);
    }
    SystemRegisterModel* SystemRegisterModelFor(uint32_t encoding) const {
        for (SystemRegisterModel* model : systemRegisterModels_)
            if (model->Claims(encoding))
                return model;
        return nullptr;
    }

    // What the firmware printed, one line per message, each stamped with virtual time.
    const std::string& log() const { return log_; }
    void AppendLog(std::string_view text);
    // Why the core halted or failed, in one line.
    const std::string& stopReason() const { return stopReason_; }
    // The crash record that the firmware left, as text; empty when there is none. Where it lies
    // and how it reads belong to the firmware, so its rig says how to read it.
    virtual std::string CrashRecord() const {
        return crashReader_ ? crashReader_() : std::string();
    }
    void SetCrashRecordReader(std::function<std::string()> reader) {
        crashReader_ = std::move(reader);
    }
    // Where the firmware was when it stopped, innermost first, symbolised where possible.
    virtual std::vector<std::string> Backtrace() const { return backtrace_; }

    // Log, stop reason, crash record and backtrace, for a failed run's report.
    std::string Report() const;

protected:
    void SetState(CoreState state) { state_ = state; }
    void SetTime(Time time) { time_ = time; }
    void AdvanceTime(Time delta) { time_ += delta; }
    // Ends the core's run: the firmware stopped itself, or the simulator stopped it.
    void Halt(const std::string& reason);
    void FailWith(std::string reason);
    void SetBacktrace(std::vector<std::string> frames) { backtrace_ = std::move(frames); }
    void ClearStop();

private:
    void InterruptChanged(bool high);

    std::string name_;
    Clock& clock_;
    Bus& bus_;
    CoreState state_ = CoreState::kOff;
    Time time_ = 0;
    Line interrupt_;
    uint64_t counterFrequency_ = kDefaultCounterFrequency;
    std::string log_;
    std::string pendingLine_;
    std::string stopReason_;
    std::vector<std::string> backtrace_;
    std::function<std::string()> crashReader_;
    std::vector<SystemRegisterModel*> systemRegisterModels_;
};

}  // namespace sim
