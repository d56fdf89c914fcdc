// The readable exception report that the kit's crash-log writer has printed once the log is
// written.

#include "kfx/pelmo/kit_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "kfx/core/CLogger.h"
#include "kit/abi/crashlog.h"
#include "kit/endpoints/crashlog.h"
#include "sim/core/device.h"
#include "tests/pelmo_fixture/PelmoTest.h"

namespace {

constexpr uint64_t kL2CacheErrors = 0x2'6B14'0000;

std::string printed;
int Capture(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    printed += line;
    return n;
}
std::vector<int> dumps;
void Dump(int first, const void* frame, uint32_t, int last) {
    dumps.push_back(first);
    dumps.push_back(frame != nullptr);
    dumps.push_back(last);
}

// The level-2 cache's error registers: status, address and information, 64 bits each.
struct CacheErrors : sim::Device {
    CacheErrors() : Device("l2 cache errors") {}
    uint32_t Read(uint64_t offset) override { Refuse(offset, "64-bit only"); }
    void Write(uint64_t offset, uint32_t) override { Refuse(offset, "read only"); }
    uint64_t Read64(uint64_t offset) override {
        if (offset == 0x08)
            return 0x0000'0001'0000'0004;
        if (offset == 0x10)
            return 0x8012'3440;
        if (offset == 0x18)
            return 0x77;
        Refuse(offset);
    }
};
std::unique_ptr<CacheErrors> l2;
void MapCacheErrors(kfx::pelmo::testing::Rig& rig) {
    l2 = std::make_unique<CacheErrors>();
    rig.bus->Map(kL2CacheErrors, 0x1000, *l2);
}

alignas(16) std::byte crashBuffer[4096];

bool Has(const std::string& text) {
    return printed.find(text) != std::string::npos;
}

// A snapshot's crash log, written with a frame: the report names the thread, prints the debug
// mode, the call stack, the registers and the cache's error registers, then calls the core-dump
// routine.
PELMO_TEST_WITH(ExceptionReport, FollowsTheCrashLog, &MapCacheErrors) {
    ASSERT_EQ(plx_crashlog_set_buffer(crashBuffer, sizeof crashBuffer), PLX_OK);
    PLX_register_frame frame{};
    uint8_t debug = 5;
    // No printer: nothing is printed and nothing else is done.
    excPrintRtn = nullptr;
    extPrepare4Coredump = Dump;
    EXPECT_EQ(plx_crashlog_write(PLX_CRASH_HOST_SNAPSHOT, &frame, nullptr, nullptr), PLX_OK);
    EXPECT_TRUE(dumps.empty());

    excPrintRtn = Capture;
    pEnvDbgFlag = &debug;
    EXPECT_EQ(plx_crashlog_write(PLX_CRASH_HOST_SNAPSHOT, &frame, nullptr, nullptr), PLX_OK);
    EXPECT_EQ(printed.rfind("\n\n\tException:  Thread 0x", 0), 0u) << printed;
    EXPECT_TRUE(Has(" (TEST)\nEnv Debug = 5\n\n\tCall stack:\n")) << printed;
    EXPECT_TRUE(Has("\n\tRegisters:\n  pc    0x")) << printed;
    EXPECT_TRUE(Has("\n  x8    0x")) << printed;
    EXPECT_TRUE(Has("\n  x28   0x")) << printed;
    EXPECT_TRUE(
        Has("  L2C_ERR_STS  0x0000000100000004\n  L2C_ERR_ADR  0x0000000080123440\n"
            "  L2C_ERR_INF  0x0000000000000077\n"))
        << printed;
    EXPECT_EQ(dumps, (std::vector<int>{1, 1, 1}));

    // Without a frame the report stops after saying so, and the cache is not read; the core-dump
    // routine is still called.
    printed.clear();
    dumps.clear();
    pEnvDbgFlag = nullptr;
    EXPECT_EQ(plx_crashlog_write(PLX_CRASH_HOST_SNAPSHOT, nullptr, nullptr, nullptr), PLX_OK);
    EXPECT_EQ(printed, "\n\n\tException:  Error getting exception frame\n");
    EXPECT_EQ(dumps, (std::vector<int>{1, 0, 1}));
    excPrintRtn = nullptr;
    extPrepare4Coredump = nullptr;
    EXPECT_EQ(plx_crashlog_set_buffer(nullptr, 0), PLX_OK);
}

}  // namespace
