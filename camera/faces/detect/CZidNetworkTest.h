#pragma once

// Runs one accelerator program once on a known input and compares its output with a known
// result, on the caller's task. The output is written to the host file "output.raw"; the counts
// of the comparison are the caller's to look at.

#include <cstdint>

#include "camera/faces/client/CNxrClient.h"
#include "camera/faces/detect/ZidAttnAlgoContainer.h"

class CAllocatorLinear;

class CZidNetworkTest {
public:
    static constexpr uint32_t kUserId = 0x6E657430;
    static constexpr int kRequestTimeout = 50;
    static constexpr int kWaitMs = 500;

    struct Param {
        uint32_t programId;
        uint32_t outputLength;
        const uint8_t* input;
        const uint8_t* expected;
        uint32_t inputLength;  // the bytes at `input`
    };

    // What the test did.
    struct Outcome {
        bool called = false;
        bool outputWritten = false;
        ZidCompareCounts counts;
    };

    Outcome verifyNet(void* context, const Param& param);
    int init(void* context, uint32_t programId);
    int execute();
    void verifyOutput(const uint8_t* expected, uint32_t length);

    static void NetDone(void* record, uint32_t size, void* context);
    static void IpcDownCb(void* context);

private:
    static constexpr uint32_t kMaxBuffers = kNxrIpcBuffers - 1;

    CNxrModelInfo m_model{};
    int m_input = -1;
    int m_output = -1;
    uint32_t m_bufferCount = 0;
    uint8_t* m_buffers[kMaxBuffers]{};
    CAllocatorLinear* m_allocator = nullptr;
    sNxrIpcProgramCallParam m_call{};
    Outcome m_outcome;
};
