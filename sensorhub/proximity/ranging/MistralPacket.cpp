#include "sensorhub/proximity/ranging/MistralPacket.h"

#include <cstring>

#include "sensorhub/abi/packet.h"

uint16_t crc16_update(const uint8_t* bytes, uint32_t length, uint16_t crc) {
    for (uint32_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

uint32_t MistralBuildCommand(uint8_t type, uint16_t sequence, const uint8_t* payload,
                             uint32_t length, uint8_t* out) {
    MistralPacketHeader header{};
    header.magic = kMistralMagic;
    header.type = type;
    header.kind = kMistralKindCommand;
    header.total = static_cast<uint8_t>(length + sizeof header);
    header.sequence = sequence;
    std::memcpy(out, &header, sizeof header);
    if (length)
        std::memcpy(out + sizeof header, payload, length);
    const uint16_t crc = crc16_update(out, header.total, 0);
    std::memcpy(out + offsetof(MistralPacketHeader, crc), &crc, sizeof crc);
    return header.total;
}

MistralLinkError MistralValidate(const uint8_t* packet) {
    MistralPacketHeader header;
    std::memcpy(&header, packet, sizeof header);
    if (header.magic != kMistralMagic)
        return kMistralLinkBadMagic;
    if (header.total > kMistralMaxReceived)
        return kMistralLinkTooLarge;
    // The CRC runs over the total length with its own field zero; a total below the header still
    // has its bytes checked, as the chip computed them.
    uint8_t copy[kMistralMaxReceived];
    std::memcpy(copy, packet, header.total);
    if (header.total >= offsetof(MistralPacketHeader, crc) + 2)
        std::memset(copy + offsetof(MistralPacketHeader, crc), 0, 2);
    if (crc16_update(copy, header.total, 0) != header.crc)
        return kMistralLinkCrc;
    if (header.total < sizeof header)
        return kMistralLinkTooShort;
    if (header.kind != kMistralKindResponse && header.kind != kMistralKindEvent)
        return kMistralLinkBadKind;
    if (header.response != (header.kind == kMistralKindResponse ? 1 : 0))
        return kMistralLinkTransport;
    if (header.type >= kMistralPacketTypes)
        return kMistralLinkBadType;
    return kMistralLinkOk;
}

uint32_t MistralBuildLinkError(MistralLinkError kind, uint64_t argument, const uint8_t* packet,
                               uint64_t timestamp, uint8_t* out) {
    SNXSubPacketHeader header{};
    header.length = kMistralLinkErrorRecord - sizeof header;
    header.version = kSNXPacketVersion;
    header.code = 232;
    header.timestamp = timestamp;
    std::memcpy(out, &header, sizeof header);
    out[24] = kind;
    out[25] = 0x80;
    std::memcpy(out + 26, &argument, 8);
    std::memcpy(out + 34, packet, kMistralMaxReceived);
    return kMistralLinkErrorRecord;
}
