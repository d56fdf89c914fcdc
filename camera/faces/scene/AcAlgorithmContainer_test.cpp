/*
 * Drives the container through its public calls and checks what comes back, with plain vectors
 * standing in for the tracker's memory regions. Context starts the detector, tracker and attribute
 * parts and then hands the tracker its four regions, because their sizes are read only after
 * starting. No network runs in these tests: where outputs are needed, the bytes are written by
 * hand. The last test follows one frame in the order the calls need: detector offsets, detector
 * post-process, tracker schedule, tracker pre-process, tracker post-process.
 */
#include "camera/faces/scene/AcAlgorithmContainer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// A started container whose tracker regions live in vectors.
struct Context {
    std::unique_ptr<AcAlgorithmContainer> c = std::make_unique<AcAlgorithmContainer>(0);
    std::vector<uint8_t> instance, exemplar, kernel, score;

    Context() {
        EXPECT_EQ(c->StartDet(), kAcOk);
        EXPECT_EQ(c->StartTrk(), kAcOk);
        EXPECT_EQ(c->StartAttr(), kAcOk);
        // This is a reference, so setting the base fields below changes the container's own
        // record. The vectors must not be resized afterwards, since the container would keep
        // pointing at the old storage.
        AcTrkNetBufferPointers& p = c->TrkPointers();
        instance.assign(p.instance.size, 0);
        exemplar.assign(p.exemplar.size, 0);
        kernel.assign(p.kernel.size, 0);
        score.assign(p.score.size, 0);
        p.instance.base = instance.data();
        p.exemplar.base = exemplar.data();
        p.kernel.base = kernel.data();
        p.score.base = score.data();
    }
};

TEST(AcAlgorithmContainer, StartingSizesTheRegionsFromTheNodesParameters) {
    Context ctx;
    const AcTrkParams& t = ctx.c->TrkParams();
    EXPECT_GT(t.instanceBatchBytes, 0u);
    EXPECT_EQ(ctx.c->TrkPointers().instance.size, t.instanceBatchBytes);
    EXPECT_EQ(ctx.c->TrkPointers().exemplar.size, t.exemplarBatchBytes);
    EXPECT_EQ(ctx.c->TrkPointers().kernel.size, t.kernelBatchBytes);
    EXPECT_EQ(ctx.c->TrkPointers().score.size, t.scoreBatchBytes);
    EXPECT_GT(ctx.c->AttrParams().inputBatchBytes, 0u);
    EXPECT_EQ(ctx.c->AttrPointers().inputSize, ctx.c->AttrParams().inputBatchBytes);
    EXPECT_EQ(ctx.c->AttrPointers().outputSize, ctx.c->AttrParams().outputBatchBytes);

    // Each entry is a size and an offset. The offsets are deliberately out of ascending order, so
    // a sum of sizes cannot pass for them. Nine entries are given but only the first seven belong
    // to outputs; the offsets 7 and 9 must not end up among those.
    const AcNetSymbol entries[9] = {{128, 81920}, {192, 16384}, {192, 49152},
                                    {256, 32768}, {640, 98304}, {640, 65536},
                                    {256, 0},     {1, 7},       {1, 9}};
    EXPECT_EQ(ctx.c->AttrSetOffset({nullptr, 0, 9, entries}), 0);
    const uint32_t want[] = {81920, 16384, 49152, 32768, 98304, 65536, 0};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(ctx.c->AttrOffsets()[i], want[i]);
}

TEST(AcAlgorithmContainer, TheSaliencyNetworkRunsEverySecondFrameFromTheLastStartOrStop) {
    Context ctx;
    AcSalScheduleInfo info{};
    const uint8_t want[] = {1, 0, 1, 0, 1};
    for (uint8_t w : want) {
        ctx.c->GetSalScheduleInfo(info);
        EXPECT_EQ(info.runSaliency, w);
    }
    // The five calls above ended on a 1, so an undisturbed alternation would answer 0 next.
    // Getting 1 shows that StopDet restarts the count.
    ASSERT_EQ(ctx.c->StopDet(), kAcOk);
    ctx.c->GetSalScheduleInfo(info);
    EXPECT_EQ(info.runSaliency, 1);
    ctx.c->GetSalScheduleInfo(info);
    EXPECT_EQ(info.runSaliency, 0);
    ASSERT_EQ(ctx.c->StartDet(), kAcOk);
    ctx.c->GetSalScheduleInfo(info);
    EXPECT_EQ(info.runSaliency, 1);
}

