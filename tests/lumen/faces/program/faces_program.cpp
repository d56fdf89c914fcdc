/*
 * Runs both post-processing halves on planted inputs in one task and leaves everything in a single
 * heap record whose address it prints for the host. The entry point sets up the environment,
 * spawns the task and idles. The task works in three passes: timed face frames, the outputs handed
 * over by the host, and timed attention frames. The record is never freed, since the host reads it
 * after the announcement.
 */
#include "tests/lumen/faces/program/faces_program.h"

#include <cstring>
#include <new>

#include "camera/faces/detect/FwDetectorFdPostProc.h"
#include "camera/faces/detect/FwDetectorMtPostProc.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/os/heap.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/core.h"
#include "platform/memory.h"
#include "tests/lumen/faces/program/faces_results.h"

namespace {

uint64_t Nanoseconds() {
    // Multiplying before dividing keeps the fraction: 5 counts at 62.5 MHz give 80 ns, where
    // dividing first would give 0.
    return platform::CounterNow() * 1'000'000'000 / platform::CounterFrequency();
}

// Ends the run through the same Terminate call as success does; the host can tell the two apart
// because the announcement is not printed. Callers go straight on to use what they have just
// checked, so they rely on this not returning.
void Stop(const char* why) {
    CLogger::Print("FACES POST: %s\n", why);
    CTaskPool::instance->Terminate(0);
}

void FacesPostTask() {
    // Zeroed memory matters here: the counters are added to from 0 and the marker stays unset
    // until the end. These blocks are on the heap because one weight table of the configuration,
    // 128 by 250 entries, already exceeds the task's 16384-byte stack.
    auto* r = static_cast<sFacesPostResults*>(_kfxCalloc(1, sizeof(sFacesPostResults)));
    auto* config =
        static_cast<FwDetectorFdPostProcConfig*>(_kfxCalloc(1, sizeof(FwDetectorFdPostProcConfig)));
    auto* state =
        static_cast<FwDetectorFdPostProcState*>(_kfxCalloc(1, sizeof(FwDetectorFdPostProcState)));
    constexpr uint32_t kNetBytes = kFdFeatureChannels * kFdCellRows * kFacesPostRowBytes;
    auto* net = static_cast<uint8_t*>(_kfxCalloc(1, kNetBytes));
    void* postMemory = _kfxCalloc(1, sizeof(FwDetectorFdPostProc));
    if (!r || !config || !state || !net || !postMemory)
        Stop("no memory for the post-processing");
    SyntheticFaceConfigFill(*config);
    SyntheticFaceNetOutput(net, kFacesPostRowBytes, kFacesPostPlanted,
                           sizeof(kFacesPostPlanted) / sizeof(kFacesPostPlanted[0]));
    // Placement new lets the memory be checked for null before the constructor runs.
    auto* post = new (postMemory) FwDetectorFdPostProc;
    if (!post->start(*config, nullptr, *state, true, {0, 0, 0}, 2))
        Stop("the post-processing did not start");
    // The 128 feature planes of 8 rows are described as one picture of 1024 rows. The view holds
    // only the address, so `net` has to outlive the calls.
    const FwDetectorBuffer view{reinterpret_cast<uint64_t>(net),
                                kFdFeatureChannels * kFdCellRows,
                                kFdCellColumns,
                                kFacesPostRowBytes,
                                kFwDetectorFormatU8,
                                1.0f,
                                0.0f};
    r->frames = kFacesPostFrames;
    const uint64_t start = Nanoseconds();
    // Each frame overwrites `last`, so the record keeps the final frame's faces, while `processed`
    // equals `frames` only if every call succeeded.
    for (uint32_t f = 0; f < kFacesPostFrames; ++f)
        r->processed += post->process(view, f * 33333, kFdSensitivityNormal, r->last) ? 1 : 0;
    r->processNs = Nanoseconds() - start;
    post->stop();

    // The outputs the host's network computed, each as the first frame of its own track.
    for (uint32_t i = 0; i < kFacesPostHanded; ++i) {
        uint32_t address = 0;
        // A missing or zero argument skips this output and leaves its handedProcessed at 0, so the
        // image also runs when the host hands nothing over.
        if (CEnvironment::instance->BootArg(kFacesPostHandedArgs[i], &address) != 0 || address == 0)
            continue;
        const void* handed = platform::BusPointer(address, kNetBytes);
        if (!handed)
            Stop("a handed network output lies outside memory");
        // Clears what the previous track left in the shared state; without this, the result would
        // depend on the frames before it.
        std::memset(state, 0, sizeof(*state));
        if (!post->start(*config, nullptr, *state, true, {0, 0, 0}, 2))
            Stop("the post-processing did not start");
        const FwDetectorBuffer output{reinterpret_cast<uint64_t>(handed),
                                      kFdFeatureChannels * kFdCellRows,
                                      kFdCellColumns,
                                      kFacesPostRowBytes,
                                      kFwDetectorFormatU8,
                                      1.0f,
                                      0.0f};
        r->handedProcessed[i] =
            post->process(output, 0, kFdSensitivityNormal, r->handed[i]) ? 1 : 0;
        post->stop();
    }

    // The attention half on the same face, frame after frame.
    auto* attention = static_cast<int8_t*>(_kfxCalloc(1, kFacesPostAttentionBytes));
    auto* landmark = static_cast<int8_t*>(_kfxCalloc(1, kFacesPostLandmarkBytes));
    auto* mtState =
        static_cast<FwDetectorMtPostProcState*>(_kfxCalloc(1, sizeof(FwDetectorMtPostProcState)));
    void* mtMemory = _kfxCalloc(1, sizeof(FwDetectorMtPostProcAdSimple));
    if (!attention || !landmark || !mtState || !mtMemory)
        Stop("no memory for the attention post-processing");
    FacesPostPlantAttention(attention, landmark);
    auto* mt = new (mtMemory) FwDetectorMtPostProcAdSimple;
    if (!mt->start(fwDetectorBuiltInPostConfig(), fwDetectorBuiltInPreConfig().params, nullptr,
                   *mtState, 3))
        Stop("the attention post-processing did not start");
    const FwDetectorMetaBuffer a{
        reinterpret_cast<uint64_t>(attention), kFacesPostAttentionBytes, {0, 0}, 1};
    const FwDetectorMetaBuffer l{
        reinterpret_cast<uint64_t>(landmark), kFacesPostLandmarkBytes, {0, 0}, 1};
    const uint64_t attentionStart = Nanoseconds();
    for (uint32_t f = 0; f < kFacesPostFrames; ++f) {
        // The face is built anew for each frame because process refines its box in place; reusing
        // it would feed one frame's refinement into the next. Only frame 0 starts a track.
        sCIspFwDetectorFace face{};
        face.valid = 1;
        face.box = kFacesPostFaceBox;
        face.score = 0.7f;
        face.orientation = kFaceUpright;
        face.distance = 400.0f;
        face.newTrack = f == 0;
        r->attention = {};
        r->attentionProcessed += mt->process(&a, &l, 0, 0, face, r->attention) ? 1 : 0;
        r->attentionFace = face;
    }
    r->attentionNs = Nanoseconds() - attentionStart;
    // The marker goes in after all the results and before the address is printed, so a host that
    // follows the announcement finds a complete record.
    r->marker = kFacesPostMarker;
    CLogger::Print("%s%#lx\n", kFacesPostAnnouncement,
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r)));
    CTaskPool::instance->Terminate(0);
}

}  // namespace

extern "C" int faces_post_main() {
    CEnvironment* environment =
        CPlatformEnvironment::Create(CPlatformEnvironment::kBootArgs, nullptr, false, false, true);
    // The task reads boot arguments through CEnvironment::instance, so the environment is created
    // before it is spawned.
    CTaskPool::instance->Spawn("MAIN", 64, 16384, &FacesPostTask, nullptr, true);
    environment->Idle();
    return 0;
}
