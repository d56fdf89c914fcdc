// The firmware these tests run: a system log whose ring is the firmware's own, offered to the host.

#include "tests/kit/test_firmware.h"

namespace {
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 8, 0, "management"},
    {1, 8, 0, "crashlog"},
    {2, 64, 0, "syslog"},
    {0, 0, 0, nullptr},
};

constexpr PLX_firmware_config SharedLog() {
    PLX_firmware_config config = kit_testing::Firmware("shared-log-test", kEndpoints);
    config.syslog.shared = true;
    return config;
}
}  // namespace

KIT_TEST_FIRMWARE(SharedLog());
