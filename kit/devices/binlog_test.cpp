#include "kit/devices/binlog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Descriptor {
    std::vector<uint8_t> bytes = {0, 0};

    Descriptor& scalar(uint32_t value) {
        bytes.insert(bytes.end(), {PLX_BINLOG_SCALAR << 4, 4});
        append(&value, 4);
        return item();
    }
    Descriptor& count(uint32_t value) {
        bytes.insert(bytes.end(), {PLX_BINLOG_COUNT << 4, 4});
        append(&value, 4);
        return item();
    }
    Descriptor& pointer(uint8_t type, const void* p) {
        bytes.insert(bytes.end(), {static_cast<uint8_t>(type << 4), 0});
        append(&p, 8);
        return item();
    }
    void append(const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), b, b + n);
    }
    Descriptor& item() {
        ++bytes[1];
        return *this;
    }
};

std::vector<uint8_t> encode(Descriptor d, PLX_status* status, size_t room = 507) {
    std::vector<uint8_t> out(room);
    const size_t n = plx_binlog_encode(d.bytes.data(), out, status);
    out.resize(n);
    return out;
}

TEST(BinlogEncoding, ItemsStringsAndData) {
    const std::string long_text(300, 'x');
    const uint8_t data[] = {1, 2, 3};
    PLX_status status = 1;
    const auto out = encode(Descriptor{}
                                .scalar(0x11223344)
                                .pointer(PLX_BINLOG_STRING, long_text.c_str())
                                .pointer(PLX_BINLOG_STRING, nullptr)
                                .count(3)
                                .pointer(PLX_BINLOG_DATA, data),
                            &status);
    ASSERT_EQ(status, PLX_OK);
    // Flags, and four items: the count item is not encoded.
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1], 4);
    const std::vector<uint8_t> head = {0,    4,    0x00, 4, 0x44, 0x33, 0x22,
                                       0x11, 0x20, 4,    0, 0,    255,  0,  // Cut to 255 bytes.
                                       0x20, 4,    255,  0, 6,    0,        // "<null>" follows it.
                                       0x30, 3,    1,    2, 3};
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + head.size()), head);
    const std::string strings(out.begin() + head.size(), out.end());
    EXPECT_EQ(strings, std::string(255, 'x') + "<null>");
}

TEST(BinlogEncoding, AnUnknownItemTypeIsRefused) {
    Descriptor d;
    d.bytes.insert(d.bytes.end(), {0x40, 0});
    d.item();
    PLX_status status = PLX_OK;
    encode(d, &status);
    EXPECT_EQ(status, PLX_NOT_APPLICABLE);
}

TEST(BinlogEncoding, RecordHeaderFields) {
    const uint64_t header = plx_binlog_header::make(3, 0x123456789AB, 511);
    EXPECT_EQ(plx_binlog_header::level(header), 3u);
    EXPECT_EQ(plx_binlog_header::payload(header), 511u);
    EXPECT_EQ(plx_binlog_header::ticks(header), 0x123456789ABu);
    EXPECT_LT(header, uint64_t{1} << 56);
}

}  // namespace
