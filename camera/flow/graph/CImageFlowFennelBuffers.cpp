// The flow's buffers filled on demand: sizes from the stream's geometry, memory from the host,
// carved into the flow-wide pools, and given back once every buffer is home again.

#include <cmath>

#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/graph/FlowSharedMemory.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/arithmetic.h"

namespace {

constexpr size_t Align(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}
constexpr size_t CeilDiv(size_t a, size_t b) {
    return (a + b - 1) / b;
}

// The depth engine's buffers.
constexpr size_t kPdeBuffers = 16;
constexpr size_t kPdeBufferBytes = 0x15F000;
constexpr size_t kPdeStride = 1536;
// The infrared depth engine's buffers.
constexpr size_t kIrBuffers = 3;
constexpr size_t kIrBufferBytes = 2945600;
constexpr size_t kIrStride = 2240;

// The auxiliary scaler's largest frame, taken unless both dimensions are given.
constexpr size_t kPyrDefaultWidth = 4224;
constexpr size_t kPyrDefaultHeight = 3184;
constexpr size_t kPyrMaxLevels = 4;
constexpr size_t kPyrBuffers = 5;
constexpr size_t kPyrScale0Buffers = 4;
constexpr size_t kPyrAlignment = 64;

// The bytes of a line of `width` pixels in a pyramid format.
size_t PyramidPixelWidth(size_t width, uint32_t format) {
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
    const SEMA sema = CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
    KFX_ASSERT(sema != (SEMA)0);
    pool->WaitUntilFull(sema, kfx::os::kWaitForever);
    const size_t none[1] = {};
    pool->Configure(nullptr, 0, 0, 1, none, none, none);
    CSemaphorePool::instance->Return(sema);
}

// Lays a discrete pool out with no buffers, keeping its planes.
void Empty(CBufferPool* pool) {
    if (!pool)
        return;
    const size_t none[kBufferMaxPlanes] = {};
    static_cast<CBufferPoolDiscrete*>(pool)->Configure(pool->PlaneCount(), none, none, none);
}

// Rounds halves away from zero, in double precision.
double Nearest(double x) {
    return std::round(x);
}

}  // namespace

void CImageFlowFennel::FreeRecorded(void** buffers, size_t& count, size_t capacity) {
    for (size_t i = 0; i < capacity; i++) {
        FlowSharedFree(buffers[i]);
        buffers[i] = nullptr;
    }
    count = 0;
}

// ---- Depth engines ------------------------------------------------------------------------------

void CImageFlowFennel::AllocatePDEBuffers() {
    auto* pool = static_cast<CBufferPoolStatic*>(BuffPoolGet(FENNELBUFFPOOL_PDE));
    if (!descrCommon || descrCommon->pdeBuffer || !pool)
        return;
    const size_t sizes[1] = {kPdeBufferBytes}, alignments[1] = {64}, strides[1] = {kPdeStride};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kPdeBuffers, 1, sizes, alignments);
    descrCommon->pdeBuffer = FlowSharedMalloc(length, FlowTag("PDE"), this, kCacheModeCached);
    KFX_ASSERT(descrCommon->pdeBuffer);
    pool->Configure(descrCommon->pdeBuffer, length, kPdeBuffers, 1, sizes, alignments, strides);
}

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

void CImageFlowFennel::ReleaseBufForIR() {
    auto* pool = static_cast<CBufferPoolStatic*>(BuffPoolGet(FENNELBUFFPOOL_IR_PDE));
    if (!descrCommon || !descrCommon->irBuffer || !pool)
        return;
    // With all three buffers home there is nothing to wait for.
    if (pool->BufferInPoolGet() <= 2) {
        EmptyWhenFull(pool);
    } else {
        const size_t none[1] = {};
        pool->Configure(nullptr, 0, 0, 1, none, none, none);
    }
    FlowSharedFree(descrCommon->irBuffer);
    descrCommon->irBuffer = nullptr;
}

void CImageFlowFennel::ThumbnailBufCountSet(size_t, size_t count) {
    if (descrCommon)
        descrCommon->thumbnailBufCount = count;
}

// ---- The auxiliary scaler's pyramid -------------------------------------------------------------

