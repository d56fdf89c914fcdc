/*
 * Estimates how one image of a frame must be warped onto another and writes the result as a 3 x 3
 * matrix into the frame's metadata. BufferProcessor checks the input, then Align has the engine
 * detect key points in the second image and correlate the surroundings of each point between the
 * two images. The resulting coordinate pairs go to a RANSAC fit; without a usable fit the identity
 * is written. The points are also copied to the host metadata, and only the frame's metadata
 * travels downstream. One Resource holds the engine operations and buffers for all channels, so
 * its contents belong to the frame being processed.
 */
#include "camera/backend/Vision/CNccProc.h"

#include <cstring>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/common/geometry/CRANSAC.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kStackBytes = 16384;
constexpr uint32_t kMemoryTag = 0x4D495343;
// The detector keeps 20 pixels clear at every edge; a smaller image has no cells.
constexpr uint32_t kEdge = 20;
// An image side must be larger than this, or the unsigned subtraction of both edges leaves nothing
// or wraps.
constexpr uint32_t kMinSide = 2 * kEdge;
// Below this inner side 40-pixel cells are used, and 5119 / 40 = 127 still respects the cell
// limit; from here on the count is fixed and the cells grow.
constexpr uint32_t kLargeSide = 5120;
constexpr uint32_t kMaxCells = 127;
constexpr uint32_t kCellSide = 40;
constexpr uint32_t kTemplateSide = 16;
// A 16-pixel template fits into a 36-pixel window at 36 - 16 + 1 = 21 positions each way, the 21
// that NccConfigure writes.
constexpr uint32_t kSearchSide = 36;
constexpr uint32_t kMatchOffset = 52;
constexpr uint16_t kImageFormat = 4;
constexpr uint16_t kLinearFormat = 8;
constexpr size_t kChannelWord = 8;  // a command's payload follows the channel number

// The configuration records are the blocks' register images: settings go by byte offset.
void Put32(void* record, size_t at, uint32_t value) {
    // Copying bytes needs neither alignment nor a matching member at the offset. The offset is not
    // checked, so the caller must stay inside the record.
    std::memcpy(static_cast<uint8_t*>(record) + at, &value, sizeof value);
}
void Put16(void* record, size_t at, uint16_t value) {
    std::memcpy(static_cast<uint8_t*>(record) + at, &value, sizeof value);
}
uint32_t Get32(const void* record, size_t at) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + at, sizeof value);
    return value;
}
// Sets bits [low, low + width) of the word at `at` to `value`.
void Bits(void* record, size_t at, unsigned low, unsigned width, uint32_t value) {
    // A shift by 32 is undefined for a 32-bit value, so a full-width field gets its mask directly.
    const uint32_t mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << low;
    // Neighbouring fields survive, so the word must hold defined contents beforehand; bits of the
    // value beyond the width are dropped. Width 6 at bit 13 with value 16 clears 0x7E000 and sets
    // 0x20000.
    Put32(record, at, (Get32(record, at) & ~mask) | ((value << low) & mask));
}

// Two bytes per pixel, rounded up to a multiple of 64: width 1000 needs 2000 bytes and gets 2048.
uint32_t RowStride(uint32_t width) {
    return (2 * width + 63) & ~63u;
}

CIspOperationFennel::_sBufferInfo Image(const CBuffer* buffer, uint32_t width, uint32_t height) {
    return {
        RowStride(width), IspDmaAddress(buffer->PlaneAddress(0)), kImageFormat, width, height, 1};
}

// Describes plain memory as an image of one row whose width and stride are its byte count.
CIspOperationFennel::_sBufferInfo Linear(const void* memory, uint32_t bytes) {
    return {bytes, IspDmaAddress(memory), kLinearFormat, bytes, 1, 1};
}

}  // namespace

CNccProc::CNccProc(const char* name, CObject* parent, int priority, size_t, size_t channels,
                   size_t sources, size_t consumers, size_t pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, sources, consumers, pools) {}

void CNccProc::Info() const {
    CMultiFilter::Info();
}

