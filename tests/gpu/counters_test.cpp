// Counters and statistics reach the host.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

#include <set>

#include "tests/gpu/fixture.h"

namespace sim::gpu {
namespace {

using namespace raster::abi;

TEST_F(Raster, CounterRecordsFrameEachCountedCommand) {
    host().EnableCounters(0x10908);
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Microseconds(100)});
    host().PushWork(q, host().ComputeStream(4, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    host().DrainCounters();
    std::vector<std::pair<uint32_t, uint64_t>> records;  // Kind, the counter's value.
    const auto& w = host().counterWords;
    for (size_t i = 0; i + 4 < w.size(); i++)
        if ((w[i] >> 48) == 0xFEED) {
            const uint32_t values = (w[i] >> 6) & 0xFF;
            ASSERT_EQ(values, 1u);
            EXPECT_EQ((w[i + 2] >> 32), 4u);  // The command's identifier.
            records.emplace_back(w[i] & 0xF, w[i + 4]);
            i += 4;
        }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].first, 1u);  // Start.
    EXPECT_EQ(records[1].first, 2u);  // End.
    // The counter moved by about the command's 100 µs of 24 MHz ticks between the two.
    EXPECT_NEAR(static_cast<double>(records[1].second), 100 * 24, 200);
}

// The read modes of a register-read entry, around a command of 100 µs.
struct ReadModeCase {
    const char* name;
    uint64_t word;
    bool absolute;   // The value is the register itself, not its increase.
    int64_t select;  // What the select register holds afterwards, -1: never written.
};
class ReadModes : public Raster, public testing::WithParamInterface<ReadModeCase> {};

