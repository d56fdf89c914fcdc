#include "camera/faces/detect/ZidAttnAlgoContainer.h"

#include <cstdlib>
#include <cstring>

#include "camera/common/util/CDebugUtility.h"
#include "kfx/core/log.h"

namespace {

constexpr uint32_t kAttentionBlobBytes = 256;
constexpr uint32_t kLandmarkBlobBytes = 8192;
constexpr uint32_t kNetInputBytes = 16384;

}  // namespace

ZidCompareCounts zidCompareBytes(const uint8_t* actual, const uint8_t* expected, uint32_t rows,
                                 uint32_t columns, uint32_t stride) {
    ZidCompareCounts c;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < columns; ++i) {
            const uint8_t a = actual[r * stride + i], e = expected[r * columns + i];
            c.differing += a != e;
            c.absoluteDifference += static_cast<uint32_t>(std::abs(int(a) - int(e)));
            c.expectedSum += e;
        }
    return c;
}

void zidMemCount(size_t& total, const char* name, size_t size) {
    CLogger::Print("[mem] %s, %zu\n", name, size);
    total += size;
}

ZidAttnAlgoContainer* ZidAttnAlgoContainer::build() {
    return new ZidAttnAlgoContainerSimple();
}

ZidAttnAlgoContainer::~ZidAttnAlgoContainer() {
    deallocate();
}

void ZidAttnAlgoContainer::platformInitialize() {
    preProc = new FwDetectorMtPreProcAdSimple();
    postProc = new FwDetectorMtPostProcAdSimple();
    attnMeta = {0, kAttentionBlobBytes, {0, 0}, 1};
    preConfig = &fwDetectorBuiltInPreConfig();
    postConfig = &fwDetectorBuiltInPostConfig();
    vectors = &syntheticAttentionVectors();
}

int ZidAttnAlgoContainer::initialize(SysPlatformId platformId,
                                     const CDcnAttnEbony::ControlBlock& control) {
    const FwDetectorOcStorage* ocStorage = &control.ocStorage;
    const bool singleFrame = control.singleFrameMode != 0;
    platformInitialize();
    odPreConfig = &fwDetectorBuiltInOdPreConfig();
    odPostConfig = &fwDetectorBuiltInOdPostConfig();
    uxConfig = &fwDetectorBuiltInUxFeedbackConfig();

    // The face-crop processors' results are not acted on: a processor that did not start
    // refuses every frame, which the filter reports as failed.
    (void)preProc->start(*preConfig, platformId);
    preProc->getParams(params);
    (void)postProc->start(*postConfig, params, ocStorage, postState, platformId);
    uxFeedback = new FwDetectorUxFeedbackProc();
    (void)uxFeedback->start(*uxConfig, singleFrame, platformId);

    odPreProc = new FwDetectorOdPreProc();
    odPostProc = new FwDetectorOdPostProc();
    if (!odPreProc->start(*odPreConfig, platformId))
        return -1;
    if (!odPostProc->start(*odPostConfig, singleFrame, platformId))
        return -1;

    preBufferCount = params.bufferCount < kFwDetectorPreMaxBuffers ? params.bufferCount
                                                                   : kFwDetectorPreMaxBuffers;
    for (uint32_t i = 0; i < preBufferCount; ++i) {
        const FwDetectorTensorDescriptor& d = params.buffers[i];
        preBuffers[i] = {d.rows * d.channels, d.columns,
                         ((d.columns * FwDetectorBytesPerElement(d.pixelFormat) + 63) / 64) * 64,
                         d.pixelFormat};
    }
    return 0;
}

void ZidAttnAlgoContainer::deallocate() {
    delete preProc;
    delete postProc;
    delete uxFeedback;
    delete odPreProc;
    delete odPostProc;
    preProc = nullptr;
    postProc = nullptr;
    uxFeedback = nullptr;
    odPreProc = nullptr;
    odPostProc = nullptr;
}

void ZidAttnAlgoContainer::setNetInputs(uint8_t* destination, uint32_t length,
                                        const sCIspFwDetectorFace&, const uint8_t* source) {
    netInput = destination;
    std::memcpy(destination, source, length);
}

void ZidAttnAlgoContainer::verifyNetOutput(const FwDetectorMetaBuffer* attention,
                                           const uint8_t* landmark,
                                           ZidCompareCounts& attentionCounts,
                                           ZidCompareCounts& landmarkCounts) {
    attentionCounts = landmarkCounts = {};
    if (attention != nullptr && attention->data != 0) {
        const uint32_t n = attention->size < SyntheticAttentionVectors::kAttentionBytes
                               ? attention->size
                               : SyntheticAttentionVectors::kAttentionBytes;
        attentionCounts = zidCompareBytes(reinterpret_cast<const uint8_t*>(attention->data),
                                          vectors->attention, 1, n, n);
    }
    if (landmark != nullptr) {
        // The reference holds 128 rows of 16 bytes, packed.
        landmarkCounts = zidCompareBytes(landmark, vectors->landmark, 128, 16, 64);
    }
}

void ZidAttnAlgoContainer::saveNetIO(const FwDetectorMetaBuffer* attention, const uint8_t* landmark,
                                     const uint8_t* input, uint64_t outputPath, uint32_t frame) {
    const auto path = static_cast<unsigned long long>(outputPath);
    const int n = static_cast<int>(frame);
    if (landmark != nullptr)
        CDebugUtility::fileWrite(landmark, kLandmarkBlobBytes, "FD-%llu/lo-netout-%03d.raw", path,
                                 n);
    if (input != nullptr)
        CDebugUtility::fileWrite(input, kNetInputBytes, "FD-%llu/ad-netin-%03d.raw", path, n);
    if (attention != nullptr && attention->data != 0)
        CDebugUtility::fileWrite(reinterpret_cast<const void*>(attention->data), attention->size,
                                 "FD-%llu/ad-netout-%03d.raw", path, n);
}

size_t ZidAttnAlgoContainer::memCount() {
    size_t total = 0;
    zidMemCount(total, "AD Proc", 2504);
    zidMemCount(total, "AD Cfg", 1264);
    zidMemCount(total, "AD testVector",
                SyntheticAttentionVectors::kCropBytes + SyntheticAttentionVectors::kGocBytes +
                    SyntheticAttentionVectors::kAttentionBytes +
                    SyntheticAttentionVectors::kLandmarkBytes +
                    SyntheticAttentionVectors::kDepthBytes);
    zidMemCount(total, "OD Config.", 232);
    zidMemCount(total, "OD testVector", 32836);
    return total;
}
