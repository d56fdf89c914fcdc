// The flow's buffers filled on demand: sizes from the stream's geometry, memory from the host,
// carved into the flow-wide pools, and given back once every buffer is home again.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "camera/backend/VideoFlow/CVideoFlowFennel.h"
#include "camera/backend/VisionResize/CVisionResize.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/common/util/CHostMemoryCache.h"
#include "camera/common/util/compressed_layout.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/graph/FlowSharedMemory.h"
#include "camera/flow/resource/CIspRTResourceManager.h"
#include "camera/statistics/CFEStatFennel.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

// Rounds up to a multiple of alignment, which need not be a power of two but must not be zero.
// Align(100, 64) is 163 / 64 * 64 = 128, and a value of 0 stays 0.
constexpr size_t Align(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}
// Integer division rounded up, for a divisor other than zero: CeilDiv(7, 3) is 9 / 3 = 3 and
// CeilDiv(0, 3) is 0.
constexpr size_t CeilDiv(size_t a, size_t b) {
    return (a + b - 1) / b;
}

// The memory-cache streams of the colour back end's tiles and of the side-by-side noise buffers.
constexpr uint32_t kTileMCacheStream = 1;
constexpr uint32_t kSbsMCacheStream = 2;

// The depth engine's buffers.
constexpr size_t kPdeBuffers = 16;
// The size divides evenly into lines of kPdeStride bytes: 1536 * 936 = 1,437,696, which is
// 0x15F000. Keep size and stride in step when either changes.
constexpr size_t kPdeBufferBytes = 0x15F000;
constexpr size_t kPdeStride = 1536;
// The infrared depth engine's buffers.
constexpr size_t kIrBuffers = 3;
// As with the depth buffers, a whole number of lines: 2240 * 1315 = 2,945,600.
constexpr size_t kIrBufferBytes = 2945600;
constexpr size_t kIrStride = 2240;

// The auxiliary scaler's largest frame, taken unless both dimensions are given.
constexpr size_t kPyrDefaultWidth = 4224;
constexpr size_t kPyrDefaultHeight = 3184;
// Each level takes a plane of its pool, so this cap also bounds the writes into the size and
// stride arrays of RequestAuxsclPYRBuffers.
constexpr size_t kPyrMaxLevels = 4;
constexpr size_t kPyrBuffers = 5;
constexpr size_t kPyrScale0Buffers = 4;
constexpr size_t kPyrAlignment = 64;

// The bytes of a line of `width` pixels in a pyramid format.
size_t PyramidPixelWidth(size_t width, uint32_t format) {
    // Formats 18 and 25 take two bytes a pixel. Formats 19 and 26 pack three pixels into four
    // bytes and pay for a started group in full: 1920 pixels give 640 * 4 = 2560 bytes, 4 pixels
    // give 8. Other formats count as one byte a pixel.
    switch (format) {
    case 18:
    case 25:
        return 2 * width;
    case 19:
    case 26:
        return CeilDiv(width, 3) * 4;
    default:
        return width;
    }
}

// The kernel's semaphore handle.
using SEMA = long;

// Waits until every buffer of the pool is back, then lays it out with no buffers.
void EmptyWhenFull(CBufferPoolStatic* pool) {
    if (!pool)
        return;
    // Without a semaphore pool the handle is 0 and the assertion below catches it, since the wait
    // needs a real semaphore to sleep on.
    const SEMA sema = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    KFX_ASSERT(sema != (SEMA)0);
    // The wait has no time limit, so a caller that itself holds one of the pool's buffers would
    // block here for good.
    pool->WaitUntilFull(sema, kfx::os::kWaitForever);
    const size_t none[1] = {};
    // A null block with zero length and count cuts the pool off from its memory; callers free the
    // block right after this function returns.
    pool->Configure(nullptr, 0, 0, 1, none, none, none);
    CSemaphorePool::instance->Return(sema);
}

// Lays a discrete pool out with no buffers, keeping its planes.
void Empty(CBufferPool* pool) {
    if (!pool)
        return;
    // The plane count is read from the pool at run time, so the zeros have to cover the largest
    // count it can have.
    const size_t none[kBufferMaxPlanes] = {};
    static_cast<CBufferPoolDiscrete*>(pool)->Configure(pool->PlaneCount(), none, none, none);
}

// Rounds halves away from zero, in double precision.
double Nearest(double x) {
    return std::round(x);
}

}  // namespace

// Walks all the slots up to capacity, not just the counted ones, and leaves each null. The count
// is a reference but the capacity a copy, so a caller may pass the same variable for both, as
// AllocateRawBuf does, and the loop bound still holds. The pool must have dropped the buffers
// before this is called.
void CImageFlowFennel::FreeRecorded(void** buffers, size_t& count, size_t capacity) {
    for (size_t i = 0; i < capacity; i++) {
        FlowSharedFree(buffers[i]);
        buffers[i] = nullptr;
    }
    count = 0;
}

// ---- Raw buffers -------------------------------------------------------------------------------

void CImageFlowFennel::LocalRawPoolSelect(size_t ch, size_t pool) {
    // The mask has 32 bits, and a shift by 32 or more would be undefined, so larger pool numbers
    // are ignored. Bits add up over calls: pools 1 and 3 give the mask 0b1010.
    // ImageCaptureLocalRawOutDisable clears the masks when the shared raw pools go.
    if (ch < numChannels && pool < 32)
        chDescrFennel[ch].localRawPoolMask |= 1u << pool;
}

// Brings a raw pool up to `wanted` buffers and lays it out for the given frame. `count` and `size`
// are the caller's records of what is already held and are updated here. The channel's
// rawCompressed flag decides the layout, so it has to be set before the call. Returns 0, or -1
// when the host has no memory for all the new buffers.
int CImageFlowFennel::AllocateRawBuf(size_t ch, CBufferPool* pool, size_t& count, size_t& size,
                                     size_t wanted, void** buffers, size_t stride, size_t width,
                                     size_t height) {
    const bool compressed = chDescrFennel[ch].rawCompressed != 0;
    size_t alignment = rawAlignment;
    size_t bytes = stride * height;
    size_t headerStride = 0, headerSize = 0;
    if (compressed) {
        // A compressed line has a header of four bytes per started 128 pixels, rounded up to 128
        // bytes. A width of 4224 gives 33 * 4 = 132, so 256 bytes a line, and 3000 lines add
        // 768,000 bytes to the buffer.
        headerStride = Align(CeilDiv(width, 128) * 4, 128);
        headerSize = headerStride * height;
        alignment = rawCompAlignment;
        bytes += headerSize;
    }
    const size_t sizes[1] = {bytes}, alignments[1] = {alignment};
    const size_t one = CBufferPoolDiscrete::BufferSizeGet(1, sizes, alignments);
    auto* discrete = static_cast<CBufferPoolDiscrete*>(pool);
    // The recorded buffers are too small for this frame, or there are none yet and the size is
    // still 0. The pool is laid out anew first, which drops its buffers, and the memory goes after
    // that.
    if (size < bytes) {
        if (discrete)
            discrete->Configure(1, sizes, alignments, nullptr);  // none of the old ones is out
        FreeRecorded(buffers, count, count);
        size = bytes;
    }
    // The tag differs by ownership, so memory in the pools shared between channels can be told
    // from a channel's own.
    const uint32_t tag = SharesCommonRaw(ch) ? FlowTag("LRAW") : FlowTag("SRAW");
    // The host may run short: then the buffers this call got go back and the call fails.
    for (size_t i = count; i < wanted; i++) {
        buffers[i] = FlowSharedMalloc(one, tag, this, kCacheModeUncached);
        if (buffers[i])
            continue;
        KFX_ERROR_ALWAYS("[%s]ch %zu: no shared memory for raw buffer %zu of %zu bytes\n", Name(),
                         ch, i, one);
        // Undoes this call's share alone. With 4 buffers held, 8 wanted and a failure at index 6,
        // slots 4 and 5 are freed and the first four stay recorded, as the count has not been
        // raised yet.
        for (size_t k = count; k < i; k++) {
            FlowSharedFree(buffers[k]);
            buffers[k] = nullptr;
        }
        return -1;
    }
    // The count never shrinks here: a request for 3 buffers while 5 are held keeps all 5, and the
    // loop at the end adds all 5 to the pool.
    if (wanted > count)
        count = wanted;
    // Without a pool the memory is still taken and recorded, so FreeRecorded can release it later.
    if (!discrete)
        return 0;
    if (compressed) {
        // The framework copies a description for every plane.
        sCompressBufferConfig layout[kBufferMaxPlanes] = {};
        // The last argument is what remains of the buffer after the headers, which is stride *
        // height again.
        layout[0] = CompressedRawLayout(headerStride, height, bytes - headerSize);
        // For a compressed frame the pool's stride is that of the header lines, not that of the
        // pixel lines.
        const size_t strides[1] = {headerStride}, compAlignments[1] = {rawCompAlignment};
        discrete->Configure(1, sizes, compAlignments, strides, layout);
    } else {
        const size_t strides[1] = {stride};
        discrete->Configure(1, sizes, alignments, strides);
    }
    // The layout was just set anew, so the buffers from earlier calls are added again together
    // with the new ones.
    for (size_t i = 0; i < count; i++)
        discrete->Add(buffers[i], 0);
    return 0;
}

// Tells beforehand whether a frame would pass the size assertion in ImageCaptureLocalRawOutEnable.
// A pool without buffers accepts any frame, since the first request sets its size; an index out of
// range also answers true.
bool CImageFlowFennel::CommonRawFits(size_t index, size_t stride, size_t width, size_t height,
                                     bool compressed) const {
    if (index >= std::size(commonRawPool) || commonRawBufCount[index] == 0)
        return true;
    // This must stay the same sum as in AllocateRawBuf. A stride of 5280 with 3000 lines of 4224
    // compressed pixels needs 15,840,000 + 768,000 = 16,608,000 bytes.
    const size_t bufferSize =
        stride * height + (compressed ? Align(CeilDiv(width, 128) * 4, 128) * height : 0);
    return bufferSize <= commonRawBufSize[index];
}

