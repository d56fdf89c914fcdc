#pragma once

// The end of a Lumen fault run: no task has used more than three quarters of its stack, nor (on
// the emulated core) the exception handlers of theirs. The tasks come from the debug agent's task
// list, the exception stack from its fill in RAM.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "sim/core/emulated/emulated_core.h"
#include "sim/host/lumen/task_stacks.h"
#include "tests/faults/stack_margin.h"

namespace lumen_tests {

// `Fixture` with the check, which serves the host through the fixture's own `Serve` while it waits
// for the task list.
template <class Fixture>
class StackChecked : public Fixture {
protected:
    void ExpectStacksWithin() {
        const auto tasks = sim::host::LumenTaskStacks(
            *this->host, [&](const std::function<bool()>& done, sim::Time within) {
                return static_cast<bool>(this->RunUntil(
                    [&] {
                        this->Serve();
                        return done();
                    },
                    within));
            });
        ASSERT_TRUE(tasks && !tasks->empty()) << "the debug agent lists the tasks";
        std::vector<sim::host::kit::StackUse> uses = *tasks;
        if (this->kind() == sim::CoreKind::kEmulated) {
            const auto* image = static_cast<sim::emulated::EmulatedCore&>(this->core()).image();
            ASSERT_NE(image, nullptr);
            const auto exception = sim::host::LumenExceptionStack(*image, this->bus());
            ASSERT_TRUE(exception) << "the image names its exception stack";
            EXPECT_GT(exception->used, 0u) << "the fill is there and the handlers ran";
            uses.push_back(*exception);
        }
        fault_tests::ExpectStacksWithinBound(uses);
    }
};

}  // namespace lumen_tests
