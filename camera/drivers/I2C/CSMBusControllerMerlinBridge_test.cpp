#include "camera/drivers/I2C/CSMBusControllerMerlinBridge.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "camera/drivers/I2C/CSpmiController.h"
#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/merlin.h"
#include "sim/devices/camera/spmi_controller.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

using sim::camera::I2cBus;
using sim::camera::I2cRegisterDevice;
using sim::camera::MerlinBridge;

constexpr uint64_t kConfig = 0x2'3010'0000;
constexpr uint64_t kBase = 0x2'3010'4000;
constexpr unsigned kLine = 29;
constexpr uint16_t kSensor = 0x10;
constexpr uint16_t kAbsent = 0x36;
constexpr uint8_t kSib = 2;

class TestBoard final : public CSMBusBoardInfo {
public:
    uint32_t SmbReferenceClockGet() override { return 24'000'000; }
    bool SMBSetupGet(size_t, sSMBSetupRegs* registers) override {
        *registers = {400'000, 0, 0, 0};
        return true;
    }
    uint32_t PlatformIdGet() override { return 175; }
    uint32_t PlatformClockGet() override { return 0; }
    CSpmiController* SpmiInstanceGet(size_t bus) override { return bus == 0 ? spmi : nullptr; }
    CSpmiController* spmi = nullptr;
};

// Bridge 2 of a Merlin chip on SPMI bus 0, with a sensor on its bus.
class BridgeTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kConfig, 0x1000, config);
        bus.Map(kBase, sim::camera::SpmiController::kSize, model);
        model.interrupt().Watch([this](bool high) { lines[kLine].Set(high); });
        running.Set(true);
        chip = std::make_unique<sim::camera::Merlin>(
            clock, model, running, sim::camera::Merlin::Config{.revision = Revision()},
            std::array<I2cBus*, 4>{nullptr, nullptr, &wire, nullptr});
        wire.Attach(kSensor, sensor);
        sensor[0x0016] = 0xAB;
        sensor[0x0017] = 0xCD;
        board.spmi = new CSpmiControllerFennel("Spmi0", root(), kConfig, kBase, kLine);
        Sleep(20);
        if (IsB0())
            smb = new CSMBusControllerMerlinBridgeB0("Smb6", root(), kSib, 0);
        else
            smb = new CSMBusControllerMerlinBridge("Smb6", root(), kSib, 0);
        Sleep(5);  // The task resets the bridge.
        smb->SetSMBRegisters(kSib, false);
        Lane(MerlinBridge::kLow).clear();
    }
    void TearDown() override {
        delete smb;
        delete board.spmi;
        BoardBench::TearDown();
    }
    virtual uint8_t Revision() const { return sim::camera::Merlin::kRevisionB0; }
    bool IsB0() const { return Revision() == sim::camera::Merlin::kRevisionB0; }
    std::vector<uint8_t>& Lane(MerlinBridge::Priority priority) {
        return chip->bridge(kSib)->commands(priority);
    }
    int ReadRegister(uint16_t reg, uint8_t* data, size_t length, int priority = 0) {
        const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        return smb->ReadWithPriority(kSensor, address, 2, data, length, priority,
                                     CIOController::kWaitForever);
    }
    void ExpectWorkingRead() {
        uint8_t data[2] = {};
        EXPECT_EQ(ReadRegister(0x0016, data, 2), SMB_OK);
        EXPECT_EQ(data[0], 0xAB);
        EXPECT_EQ(data[1], 0xCD);
    }
    // The bytes the chip holds in a command FIFO, the command on the wire among them.
    uint8_t Held(MerlinBridge::Priority priority) {
        return chip->bridge(kSib)->Read(priority == MerlinBridge::kLow ? 0x11 : 0x12);
    }
    // Stops the chip's bridge from executing commands, as a bus held busy would.
    void PauseBridge() { chip->bridge(kSib)->Write(0x00, 3, false); }
    // Sends a read of the sensor's 0x0300, which holds 0x5A 0xA5, on the LP FIFO.
    void ReadAsync0300(uint8_t (&into)[2], SemaphoreId done = 0) {
        sensor[0x0300] = 0x5A;
        sensor[0x0301] = 0xA5;
        const uint8_t address[] = {0x03, 0x00};
        ASSERT_EQ(smb->ReadAsync(kSensor, address, 2, into, 2, done, 0), SMB_OK);
    }
    // Stages ten bytes for 0x0200 on the LP FIFO: the header, sub-address and first data bytes go
    // in one FIFO write, the rest in a second.
    void EnqueueTenByteWrite() {
        ASSERT_EQ(smb->EnqueueWrite(kSensor, kTenByteSub, 2, kTenBytes.data(), kTenBytes.size(), 0),
                  SMB_OK);
    }
    // Sends the staged batch with the SPMI queue refusing everything after its first request for
    // 5 ms, so that the ten-byte write's second part fails.
    int TriggerCutShort(SemaphoreId done = 0) {
        model.FullAfter(1, sim::Milliseconds(5));
        return smb->Trigger(false, I2C_UPDATE_IMMEDIATE, done);
    }
    // Holds the clock low under a write of 0x77 to 0x0600 on the HP FIFO: the bridge stays busy,
    // and nothing of either FIFO runs, until the clock is let go.
    void HoldTheWireUnderAnHpWrite() {
        wire.stuck().Set(true);
        ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0600, 2, 0x77, 1, 1), SMB_OK);
        ASSERT_EQ(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, 0), SMB_OK);
    }
    static constexpr uint8_t kTenByteSub[] = {0x02, 0x00};
    static constexpr std::array<uint8_t, 10> kTenBytes{0x11, 0x22, 0x33, 0x44, 0x55,
                                                       0x66, 0x77, 0x88, 0x99, 0xAA};

    TestBoard board;
    sim::RegisterFile config{"spmi-config"};
    sim::camera::SpmiController model{"spmi0", clock};
    sim::Line running{"merlin-running"};
    I2cBus wire{clock};
    I2cRegisterDevice sensor{2};
    std::unique_ptr<sim::camera::Merlin> chip;
    CSMBusControllerMerlinBridge* smb = nullptr;
};

