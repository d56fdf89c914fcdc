// Event channels, listeners, watchers, histories and the module list.

#include <gtest/gtest.h>

#include <vector>

#include "sensorhub/motion/QVModule.h"

namespace {

uint32_t nothing(void*) {
    return 0;
}

TEST(QVEventChannel, ListenersKeepTheLastPayloadAndWakeOnlyWhenSignalled) {
    QVEventChannel channel;
    QVMailboxListener<4> idle(&channel), woken(&channel);
    idle.setCallback(nothing, nullptr);
    woken.setCallback(nothing, nullptr);
    woken.enablePassive();
    const uint32_t a = 0x11223344;
    QV_publish(&channel, &a);
    EXPECT_EQ(idle.read<uint32_t>(), a);  // Linked, never enabled: still overwritten.
    EXPECT_FALSE(idle.event.pending());
    EXPECT_EQ(woken.read<uint32_t>(), a);
    EXPECT_TRUE(woken.event.pending());
    EXPECT_FALSE(woken.isActive());
    // The most recently linked listener is first, and enabling keeps its place.
    EXPECT_EQ(channel.listeners, &woken);
    woken.enable();
    EXPECT_EQ(channel.listeners, &woken);
    EXPECT_TRUE(woken.isActive());
}

TEST(QVEventChannel, AValueNarrowerThanTheMailboxIsReadAlone) {
    // Reading copies the value's own bytes; copying the whole mailbox overruns it.
    QVEventChannel channel;
    QVMailboxListener<64> wide(&channel);
    wide.setCallback(nothing, nullptr);
    const uint8_t record[64] = {0x2a, 0, 0, 0, 0xff};
    QV_publish(&channel, record);
    EXPECT_EQ(wide.read<uint8_t>(), 0x2a);
    EXPECT_EQ(wide.read<uint32_t>(), 0x2au);
}

TEST(QVEventChannel, WatchersAreToldOfEveryFlagChange) {
    QVEventChannel channel;
    QVSignalListener a(&channel), b(&channel);
    QVEventWatcher watcher(&channel);
    watcher.setCallback(nothing, nullptr);
    a.setCallback(nothing, nullptr);
    b.setCallback(nothing, nullptr);
    a.enable();
    b.enablePassive();
    EXPECT_TRUE(watcher.event.pending());
    EXPECT_EQ(watcher.countActive(), 1u);
    watcher.event.clearPending();
    a.enable();  // No change of bits: told all the same.
    EXPECT_TRUE(watcher.event.pending());
    a.disable();
    EXPECT_EQ(watcher.countActive(), 0u);
}

TEST(QVSampleHistory, AReaderThatFellBehindResumesAtTheOldest) {
    QVEventChannel channel;
    QVSampleHistory<uint32_t, 4> history(&channel);
    QVHistoryReader reader;
    uint32_t out[2];
    EXPECT_FALSE(reader.read(history, out));
    for (uint32_t i = 0; i < 10; ++i)
        history.push(i);
    ASSERT_TRUE(reader.read(history, out, 2));
    EXPECT_EQ(out[0], 6u);  // 0 to 5 were lost.
    EXPECT_EQ(out[1], 7u);
    EXPECT_EQ(reader.position, 8u);
    ASSERT_TRUE(reader.read(history, out, 2));
    EXPECT_EQ(out[0], 8u);
    EXPECT_FALSE(reader.read(history, out, 1));
    history.push(10);
    ASSERT_TRUE(reader.read(history, out, 1));
    EXPECT_EQ(out[0], 10u);
}

class Recorder final : public QVModule {
public:
    explicit Recorder(std::vector<int>* order, int id) : order_(order), id_(id) {}
    void attach(RunLoop*, QVSNXService*) override { order_->push_back(id_); }

private:
    std::vector<int>* order_;
    int id_;
};

TEST(QVModule, TheLastLinkedIsAttachedFirst) {
    std::vector<int> order;
    Recorder first(&order, 1), second(&order, 2);
    QVModule* saved = gQVModules;
    gQVModules = nullptr;
    QV_link_module(&first);
    QV_link_module(&second);
    for (QVModule* m = gQVModules; m; m = m->next)
        m->attach(nullptr, nullptr);
    gQVModules = saved;
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
