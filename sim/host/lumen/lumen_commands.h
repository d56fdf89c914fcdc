#pragma once

// The host's typed side of Lumen's command channel: builds command frames (id, channel,
// parameters) in host memory, sends them on IO and reads back their answers, which come back
// in the same buffers.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/host/lumen/lumen_host.h"

namespace sim::host {

class LumenCommands {
public:
    struct Answer {
        uint16_t id;
        uint16_t status;  // 0 done, 1 failed, 2 not accepted now
        uint32_t length;  // of the answer
        std::vector<uint8_t> bytes;

        uint32_t Word(size_t offset) const;
    };

    explicit LumenCommands(LumenHost& host) : host_(host) {}

    // Sends a frame of `length` bytes (normally at least the 8-byte header): the id, the channel
    // word at 8 for a channel command, `words` as (offset, value) pairs. The address of the frame,
    // or 0 when the ring is full.
    uint32_t Send(uint16_t id, uint32_t length, std::optional<uint16_t> channel = std::nullopt,
                  std::span<const std::pair<uint32_t, uint32_t>> words = {});
    // Every answer that came back since the last call, oldest first.
    std::vector<Answer> TakeAnswers();

    // How the host waits for answers: `wait(answered)` runs the chip until `answered()` holds or
    // its own time is up, doing meanwhile whatever else the host serves.
    using Wait = std::function<void(const std::function<bool()>& answered)>;
    // Waits until at least `count` answers have come: every answer taken meanwhile, oldest first
    // (fewer when the wait ran out, more when further ones came at once).
    std::vector<Answer> AwaitAnswers(size_t count, const Wait& wait);

    struct Exchange {
        uint32_t address = 0;         // of the frame; 0 when the ring had no room and none ran
        std::vector<Answer> answers;  // that came while it waited, oldest first

        // The last answer's status; none when no answer came.
        std::optional<uint16_t> status() const {
            return answers.empty() ? std::nullopt : std::optional(answers.back().status);
        }
    };
    // Sends one frame as Send does and waits for its answer.
    Exchange SendAndWait(uint16_t id, uint32_t length, std::optional<uint16_t> channel,
                         std::span<const std::pair<uint32_t, uint32_t>> words, const Wait& wait);
    size_t pending() const { return pending_; }

    // The (offset, value) words of a payload that carries `count` bytes from frame offset 12 on.
    static std::vector<std::pair<uint32_t, uint32_t>> PayloadWords(const uint8_t* bytes,
                                                                   size_t count);

    // Pool id of a channel's pool kind, as the firmware numbers them.
    static constexpr uint32_t PoolId(uint32_t channel, uint32_t kind) {
        return channel * 31 + kind;
    }

private:
    LumenHost& host_;
    size_t pending_ = 0;
};

}  // namespace sim::host