class BridgeA0Test : public BridgeTest {
protected:
    uint8_t Revision() const override { return sim::camera::Merlin::kRevisionA0; }
};

TEST_F(BridgeTest, ReadsAndWritesGoThroughTheChosenFifo) {
    uint8_t data[2] = {};
    ASSERT_EQ(ReadRegister(0x0016, data, 2), SMB_OK);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);
    // Id 1 in bits 2-7: the register address without a completion, the read with one.
    EXPECT_EQ(Lane(MerlinBridge::kLow),
              (std::vector<uint8_t>{0x06, 0x02, 0x20, 0x00, 0x16, 0x07, 0x02, 0x21}));

    // Priority 1 takes the high-priority FIFO; any other value the ordinary one.
    EXPECT_EQ(smb->Write(kSensor, uint16_t{0x0300}, uint16_t{0x1234}, 1), SMB_OK);
    EXPECT_EQ(Lane(MerlinBridge::kHigh),
              (std::vector<uint8_t>{0x07, 0x04, 0x20, 0x03, 0x00, 0x12, 0x34}));
    EXPECT_EQ(sensor[0x0300], 0x12);
    EXPECT_EQ(sensor[0x0301], 0x34);
    Lane(MerlinBridge::kLow).clear();
    EXPECT_EQ(ReadRegister(0x0016, data, 2, 7), SMB_OK);
    EXPECT_EQ(Lane(MerlinBridge::kLow).size(), 8u);

    // Without a register address a read is three bytes: header, count, address | 1.
    Lane(MerlinBridge::kLow).clear();
    EXPECT_EQ(smb->Read(kSensor, nullptr, 0, data, 1, CIOController::kWaitForever), SMB_OK);
    EXPECT_EQ(Lane(MerlinBridge::kLow), (std::vector<uint8_t>{0x0F, 0x01, 0x21}));
}

