// Bytes from the touch controller and the host's requests to the touch wake service, interleaved.
// A step is a byte whose top bit picks the source: received bytes (low bits: how many follow)
// pass to the link as the port delivers them; a host step is a property, a length byte and that
// many bytes of value, or data for the sources. Whatever they hold, every request gets a status,
// every report that reaches the host is well formed, and the link never holds more than one
// message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/firmware.h"
#include "sensorhub/proximity/touch/TouchWake.h"
#include "sensorhub/proximity/touch/VGLTouchService.h"
#include "tests/sensorhub/touch_fixture.h"

using namespace touch_test;

namespace {

constexpr uint32_t kProperties[] = {209, 210, 211, 212, 214, 0, 7, 0xFFFFFFFF};

struct Host final : TouchWakeHost {
    void notify(uint32_t, const void* data, uint32_t size) override {
        const auto* b = static_cast<const uint8_t*>(data);
        const bool point = (b[0] == touch::kTapReport || b[0] == touch::kGestureReport) &&
                           size == sizeof(touch::TouchPointReport);
        const bool single = (b[0] == touch::kSilentReport || b[0] == touch::kLevelReport) &&
                            size == sizeof(touch::TouchByteReport);
        if (!point && !single) {
            std::fprintf(stderr, "malformed report 0x%02x of %u bytes\n", b[0], size);
            std::abort();
        }
    }
    void wakeHint() override {}
    SNXStatus addChannel(const PLX_statreport_descriptor&) override { return kSNXSuccess; }
    void statistic(uint32_t key, uint32_t value) override {
        if (key != touch::kRegionStatistic || (value >> 16) > 11) {
            std::fprintf(stderr, "bad statistic %u = %u\n", key, value);
            std::abort();
        }
    }
};

// The kit's description of this program, which calls the link and the service directly and never
// starts the kit.
int no_main(int) {
    return 0;
}
constexpr PLX_firmware_config kConfig{.main = no_main, .version = "touch-fuzz"};

}  // namespace

PLX_DEFINE_FIRMWARE(kConfig);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Clock clock;
    Board board(clock);
    Port port(clock);
    TouchSerialLink link(ServiceConfig(), &port, &board);
    VGLTouchProxSource prox;
    VGLTouchMotionSource motion;
    VGLTouchDataSource* sources[2] = {&prox, &motion};
    Host host;
    VGLTouchService service(&link, sources, 2, &host);
    if (link.device().setParameter(ManagedDevice::kNoPowerHold, 1) != kSNXSuccess ||
        service.init(nullptr) != kSNXSuccess)
        std::abort();

    size_t at = 0;
    for (int steps = 0; steps < 64 && at < size; ++steps) {
        const uint8_t head = data[at++];
        if (head & 0x80) {
            const size_t n = std::min<size_t>(head & 0x1F, size - at);
            link.parse(data + at, n);
            at += n;
        } else if (at < size) {
            const uint8_t declared = data[at++];
            const size_t length = std::min<size_t>(declared, size - at);
            const std::vector<uint8_t> value(data + at, data + at + length);
            at += length;
            if (head & 0x40)
                service.handleData(0, value.data(), static_cast<uint32_t>(value.size()), nullptr,
                                   nullptr);
            else
                service.setProperty(kProperties[head % std::size(kProperties)], value.data(),
                                    static_cast<uint32_t>(value.size()), nullptr);
        }
        // The controller signals ready and time passes: owed acknowledges and retries go out.
        board.drive(kReadyPin, false);
        board.drive(kReadyPin, true);
        clock.AdvanceTo(clock.now() + sim::Milliseconds(3));
        if (link.transmitState() > TouchSerialLink::kRetryDue || link.retriesLeft() > 2)
            std::abort();
    }
    for (const Port::Write& w : port.writes)
        if (w.bytes.size() != 1) {
            std::fprintf(stderr, "a write of %zu bytes\n", w.bytes.size());
            std::abort();
        }
    return 0;
}