// Chooses the raw pool for a channel, fills it and binds it to the capture. A channel that shares
// raw memory uses one of the flow-wide pools, picked by `common` and then by `still`; another
// channel fills its own pool in slot 3 or 1, and there `common` has no effect. Returns -1 when
// memory runs out, otherwise the result of the binding.
int CImageFlowFennel::ImageCaptureLocalRawOutEnable(size_t ch, size_t stride, size_t width,
                                                    size_t height, size_t count, bool compressed,
                                                    bool still, bool common) {
    if (ch >= numChannels || !chDescr[ch].hIC)
        return -1;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // Stored before any allocation because AllocateRawBuf reads the flag from the channel and does
    // not take it as an argument.
    f.rawCompressed = compressed;
    size_t slot = still ? 3 : 1;
    CBufferPool* pool = nullptr;
    if (SharesCommonRaw(ch)) {
        const size_t localRawPool =
            common ? RAW_POOL_COMMON_SLAVE_SHARE
                   : (still ? RAW_POOL_COMMON_DUAL_PRIME_STILL : RAW_POOL_COMMON_DUAL_PRIME);
        // The record array bounds the count, as AllocateRawBuf writes one entry per buffer without
        // a check of its own.
        count = std::min(count, std::size(commonRawBuffer[localRawPool]));
        // The first sharing channel sets the number and size of the buffers. A later one takes the
        // pool as it stands: its count is not used, and its frames must fit the recorded size.
        // CommonRawFits lets a caller check that first.
        if (commonRawBufCount[localRawPool] == 0) {
            if (AllocateRawBuf(ch, commonRawPool[localRawPool], commonRawBufCount[localRawPool],
                               commonRawBufSize[localRawPool], count, commonRawBuffer[localRawPool],
                               stride, width, height) != 0)
                return -1;
        } else {
            const size_t bufferSize =
                stride * height + (compressed ? Align(CeilDiv(width, 128) * 4, 128) * height : 0);
            KFX_ASSERT(bufferSize <= commonRawBufSize[localRawPool]);
        }
        pool = commonRawPool[localRawPool];
        // The common pool goes to slot 11 whether or not the request is for stills, which
        // overrides the slot chosen above.
        if (common)
            slot = 11;
    } else if (still) {
        pool = PoolGet(ch, FILTER_IC, 3);
        if (AllocateRawBuf(ch, pool, f.icStillRawBufferCount, f.icStillRawBufferSize,
                           std::min(count, std::size(f.icStillRawBufferOut)), f.icStillRawBufferOut,
                           stride, width, height) != 0)
            return -1;
    } else {
        pool = PoolGet(ch, FILTER_IC, 1);
        if (AllocateRawBuf(ch, pool, f.icRawBufferCount, f.icRawBufferSize,
                           std::min(count, std::size(f.icRawBufferOut)), f.icRawBufferOut, stride,
                           width, height) != 0)
            return -1;
    }
    // The binding is repeated on each successful request, also when the pool already held enough
    // buffers.
    return chDescr[ch].hIC->BindBufferPool(ch, 0, slot, pool);
}

// Releases the channel's raw memory. The split phase-detection buffers go first, then either the
// flow-wide pools, if no other sharing channel needs them, or the channel's own pools. In each
// case the pool is emptied before its memory is freed.
int CImageFlowFennel::ImageCaptureLocalRawOutDisable(size_t ch) {
    // A channel whose stop ran out of time may still be written into: its tear-down frees.
    if (ch >= numChannels || stopPending[ch])
        return 0;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // The split phase-detection buffers are the channel's own, whichever raw pools it shares.
    Empty(PoolGet(ch, FILTER_IC, 2));
    FreeRecorded(f.splitPdBuffer, f.splitPdBufferCount, std::size(f.splitPdBuffer));
    // With the size back at 0, the next AllocateRawBuf for this pool lays it out from scratch.
    f.splitPdBufferSize = 0;
    // The shared pools outlive this channel as long as another sharing channel is started or has a
    // stop pending. The last one to leave frees them for all.
    if (SharesCommonRaw(ch)) {
        for (size_t c = 0; c < numChannels; c++)
            if (c != ch && SharesCommonRaw(c) && (chDescr[c].started || stopPending[c]))
                return 0;  // another channel still streams into them
        for (size_t i = 0; i < std::size(commonRawPool); i++) {
            Empty(commonRawPool[i]);
            FreeRecorded(commonRawBuffer[i], commonRawBufCount[i], std::size(commonRawBuffer[i]));
        }
        // The masks of all channels are cleared, not just this one's, because the pools they point
        // at have no buffers left.
        for (size_t c = 0; c < numChannels; c++)
            chDescrFennel[c].localRawPoolMask = 0;
        return 0;
    }
    // The pools let go of the buffers before the memory goes.
    Empty(PoolGet(ch, FILTER_IC, 1));
    // Slot 11 is emptied along with slot 1 before the buffers recorded in icRawBufferOut are
    // freed.
    Empty(PoolGet(ch, FILTER_IC, 11));
    FreeRecorded(f.icRawBufferOut, f.icRawBufferCount, std::size(f.icRawBufferOut));
    Empty(PoolGet(ch, FILTER_IC, 3));
    FreeRecorded(f.icStillRawBufferOut, f.icStillRawBufferCount, std::size(f.icStillRawBufferOut));
    return 0;
}

// ---- Split phase-detection buffers ------------------------------------------------------------

namespace {

// The host's split phase-detection pool and the capture's own, in the capture filter's slots.
constexpr size_t kHostSplitPdPool = 9;
constexpr size_t kSplitPdPool = 2;

}  // namespace

// Provides buffers for `total` bytes of phase data that arrive in packets of `packet` bytes, each
// packet kept as one line. A packet size of 0 is refused, as the line count is found by dividing
// by it. Returns -1 without a capture, a pool or memory.
int CImageFlowFennel::AllocateBufForSplitPD(size_t ch, size_t total, size_t packet, size_t count) {
    if (ch >= numChannels || !chDescr[ch].hIC || packet == 0)
        return -1;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // Buffers that the host has put into its own pool take precedence: the call then succeeds
    // without allocating or binding anything.
    if (const CBufferPool* host = PoolGet(ch, FILTER_IC, kHostSplitPdPool);
        host && host->BufferInPoolGet() != 0) {
        CLogger::Print(
            "%s AllocateBufForSplitPD ch %zu host buf %p {sz %ld, std %ld, algn %ld, "
            "blks %ld\n",
            Name(), ch, static_cast<const void*>(host), static_cast<long>(host->PlaneSize(0)),
            static_cast<long>(host->PlaneStride(0)), static_cast<long>(host->PlaneAlignment(0)),
            static_cast<long>(host->BufferInPoolGet()));
        return 0;
    }
    CLogger::Print("%s AllocateBufForSplitPD ch %zu total %zu pkt %zu\n", Name(), ch, total,
                   packet);
    CBufferPool* pool = PoolGet(ch, FILTER_IC, kSplitPdPool);
    if (!pool)
        return -1;
    // The packet size stands in for the width and the number of packets for the height. A total of
    // 10,000 bytes in packets of 300 gives a stride of 304 and 34 lines, the last one partly
    // filled, so 10,336 bytes when uncompressed.
    if (AllocateRawBuf(ch, pool, f.splitPdBufferCount, f.splitPdBufferSize,
                       std::min(count, std::size(f.splitPdBuffer)), f.splitPdBuffer,
                       Align(packet, 16), packet, CeilDiv(total, packet)) != 0)
        return -1;
    return chDescr[ch].hIC->BindBufferPool(ch, 0, kSplitPdPool, pool);
}

// ---- Thumbnails and hue maps -------------------------------------------------------------------

namespace {

// Lays a static pool out over `block`, or empties it without one.
void LayOut(CBufferPool* pool, void* block, size_t length, size_t count, size_t size,
            size_t stride) {
    if (!pool)
        return;
    // Without a block the length and count are forced to 0 whatever the caller passed, so the pool
    // cannot hand out buffers over a null address.
    const size_t sizes[1] = {size}, alignments[1] = {64}, strides[1] = {stride};
    static_cast<CBufferPoolStatic*>(pool)->Configure(block, block ? length : 0, block ? count : 0,
                                                     1, sizes, alignments, strides);
}

}  // namespace