// Takes all shared memory first and tests it together, then builds the operations on top of it.
// Either everything is in place and ready is true, or Release has undone the part that succeeded.
bool CNccProcFennel::Resource::Initialize(int debugLevel) {
    const uint32_t detectBytes =
        CIspOperationResKeyFennel::kValueBytes + CIspOperationResKeyFennel::kPacketBytes;
    detectOpMem = IspSharedMalloc(detectBytes, kMemoryTag, __FILE_NAME__, __LINE__);
    CIspOperationResKeyFennel::resetConfig(detectConfig);
    nccOpMem =
        IspSharedMalloc(CIspOperationNccFennel::kSharedBytes, kMemoryTag, __FILE_NAME__, __LINE__);
    CIspOperationNccFennel::resetConfig(nccConfig);
    pointBuf = static_cast<uint32_t*>(
        IspSharedMalloc(kPointBufBytes, kMemoryTag, __FILE_NAME__, __LINE__));
    nccResult = static_cast<uint32_t*>(
        IspSharedMalloc(kNccResultBytes, kMemoryTag, __FILE_NAME__, __LINE__));
    status =
        static_cast<uint32_t*>(IspSharedMalloc(kStatusBytes, kMemoryTag, __FILE_NAME__, __LINE__));
    int32_t** coordinates[] = {&x1, &y1, &x2, &y2};
    bool ok = detectOpMem && nccOpMem && pointBuf && nccResult && status;
    for (int32_t** c : coordinates) {
        *c = static_cast<int32_t*>(
            IspSharedMalloc(kCoordinateBytes, kMemoryTag, __FILE_NAME__, __LINE__));
        ok = ok && *c;
    }
    // Must come before the operations are created, since they are constructed over detectOpMem and
    // nccOpMem.
    if (!ok) {
        Release();
        return false;
    }
    detectRes = new RunTime;
    detectRes->Acquire(0);
    detectOp = new CIspOperationResKeyFennel("VisSDetOp", CRoot::Instance(), nullptr, detectOpMem,
                                             detectBytes);
    detectOp->DbgLevelSet(debugLevel);
    nccRes = new RunTime;
    // The run-time resource's completion, on the correlation's completion bits that each run
    // sets, is the correlation's done interrupt (also `ISRNccProcDone`).
    nccRes->Acquire(0);
    nccOp = new CIspOperationNccFennel("NccOp", CRoot::Instance(), nullptr, nccOpMem,
                                       CIspOperationNccFennel::kSharedBytes);
    nccOp->DbgLevelSet(debugLevel);
    transformModel = GEOM_TRANSFORM_AFFINE;
    numPoints = kMaxPoints;
    // The fit is created for kMaxPoints pairs; Align cuts the detector's count to the same limit.
    ransac = new CRANSAC("RANSAC", CRoot::Instance(), kMaxPoints,
                         static_cast<GeomTransformModel>(transformModel));
    // Whether the two Acquire calls succeeded is judged here, by the handles they should have
    // left.
    ready = detectRes->dmaManager && detectRes->doneSemaphore && nccRes->dmaManager &&
            nccRes->doneSemaphore;
    if (!ready)
        Release();
    return ready;
}

// Copes with a half-built resource, as it skips what is null, and clears each pointer so that a
// second call frees nothing twice.
void CNccProcFennel::Resource::Release() {
    delete ransac;
    ransac = nullptr;
    void* blocks[] = {pointBuf, nccResult, status, x1, y1, x2, y2};
    for (void* block : blocks)
        if (block)
            IspSharedFree(block);
    pointBuf = nccResult = status = nullptr;
    x1 = y1 = x2 = y2 = nullptr;
    for (RunTime** r : {&detectRes, &nccRes}) {
        if (*r) {
            (*r)->Release();
            delete *r;
            *r = nullptr;
        }
    }
    delete detectOp;
    delete nccOp;
    detectOp = nullptr;
    nccOp = nullptr;
    // The operations' memory goes last, after the objects constructed over it are deleted.
    for (void** memory : {&detectOpMem, &nccOpMem}) {
        if (*memory)
            IspSharedFree(*memory);
        *memory = nullptr;
    }
    ready = false;
}

