// The engine client's callbacks and destinations, groups of jobs, and the server's connections.

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"

#include <gtest/gtest.h>

#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;

// Adds to the bench the server by its own type and a callback that counts its calls.
class Client : public EngineBench {
protected:
    CIspEngineServerFennel& Server() {
        return *static_cast<CIspEngineServerFennel*>(CIspEngineServer::pGlobalInstance);
    }
    // The user pointer is the counter, so registrations that share it add up in one number.
    static int Count(void* n, uint32_t, uint32_t, uint32_t, uint32_t) {
        ++*static_cast<int*>(n);
        return 1;
    }
};

TEST_F(Client, CallbacksRunWhileTheirSourceIsUnmasked) {
    CIspEngineClientFennel client("client", nullptr, 0, false);
    int calls = 0;
    uint32_t keys[16];
    // A source takes sixteen callbacks; key 0 is the refusal.
    for (uint32_t& key : keys) {
        key = client.InterruptRegister(68, &Count, &calls);
        EXPECT_NE(key, 0u);
    }
    EXPECT_EQ(client.InterruptRegister(68, &Count, &calls), 0u) << "a seventeenth";
    // Freeing one of the sixteen places must let a new callback in.
    client.InterruptUnregister(keys[3]);
    keys[3] = client.InterruptRegister(68, &Count, &calls);
    EXPECT_NE(keys[3], 0u);
    CIspEngineClient::ISRCallbackWithSource(&client, 68, 1, 0, 0);
    EXPECT_EQ(calls, 0) << "masked";
    // Two Unmask calls against one Mask leave the source open, which a plain on/off flag would
    // not.
    client.Unmask(68);
    client.Unmask(68);
    client.Mask(68);
    CIspEngineClient::ISRCallbackWithSource(&client, 68, 1, 0, 0);
    EXPECT_EQ(calls, 16);
    for (uint32_t key : keys) {
        client.InterruptUnregister(key);
    }
}

TEST_F(Client, DestinationsFlagTheirSectionsAndClearingKeepsTheDefaults) {
    CIspEngineClientFennel client("client", nullptr, 0, false);
    const uint32_t request = CIspEngineClientFennel::RequestGet();
    auto& info = CIspEngineClientFennel::pReqInfo[request];
    // Sets bits 0 and 28, which clearing removes, and bits 1 and 29-31, which it keeps, so the
    // later check for 0xE0000002 shows which survive.
    info.destinationA[22] = 0xF0000003;
    client.DataDestinationConfig(22, 568, request);
    // Sections 53 to 56 belong to destination 568; 27 is there from the source's defaults.
    for (uint32_t s : {53u, 54u, 55u, 56u, 27u}) {
        EXPECT_EQ(info.sectionFlags[22][s], 1u) << s;
    }
    client.DataDestinationConfig(22, 16, request);
    // Masked with 0x29, because 568 has set bit 33 - 25 = 8 in the same word.
    EXPECT_EQ(info.destinationB[22] & 0x29, 0x29u) << "destination bits 25, 28 and 30";
    EXPECT_EQ(info.destinationA[22] & 1, 0u);
    client.DataDestinationConfig(22, 0, request);
    EXPECT_EQ(info.sectionFlags[22][53], 0u);
    EXPECT_EQ(info.sectionFlags[22][27], 1u) << "the source's own section";
    EXPECT_EQ(info.destinationA[22], 0xE0000002u) << "bits 1-3 and 29-31 stay";
    EXPECT_EQ(info.sectionFlags[12][0] + info.sectionFlags[13][0], 0u);
    CIspEngineClientFennel::RequestReturn(request);
}

TEST_F(Client, AGroupOfThreeJobsCarriesItsMembersAndGivesItsIndexBack) {
    Requester r("client");
    const uint32_t sources[] = {14, 15, 16};
    uint32_t requests[3], managers[3], tags[3] = {10, 11, 12};
    for (uint32_t i = 0; i < 3; i++) {
        requests[i] = CIspEngineClientFennel::RequestGet();
        // Without a slot the jobs run with no logical DMAs, so the group alone is tested.
        managers[i] = CIspEngineClientFennel::kNoManager;
    }
    ASSERT_EQ(r.client().SourceGoGroup(sources, requests, managers, tags, 3, 0), 0);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(r.WaitCompletion());
    }
    EXPECT_EQ(isp->jobs().size(), 3u);
    // The callback runs before the loop frees the group index, so a completion can be seen while
    // the index is still taken.
    Wait(1);
    // The last member gave the group's index back: all eight are free again.
    uint32_t ids[8];
    // Had the index been kept, one of these eight calls would fail.
    for (uint32_t& id : ids) {
        id = Server().AllocateGroupId(3, 0);
        EXPECT_NE(id, kIspNoGroup);
    }
    EXPECT_EQ(Server().AllocateGroupId(3, 0), kIspNoGroup) << "eight groups at most";
    for (uint32_t id : ids) {
        EXPECT_EQ(IspGroupCount(id), 3u);
        Server().FreeGroupId(IspGroupIndex(id));
    }
    for (uint32_t request : requests) {
        CIspEngineClientFennel::RequestReturn(request);
    }
}

TEST_F(Client, TheServerHasTwentyConnections) {
    std::vector<int> open;
    // Opens connections until the server answers with a negative number.
    for (int n; (n = Server().CreateUserConnection(nullptr, nullptr, nullptr)) >= 0;) {
        open.push_back(n);
    }
    EXPECT_EQ(open.size(), 20u);
    // Running out must not be final: one connection given back makes room for one more.
    Server().DeleteUserConnection(open.back());
    EXPECT_GE(Server().CreateUserConnection(nullptr, nullptr, nullptr), 0);
    for (int n : open) {
        Server().DeleteUserConnection(n);
    }
}

}  // namespace
