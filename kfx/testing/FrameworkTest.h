#pragma once

// A GoogleTest fixture whose test body runs inside a framework task.
//
// SetUp builds the framework's ground on the build machine: Lumen's kernel, the framework heap
// over memory of its own, the kernel-object pools and the task pool. The test body then runs as
// the task "TEST" (priority 64, the priority of "MAIN"), so it can spawn objects, post commands
// and wait on semaphores as firmware does. Other tasks run whenever the body waits. Time is
// virtual: when every task waits, the kernel's tick moves on to the next time-out, so a body that
// waits for something that never comes fails at once instead of hanging.
//
// TearDown checks that the body left things level: every task it spawned has ended, and the heap
// and every pool hold what they held before the body ran.
//
//     class PipeTest : public kfx::testing::FrameworkTest {};
//     TEST_F(PipeTest, PostWithoutConsumerIsDropped) { ... }

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace kfx::testing {

struct sLevels {
    size_t heapAllocated;
    size_t heapBlocks;
    size_t queues, mailboxes, resources, semaphores, signals, timers, tasks;
    bool operator==(const sLevels&) const = default;
};

// Registers that a test answers itself, by address.
class RegisterSpace {
public:
    virtual ~RegisterSpace() = default;
    virtual uint32_t Read(uint64_t address) = 0;
    virtual void Write(uint64_t address, uint32_t value) = 0;
};

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // What the heap and the pools hold now.
    static sLevels Levels();
    // Lets every other task that is ready run, then returns.
    static void RunOthers();
    // Waits `ticks` kernel ticks of virtual time.
    static void Sleep(int ticks);
    // Kernel ticks since SetUp.
    static uint64_t Now();
    // 32-bit register accesses go to `space` until TearDown; without one, any access fails.
    static void SetRegisters(RegisterSpace* space);

    // Set false by a test that means to leave something behind.
    bool checkLevels = true;

private:
    sLevels m_before{};
};

// Prints levels in failure messages.
std::ostream& operator<<(std::ostream& out, const sLevels& levels);

}  // namespace kfx::testing