CNccProcFennel::CNccProcFennel(const char* name, CObject* parent, int priority, size_t spare,
                               size_t channels)
    : CNccProc(name, parent, priority, spare, channels, 1, 1, 1) {
    // If the task cannot be set up, no engine resources are taken. BufferProcessor tests the
    // initialised flag before it touches any of them.
    if (Spawn(kStackBytes, 0, nullptr) != 0 || Setup() != 0)
        return;
    initialised = resource.Initialize(DbgLevelGet());
}

CNccProcFennel::~CNccProcFennel() {
    // Initialize cleans up after its own failure, so only a ready resource is left to release.
    if (resource.ready)
        resource.Release();
}

// Both sides must exceed 40 pixels, which BufferProcessor ensures; smaller values would wrap in
// the subtractions below.
void CNccProcFennel::DetectConfigure(sCIspGeneralProcessGCPrimConf_SnapperResKey& c, uint32_t w,
                                     uint32_t h) {
    const uint32_t innerW = w - kMinSide;
    const uint32_t innerH = h - kMinSide;
    Bits(&c, 0, 0, 1, 0);
    Bits(&c, 0, 1, 1, 1);
    Put32(&c, 4, w);
    Put32(&c, 8, h);
    Put32(&c, 12, 4);
    Bits(&c, 60, 0, 5, 0);
    Bits(&c, 60, 5, 1, 1);
    Bits(&c, 60, 6, 3, 4);
    Bits(&c, 60, 9, 2, 3);
    Bits(&c, 60, 11, 9, 0);
    Bits(&c, 64, 0, 2, 1);
    Bits(&c, 64, 2, 4, 0);
    Bits(&c, 64, 6, 2, 1);
    Bits(&c, 64, 8, 2, 3);
    Bits(&c, 64, 10, 3, 0);
    Bits(&c, 64, 13, 6, 16);
    Put16(&c, 68, kEdge);
    Put16(&c, 70, kEdge);
    // The inner area is split into 5 x 5 blocks, rounded down: width 1920 leaves 1880, and blocks
    // 376 wide.
    Put16(&c, 72, static_cast<uint16_t>(innerW / 5));
    Put16(&c, 74, static_cast<uint16_t>(innerH / 5));
    // One 16-bit value per block fills offsets 76 to 125, right up to the next field at 126.
    for (size_t k = 0; k < 25; ++k)
        Put16(&c, 76 + 2 * k, 50);
    Put16(&c, 126, 32);
    Bits(&c, 128, 0, 10, 32);
    Bits(&c, 128, 10, 4, 7);
    Put32(&c, 132, 10000);
    Put32(&c, 136, 1800);
    Put16(&c, 140, kEdge);
    Put16(&c, 142, kEdge);
    // Cell size and cell count must switch at the same limit. An inner width of 1880 gives 47
    // cells of 40 pixels; 5120 gives 127 cells of 5120 / 127 = 40.
    const auto cell = [](uint32_t inner) {
        return static_cast<uint16_t>(inner < kLargeSide ? kCellSide : inner / kMaxCells);
    };
    const auto cells = [](uint32_t inner) {
        return static_cast<uint16_t>(inner < kLargeSide ? inner / kCellSide : kMaxCells);
    };
    Put16(&c, 144, cell(innerW));
    Put16(&c, 146, cell(innerH));
    Put16(&c, 148, cells(innerW));
    Put16(&c, 150, cells(innerH));
}