TEST_F(BridgeA0Test, FirstRevisionCarriesTheIdInTheTopFourBits) {
    ExpectWorkingRead();
    EXPECT_EQ(Lane(MerlinBridge::kLow),
              (std::vector<uint8_t>{0x12, 0x02, 0x20, 0x00, 0x16, 0x13, 0x02, 0x21}));
}

TEST_F(BridgeTest, AnAbsentDeviceFailsAtOnceAndTheNextRequestWorks) {
    const uint8_t address[] = {0x01, 0x00};
    const uint8_t value = 1;
    const uint32_t errors = smb->ErrorCountGet();
    EXPECT_EQ(smb->Write(kAbsent, address, 2, &value, 1, CIOController::kWaitForever), SMB_FAILED);
    uint8_t data[2] = {};
    EXPECT_EQ(smb->Read(kAbsent, address, 2, data, 2, CIOController::kWaitForever), SMB_FAILED);
    EXPECT_EQ(smb->ErrorCountGet(), errors + 2);
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
    ExpectWorkingRead();
}

TEST_F(BridgeTest, BatchesThatCanNeverFitAreRefusedAndNothingStays) {
    // Ten HP writes of four bytes: 70 FIFO bytes, more than the 64 the HP FIFO holds.
    const uint8_t data[4] = {1, 2, 3, 4};
    for (uint8_t i = 0; i < 10; i++) {
        const uint8_t address[] = {0x04, i};
        ASSERT_EQ(smb->EnqueueWrite(kSensor, address, 0, data, 4, 1), SMB_OK);
    }
    EXPECT_EQ(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, 0), SMB_FAILED);
    EXPECT_TRUE(Lane(MerlinBridge::kHigh).empty());
    ExpectWorkingRead();
}

TEST_F(BridgeTest, ABatchGoesOutInOneTriggerWithOneCompletion) {
    CSemaphore done;
    for (uint8_t i = 0; i < 4; i++)
        ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0400u + i, 2, 0xA0u + i, 1, 0), SMB_OK);
    ASSERT_EQ(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, done.Id()), SMB_OK);
    EXPECT_EQ(done.Wait(20), 0);
    for (uint8_t i = 0; i < 4; i++)
        EXPECT_EQ(sensor[static_cast<uint16_t>(0x0400 + i)], 0xA0 + i);
    // Ids 1-4: the third asks for a completion to keep them coming, and the last for the caller.
    const std::vector<uint8_t>& lane = Lane(MerlinBridge::kLow);
    ASSERT_EQ(lane.size(), 24u);
    EXPECT_EQ(lane[0] & 1, 0);
    EXPECT_EQ(lane[12] & 1, 1);
    EXPECT_EQ(lane[18] & 1, 1);
    // A batch whose margin is too short is dropped whole.
    smb->RegisterVBlankMargin([](void*, eDeviceI2CUpdateType) { return 10u; }, nullptr);
    ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0500, 2, 0x55, 1, 0), SMB_OK);
    EXPECT_EQ(smb->Trigger(true, I2C_UPDATE_EXPOSURE, 0), SMB_NO_TIME);
    EXPECT_EQ(sensor[0x0500], 0);
}

// A time-out flushes the priority's requests: their waiters learn of it, and the next attempt
// goes out afresh.
TEST_F(BridgeTest, ATimeOutFlushesAndTellsEveryWaiter) {
    PauseBridge();
    CSemaphore asyncDone;
    uint8_t asyncData[2] = {};
    const uint8_t address[] = {0x00, 0x16};
    ASSERT_EQ(smb->ReadAsync(kSensor, address, 2, asyncData, 2, asyncDone.Id(), 0), SMB_OK);
    const uint32_t errors = smb->ErrorCountGet();
    const uint8_t value = 7;
    const uint8_t reg[] = {0x02, 0x00};
    // The flush restarts the bridge, so the second attempt lands.
    EXPECT_EQ(smb->Write(kSensor, reg, 2, &value, 1, 5), SMB_OK);
    EXPECT_EQ(sensor[0x0200], 7);
    EXPECT_EQ(asyncDone.Wait(kfx::os::kNoWait), 0);
    EXPECT_EQ(asyncData[0], 0);  // Its data never came.
    EXPECT_GT(smb->ErrorCountGet(), errors);
}