int CImageFlowFennel::RequestAuxsclPYRBuffers(size_t, size_t width, size_t height, bool withUV,
                                              size_t levels, uint32_t format, bool withScale0) {
    if (!descrCommon)
        return -1;
    sImageFlowDescrCommon& c = *descrCommon;
    if (width == 0 || height == 0) {
        width = kPyrDefaultWidth;
        height = kPyrDefaultHeight;
    }
    const size_t lines = Align(height, 16);
    if (levels > kPyrMaxLevels)
        levels = kPyrMaxLevels;
    int result = 0;
    // After a failure the request takes no more memory: what it had stays in the pools and is
    // counted, so that a later request fills the rest.
    const auto take = [&](void** buffers, size_t& count, size_t wanted, CBufferPool* pool,
                          size_t planes, const size_t* sizes, const size_t* strides, uint32_t tag,
                          const char* what) {
        auto* discrete = static_cast<CBufferPoolDiscrete*>(pool);
        if (result != 0 || !discrete)
            return;
        const size_t alignments[kBufferMaxPlanes] = {kPyrAlignment, kPyrAlignment, kPyrAlignment,
                                                     kPyrAlignment};
        const size_t bytes = CBufferPoolDiscrete::BufferSizeGet(planes, sizes, alignments);
        if (count == 0)
            discrete->Configure(planes, sizes, alignments, strides);
        for (size_t i = count; i < wanted; i++) {
            buffers[i] = FlowSharedMalloc(bytes, tag, this, kCacheModeCached);
            if (!buffers[i]) {
                if (DbgLevelGet() >= kDbgLevelError)
                    KFX_ERROR_ALWAYS(
                        "Shared Malloc failed for %s buf: mallocSize=%ld, %dth buffer\n", what,
                        static_cast<long>(bytes), static_cast<int>(i));
                result = -1;
                return;
            }
            discrete->Add(buffers[i], 0);
            count = i + 1;
        }
    };

    if (withScale0 && c.auxsclPyrScale0Count < kPyrScale0Buffers) {
        const size_t stride = Align(PyramidPixelWidth(width, format), 128);
        const size_t sizes[1] = {stride * lines}, strides[1] = {stride};
        take(c.auxsclPyrScale0Buf, c.auxsclPyrScale0Count, kPyrScale0Buffers,
             BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_SCALE0), 1, sizes, strides, FlowTag("PYR0"),
             "AuxsclPyrScale0");
    }
    if (levels && !(c.auxsclPyrYCount == kPyrBuffers && c.auxsclPyrUVCount == kPyrBuffers)) {
        size_t sizes[kBufferMaxPlanes] = {}, strides[kBufferMaxPlanes] = {};
        for (size_t k = 1; k <= levels; k++) {
            strides[k - 1] = Align(PyramidPixelWidth(width >> k, format), 128);
            sizes[k - 1] = strides[k - 1] * (lines >> k);
        }
        take(c.auxsclPyrYBuf, c.auxsclPyrYCount, kPyrBuffers,
             BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y), levels, sizes, strides, FlowTag("PYRY"),
             "AuxsclPyrY");
    }
    if (withUV && levels && c.auxsclPyrUVCount < kPyrBuffers) {
        size_t sizes[kBufferMaxPlanes] = {}, strides[kBufferMaxPlanes] = {};
        for (size_t k = 0; k < levels; k++) {
            strides[k] = Align(PyramidPixelWidth(width >> k, format), 128);
            sizes[k] = strides[k] * (lines >> (k + 1));
        }
        if (!withScale0) {
            strides[0] = 128;
            sizes[0] = 128;
        }
        take(c.auxsclPyrUVBuf, c.auxsclPyrUVCount, kPyrBuffers,
             BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_UV), levels, sizes, strides, FlowTag("PYRU"),
             "AuxsclPyrUV");
    }
    return result;
}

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

size_t CImageFlowFennel::AuxSclPYRYOutputStrideGet(size_t plane) const {
    const CBufferPool* pool = BuffPoolGet(FENNELBUFFPOOL_AUXSCL_PYR_Y);
    return pool && plane < kBufferMaxPlanes ? pool->PlaneStride(plane) : 0;
}

// ---- The colour back end's tiles ----------------------------------------------------------------

sClrBeTileGeometry CImageFlowFennel::ClrBeTileGeometryGet(size_t width, size_t height,
                                                          size_t maxLines, uint32_t format) {
    sClrBeTileGeometry g{};
    const bool tenBit = format == 18 || format == 19 || format == 25 || format == 26;
    const size_t bpp = tenBit ? 10 : 8;
    const unsigned s = format == 0 || format == 18 || format == 19 ? 1 : 0;
    const size_t h = Align(CeilDiv(width, 32) * 4, 128);
    const size_t l = Align(h * CeilDiv(height, 4), 512);
    const size_t u = Align(l >> s, 512);
    const size_t o = Align(width, 32) * bpp / 8;
    const size_t r = Align(o, 128);
    const size_t n = CeilDiv(o, 32);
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
    g.planeSize[0] = ((v + q) * 4 + 404) * r + l + 512;
    g.planeSize[1] = ((t + w) * 4 + 4) * r + u + 512;
    const size_t alignments[2] = {512, 512};
    g.bufferSize = CBufferPoolDiscrete::BufferSizeGet(2, g.planeSize, alignments);
    g.dataSize[0] = static_cast<uint32_t>(r * height);
    g.dataSize[1] = static_cast<uint32_t>(Align((r * height) >> s, 128));
    return g;
}

size_t CImageFlowFennel::ComputeClrBeTileM$Size(size_t bytesPerLine, size_t height, uint32_t format,
                                                float angle) {
    const double a = static_cast<double>(angle) * 6.28 / 360.0;
    const double m =
        2.0 * Nearest(std::tan(a) * static_cast<double>(bytesPerLine) * 0.5 + 4.0 + 0.5);
    const double lines = std::min(m, static_cast<double>(height / 2));
    const size_t L = static_cast<size_t>(lines) + 15;
    const bool tenBit = format == 18 || format == 19 || format == 25 || format == 26;
    const size_t w = tenBit ? 4 * bytesPerLine / 3 : bytesPerLine;
    const size_t W = Align(w, 128);
    const size_t k = (static_cast<size_t>(Nearest(static_cast<double>(L) * 0.125 + 0.5)) + 2) * 4;
    const bool doubled = format == 0 || format == 18 || format == 19;
    const size_t second = (doubled ? k * 2 : k) % 65536;
    return (k + second) * W;
}
