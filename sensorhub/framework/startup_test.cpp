// The service bring-up's numbering: ids go, in table order, to the enabled records that have none.

#include <gtest/gtest.h>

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

}  // namespace
