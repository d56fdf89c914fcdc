/*
 * Drives HostEndpoint through Handle with raw message words and checks the replies, the log and
 * the bytes left in the shared window. A fake client lends its own buffer as the window, a
 * recording port collects what is sent, and Counting supplies properties with predictable values.
 * Most cases call Init first, because property sets and table lookups need a mapped window.
 */
#include "power/endpoint/host_endpoint.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "power/testing/fake_port_test_support.h"

namespace warden {
namespace {

using namespace abi;

// Hands out the same zeroed buffer for whatever address is asked, so tests can read and alter the
// window directly. The two counters show how often the initialisation steps ran.
class Client : public EndpointClient {
public:
    alignas(4096) uint8_t window[kWindowSize] = {};
    int setups = 0, readies = 0;
    uint8_t* MapWindow(uint64_t) override { return window; }
    uint64_t SetUp(uint8_t*) override {
        ++setups;
        // Comes back in the low bits of the initialisation reply, as 0x0002000000001234.
        return 0x1234;
    }
    void Ready() override { ++readies; }
    uint64_t EnergyHubMessage(uint64_t m) override { return m; }
    uint64_t TelemetryMessage(uint64_t) override { return 0; }
    uint64_t SamplerMessage(uint64_t) override { return 0; }
    uint64_t ExternalMessage(uint64_t) override { return 0; }
};

// A provider whose keys are 0..n-1, valued key * 10, with odd keys above 100 having no value.
struct Counting {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> values;
    explicit Counting(uint32_t n) : keys(n), values(n) {
        for (uint32_t k = 0; k < n; ++k) {
            keys[k] = k;
            // The condition groups as (k > 100 && k % 2), so 101 and 103 have no value while 99
            // gives 990.
            values[k] = k > 100 && k % 2 ? kNoValue : k * 10;
        }
    }
    // The provider refers to this object and its keys vector, so the Counting must stay alive and
    // in place while the endpoint uses it.
    PropertyProvider Provider(const char* name) {
        return {name,
                kProviderPM,
                keys,
                this,
                [](void*, uint32_t key, char* out, size_t size) {
                    return uint32_t(std::snprintf(out, size, "key-%u", key));
                },
                [](void* self, uint32_t key) { return static_cast<Counting*>(self)->values[key]; },
                [](void* self, uint32_t key, uint32_t value) {
                    // Values above 1000 are refused. Otherwise the assignment itself yields the
                    // accepted value.
                    return value > 1000 ? kNoValue
                                        : static_cast<Counting*>(self)->values[key] = value;
                }};
    }
};

struct EndpointBench {
    // The port and client come before the endpoint, which is built with references to both.
    testing::RecordingPort port;
    Client client;
    HostEndpoint endpoint{port, client};
    const sPropertyTable& table() const {
        return *reinterpret_cast<const sPropertyTable*>(client.window + kPropertyTableOffset);
    }
    uint64_t Init() {
        endpoint.Handle(Message(kTypeControl, kControlInit, 0x80004000));
        // TakeSent also empties the record, so each check sees only the messages sent since the
        // last one.
        return port.sent.empty() ? 0 : port.TakeSent().back();
    }
};

TEST(HostEndpoint, InitialisationPublishesAndAnswersOnce) {
    EndpointBench b;
    Counting small(3);
    b.endpoint.pm_register_provider(small.Provider("PM"));
    EXPECT_EQ(b.Init(), 0x0002000000001234u);
    EXPECT_EQ(b.client.readies, 1);
    EXPECT_STREQ(b.table().providers[0].name, "PM");
    EXPECT_EQ(b.table().providers[0].count, 3u);
    EXPECT_EQ(b.table().entries[2].value, 20u);
    EXPECT_STREQ(b.table().entries[2].name, "key-2");

    // This time the answer takes the other path: Control returns it and Handle sends it.
    EXPECT_EQ(b.Init(), 0x0002000000001234u);
    EXPECT_EQ(b.client.setups, 1) << "a second initialisation only gets the answer again";
}

TEST(HostEndpoint, UnalignedWindowIsNotTaken) {
    EndpointBench b;
    // Lies 0x10 past the address that Init uses, which is enough to break the alignment.
    b.endpoint.Handle(Message(kTypeControl, kControlInit, 0x80004010));
    EXPECT_TRUE(b.port.sent.empty());
    EXPECT_FALSE(b.endpoint.initialised());
    ASSERT_EQ(b.port.logs.size(), 1u);
}

TEST(HostEndpoint, PingAndUnknownSubTypes) {
    EndpointBench b;
    b.endpoint.Handle(0x0005000000000000);
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{0x0006000000000000}));
    // Control has no case for sub-types 7 and 15, so it returns 0 and nothing is sent.
    b.endpoint.Handle(0x0007000000000000);
    b.endpoint.Handle(0x000F000000000000);
    EXPECT_TRUE(b.port.sent.empty());
}