// Sets up a channel's thumbnails, and the flow's hue maps when the channel uses the common
// buffers. The number of thumbnails comes from ThumbnailBufCountSet, so that call has to come
// before this one. Returns the result of binding the thumbnail pool to the capture's slot 8.
int CImageFlowFennel::AllocateBufForSifr(size_t ch, size_t width, size_t height) {
    if (ch >= numChannels || !descrCommon || !chDescr[ch].hIC)
        return -1;
    sImageFlowDescrCommon& c = *descrCommon;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // For a frame of 250 by 100 the stride is Align(500, 64) = 512, and a thumbnail takes 2 * 100
    // * 512 = 102,400 bytes.
    const size_t thumbStride = Align(2 * width, 64);
    const size_t thumbSize = 2 * height * thumbStride;
    const size_t thumbs = c.thumbnailBufCount;
    const size_t sizes[1] = {thumbSize}, alignments[1] = {64};
    const size_t thumbBytes = CBufferPoolStatic::PoolSizeGet(thumbs, 1, sizes, alignments);
    CBufferPool* thumbPool = nullptr;
    // With the common buffers, the first channel to get here allocates the block and lays the pool
    // out for its own frame size; later channels are just bound to it. Otherwise the channel gets
    // a block of its own, replaced on every call.
    if (chDescr[ch].commonHRBuffer) {
        thumbPool = BuffPoolGet(BUFFPOOL_THUMBNAIL);
        if (!c.thumbnailBuffer) {
            c.thumbnailBuffer =
                FlowSharedMalloc(thumbBytes, FlowTag("HRTN"), this, kCacheModeCached);
            KFX_ASSERT(descrCommon->thumbnailBuffer != 0);
            LayOut(thumbPool, c.thumbnailBuffer, thumbBytes, thumbs, thumbSize, thumbStride);
        }
    } else {
        thumbPool = PoolGet(ch, FILTER_IC, 8);
        // The pool lets go of the old block before that is freed, and gets the new one once it is
        // there.
        LayOut(thumbPool, nullptr, 0, 0, thumbSize, thumbStride);
        FlowSharedFree(f.thumbnailBuffer);
        f.thumbnailBuffer = FlowSharedMalloc(thumbBytes, FlowTag("HRTN"), this, kCacheModeCached);
        sImageFlowChDescrFennel* chEntryFennel = &f;
        KFX_ASSERT(chEntryFennel->thumbnailBuffer != 0);
        LayOut(thumbPool, f.thumbnailBuffer, thumbBytes, thumbs, thumbSize, thumbStride);
    }
    const int status = chDescr[ch].hIC->BindBufferPool(ch, 0, 8, thumbPool);

    // The hue maps: twelve bytes a pixel of every fourth line.
    const size_t hueStride = Align(12 * width, 64);
    const size_t hueSize = hueStride * (height / 4);
    // There are at least eight hue maps, even when fewer thumbnails are configured; with 12
    // thumbnails there are 12.
    const size_t hues = std::max<size_t>(thumbs, 8);
    const size_t hueSizes[1] = {hueSize};
    const size_t hueBytes = CBufferPoolStatic::PoolSizeGet(hues, 1, hueSizes, alignments);
    // Taken once for the flow and kept until ReleaseBufForSifr runs with no channel active.
    if (chDescr[ch].commonHRBuffer && !c.hueMapBuffer && BuffPoolGet(BUFFPOOL_HUEMAP)) {
        c.hueMapBuffer = FlowSharedMalloc(hueBytes, FlowTag("HRHM"), this, kCacheModeCached);
        KFX_ASSERT(descrCommon->hueMapBuffer);
        LayOut(BuffPoolGet(BUFFPOOL_HUEMAP), c.hueMapBuffer, hueBytes, hues, hueSize, hueStride);
    }
    // The channel's own hue maps, and the binding to the frame history's slot 2, come with the
    // frame history.
    return status;
}

// Frees the channel's own thumbnails and hue maps at once, and the flow-wide ones when no channel
// is active any more. A caller that wants the common blocks gone must therefore have
// activeChannelCount at 0 before it calls.
void CImageFlowFennel::ReleaseBufForSifr(size_t ch) {
    if (ch >= numChannels || !descrCommon)
        return;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // The capture's pool is emptied first, so it no longer refers to the block freed on the next
    // line.
    LayOut(PoolGet(ch, FILTER_IC, 8), nullptr, 0, 0, 0, 0);
    FlowSharedFree(f.thumbnailBuffer);
    FlowSharedFree(f.hueMapBuffer);
    // The null pointers keep a second release from freeing the same blocks again.
    f.thumbnailBuffer = f.hueMapBuffer = nullptr;
    if (activeChannelCount != 0)
        return;
    sImageFlowDescrCommon& c = *descrCommon;
    LayOut(BuffPoolGet(BUFFPOOL_THUMBNAIL), nullptr, 0, 0, 0, 0);
    LayOut(BuffPoolGet(BUFFPOOL_HUEMAP), nullptr, 0, 0, 0, 0);
    FlowSharedFree(c.thumbnailBuffer);
    FlowSharedFree(c.hueMapBuffer);
    c.thumbnailBuffer = c.hueMapBuffer = nullptr;
}

// ---- Depth engines ------------------------------------------------------------------------------

void CImageFlowFennel::AllocatePDEBuffers() {
    // Takes the depth engine's block on the first call. Later calls find pdeBuffer set and return,
    // so it may be called for each channel that needs the engine. Without the pool nothing is
    // allocated.
    auto* pool = static_cast<CBufferPoolStatic*>(BuffPoolGet(FENNELBUFFPOOL_PDE));
    if (!descrCommon || descrCommon->pdeBuffer || !pool)
        return;
    const size_t sizes[1] = {kPdeBufferBytes}, alignments[1] = {64}, strides[1] = {kPdeStride};
    // The pool class computes the length for all the buffers, and the same sizes and alignments go
    // to Configure, so the block and its layout agree.
    const size_t length = CBufferPoolStatic::PoolSizeGet(kPdeBuffers, 1, sizes, alignments);
    descrCommon->pdeBuffer = FlowSharedMalloc(length, FlowTag("PDE"), this, kCacheModeCached);
    KFX_ASSERT(descrCommon->pdeBuffer);
    pool->Configure(descrCommon->pdeBuffer, length, kPdeBuffers, 1, sizes, alignments, strides);
}

// Works as AllocatePDEBuffers does, with three buffers of the infrared engine's own size and
// stride.
void CImageFlowFennel::AllocateBufForIR() {
    auto* pool = static_cast<CBufferPoolStatic*>(BuffPoolGet(FENNELBUFFPOOL_IR_PDE));
    if (!descrCommon || descrCommon->irBuffer || !pool)
        return;
    const size_t sizes[1] = {kIrBufferBytes}, alignments[1] = {64}, strides[1] = {kIrStride};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kIrBuffers, 1, sizes, alignments);
    descrCommon->irBuffer = FlowSharedMalloc(length, FlowTag("IR"), this, kCacheModeCached);
    KFX_ASSERT(descrCommon->irBuffer);
    pool->Configure(descrCommon->irBuffer, length, kIrBuffers, 1, sizes, alignments, strides);
}

// Gives the infrared block back. It may block without a time limit when a buffer is still out, and
// does nothing when the block was never taken.
void CImageFlowFennel::ReleaseBufForIR() {
    auto* pool = static_cast<CBufferPoolStatic*>(BuffPoolGet(FENNELBUFFPOOL_IR_PDE));
    if (!descrCommon || !descrCommon->irBuffer || !pool)
        return;
    // With all three buffers home there is nothing to wait for.
    if (pool->BufferInPoolGet() <= 2) {
        // The 2 in the test above is kIrBuffers - 1: at most two buffers in the pool means at
        // least one is out. It has to change together with kIrBuffers.
        EmptyWhenFull(pool);
    } else {
        const size_t none[1] = {};
        pool->Configure(nullptr, 0, 0, 1, none, none, none);
    }
    // Both branches have detached the pool by now, so nothing in it refers to the memory any more.
    // Clearing the pointer lets AllocateBufForIR take a new block.
    FlowSharedFree(descrCommon->irBuffer);
    descrCommon->irBuffer = nullptr;
}

// The count belongs to the flow, so the channel argument is ignored. It takes effect when
// AllocateBufForSifr next lays out a pool; one already in place keeps its number of buffers.
void CImageFlowFennel::ThumbnailBufCountSet(size_t, size_t count) {
    if (descrCommon)
        descrCommon->thumbnailBufCount = count;
}

// ---- The auxiliary scaler's pyramid -------------------------------------------------------------

int CImageFlowFennel::FillDiscrete(CBufferPool* pool, void** buffers, size_t& count, size_t wanted,
                                   size_t planes, const size_t* sizes, const size_t* strides,
                                   size_t alignment, uint32_t tag, const char* failure) {
    auto* discrete = static_cast<CBufferPoolDiscrete*>(pool);
    // An absent pool counts as success and takes no memory, so the callers need not test for each
    // pool themselves.
    if (!discrete)
        return 0;
    size_t alignments[kBufferMaxPlanes] = {};
    // One alignment serves all the planes; entries past the last plane stay 0.
    for (size_t p = 0; p < planes && p < kBufferMaxPlanes; p++)
        alignments[p] = alignment;
    const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(planes, sizes, alignments);
    // The pool takes its geometry with its first buffer.
    if (count == 0)
        discrete->Configure(planes, sizes, alignments, strides);
    // Starts at the buffers already held, so a request that stopped at 3 of 5 goes on with index
    // 3, and a full pool takes nothing.
    for (size_t i = count; i < wanted; i++) {
        buffers[i] = FlowSharedMalloc(bytes, tag, this, kCacheModeCached);
        // Buffers added before the failure stay in the pool. They are covered by the count, so the
        // release functions free them like the rest.
        if (!buffers[i]) {
            if (DbgLevelGet() >= kDbgLevelError)
                KFX_ERROR_ALWAYS("%s%ld, %dth buffer\n", failure, static_cast<long>(bytes),
                                 static_cast<int>(i));
            return -1;
        }
        discrete->Add(buffers[i], 0);
        // Raised after each Add, which keeps the count equal to the number of buffers handed to
        // the pool even when the next allocation fails.
        count = i + 1;
    }
    return 0;
}

