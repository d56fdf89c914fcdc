/*
 * Gathers what the network stages need to know about a frame, either from its live pyramid buffers
 * or from planes recorded in a replayed block. The live planes are set up first; a replay then
 * overrides the levels it recorded and leaves the rest as they were. Both paths end by deriving
 * the covered network size from the full frame size. The control records for the three nodes are
 * built from that result, so they must be made after the last of these steps. The remaining
 * function only prints window rectangles and changes nothing.
 */
#include "camera/faces/scene/ac_frame_input.h"

#include <cstring>

#include "camera/abi/ai_camera_meta.h"
#include "camera/common/util/proc_windows.h"
#include "camera/faces/scene/CAICamMetaQnfd2.h"
#include "camera/faces/scene/ac_stage_plan.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/flow/services/CServices.h"
#include "camera/records/motion_vectors.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"

int AcFrameInputInitialize(AcFrameInput& input, CBuffer** buffers, size_t count, uint32_t fullWidth,
                           uint32_t fullHeight) {
    // Clearing comes before the checks, so a failed call leaves no planes or sizes from an earlier
    // frame. After -1 the input may still be partly filled and must not be used.
    input = {};
    input.count = kAcFrameBuffers;
    input.buffers = buffers;
    input.pyramid.levels = kAcInputLevels;
    input.pyramid.tenBit = 0;
    // Only the luma and chroma buffers are required. The internal metadata may be null, and the
    // host metadata is not looked at here.
    if (!buffers || count < kAcFrameBuffers || !buffers[2] || !buffers[3])
        return -1;
    const CBuffer* y = buffers[2];
    const CBuffer* c = buffers[3];
    // The chroma buffer must have one plane more than the luma buffer, because level l is read
    // from its plane l + 1: level 0 pairs luma plane 0 with chroma plane 1.
    if (y->PlaneCount() < kAcInputLevels || c->PlaneCount() < kAcInputLevels + 1)
        return -1;
    for (uint32_t l = 0; l < kAcInputLevels; l++) {
        input.yPlane[l] = reinterpret_cast<uint64_t>(y->PlaneAddress(l));
        input.ySize[l] = y->PlaneSize(l);
        input.cPlane[l] = reinterpret_cast<uint64_t>(c->PlaneAddress(l + 1));
        input.cSize[l] = c->PlaneSize(l + 1);
        input.pyramid.stride[l] = {y->Stride(l), c->Stride(l + 1)};
    }
    // The format is read only when the plane is present and large enough for the whole record;
    // otherwise the default of 8 stands.
    const CBuffer* internal = buffers[0];
    if (internal && internal->PlaneAddress(0) && internal->PlaneSize(0) >= sizeof(sMetaData))
        input.pixelFormat = static_cast<uint8_t>(
            static_cast<const sMetaData*>(internal->PlaneAddress(0))->pixelFormat);
    input.fullWidth = fullWidth;
    input.fullHeight = fullHeight;
    // A buffer can have enough planes and still give a null address for one of them, so the
    // addresses are checked separately from the plane counts.
    for (uint32_t l = 0; l < kAcInputLevels; l++)
        if (input.yPlane[l] == 0 || input.cPlane[l] == 0)
            return -1;
    // Each level halves the one before it and rounds up, starting from half the frame: a height of
    // 1081 gives 541, 271 and 136. Rounding once from the full size could give other results if
    // the order of steps were changed.
    uint32_t w = fullWidth, h = fullHeight;
    for (uint32_t l = 0; l < kAcInputLevels; l++) {
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        input.pyramid.width[l] = w;
        input.pyramid.height[l] = h;
    }
    const AcNetSize net = AcNetSizeOf(fullWidth, fullHeight);
    input.netWidth = net.width;
    input.netHeight = net.height;
    return 0;
}

