// The firmware these tests run: Vigil's system endpoints, with its system log and I/O reporting.

#include "tests/kit/test_firmware.h"

namespace {
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 8, 0, "management"},    {1, 8, 0, "crashlog"}, {2, 64, 0, "syslog"},
    {4, 8, 0, "statreporting"}, {8, 8, 0, "binlog"},   {0x20, 8, 0, "sensors"},
    {0, 0, 0, nullptr},
};
}  // namespace

KIT_TEST_FIRMWARE(kit_testing::Firmware("vigil-kit-test", kEndpoints));
