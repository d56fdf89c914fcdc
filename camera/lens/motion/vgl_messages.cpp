/*
 * Builds, answers and checks the coprocessor's messages in place. The payloads handed out point
 * into the caller's buffer, which must outlive them. VglDecode picks the layout by ring version:
 * it verifies the CRC of the Nimbus form itself and leaves the adapter form to VglAdapterPayload,
 * which bounds the payload by the bytes present.
 */
#include "camera/lens/motion/vgl_messages.h"

#include <algorithm>
#include <cstring>

uint16_t VglCrc16(std::span<const uint8_t> bytes) {
    // An empty input returns this start value unchanged.
    uint16_t crc = 0xFFFF;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

sVglAdapterHeader VglHeader(uint8_t kind, uint16_t code, uint16_t sequence, uint32_t payload,
                            bool request) {
    sVglAdapterHeader h{};
    h.version = 2;
    h.payloadLength = payload;
    h.kind = static_cast<uint8_t>(kind << 4);
    h.code = code;
    h.sequence = sequence;
    h.request = request ? 1 : 0;
    return h;
}

void VglPingReply(std::span<uint8_t> message, uint64_t systemTimeUs) {
    if (message.size() < sizeof(sVglAdapterHeader))
        return;
    sVglAdapterHeader h;
    std::memcpy(&h, message.data(), sizeof h);
    // The shift binds before the OR: a kind byte of 0x13 becomes 0x23, its low nibble kept.
    h.kind = static_cast<uint8_t>((h.kind & 0x0F) | kVglReply << 4);
    h.code = kVglPingReply;
    h.timestamp = systemTimeUs;
    std::memcpy(message.data(), &h, sizeof h);
}

std::span<const uint8_t> VglAdapterPayload(std::span<const uint8_t> message,
                                           sVglAdapterHeader* header) {
    if (message.size() < sizeof(sVglAdapterHeader))
        return {};
    std::memcpy(header, message.data(), sizeof *header);
    // A 60-byte message has 20 bytes here, so a length field of 100 still yields a payload of 20.
    const size_t available = message.size() - sizeof(sVglAdapterHeader);
    return message.subspan(sizeof(sVglAdapterHeader),
                           std::min<size_t>(available, header->payloadLength));
}

eVglDecodeError VglDecode(std::span<const uint8_t> message, uint32_t ringVersion,
                          sVglDecoded* out) {
    *out = {};
    if (ringVersion == kVglNimbusRingVersion) {
        out->form = sVglDecoded::eForm::kNimbus;
        // A code byte and the CRC at the least; a sample needs the whole packet.
        if (message.size() < offsetof(sVglNimbusPacket, code) + 1 + sizeof(uint16_t))
            return eVglDecodeError::kShort;
        const size_t body = message.size() - 2;
        // The CRC is taken from the end of the message as received, low byte first, not from a
        // fixed offset.
        const uint16_t crc = static_cast<uint16_t>(message[body] | message[body + 1] << 8);
        if (VglCrc16(message.first(body)) != crc)
            return eVglDecodeError::kBadCrc;
        out->code = message[offsetof(sVglNimbusPacket, code)];
        if (out->code == kVglMotionSample) {
            // A good CRC says nothing about the length, so the whole packet must be present before
            // the payload is set to a full sample.
            if (message.size() < sizeof(sVglNimbusPacket))
                return eVglDecodeError::kShort;
            out->sequence = message[offsetof(sVglNimbusPacket, sequence)];
            out->payload = message.data() + offsetof(sVglNimbusPacket, sample);
            out->payloadBytes = sizeof(sVglMotionSample);
        } else if (message.size() >= sizeof(sVglAdapterHeader)) {
            // Another code with a good CRC is handled as an adapter packet of that code.
            sVglAdapterHeader h;
            std::memcpy(&h, message.data(), sizeof h);
            out->sequence = h.sequence;
            out->payload = message.data() + sizeof(sVglAdapterHeader);
            // The body already leaves out the CRC. The min stops the subtraction from wrapping: a
            // 41-byte message has a body of 39 and gives 0.
            out->payloadBytes = body - std::min(body, sizeof(sVglAdapterHeader));
        }
        // Another code in fewer than 40 bytes also ends here, with a null payload and sequence 0.
        return eVglDecodeError::kNone;
    }
    out->form = sVglDecoded::eForm::kAdapter;
    sVglAdapterHeader h;
    const std::span<const uint8_t> payload = VglAdapterPayload(message, &h);
    // For a short message `h` was not filled, so this check must come before its fields are read.
    if (message.size() < sizeof(sVglAdapterHeader))
        return eVglDecodeError::kShort;
    out->code = h.code;
    out->sequence = h.sequence;
    out->payload = payload.data();
    out->payloadBytes = payload.size();
    return eVglDecodeError::kNone;
}