// Waits that end before the chip is done: neither the late NACK of a flushed command nor the bytes
// of a flushed read may fail, wipe or feed a later request that reuses its id.
TEST_F(BridgeTest, ALateNackOfAFlushedCommandLeavesLaterRequestsAlone) {
    sensor[0x0300] = 0x5A;
    sensor[0x0301] = 0xA5;
    for (uint16_t i = 0; i < 128; i++)
        sensor[static_cast<uint16_t>(0x0800 + i)] = static_cast<uint8_t>(i * 7 + 1);
    chip->bridge(kSib)->SetMessageLatency(sim::Milliseconds(2));
    // 128 bytes take about 3 ms on the wire, past a one-tick wait.
    std::array<uint8_t, 128> block{};
    EXPECT_NE(smb->Read(kAbsent, nullptr, 0, block.data(), block.size(), 1), SMB_OK);
    // The last attempt's reply comes back while this long read, with the same id, is on the wire.
    const auto expectBlock = [&] {
        block.fill(0);
        ASSERT_EQ(ReadRegister(0x0800, block.data(), block.size()), SMB_OK);
        for (size_t i = 0; i < block.size(); i++)
            ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7 + 1)) << "byte " << i;
    };
    expectBlock();
    // A read that outlasts its wait still lands in the read FIFO; no later read may take its
    // bytes for its own.
    const uint8_t sub[] = {0x08, 0x00};
    EXPECT_NE(smb->Read(kSensor, sub, 2, block.data(), block.size(), 1), SMB_OK);
    expectBlock();
    for (int i = 0; i < 8; i++) {
        const uint16_t reg = i % 2 ? 0x0300 : 0x0016;
        uint8_t data[2] = {};
        ASSERT_EQ(ReadRegister(reg, data, 2), SMB_OK) << "read " << i;
        EXPECT_EQ(data[0], i % 2 ? 0x5A : 0xAB) << "read " << i;
        EXPECT_EQ(data[1], i % 2 ? 0xA5 : 0xCD) << "read " << i;
    }
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
}

// A write that outlasts its wait still runs and raises its completion late; the next write takes
// the same id, and is done only once it has run itself.
TEST_F(BridgeTest, ALateCompletionOfAFlushedWriteDoesNotCompleteTheNextOne) {
    chip->bridge(kSib)->SetMessageLatency(sim::Milliseconds(2));
    const uint8_t sub[] = {0x08, 0x00};
    std::array<uint8_t, 128> first{}, second{};
    for (size_t i = 0; i < first.size(); i++) {
        first[i] = static_cast<uint8_t>(i + 1);
        second[i] = static_cast<uint8_t>(0xFF - i);
    }
    // About 3 ms on the wire, past a one-tick wait: every attempt times out.
    EXPECT_NE(smb->Write(kSensor, sub, 2, first.data(), first.size(), 1), SMB_OK);
    ASSERT_EQ(
        smb->Write(kSensor, sub, 2, second.data(), second.size(), CIOController::kWaitForever),
        SMB_OK);
    for (uint16_t i = 0; i < second.size(); i++)
        ASSERT_EQ(sensor[static_cast<uint16_t>(0x0800 + i)], second[i]) << "byte " << i;
    ExpectWorkingRead();
}

// A read that no one waits for still takes its own bytes, so that each read after it gets its own.
TEST_F(BridgeTest, EveryReadTakesItsOwnBytesWithOrWithoutASemaphore) {
    uint8_t unwatched[2] = {};
    ReadAsync0300(unwatched);
    ExpectWorkingRead();
    EXPECT_EQ(unwatched[0], 0x5A);
    EXPECT_EQ(unwatched[1], 0xA5);
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
}

