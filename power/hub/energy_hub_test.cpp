#include "power/hub/energy_hub.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "kit/abi/statreport.h"
#include "power/abi/messages.h"
#include "power/testing/fake_port_test_support.h"

namespace warden {
namespace {

using namespace abi;

class HeapMapper : public HubMapper {
public:
    std::map<void*, uint64_t> mapped;  // Handle: bytes.
    void* Map(uint64_t, uint64_t bytes, void** handle) override {
        void* memory = std::calloc(1, bytes);
        mapped[memory] = bytes;
        *handle = memory;
        return memory;
    }
    void Unmap(void* handle) override {
        mapped.erase(handle);
        std::free(handle);
    }
    ~HeapMapper() override {
        for (auto& [memory, bytes] : mapped)
            std::free(memory);
    }
};

struct HubBench {
    testing::RecordingPort port;
    testing::RecordingRegistry registry;
    HeapMapper mapper;
    EnergyHub hub{port, mapper, nullptr, &registry};
    sHubWindow window{};
    std::vector<std::pair<uint32_t, bool>> switched;  // Node, on.

    HubBench() {
        HubNodeRecord battery{.switchable = true, .period_us = 10000};
        battery.switch_callback = [](void* self, bool on, uint32_t node, uint32_t) {
            static_cast<HubBench*>(self)->switched.push_back({node, on});
        };
        battery.argument = this;
        hub.SetNode(kNodeBat, battery);
        hub.SetNode(kNodeBuck, {.sub_channels = 0b101, .period_us = 8000});
        hub.SetNode(kNodeDcs, {.period_us = 1000, .starts_masked = true});
        hub.Build(&window, 0x23BC1C000, 0, false);
    }
};

TEST(EnergyHub, ChannelsFollowNodesAndSubChannels) {
    HubBench b;
    ASSERT_EQ(b.hub.channel_count(), 4u);
    EXPECT_STREQ(b.window.names[0], "BAT");
    EXPECT_STREQ(b.window.names[1], "BUCK0");
    EXPECT_STREQ(b.window.names[2], "BUCK2");
    EXPECT_STREQ(b.window.names[3], "DCS");
    EXPECT_EQ(b.window.periods[2], 8000u);
    EXPECT_EQ(b.hub.Channel(kNodeBuck, 2), 2);
    EXPECT_EQ(b.hub.Channel(kNodeBuck, 1), -1);
    EXPECT_EQ(b.window.host_mask, 1u << 3) << "the DCS channel starts masked";
}

TEST(EnergyHub, BookingAddsToTheTotalAndItsCounterChannel) {
    HubBench b;
    b.hub.Record(kNodeBuck, 2, 1234, 5'000'000, 700, 0, 0, 0);
    b.hub.Record(kNodeBuck, 2, 2345, 2'500'000, 700, 0, 0, 0);
    b.hub.Record(kNodeBuck, 1, 2345, 999, 1, 0, 0, 0);  // No such sub-channel.
    b.hub.Record(kNodePcpu, 0, 2345, 999, 1, 0, 0, 0);  // No record.
    EXPECT_EQ(b.window.totals[2], 7'500'000u);
    EXPECT_EQ(b.window.times[2], 2345u);
    EXPECT_EQ(b.window.totals[0] + b.window.totals[1] + b.window.totals[3], 0u);
    auto& channel = b.registry.channels.at(PLX_statreport_pack("ECNTER02"));
    EXPECT_EQ(channel.group, "Energy Counters");
    EXPECT_EQ(channel.read(channel.argument), 7u) << "millijoules";
}

TEST(EnergyHub, OnlySwitchableChannelsAreCountedAndMasked) {
    HubBench b;
    EXPECT_EQ(b.hub.ehub_switch_channels(true, 0b1111), 0b0001u);
    EXPECT_EQ(b.hub.ehub_switch_channels(true, 0b0001), 0b0001u);
    EXPECT_EQ(b.hub.references(0), 2u);
    EXPECT_EQ(b.switched, (std::vector<std::pair<uint32_t, bool>>{{kNodeBat, true}}));
    b.hub.ehub_switch_channels(false, 1);
    b.hub.ehub_switch_channels(false, 1);
    EXPECT_EQ(b.switched.back(), (std::pair<uint32_t, bool>{kNodeBat, false}));

    // The property masks switch off; bits of channels that cannot switch are left out.
    EXPECT_EQ(b.hub.PropertySet(0, 0b0111), 0b1001u);
    EXPECT_EQ(b.hub.PropertySet(0, 0b0000), 0b1000u);
    EXPECT_EQ(b.hub.PropertyGet(1), kNoValue);
}

// The property holds the first 32 channels: setting it leaves the others as they are.
TEST(EnergyHub, ThePropertyLeavesChannelsBeyondItsBitsAlone) {
    testing::RecordingPort port;
    HeapMapper mapper;
    EnergyHub hub{port, mapper, nullptr, nullptr};
    uint32_t calls = 0;
    hub.SetNode(kNodeSoc, {.sub_channels = 0xFFFFFFFF});
    HubNodeRecord dcs{.switchable = true, .starts_masked = true};
    dcs.switch_callback = [](void* count, bool, uint32_t, uint32_t) {
        ++*static_cast<uint32_t*>(count);
    };
    dcs.argument = &calls;
    hub.SetNode(kNodeDcs, dcs);
    sHubWindow window{};
    hub.Build(&window, 0, 0, false);
    ASSERT_EQ(hub.Channel(kNodeDcs, 0), 32);
    hub.PropertySet(0, 0);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(hub.references(32), 0u);
    EXPECT_EQ(hub.property_mask(), uint64_t{1} << 32);
}

TEST(EnergyHub, RingsTakeRecordsAndWrapAtTheirCapacity) {
    HubBench b;
    const uint64_t page = 0x12345;
    const uint64_t attach =
        Message(kTypeEnergyHub, kHubRingAttach,
                kHubRingChannel.put(2) | kHubRingPage.put(page) | kHubRingCapacity.put(3));
    EXPECT_EQ(b.hub.HostMessage(attach),
              Message(kTypeEnergyHub, kHubRingAttachReply, kPayload.get(attach)));
    EXPECT_EQ(b.hub.rings(2), 1u);
    for (uint32_t i = 1; i <= 4; ++i)
        b.hub.Record(kNodeBuck, 2, 100 * i, 10, i, 0, 0, 0);
    const uint64_t detach =
        Message(kTypeEnergyHub, kHubRingDetach, kHubRingChannel.put(2) | kHubRingPage.put(page));
    EXPECT_EQ(b.hub.HostMessage(detach),
              Message(kTypeEnergyHub, kHubRingDetachReply, kPayload.get(detach) | 0));
    EXPECT_TRUE(b.mapper.mapped.empty());
    // Detaching again finds nothing: the request comes back as it was.
    EXPECT_EQ(b.hub.HostMessage(detach),
              Message(kTypeEnergyHub, kHubRingDetachReply, kPayload.get(detach)));
}

TEST(EnergyHub, RingsWithoutRoomOrBeyondTheChannelsAreRefused) {
    HubBench b;
    auto attach = [&](uint32_t channel, uint32_t capacity) {
        return b.hub.HostMessage(Message(
            kTypeEnergyHub, kHubRingAttach,
            kHubRingChannel.put(channel) | kHubRingPage.put(7) | kHubRingCapacity.put(capacity)));
    };
    EXPECT_EQ(kSubType.get(attach(2, 0)), kHubRingAttachReply);
    EXPECT_EQ(kSubType.get(attach(9, 16)), kHubRingAttachReply);
    EXPECT_EQ(b.hub.rings(2), 0u);
    for (int i = 0; i < 5; ++i)
        attach(0, 16);
    EXPECT_EQ(b.hub.rings(0), 4u);
    EXPECT_EQ(b.hub.references(0), 4u) << "the fifth attach switched nothing";
    EXPECT_EQ(b.hub.HostMessage(Message(kTypeEnergyHub, 9, 77)), Message(kTypeEnergyHub, 9, 77));
}

}  // namespace
}  // namespace warden