// Fills up to three pools for the scaler's pyramid: the full-size picture when withScale0 is set,
// the Y levels, and the UV levels when withUV is set. The channel is ignored, as the pools belong
// to the flow. Returns 0 when all that was asked for is there, -1 when memory ran out on the way.
int CImageFlowFennel::RequestAuxsclPYRBuffers(size_t, size_t width, size_t height, bool withUV,
                                              size_t levels, uint32_t format, bool withScale0) {
    if (!descrCommon)
        return -1;
    sImageFlowDescrCommon& c = *descrCommon;
    // A single missing dimension replaces both, so a width of 1920 with a height of 0 gives 4224
    // by 3184.
    if (width == 0 || height == 0) {
        width = kPyrDefaultWidth;
        height = kPyrDefaultHeight;
    }
    // A multiple of 16 can be halved four times without a remainder, which is what the deepest
    // level needs: 1080 becomes 1088, and 1088 >> 4 is 68.
    const size_t lines = Align(height, 16);
    if (levels > kPyrMaxLevels)
        levels = kPyrMaxLevels;
    int result = 0;
    // After a failure the request takes no more memory: what it had stays in the pools and is
    // counted, so that a later request fills the rest.
    const auto take = [&](void** buffers, size_t& count, size_t wanted, CBufferPool* pool,
                          size_t planes, const size_t* sizes, const size_t* strides, uint32_t tag,
                          const char* failure) {
        if (result == 0)
            result = FillDiscrete(pool, buffers, count, wanted, planes, sizes, strides,
                                  kPyrAlignment, tag, failure);
    };

    // At the default size in format 19 a line takes 1408 * 4 = 5632 bytes, already a multiple of
    // 128, and a buffer takes 5632 * 3184 = 17,932,288 bytes.
    if (withScale0 && c.auxsclPyrScale0Count < kPyrScale0Buffers) {
        const size_t stride = Align(PyramidPixelWidth(width, format), 128);
        const size_t sizes[1] = {stride * lines}, strides[1] = {stride};
        take(c.auxsclPyrScale0Buf, c.auxsclPyrScale0Count, kPyrScale0Buffers,
             BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_SCALE0), 1, sizes, strides, FlowTag("PYR0"),
             "Shared Malloc failed for AuxsclPyrScale0 buf: mallocSize=");
    }
    // Skipped once both the Y and the UV pools are full. When the Y pool alone is full the block
    // still runs, but FillDiscrete finds its count reached and neither allocates nor lays anything
    // out.
    if (levels && !(c.auxsclPyrYCount == kPyrBuffers && c.auxsclPyrUVCount == kPyrBuffers)) {
        size_t sizes[kBufferMaxPlanes] = {}, strides[kBufferMaxPlanes] = {};
        // Plane k - 1 holds level k, so the Y planes begin at half size. With 4224 by 3184 at one
        // byte a pixel, plane 0 has a stride of Align(2112, 128) = 2176 and 1592 lines, 3,464,192
        // bytes.
        for (size_t k = 1; k <= levels; k++) {
            strides[k - 1] = Align(PyramidPixelWidth(width >> k, format), 128);
            sizes[k - 1] = strides[k - 1] * (lines >> k);
        }
        take(c.auxsclPyrYBuf, c.auxsclPyrYCount, kPyrBuffers,
             BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y), levels, sizes, strides, FlowTag("PYRY"),
             "Shared Malloc failed for AuxsclPyrY buf: mallocSize=");
    }
    if (withUV && levels && c.auxsclPyrUVCount < kPyrBuffers) {
        size_t sizes[kBufferMaxPlanes] = {}, strides[kBufferMaxPlanes] = {};
        // The UV planes begin at full size, one level before the Y planes: plane k keeps the line
        // width of level k but half its lines. Plane 0 of the same frame has a stride of 4224 and
        // 1592 lines.
        for (size_t k = 0; k < levels; k++) {
            strides[k] = Align(PyramidPixelWidth(width >> k, format), 128);
            sizes[k] = strides[k] * (lines >> (k + 1));
        }
        // Without the full-size picture its UV plane shrinks to a token 128 bytes. The plane
        // itself stays, so that plane k still means level k for the others.
        if (!withScale0) {
            strides[0] = 128;
            sizes[0] = 128;
        }
        take(c.auxsclPyrUVBuf, c.auxsclPyrUVCount, kPyrBuffers,
             BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_UV), levels, sizes, strides, FlowTag("PYRU"),
             "Shared Malloc failed for AuxsclPyrUV buf: mallocSize=");
    }
    return result;
}

// Frees all three pyramid pools for the whole flow. The counts return to 0, so the next request
// sets new geometry and may use another size or format.
void CImageFlowFennel::ReleaseAuxsclPYRBuffers() {
    if (!descrCommon)
        return;
    sImageFlowDescrCommon& c = *descrCommon;
    // The pools give their buffers back before the memory under them goes.
    Empty(BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y));
    Empty(BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_UV));
    Empty(BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_SCALE0));
    FreeRecorded(c.auxsclPyrYBuf, c.auxsclPyrYCount, std::size(c.auxsclPyrYBuf));
    FreeRecorded(c.auxsclPyrUVBuf, c.auxsclPyrUVCount, std::size(c.auxsclPyrUVBuf));
    FreeRecorded(c.auxsclPyrScale0Buf, c.auxsclPyrScale0Count, std::size(c.auxsclPyrScale0Buf));
}

// ---- The side-by-side noise reducer's buffers -------------------------------------------------

namespace {

constexpr size_t kSbsBuffers = 4;
constexpr size_t kSbsAlignment = 64;
// The layout is that of the largest frame the front end gives.
constexpr uint32_t kMbnrWidth = 4224;
constexpr uint32_t kMbnrHeight = 3176;
// The multi-scale back end is set up for this frame, whose half it works on, with a scratch of
// this size.
constexpr uint32_t kMsBEWidth = 1368;
constexpr uint32_t kMsBEHeight = 1026;
constexpr size_t kMsBEScratchBytes = 2'823'616;

// A plane of the line-cache layout's band j: lines of the band's width, 128-aligned.
struct sBandPlane {
    size_t stride;
    size_t size;
};
// Bands 0 to 5 run from the first stride over the four levels to the top one. The index must be
// below 6 and is not checked. A width of 1000 gives a stride of 1024, which is then multiplied by
// the band's lines.
sBandPlane BandPlane(const algocontrol::sMsMbnrMCacheConfigInfo& l, size_t band) {
    const uint32_t widths[6] = {l.stride0,        l.levelStride[0], l.levelStride[1],
                                l.levelStride[2], l.levelStride[3], l.topStride};
    const uint32_t lines[6] = {l.lines2,        l.levelLines[0], l.levelLines[1],
                               l.levelLines[2], l.levelLines[3], l.topLines};
    const size_t stride = Align(widths[band], 128);
    return {stride, stride * lines[band]};
}

}  // namespace

// Fills the low-band and high-band pools of the side-by-side noise reducer, reserves its
// memory-cache stream and sets up the multi-scale back end. The frame dimensions passed in are
// ignored in favour of the fixed largest frame. Returns -1 without the algorithm control or its
// layouts, or when memory runs out.
int CImageFlowFennel::RequestMBNRBuffers(size_t ch, size_t, size_t) {
    if (!descrCommon || !mpAlgoControl)
        return -1;
    sImageFlowDescrCommon& c = *descrCommon;
    // With both pools full the call ends here, so the cache reservation and the back-end setup
    // below are not repeated.
    if (c.sbsLowCount == kSbsBuffers && c.sbsHighCount == kSbsBuffers)
        return 0;
    algocontrol::sMsMbnrMCacheConfigInfo five{}, two{};
    // The layout call is given the last column and line, 4223 and 3175, not the width and height.
    // It is asked once with 5 and once with 2, and planes from both answers are used below.
    if (mpAlgoControl->MsMBNRMCacheConfigGet(ch, kMbnrWidth - 1, kMbnrHeight - 1, 5, &five) != 0 ||
        mpAlgoControl->MsMBNRMCacheConfigGet(ch, kMbnrWidth - 1, kMbnrHeight - 1, 2, &two) != 0)
        return -1;
    int result = 0;
    // After a failure the request takes no more memory; what it had stays counted.
    const auto take = [&](void** buffers, size_t& count, CBufferPool* pool, size_t planes,
                          const sBandPlane* bands, uint32_t tag, const char* failure) {
        size_t sizes[kBufferMaxPlanes] = {}, strides[kBufferMaxPlanes] = {};
        for (size_t p = 0; p < planes; p++) {
            sizes[p] = bands[p].size;
            strides[p] = bands[p].stride;
        }
        // The captured result is tested first, so a failure in the low bands keeps the high bands
        // from taking memory.
        if (result == 0)
            result = FillDiscrete(pool, buffers, count, kSbsBuffers, planes, sizes, strides,
                                  kSbsAlignment, tag, failure);
    };
    // A low buffer combines two layouts: plane 0 is the top band of the second one, plane 1 the
    // first band of the five-level one.
    const sBandPlane low[2] = {BandPlane(two, 5), BandPlane(five, 0)};
    take(c.sbsLowBuf, c.sbsLowCount, BuffPoolGet(FENNELBUFFPOOL_SBS_LOW), 2, low, FlowTag("LOWB"),
         "Shared Malloc failed for SBSLow buf: mallocSize=");
    // The high buffers hold the four level bands of the five-level layout, one per plane.
    const sBandPlane high[4] = {BandPlane(five, 1), BandPlane(five, 2), BandPlane(five, 3),
                                BandPlane(five, 4)};
    take(c.sbsHighBuf, c.sbsHighCount, BuffPoolGet(FENNELBUFFPOOL_SBS_HIGH), 4, high,
         FlowTag("HIGB"), "Shared Malloc failed for SBSHigh buf: mallocSize=");
    const auto bufferBytes = [](const sBandPlane* bands, size_t planes) {
        size_t sizes[kBufferMaxPlanes] = {}, alignments[kBufferMaxPlanes] = {};
        for (size_t p = 0; p < planes; p++) {
            sizes[p] = bands[p].size;
            alignments[p] = kSbsAlignment;
        }
        return CBufferPoolDiscrete::BufferSizeGet(planes, sizes, alignments);
    };
    // The sizes come from the geometry alone and are recorded even when an allocation failed.
    // Their sum, one low and one high buffer, is what the cache stream is reserved for.
    c.sbsLowSize = bufferBytes(low, 2);
    c.sbsHighSize = bufferBytes(high, 4);
    // A buffer short of memory stays a failure whatever the memory cache answers.
    const int cache = MCacheStreamReserve(kSbsMCacheStream, c.sbsLowSize + c.sbsHighSize);
    // This runs whatever the results above were, and reports its own trouble in the log rather
    // than to the caller.
    MsBackEndInit(ch);
    return result != 0 ? result : cache;
}