// A device that holds the clock low keeps a read on the wire past every wait: the read gives up
// within its attempts, and the bytes that it brings once the clock is free are nobody's.
TEST_F(BridgeTest, AFlushThatFindsTheBridgeBusyIsFinishedBeforeTheNextRequest) {
    sensor[0x0300] = 0x5A;
    sensor[0x0301] = 0xA5;
    wire.stuck().Set(true);
    uint8_t data[2] = {};
    const sim::Time start = clock.now();
    EXPECT_NE(smb->Read(kSensor, nullptr, 0, data, 2, 2), SMB_OK);
    EXPECT_LT(clock.now() - start, sim::Milliseconds(100));
    wire.stuck().Set(false);
    Sleep(5);  // The held read ends and its bytes land in the read FIFO.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(ReadRegister(0x0300, data, 2), SMB_OK) << "read " << i;
        EXPECT_EQ(data[0], 0x5A) << "read " << i;
        EXPECT_EQ(data[1], 0xA5) << "read " << i;
    }
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
}

// A flush pauses the bridge, skips the command FIFO's command and runs the bridge again. With the
// bridge idle it also empties the read FIFO, so that a flushed read's bytes are not taken for the
// next read's; with the bridge still busy, that waits until it is idle.
TEST_F(BridgeTest, AFlushPausesSkipsEmptiesTheReadFifoOnceIdleAndRunsAgain) {
    using Writes = std::vector<std::pair<uint8_t, uint8_t>>;
    auto& writes = chip->bridge(kSib)->registerWrites();
    sensor[0x0300] = 0x5A;
    sensor[0x0301] = 0xA5;
    // Paused, the bridge holds the write in its FIFO and is idle.
    PauseBridge();
    writes.clear();
    const uint8_t value = 7;
    const uint8_t reg[] = {0x02, 0x00};
    EXPECT_EQ(smb->Write(kSensor, reg, 2, &value, 1, 5), SMB_OK);
    EXPECT_EQ(writes, (Writes{{0x00, 3}, {0x17, 0x1D}, {0x17, 0x2D}, {0x00, 1}}));
    // A device holding the clock keeps a read on the wire past every attempt.
    sensor[0x0201] = 0xC1;
    sensor[0x0202] = 0xC2;
    wire.stuck().Set(true);
    writes.clear();
    uint8_t data[2] = {};
    EXPECT_NE(smb->Read(kSensor, nullptr, 0, data, 2, 2), SMB_OK);
    EXPECT_EQ(writes, (Writes{{0x00, 3}, {0x17, 0x1D}, {0x00, 1}}));
    // While it holds the bridge nothing more is sent: the held read's bytes would land in the read
    // FIFO ahead of the next read's, which would take them for its own.
    const size_t sent = Lane(MerlinBridge::kLow).size();
    uint8_t early[2] = {};
    const uint8_t sub[] = {0x03, 0x00};
    EXPECT_NE(smb->ReadAsync(kSensor, sub, 2, early, 2, 0, 0), SMB_OK);
    EXPECT_EQ(Lane(MerlinBridge::kLow).size(), sent);
    wire.stuck().Set(false);
    Sleep(5);  // The held read ends and its bytes land in the read FIFO.
    EXPECT_TRUE((early[0] == 0 && early[1] == 0) || (early[0] == 0x5A && early[1] == 0xA5))
        << "another read's bytes " << int{early[0]} << " " << int{early[1]};
    writes.clear();
    ASSERT_EQ(ReadRegister(0x0300, data, 2), SMB_OK);
    EXPECT_EQ(writes, (Writes{{0x17, 0x1D}, {0x17, 0x2D}}));
    EXPECT_EQ(data[0], 0x5A);
    EXPECT_EQ(data[1], 0xA5);
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
}

