// The host's packets to Vigil's endpoints: records on an endpoint's command ring, and mailbox
// messages beside them. A step starts with a byte: with its top bit clear it is a mailbox
// message (the endpoint from the low bits, then eight bytes of payload); with it set, a record
// (the endpoint from the low bits, then the client, a length byte and that many bytes of record).
// Whatever they hold, Vigil must answer or ignore them without stopping or touching memory it was
// not given. The host's buffers lie in its own memory, as the host's mapping of the firmware
// enforces: the buffers that a buffer command names are folded into it. The application's command
// that schedules a panic (32 on the application's channel of "misc") stops the firmware on purpose
// when its timer fires, so it is left out of the records. (The application's own forwarding of
// commands finds only public services, which the application is not.)

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sensorhub/abi/packet.h"
#include "sim/fuzz/booted_process.h"
#include "tests/vigil_fuzz/vigil_rig.h"

using namespace vigil_fuzz;

namespace {

// The application's channel: "misc" and its first client.
constexpr uint32_t kAppEndpoint = 0x20;
constexpr uint32_t kAppClient = 0;
constexpr uint16_t kScheduledPanic = 32;

// The record without the sub-packets that schedule the application's panic.
void DropScheduledPanic(std::vector<uint8_t>& record) {
    size_t at = sizeof(SNXPacketHeader);
    while (record.size() - at >= sizeof(SNXSubPacketHeader)) {
        SNXSubPacketHeader header;
        std::memcpy(&header, record.data() + at, sizeof header);
        const size_t payload = at + sizeof header;
        if (header.length > record.size() - payload)
            return;
        const size_t end = payload + header.length;
        const bool command =
            header.kind() == kSubPacketCommand || header.kind() == kSubPacketBufferCommand;
        if (command && header.code == kScheduledPanic)
            record.erase(record.begin() + static_cast<ptrdiff_t>(at),
                         record.begin() + static_cast<ptrdiff_t>(end));
        else
            at = end;
    }
}

// Each buffer command's buffers moved into the host's memory, sizes kept within it.
void FoldBuffers(std::vector<uint8_t>& record) {
    constexpr uint64_t kWindow = board::kHostMemorySize / 2;
    size_t at = sizeof(SNXPacketHeader);
    while (record.size() - at >= sizeof(SNXSubPacketHeader)) {
        SNXSubPacketHeader header;
        std::memcpy(&header, record.data() + at, sizeof header);
        const size_t payload = at + sizeof header;
        if (header.length > record.size() - payload)
            return;
        if (header.kind() == kSubPacketBufferCommand && header.length >= sizeof(SNXBufferCommand)) {
            SNXBufferCommand c;
            std::memcpy(&c, record.data() + payload, sizeof c);
            c.outputSize %= kWindow / 2;
            c.inputSize %= kWindow / 2;
            c.output = board::kHostMemoryBase + kWindow + c.output % (kWindow / 2);
            c.input = board::kHostMemoryBase + kWindow + c.input % (kWindow / 2);
            std::memcpy(record.data() + payload, &c, sizeof c);
        }
        at = payload + header.length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Rig>({data, size}, [](Rig& rig, std::span<const uint8_t> input) {
        const uint8_t* const data = input.data();
        const size_t size = input.size();
        size_t at = 0;
        for (int steps = 0; steps < 48 && at < size; steps++) {
            const uint8_t head = data[at++];
            const uint32_t endpoint = kFirstEndpoint + (head & 0x7F) % kEndpoints;
            if (!(head & 0x80)) {
                if (size - at < 8)
                    break;
                uint64_t payload;
                std::memcpy(&payload, data + at, 8);
                at += 8;
                rig.host->kit().Send(endpoint, payload);
            } else {
                if (size - at < 2)
                    break;
                // Clients below 0x80 are channels of a shared endpoint; from 0x80 on, the ids
                // 0x10000000 and up of the services with an endpoint of their own.
                const uint32_t client =
                    data[at] < 0x80 ? data[at] : 0x10000000u + (data[at] & 0x7Fu);
                const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
                at += 2;
                std::vector<uint8_t> record(data + at, data + at + length);
                if (record.size() >= sizeof(SNXPacketHeader)) {
                    if (endpoint == kAppEndpoint && client == kAppClient)
                        DropScheduledPanic(record);
                    FoldBuffers(record);
                }
                try {
                    rig.host->SendRecord(endpoint, client, record);
                } catch (const sim::Failure&) {
                    // The endpoint's ring is full or the endpoint is closed: the host holds the
                    // record back.
                }
                at += length;
            }
            rig.Run(sim::Microseconds(200));
        }
        rig.Run(sim::Milliseconds(5));
    });
    return 0;
}
