#pragma once

// For the ranging tests: the ultra-wideband chip on its wire. Its status register follows the boot
// commands and downloads; command packets are checked (magic, kind, length, CRC) and answered;
// with a firmware running, chip commands get a chip response echoing their session, and each rise
// of the sync line is reported in a time packet. It can be told to fail.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "sensorhub/framework/snx.h"
#include "sensorhub/proximity/ranging/MistralService.h"

namespace test_mistral {

// CRC-16/ARC bit by bit, written apart from the firmware's.
inline uint16_t Arc(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        for (int b = 0; b < 8; ++b) {
            const bool mix = ((crc ^ (p[i] >> b)) & 1) != 0;
            crc = static_cast<uint16_t>(crc >> 1);
            if (mix)
                crc ^= 0xA001;
        }
    return crc;
}

// The chip: its status register follows the boot commands and downloads; commands it receives
// are answered with a response echoing their payload. It can be told to fail.
class ChipModel final : public MistralWire {
public:
    uint16_t status = 0;  // st 0: off.
    bool hostWakeEnabled = false, receiving = false;
    std::vector<uint32_t> bootCommands;
    std::vector<std::vector<uint8_t>> segments;  // What each download delivered.
    std::vector<std::vector<uint8_t>> commands;  // Command packets, whole.
    std::deque<std::vector<uint8_t>> ring;       // Receive entries waiting.
    uint32_t regs[32] = {};
    uint16_t chipSequence = 0;
    // Faults.
    bool failTransfers = false, answer = true, corruptNextCrc = false;

    PLX_status exchange(uint8_t* frame, uint32_t length) override {
        if (failTransfers)
            return 0x8000000F;
        EXPECT_EQ(frame[0], 0);
        EXPECT_EQ(frame[2], 0);
        const uint8_t reg = frame[1], op = frame[3];
        if (op == 0x40) {
            const uint32_t value = reg == 0 ? status : regs[reg];
            std::memset(frame + 4, 0, length - 4);
            std::memcpy(frame + 4, &value, std::min<uint32_t>(4, length - 4));
        } else if (op == 0xC0) {
            uint32_t value;
            std::memcpy(&value, frame + 4, 4);
            regs[reg] = value;
            if (reg == 1)
                bootCommand(value);
        } else if (op == 0x80) {
            EXPECT_EQ(reg, 0);
            commands.emplace_back(frame + 4, frame + length);
            respond(commands.back());
        } else {
            ADD_FAILURE() << "opcode " << int(op);
        }
        return PLX_OK;
    }
    void bootCommand(uint32_t value) {
        bootCommands.push_back(value);
        switch (value & 0xFF) {
        case 2:
        case 3:
            status |= 0x8;  // drd: ready for the next segment.
            break;
        case 4:
            status = (status & ~0x3) | 2 | 0x80;  // st 2, ap crd.
            raise();
            break;
        case 5:
            status |= 0x100;  // ap drd.
            break;
        }
    }
    void startSegment(uint64_t address, uint32_t frameSize, uint32_t frameCount) override {
        const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        segments.emplace_back(p, p + uint64_t{frameSize} * frameCount);
        status &= ~0x8;
        // The download ends: mrx after the first, pok and crd after the second, appok last.
        if (segments.size() == 1)
            status |= 0x10;
        else if (segments.size() == 2)
            status |= 0x20 | 0x4;
        else
            status |= 0x200;
    }
    void chunkDone() override {}
    void stopDownload() override {}
    void armReceive() override { receiving = true; }
    void stopReceive() override { receiving = false; }
    PLX_status readEntry(uint8_t* entry, uint64_t* ticks) override {
        if (ring.empty())
            return 0x80000010;
        std::memset(entry, 0, kMistralReceiveEntry);
        std::memcpy(entry, ring.front().data(), ring.front().size());
        ring.pop_front();
        *ticks = 24000;
        return PLX_OK;
    }
    void rearmReceive() override {}
    void setHostWakeInterrupt(bool on) override { hostWakeEnabled = on; }
    uint8_t syncLevel = 1;
    void setSyncLevel(uint8_t level) override {
        syncLevel = level;
        const uint64_t now = SNX_get_current_timestamp();
        if (firmware && level == 1) {
            std::vector<uint8_t> report(16, 0);
            const uint64_t chip = chipTimeAt(now);
            std::memcpy(&report[8], &chip, 8);
            send(3, 3, report);
        }
    }

    void raise() { pendingWake = true; }
    bool pendingWake = false;