// Sets up one correlation per point: a 16 x 16 template and a 36 x 36 search window, each placed
// by a table entry. The point count appears in several fields, which must agree, so it is limited
// before the first use.
void CNccProcFennel::NccConfigure(sCIspGeneralProcessGCPrimConf_NCC& c, const uint32_t* points,
                                  uint32_t n, uint32_t w, uint32_t h) {
    if (n > kHostMaxPoints)
        n = kHostMaxPoints;
    Bits(&c, 0, 0, 13, kSearchSide);
    Bits(&c, 0, 14, 2, 0);
    Bits(&c, 0, 16, 15, 9 * n);
    Bits(&c, 4, 0, 2, 0);
    Put32(&c, 8, 4);
    Put32(&c, 12, 0);
    Bits(&c, 16, 0, 2, 0);
    Bits(&c, 20, 0, 2, 3);
    Bits(&c, 20, 2, 2, 0);
    Bits(&c, 108, 0, 5, 0x9);
    Bits(&c, 108, 16, 4, 0xF);
    Bits(&c, 112, 0, 6, 16);
    Bits(&c, 112, 6, 10, 16);
    Bits(&c, 112, 24, 1, 0);
    Bits(&c, 116, 0, 4, 0);
    Bits(&c, 120, 0, 2, 0);
    Bits(&c, 120, 16, 1, 0);
    Bits(&c, 124, 0, 13, 8);
    Bits(&c, 124, 16, 16, 8);
    Put32(&c, 128, 0);
    Put32(&c, 132, 0);
    Bits(&c, 136, 0, 11, 21);
    // The results of all points are stacked, 21 rows for each.
    Bits(&c, 136, 11, 21, 21 * n);
    Put32(&c, 140, kSearchSide);
    Put32(&c, 144, 21);
    Put32(&c, 148, 0x10000);
    Put32(&c, 152, 0x10001);
    Put32(&c, 156, 0);
    Put32(&c, 160, 0xC0001);
    Put32(&c, 164, 3);
    auto& search = c.tables[0];
    auto& templates = c.tables[1];
    // The side length goes in twice, at bits 1 and 12, with bit 0 set: 36 gives 0x24049.
    search.setup[0] = 1u | kSearchSide << 1 | kSearchSide << 12;
    search.setup[1] = n;
    search.setup[2] = 0;
    templates.setup[0] = 1u | kTemplateSide << 1 | kTemplateSide << 12;
    templates.setup[1] = n;
    templates.setup[2] = 0;
    const uint32_t half = kTemplateSide / 2;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t x = points[i] & 0x7FF;
        const uint32_t y = (points[i] >> 11) & 0x7FF;
        // As unsigned numbers: a point near the top or left edge takes the last window.
        const uint32_t tx = x - half < w - (kTemplateSide + 1) ? x - half : w - (kTemplateSide + 1);
        const uint32_t ty = y - half < h - (kTemplateSide + 1) ? y - half : h - (kTemplateSide + 1);
        templates.entries[i] = tx + (ty << 13);
        uint32_t sx = x - kSearchSide / 2;
        uint32_t sy = y - kSearchSide / 2;
        // A corner of 0 is moved to 1: x 18 gives 1, x 100 gives 82. There the template corner,
        // 92, lies 10 pixels into the window, the middle of positions 0 to 20, which is where an
        // unmoved point matches.
        sx = sx == 0 ? 1 : sx;
        sy = sy == 0 ? 1 : sy;
        search.entries[i] = sx + (sy << 13);
    }
}

// Accepts a null array and null entries, so the error paths can call it before the input has been
// checked.
void CNccProcFennel::ReleaseAll(size_t count, CBuffer** buffers) {
    for (size_t i = 0; buffers && i < count; ++i)
        if (buffers[i])
            buffers[i]->Release();
}