// Hands the multi-scale back end its scratch memory and levels when the configurator asks for it.
// It uses mpAlgoControl without a test, so the caller must have checked it, as RequestMBNRBuffers
// does.
void CImageFlowFennel::MsBackEndInit(size_t ch) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    if (!configurator || !configurator->IsMsBEInitRequried())
        return;
    algocontrol::sMsMbnrMCacheConfigInfo five{};
    if (mpAlgoControl->MsMBNRMCacheConfigGet(ch, kMsBEWidth - 1, kMsBEHeight - 1, 5, &five) != 0)
        return;
    // The scratch is taken on the first need and kept in the member, so later calls reuse the same
    // block.
    if (!m_msBEScratch)
        m_msBEScratch = _kfxMalloc(kMsBEScratchBytes);
    if (!m_msBEScratch) {
        KFX_ERROR("no scratch for the multi-scale back end: mallocSize=%ld",
                  static_cast<long>(kMsBEScratchBytes));
        return;
    }
    // Every level and the back end's own buffer start at the block's first 64-byte boundary.
    const uint64_t start = reinterpret_cast<uintptr_t>(m_msBEScratch);
    // Rounding the start up costs up to 63 bytes, and `room` is what is left. A block at 0x1010
    // starts being used at 0x1040, 48 bytes in, which leaves 2,823,568 of the 2,823,616 bytes.
    const uint64_t at = Align(static_cast<size_t>(start), 64);
    const uint64_t room = start + kMsBEScratchBytes - at;
    sMsBEInitParam p{};
    // The clamp keeps the loop below within the parameter block's channel arrays.
    p.channelCount = std::min<uint32_t>(five.topLevel, sMsBEInitParam::kMaxChannels);
    p.bufferSize = five.topStride * five.topHalfHeight;
    // The back end's own buffer goes where its levels go: with no address it would write from
    // address 0.
    p.baseAddress = static_cast<uint32_t>(at);
    // All levels start at the same address, so each is checked against the whole room by itself
    // and the sizes are not summed. A layout without levels counts as not fitting.
    bool fits = p.channelCount != 0 && p.bufferSize <= room;
    for (uint32_t k = 0; k < p.channelCount; k++) {
        p.channelAddress[k] = at;
        // The line counts are shifted by one against the strides: level k pairs levelStride[k]
        // with height[k + 1].
        p.channelSize[k] = five.levelStride[k] * five.height[k + 1];
        fits = fits && p.channelSize[k] <= room;
    }
    // Half of 1368 by 1026 is 684 by 513.
    p.width = kMsBEWidth / 2;
    p.height = kMsBEHeight / 2;
    // When one piece is too large the back end is left uninitialised, because it would otherwise
    // write past the scratch. The scratch itself stays allocated.
    if (!fits) {
        KFX_ERROR("the multi-scale back end's levels do not fit its scratch of %ld bytes",
                  static_cast<long>(kMsBEScratchBytes));
        return;
    }
    configurator->MsBEInit(&p);
}

// Undoes RequestMBNRBuffers: pools first, then the memory, then the cache stream. The back end's
// scratch is not touched.
void CImageFlowFennel::ReleaseMBNRBuffers() {
    if (!descrCommon)
        return;
    sImageFlowDescrCommon& c = *descrCommon;
    Empty(BuffPoolGet(FENNELBUFFPOOL_SBS_LOW));
    Empty(BuffPoolGet(FENNELBUFFPOOL_SBS_HIGH));
    FreeRecorded(c.sbsLowBuf, c.sbsLowCount, std::size(c.sbsLowBuf));
    FreeRecorded(c.sbsHighBuf, c.sbsHighCount, std::size(c.sbsHighBuf));
    c.sbsLowSize = c.sbsHighSize = 0;
    // The false leaves the stream's data stream registers as they are; the colour back end's tiles
    // pass true here.
    MCacheStreamGiveBack(kSbsMCacheStream, false);
}

// ---- VHDR registration images ---------------------------------------------------------------

namespace {

constexpr size_t kVhdrRegBuffers = 8;
constexpr size_t kVhdrRegAlignment = 64;

}  // namespace

// Brings the channel's registration pool to eight buffers of at least the size asked for. Returns
// 0 when all eight are there, and -1 without a pool, when memory runs out, or when smaller buffers
// would have to be replaced while some are still out.
int CImageFlowFennel::RequestVHDRRegistrationBuffers(size_t ch, size_t width, size_t height) {
    auto* pool = static_cast<CBufferPoolDiscrete*>(
        PoolGet(ch, FILTER_VISRESIZE, CVisionResizeFennel::kPoolVhdr));
    if (!pool)
        return -1;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // A 1000 by 500 image gets a stride of Align(2000, 64) = 2048 and 512 lines, so 1,048,576
    // bytes.
    const size_t stride = Align(2 * width, 64);
    const size_t size = stride * Align(height, 16);
    if (f.vhdrRegCount && f.vhdrRegSize < size) {
        // Smaller images than these are in the pool: they go first, once the resizer let go of
        // every one.
        if (pool->BufferInPoolGet() != f.vhdrRegCount)
            return -1;
        // The release sets the count and the size back to 0, so the code below goes on as for a
        // first request.
        ReleaseVHDRRegistrationBuffers(ch);
    }
    if (f.vhdrRegCount == kVhdrRegBuffers)
        return 0;
    // A partly filled pool is completed with the size it already has, so its buffers stay alike
    // even when this image is smaller.
    const size_t sizes[1] = {f.vhdrRegCount ? f.vhdrRegSize : size},
                 alignments[1] = {kVhdrRegAlignment}, strides[1] = {stride};
    const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(1, sizes, alignments);
    if (f.vhdrRegCount == 0) {
        pool->Configure(1, sizes, alignments, strides);
        f.vhdrRegSize = size;
    }
    for (size_t i = f.vhdrRegCount; i < kVhdrRegBuffers; i++) {
        f.vhdrRegBuffer[i] = FlowSharedMalloc(bytes, FlowTag("VREG"), this, kCacheModeCached);
        if (!f.vhdrRegBuffer[i]) {
            if (DbgLevelGet() >= kDbgLevelError)
                KFX_ERROR_ALWAYS(
                    "Shared Malloc failed for vHDR Reg buf: mallocSize=%ld, %dth buffer\n",
                    static_cast<long>(bytes), static_cast<int>(i));
            // The buffers obtained so far stay in the pool and counted, and a repeated request
            // goes on from there.
            return -1;
        }
        pool->Add(f.vhdrRegBuffer[i], 0);
        f.vhdrRegCount = i + 1;
    }
    return 0;
}

// Frees the channel's registration buffers. The request path above calls it too, once it has made
// sure that the buffers are all back.
void CImageFlowFennel::ReleaseVHDRRegistrationBuffers(size_t ch) {
    if (ch >= numChannels)
        return;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // The pool forgets the buffers before their memory goes.
    Empty(PoolGet(ch, FILTER_VISRESIZE, CVisionResizeFennel::kPoolVhdr));
    FreeRecorded(f.vhdrRegBuffer, f.vhdrRegCount, std::size(f.vhdrRegBuffer));
    f.vhdrRegSize = 0;
}

// Plane 0 is the first reduced level, at half width, not the full picture. The answer is 0 without
// the pool or for a plane out of range.
size_t CImageFlowFennel::AuxSclPYRYOutputStrideGet(size_t plane) const {
    const CBufferPool* pool = BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y);
    return pool && plane < kBufferMaxPlanes ? pool->PlaneStride(plane) : 0;
}

// ---- The colour back end's tiles ----------------------------------------------------------------

sClrBeTileGeometry CImageFlowFennel::ClrBeTileGeometryGet(size_t width, size_t height,
                                                          size_t maxLines, uint32_t format) {
    // Example for 1920 by 1080, 64 tile lines, format 0: h = 256, l = 69,120, u = 34,816, o = r =
    // 1920, n = 60, t = 102, q = 3, v = 16, w = 8. Plane 0 is (19 * 4 + 404) * 1920 + 69,120 + 512
    // = 991,232 bytes, plane 1 is (110 * 4 + 4) * 1920 + 34,816 + 512 = 887,808.
    sClrBeTileGeometry g{};
    const bool tenBit = format == 18 || format == 19 || format == 25 || format == 26;
    const size_t bpp = tenBit ? 10 : 8;
    // For formats 0, 18 and 19 the second plane is halved: its headers, its tile lines and its
    // data size are shifted or divided by one more factor of two. For the others it counts as much
    // as the first plane.
    const unsigned s = format == 0 || format == 18 || format == 19 ? 1 : 0;
    // Four bytes of header per started 32 pixels, rounded up to 128 bytes a row; the next line
    // counts one such row per started four lines of the frame.
    const size_t h = Align(CeilDiv(width, 32) * 4, 128);
    const size_t l = Align(h * CeilDiv(height, 4), 512);
    const size_t u = Align(l >> s, 512);
    // Ten-bit formats take ten bits a pixel here: 1920 pixels are 2400 bytes, and the stride below
    // then becomes 2432.
    const size_t o = Align(width, 32) * bpp / 8;
    const size_t r = Align(o, 128);
    const size_t n = CeilDiv(o, 32);
    // With n above 0 this is 104 / n rounded up, plus 100, and q is 172 / n rounded up. The test
    // for 0 keeps a frame without width from dividing by zero.
    const size_t t = n ? (n + 103) / n + 100 : 0;
    const size_t q = n ? (n + 171) / n : 0;
    const size_t v = Align(maxLines, 8) / 4;
    const size_t w = s == 1 ? Align(maxLines, 8) / 8 : v;
    g.headerStride = static_cast<uint32_t>(h);
    g.lumaHeader = static_cast<uint32_t>(l);
    g.chromaHeader = static_cast<uint32_t>(u);
    g.bytesPerLine = static_cast<uint32_t>(o);
    g.lineStride = static_cast<uint32_t>(r);
    g.n = static_cast<uint32_t>(n);
    g.t = static_cast<uint32_t>(t);
    g.q = static_cast<uint32_t>(q);
    g.v = static_cast<uint32_t>(v);
    g.w = static_cast<uint32_t>(w);
    // Each plane has room for its tile's lines at the full line stride, its headers and another
    // 512 bytes. The term q goes with the first plane, t with the second.
    g.planeSize[0] = ((v + q) * 4 + 404) * r + l + 512;
    g.planeSize[1] = ((t + w) * 4 + 4) * r + u + 512;
    const size_t alignments[2] = {512, 512};
    g.bufferSize = CBufferPoolDiscrete::BufferSizeGet(2, g.planeSize, alignments);
    // The data sizes count the lines of the full frame, 1920 * 1080 = 2,073,600 in the example,
    // whereas the plane sizes follow the tile's lines. They go into the compression description,
    // not into the allocation.
    g.dataSize[0] = static_cast<uint32_t>(r * height);
    g.dataSize[1] = static_cast<uint32_t>(Align((r * height) >> s, 128));
    return g;
}

