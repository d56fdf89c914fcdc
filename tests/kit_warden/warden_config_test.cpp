// The firmware these tests run: Warden's system endpoints, with its kernel trace.

#include "tests/kit/test_firmware.h"

namespace {
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"},       {2, 256, 0, "syslog"},
    {3, 64, 0, "evtrace"},    {4, 64, 0, "statreporting"}, {0x20, 32, 0, "power"},
    {0, 0, 0, nullptr},
};
}  // namespace

KIT_TEST_FIRMWARE(kit_testing::Firmware("not set", kEndpoints));
