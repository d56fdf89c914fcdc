// Coexistence with the baseband: requests stored, sent, preempted and released by jobs, and the
// baseband's answers and events, against a baseband that keeps what it is written.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "sensorhub/framework/SNXService.h"
#include "sensorhub/proximity/ranging/Coex.h"
#include "sensorhub/proximity/ranging/test_clock.h"

namespace {

class Baseband final : public SNXService {
public:
    std::vector<std::array<uint8_t, 4>> written;
    SNXStatus answer = kSNXSuccess;
    SNXStatus handleData(uint32_t, const void* data, uint32_t size, void*,
                         SNXReplyDescriptor*) override {
        std::array<uint8_t, 4> p{};
        std::memcpy(p.data(), data, size < 4 ? size : 4);
        written.push_back(p);
        return answer;
    }
};

std::vector<uint8_t> Request(uint32_t session, uint8_t priority, uint8_t channel = 0) {
    std::vector<uint8_t> r(296, 0);
    std::memcpy(&r[2], &session, 4);
    r[11] = priority;
    r[220] = 0x3;  // RxAnt.
    r[221] = 0x5;  // RxSAnt.
    r[228] = channel;
    return r;
}

class Coex : public ::testing::Test {
protected:
    TestClock clock;
    Baseband baseband;
    SNXServiceRecord bb = SNX_record("baseband", &baseband);
    SNXServiceRecord* self = nullptr;
    VGLMistralCoex coex{&self};
    void SetUp() override { coex.setBaseband(&bb); }
    SNXStatus answer(uint8_t type, uint8_t a, uint8_t b) {
        const uint8_t p[4] = {type, a, b, 0};
        return coex.handlePacket(p, 4);
    }
};

TEST_F(Coex, RequestIsBuiltFromTheSessionAndSent) {
    const int32_t t = coex.requestMitigation(Request(17, 1).data());
    ASSERT_EQ(t, 0);
    ASSERT_EQ(baseband.written.size(), 1u);
    const uint32_t field =
        baseband.written[0][1] | baseband.written[0][2] << 8 | baseband.written[0][3] << 16;
    EXPECT_EQ(baseband.written[0][0], 0x61);
    EXPECT_EQ(field, 1u | 1u << 7 | 5u << 8 | 1u << 12 | 3u << 16) << "pc 1, mr, ch5, antennas";
    EXPECT_EQ(coex.record(0).state, kCoexActivationRequested);
    EXPECT_EQ(answer(0x62, 1, 0), kSNXSuccess);
    EXPECT_EQ(coex.record(0).state, kCoexActive);
    // The same priority and channel waits; a higher priority preempts and is sent.
    coex.requestMitigation(Request(17, 1).data());
    EXPECT_EQ(baseband.written.size(), 1u);
    EXPECT_EQ(coex.record(1).state, kCoexInactive);
    coex.requestMitigation(Request(17, 2).data());
    EXPECT_EQ(baseband.written.size(), 2u);
    EXPECT_EQ(coex.current(), &coex.record(2));
    // Another session type sends the empty request.
    baseband.written.clear();
    coex.requestMitigation(Request(30, 9).data());
    ASSERT_EQ(baseband.written.size(), 1u);
    EXPECT_EQ(baseband.written[0], (std::array<uint8_t, 4>{0x61, 0, 0, 0}));
}

TEST_F(Coex, ReleaseOfTheActiveRequestWithdrawsIt) {
    const int32_t t = coex.requestMitigation(Request(17, 1).data());
    answer(0x62, 1, 0);
    baseband.written.clear();
    EXPECT_TRUE(coex.releaseMitigation(t));
    ASSERT_EQ(baseband.written.size(), 1u);
    EXPECT_EQ(baseband.written[0][1] & 0x80, 0) << "mr cleared";
    EXPECT_EQ(coex.record(t).state, kCoexUnallocated);
    EXPECT_FALSE(coex.releaseMitigation(6));
    // Seven jobs: the seventh finds no record.
    for (int i = 0; i < 6; ++i)
        EXPECT_GE(coex.requestMitigation(Request(17, 1).data()), 0);
    EXPECT_EQ(coex.requestMitigation(Request(17, 1).data()), -1);
}

// A request released while the one that preempted it waits for the baseband stays free when the
// baseband confirms the newer one, and can be stored again.
TEST_F(Coex, ReleasedPreemptedRequestStaysFree) {
    const int32_t low = coex.requestMitigation(Request(17, 1).data());
    const int32_t high = coex.requestMitigation(Request(17, 2).data());
    ASSERT_EQ(coex.current(), &coex.record(high));
    EXPECT_TRUE(coex.releaseMitigation(low));
    EXPECT_EQ(answer(0x62, 1, 0), kSNXSuccess);
    EXPECT_EQ(coex.record(high).state, kCoexActive);
    EXPECT_EQ(coex.record(low).state, kCoexUnallocated);
    EXPECT_EQ(coex.requestMitigation(Request(17, 1).data()), low);
}

TEST_F(Coex, BasebandAnswersAndEvents) {
    EXPECT_EQ(coex.handlePacket(std::array<uint8_t, 3>{0x62, 0, 0}.data(), 3),
              kSNXErrorBadArgument);
    EXPECT_EQ(answer(0x62, 1, 0), kSNXErrorGeneral) << "no current request";
    coex.requestMitigation(Request(17, 1).data());
    answer(0x62, 1, 0);
    baseband.written.clear();
    answer(0x63, 1, 0);  // In the band while active: the baseband forgot; sent again.
    EXPECT_EQ(baseband.written.size(), 1u);
    answer(0x63, 1, 0x85);  // Already active: nothing.
    EXPECT_EQ(baseband.written.size(), 1u);
    // Offline: the request waits, failed, and goes out with the next event in the band.
    baseband.answer = kSNXErrorOffline;
    answer(0x63, 1, 0);
    EXPECT_EQ(coex.current()->state, kCoexInactive);
    EXPECT_TRUE(coex.current()->failed);
    baseband.answer = kSNXSuccess;
    answer(0x63, 1, 0);
    EXPECT_EQ(baseband.written.size(), 3u);
    answer(0x63, 0, 0);  // Out of the band.
    EXPECT_EQ(coex.current()->state, kCoexInactive);
    baseband.answer = 0xe00002ff;
    EXPECT_EQ(answer(0x63, 1, 0), kSNXErrorIO);
}

}  // namespace
