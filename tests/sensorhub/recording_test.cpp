// Motion recordings from the host's side: the accelerometer recorded at the host's rate arrives
// as chunk reports of the motion service, and the impact trigger answers its commands with state
// reports; commands of a wrong length are refused with the protocol's error.

#include <cstring>

#include "sensorhub/abi/motion.h"
#include "tests/sensorhub/vigil_fixture.h"

namespace vigil_tests {
namespace {

constexpr uint32_t kQva = 0x26;
constexpr uint32_t kQvaId = 0x10000016;

std::vector<Report> QvaReports(sim::host::sensorhub::VigilHost& host, uint8_t type) {
    std::vector<Report> out;
    for (const Report& r : host.ReportsOf(kQva, kCodeDataNotification))
        if (!r.payload.empty() && r.payload[0] == type)
            out.push_back(r);
    return out;
}

TEST_P(Vigil, RecordingAndImpactTriggerAnswerTheHost) {
    Start();
    ASSERT_TRUE(BootUp());
    std::vector<uint8_t> rates(13, 0);
    rates[0] = 18;
    const int32_t accel = 100;
    std::memcpy(&rates[1], &accel, 4);
    EXPECT_EQ(
        Ask(kQva, kQvaId, kQVMessageCommand, std::vector<uint8_t>(rates.begin(), rates.end() - 1))
            ->status,
        0xe00002c7u);  // one byte short
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, rates)->status, 0u);
    std::vector<uint8_t> enable(200, 0);
    enable[0] = 0x41;
    enable[1] = 2;  // sub-command 2: enable
    EXPECT_EQ(Ask(kQva, kQvaId, kQVMessageCommand, enable)->status, 0u);
    ASSERT_TRUE(RunFor(Seconds(6)));
    host->Drain(kQva);

    const auto chunks = QvaReports(*host, 25);
    ASSERT_FALSE(chunks.empty()) << LogText();
    uint32_t sequence = 0;
    size_t bytes = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const auto& p = chunks[i].payload;
        ASSERT_EQ(p.size(), 218u);
        EXPECT_EQ(p[16], 1);  // the accelerometer stream
        uint16_t count;
        std::memcpy(&count, p.data() + 6, 2);
        EXPECT_GE(count, 1u);
        EXPECT_LE(count, 200u);
        bytes += count;
        if (p[1] == 0)
            std::memcpy(&sequence, p.data() + 2, 4);
        if (p[17] == 1) {
            EXPECT_GE(bytes, 982u);  // a block goes out once nearly full
            EXPECT_LE(bytes, 1000u);
            bytes = 0;
        }
    }
    EXPECT_GE(sequence, 1u);

    const auto states = QvaReports(*host, 0x33);
    ASSERT_EQ(states.size(), 1u) << LogText();
    ASSERT_EQ(states[0].payload.size(), 210u);
    EXPECT_EQ(states[0].payload[1], 0);  // a state report
    uint32_t state;
    std::memcpy(&state, states[0].payload.data() + 2, 4);
    EXPECT_EQ(state, 1u);  // enabled
}

}  // namespace
}  // namespace vigil_tests
