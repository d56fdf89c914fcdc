/*
 * Drives CSMBusController against a simulated I2C controller, bus and register device, and checks
 * the outcome where it shows: the return code, the words pushed into the controller's FIFO, the
 * transfers logged on the wire and the sensor's registers. The fixture maps the model's registers
 * and interrupt to the addresses the driver is given, lets the driver's own task start, and clears
 * the logs so that a test sees just its own traffic. Many failure tests end with a normal read,
 * because a fault must not leak into the next transfer. The last tests cover the clock divider and
 * the dummy controller, which need no simulated bus.
 */
#include "camera/drivers/I2C/CSMBusController.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/core.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

using sim::camera::I2cBus;
using sim::camera::I2cController;
using sim::camera::I2cRegisterDevice;

constexpr uint64_t kBase = 0x2'2BAF'2000;
constexpr unsigned kLine = 42;
constexpr uint16_t kSensor = 0x10;
// No device is attached at this address, so a transfer to it is refused on the wire.
constexpr uint16_t kAbsent = 0x36;

// The V93 board's timing for its buses: 1 MHz.
class TestBoard final : public CSMBusBoardInfo {
public:
    uint32_t SmbReferenceClockGet() override { return 24'000'000; }
    // The bus index is ignored. The second word ends up at register offset 0x38 and the third at
    // 0x30, which the first read test checks, so their order here matters.
    bool SMBSetupGet(size_t, sSMBSetupRegs* registers) override {
        *registers = {1'000'000, 0x31332009, 0x30030020, 0x30006020};
        return true;
    }
    // The word at offset 0x38 is expected because of this id; another value would change what the
    // first read test has to look for.
    uint32_t PlatformIdGet() override { return 174; }
    uint32_t PlatformClockGet() override { return 0; }
};

class I2cTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        // The register window and the interrupt must be in place before the controller is created,
        // because its task touches the hardware as soon as it runs.
        bus.Map(kBase, I2cController::kSize, model);
        model.interrupt().Watch([this](bool high) { lines[kLine].Set(high); });
        wire.Attach(kSensor, sensor, &sensorPower);
        // The device acknowledges nothing while its power line is low, so this has to come before
        // any transfer.
        sensorPower.Raise();
        sensor[0x0016] = 0xAB;
        sensor[0x0017] = 0xCD;
        controller = new CSMBusController("SMB2", root(), RegisterBlock(kBase), kLine);
        Sleep(20);  // The task resets the controller and installs its interrupt.
        // Set up after the task's reset, in the same order that the stuck-bus test repeats after
        // calling Reset itself.
        controller->SetSMBRegisters(2, false);
        // Start-up traffic is forgotten here, so tests can compare the command list and the wire
        // log from their first entry.
        model.commands().clear();
        wire.ClearLog();
    }
    void TearDown() override {
        // Deleted while the bench, the model and the wire still exist, since the driver holds the
        // register block and the interrupt line they serve.
        delete controller;
        BoardBench::TearDown();
    }

    // Blocking read with a two-byte sub-address, high byte first: 0x0016 is sent as 0x00, 0x16.
    // The address array is a local, which is enough because the call returns after the transfer
    // has ended.
    int ReadRegister(uint16_t reg, uint8_t* data, size_t length) {
        const uint8_t address[] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
        return controller->Read(kSensor, address, 2, data, length, CIOController::kWaitForever);
    }
    // The bus can be used again: a read of the sensor gives what it holds.
    void ExpectWorkingRead() {
        uint8_t data[2] = {};
        EXPECT_EQ(ReadRegister(0x0016, data, 2), SMB_OK);
        EXPECT_EQ(data[0], 0xAB);
        EXPECT_EQ(data[1], 0xCD);
    }

    TestBoard board;
    // Members are built in declaration order, and the model takes a reference to the wire, so the
    // wire must stay above it.
    I2cBus wire{clock};
    I2cController model{"i2c2", clock, wire};
    I2cRegisterDevice sensor{2};
    sim::Line sensorPower{"sensor-power"};
    CSMBusController* controller = nullptr;
};