// Returns false only when an engine run fails. Finding no points is a success with numPoints 0, so
// the caller must test both.
bool CNccProcFennel::Align(CBuffer* image0, CBuffer* image1, uint32_t w, uint32_t h) {
    Resource& r = resource;
    DetectConfigure(r.detectConfig, w, h);
    r.detectOp->setConfig(r.detectConfig);
    // The point count is read back from this block, so a count left by the previous frame must not
    // remain in it.
    std::memset(r.status, 0, kStatusBytes);
    const CIspOperationFennel::_sBufferInfo detect[] = {
        Image(image1, w, h), Linear(r.pointBuf, kPointBufBytes), Linear(r.status, kStatusBytes)};
    const uint32_t detectPorts[] = {0, 2, 6};
    if (r.detectOp->Operate(*r.detectRes, detect, detectPorts, 3, r.status) != 0)
        return false;
    r.numPoints = r.status[0];
    // The count comes from the engine and drives the loops and array accesses below, so it is cut
    // to the size the fit was created for.
    if (r.numPoints > kMaxPoints) {
        KFX_WARN("pRes->numPoints is %d > %d", static_cast<int>(r.numPoints),
                 static_cast<int>(kMaxPoints));
        r.numPoints = kMaxPoints;
    }
    // Without points there is nothing to correlate; the caller then writes the identity matrix.
    if (r.numPoints == 0)
        return true;
    NccConfigure(r.nccConfig, r.pointBuf, r.numPoints, w, h);
    r.nccOp->setConfig(r.nccConfig);
    // One 8-byte record per point; the DMA covers every record that is read.
    const auto resultBytes = static_cast<uint32_t>(r.numPoints * kNccRecordBytes);
    const CIspOperationFennel::_sBufferInfo ncc[] = {Image(image1, w, h), Image(image0, w, h),
                                                     Linear(r.nccResult, resultBytes)};
    const uint32_t nccPorts[] = {0, 1, 2};
    if (r.nccOp->Operate(*r.nccRes, ncc, nccPorts, 3) != 0)
        return false;
    for (uint32_t i = 0; i < r.numPoints; ++i) {
        const uint32_t point = r.pointBuf[i];
        // Coordinates are kept in quarter pixels: a point at x 100 becomes 400.
        r.x1[i] = static_cast<int32_t>(4 * (point & 0x7FF));
        r.y1[i] = static_cast<int32_t>(4 * ((point >> 11) & 0x7FF));
        // Only the first word of each 8-byte record is used, so point 3 reads word 6. Its upper
        // half is the horizontal position and its lower half the vertical one.
        const uint32_t match = r.nccResult[i * kNccRecordBytes / sizeof(uint32_t)];
        const auto u = static_cast<int32_t>(match >> 16) + 32;
        const auto v = static_cast<int32_t>(match & 0xFFFF) + 32;
        // The added 32 and the offset 52 leave the raw match minus 20, in half pixels; doubling
        // turns that into quarter pixels. A raw 20 means no movement, and 22 gives x2 = x1 + 4,
        // one pixel to the right.
        r.x2[i] = 2 * (u - static_cast<int32_t>(kMatchOffset)) + r.x1[i];
        r.y2[i] = 2 * (v - static_cast<int32_t>(kMatchOffset)) + r.y1[i];
    }
    return true;
}

// Does nothing when there is no host buffer or no room for a section. It uses the points Align
// left in the resource, so it has to run before the next frame.
void CNccProcFennel::HostPoints(CBuffer* hostMeta) const {
    if (!hostMeta || !hostMeta->PlaneAddress(0))
        return;
    auto* bytes = static_cast<uint8_t*>(hostMeta->PlaneAddress(0));
    const size_t size = hostMeta->PlaneSize(0);
    if (size < kHostSectionWordAt + sizeof(uint32_t))
        return;
    const uint32_t section = Get32(bytes, kHostSectionWordAt);
    // The order matters: once the section is known to lie within the buffer, size - section cannot
    // wrap, and the last test keeps the room computed below from wrapping.
    if (section == 0 || section > size || size - section < kHostPointsAt)
        return;
    uint32_t n = resource.numPoints < kHostMaxPoints ? resource.numPoints : kHostMaxPoints;
    // The section lies in the host's buffer: copy no point past its end.
    const size_t room = (size - section - kHostPointsAt) / sizeof(uint32_t);
    n = n < room ? n : static_cast<uint32_t>(room);
    Put32(bytes + section, kHostPointCountAt, n);
    std::memcpy(bytes + section + kHostPointsAt, resource.pointBuf, n * sizeof(uint32_t));
}