// The SPMI queue stays full while a write's data goes into the command FIFO: the chip holds the
// command's first part alone. The next attempt goes out on a flushed FIFO, and the bus sees the
// write once, whole, and nothing else.
TEST_F(BridgeTest, ACommandFifoWriteThatFailsHalfwayIsFlushedBeforeItsRetry) {
    const uint8_t sub[] = {0x02, 0x00};
    const std::array<uint8_t, 10> data{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    // The header, sub-address and first data bytes take one SPMI request; the rest another,
    // which finds the queue full through all its passes.
    model.FullAfter(1, sim::Milliseconds(6));
    wire.ClearLog();
    ASSERT_EQ(smb->Write(kSensor, sub, 2, data.data(), data.size(), CIOController::kWaitForever),
              SMB_OK);
    std::vector<uint8_t> expected(sub, sub + 2);
    expected.insert(expected.end(), data.begin(), data.end());
    ASSERT_EQ(wire.log().size(), 1u);
    EXPECT_EQ(wire.log()[0].address, kSensor);
    EXPECT_FALSE(wire.log()[0].read);
    EXPECT_EQ(wire.log()[0].bytes, expected);
    for (size_t i = 0; i < data.size(); i++)
        EXPECT_EQ(sensor[static_cast<uint16_t>(0x0200 + i)], data[i]) << "byte " << i;
    ExpectWorkingRead();
}

// The same in a batch: the data of its first write is refused, and the queue has room again for
// the next write, whose seven bytes would complete that command. Nothing of the batch goes out
// behind it, and the next batch goes out on a flushed FIFO.
TEST_F(BridgeTest, ABatchWhoseFifoWriteFailsSendsNothingBehindIt) {
    EnqueueTenByteWrite();
    ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0400, 2, 0x5AA5, 2, 0), SMB_OK);
    CSemaphore first;
    wire.ClearLog();
    EXPECT_NE(TriggerCutShort(first.Id()), SMB_OK);

    CSemaphore second;
    ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0500, 2, 0xC3, 1, 0), SMB_OK);
    ASSERT_EQ(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, second.Id()), SMB_OK);
    EXPECT_EQ(second.Wait(20), 0);
    EXPECT_EQ(sensor[0x0500], 0xC3);
    // The bus saw the second batch's write alone, whole.
    ASSERT_EQ(wire.log().size(), 1u);
    EXPECT_EQ(wire.log()[0].bytes, (std::vector<uint8_t>{0x05, 0x00, 0xC3}));
    EXPECT_EQ(sensor[0x0400], 0);
    EXPECT_EQ(sensor[0x0200], 0);
    ExpectWorkingRead();
}

// With nothing sent after it, a failed FIFO write is still taken out of the chip. A read that went
// before it without asking for a completion has run, and gets its bytes.
TEST_F(BridgeTest, AFailedFifoWriteIsFlushedAtOnceAndWhatWentBeforeItCompletes) {
    uint8_t unwatched[2] = {};
    ReadAsync0300(unwatched);
    EnqueueTenByteWrite();
    CSemaphore done;
    EXPECT_NE(TriggerCutShort(done.Id()), SMB_OK);
    EXPECT_EQ(Held(MerlinBridge::kLow), 0);  // No part of a command left in the LP FIFO.
    EXPECT_EQ(unwatched[0], 0x5A);
    EXPECT_EQ(unwatched[1], 0xA5);
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
    EXPECT_EQ(sensor[0x0200], 0);
    ExpectWorkingRead();
}

// The flush of a failed FIFO write cannot wait for a bridge held busy, but a read that the chip
// reports done, and whose completion the task has not yet taken, keeps its data.
TEST_F(BridgeTest, AFlushAfterAFailedFifoWriteCompletesWhatTheChipReportsDone) {
    chip->bridge(kSib)->SetMessageLatency(sim::Milliseconds(40));
    CSemaphore readDone;
    uint8_t read[2] = {};
    ReadAsync0300(read, readDone.Id());
    Sleep(2);  // The read has run; its completion is on its way.
    HoldTheWireUnderAnHpWrite();
    EnqueueTenByteWrite();
    EXPECT_NE(TriggerCutShort(), SMB_OK);
    EXPECT_EQ(readDone.Wait(kfx::os::kNoWait), 0);
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(read[1], 0xA5);
    wire.stuck().Set(false);
    Sleep(5);
    EXPECT_EQ(sensor[0x0600], 0x77);
    EXPECT_EQ(sensor[0x0200], 0);
    ExpectWorkingRead();
}