TEST_F(I2cTest, ReadIsAddressedWriteThenReadWithStop) {
    uint8_t data[2] = {};
    ASSERT_EQ(ReadRegister(0x0016, data, 2), SMB_OK);
    // Address 0x10 shifted left by one is 0x20; with 0x100 added it gives 0x120 for the write and,
    // with the low bit set, 0x121 for the read. The low bits of 0x602 carry the length of 2.
    EXPECT_EQ(model.commands(), (std::vector<uint32_t>{0x120, 0x00, 0x16, 0x121, 0x602}));
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);
    EXPECT_EQ(model.speedHz(), 1'000'000u);
    EXPECT_EQ(model.timing(0x30), 0x30030020u);
    EXPECT_EQ(model.timing(0x38), 0x31332009u);  // On board 174 only.
}

// 127 bytes is the longest read. A request for 128 is rejected before a single word reaches the
// FIFO, so the bus is left undisturbed.
TEST_F(I2cTest, ReadLengthLimit) {
    std::vector<uint8_t> data(128);
    EXPECT_EQ(ReadRegister(0, data.data(), 127), SMB_OK);
    model.commands().clear();
    EXPECT_EQ(ReadRegister(0, data.data(), 128), SMB_FAILED);
    EXPECT_TRUE(model.commands().empty());
}

// The type of the value picks the overload and so the number of data bytes, which is why the
// arguments are written with explicit widths. Bytes go out from the most significant: 0x89ABCDEF
// fills 0x0300 to 0x0303 as 89, AB, CD, EF, in one transfer behind its sub-address.
TEST_F(I2cTest, RegisterWritesAreBigEndian) {
    EXPECT_EQ(controller->Write(kSensor, uint16_t{0x0100}, uint8_t{0x01}, 0), SMB_OK);
    EXPECT_EQ(controller->Write(kSensor, uint16_t{0x0200}, uint16_t{0x1234}, 0), SMB_OK);
    EXPECT_EQ(controller->Write(kSensor, uint16_t{0x0300}, uint32_t{0x89ABCDEF}, 0), SMB_OK);
    EXPECT_EQ(sensor[0x0100], 0x01);
    EXPECT_EQ(sensor[0x0200], 0x12);
    EXPECT_EQ(sensor[0x0201], 0x34);
    EXPECT_EQ(sensor[0x0300], 0x89);
    EXPECT_EQ(sensor[0x0303], 0xEF);
    EXPECT_EQ(wire.log().back().bytes, (std::vector<uint8_t>{0x03, 0x00, 0x89, 0xAB, 0xCD, 0xEF}));
}

TEST_F(I2cTest, WriteToAbsentDeviceMakesFiveAttemptsAndTheBusRecovers) {
    const uint8_t address[] = {0x01, 0x00};
    const uint8_t value = 1;
    const uint64_t start = Now();
    EXPECT_EQ(controller->Write(kAbsent, address, 2, &value, 1, CIOController::kWaitForever),
              SMB_FAILED);
    EXPECT_LT(Now() - start, 50u);
    // One logged phase per attempt: the address is refused, so no attempt gets as far as its data.
    ASSERT_EQ(wire.log().size(), 5u);
    for (const I2cBus::Phase& phase : wire.log()) {
        EXPECT_EQ(phase.address, kAbsent);
        EXPECT_FALSE(phase.acknowledged);
    }
    ExpectWorkingRead();
}

TEST_F(I2cTest, UnpoweredSensorDoesNotAnswer) {
    sensorPower.Lower();
    uint8_t data[2] = {};
    EXPECT_EQ(ReadRegister(0x0016, data, 2), SMB_FAILED);
    // The simulated registers keep their contents while power is off, so the check below can still
    // expect 0xAB and 0xCD.
    sensorPower.Raise();
    ExpectWorkingRead();
}

TEST_F(I2cTest, StagedWritesGoOutAheadOfASynchronousRead) {
    const uint8_t address[] = {0x02, 0x02};
    const uint8_t data[] = {0x11, 0x22};
    ASSERT_EQ(controller->EnqueueWrite(kSensor, address, 2, data, 2, 0), SMB_OK);
    // The quick form takes the sub-address and the data as numbers, each followed by its size in
    // bytes: 0x0340 and 0x1F40 become 03 40 1F 40 on the wire.
    ASSERT_EQ(controller->EnqueueQuickWrite(kSensor, 0x0340, 2, 0x1F40, 2, 0), SMB_OK);
    EXPECT_TRUE(wire.log().empty());  // Nothing moves before a trigger.
    ExpectWorkingRead();
    // The synchronous read acts as the trigger. Two staged writes come first, in the order they
    // were queued, then the read's own sub-address write and its data phase.
    ASSERT_EQ(wire.log().size(), 4u);
    EXPECT_EQ(wire.log()[0].bytes, (std::vector<uint8_t>{0x02, 0x02, 0x11, 0x22}));
    EXPECT_EQ(wire.log()[1].bytes, (std::vector<uint8_t>{0x03, 0x40, 0x1F, 0x40}));
    EXPECT_TRUE(wire.log()[3].read);
    EXPECT_EQ(sensor[0x0341], 0x40);
}