TEST(HostEndpoint, TableKeepsTo112EntriesAndSkipsKeysWithoutValue) {
    EndpointBench b;
    Counting first(150), second(4);
    b.endpoint.pm_register_provider(first.Provider("PM"));
    b.endpoint.pm_register_provider(second.Provider("EHUB"));
    // Two providers are in already, so these three make five attempts, and the last finds the list
    // full.
    for (int i = 0; i < 3; ++i)
        b.endpoint.pm_register_provider(second.Provider("MORE"));
    EXPECT_EQ(b.endpoint.provider_count(), 4u);
    b.Init();
    // Keys 0-100 and the even ones above: 101 + 24 candidates, of which 112 fit.
    EXPECT_EQ(b.table().providers[0].count, 112u);
    // Key 101 has no value, so entry 101 goes to key 102, and the last entry, 111, holds key 122.
    EXPECT_EQ(b.table().entries[101].key, 102u);
    EXPECT_EQ(b.table().providers[1].first, 112u);
    EXPECT_EQ(b.table().providers[1].count, 0u);
}

TEST(HostEndpoint, PropertySetUsesThePublishedKeyNotTheWindows) {
    EndpointBench b;
    Counting first(5), second(5);
    b.endpoint.pm_register_provider(first.Provider("PM"));
    b.endpoint.pm_register_provider(second.Provider("PMON"));
    b.Init();
    auto& table = *reinterpret_cast<sPropertyTable*>(b.client.window + kPropertyTableOffset);
    // The first provider fills entries 0 to 4, so entry 6 is key 1 of the second. Had the window's
    // 3 been trusted, values[3] would change from 30.
    table.entries[6].key = 3;  // The host scribbles over the entry's key.
    b.endpoint.Handle(
        Message(kTypeControl, kControlPropertySet, kPropertyIndex.put(6) | kPropertyValue.put(77)));
    // Sub-type 4, index 6 and 0x4D, which is 77.
    EXPECT_EQ(b.port.TakeSent(), (std::vector<uint64_t>{0x000400060000004D}));
    EXPECT_EQ(second.values[1], 77u);
    EXPECT_EQ(second.values[3], 30u);
    EXPECT_EQ(table.entries[6].key, 1u);
    EXPECT_EQ(table.entries[6].value, 77u);

    // Refused values and unknown indices answer all ones and change nothing.
    for (uint32_t index : {6u, 10u, 200u}) {
        // Index 6 exists, but 5000 is over the provider's limit. Index 10 is the first past the
        // ten published entries.
        b.endpoint.Handle(Message(kTypeControl, kControlPropertySet,
                                  kPropertyIndex.put(index) | kPropertyValue.put(5000)));
        EXPECT_EQ(kPropertyValue.get(b.port.TakeSent().back()), kNoValue);
    }
    EXPECT_EQ(table.entries[6].value, 77u);
}

TEST(HostEndpoint, AddressTranslation) {
    EndpointBench b;
    b.Init();
    auto* table = reinterpret_cast<uint64_t*>(b.client.window + kTranslationTableOffset);
    // The top byte 0x85 is the marker bit plus index 5.
    table[5] = 0x23B000000;
    EXPECT_EQ(b.endpoint.TranslateAddress(0x1234, true), 0x1234u);
    EXPECT_EQ(b.endpoint.TranslateAddress(0x8500000000000010, true), 0x23B000000u);
    // Entry 6 was never written and the buffer starts zeroed, hence 0.
    EXPECT_EQ(b.endpoint.TranslateAddress(0x8600000000000010, true), 0u) << "unmapped: left alone";
    EXPECT_EQ(b.endpoint.TranslateAddress(0x8500000000000010, false), 0x0000000000000010u);
}

TEST(HostEndpoint, ReadinessBits) {
    // The call is static and needs no endpoint or window.
    EXPECT_EQ(HostEndpoint::ReadyMessage(2, true, true, false, 0x11), 0x0000000000008942u);
}

}  // namespace
}  // namespace warden