TEST_P(ReadModes, ReportTheCounterAsTheEntryAsks) {
    const ReadModeCase& c = GetParam();
    host().EnableCounters(c.word);
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Microseconds(100)});
    host().PushWork(q, host().ComputeStream(4, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    host().DrainCounters();
    std::vector<uint64_t> values;
    const auto& w = host().counterWords;
    for (size_t i = 0; i + 4 < w.size(); i++)
        if ((w[i] >> 48) == 0xFEED) {
            values.push_back(w[i + 4]);
            i += 4;
        }
    ASSERT_EQ(values.size(), 2u);
    if (c.absolute) {
        EXPECT_GT(values[0], 0u);
        EXPECT_NEAR(static_cast<double>(values[1] - values[0]), 100 * 24, 200);
    } else {
        EXPECT_NEAR(static_cast<double>(values[1]), 100 * 24, 200);
    }
    if (c.select >= 0)
        EXPECT_EQ(gpu().lastWrite(0x1F108), static_cast<uint64_t>(c.select));
    else
        EXPECT_FALSE(gpu().written(0x1F108));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ReadModes,
    testing::Values(ReadModeCase{"Increase", 0x10908, false, -1},
                    ReadModeCase{"SelectedValue", 1ull << 60 | 0x1F108ull << 24 | 0x10908, true,
                                 257},
                    ReadModeCase{"IncreaseOfASum", 2ull << 60 | 1ull << 24 | 0x10908, false, -1},
                    ReadModeCase{"IncreaseUnderASelectValue",
                                 3ull << 60 | 5ull << 44 | 0x1F108ull << 24 | 0x10908, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A counter list of the given entries in place of EnableCounters' one.
struct ListEntry {
    uint64_t word0 = 0, word1 = 0;
    uint32_t type = 0, prepare = 0;
    uint8_t width = 0, slot = 0;
};
// The entries into the status region's set-up list, from which the counter list is copied.
void PutSetUpList(GpuHost& host, const std::vector<ListEntry>& entries) {
    for (size_t i = 0; i < entries.size(); i++) {
        const ListEntry& e = entries[i];
        uint8_t entry[32] = {};
        std::memcpy(entry, &e.word0, 8);
        std::memcpy(entry + 8, &e.word1, 8);
        std::memcpy(entry + 0x10, &e.type, 4);
        std::memcpy(entry + 0x14, &e.prepare, 4);
        entry[0x19] = e.width;
        entry[0x1A] = e.slot;
        std::memcpy(host.Bytes(host.status() + status::kCounterSetupList + 32 * i, 32), entry, 32);
    }
    host.Put<uint32_t>(host.status() + status::kCounterSetupLength.offset,
                       static_cast<uint32_t>(entries.size()));
}
// With `keepAll`, programming entries count as values too; otherwise programming leaves the
// entries that are not programming ones as values, and the power manager samples into a buffer.
void SetCounterList(GpuHost& host, const std::vector<ListEntry>& entries, bool keepAll = true) {
    host.EnableCounters(0x10908);
    if (!keepAll) {
        host.Put<uint64_t>(host.control() + control::kSamplingBuffer.offset,
                           host.Firmware(host.Allocate(4096)));
        std::vector<uint8_t> settings(40, 0);
        settings[4] = 2;  // Overwrite mode.
        host.Control(kDcSamplingSettings, settings);
    }
    PutSetUpList(host, entries);
    host.Control(kDcCounterList);
    host.Control(kDcCountersProgram);
}

// The values of each counter record the host received, in order.
std::vector<std::vector<uint64_t>> CounterRecords(GpuHost& host) {
    host.DrainCounters();
    std::vector<std::vector<uint64_t>> records;
    const auto& w = host.counterWords;
    for (size_t i = 0; i + 4 <= w.size(); i++)
        if ((w[i] >> 48) == 0xFEED) {
            const size_t m = (w[i] >> 6) & 0xFF;
            records.emplace_back(w.begin() + i + 4, w.begin() + i + 4 + m);
            i += 3 + m;
        }
    return records;
}

// Value entries of types 5 to 8 sum counters over the four banks; a programming entry that names
// a register is sampled too, cut to its width.
TEST_F(Raster, BankSumsAndSampledRegistersFillTheirSlots) {
    gpu().SetBankCounter(0, 0xC054, 1);  // Type 5: every register 0xC054-0xC3FC of every bank.
    gpu().SetBankCounter(3, 0xC3FC, 2);
    gpu().SetBankCounter(1, 0xC200, 4);
    for (uint32_t b = 0; b < 4; b++)
        gpu().SetBankCounter(b, 0xC004, b + 1);  // Type 6: 1 + 2 + 3 + 4.
    gpu().SetBankCounter(0, 0xC000, 5);          // Type 7.
    gpu().SetBankCounter(2, 0xC000, 6);
    gpu().SetBankCounter(2, 0xC01C, 1);  // Type 8: 0xC01C, 0xC020 and 0xC024 only.
    gpu().SetBankCounter(2, 0xC020, 2);
    gpu().SetBankCounter(1, 0xC024, 4);
    gpu().SetBankCounter(1, 0xC028, 8);
    // Programming: 0x33 into 0x1F110 at programming time; sampled: 0x10908, 16 bits, after 257
    // went to 0x1F118.
    const ListEntry programming{
        .word0 = 2 | (0x1F110ull >> 4) << 6 | 0x1F108ull << 24 | 0x10908ull << 44,
        .word1 = 0x33,
        .prepare = 0x1F118,
        .width = 1,
        .slot = 4};
    SetCounterList(host(), {{.type = 5, .slot = 0},
                            {.type = 6, .slot = 1},
                            {.type = 7, .slot = 2},
                            {.type = 8, .slot = 3},
                            programming});
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Milliseconds(3)});  // The counter passes 0x10000 meanwhile.
    host().PushWork(q, host().ComputeStream(4, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(10)));
    EXPECT_EQ(gpu().lastWrite(0x1F110), 0x33u);
    EXPECT_EQ(gpu().lastWrite(0x1F118), 257u);
    const auto records = CounterRecords(host());
    ASSERT_EQ(records.size(), 2u);
    for (const auto& values : records) {
        ASSERT_EQ(values.size(), 5u);
        EXPECT_EQ(values[0], 7u);
        EXPECT_EQ(values[1], 10u);
        EXPECT_EQ(values[2], 11u);
        EXPECT_EQ(values[3], 7u);
        EXPECT_LE(values[4], 0xFFFFu);
    }
    EXPECT_NE(records[0][4], records[1][4]);
}

// Types 0 and 1 report the 3D command whose end is recorded: its two counters' sum shifted left by
// 15, and its count; elsewhere they are 0.
TEST_F(Raster, ARendersEndRecordCarriesItsCounters) {
    SetCounterList(host(), {{.type = 0, .slot = 0}, {.type = 1, .slot = 1}});
    auto& q = host().AddQueue(kType3d, 0);
    const uint64_t record = host().RenderRecord(q, 0x77, false);
    host().Put<uint64_t>(record + render::kCounters, 3);
    host().Put<uint64_t>(record + render::kCounters + 8, 4);
    host().Put<uint32_t>(record + render::kCount, 9);
    host().PushWork(q, host().RenderStream(0x61, record), record);
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(10)));
    // The start carries no value and is not written.
    const auto records = CounterRecords(host());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (std::vector<uint64_t>{7u << 15, 9}));
}