TEST_F(I2cTest, BatchThatDoesNotFitTheFifoIsDroppedWhole) {
    // A write takes its address word, its two sub-address bytes and its data: 2 + 117 + 1 = 120
    // words fill the FIFO exactly; one byte more does not fit.
    const uint8_t address[] = {0x10, 0x00};
    std::vector<uint8_t> data(118, 0x5A);
    ASSERT_EQ(controller->EnqueueWrite(kSensor, address, 2, data.data(), 117, 0), SMB_OK);
    CSemaphore done;
    EXPECT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, done), SMB_OK);
    EXPECT_EQ(done.Wait(100), 0);
    // The last of the 117 bytes, at offset 116, proves that the full FIFO was sent to its end.
    EXPECT_EQ(sensor[0x1000 + 116], 0x5A);
    EXPECT_EQ(controller->ErrorCountGet(), 0u);

    wire.ClearLog();
    // 1 + 2 + 118 = 121 words. Queuing still succeeds; the size is judged when the batch is
    // triggered.
    ASSERT_EQ(controller->EnqueueWrite(kSensor, address, 2, data.data(), 118, 0), SMB_OK);
    EXPECT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, 0), SMB_FIFO_FULL);
    EXPECT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, 0), SMB_OK);  // Nothing is left.
    EXPECT_TRUE(wire.log().empty());
    ExpectWorkingRead();
}

// The margin reported by the callback is compared with the batch's estimated time, and equality is
// enough: 48 us lets the batch go, 47 does not. The refused case runs last, so no later case
// depends on its staged write.
TEST_F(I2cTest, TimeBudgetDecidesWhetherABatchGoes) {
    struct Case {
        uint32_t marginUs;
        int result;
    };
    // Four words at 1 MHz take 32 us on the wire; the batch is given 48.
    for (const Case& c : {Case{0xFFFFFFFF, SMB_OK}, Case{48, SMB_OK}, Case{47, SMB_NO_TIME}}) {
        // Static so that the lambda can use it without a capture and still convert to a plain
        // function pointer.
        static uint32_t margin;
        margin = c.marginUs;
        controller->RegisterVBlankMargin([](void*, eDeviceI2CUpdateType) { return margin; },
                                         nullptr);
        wire.ClearLog();
        // One address word, two sub-address bytes and one data byte make the four words of the
        // estimate.
        ASSERT_EQ(controller->EnqueueQuickWrite(kSensor, 0x0202, 2, 0x07, 1, 0), SMB_OK);
        CSemaphore done;
        EXPECT_EQ(controller->Trigger(true, I2C_UPDATE_EXPOSURE, done), c.result) << c.marginUs;
        if (c.result == SMB_OK) {
            EXPECT_EQ(done.Wait(100), 0);
            EXPECT_EQ(wire.log().size(), 1u);
        } else {
            // Gives a batch that was wrongly started time to show up on the wire.
            Sleep(5);
            EXPECT_TRUE(wire.log().empty());
        }
    }
    EXPECT_EQ(CSMBusController::BatchTimeUs(4, 1'000'000), 48u);
}

TEST_F(I2cTest, FailedBatchSignalsItsWaiterAndCountsTheLoss) {
    ASSERT_EQ(controller->EnqueueQuickWrite(kAbsent, 0x0100, 2, 1, 1, 0), SMB_OK);
    ASSERT_EQ(controller->EnqueueQuickWrite(kSensor, 0x0100, 2, 1, 1, 0), SMB_OK);
    CSemaphore done;
    ASSERT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, done), SMB_OK);
    // A successful wait means that the batch has ended, not that it arrived; the loss shows in the
    // error count. The second write targets a present sensor, yet it is lost along with the
    // refused one ahead of it.
    EXPECT_EQ(done.Wait(100), 0);
    EXPECT_EQ(controller->ErrorCountGet(), 3u);  // The error event and both requests lost.
    EXPECT_EQ(sensor[0x0100], 0);
    ExpectWorkingRead();
}