TEST(AcAlgorithmContainer, AFailedAttributePostProcessIsLoggedButAnswersZero) {
    Context ctx;
    AcAttrControl control{};
    auto result = std::make_unique<AcResult>();
    // No input or output region placed: the node refuses.
    EXPECT_EQ(ctx.c->AttrPostProcess(control, *result), 0);
    // The return value hides the failure, so Status() is where a caller can still see it.
    EXPECT_LT(ctx.c->Status(), 0);
}

TEST(AcAlgorithmContainer, TheTrackersStateIsSavedAndRestoredWhole) {
    Context ctx;
    auto blob = std::make_unique<sCIspQnfdDebugTrkExtState>();
    EXPECT_EQ(ctx.c->TrkSaveExtState(nullptr), -4);
    EXPECT_EQ(ctx.c->TrkRestoreExtState(nullptr), -4);

    // The two fill patterns use different steps and starts, so sections that are swapped or
    // shifted on restore show up in the comparison.
    for (size_t i = 0; i < ctx.exemplar.size(); ++i)
        ctx.exemplar[i] = uint8_t(i * 13 + 1);
    for (size_t i = 0; i < ctx.kernel.size(); ++i)
        ctx.kernel[i] = uint8_t(i * 5 + 3);
    ASSERT_EQ(ctx.c->TrkSaveExtState(blob.get()), kAcOk);
    ASSERT_GE(blob->count, 1u);
    uint32_t total = 0;
    for (uint32_t k = 0; k < blob->count; ++k) {
        // Sections lie back to back from offset 0: each starts where the lengths before it end.
        EXPECT_EQ(blob->sections[k].offset, total);
        total += blob->sections[k].length;
    }
    // The sum leaves no room for the instance and score regions; only the node state, exemplar and
    // kernel are saved.
    EXPECT_EQ(total, sizeof(AcTrkNodeState) + ctx.exemplar.size() + ctx.kernel.size());
    const std::vector<uint8_t> exemplar = ctx.exemplar, kernel = ctx.kernel;

    std::fill(ctx.exemplar.begin(), ctx.exemplar.end(), 0);
    std::fill(ctx.kernel.begin(), ctx.kernel.end(), 0);
    ASSERT_EQ(ctx.c->TrkRestoreExtState(blob.get()), kAcOk);
    EXPECT_EQ(ctx.exemplar, exemplar);
    EXPECT_EQ(ctx.kernel, kernel);

    // A replayed blob whose sections leave the data area, or do not match, restores nothing.
    std::fill(ctx.kernel.begin(), ctx.kernel.end(), 0);
    auto bad = std::make_unique<sCIspQnfdDebugTrkExtState>(*blob);
    // Only one byte of the data area remains from this offset, so a longer section runs past its
    // end.
    bad->sections[bad->count - 1].offset = kAcTrkExtDataBytes - 1;
    EXPECT_EQ(ctx.c->TrkRestoreExtState(bad.get()), kAcBadArgument);
    *bad = *blob;
    bad->sections[0].length += 1;
    EXPECT_EQ(ctx.c->TrkRestoreExtState(bad.get()), kAcBadArgument);
    *bad = *blob;
    bad->count = 0;
    EXPECT_EQ(ctx.c->TrkRestoreExtState(bad.get()), kAcBadArgument);
    // The kernel was zeroed before the three refused calls and is still all zero, so a refusal
    // wrote none of it, even when only the last section was wrong.
    EXPECT_EQ(std::count(ctx.kernel.begin(), ctx.kernel.end(), 0), ptrdiff_t(ctx.kernel.size()));
}