namespace {

constexpr size_t kClrBeTiles = 2;
constexpr size_t kClrBeTileAlignment = 512;
// The tiles are sized for a correction angle of one degree.
constexpr float kTileMCacheAngle = 1.0f;

}  // namespace

// Makes sure that a memory-cache stream holds at least `size` bytes. Without a configurator or a
// provider it answers 0, so a platform without the cache is not treated as a failure.
int CImageFlowFennel::MCacheStreamReserve(uint32_t stream, size_t size) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    CHostMemoryCache* rpc = CHostMemoryCache::Provider();
    if (!configurator || !rpc)
        return 0;
    const CSystemConfigurator::sMCacheStream& granted = configurator->MCacheStreamGet(stream);
    const auto bytes = static_cast<uint32_t>(size);
    if (granted.size == 0) {
        // A stream left active without a size is given back before it is asked for anew.
        if (granted.valid)
            rpc->MCacheRelease(stream);
        return rpc->MCacheRequest(stream, bytes);
    }
    // A stream is enlarged but never reduced: a smaller request against a larger grant returns 0
    // and leaves it alone.
    return granted.size < bytes ? rpc->MCacheUpdate(stream, bytes) : 0;
}

// Gives a stream back if it is active; a stream that was never granted is left alone, so release
// functions may call this unconditionally.
void CImageFlowFennel::MCacheStreamGiveBack(uint32_t stream, bool clearDataStreams) {
    CSystemConfigurator* configurator = CSystemConfigurator::instance;
    CHostMemoryCache* rpc = CHostMemoryCache::Provider();
    if (!configurator || !rpc || !configurator->MCacheStreamGet(stream).valid)
        return;
    if (clearDataStreams) {
        // A copy of the stream's record is taken, so the loop does not depend on what the
        // configurator changes meanwhile. The registers are cleared before the stream is released,
        // while its values still belong to it.
        const CSystemConfigurator::sMCacheStream s = configurator->MCacheStreamGet(stream);
        for (size_t i = 0; i < s.count && i < std::size(s.values); i++)
            configurator->DsIdClrRegClear(s.values[i], 1);
    }
    rpc->MCacheRelease(stream);
}

// Provides the flow's two tile buffers and the cache stream that goes with them. Returns -1 for a
// bad channel, a missing pool or lack of memory, otherwise the cache's answer.
int CImageFlowFennel::RequestClrBeTileBuffers(size_t ch, size_t width, size_t height,
                                              uint32_t tileConfig, uint32_t format) {
    if (!descrCommon || !mpAlgoControl || ch >= numChannels)
        return -1;
    auto* pool = static_cast<CBufferPoolDiscrete*>(BuffPoolGet(FENNELBUFFPOOL_CLRBE_TILE));
    if (!pool)
        return -1;
    sImageFlowDescrCommon& c = *descrCommon;
    // The channel is marked before memory is taken, so the mark stays when an allocation below
    // fails.
    clrBeTileChannels |= 1u << ch;
    const size_t maxLines = mpAlgoControl->MaxInputTileLinesGet(ch, tileConfig);
    const sClrBeTileGeometry g = ClrBeTileGeometryGet(width, height, maxLines, format);
    const size_t alignments[2] = {kClrBeTileAlignment, kClrBeTileAlignment};
    const size_t strides[2] = {g.lineStride, g.lineStride};
    // The geometry is set while the pool has no tiles. Once one is in, later requests keep the
    // layout in place.
    if (c.clrBeTileCount == 0) {
        // Each plane: its headers from the plane's start, the compressed lines behind them.
        sCompressBufferConfig layout[kBufferMaxPlanes] = {};
        layout[0] =
            CompressedLayout(1, 0, 0, g.headerStride, g.lumaHeader, g.lumaHeader, g.dataSize[0], 1);
        layout[1] = CompressedLayout(1, 0, 0, g.headerStride, g.chromaHeader, g.chromaHeader,
                                     g.dataSize[1], 1);
        pool->Configure(2, g.planeSize, alignments, strides, layout);
    }
    int result = 0;
    for (size_t i = c.clrBeTileCount; i < kClrBeTiles; i++) {
        c.clrBeTileBuf[i] = FlowSharedMalloc(g.bufferSize, FlowTag("TILE"), this, kCacheModeCached);
        if (!c.clrBeTileBuf[i]) {
            if (DbgLevelGet() >= kDbgLevelError)
                KFX_ERROR_ALWAYS(
                    "Shared Malloc failed for ClrBe Tile buf: mallocSize=%ld, %dth buffer\n",
                    static_cast<long>(g.bufferSize), static_cast<int>(i));
            result = -1;
            // Leaves the loop rather than the function, so the cache stream is still reserved; the
            // failure is returned at the end.
            break;
        }
        pool->Add(c.clrBeTileBuf[i], 0);
        c.clrBeTileCount = i + 1;
    }
    // A tile short of memory stays a failure whatever the memory cache answers.
    const int cache = MCacheStreamReserve(
        kTileMCacheStream,
        ComputeClrBeTileMCacheSize(g.bytesPerLine, height, format, kTileMCacheAngle));
    return result != 0 ? result : cache;
}

void CImageFlowFennel::ReleaseClrBeTileBuffers() {
    if (!descrCommon)
        return;
    sImageFlowDescrCommon& c = *descrCommon;
    // The pool forgets the tiles before their memory goes.
    Empty(BuffPoolGet(FENNELBUFFPOOL_CLRBE_TILE));
    FreeRecorded(c.clrBeTileBuf, c.clrBeTileCount, std::size(c.clrBeTileBuf));
    MCacheStreamGiveBack(kTileMCacheStream, true);
}

// Estimates the cache needed to correct a tilt of `angle` degrees. For 1920 bytes a line, 1080
// lines, format 0 and one degree: m = 2 * round(16.75 + 4.5) = 42, L = 57, k = (round(7.625) + 2)
// * 4 = 40, second = 80, and the result is 120 * 1920 = 230,400 bytes.
size_t CImageFlowFennel::ComputeClrBeTileMCacheSize(size_t bytesPerLine, size_t height,
                                                    uint32_t format, float angle) {
    // Degrees become radians with 6.28 as the full turn; one degree is about 0.01744.
    const double a = static_cast<double>(angle) * 6.28 / 360.0;
    const double m =
        2.0 * Nearest(std::tan(a) * static_cast<double>(bytesPerLine) * 0.5 + 4.0 + 0.5);
    // The line count is limited to half the frame's height, which matters for low frames or steep
    // angles.
    const double lines = std::min(m, static_cast<double>(height / 2));
    const size_t L = static_cast<size_t>(lines) + 15;
    const bool tenBit = format == 18 || format == 19 || format == 25 || format == 26;
    // Ten-bit lines are widened by a third, so 2400 bytes count as 3200.
    const size_t w = tenBit ? 4 * bytesPerLine / 3 : bytesPerLine;
    const size_t W = Align(w, 128);
    const size_t k = (static_cast<size_t>(Nearest(static_cast<double>(L) * 0.125 + 0.5)) + 2) * 4;
    const bool doubled = format == 0 || format == 18 || format == 19;
    // The second plane's share doubles for formats 0, 18 and 19, and is kept within 16 bits.
    const size_t second = (doubled ? k * 2 : k) % 65536;
    return (k + second) * W;
}

// ---- Statistics buffers -------------------------------------------------------------------------

namespace {

// The statistics buffers of a stream.
constexpr size_t kStatBufferCount = 6;

}  // namespace

// Gives the channel's statistics pool a block of six buffers, sized by the statistics interface. A
// block that is already large enough is kept together with its layout. Returns -1 when the
// interface gives no size or the host has no memory even for the reduced layout.
int CImageFlowFennel::StatsBufferMalloc(size_t ch) {
    if (ch >= numChannels || !chDescrFennel[ch].hStatInterface)
        return -1;
    auto* pool = static_cast<CBufferPoolStatic*>(
        PoolGet(ch, FILTER_FESTAT, CFEStatAlder::CFESTAT_POOL_STATS));
    if (!pool)
        return -1;
    // The layout that the channel's settings give the buffer, and its alignment, from the
    // statistics filter or, through memory, from the algorithm control's set.
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    sCFEStatConfig config{};
    if (f.hStatInterface->ConfigGet(&config) != 0 || config.bufferSize == 0)
        return -1;
    const size_t alignments[1] = {config.alignment}, strides[1] = {0};
    const auto blockFor = [&](size_t size) {
        const size_t sizes[1] = {size};
        return CBufferPoolStatic::PoolSizeGet(kStatBufferCount, 1, sizes, alignments);
    };
    // The whole layout, or, when shared memory is short of it, the least one that still holds
    // every area but the dense-focus tiles: the frames are measured, their focus tiles dropped.
    size_t sizes[1] = {config.bufferSize};
    size_t length = blockFor(sizes[0]);
    // After a fallback the recorded length is that of the reduced layout, so the next call goes on
    // and tries for the full one again.
    if (f.statsOutputBuffer && length <= f.statsOutputBufferSize)
        return 0;
    // The old block goes back to the host before the new one is requested, so the two never have
    // to exist together. If the request then fails, the channel has no statistics buffers.
    StatsBufferFree(ch);
    void* block = FlowSharedMalloc(length, FlowTag("STAT"), this, kCacheModeCached);
    // The second attempt is made when the interface names a reduced size that really is smaller;
    // otherwise the first failure stands.
    if (!block && config.leastSize != 0 && config.leastSize < config.bufferSize) {
        sizes[0] = config.leastSize;
        length = blockFor(sizes[0]);
        KFX_ERROR_ALWAYS(
            "[%s]CImageFlow channel %zu: no %u-byte statistics buffers, %u-byte ones "
            "without the dense-focus tiles\n",
            Name(), ch, config.bufferSize, config.leastSize);
        block = FlowSharedMalloc(length, FlowTag("STAT"), this, kCacheModeCached);
    }
    if (!block)
        return -1;
    f.statsOutputBuffer = block;
    f.statsOutputBufferSize = length;
    pool->Configure(block, length, kStatBufferCount, 1, sizes, alignments, strides);
    return 0;
}