// A flush that cannot wait for a bridge held busy would empty the FIFO of the commands queued
// before the failed one, which have not run yet. It waits instead: they run once the clock is
// free, and a read among them that asked for no completion still gets its bytes.
TEST_F(BridgeTest, AFlushThatCannotWaitForTheBridgeLetsTheCommandsBeforeTheFailedOneRun) {
    HoldTheWireUnderAnHpWrite();
    uint8_t unwatched[2] = {};
    ReadAsync0300(unwatched);
    EnqueueTenByteWrite();
    EXPECT_NE(TriggerCutShort(), SMB_OK);
    wire.stuck().Set(false);
    Sleep(5);
    ExpectWorkingRead();
    EXPECT_EQ(unwatched[0], 0x5A);
    EXPECT_EQ(unwatched[1], 0xA5);
    EXPECT_EQ(sensor[0x0600], 0x77);
    EXPECT_EQ(sensor[0x0200], 0);
    EXPECT_EQ(Held(MerlinBridge::kLow), 0);        // No part of a command left in the LP FIFO.
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);  // Nothing left in the read FIFO.
}

// With nothing sent after it, the flush that had to wait for a bridge held busy is still made once
// the chip has run what came before the failed command: that read completes with its bytes, and no
// part of the failed command stays in the chip.
TEST_F(BridgeTest, AFlushPutOffForABusyBridgeIsMadeWhenTheBridgeRunsDown) {
    HoldTheWireUnderAnHpWrite();
    CSemaphore readDone;
    uint8_t read[2] = {};
    ReadAsync0300(read, readDone.Id());
    EnqueueTenByteWrite();
    EXPECT_NE(TriggerCutShort(), SMB_OK);
    EXPECT_NE(Held(MerlinBridge::kLow), 0) << "the failed command's part waits in the FIFO";
    wire.stuck().Set(false);
    EXPECT_EQ(readDone.Wait(50), 0);
    EXPECT_EQ(read[0], 0x5A);
    EXPECT_EQ(read[1], 0xA5);
    Sleep(60);
    EXPECT_EQ(Held(MerlinBridge::kLow), 0) << "flushed without a request after it";
    EXPECT_EQ(chip->bridge(kSib)->Read(0x13), 0);
    EXPECT_EQ(sensor[0x0600], 0x77);
    EXPECT_EQ(sensor[0x0200], 0);
    ExpectWorkingRead();
}

// After a flush the ids start again, and the chip still reports the completion id it reported at
// the flush. A write queued behind a busy bridge takes that id again: when the next FIFO write
// fails, the write is not taken for done before it has run.
TEST_F(BridgeTest, TheCompletionIdLeftByAFlushDoesNotCompleteTheRequestThatReusesIt) {
    ExpectWorkingRead();  // Id 1 completes.
    EnqueueTenByteWrite();
    ASSERT_NE(TriggerCutShort(), SMB_OK);  // Id 2 fails; the flush finds the chip reporting id 1.
    HoldTheWireUnderAnHpWrite();
    CSemaphore written;
    ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0500, 2, 0xC3, 1, 0), SMB_OK);
    ASSERT_EQ(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, written.Id()), SMB_OK);  // Id 1 again.
    EnqueueTenByteWrite();
    EXPECT_NE(TriggerCutShort(), SMB_OK);
    EXPECT_NE(written.Wait(kfx::os::kNoWait), 0) << "completed before it ran";
    EXPECT_EQ(sensor[0x0500], 0);
    wire.stuck().Set(false);
    EXPECT_EQ(written.Wait(20), 0);
    EXPECT_EQ(sensor[0x0500], 0xC3);
    ExpectWorkingRead();
    EXPECT_EQ(sensor[0x0200], 0);
}