// One strong class-1 face planted in the detector's outputs (every tensor height x channels rows
// of 64 bytes, one after another; objectness and classes far below threshold elsewhere) goes
// through the detector and a detector frame of the tracker, and stays one face.
TEST(AcAlgorithmContainer, AFramesDetectionsPassTheTrackerAsTheFramesFaces) {
    Context ctx;
    const AcDetParams& p = ctx.c->DetParams();
    const AcDetNodeConfig& cfg = kAcDetFaceNodeConfigDefaultRawData;
    std::vector<AcNetSymbol> symbols(kAcDetOutputs);
    uint32_t at = 0;
    auto rows = [&](uint32_t t) { return p.output[0][t].height * p.output[0][t].channels; };
    auto stride = [&](uint32_t t) { return RoundUp64(p.output[0][t].width); };
    for (uint32_t t = 0; t < kAcDetOutputs; ++t) {
        symbols[t] = {rows(t) * stride(t), at};
        at += rows(t) * stride(t);
    }
    std::vector<uint8_t> bytes(at, 0);
    // As a signed byte 0x80 is -128, the lowest possible score. Tensors 6 to 23 keep their zero
    // bytes.
    for (uint32_t t = 0; t < kAcDetOutputs; ++t)
        if (t < 6 || t >= 24)
            std::memset(bytes.data() + symbols[t].offset, 0x80, symbols[t].size);
    // Channels follow one another as whole planes, so the row is ch * height + y. For channel 1
    // and y = 10 that is ten rows into the second plane.
    auto set = [&](uint32_t t, uint32_t ch, uint32_t x, uint32_t y, int8_t v) {
        bytes[symbols[t].offset + (ch * p.output[0][t].height + y) * stride(t) + x] = uint8_t(v);
    };
    const uint32_t x = 20, y = 10;
    // The gate cell that covers the face halves its coordinates at each level: (20, 10), then (10,
    // 5), then (5, 2). A 0 there stands out against the -128 around it.
    for (uint32_t level = 0; level < cfg.gateLevels[0]; ++level)
        set(24 + level, 0, x >> level, y >> level, 0);
    for (uint32_t ch = 0; ch < 7; ++ch)
        set(0, ch, x, y, ch == 1 ? 40 : -64);

    const AcNetSymbols det{bytes.data(), uint32_t(bytes.size()), kAcDetOutputs, symbols.data()};
    const AcNetSymbols none{nullptr, 0, 0, nullptr};
    ASSERT_EQ(ctx.c->DetSetOffset(det, none), 0);
    auto result = std::make_unique<AcResult>();
    result->faceCount = 5;  // stale: the post-process starts afresh
    ASSERT_EQ(ctx.c->DetPostProcess({608, 448, 0}, *result, det, none, false), kAcOk);
    ASSERT_EQ(result->faceCount, 1u);
    // A copy, because the tracker calls below work on the same result and may rewrite its faces.
    const AcFace detected = result->faces[0];
    EXPECT_EQ(detected.square, 1);

    AcTrkDetScheduleInfo schedule{};
    ASSERT_EQ(ctx.c->TrkGetDetScheduleInfo(schedule), kAcOk);
    EXPECT_EQ(schedule.runDetector, 1);
    AcTrkControl control{};
    control.originalWidth = 608;
    control.originalHeight = 448;
    // Three pyramid levels, each half the one before: 608 x 448, 304 x 224 and 152 x 112. The
    // fourth slots stay 0.
    control.pyramid = {
        0, 3, {608, 304, 152, 0}, {448, 224, 112, 0}, {{608, 608}, {304, 304}, {152, 152}}};
    auto crops = std::make_unique<AcTrkNetInputCropControls>();
    ASSERT_EQ(ctx.c->TrkPreProcess(control, *result, *crops), kAcOk);
    EXPECT_EQ(crops->exemplarCount, 1u);  // the new track's exemplar is taken
    // The test writes no scores between the two tracker calls, yet the face must stay within half
    // a pixel of its detection.
    ASSERT_EQ(ctx.c->TrkPostProcess(control, *result), kAcOk);
    ASSERT_EQ(result->faceCount, 1u);
    EXPECT_EQ(result->faces[0].category, 0u);
    EXPECT_NEAR(result->faces[0].x, detected.x, 0.5);
    EXPECT_NEAR(result->faces[0].w, detected.w, 0.5);
    EXPECT_NE(result->faces[0].id, 0u);  // now a track id
}

}  // namespace