void CImageFlowFennel::StatsBufferFree(size_t ch) {
    if (ch >= numChannels || !chDescrFennel[ch].statsOutputBuffer)
        return;
    // The pool takes its buffers back before the memory goes, and keeps its alignment.
    if (auto* pool = static_cast<CBufferPoolStatic*>(
            PoolGet(ch, FILTER_FESTAT, CFEStatAlder::CFESTAT_POOL_STATS))) {
        // The alignment is read from the pool before Configure overwrites the layout, and is
        // handed back unchanged.
        const size_t none[1] = {0}, alignments[1] = {pool->PlaneAlignment(0)}, strides[1] = {0};
        pool->Configure(nullptr, 0, 0, 1, none, alignments, strides);
    }
    FlowSharedFree(chDescrFennel[ch].statsOutputBuffer);
    chDescrFennel[ch].statsOutputBuffer = nullptr;
    chDescrFennel[ch].statsOutputBufferSize = 0;
}

// ---- The AFE processing's buffers -----------------------------------------------------------

namespace {

constexpr size_t kAFEBufferCount = 5;
// The channels whose captures may extract phase pixels.
constexpr size_t kAFEChannels = 6;

}  // namespace

// Allocates one block of phase-pixel buffers for the whole flow, on behalf of the first channel
// that needs it. It returns 0 also when nothing is allocated, so the result does not tell whether
// the buffers exist; icAFEBufferMem does.
int CImageFlowFennel::AFEBufferMalloc(size_t ch) {
    if (icAFEBufferMem || ch >= numChannels || !icAFEBufferPool)
        return 0;
    // Only a channel whose current configuration extracts phase pixels makes them.
    CICBase* capture = chDescr[ch].hIC;
    uint32_t current = 0;
    sCICConfigurationGet config{};
    if (!capture || capture->ConfigurationCurrentGet(ch, &current) != 0 ||
        capture->ConfigurationGet(ch, current, &config, eContextSwitchConfiguration{}) != 0 ||
        config.phasePixelBytes == 0)
        return 0;
    // One size for every channel that may share them: the largest of their first configurations.
    uint64_t size = 0;
    // The size cannot grow later, as the block is taken once, so the first configurations of up to
    // six channels are considered now, including channels that have not started.
    for (size_t c = 0; c < std::min(numChannels, kAFEChannels); c++) {
        CICBase* ic = chDescr[c].hIC;
        sCICConfigurationGet first{};
        if (ic && ic->ConfigurationGet(c, 0, &first, eContextSwitchConfiguration{}) == 0)
            size = std::max(size, first.phasePixelBytes);
    }
    if (size == 0)
        return 0;
    const size_t sizes[1] = {static_cast<size_t>(size)}, alignments[1] = {rawAlignment},
                 strides[1] = {0};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kAFEBufferCount, 1, sizes, alignments);
    icAFEBufferMem = FlowSharedMalloc(length, FlowTag("AFE"), this, kCacheModeCached);
    KFX_ASSERT(icAFEBufferMem != nullptr);
    static_cast<CBufferPoolStatic*>(icAFEBufferPool)
        ->Configure(icAFEBufferMem, length, kAFEBufferCount, 1, sizes, alignments, strides);
    return 0;
}

// Frees the shared block once no other channel among the first six is started. The calling channel
// is left out of that test, so it may still be marked as started itself.
int CImageFlowFennel::AFEBufferFree(size_t ch) {
    if (!icAFEBufferMem)
        return 0;
    for (size_t c = 0; c < std::min(numChannels, kAFEChannels); c++)
        if (c != ch && chDescr[c].started)
            return 0;
    // Every buffer comes home before the memory goes.
    EmptyWhenFull(static_cast<CBufferPoolStatic*>(icAFEBufferPool));
    FlowSharedFree(icAFEBufferMem);
    icAFEBufferMem = nullptr;
    return 0;
}

// ---- The flows' statistics records and output strides ---------------------------------------

namespace {

constexpr size_t kHithBuffers = 10;
constexpr size_t kHithAlignment = 64;
constexpr size_t kHithPool = 8;

// A new block of the heap under a flow's statistics-record pool, once the old one is home.
void HithBlockTake(CBufferPoolStatic* pool, void*& block, size_t& recorded, size_t length,
                   size_t size) {
    // The old block is returned before the new one is requested. EmptyWhenFull waits for the flow
    // to hand back its records, and returns at once when there is no pool.
    if (block) {
        EmptyWhenFull(pool);
        _kfxFree(block);
        block = nullptr;
        recorded = 0;
    }
    block = _kfxMalloc(length);
    KFX_ASSERT(block != nullptr);
    // The length of the block is recorded, not the size of a record, because HITHBufferMalloc
    // compares whole lengths.
    recorded = length;
    const size_t sizes[1] = {size}, alignments[1] = {kHithAlignment}, strides[1] = {0};
    if (pool)
        pool->Configure(block, length, kHithBuffers, 1, sizes, alignments, strides);
}

void HithBlockGive(CBufferPoolStatic* pool, void*& block, size_t& recorded) {
    // The null test makes a repeated call harmless, and also covers a still flow that never got a
    // block.
    if (!block)
        return;
    EmptyWhenFull(pool);
    _kfxFree(block);
    block = nullptr;
    recorded = 0;
}

}  // namespace

// Takes the statistics-record blocks of the video flow and, if there is one, of the still flow.
// The size from the algorithm control decides: at 0 nothing is allocated and the control's status
// is passed on.
int CImageFlowFennel::HITHBufferMalloc(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].setUp || !mpAlgoControl)
        return -1;
    uint32_t size = 0;
    const int status = mpAlgoControl->HITHBufferSizeGet(ch, &size);
    if (size == 0)
        return status;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    const size_t sizes[1] = {size}, alignments[1] = {kHithAlignment};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kHithBuffers, 1, sizes, alignments);
    // A layout no larger than the one in place keeps the blocks the flows already use.
    if (length <= f.hithOutputBufferSize)
        return status;
    // Both flows get blocks of the same length, so the test on the video flow's length above
    // speaks for the two.
    HithBlockTake(static_cast<CBufferPoolStatic*>(PoolGet(ch, FILTER_VIDEOFLOW, kHithPool)),
                  f.hithOutputBuffer, f.hithOutputBufferSize, length, size);
    if (mpStillFlow)
        HithBlockTake(static_cast<CBufferPoolStatic*>(PoolGet(ch, FILTER_STILLFLOW, kHithPool)),
                      f.hithOutputBufferStill, f.hithOutputBufferStillSize, length, size);
    return status;
}

void CImageFlowFennel::HITHBufferFree(size_t ch) {
    if (ch >= numChannels)
        return;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    HithBlockGive(static_cast<CBufferPoolStatic*>(PoolGet(ch, FILTER_VIDEOFLOW, kHithPool)),
                  f.hithOutputBuffer, f.hithOutputBufferSize);
    HithBlockGive(static_cast<CBufferPoolStatic*>(PoolGet(ch, FILTER_STILLFLOW, kHithPool)),
                  f.hithOutputBufferStill, f.hithOutputBufferStillSize);
}

// Scaler 1 reads pool slot 1, scaler 2 slot 3, and any other value slot 0. The result is the first
// plane's stride, or 0 without a pool.
size_t CImageFlowFennel::PreviewOutputStrideGet(size_t ch, size_t scaler) const {
    const size_t entry = scaler == 1 ? 1 : (scaler == 2 ? 3 : 0);
    const CBufferPool* pool = PoolGet(ch, FILTER_VIDEOFLOW, entry);
    return pool ? pool->PlaneStride(0) : 0;
}

// Chooses where the channel's statistics are computed and connects both sides to match. It settles
// the mode, then the pipe, then the streaming mode and connections, and finally switches the
// algorithm control's sets. The channel must have been set up.
int CImageFlowFennel::StatAlgoControlEnable(size_t ch, bool) {
    if (ch >= numChannels || !chDescr[ch].setUp)
        return -1;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    CIspRTResourceManagerFennel* resources =
        CIspRTResourceManager::instance ? CIspRTResourceManager::instance->Fennel() : nullptr;
    // Stays 0, the first configuration, when the channel has no capture to ask.
    uint32_t config = 0;
    if (CICBase* capture = chDescr[ch].hIC)
        capture->ConfigurationCurrentGet(ch, &config);
    // The engine's statistics pipe of the channel and how its statistics run: through memory
    // (1), where the algorithm control programs the pipe on each frame's back-end job, or on the
    // front end's own statistics filter (0).
    // The mode first: through memory the manager may move the channel to another pipe.
    uint32_t mode = resources ? resources->GenerateStatsModeForConfigIndex(ch, config) : 0;
    // Through memory only the channel's back-end jobs measure its frames: a channel without an
    // engine client runs none, and would go unmeasured.
    if (mode == 1 && !f.pIspEngClient) {
        KFX_ERROR_ALWAYS(
            "[%s]CImageFlow channel %zu has no ISP engine: its statistics stay on "
            "the front end\n",
            Name(), ch);
        mode = 0;
    }
    const uint32_t set = resources ? resources->GetStatsIndex(ch) : 0;
    // The front end's statistics driver is assigned in both modes, before the handle below may
    // refer to it.
    if (f.hFEStat)
        f.hFEStat->AssignStatDrv(static_cast<uint32_t>(ch));
    const uint8_t s = static_cast<uint8_t>(set);
    if (mode == 1) {
        // A live stream goes through memory without the front end's statistics; a channel that
        // reprocesses the host's frames keeps reading them.
        if (CICBase* capture = chDescr[ch].hIC) {
            eStreamingMode current = eStreamingMode::None;
            // If the streaming mode cannot be read, the channel is treated as live and moved to
            // SifDma.
            if (capture->StreamingModeGet(ch, &current, true) != 0 || !IsReprocessing(current))
                capture->StreamingModeSet(ch, eStreamingMode::SifDma, true);
        }
        // The interface gets exactly one source: the algorithm control here, the front end's
        // filter in the other branch.
        MakeStatsConnection(ch, true);
        if (f.hStatInterface)
            f.hStatInterface->InitHandle(mpAlgoControl, nullptr, nullptr, static_cast<uint32_t>(ch),
                                         s);
    } else {
        MakeStatsConnection(ch, false);
        if (f.hStatInterface)
            f.hStatInterface->InitHandle(nullptr, nullptr, f.hFEStat, static_cast<uint32_t>(ch), s);
        // Modes other than 1 become 0, so that the test for a non-zero mode below means through
        // memory and nothing else.
        mode = 0;
    }
    if (!mpAlgoControl)
        return 0;
    // The channel's own set runs in its mode; the other engine's set is off.
    int status = mpAlgoControl->StatEnable(ch, set, mode != 0);
    if (set != 0)
        status = mpAlgoControl->StatEnable(ch, 0, false);
    if (set != 1)
        status = mpAlgoControl->StatEnable(ch, 1, false);
    return status;
}

