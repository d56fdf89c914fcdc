// The property store: bucket chains, pool growth past the inline capacity, and the checked
// copies that host requests go through.

#include "sensorhub/audio/framework/AudioPropertyTable.h"

#include <gtest/gtest.h>
#include <sanitizer/allocator_interface.h>

#include <cstring>

TEST(AudioPropertyTable, CollidingIdsKeepTheirOrderAndGrowthComesInBlocksOfTen) {
    TovraVGLAudioFixedPropertyTable<15> table;
    table[17].set(170);
    table[0].set(1);
    EXPECT_EQ(table.find(0)->u32(), 1u);
    EXPECT_EQ(table.find(17)->u32(), 170u);
    EXPECT_EQ(table.longestChain(), 2u);
    for (uint32_t id = 100; id < 113; ++id)
        table[id];
    EXPECT_EQ(table.freeDescriptors(), 0u);
    PropertyDescriptor* sixteenth = &table[200];
    EXPECT_EQ(table.freeDescriptors(), 9u);
    // Descriptors never move: the pointer still finds the same property after more growth.
    for (uint32_t id = 201; id < 215; ++id)
        table[id];
    EXPECT_EQ(table.find(200), sixteenth);
    EXPECT_EQ(table.propertyCount(), 30u);
    EXPECT_EQ(table.find(999), nullptr);
}

// The heap blocks a table grew by go with the table: after one that grew by four blocks, the heap
// holds what it held before. (A first table grows before the count, so that the log's own first
// allocations are not counted.)
TEST(AudioPropertyTable, ATableThatGrewGivesItsBlocksBackWhenItGoes) {
    const auto grow = [] {
        TovraVGLAudioFixedPropertyTable<7> table;
        for (uint32_t id = 0; id < 40; ++id)
            table[id];
        return table.propertyCount();
    };
    ASSERT_EQ(grow(), 40u);
    const size_t before = __sanitizer_get_current_allocated_bytes();
    ASSERT_EQ(grow(), 40u);
    EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), before);
}

TEST(AudioPropertyTable, CheckedCopiesRefuseWhatDoesNotFit) {
    TovraVGLAudioFixedPropertyTable<7> table;
    char storage[6] = "01.07";
    PropertyDescriptor& data = table[103];
    data.setData(storage, sizeof storage, PropertyDescriptor::kReadWrite);
    PropertyDescriptor& plain = table[1];
    plain.set(0x11223344);
    char out[8] = {};
    const struct {
        PropertyDescriptor* d;
        uint64_t room;
        PropertyDescriptor::Result result;
        uint64_t size;
    } kReads[] = {
        {&plain, 3, PropertyDescriptor::kRefused, 3},
        {&plain, 8, PropertyDescriptor::kSuccess, 4},
        {&data, 5, PropertyDescriptor::kSizeMismatch, 0},
        {&data, 6, PropertyDescriptor::kSuccess, 6},
    };
    for (const auto& c : kReads) {
        uint64_t room = c.room;
        EXPECT_EQ(c.d->GetPropertyData(out, &room), c.result) << c.d->id << " " << c.room;
        EXPECT_EQ(room, c.size) << c.d->id << " " << c.room;
    }
    // The stored length follows the last write: after 4 bytes, 6 no longer fit.
    EXPECT_EQ(data.SetPropertyData("abcd", 4), PropertyDescriptor::kSuccess);
    EXPECT_EQ(data.SetPropertyData("abcdef", 6), PropertyDescriptor::kSizeMismatch);
    uint64_t room = sizeof out;
    EXPECT_EQ(data.GetPropertyData(out, &room), PropertyDescriptor::kSuccess);
    EXPECT_EQ(room, 4u);
    EXPECT_EQ(plain.SetPropertyData("abc", 3), PropertyDescriptor::kSizeMismatch);

    PropertyDescriptor& fixed = table[104];
    fixed.setData(storage, 6, PropertyDescriptor::kReadOnly);
    EXPECT_EQ(fixed.SetPropertyData("zzzzzz", 6), PropertyDescriptor::kRefused);
    room = sizeof out;
    EXPECT_EQ(fixed.GetPropertyData(out, &room), PropertyDescriptor::kSuccess);
    EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
}

TEST(AudioPropertyTable, ListenerRecordsComeOnlyFromAnAllocator) {
    struct Pool final : PropertyListenerAllocator {
        PropertyListener records[2]{};
        int used = 0;
        PropertyListener* allocateListener() override {
            return used < 2 ? &records[used++] : nullptr;
        }
    } pool;
    TovraVGLAudioFixedPropertyTable<11> with(&pool);
    TovraVGLAudioFixedPropertyTable<11> without;
    EXPECT_EQ(without.allocateListener(), nullptr);
    EXPECT_NE(with.allocateListener(), nullptr);
    EXPECT_NE(with.allocateListener(), nullptr);
    EXPECT_EQ(with.allocateListener(), nullptr);
}

TEST(AudioPropertyTableDeath, DataOf64KiBStops) {
    TovraVGLAudioFixedPropertyTable<7> table;
    static char big[1];
    EXPECT_DEATH(table[5].setData(big, 65536, PropertyDescriptor::kReadWrite), "");
    table[6].setData(big, 65535, PropertyDescriptor::kReadWrite);
    EXPECT_EQ(table[6].size, 65535);
}
