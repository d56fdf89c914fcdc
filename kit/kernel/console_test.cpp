#include "kit/kernel/console.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kit/kernel/heap.h"

// The console against devices that record what they are asked: fan-out, a device that is busy
// for a while, one that fails, and the binding of an input device by what it can do.

namespace {

struct recording_device : PLX_dev {
    std::string written;
    uint32_t busy_calls = 0;  // Transfers that take nothing before one takes the byte.
    bool broken = false;
    uint32_t transfers = 0;
    std::vector<std::pair<uint32_t, uint64_t>> controls;
    std::vector<uint32_t> refused;  // Control codes answered with a failure.
};

PLX_status control(PLX_dev* device, uint32_t code, PLX_dev_argument a, PLX_dev_argument) {
    auto& d = *static_cast<recording_device*>(device);
    d.controls.emplace_back(code, a.value);
    for (uint32_t refused : d.refused)
        if (refused == code)
            return PLX_UNSUPPORTED;
    return PLX_OK;
}

PLX_status transfer(PLX_dev* device, uint32_t direction, void* buffer, size_t* size) {
    auto& d = *static_cast<recording_device*>(device);
    ++d.transfers;
    EXPECT_EQ(direction, PLX_XFER_MEM_TO_DEV);
    if (d.broken)
        return PLX_BAD_STATE;
    if (d.busy_calls) {
        --d.busy_calls;
        *size = 0;
        return PLX_OK;
    }
    d.written.push_back(*static_cast<char*>(buffer));
    *size = 1;
    return PLX_OK;
}

constexpr PLX_dev_method_table kMethods{.control = control, .transfer = transfer};

recording_device make_device() {
    recording_device d;
    d.methods = &kMethods;
    return d;
}

class Console : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static std::array<std::byte, 0x10000> pool;
        PLX_heap_add_pool(pool.data(), pool.size());
    }
    void SetUp() override { PLX_console_default = &console_; }

private:
    PLX_console console_;
};

TEST_F(Console, WritesEveryDeviceAndReturnsTheCharacterUnsigned) {
    EXPECT_EQ(PLX_putchar('x'), 'x');  // No device yet.
    recording_device first = make_device();
    recording_device second = make_device();
    second.busy_calls = 3;
    ASSERT_EQ(PLX_console_add_output_device(PLX_console_default, &first), PLX_OK);
    ASSERT_EQ(PLX_console_add_output_device(PLX_console_default, &second), PLX_OK);
    EXPECT_EQ(PLX_putchar(0xE9), 233);
    EXPECT_EQ(PLX_putchar('k'), 'k');
    EXPECT_EQ(first.written, "\xE9k");
    EXPECT_EQ(second.written, "\xE9k");
    EXPECT_EQ(second.transfers, 5u);  // Three busy answers before the first byte went.
}

TEST_F(Console, AFailingDeviceGivesMinusOneButTheOthersStillWrite) {
    recording_device broken = make_device();
    broken.broken = true;
    recording_device working = make_device();
    PLX_console_add_output_device(PLX_console_default, &broken);
    PLX_console_add_output_device(PLX_console_default, &working);
    EXPECT_EQ(PLX_putchar('a'), -1);
    EXPECT_EQ(working.written, "a");
}

// An input device is bound by what it can do: call back with each character and a timeout,
// only with each character, or not at all.
TEST_F(Console, BindsTheInputByWhatTheDeviceCanDo) {
    struct Case {
        std::vector<uint32_t> refused;
        std::vector<uint32_t> codes;
        bool calls_back;
    };
    const Case cases[] = {
        {{}, {21, 34, 33, 37}, true},
        {{34}, {21, 34, 37}, true},
        {{21}, {21}, false},
    };
    for (const Case& c : cases) {
        recording_device input = make_device();
        input.refused = c.refused;
        PLX_console console;
        ASSERT_EQ(PLX_console_set_input_device(&console, &input), PLX_OK);
        std::vector<uint32_t> codes;
        for (const auto& [code, argument] : input.controls)
            codes.push_back(code);
        EXPECT_EQ(codes, c.codes);
        EXPECT_EQ(console.input_calls_back, c.calls_back);
        EXPECT_EQ(console.input, &input);
        if (c.codes.back() == 37)
            EXPECT_EQ(input.controls.back().second, c.refused.empty() ? 1u : 0u);
    }
}

}  // namespace
