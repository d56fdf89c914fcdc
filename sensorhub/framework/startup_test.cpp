// The service bring-up on a table of its own: the numbering of ids, and which records are
// initialised, probed, started, made public, told that the system is ready and announced.

#include <gtest/gtest.h>

#include <vector>

#include "kit/kernel/heap.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/Startup.h"

namespace {

SNXServiceRecord Row(const char* name, uint32_t flags = 0, uint32_t id = kSNXUnassignedId) {
    // No handler: every message succeeds at once.
    return {name, flags, nullptr, nullptr, kSNXDefaultPriority, 0, id, 0};
}

// A disabled row neither takes an id nor uses one up, and a row that has its id keeps it without
// using one up either.
TEST(ServiceBringUp, IdsGoToEnabledRowsWithoutOne) {
    SNXServiceRecord table[] = {
        Row("first"), Row("absent", kSNXRecordDisabled), Row("second"), Row("given", 0, 0x20000000),
        Row("third"),
    };
    SNX_set_service_table(table);
    SNX_init_services();
    EXPECT_EQ(table[0].id, kSNXFirstId);
    EXPECT_EQ(table[1].id, kSNXUnassignedId);
    EXPECT_EQ(table[2].id, kSNXFirstId + 1);
    EXPECT_EQ(table[3].id, 0x20000000u);
    EXPECT_EQ(table[4].id, kSNXFirstId + 2);
    SNX_set_service_table({});
}

// A service that answers each bring-up message as told and remembers what it was sent.
struct Fake {
    SNXStatus init = kSNXSuccess;
    uint32_t probedPriority = kSNXDefaultPriority;  // What its probe leaves in the priority.
    std::vector<uint32_t> messages;
};

void FakeHandler(SNXService* object, SNXArg, SNXArg b, SNXArg, SNXArg, SNXMessageContext* context,
                 SNXArg) {
    auto* fake = reinterpret_cast<Fake*>(object);
    fake->messages.push_back(context->message);
    SNXStatus status = kSNXSuccess;
    if (context->message == kMsgInit)
        status = fake->init;
    if (context->message == kMsgProbe)
        *reinterpret_cast<uint32_t*>(b) = fake->probedPriority;
    context->completion(context->argument, context, status, nullptr, 0);
}

SNXServiceRecord Serving(const char* name, Fake& fake, uint32_t flags = 0) {
    return {name,
            flags,
            FakeHandler,
            reinterpret_cast<SNXService*>(&fake),
            kSNXDefaultPriority,
            0,
            kSNXUnassignedId,
            0};
}

// Of two records of one name the one whose probe leaves the higher priority is started, with
// equal priorities both are; a record whose init fails hears nothing more; a hidden one is public
// and told that the system is ready, but not announced.
TEST(ServiceBringUp, SameNamesFailuresAndHiddenServices) {
    alignas(16) static std::byte pool[0x4000];
    static const bool pooled = PLX_heap_add_pool(pool, sizeof pool) == PLX_OK;
    ASSERT_TRUE(pooled);
    Fake low, high, equalA, equalB, broken, hidden;
    low.probedPriority = 90;
    high.probedPriority = 200;
    broken.init = kSNXErrorGeneral;
    SNXServiceRecord table[] = {
        Serving("compass", low),   Serving("compass", high),
        Serving("pair", equalA),   Serving("pair", equalB),
        Serving("broken", broken), Serving("bmi", hidden, kSNXRecordHidden),
    };
    SNX_set_service_table(table);
    SNX_init_services();
    SNX_probe_services();
    SNX_start_services();
    SNX_system_ready();
    SNX_announce_services();

    const std::vector<uint32_t> all = {kMsgInit, kMsgProbe, kMsgStart, kMsgSystemReady,
                                       kMsgAnnounce};
    EXPECT_EQ(low.messages, (std::vector<uint32_t>{kMsgInit, kMsgProbe}));
    EXPECT_TRUE(table[0].flags & kSNXRecordDisabled);
    EXPECT_EQ(high.messages, all);
    EXPECT_EQ(equalA.messages, all);
    EXPECT_EQ(equalB.messages, all);
    EXPECT_EQ(broken.messages, (std::vector<uint32_t>{kMsgInit}));
    EXPECT_EQ(hidden.messages,
              (std::vector<uint32_t>{kMsgInit, kMsgProbe, kMsgStart, kMsgSystemReady}));
    std::vector<const SNXServiceRecord*> published(SNX_public_services().begin(),
                                                   SNX_public_services().end());
    EXPECT_EQ(published,
              (std::vector<const SNXServiceRecord*>{&table[1], &table[2], &table[3], &table[5]}));
    for (const SNXServiceRecord* r : published)
        EXPECT_TRUE(r->flags & kSNXRecordStarted) << r->name;
    EXPECT_EQ(table[1].priority, 200u);
    SNX_set_service_table({});
    SNX_start_services();  // An empty public table again: this one goes out of scope.
}

}  // namespace