// Returns the interface to a neutral connection that knows both the algorithm control and the
// front end's filter, on pipe 0. Without an interface there is nothing to reset and the call still
// succeeds.
int CImageFlowFennel::StatAlgoControlReset(size_t ch) {
    if (ch >= numChannels || !chDescrFennel[ch].hStatInterface)
        return 0;
    chDescrFennel[ch].hStatInterface->InitHandle(mpAlgoControl, nullptr, chDescrFennel[ch].hFEStat,
                                                 static_cast<uint32_t>(ch), 0);
    return 0;
}

// ---- The temporal filter's reference buffers --------------------------------------------------

namespace {

constexpr size_t kCtfSharedBuffers = 4;
constexpr size_t kCtfOwnBuffers = 2;
constexpr size_t kCtfAlignment = 64;

}  // namespace

// Gives the video flow its temporal reference frames, two planes of bufferSize each. Shared, the
// channels draw on one flow-wide pool that grows by two buffers per request up to four; otherwise
// the channel gets a pool and two buffers of its own. Returns -1 when memory runs out, otherwise
// the result of binding the pool.
int CImageFlowFennel::CTFBufferMalloc(size_t ch, size_t bufferSize, size_t stride, bool shared) {
    if (ch >= numChannels || !chDescr[ch].setUp || !mpVideoFlow || !descrCommon ||
        !chDescr[ch].pool[FILTER_VIDEOFLOW])
        return -1;
    // A reference into the channel's pool table, so assigning to it below installs the pool there.
    CBufferPool*& entry = chDescr[ch].pool[FILTER_VIDEOFLOW][CVideoFlowFennel::kCtfPool];
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    sImageFlowDescrCommon& c = *descrCommon;
    const size_t alignments[2] = {kCtfAlignment, kCtfAlignment};
    char name[CObject::kNameLength];
    std::snprintf(name, sizeof name, "%s%02zuCTFRef", mpVideoFlow->Name(), ch);
    // A channel's second request replaces its first; a sharing channel's adds to the shared.
    // The frames a stop that ran out of time kept are not replaced.
    if (entry && stopPending[ch])
        return -1;
    // A channel already on the shared pool that asks for sharing again keeps it; every other
    // earlier pool is released first, which also unbinds it.
    if (entry && !(shared && entry == buffPools[FENNELBUFFPOOL_CTF]))
        CTFBufferFree(ch);
    if (shared) {
        // The first request fixes size and stride for all sharing channels, and the assertions
        // hold later ones to them.
        if (c.ctfCount) {
            // The shared buffers are laid out for the first channel's frames.
            KFX_ASSERT(c.ctfBufSize >= bufferSize);
            KFX_ASSERT(c.ctfBufStride >= stride);
        } else {
            c.ctfBufSize = bufferSize;
            c.ctfBufStride = stride;
        }
        const size_t sizes[2] = {c.ctfBufSize, c.ctfBufSize};
        const size_t strides[2] = {c.ctfBufStride, c.ctfBufStride};
        auto*& pool = buffPools[FENNELBUFFPOOL_CTF];
        if (!pool) {
            pool = new CBufferPoolDiscrete(name, this, kCtfSharedBuffers, 2, sizes, alignments,
                                           strides);
            KFX_ASSERT(buffPools[FENNELBUFFPOOL_CTF]);
        }
        auto* discrete = static_cast<CBufferPoolDiscrete*>(pool);
        if (c.ctfCount == 0)
            discrete->Configure(2, sizes, alignments, strides);
        const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(2, sizes, alignments);
        size_t fresh = 0;
        void* taken[2] = {};
        // Two new buffers per request, four in all: the first request brings the count to 2, the
        // second to 4, and a third takes none but is still bound to the pool.
        for (; c.ctfCount + fresh < kCtfSharedBuffers && fresh < 2; fresh++) {
            taken[fresh] = FlowSharedMalloc(bytes, FlowTag("TFRE"), this, kCacheModeCached);
            if (!taken[fresh]) {
                // The new buffers are held aside until both are there, so a failure frees them
                // without the pool ever having seen them.
                for (size_t i = 0; i < fresh; i++)
                    FlowSharedFree(taken[i]);
                // The pool object goes too if it has no buffers and no channel uses it; otherwise
                // the others keep working with it.
                if (c.ctfCount == 0 && !ctfSharedChannels) {
                    delete pool;
                    pool = nullptr;
                }
                return -1;
            }
        }
        for (size_t i = 0; i < fresh; i++) {
            c.ctfBuf[c.ctfCount++] = taken[i];
            discrete->Add(taken[i], 0);
        }
        ctfShared = 1;
        ctfSharedChannels |= 1u << ch;
        entry = pool;
        // Marks the slot as holding a flow-wide pool; CTFBufferFree removes the mark when the
        // channel leaves.
        flowWide[ch][FILTER_VIDEOFLOW] |= 1u << CVideoFlowFennel::kCtfPool;
        return BindPoolSlot(ch, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool, pool);
    }
    ctfShared = 0;
    const size_t sizes[2] = {bufferSize, bufferSize}, strides[2] = {stride, stride};
    const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(2, sizes, alignments);
    auto* pool = new CBufferPoolDiscrete(name, this, kCtfOwnBuffers, 2, sizes, alignments, strides);
    KFX_ASSERT(pool != nullptr);
    for (size_t i = 0; i < kCtfOwnBuffers; i++) {
        f.ctfRefBuffer[i] = FlowSharedMalloc(bytes, FlowTag("TFRE"), this, kCacheModeCached);
        if (!f.ctfRefBuffer[i]) {
            // FreeRecorded clears all the slots and sets i to 0 through the reference, which no
            // longer matters as the function returns. The pool has not been entered in the table
            // yet, so it can be deleted directly.
            FreeRecorded(f.ctfRefBuffer, i, std::size(f.ctfRefBuffer));
            delete pool;
            return -1;
        }
    }
    pool->Configure(2, sizes, alignments, strides);
    for (void* buffer : f.ctfRefBuffer)
        pool->Add(buffer, 0);
    f.ctfRefBufferSize = bytes;
    entry = pool;
    return BindPoolSlot(ch, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool, pool);
}

// Takes the reference frames away from a channel: unbinds the pool, then frees it if it is the
// channel's own or if this was the last channel sharing it. Returns 0 when there is nothing to
// free or the stop is still pending.
int CImageFlowFennel::CTFBufferFree(size_t ch) {
    if (ch >= numChannels || !chDescr[ch].pool[FILTER_VIDEOFLOW])
        return -1;
    // The flows of a channel whose stop ran out of time may still read the reference frames:
    // they go with its tear-down.
    if (stopPending[ch])
        return 0;
    CBufferPool*& entry = chDescr[ch].pool[FILTER_VIDEOFLOW][CVideoFlowFennel::kCtfPool];
    if (!entry)
        return 0;
    // The video flow lets go of the pool before it goes.
    const int status = BindPoolSlot(ch, FILTER_VIDEOFLOW, CVideoFlowFennel::kCtfPool, nullptr);
    // The pointer is copied first because `entry` is the table slot itself, and clearing it would
    // lose the pool.
    CBufferPool* pool = entry;
    entry = nullptr;
    sImageFlowChDescrFennel& f = chDescrFennel[ch];
    // The channel's bit leaves ctfSharedChannels, and the pool, its memory and its recorded
    // geometry stay until the mask is empty. After that the next shared request may choose a new
    // size.
    if (pool == buffPools[FENNELBUFFPOOL_CTF]) {
        flowWide[ch][FILTER_VIDEOFLOW] &= ~(1u << CVideoFlowFennel::kCtfPool);
        ctfSharedChannels &= ~(1u << ch);
        if (ctfSharedChannels == 0 && descrCommon) {
            sImageFlowDescrCommon& c = *descrCommon;
            Empty(pool);  // waits for every buffer added
            FreeRecorded(c.ctfBuf, c.ctfCount, std::size(c.ctfBuf));
            c.ctfBufSize = c.ctfBufStride = 0;
            delete pool;
            buffPools[FENNELBUFFPOOL_CTF] = nullptr;
            ctfShared = 0;
        }
        return status;
    }
    Empty(pool);  // waits for every buffer added
    // A local count is enough, as FreeRecorded wants a variable to reset and a channel's own pool
    // always has two buffers.
    size_t count = kCtfOwnBuffers;
    FreeRecorded(f.ctfRefBuffer, count, std::size(f.ctfRefBuffer));
    f.ctfRefBufferSize = 0;
    delete pool;
    return status;
}