// The value count that programming leaves names the last value entry; one that lands on a
// programming entry means the values overflow into it: the GPU is told and nothing is written.
TEST_F(Raster, AValueCountThatReachesAProgrammingEntryIsAnOverflow) {
    SetCounterList(host(),
                   {{.word0 = 2 | (0x1F110ull >> 4) << 6 | 0x1F108ull << 24, .slot = 1},
                    {.word0 = 1, .word1 = 0x10908, .slot = 0}},
                   false);
    ASSERT_TRUE(
        Until([&] { return Control(control::kCounterValueEntries.offset) == 1; }, Milliseconds(1)));
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(4, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(10)));
    EXPECT_EQ(gpu().lastWrite(0x10B60), 1u);
    EXPECT_TRUE(CounterRecords(host()).empty());
}

// Value entries of types 2 to 4 report a data master's usage over the command: here compute's.
TEST_F(Raster, UsageValuesFollowTheirDataMaster) {
    host().EnableCounters(0x10908);
    // Two value entries instead: TA's usage in slot 0, compute's in slot 1.
    for (const auto& [at, type] : {std::pair{0u, 2u}, std::pair{1u, 4u}}) {
        uint8_t entry[32] = {};
        entry[0x10] = static_cast<uint8_t>(type);
        entry[0x1A] = static_cast<uint8_t>(at);
        std::memcpy(host().Bytes(host().status() + status::kCounterSetupList + 32 * at, 32), entry,
                    32);
    }
    host().Put<uint32_t>(host().status() + status::kCounterSetupLength.offset, 2);
    host().Control(kDcCounterList);
    host().Control(kDcCountersProgram);
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Microseconds(100)});
    host().PushWork(q, host().ComputeStream(4, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    host().DrainCounters();
    std::vector<std::array<uint64_t, 2>> values;
    const auto& w = host().counterWords;
    for (size_t i = 0; i + 5 < w.size(); i++)
        if ((w[i] >> 48) == 0xFEED) {
            ASSERT_EQ((w[i] >> 6) & 0xFF, 2u);
            values.push_back({w[i + 4], w[i + 5]});
            i += 5;
        }
    // At the start nothing has been used yet: a record with no non-zero value is not written.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0][0], 0u);  // No TA work.
    EXPECT_GT(values[0][1], 0u);  // The command's compute usage.
}

TEST_F(Raster, StatisticsReportPowerUpAndBusyTime) {
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Milliseconds(12)});
    host().PushWork(q, host().ComputeStream(4));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(20)));
    rig.RunFor(Microseconds(100));
    bool powerUp = false, busy = false;
    for (const auto& r : host().statistics) {
        powerUp = powerUp || r.kind == kStatPowerUpLatency;
        if (r.kind == kStatBusy) {
            uint32_t compute;
            std::memcpy(&compute, r.fields + (20 - 4),
                        4);  // The compute percentage, at record offset 20.
            busy = busy || compute > 50;
        }
    }
    EXPECT_TRUE(powerUp);
    EXPECT_TRUE(busy);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, AStartWithNothingOfHigherPriorityInFlightSetsTheShares) {
    gpu().Queue(kCompute, {.duration = Milliseconds(2)});
    auto& compute = host().AddQueue(kTypeCompute, 1);
    host().PushWork(compute, host().ComputeStream(0x53));
    host().Submit(compute);
    // Long before the first progress check, its requester has the whole GPU.
    ASSERT_TRUE(Until([&] { return gpu().starts(kCompute) == 1; }, Microseconds(200)));
    rig.RunFor(Microseconds(20));
    const auto& fw = rig.firmware.firmware();
    uint32_t sum = 0;
    for (uint32_t r = 0; r < 5; r++)
        sum += fw.share(r);
    EXPECT_EQ(sum, 32u);
    // The compute requester of the queue's slot selector.
    const int32_t selector =
        host().Get<int32_t>(compute.record + offsetof(sQueueRecord, slotSelector));
    ASSERT_GE(selector, 0);
    EXPECT_EQ(fw.share(2 + static_cast<uint32_t>(selector)), 32u);
}