// An error's clear empties both FIFOs at once, but the controller's task settles the requests
// later: a batch that another caller pushes in between is live on the wire and must end on its
// own, while a read that ended before the clear lost its bytes with it.
TEST_F(I2cTest, ABatchPushedAfterAnErrorsClearEndsOnItsOwn) {
    // The registers read differ between the transfers, 0x0016 holding 0xAB and 0x0020 holding
    // 0x99, so bytes delivered to the wrong request would be noticed. An ASSERT inside one of
    // these lambdas leaves just the lambda, not the test.
    const struct Case {
        const char* name;
        bool readAhead;  // A read of the sensor ends just ahead of the refused write.
        std::function<void()> second;
    } cases[] = {
        {"a synchronous read", false,
         [this] {
             uint8_t data[2] = {};
             EXPECT_EQ(ReadRegister(0x0016, data, 2), SMB_OK);
             EXPECT_EQ(data[0], 0xAB);
             EXPECT_EQ(data[1], 0xCD);
         }},
        {"a queued write", false,
         [this] {
             ASSERT_EQ(controller->EnqueueQuickWrite(kSensor, 0x0100, 2, 7, 1, 0), SMB_OK);
             CSemaphore done;
             ASSERT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, done), SMB_OK);
             EXPECT_EQ(done.Wait(100), 0);
             EXPECT_EQ(sensor[0x0100], 7);
         }},
        {"a synchronous read, after a read whose bytes the clear took", true,
         [this] {
             sensor[0x0020] = 0x99;
             uint8_t data = 0;
             EXPECT_EQ(ReadRegister(0x0020, &data, 1), SMB_OK);
             EXPECT_EQ(data, 0x99);
         }},
    };
    // The callers run ahead of the controller's task, as more urgent tasks do, and take
    // interrupts between their register accesses, as every task does.
    struct AheadOfTheTask {
        AheadOfTheTask() : priority(kfx::os::TaskPriority(0)) {
            kfx::os::TaskPrioritySet(0, CSMBusController::kTaskPriority - 1);
            platform::EnableInterrupts();
        }
        ~AheadOfTheTask() {
            platform::DisableInterrupts();
            kfx::os::TaskPrioritySet(0, priority);
        }
        int priority;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->ErrorCountClear();
        const uint8_t address[] = {0x00, 0x16};
        uint8_t ahead[2] = {};
        CSemaphore aheadDone;
        {
            AheadOfTheTask ahead_;
            if (c.readAhead)
                ASSERT_EQ(controller->ReadAsync(kSensor, address, 2, ahead, 2, aheadDone, 0),
                          SMB_OK);
            ASSERT_EQ(controller->EnqueueQuickWrite(kAbsent, 0x0100, 2, 1, 1, 0), SMB_OK);
            ASSERT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, 0), SMB_OK);
            // Until the handler has seen the refusal and cleared the FIFOs; the task has not run.
            const RegisterBlock registers(kBase);
            // Register reads make simulated time pass and let interrupts in without blocking; a
            // Sleep here would let the controller's task run and close the window under test. The
            // access limit keeps a missing error from hanging the test.
            for (int access = 0; access < 10'000 && controller->ErrorCountGet() == 0; access++)
                registers.Read(Register32{0x08});
            // Exactly one: the handler has counted the error event, while the refused write is
            // added later, when the task settles it.
            ASSERT_EQ(controller->ErrorCountGet(), 1u);
            c.second();
        }
        // The error event and the refused write, and the read ahead of it if there was one.
        EXPECT_EQ(controller->ErrorCountGet(), c.readAhead ? 3u : 2u);
        if (c.readAhead) {
            EXPECT_EQ(aheadDone.Wait(1), 0) << "the read ahead is told that it ended";
            // The buffer started as zeros. A 0x99 here would mean that the second read's byte had
            // been handed to the first.
            EXPECT_EQ(ahead[0], 0) << "and keeps no bytes of another transfer";
        }
    }
    ExpectWorkingRead();
}

