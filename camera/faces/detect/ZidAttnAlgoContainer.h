#pragma once

// Everything the attention filter runs after its networks, in one place: the face-crop pre- and
// post-processing, the camera-occlusion pre- and post-processing and the user feedback, with the
// built-in configurations they start from and the reference vectors of the bit-exact tests.

#include <cstddef>

#include "camera/faces/detect/CDcnAttnEbony.h"
#include "camera/faces/detect/FwDetectorMtPostProc.h"
#include "camera/faces/detect/FwDetectorMtPreProc.h"
#include "camera/faces/detect/FwDetectorOdProc.h"
#include "camera/faces/detect/data/SyntheticAttentionVectors.h"

// How far an output is from its reference.
struct ZidCompareCounts {
    uint32_t differing = 0;
    uint64_t absoluteDifference = 0;
    uint64_t expectedSum = 0;
};
// Compares `rows` rows of `columns` bytes, `stride` apart in `actual`, with packed `expected`.
ZidCompareCounts zidCompareBytes(const uint8_t* actual, const uint8_t* expected, uint32_t rows,
                                 uint32_t columns, uint32_t stride);

// Logs one line of a memory report and adds its size to the total.
void zidMemCount(size_t& total, const char* name, size_t size);

class ZidAttnAlgoContainer {
public:
    struct BufferShape {
        uint32_t rows;  // rows x channels
        uint32_t columns;
        uint32_t rowBytes;
        uint32_t pixelFormat;
    };

    static ZidAttnAlgoContainer* build();
    virtual ~ZidAttnAlgoContainer();

    // From the attention filter's settings: its online-customisation storage and its
    // single-frame flag. 0, or -1 when the occlusion processors do not start.
    int initialize(SysPlatformId platformId, const CDcnAttnEbony::ControlBlock& control);
    void deallocate();

    virtual void platformInitialize();
    virtual size_t memCount();
    virtual void setNetInputs(uint8_t* destination, uint32_t length,
                              const sCIspFwDetectorFace& face, const uint8_t* source);
    // Bit-exact test: the attention output (its whole blob) and 128 rows of 16 bytes of the
    // landmark output (row stride 64) against the references.
    virtual void verifyNetOutput(const FwDetectorMetaBuffer* attention, const uint8_t* landmark,
                                 ZidCompareCounts& attentionCounts,
                                 ZidCompareCounts& landmarkCounts);
    virtual void saveNetIO(const FwDetectorMetaBuffer* attention, const uint8_t* landmark,
                           const uint8_t* netInput, uint64_t outputPath, uint32_t frame);

    FwDetectorMtPreProc* preProc = nullptr;
    FwDetectorMtPostProc* postProc = nullptr;
    const FwDetectorMtPreProcConfig* preConfig = nullptr;
    const FwDetectorMtPostProcConfig* postConfig = nullptr;
    BufferShape preBuffers[kFwDetectorPreMaxBuffers]{};
    uint32_t preBufferCount = 0;
    FwDetectorMetaBuffer attnMeta{};
    FwDetectorMtPostProcState postState{};
    FwDetectorAdPreProcParams params{};
    uint8_t* netInput = nullptr;
    FwDetectorOdPreProc* odPreProc = nullptr;
    FwDetectorOdPostProc* odPostProc = nullptr;
    FwDetectorUxFeedbackProc* uxFeedback = nullptr;
    const FwDetectorOdPreProcConfig* odPreConfig = nullptr;
    const FwDetectorOdPostProcConfig* odPostConfig = nullptr;
    const FwDetectorUxFeedbackProcConfig* uxConfig = nullptr;
    const SyntheticAttentionVectors* vectors = nullptr;

protected:
    ZidAttnAlgoContainer() = default;
};

class ZidAttnAlgoContainerSimple final : public ZidAttnAlgoContainer {};