TEST_F(Raster, SharesFollowTheRequestersWithWork) {
    // TA and compute work at once: the requester that wins gets the whole GPU's share, the shares
    // add up to 32, and the arbitration registers carry them.
    gpu().Queue(kTa, {.duration = Milliseconds(5)});
    gpu().Queue(kCompute, {.duration = Milliseconds(5)});
    auto& ta = host().AddQueue(kTypeTa, 0);
    auto& compute = host().AddQueue(kTypeCompute, 0);
    const uint64_t record = host().TaRecord(2, 64, false);
    host().PushWork(ta, host().TaStream(0x51, record), record);
    host().PushWork(compute, host().ComputeStream(0x52));
    host().Submit(ta);
    host().Submit(compute);
    rig.RunFor(Milliseconds(3));
    const auto& fw = rig.firmware.firmware();
    uint32_t sum = 0;
    for (uint32_t r = 0; r < 5; r++)
        sum += fw.share(r);
    EXPECT_EQ(sum, 32u);
    EXPECT_EQ(fw.share(0), 32u);  // TA: index 0 comes first among requesters with work.
    EXPECT_EQ((gpu().lastWrite(0x10198) >> 2) & 0x3F, 32u);
    EXPECT_NE(gpu().lastWrite(0x10190) & 1, 0u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, CounterSourcesAreSetUpStartedAroundCommandsAndStopped) {
    host().EnableSources();
    ASSERT_TRUE(
        Until([&] { return Status(status::kSamplingActive.offset) == 1; }, Milliseconds(1)));
    // Sources are set up at power-up: let the GPU go idle and power down first.
    ASSERT_TRUE(Until([&] { return !gpu().powered(); }, Milliseconds(10)));
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(0x77, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    // Power-up pointed the source at its buffer, with its limit 16 bytes short of the end.
    const uint64_t base = gpu().lastWrite(0x1F128);
    EXPECT_NE(base, 0u);
    EXPECT_EQ(gpu().lastWrite(0x1F130), base + 4096 - 16);
    EXPECT_EQ(gpu().lastWrite(0x1F204), 0x22u);  // Its configuration words.
    // The counted command started it: the compute phase's command register holds its identifiers,
    // and the RDE was triggered with the word count.
    EXPECT_EQ(gpu().lastWrite(0x108C0), uint64_t{0x77} << 32 | 1);
    EXPECT_EQ(gpu().lastWrite(0x1FA10), 0x0100010001000100ull);  // Count - 1 in bits 8, 24, 40, 56.
    host().Control(kDcSamplerStop);
    ASSERT_TRUE(
        Until([&] { return Status(status::kSamplingActive.offset) == 0; }, Milliseconds(1)));
}

TEST_F(Raster, PeriodicSamplingWritesItsRecordsIntoTheFirstSourceBuffer) {
    host().EnableCounters(0x10908);
    host().EnableSources(true);
    ASSERT_TRUE(
        Until([&] { return Status(status::kSamplingActive.offset) == 1; }, Milliseconds(1)));
    ASSERT_TRUE(Until([&] { return !gpu().powered(); }, Milliseconds(10)));
    const uint64_t descriptor =
        host().Get<uint64_t>(host().status() + status::kSourceBuffers.offset) & kAddressMask;
    const auto before = host().Get<sSourceBuffer>(descriptor);
    auto& q = host().AddQueue(kTypeCompute, 0);
    gpu().Queue(kCompute, {.duration = Milliseconds(2)});
    host().PushWork(q, host().ComputeStream(0x78, 1, true));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    const auto after = host().Get<sSourceBuffer>(descriptor);
    ASSERT_GT(after.end, before.address);
    // Whole periodic records (phase 3, identifiers all ones), one after another from the start.
    const uint64_t base = before.address & kAddressMask;
    uint32_t records = 0;
    for (uint64_t at = 0; at < after.end - before.address; records++) {
        const uint64_t head = host().Get<uint64_t>(base + at);
        ASSERT_EQ(head >> 48, 0xFEEDu) << at;
        EXPECT_EQ((head >> 14) & 3, 3u);
        EXPECT_EQ(head & 0xF, 0u);
        at += 8 * (4 + ((head >> 6) & 0xFF));
    }
    EXPECT_GE(records, 1u);
    // Nothing of it went to the counter ring.
    host().DrainCounters();
    for (const uint64_t w : host().counterWords)
        if ((w >> 48) == 0xFEED)
            EXPECT_NE((w >> 14) & 3, 3u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, PerCoreCaptureRecordsEveryCore) {
    host().EnableCounters(0x10908);
    std::vector<uint8_t> settings(40, 0);
    settings[4] = 1;  // Per-core capture.
    host().Control(kDcSamplingSettings, settings);
    auto& q = host().AddQueue(kTypeCompute, 0);
    // A signal to the sampler (mask bit 5), then ordinary compute work.
    host().PushWork(q, host().Stream({GVFSKUCommandTypeSignal | 0x20u << 26}));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    rig.RunFor(Microseconds(100));
    host().DrainCounters();
    const auto& w = host().counterWords;
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0] & ~(0xFFull << 6), 0xFEEDFFFFFFFFC003ull);
    // The header holds the record's size in bytes in eight bits: the four shader pipes' blocks of
    // eight words and three words ahead of them.
    EXPECT_EQ((w[0] >> 6) & 0xFF, ((3u + 8 * 4) * 8) & 0xFF);
    ASSERT_GE(w.size(), 3u + 8 * 4);
    EXPECT_EQ(w[3], 0xC0DE0000u);  // Core 0's presence word.
    EXPECT_EQ(w[3 + 8], 0xC0DE0001u);
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

TEST_F(Raster, ArbitrationTogglesAndStoredPatterns) {
    host().Put<uint32_t>(host().status() + 0x08, 1);  // Toggle at every progress check,
    host().Put<uint32_t>(host().status() + 0x0C, 1);  // in the field at bit 14 of 0x10918.
    host().Put<uint32_t>(host().status() + status::kOverrideMode.offset, 1);  // And a pattern
    host().Put<uint32_t>(host().status() + status::kOverrideValue.offset,
                         2);  // every second check.
    // The host's own groups: TA in 0, 3D in 1, the first compute requester in 2, the other two
    // in 3.
    host().Put<uint32_t>(host().status() + 0x48, 1);
    host().Put<uint32_t>(host().status() + 0x50, 0 | 1 << 2 | 2 << 4 | 3 << 6 | 3 << 8);
    host().Control(kDcSettingsChanged);
    gpu().Queue(kCompute, {.duration = Milliseconds(6)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    std::set<uint64_t> fields, shown;
    ASSERT_TRUE(Until(
        [&] {
            fields.insert((gpu().lastWrite(0x10918) >> 14) & 3);
            shown.insert(host().Get<uint32_t>(host().classBlock(kType3d) + classblock::kToggle[0]));
            return host().Stamp(q) == 256;
        },
        Milliseconds(10)));
    EXPECT_TRUE(fields.count(0) && fields.count(1));  // It went back and forth,
    EXPECT_TRUE(shown.count(0) && shown.count(1));    // and the host saw it.
    static constexpr uint16_t kPatterns[10][5] = {
        {12, 12, 12, 12, 12}, {4, 8, 12, 16, 20}, {16, 12, 8, 4, 20}, {4, 8, 12, 20, 16},
        {16, 12, 8, 20, 4},   {20, 12, 16, 8, 4}, {20, 12, 16, 4, 8}, {4, 10, 20, 16, 10},
        {4, 4, 8, 36, 8},     {4, 2, 30, 12, 12},
    };
    // The pattern's weights share out the chosen group: requester 4 first, then the others, each
    // of what is left.
    const auto& fw = rig.firmware.firmware();
    const uint32_t p = fw.weightPattern(), g = fw.weightPatternGroup();
    const uint64_t registers[5] = {0x10198, 0x101A0, 0x101A8, 0x10938, 0x10930};
    auto low = [&](uint32_t r) { return gpu().lastWrite(registers[r]) & 0xFF; };
    if (g < 3) {
        EXPECT_EQ(low(g), g | 32u << 2);
    } else {
        const uint32_t w3 = kPatterns[p][3], w4 = kPatterns[p][4];
        EXPECT_EQ(low(4), 3 | (w4 * 32 / (w3 + w4)) << 2);
        EXPECT_EQ(low(3), 3 | 32u << 2);
    }
}

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// Status word 0x8A40 asks at power-up for the counter hardware, and its bits name the arbitration
// fields that each progress check overrides: both happen, and neither without the word.
class FieldOverrides : public Raster, public testing::WithParamInterface<uint32_t> {};

TEST_P(FieldOverrides, SetUpTheCountersAtPowerUpAndOverrideTheirFields) {
    const uint32_t overrides = GetParam();
    host().Put<uint32_t>(host().status() + status::kFieldOverrides.offset, overrides);
    host().Put<uint8_t>(host().status() + status::kFieldValues, 0x55);     // Field 0,
    host().Put<uint32_t>(host().status() + status::kFieldBit8.offset, 1);  // with bit 8.
    // One programming entry in the counter list: 0x1A700 gets value 0x30 at power-up.
    const uint64_t entry = host().control() + control::kCounterList;
    host().Put<uint64_t>(entry, 2 | uint64_t{0x1A700 >> 4} << 6 | uint64_t{0x1A708} << 24);
    host().Put<uint64_t>(entry + 8, 0x30);
    host().Put<uint32_t>(host().control() + control::kCounterListLength.offset, 1);
    gpu().Queue(kCompute, {.duration = Microseconds(2500)});
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    const bool on = overrides != 0;
    EXPECT_EQ(gpu().written(0x10B58), on);  // No periodic sampling.
    EXPECT_EQ(gpu().lastWrite(0x1A700), on ? 0x30u : 0u);
    const uint64_t fixed = 0x101000100010007ull | 0x10001000300ull;
    EXPECT_EQ(gpu().lastWrite(0x17140), on ? (fixed & ~0x3FFull) | 0x155 : fixed);
}

INSTANTIATE_TEST_SUITE_P(Word, FieldOverrides, testing::Values(0u, 1u));

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// The counter list and the counter sources set the counter hardware up alike at power-up: each
// programming entry has its prepare register written with 256, its select register with the
// select value and the further select registers with 4, and its value put in under its mask. The
// sources' set-up is always for per-core capture, and marks the GPU's sampling as in use.
class CounterSetUp : public Raster, public testing::WithParamInterface<bool> {};

TEST_P(CounterSetUp, ProgramsTheListsEntriesAndTheControlRegister) {
    const bool sources = GetParam();
    const ListEntry entry{.word0 = 2 | (0x1A700ull >> 4) << 6 | 0x1A800ull << 24,
                          .word1 = 0x30,
                          .type = 5,
                          .prepare = 0x1A880,
                          .width = 3};
    if (sources) {
        host().EnableSources();
        ASSERT_TRUE(
            Until([&] { return Status(status::kSamplingActive.offset) == 1; }, Milliseconds(1)));
        PutSetUpList(host(), {entry});
    } else {
        SetCounterList(host(), {entry});
    }
    ASSERT_TRUE(Until([&] { return !gpu().powered(); }, Milliseconds(10)));
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(0x79));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
    EXPECT_EQ(gpu().lastWrite(0x1A880), 256u);
    EXPECT_EQ(gpu().lastWrite(0x1A800), 5u);
    EXPECT_EQ(gpu().lastWrite(0x1A808), 4u);
    EXPECT_EQ(gpu().lastWrite(0x1A810), 4u);
    EXPECT_FALSE(gpu().written(0x1A818));
    EXPECT_EQ(gpu().lastWrite(0x1A700), 0x30u);
    EXPECT_EQ(gpu().lastWrite(0x11300) & 5, sources ? 1u : 0u);
    EXPECT_EQ(gpu().lastWrite(0x108A8), sources ? 0xFEEDCBA987654321ull : 0u);
}

INSTANTIATE_TEST_SUITE_P(Paths, CounterSetUp, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sources" : "CounterList"; });

}  // namespace
}  // namespace sim::gpu

namespace sim::gpu {
namespace {

// A sampler pause waits for the sampler's answer to its stop request, and a recovery that has
// quiesced the sampler waits for the pausing thread: whatever the order of the two, the quiesced
// sampler answers the stop, and answers it once. The rows drive the sampler's walks in the orders
// the two meet in: the stop kept in a walk that a quiesce cut short, and the stop after the
// quiesce.
TEST_F(Raster, AQuiescedSamplerAnswersAStopRequestOnce) {
    namespace ev = ::raster::ev;
    using ::raster::Semaphore;
    using ::raster::Thread;
    auto& fw = rig.firmware.firmware();
    auto& port = fw.port();
    const auto walk = [&](uint32_t bits) { fw.Dispatch(Thread::kSampler, bits); };
    const auto taken = [&] { walk(fw.Take(Thread::kSampler)); };
    const struct {
        const char* order;
        std::function<void()> meet;
    } rows[] = {
        {"the recovery resumes the sampler, a pause asks for its stop and the next recovery "
         "quiesces it while it serves the resume",
         [&] {
             fw.Raise(Thread::kSampler, ev::kSamplerQuiesce);
             walk(ev::kSamplerResume | ev::kSamplerStop);
             taken();
         }},
        {"a pause asks a quiesced sampler for its stop", [&] { walk(ev::kSamplerStop); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.order);
        fw.Raise(Thread::kSampler, ev::kSamplerQuiesce);
        taken();
        while (port.Try(Semaphore::kAckSampler)) {
        }
        ASSERT_FALSE(port.Try(Semaphore::kSamplerStopped));
        row.meet();
        EXPECT_TRUE(port.Try(Semaphore::kSamplerStopped)) << "the stop is answered";
        // The resume replays what arrived meanwhile, but not the stop already answered: an answer
        // left standing would let the next pause go on before the sampler stops.
        fw.Raise(Thread::kSampler, ev::kSamplerResume);
        for (int walks = 0; walks < 4 && fw.Pending(Thread::kSampler); walks++)
            taken();
        EXPECT_FALSE(port.Try(Semaphore::kSamplerStopped)) << "the stop is answered once";
        while (port.Try(Semaphore::kAckSampler)) {
        }
    }
    // The firmware runs on: new work retires.
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
}

// The recovery may quiesce the sampler between its take of the word and its answer to a stop
// request: the answer leaves the quiesce for the next walk, which acknowledges it.
TEST_F(Raster, AQuiesceRaisedWhileTheSamplerStopsIsAcknowledged) {
    namespace ev = ::raster::ev;
    using ::raster::Semaphore;
    using ::raster::Thread;
    auto& fw = rig.firmware.firmware();
    auto& port = fw.port();
    while (port.Try(Semaphore::kAckSampler)) {
    }
    fw.Raise(Thread::kSampler, ev::kSamplerQuiesce | ev::kSample);
    fw.Dispatch(Thread::kSampler, ev::kSamplerStop);
    EXPECT_TRUE(port.Try(Semaphore::kSamplerStopped)) << "the stop is answered";
    const uint32_t left = fw.Take(Thread::kSampler);
    EXPECT_EQ(left, ev::kSamplerQuiesce) << "only the quiesce is kept";
    fw.Dispatch(Thread::kSampler, left);
    EXPECT_TRUE(port.Try(Semaphore::kAckSampler)) << "the quiesce is acknowledged";
    fw.Dispatch(Thread::kSampler, ev::kSamplerResume);
    EXPECT_TRUE(port.Try(Semaphore::kAckSampler)) << "the resume is acknowledged";
    // The firmware runs on: new work retires.
    auto& q = host().AddQueue(kTypeCompute, 0);
    host().PushWork(q, host().ComputeStream(1));
    host().Submit(q);
    ASSERT_TRUE(Until([&] { return host().Stamp(q) == 256; }, Milliseconds(5)));
}

}  // namespace
}  // namespace sim::gpu
