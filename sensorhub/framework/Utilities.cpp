// Random numbers, sleeps, report items and the light sensors' register commands.

#include "sensorhub/framework/Utilities.h"

#include <cstring>

#include "kit/devices/prng/prng.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/lock.h"
#include "kit/kernel/thread.h"
#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/RunLoop.h"

namespace {

constexpr uint32_t kPool = 128;
uint8_t g_pool[kPool];
uint64_t g_position = kPool;
PLX_lock g_random_lock;

}  // namespace

uint32_t SNX_random_bytes(uint32_t k) {
    if (g_position + k > kPool) {
        size_t length = kPool;
        PLX_dev_transfer(&gVGLPrng, 1, g_pool, &length);
        if (length != kPool)
            SNX_panic_with_location("SNX_random", 22, length);
        g_position = 0;
    }
    if (g_position + k > kPool)
        SNX_panic_with_location("SNX_random", 26, k);
    uint32_t value = 0;
    std::memcpy(&value, g_pool + g_position, k);
    g_position += k;
    return value;
}

uint32_t SNX_random(uint32_t n) {
    LockGuard guard(&g_random_lock);
    if (n == 0)
        return SNX_random_bytes(4);
    const uint32_t k = n < 256 ? 1 : n < 65536 ? 2 : n < (1u << 24) ? 3 : 4;
    const uint64_t range = uint64_t{1} << (8 * k);
    const uint64_t limit = range / n * n;
    uint32_t v;
    do {
        v = SNX_random_bytes(k);
    } while (v >= limit);
    return v % n;
}

void SNX_sleep_us(uint32_t microseconds) {
    PLX_power_hold(true);
    PLX_scheduler_pause(microseconds);
    PLX_power_hold(false);
}

void SNX_sleep_ms(uint32_t milliseconds) {
    SNX_sleep_us(milliseconds * 1000);
}

ReportItemBuffer& ReportItemBuffer::append(uint8_t type, const void* bytes, uint64_t length) {
    if (used + 1 + length < capacity) {
        data[used] = type;
        if (length)
            std::memcpy(data + used + 1, bytes, length);
        used += 1 + length;
    }
    return *this;
}

ReportItemBuffer& ReportItemBuffer::appendU32(uint32_t value) {
    return append(0, &value, 4);
}

ReportItemBuffer& ReportItemBuffer::appendString(const char* text) {
    return append(2, text, std::strlen(text) + 1);
}

ReportItemBuffer& ReportItemBuffer::appendEnd() {
    return append(3, nullptr, 0);
}

SNXStatus ALSVGLDriver::processCommand(uint32_t message, const void* data, uint32_t size,
                                       void* reply, uint32_t* replySize) {
    if (message != 2 && message != 3)
        return SNXService::processCommand(message, data, size, reply, replySize);
    const uint32_t capacity = replySize ? *replySize : 0;
    if (replySize)
        *replySize = 0;
    if (!data || size < 3)
        return kSNXErrorBadArgument;
    const uint16_t reg = SNX_read<uint16_t>(data);
    uint32_t count = SNX_read<uint8_t>(data, 2);
    if (message == 2) {
        // The count must fit the reply as well as the limit.
        if (count > 128 || count > capacity || !reply)
            return kSNXErrorBadArgument;
        const SNXStatus status = registerRead(reg, reply, count);
        *replySize = count;
        return status;
    }
    if (count >= 128)
        count = 128;
    // The bytes come from the request: no more than it holds.
    if (count > size - 3)
        return kSNXErrorBadArgument;
    return registerWrite(reg, static_cast<const uint8_t*>(data) + 3, count);
}
