#include <gtest/gtest.h>

#include "kit/abi/mailbox.h"

namespace {

using B = PLX_ep_buffer_message;

// Sizes as the count and unit of a buffer message, and what the other side reads back.
TEST(BufferMessage, SizesRoundUpToTheirUnit) {
    struct Case {
        uint64_t size;
        uint64_t unit;
        uint64_t count;
        uint64_t decoded;
    };
    const Case cases[] = {
        {0x3000, 1, 3, 0x3000},
        {0x3001, 1, 4, 0x4000},
        {0xFF000, 1, 255, 0xFF000},
        // 256 small units do not fit the count: such a size goes as one large unit.
        {0xFF001, 2, 1, 0x100000},
        {0x100000, 2, 1, 0x100000},
        {0x100001, 2, 2, 0x200000},
    };
    for (const Case& c : cases) {
        const uint64_t message = plx_ep_buffer_message(0x12345000, c.size);
        EXPECT_EQ(B::unit.get(message), c.unit) << c.size;
        EXPECT_EQ(B::count.get(message), c.count) << c.size;
        EXPECT_EQ(B::size_of(message), c.decoded) << c.size;
        EXPECT_EQ(B::address_of(message), 0x12345000u);
        EXPECT_EQ(B::type_of(message), B::kTypeBuffer);
    }
    // A request names no address; an address with bit 43 set reads back sign-extended.
    EXPECT_EQ(plx_ep_buffer_message(0, 8192), 0x0010200000000000u);
    EXPECT_EQ(B::address_of(uint64_t{1} << 43), 0xFFFFF80000000000u);
}

}  // namespace