// More errors than the handler keeps records for before the controller's task runs, each after a
// write that ended normally: every write that arrived is told so, every refused one failed.
TEST_F(I2cTest, ManyClearsBeforeTheTaskRunsFailOnlyTheRefusedWrites) {
    constexpr int kErrors = 6;
    struct AheadOfTheTask {
        AheadOfTheTask() : priority(kfx::os::TaskPriority(0)) {
            kfx::os::TaskPrioritySet(0, CSMBusController::kTaskPriority - 1);
            platform::EnableInterrupts();
        }
        ~AheadOfTheTask() {
            platform::DisableInterrupts();
            kfx::os::TaskPrioritySet(0, priority);
        }
        int priority;
    };
    const RegisterBlock registers(kBase);
    // Polls without giving up the processor. The condition is evaluated once more at the end, so
    // one that comes true on the last access still counts.
    auto passTime = [&](const std::function<bool()>& until) {
        for (int access = 0; access < 10'000 && !until(); access++)
            registers.Read(Register32{0x08});
        return until();
    };
    controller->ErrorCountClear();
    // Declared outside the guarded scope, because the task signals these after the guard has
    // restored the priority.
    CSemaphore written[kErrors];
    {
        AheadOfTheTask ahead;
        for (int i = 0; i < kErrors; i++) {
            SCOPED_TRACE(i);
            ASSERT_EQ(controller->EnqueueQuickWrite(kAbsent, 0x0100, 2, 1, 1, 0), SMB_OK);
            ASSERT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, 0), SMB_OK);
            // The count grows by one per round, since the task that would add the refused writes
            // has not run: 1 in the first round, 6 in the last.
            ASSERT_TRUE(passTime([&] { return controller->ErrorCountGet() == 1u + i; }));
            const uint16_t reg = static_cast<uint16_t>(0x0200 + i);
            ASSERT_EQ(controller->EnqueueQuickWrite(kSensor, reg, 2, 0x40 + i, 1, 0), SMB_OK);
            ASSERT_EQ(controller->Trigger(false, I2C_UPDATE_IMMEDIATE, written[i]), SMB_OK);
            // Arrival is observed in the sensor's register rather than by waiting on the
            // semaphore, which would block and let the task in. A separate register per round
            // keeps an earlier write from satisfying the check.
            ASSERT_TRUE(passTime([&] { return sensor[reg] == 0x40 + i; }));
        }
    }
    for (int i = 0; i < kErrors; i++)
        EXPECT_EQ(written[i].Wait(100), 0) << "write " << i << " is told that it ended";
    // Each error event and its refused write; none of the writes that arrived.
    EXPECT_EQ(controller->ErrorCountGet(), 2u * kErrors);
    ExpectWorkingRead();
}

// The buffer and the semaphore must outlive the transfer, and the bytes are valid once the wait
// has succeeded.
TEST_F(I2cTest, AsyncReadSignalsWhenTheBufferIsFilled) {
    const uint8_t address[] = {0x00, 0x16};
    uint8_t data[2] = {};
    CSemaphore done;
    ASSERT_EQ(controller->ReadAsync(kSensor, address, 2, data, 2, done, 0), SMB_OK);
    EXPECT_EQ(done.Wait(100), 0);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(data[1], 0xCD);
}

TEST_F(I2cTest, ShortReadFails) {
    // Ends the next read one byte long although two are requested. An incomplete read is reported
    // as a failure, not as a shorter success.
    model.TruncateNextRead(1);
    uint8_t data[2] = {};
    EXPECT_EQ(ReadRegister(0x0016, data, 2), SMB_FAILED);
    ExpectWorkingRead();
}

TEST_F(I2cTest, LostInterruptTimesOutAndTheNextReadGetsItsOwnBytes) {
    // The transfer takes place but its completion goes unannounced. The read must give up by
    // itself although it was asked to wait forever, and its 0x99 must not surface as the first
    // byte of the read that follows.
    model.LoseNextInterrupt();
    sensor[0x0020] = 0x99;
    uint8_t data[2] = {};
    const uint64_t start = Now();
    EXPECT_EQ(ReadRegister(0x0020, data, 1), SMB_FAILED);
    EXPECT_LE(Now() - start, 120u);
    ExpectWorkingRead();
}

