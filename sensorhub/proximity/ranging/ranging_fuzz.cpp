// The chip's packets and the host's commands to the chip service and the ranging supervisor.
// Each step starts with a byte: 0 a receive entry from the chip (a length byte and that many
// bytes), 1 a supervisor command (code, length, payload), 2 a chip-service command or property,
// 3 a chip message straight to the supervisor (kind, length, bytes), 4 time passing. Whatever
// they hold, the services must refuse or handle them without stopping or reading past them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "kit/firmware.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/proximity/ranging/MistralService.h"
#include "sensorhub/proximity/ranging/Supervisor.h"
#include "sensorhub/proximity/ranging/test_clock.h"

namespace {

// The kit's description of the firmware: the target calls the services directly and never
// starts the kit.
int no_main(int) {
    return 0;
}
constexpr PLX_firmware_config kConfig{.main = no_main, .version = "vigil-ranging-fuzz"};

// A chip that answers registers with zeros and whose receive entries come from the input.
class FuzzWire final : public MistralWire {
public:
    std::deque<std::vector<uint8_t>> entries;
    PLX_status exchange(uint8_t* frame, uint32_t length) override {
        if (frame[3] == kMistralOpRead)
            std::memset(frame + 4, 0, length - 4);
        return PLX_OK;
    }
    void startSegment(uint64_t, uint32_t, uint32_t) override {}
    void chunkDone() override {}
    void stopDownload() override {}
    void armReceive() override {}
    void stopReceive() override {}
    PLX_status readEntry(uint8_t* entry, uint64_t* ticks) override {
        if (entries.empty())
            return 0x80000010;
        std::memset(entry, 0, kMistralReceiveEntry);
        if (!entries.front().empty())
            std::memcpy(entry, entries.front().data(), entries.front().size());
        entries.pop_front();
        *ticks = 0;
        return PLX_OK;
    }
    void rearmReceive() override {}
    void setHostWakeInterrupt(bool) override {}
    void setSyncLevel(uint8_t) override {}
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    std::vector<uint8_t> bytes(size_t n) {
        n = n < size - at ? n : size - at;
        std::vector<uint8_t> v(data + at, data + at + n);
        at += n;
        return v;
    }
};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TestClock clock;
    uint64_t now = 1000000;
    clock.setMicroseconds(now);
    FuzzWire wire;
    MistralService mistral(&wire);
    VGLMistralSupervisor supervisor;
    SNXServiceRecord table[2] = {SNX_record("mistral", &mistral, kSNXRecordPrivate),
                                 SNX_record("mistral-supervisor", &supervisor)};
    SNX_set_service_table(table);
    SNX_build_public_table();
    mistral.record = &table[0];
    mistral.addStatisticsChannel = nullptr;
    supervisor.record = &table[1];
    mistral.init(nullptr);
    mistral.start(nullptr);
    supervisor.init(nullptr);
    supervisor.systemReady(nullptr);
    mistral.processCommand(36, nullptr, 0, nullptr, nullptr);

    Reader in{data, size};
    while (in.more()) {
        const uint8_t op = in.byte() % 5;
        uint8_t reply[64];
        uint32_t replySize = sizeof reply;
        if (op == 0) {
            const auto entry = in.bytes(in.byte() % (kMistralReceiveEntry + 1));
            wire.entries.push_back(entry);
            mistral.receivePackets();
        } else if (op == 1) {
            const uint8_t code = in.byte() % 48;
            const auto payload = in.bytes(in.byte() + (code == 33 ? 41 : 0));
            supervisor.processCommand(code, payload.data(), static_cast<uint32_t>(payload.size()),
                                      reply, &replySize);
        } else if (op == 2) {
            const uint8_t which = in.byte();
            const auto payload = in.bytes(in.byte() % 80);
            const uint32_t n = static_cast<uint32_t>(payload.size());
            if (which & 0x80)
                mistral.setProperty(208 + (which & 0x1F), payload.data(), n, nullptr);
            else if (which & 0x40)
                mistral.getProperty(208 + (which & 0x1F), reply, &replySize, nullptr);
            else if ((which & 0xF) != 9)  // Command 39 maps host memory: not from here.
                mistral.processCommand(32 + (which & 0xF), payload.data(), n, reply, &replySize);
        } else if (op == 3) {
            const uint8_t kind = in.byte() % 5;
            const auto message = in.bytes(in.byte());
            supervisor.handleMistralMessage(kind, message.data(),
                                            static_cast<uint32_t>(message.size()));
        } else {
            now += uint64_t{in.byte()} * 10000;
            clock.setMicroseconds(now);
            mistral.responseTimeout();
        }
        mistral.runPending();
        supervisor.runPending();
    }
    // The services outlive their records here: what they send while going is dropped.
    for (SNXServiceRecord& r : table)
        SNX_service_release_callbacks(&r);
    mistral.record = supervisor.record = nullptr;
    SNX_set_service_table({});
    return 0;
}