// Expects the frame's metadata, the two images and the host metadata, in that order; only the last
// may be null. Every path releases all the buffers, but a malformed input is dropped without a
// message downstream and without counting as completed.
void CNccProcFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t, void*) {
    if (!initialised) {
        KFX_ERROR("%s: pCb or pRes not available", "FrameDone");
        ReleaseAll(count, buffers);
        return;
    }
    ++stats.received;
    // With a wrong count or no array, meta stays null and the image slots are never read.
    CBuffer* meta = count == kInputBuffers && buffers ? buffers[0] : nullptr;
    CBuffer* image0 = meta ? buffers[1] : nullptr;
    CBuffer* image1 = meta ? buffers[2] : nullptr;
    bool shaped = meta && image0 && image1 && meta->Payload(0) != 0 && image0->Payload(0) != 0 &&
                  image1->Payload(0) != 0 && meta->PlaneSize(0) >= sizeof(sMetaData);
    uint32_t w = 0;
    uint32_t h = 0;
    if (shaped) {
        const auto* m = static_cast<const sMetaData*>(meta->PlaneAddress(0));
        w = m->vhdrOutSize.width;
        h = m->vhdrOutSize.height;
        // Points carry 11-bit coordinates; the images must hold what the engine reads.
        const uint64_t bytes = uint64_t{RowStride(w)} * h;
        shaped = w > kMinSide && h > kMinSide && w <= 0x800 && h <= 0x800 &&
                 image0->PlaneSize(0) >= bytes && image1->PlaneSize(0) >= bytes;
    }
    if (!shaped) {
        KFX_ERROR("%s: wrong input %zu %p", "FrameDone", count, static_cast<void*>(buffers));
        ReleaseAll(count, buffers);
        return;
    }
    resource.channel = input;
    auto* m = static_cast<sMetaData*>(meta->PlaneAddress(0));
    const bool aligned = Align(image0, image1, w, h);
    if (!aligned) {
        KFX_ERROR("ch=%zu: the engine refused the alignment", input);
        // A count left from the failed run would otherwise make HostPoints publish points that
        // belong to no valid alignment.
        resource.numPoints = 0;
    }
    // Stays null when the engine failed, no points were found or the estimation did not return a
    // positive result; all three lead to the identity.
    const GeomTransform* t = nullptr;
    if (aligned && resource.numPoints > 0 &&
        resource.ransac->Estimation(resource.x1, resource.y1, resource.x2, resource.y2,
                                    static_cast<int32_t>(resource.numPoints)) > 0)
        t = resource.ransac->getTransform();
    if (t) {
        // Stored row by row, with the last element fixed at 1.
        const float values[9] = {t->h11, t->h12, t->h13, t->h21, t->h22,
                                 t->h23, t->h31, t->h32, 1.0f};
        std::memcpy(m->hdrWarpMatrix, values, sizeof values);
    } else {
        // Written explicitly, so that downstream reads "no warp" and not whatever the metadata
        // held before.
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(m->hdrWarpMatrix, identity, sizeof identity);
    }
    HostPoints(buffers[3]);
    const size_t output = OutputIndex(input, 0, 0);
    if (Output(output)) {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        msg.body.list.count = 1;
        msg.body.list.buffers[0] = meta;
        Deliver(output, &msg, 0);
    }
    // Comes last, since the metadata is still needed by Deliver and the host buffer by HostPoints.
    ReleaseAll(count, buffers);
    ++stats.completed;
}

// Command 0 sets a property and command 1 is accepted without effect; any other id returns
// 0xFFFFFFFF. The channel number is not looked at, so a setting holds for the whole filter.
unsigned long CNccProcFennel::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                           unsigned long, void* params) {
    switch (id) {
    case 0: {
        const auto* bytes = static_cast<const uint8_t*>(params);
        // Channel word, property and value take 8 + 4 + 4 = 16 bytes; a shorter or null parameter
        // block is ignored, yet still answered with 0.
        if (!bytes || paramBytes < kChannelWord + 2 * sizeof(uint32_t))
            return 0;
        const uint32_t property = Get32(bytes, kChannelWord);
        const uint32_t value = Get32(bytes, kChannelWord + sizeof(uint32_t));
        if (property == kPropertyBitPerfect) {
            // Only the value 1 switches the test on; any other value switches it off.
            stats.bitperfectTest = value == 1;
            CLogger::Error("", __FILE_NAME__, __LINE__, "\t bitperfectTest %d\n",
                           stats.bitperfectTest);
        }
        return 0;
    }
    case 1:
        return 0;
    default:
        KFX_ERROR("NccProc unrecognized cmd %zu\n", static_cast<size_t>(id));
        return 0xFFFFFFFF;
    }
}