// While the bus is held, both the read and the reset fail, and SmbHwOK turns false. After release
// a successful Reset restores the status, and the bus setup is applied again before the next
// transfer.
TEST_F(I2cTest, StuckBusFailsInBoundedTimeAndResetReportsIt) {
    wire.stuck().Raise();
    const uint64_t start = Now();
    uint8_t data[2] = {};
    EXPECT_EQ(ReadRegister(0x0016, data, 2), SMB_FAILED);
    EXPECT_LT(Now() - start, 20u);
    EXPECT_EQ(controller->Reset(), SMB_FAILED);
    EXPECT_FALSE(controller->SmbHwOK());

    wire.stuck().Lower();
    EXPECT_EQ(controller->Reset(), SMB_OK);
    EXPECT_TRUE(controller->SmbHwOK());
    controller->SetSMBRegisters(2, false);
    ExpectWorkingRead();
}

// Reset's result and SmbHwOK answer different questions, so a caller that checks just the first
// would miss a dead controller.
TEST_F(I2cTest, UnrecoverableControllerStaysReportedAfterReset) {
    model.Break();
    EXPECT_EQ(controller->Reset(), SMB_OK);  // Its lines are fine...
    EXPECT_FALSE(controller->SmbHwOK());     // ...but the controller is not.
}

TEST_F(I2cTest, WaitPollsTheFifo) {
    // A first argument of 0 fails even though the controller is idle, so success needs a nonzero
    // value.
    EXPECT_EQ(controller->Wait(0, 0), SMB_FAILED);
    EXPECT_EQ(controller->Wait(5, 0), SMB_OK);
}

TEST_F(I2cTest, SpecialFnStoresTheDumpList) {
    controller->SpecialFn(0, 0x36, 0, 0);
    // The argument 0x36 lands in the top byte of the 64-bit value, 0x36 shifted left by 56.
    // Storing zeros clears the list again.
    EXPECT_EQ(controller->DumpAddressesGet(), 0x3600000000000000u);
    controller->SpecialFn(0, 0, 0, 0);
    EXPECT_EQ(controller->DumpAddressesGet(), 0u);
}

TEST_F(I2cTest, OutputClockFrequencyChangesTheWireButNotTheEstimate) {
    EXPECT_EQ(controller->SetOutputClockFrequency(400'000), SMB_OK);
    // The divider is a whole number, so the resulting speed is compared with a tolerance of ten
    // percent. SpeedGet keeps returning the configured speed.
    EXPECT_NEAR(model.speedHz(), 400'000, 40'000);
    EXPECT_EQ(controller->SpeedGet(), 1'000'000u);
    ExpectWorkingRead();
}

// The first two results fit a bit period of six clocks times the divider plus one: 24 / 6 - 1 = 3
// and 60 / 6 - 1 = 9. At 1 kHz the same sum gives 3999, and the result is capped at 255.
TEST(I2cDivider, FollowsTheTimingWordsPhases) {
    EXPECT_EQ(CSMBusController::ClockDivider(24'000'000, 1'000'000, 0x30030020), 3u);
    EXPECT_EQ(CSMBusController::ClockDivider(24'000'000, 400'000, 0x30030020), 9u);
    EXPECT_EQ(CSMBusController::ClockDivider(24'000'000, 1'000, 0x30030020), 255u);
}

class I2cDummyTest : public kfx::testing::FrameworkTest {};

// The dummy reports success for transfers and fills read buffers with zeros; the buffer starts as
// 1, 2, 3 so that the clearing is visible. An asynchronous read accepts a null address of length 0
// and signals before it returns, so a wait of 0 succeeds. Setting the drive strength is refused.
TEST_F(I2cDummyTest, AnswersWithoutHardware) {
    CSMBusControllerDummy dummy("SMBDummy", nullptr);
    uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(dummy.Read(0x10, data, 1, data, 3, 0), SMB_OK);
    EXPECT_EQ(data[0] | data[1] | data[2], 0);
    EXPECT_EQ(dummy.Write(0x10, uint16_t{1}, uint8_t{1}, 0), SMB_OK);
    CSemaphore done;
    EXPECT_EQ(dummy.ReadAsync(0x10, nullptr, 0, data, 3, done, 0), SMB_OK);
    EXPECT_EQ(done.Wait(0), 0);
    EXPECT_EQ(dummy.Trigger(true, I2C_UPDATE_IMMEDIATE, 0), SMB_OK);
    EXPECT_TRUE(dummy.SmbHwOK());
    EXPECT_EQ(dummy.Reserved(), 1);
    EXPECT_EQ(dummy.SetOutputDriveStrength(1.0f), SMB_FAILED);
    EXPECT_TRUE(dummy.IsDummy());
}

}  // namespace