int AcReplayLoadInput(AcFrameInput& input, const uint8_t* replay, size_t bytes) {
    if (!replay || bytes < sizeof(AcMetaBlock))
        return -1;
    // The bytes are copied out rather than read through a cast pointer, since the replay need not
    // be aligned. Only the part ahead of faces is filled, so no later field of head may be read.
    AcMetaBlock head;
    std::memcpy(&head, replay, offsetof(AcMetaBlock, faces));
    // An unexpected version is only logged; whether the block is taken depends on the range checks
    // that follow.
    if (head.version != kAcMetaVersionOld && head.version != kAcMetaVersion)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "replay meta ver 0x%x vs. 0x%x\n",
                       head.version, kAcMetaVersionOld);
    // The host wrote every offset and size here: each is checked against the bytes it gave.
    const uint64_t area = head.debugOffset;
    // The sum is made in 64 bits, so an offset such as 0xFFFFFF00 stays large and fails the check
    // instead of wrapping to a small number. Zero means that no area was recorded.
    if (area == 0 || area + sizeof(AcDebugHeader) > bytes)
        return -1;
    AcDebugHeader header;
    std::memcpy(&header, replay + area, sizeof header);
    // All changes go into this copy, which replaces the input only after the last level has
    // passed. A bad level 2 therefore cannot leave levels 0 and 1 pointing at the replay.
    AcFrameInput replayed = input;
    for (uint32_t l = 0; l < kAcInputLevels; l++) {
        const AcDebugHeader::Section& s = header.sections[l];
        // A level without a section keeps its live planes, sizes and strides.
        if (s.offset == 0)
            continue;
        const AcReplayLevelPlace& place = kAcReplayLevels[l];
        const uint64_t start = area + s.offset;
        // The section must hold its description and end inside the given bytes before the
        // description is copied.
        if (s.size < place.description + sizeof(AcReplayLevel) || start + s.size > bytes)
            return -1;
        AcReplayLevel d;
        std::memcpy(&d, replay + start + place.description, sizeof d);
        const uint64_t luma = uint64_t{d.height} * d.yStride;
        const uint64_t chroma = uint64_t{d.chromaRows} * d.cStride;
        // In a section luma comes first, chroma starts at place.chroma and the description follows
        // at place.description. Each plane must fit the room before the next part, and the
        // products are 64-bit so that large heights and strides cannot wrap past the test.
        if (d.width == 0 || d.height == 0 || d.yStride < d.width || d.cStride < d.width ||
            d.chromaRows < (d.height + 1) / 2 || luma > place.chroma ||
            chroma > place.description - place.chroma)
            return -1;
        replayed.yPlane[l] = reinterpret_cast<uint64_t>(replay + start);
        replayed.cPlane[l] = reinterpret_cast<uint64_t>(replay + start + place.chroma);
        replayed.pyramid.width[l] = d.width;
        replayed.pyramid.height[l] = d.height;
        replayed.pyramid.stride[l] = {d.yStride, d.cStride};
        replayed.ySize[l] = luma;
        replayed.cSize[l] = chroma;
        // The frame size is taken as twice level 0, so 960 x 540 gives 1920 x 1080. A frame with
        // an odd width of 1079 has a level 0 of 540 and comes back as 1080.
        if (l == 0) {
            replayed.fullWidth = 2 * d.width;
            replayed.fullHeight = 2 * d.height;
        }
    }
    const AcNetSize net = AcNetSizeOf(replayed.fullWidth, replayed.fullHeight);
    replayed.netWidth = net.width;
    replayed.netHeight = net.height;
    input = replayed;
    return 0;
}

uint32_t AcOrientationOf(float gx, float gy, uint32_t mounting) {
    // The stronger component decides, and a tie goes to gy: (5, 5) gives 3. Only the gx case
    // depends on the mounting, which swaps 0 and 2: gx = 9.8 gives 0 with mounting 1 and 2 with
    // mounting 0.
    if ((gx < 0 ? -gx : gx) > (gy < 0 ? -gy : gy))
        return (gx >= 0 && mounting == 1) || (gx < 0 && mounting == 0) ? 0 : 2;
    return gy >= 0 ? 3 : 1;
}

void AcSetFrameInfo(const AcFrameInput& input, bool testBitPerfect, uint8_t trkRestart,
                    size_t channel, uint32_t boardId, AcFrameControls& out) {
    out = {};
    // The reference vectors were made on a 597 x 448 input.
    const uint32_t width = testBitPerfect ? 597 : input.netWidth;
    const uint32_t height = testBitPerfect ? 448 : input.netHeight;
    uint32_t orientation = 0;
    // Without a motion service, or when it returns an error for gravity, the orientation stays 0.
    if (const CMotionService* motion = CMotionService::instance) {
        const uint32_t mounting = CServices::GetCameraOrientationByChannelId(channel, boardId);
        _sVector3d g{};
        if (motion->GetGravityByTs(0, &g, false) == 0)
            orientation = AcOrientationOf(g.x, g.y, mounting);
    }
    // The three nodes get the same size and orientation. With testBitPerfect only the covered size
    // is replaced; the pyramid stays that of the real frame.
    out.det = {width, height, orientation};
    out.trk.originalWidth = width;
    out.trk.originalHeight = height;
    out.trk.pyramid = input.pyramid;
    out.trk.orientation = orientation;
    out.trk.restart = trkRestart;
    out.attr = {width, height, input.pyramid, orientation};
}

void AcWindowInfo(size_t channel, uint32_t frameNumber, uint32_t level) {
    const IProcWindows* windows = IProcWindows::instance;
    if (level < 50 || !windows)
        return;
    CLogger::Print("WindowCrop Info ch %zu fr %d\n", channel, static_cast<int>(frameNumber));
    struct Line {
        const char* name;
        size_t crop, size;
    };
    // A window has different indexes in the crop and size tables, so each line carries both:
    // Preview is crop 3 but size 2.
    for (const Line& l :
         {Line{"PreviewSecondary", 4, 3}, Line{"Preview", 3, 2}, Line{"Raw", 0, 0}}) {
        const sBTRect* c = windows->ProcWindowAbsoluteCropGet(channel, l.crop, frameNumber);
        const sProcWindowSizeEntry* s =
            windows->ProcWindowOutputSizeGet(channel, l.size, frameNumber);
        // A window with no entry is printed as zeros, so the list keeps its three lines.
        const sBTRect r = c ? *c : sBTRect{};
        const sProcWindowSizeEntry z = s ? *s : sProcWindowSizeEntry{};
        CLogger::Print("%20s Rect (%4d %4d %4d %4d) Size (%4d %4d)\n", l.name,
                       static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.width),
                       static_cast<int>(r.height), static_cast<int>(z.width),
                       static_cast<int>(z.height));
    }
}
