// The firmware these tests run: Raster's endpoint table.

#include "tests/kit/test_firmware.h"

namespace {
constexpr PLX_endpoint_config kEndpoints[] = {
    {0, 32, 0, "management"},         {1, 8, 0, "crashlog"}, {0x20, 64, 0, "gpu-message"},
    {0x21, 1024, 0, "gpu-interrupt"}, {0, 0, 0, nullptr},
};
}  // namespace

KIT_TEST_FIRMWARE(kit_testing::Firmware("kit-system-test", kEndpoints));