// A flush whose FIFO control write the chip does not take leaves the failed command's part in the
// FIFO: the batch after it is refused rather than run as that command's tail, and the one after the
// flush that does reach the chip goes out alone.
TEST_F(BridgeTest, AFlushThatDoesNotReachTheChipIsReportedAndTriedAgain) {
    EnqueueTenByteWrite();
    // The LP FIFO's flush, at register 0x3217 of slave 9, twice.
    model.Unacknowledged(9, 0x3217, 0x1D, 2);
    wire.ClearLog();
    EXPECT_NE(TriggerCutShort(), SMB_OK);

    CSemaphore refused;
    ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0500, 2, 0xC3, 1, 0), SMB_OK);
    EXPECT_NE(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, refused.Id()), SMB_OK);
    CSemaphore done;
    ASSERT_EQ(smb->EnqueueQuickWrite(kSensor, 0x0500, 2, 0xC3, 1, 0), SMB_OK);
    ASSERT_EQ(smb->Trigger(false, I2C_UPDATE_IMMEDIATE, done.Id()), SMB_OK);
    EXPECT_EQ(done.Wait(20), 0);
    ASSERT_EQ(wire.log().size(), 1u);
    EXPECT_EQ(wire.log()[0].bytes, (std::vector<uint8_t>{0x05, 0x00, 0xC3}));
    EXPECT_EQ(sensor[0x0200], 0);
    ExpectWorkingRead();
}

// On the first revision an LP command cannot go while the chip still has earlier ones to run and
// its FIFO does not drain: the request is refused, not reported as sent.
TEST_F(BridgeA0Test, ADroppedLpCommandIsReportedAndLeavesNothingQueued) {
    PauseBridge();
    CSemaphore first, second;
    uint8_t data[2] = {};
    const uint8_t address[] = {0x00, 0x16};
    ASSERT_EQ(smb->ReadAsync(kSensor, address, 2, data, 2, first.Id(), 0), SMB_OK);
    EXPECT_EQ(smb->ReadAsync(kSensor, address, 2, data, 2, second.Id(), 0), SMB_FIFO_FULL);
    EXPECT_EQ(Lane(MerlinBridge::kLow).size(), 8u);  // The first read's bytes alone.
    // Once the chip runs again, the first completes and the bus goes on.
    chip->bridge(kSib)->Write(0x00, 1, false);
    EXPECT_EQ(first.Wait(20), 0);
    EXPECT_EQ(data[0], 0xAB);
    ExpectWorkingRead();
}

TEST_F(BridgeTest, SpeedsAreSetInTestModeAndOthersRefused) {
    EXPECT_EQ(smb->SetOutputClockFrequency(100'000), SMB_OK);
    EXPECT_EQ(chip->bridge(kSib)->speedHz(), 100'000u);
    EXPECT_EQ(chip->bridge(kSib)->reg(0x0F), 0xBA);
    EXPECT_EQ(smb->SetOutputClockFrequency(200'000), SMB_FAILED);
    EXPECT_EQ(chip->bridge(kSib)->speedHz(), 100'000u);
    // Test mode is closed again: a write to a timing register outside it is ignored.
    chip->bridge(kSib)->Write(0x0B, 0x00, false);
    EXPECT_EQ(chip->bridge(kSib)->reg(0x0B), 0x5A);
    EXPECT_EQ(smb->SetOutputDriveStrength(4.0f), SMB_OK);
    EXPECT_EQ(chip->bridge(kSib)->reg(0x09) >> 2 & 3, 3);
    EXPECT_EQ(chip->bridge(kSib)->reg(0x0A) >> 2 & 3, 1);
    ExpectWorkingRead();
}

TEST(BridgeRefusal, ABridgeIndexBeyondTheChipsFourHasNoTask) {
    CSMBusControllerMerlinBridge smb("Smb", nullptr, 4, 0);
    EXPECT_FALSE(smb.Armed());
    uint8_t data = 0;
    EXPECT_EQ(smb.Read(kSensor, nullptr, 0, &data, 1, 1), SMB_FAILED);
}

}  // namespace
