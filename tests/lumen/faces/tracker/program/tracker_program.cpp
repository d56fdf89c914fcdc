/*
 * Starts the environment and spawns one task that does all the work. The task runs an untimed
 * detector frame to load the faces into the tracker's state, then plants the score maps and times
 * the frames without detections. Only that state carries the faces from frame to frame, since the
 * result is cleared before each timed one. The record is filled first, then marked, then
 * announced.
 */
#include "tests/lumen/faces/tracker/program/tracker_program.h"

#include <cstring>

#include "camera/faces/scene/AcTrkNode.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/core.h"
#include "tests/lumen/faces/tracker/program/tracker_results.h"

namespace {

uint64_t Nanoseconds() {
    // Multiplying before dividing keeps the part below a second: 24 ticks at 24 MHz give 1000 ns,
    // not 0.
    return platform::CounterNow() * 1'000'000'000 / platform::CounterFrequency();
}

// Callers have no return after this call, so they count on Terminate not coming back.
void Stop(const char* why) {
    CLogger::Print("TRACKER TIMING: %s\n", why);
    CTaskPool::instance->Terminate(0);
}

uint8_t* Region(uint32_t size) {
    return static_cast<uint8_t*>(_kfxCalloc(1, size));
}

// Every slot's 17 x 17 map: logit 4 at the centre, 3 beside it, -1 elsewhere (16-bit floats).
void PlantScores(uint8_t* score, uint32_t slots) {
    const uint32_t stride = RoundUp64(17 * 2);
    for (uint32_t s = 0; s < slots; ++s)
        for (uint32_t r = 0; r < 17; ++r)
            for (uint32_t c = 0; c < 17; ++c) {
                // Steps along rows plus columns, subtracted larger minus smaller because the
                // values are unsigned. Row 7, column 9 gives 2, so diagonal neighbours get -1, not
                // 3.
                const uint32_t d = (r > 8 ? r - 8 : 8 - r) + (c > 8 ? c - 8 : 8 - c);
                const uint16_t h = d == 0 ? 0x4400 : (d == 1 ? 0x4200 : 0xBC00);
                // Slots are stacked by rows: slot 2, row 3 is row 37 of the buffer.
                std::memcpy(score + (s * 17 + r) * stride + 2 * c, &h, 2);
            }
}

void TrackerTimingTask() {
    // Zeroed, so the marker stays 0 until the end, and never freed here because the host reads it
    // afterwards.
    auto* r = static_cast<sTrackerTimingResults*>(_kfxCalloc(1, sizeof(sTrackerTimingResults)));
    auto* state = static_cast<AcTrkNodeState*>(_kfxCalloc(1, sizeof(AcTrkNodeState)));
    auto* result = static_cast<AcResult*>(_kfxCalloc(1, sizeof(AcResult)));
    auto* crops =
        static_cast<AcTrkNetInputCropControls*>(_kfxCalloc(1, sizeof(AcTrkNetInputCropControls)));
    auto* buffers = static_cast<AcTrkNetBuffers*>(_kfxCalloc(1, sizeof(AcTrkNetBuffers)));
    if (!r || !state || !result || !crops || !buffers)
        Stop("no memory for the tracker");
    AcTrkHandle* handle = nullptr;
    const uint8_t variant = 0;
    AcTrkParams params;
    // The order matters: the parameters come from the created handle and size the four network
    // buffers below.
    if (AcTrkCreate(&handle, &variant, state) != kAcOk ||
        AcTrkGetParams(handle, &params) != kAcOk || AcTrkStart(handle, state) != kAcOk)
        Stop("the tracker did not start");
    const AcTrkNetBufferPointers pointers{
        {Region(params.instanceBatchBytes), params.instanceBatchBytes},
        {Region(params.exemplarBatchBytes), params.exemplarBatchBytes},
        {Region(params.kernelBatchBytes), params.kernelBatchBytes},
        {Region(params.scoreBatchBytes), params.scoreBatchBytes}};
    if (!pointers.instance.base || !pointers.exemplar.base || !pointers.kernel.base ||
        !pointers.score.base)
        Stop("no memory for the tracking networks");
    AcTrkControl control{};
    control.originalWidth = 1216;
    control.originalHeight = 896;
    control.pyramid = {
        0, 3, {1216, 608, 304, 0}, {896, 448, 224, 0}, {{1216, 1216}, {608, 608}, {320, 320}}};
    // The detector frame: a full table of ten faces, five a row.
    for (uint32_t i = 0; i < kTrackerTimingFaces; ++i)
        result->faces[result->faceCount++] = r->planted[i] = TrackerTimingFace(i);
    if (AcTrkPreProcess(handle, &control, result, state, &pointers, crops, buffers) != kAcOk ||
        AcTrkPostProcess(handle, &control, &pointers, state, result) != kAcOk)
        Stop("the detector frame failed");
    // Planted after the detector frame and before the clock starts, so the writing is not charged
    // to the tracker.
    PlantScores(pointers.score.base, kAcTrkMaxObjects);
    r->frames = kTrackerTimingFrames;
    const uint64_t start = Nanoseconds();
    for (uint32_t f = 0; f < kTrackerTimingFrames; ++f) {
        // As the filter does on a frame without the detector: no detections, no models yet.
        std::memset(result, 0, sizeof(AcResult));
        // Post-processing runs only if pre-processing succeeded; a failed frame still adds its
        // time but not to the updated count.
        if (AcTrkPreProcess(handle, &control, result, state, &pointers, crops, buffers) == kAcOk &&
            AcTrkPostProcess(handle, &control, &pointers, state, result) == kAcOk)
            ++r->updated;
    }
    r->updateNs = Nanoseconds() - start;
    r->tracked = result->faceCount;
    std::memcpy(r->last, result->faces, sizeof(r->last));
    AcTrkDestroy(handle);
    // Set after every other field, so a marked record is a complete one.
    r->marker = kTrackerTimingMarker;
    CLogger::Print("%s%#lx\n", kTrackerTimingAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int tracker_timing_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    CTaskPool::instance->Spawn("MAIN", 64, 16384, &TrackerTimingTask, nullptr, true);
    environment->Idle();
    return 0;
}
