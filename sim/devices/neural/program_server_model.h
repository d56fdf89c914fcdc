#pragma once

// The neural accelerator's program server as the camera sees it on the media bus, for runs
// without the accelerator's firmware: it answers shared-buffer announcements, describes and
// loads its built-in programs into the caller's block, and answers each procedure call by
// writing a scripted 8-bit tensor into the call's output buffers, or what a program's compute
// makes of the call's inputs. It can be told to stall (take
// requests and answer none) or to refuse calls (answer with a refused status).

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace sim::neural {

class ProgramServerModel {
public:
    // Buffer kinds of a program's procedures.
    enum Kind : uint32_t { kInput = 0, kOutput = 1, kIntermediate = 2 };
    struct Buffer {
        Kind kind;
        uint32_t size;
    };
    struct Program {
        uint32_t version;
        std::vector<Buffer> buffers;              // procedure 0
        std::vector<std::vector<Buffer>> others;  // procedures 1 and up, in order
        const std::vector<Buffer>* Procedure(uint32_t p) const {
            return p == 0 ? &buffers : p <= others.size() ? &others[p - 1] : nullptr;
        }
    };

    // The shared buffer that the camera knows by `handle`, from `offset`, `size` bytes; null
    // when there is none (the run then fails).
    using Memory = std::function<uint8_t*(uint32_t handle, uint64_t offset, uint64_t size)>;

    // Programs 0, 2, 3 and 8 to 13, with the description versions of the camera's contracts.
    // The tracker's exemplar (10) and cross-correlation (11) programs have one procedure per
    // batch of 1 to 10 crops: 10 takes the exemplar images and gives the kernels, 11 takes the
    // kernels and the instance images and gives the score maps, each with the scratch buffer.
    ProgramServerModel();

    // One message that the camera wrote; the messages to write back to it, in order.
    std::vector<std::vector<uint8_t>> Take(std::span<const uint8_t> message, const Memory& memory);

    // What a call of `program` writes into each of its output buffers (repeated or cut to the
    // buffer's size); zeros without a script.
    void Script(uint32_t program, std::vector<uint8_t> tensor) {
        scripts_[program] = std::move(tensor);
    }
    // What a call of `program` computes in place of a script: from the call's input buffers into
    // its output buffers (each cleared first), both in the order of the called procedure's
    // buffers.
    using Compute = std::function<void(const std::vector<std::span<const uint8_t>>& inputs,
                                       const std::vector<std::span<uint8_t>>& outputs)>;
    void Computes(uint32_t program, Compute compute) { computes_[program] = std::move(compute); }
    void DescribeProgram(uint32_t program, Program p) { programs_[program] = std::move(p); }
    void Forget(uint32_t program) { programs_.erase(program); }

    // Requests taken from now on get no answer.
    void Stall(bool on) { stall_ = on; }
    // Calls from now on are answered as failed (a program that cannot load: Forget it).
    void Refuse(bool on) { refuse_ = on; }

    struct Counts {
        uint32_t descriptions = 0, loads = 0, unloads = 0, calls = 0, answered = 0, stalled = 0,
                 refused = 0, remaps = 0, unmaps = 0;
    };
    const Counts& counts() const { return counts_; }
    // The calls of one program.
    uint32_t callsOf(uint32_t program) const {
        const auto it = callsOf_.find(program);
        return it == callsOf_.end() ? 0 : it->second;
    }
    // The cookie and procedure number of the last call.
    uint32_t lastCookie() const { return lastCookie_; }
    uint8_t lastProcedure() const { return lastProcedure_; }

private:
    std::map<uint32_t, Program> programs_;
    std::map<uint32_t, std::vector<uint8_t>> scripts_;
    std::map<uint32_t, Compute> computes_;
    bool stall_ = false;
    bool refuse_ = false;
    Counts counts_;
    std::map<uint32_t, uint32_t> callsOf_;
    uint32_t lastCookie_ = 0;
    uint8_t lastProcedure_ = 0;
    uint32_t counter_ = 0;
};

}  // namespace sim::neural