    // A packet from the chip: kind 2 or 3, its payload, the CRC over the whole.
    void send(uint8_t type, uint8_t kind, const std::vector<uint8_t>& payload, uint16_t ack = 0) {
        // The chip sends at most 128 bytes: one receive entry.
        EXPECT_LE(16 + payload.size(), 128u);
        std::vector<uint8_t> p(16 + payload.size());
        p[0] = 0xCD;
        p[1] = 0xAB;
        p[2] = type;
        p[3] = kind;
        p[4] = static_cast<uint8_t>(p.size());
        std::memcpy(&p[5], &chipSequence, 2);
        chipSequence++;
        p[9] = kind == 2;
        std::memcpy(&p[10], &ack, 2);
        std::memcpy(&p[16], payload.data(), payload.size());
        uint16_t crc = Arc(p.data(), p.size());
        if (corruptNextCrc) {
            crc ^= 1;
            corruptNextCrc = false;
        }
        std::memcpy(&p[7], &crc, 2);
        std::vector<uint8_t> entry(4, 0);
        entry.insert(entry.end(), p.begin(), p.end());
        ring.push_back(entry);
    }
    void respond(const std::vector<uint8_t>& packet) {
        // The chip checks what it was sent.
        ASSERT_GE(packet.size(), 16u);
        std::vector<uint8_t> copy = packet;
        uint16_t crc;
        std::memcpy(&crc, &copy[7], 2);
        copy[7] = copy[8] = 0;
        EXPECT_EQ(crc, Arc(copy.data(), copy.size()));
        EXPECT_EQ(packet[0] | packet[1] << 8, 0xABCD);
        EXPECT_EQ(packet[3], 1);
        EXPECT_EQ(packet[4], packet.size());
        if (!answer)
            return;
        uint16_t sequence;
        std::memcpy(&sequence, &packet[5], 2);
        std::vector<uint8_t> payload(packet.begin() + 16, packet.end());
        if (firmware && payload.size() >= 4) {
            // A chip command: {header word, ...}; the response has the message type 2 and the
            // same group and id, a status and the session of the command (bytes 4-5).
            uint32_t header;
            std::memcpy(&header, payload.data(), 4);
            const uint32_t segment = header >> 17 & 3;
            std::vector<uint8_t> r(10, 0);
            if ((header & (1u << 16)) && segment != 2) {
                // A fragment before the last: the transport's acknowledgement of it.
                if (segment == 0) {
                    std::memcpy(&fragmentSession, &payload[4], 2);
                    assembling.assign(payload.begin(), payload.end());
                } else {
                    assembling.insert(assembling.end(), payload.begin() + 4, payload.end());
                }
                const uint32_t ack = 4u << 10 | 2u << 14 | 1;
                std::memcpy(r.data(), &ack, 4);
                std::memcpy(&r[6], &header, 4);
            } else {
                uint16_t session = 0;
                if (header & (1u << 16)) {
                    assembling.insert(assembling.end(), payload.begin() + 4, payload.end());
                    session = fragmentSession;
                    chipCommands.push_back(assembling);
                } else {
                    if (payload.size() >= 6)
                        std::memcpy(&session, &payload[4], 2);
                    chipCommands.push_back(payload);
                }
                const uint32_t response = (header & 0x3FFF) | 2u << 14;
                r.resize(8);
                std::memcpy(r.data(), &response, 4);
                std::memcpy(&r[4], &responseStatus, 2);
                std::memcpy(&r[6], &session, 2);
            }
            payload = r;
        }
        send(packet[2], 2, payload, sequence);
    }
    // With its firmware running the chip answers chip commands, and reports its clock (38.4
    // ticks per µs plus `clockOffset`) at each rising edge of the sync line.
    bool firmware = false;
    uint16_t responseStatus = 0;
    uint64_t clockOffset = 0;
    std::vector<std::vector<uint8_t>> chipCommands;  // Whole, fragments joined.
    std::vector<uint8_t> assembling;
    uint16_t fragmentSession = 0;
    uint64_t chipTimeAt(uint64_t us) const { return clockOffset + us * 384 / 10; }
    void event(uint32_t id, const std::vector<uint8_t>& body) {
        const uint32_t header = 3u << 14 | id;
        std::vector<uint8_t> p(4);
        std::memcpy(p.data(), &header, 4);
        p.insert(p.end(), body.begin(), body.end());
        send(0, 3, p);
    }
};

}  // namespace test_mistral
