/*
 * Packs command parameters into raw frames for the IO ring and turns the entries that come back
 * into Answer records. Send counts a frame as pending once the host accepts it, TakeAnswers drains
 * the queue and lowers that count, and AwaitAnswers repeats TakeAnswers inside the caller's wait.
 * SendAndWait joins both halves for one command.
 */
#include "sim/host/lumen/lumen_commands.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sim::host {

// Reads 0 when the four bytes don't all lie inside the answer, so a short answer can't be told
// from a zero word.
uint32_t LumenCommands::Answer::Word(size_t offset) const {
    uint32_t value = 0;
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

uint32_t LumenCommands::Send(uint16_t id, uint32_t length, std::optional<uint16_t> channel,
                             std::span<const std::pair<uint32_t, uint32_t>> words) {
    // Frames shorter than their header are sent as they are, to see what the firmware does.
    std::vector<uint8_t> frame(length, 0);
    if (frame.size() >= 6)
        std::memcpy(frame.data() + 4, &id, 2);
    if (channel && frame.size() >= 10)
        std::memcpy(frame.data() + 8, &*channel, 2);
    // Written last, so a word at offset 4 or 8 replaces the id or channel; one that would cross
    // the frame's end is dropped.
    for (auto [offset, value] : words)
        if (offset + 4 <= frame.size())
            std::memcpy(frame.data() + offset, &value, 4);
    const uint32_t address = host_.Send("IO", frame, length);
    if (address != 0)
        pending_++;
    return address;
}

std::vector<LumenCommands::Answer> LumenCommands::TakeAnswers() {
    std::vector<Answer> out;
    auto& answers = host_.answers("IO");
    while (!answers.empty()) {
        const LumenHost::Entry e = answers.front();
        answers.pop_front();
        Answer a;
        a.length = e.length;
        a.bytes = host_.Copy(e.address, e.length);
        a.id = e.length >= 6 ? host_.Read<uint16_t>(e.address + 4) : 0;
        a.status = e.length >= 8 ? host_.Read<uint16_t>(e.address + 6) : 0;
        out.push_back(std::move(a));
        // The count is unsigned and would wrap below zero.
        if (pending_ > 0)
            pending_--;
    }
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> LumenCommands::PayloadWords(const uint8_t* bytes,
                                                                       size_t count) {
    std::vector<std::pair<uint32_t, uint32_t>> words;
    // Six bytes give words at 12 and 16, the second holding two bytes and two zeros.
    for (size_t at = 0; at < count; at += 4) {
        uint32_t w = 0;
        std::memcpy(&w, bytes + at, std::min<size_t>(4, count - at));
        words.emplace_back(static_cast<uint32_t>(12 + at), w);
    }
    return words;
}

std::vector<LumenCommands::Answer> LumenCommands::AwaitAnswers(size_t count, const Wait& wait) {
    std::vector<Answer> got;
    // The predicate itself takes the answers, so each poll adds to what earlier polls gathered.
    wait([&] {
        for (Answer& a : TakeAnswers())
            got.push_back(std::move(a));
        return got.size() >= count;
    });
    return got;
}

LumenCommands::Exchange LumenCommands::SendAndWait(
    uint16_t id, uint32_t length, std::optional<uint16_t> channel,
    std::span<const std::pair<uint32_t, uint32_t>> words, const Wait& wait) {
    Exchange sent{.address = Send(id, length, channel, words), .answers = {}};
    if (sent.address != 0)
        sent.answers = AwaitAnswers(1, wait);
    return sent;
}

}  // namespace sim::host
