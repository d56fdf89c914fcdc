// The nodes allocate on the framework heap; the tests give it memory of its own, once a process.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kfx/os/heap.h"

namespace {

class FrameworkHeap : public ::testing::Environment {
public:
    void SetUp() override {
        static std::vector<uint8_t> memory(size_t{32} << 20);
        _kfxHeapInit(memory.data(), memory.size());
    }
};

[[maybe_unused]] ::testing::Environment* const kHeap =
    ::testing::AddGlobalTestEnvironment(new FrameworkHeap);

}  // namespace
