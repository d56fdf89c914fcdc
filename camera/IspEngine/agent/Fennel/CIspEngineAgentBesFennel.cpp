/*
 * Carries out warp jobs on the back-end processing block, one tile after another. A job arrives as
 * a list of buffers; BufferProcessor reads its description, checks every offset and count against
 * the buffers' sizes, and hands the tile list to PicWarpTileProcess. That method programs the
 * driver and the DMAs for a tile, starts it and sleeps on a semaphore, which the interrupt
 * callback signals. One request, register slot and coefficient buffer, taken by the constructor,
 * serve all tiles, so a tile must have finished before the next is programmed. The tile loop does
 * not repeat the range checks of TilesFit, which must therefore come first.
 */
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/layout.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

constexpr size_t kStackBytes = 16384;
// Bits 9 to 11: the three source numbers less 22, the first back-end source.
constexpr uint32_t kDone = 0xE00;  // back-end sources 31 to 33
// The start is moved up to a multiple of 64, which costs at most 63 bytes, so at least 1728 remain
// usable.
constexpr uint32_t kM3Bytes = 1791;
// Positions of the buffers in a job's list.
enum : size_t { kInput = 0, kOutput = 1, kDescription = 2, kBookkeeping = 3, kCompressedSize = 4 };

// The job description's head: its version and where its tile description and its compression
// block lie, as offsets in the description (0: none).
struct sBesJobHead {
    uint32_t reserved0;
    uint32_t version;  // 5 or more: a compression block is present
    uint8_t reserved8[8];
    uint32_t tilesAt;
    uint8_t reserved20[4];
    uint32_t compressionAt;
};
static_assert(sizeof(sBesJobHead) == 28);
ASSERT_OFFSET(sBesJobHead, version, 4);
ASSERT_OFFSET(sBesJobHead, tilesAt, 16);
ASSERT_OFFSET(sBesJobHead, compressionAt, 24);
constexpr uint32_t kCompressionVersion = 5;
// The compression block has the compression configuration's layout from its flags on.
constexpr size_t kCompressionBlockAt = offsetof(sCIspCmdChGeneralProcessCompressConfig, value);
constexpr uint32_t kCompressionBlockBytes =
    sizeof(sCIspCmdChGeneralProcessCompressConfig) - kCompressionBlockAt;

// The bookkeeping buffer, as the flow keeps it: the six further buffers of the job, the option
// that the output picture's set-up takes and the strip frame count.
struct sBesBookkeeping {
    // 40 bytes an entry, so the four entries from 7744 on end at 7904, where `last` lies.
    struct sKept {
        CBuffer* buffer;
        uint8_t reserved8[32];
    };
    uint8_t reserved0[7672];
    CBuffer* first;  // goes out right after the input picture
    uint8_t reserved7680[64];
    sKept kept[4];  // go out after the compressed-size holder, then `last`
    CBuffer* last;
    uint8_t reserved7912[22];
    uint8_t option;
    uint8_t reserved7935;
    uint32_t stripFrames;
};
// What a bookkeeping buffer holds at least: up to the strip frame count (the record's size has
// the alignment's padding too).
constexpr size_t kBookkeepingBytes =
    offsetof(sBesBookkeeping, stripFrames) + sizeof(sBesBookkeeping::stripFrames);
// The whole record is 7944 bytes because its pointers align it to 8. Testing against that size
// would refuse a buffer that ends right after the strip frame count.
static_assert(kBookkeepingBytes == 7940);
ASSERT_OFFSET(sBesBookkeeping, first, 7672);
ASSERT_OFFSET(sBesBookkeeping, kept, 7744);
ASSERT_OFFSET(sBesBookkeeping, last, 7904);
ASSERT_OFFSET(sBesBookkeeping, option, 7934);
ASSERT_OFFSET(sBesBookkeeping, stripFrames, 7936);

// The compressed-size holder: where in it the last tile's compressed offsets go (0: nowhere).
struct sBesCompressedSizeHolder {
    uint8_t reserved0[8];
    uint32_t recordAt;
};
ASSERT_OFFSET(sBesCompressedSizeHolder, recordAt, 8);

// A field of a record that lies at any byte of a buffer.
template <typename T>
T FieldAt(const CBuffer* b, size_t at) {
    // Copied bytewise because the position need not suit the type's alignment. There is no bounds
    // check here: the caller must have compared the payload's size with `at` plus the field's
    // size.
    T v{};
    std::memcpy(&v, static_cast<const uint8_t*>(b->PlaneAddress(0)) + at, sizeof v);
    return v;
}

// The block's DMAs and sources.
constexpr uint32_t kInLuma = 176, kInChroma = 177, kInCompLuma = 166, kInCompChroma = 171;
constexpr uint32_t kOutLuma = 183, kOutChroma = 184, kOutCompLuma = 179, kOutCompChroma = 181;
constexpr uint32_t kM3Dma = 178;
constexpr uint32_t kBlockSections[3] = {36, 37, 38};
constexpr uint32_t kTwoScalerSource = 32, kSingleScalerSource = 33, kDestination = 572;
constexpr uint32_t kTileOffsetMask = 0x0FFFFFFF;

// Bytes per sample and whether the picture has a second plane, by the input format code. A
// one-plane input is addressed at two bytes a pixel.
struct sFormat {
    uint32_t dmaFormat;
    uint32_t bytes;
    bool twoPlane;
    // The input table gives three values an entry and takes these two defaults; the output formats
    // state all five.
    uint32_t packType = 1;
    uint32_t besFormat = 4;
};
// Indexed directly by the job's format code, so TilesFit must have refused codes above 3.
constexpr sFormat kInputFormats[4] = {{20, 1, true}, {16, 2, false}, {21, 2, true}, {17, 2, false}};

// No type is refused: one that is not listed becomes a two-plane picture of one byte a sample.
// Types 18 and 19 differ only in their pack type, and so do 25 and 26.
sFormat OutputFormat(uint8_t type) {
    switch (type) {
    case 1:
        return {16, 1, false, 1, 0};
    case 18:
        return {21, 2, true, 1, 5};
    case 19:
        return {21, 2, true, 0, 5};
    case 25:
        return {17, 2, false, 1, 2};
    case 26:
        return {17, 2, false, 0, 2};
    default:
        return {20, 1, true, 1, 4};
    }
}

// A size that is not listed takes code 2.
uint32_t GridCode(uint16_t grid) {
    switch (grid) {
    case 16:
        return 1;
    case 64:
        return 3;
    case 128:
        return 4;
    default:
        return 2;
    }
}

// The scaler's filter by the tile's input width.
uint32_t FilterCode(uint32_t width) {
    // The limits are inclusive: a width of 1152 gives 3, 1153 gives 2, 2304 gives 1 and 2305 gives
    // 0.
    if (width <= 1152) {
        return 3;
    }
    if (width <= 1536) {
        return 2;
    }
    return width <= 2304 ? 1 : 0;
}

// A plane parameter record of the compression configuration; a 2048-byte parameter block holds
// the luma record and then the chroma record.
struct sPlaneRecord {
    uint8_t reserved0[2];
    uint8_t headerMode;
    uint8_t reserved3;
    uint32_t addressOffset;  // added to the plane's base address
    uint32_t stride;
    uint32_t second;
    uint32_t bufferOffset;  // added to the plane's base address
    uint32_t fourth;
    uint8_t headerArgument;
    uint8_t reserved25[7];
};
static_assert(sizeof(sPlaneRecord) == 32);
ASSERT_OFFSET(sPlaneRecord, headerMode, 2);
ASSERT_OFFSET(sPlaneRecord, addressOffset, 4);
ASSERT_OFFSET(sPlaneRecord, headerArgument, 24);
constexpr size_t kLumaRecord = 0, kChromaRecord = 1;
// Returns a copy, so the block needs no particular alignment. The chroma record starts at byte 32.
sPlaneRecord PlaneRecord(const uint8_t* block, size_t index) {
    sPlaneRecord record;
    std::memcpy(&record, block + index * sizeof record, sizeof record);
    return record;
}

uint64_t PlaneBase(const CBuffer* picture, size_t plane) {
    return reinterpret_cast<uintptr_t>(picture->PlaneAddress(plane));
}

// An uncompressed plane's DMA at a byte address, split into its 64-byte base and offset.
void PlaneDma(CISPLogicalDMAFennel* dma, const sFormat& format, uint64_t address, uint32_t stride,
              uint32_t width, uint32_t height, bool chroma) {
    dma->format = format.dmaFormat;
    dma->packType = format.packType;
    dma->width = static_cast<uint16_t>(width);
    dma->height = static_cast<uint16_t>(height);
    dma->stride = static_cast<uint16_t>(stride);
    // Address 4196 gives base 4160 and a luma offset of 36. For chroma the offset counts byte
    // pairs, so the same address gives 18.
    dma->baseAddress = address & ~uint64_t{63};
    dma->offsetX =
        chroma ? static_cast<uint32_t>((address / 2) % 32) : static_cast<uint32_t>(address % 64);
    dma->offsetY = 0;
}

// A compressed plane's DMA from its parameter record.
void CompressedDma(CISPLogicalDMAFennel* dma, const sFormat& format, const sPlaneRecord& record,
                   uint64_t plane, uint32_t planeBytes, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height, uint8_t tileMode, uint8_t continued, uint32_t offset) {
    dma->format = format.dmaFormat;
    dma->packType = format.packType;
    dma->width = static_cast<uint16_t>(width);
    dma->height = static_cast<uint16_t>(height);
    dma->offsetX = x;
    dma->offsetY = y;
    dma->stride = static_cast<uint16_t>(record.stride);
    dma->layoutFlag = 0;
    dma->layoutNibble = 0;
    dma->layoutValue = 0;
    // The record's offsets count from the start of the plane, so one record works wherever the
    // picture lies in memory. The buffer offset below is turned into an address in the same way.
    dma->baseAddress = plane + record.addressOffset;
    dma->length = planeBytes;
    dma->DMACompTileModeConfig(tileMode);
    dma->DMACompHdrModeConfig(record.headerMode, 0, record.headerArgument, continued);
    dma->DMACompBfrConfig(record.stride, record.second, plane + record.bufferOffset, record.fourth,
                          offset);
    dma->Enable(true);
}

// Whether the rectangle lies inside a picture's planes.
bool Fits(const CBuffer* picture, const sFormat& format, uint32_t x, uint32_t y, uint32_t width,
          uint32_t height) {
    // A missing picture fits nothing, so a job that has tiles but lacks its input or output buffer
    // is refused here.
    if (!picture) {
        return false;
    }
    for (size_t plane = 0; plane < (format.twoPlane ? 2u : 1u); plane++) {
        const uint64_t stride = picture->Stride(plane);
        // The second plane has half the lines, rounded up: y 3 with height 4 needs 7 luma lines
        // and 4 chroma lines. The sums are done in 64 bits so that large values cannot wrap round
        // and pass.
        const uint64_t lines = plane == 0 ? uint64_t{y} + height : (uint64_t{y} + height + 1) / 2;
        // The same width test holds for both planes, because a chroma line has half as many
        // samples of each kind but stores two kinds. Lines count with their full stride, the last
        // one too.
        if ((uint64_t{x} + width) * format.bytes > stride ||
            lines * stride > picture->PlaneSize(plane)) {
            return false;
        }
    }
    return true;
}

// The tile's input picture: a compressed picture through its parameter records, else by its
// planes' addresses.
void InputDmasSet(CISPLogicalDMAManagerFennel* manager,
                  const sCIspCmdChGeneralProcessCompressConfig& compression, const sFormat& in,
                  const CBuffer* input, const sCBesWarpTile& r) {
    const bool inCompressed = compression.inputCompressed != 0;
    const uint64_t inLuma = PlaneBase(input, 0);
    const uint64_t inChroma = in.twoPlane ? PlaneBase(input, 1) : 0;
    const uint32_t inLumaStride = input->Stride(0);
    const uint32_t inChromaStride = in.twoPlane ? input->Stride(1) : 0;
    if (inCompressed) {
        // A compressed tile is found by position, not by address: the DMA gets the plane's own
        // base and the tile's x and y.
        const sPlaneRecord luma = PlaneRecord(compression.input, kLumaRecord);
        const sPlaneRecord chroma = PlaneRecord(compression.input, kChromaRecord);
        CompressedDma(manager->GetDma(kInCompLuma, 1), in, luma, inLuma, input->PlaneSize(0), r.inX,
                      r.inY, r.inWidth, r.inHeight, 1, 0, 0);
        if (in.twoPlane) {  // a one-plane picture has no chroma plane to read
            CompressedDma(manager->GetDma(kInCompChroma, 1), in, chroma, inChroma,
                          input->PlaneSize(1), r.inX, r.inY / 2u, r.inWidth, r.inHeight, 1, 0, 0);
        }
    } else if (!in.twoPlane) {
        CISPLogicalDMAFennel* dma = manager->GetDma(kInLuma, 0);
        // Called with address 0 for the format, size and stride only. The next two lines then give
        // the tile's exact byte address as the base, without the split into base and offset: x 10,
        // y 2 and stride 4096 start 20 + 8192 = 8212 bytes into the plane.
        PlaneDma(dma, in, 0, inLumaStride, r.inWidth, r.inHeight, false);
        dma->baseAddress = inLuma + 2u * r.inX + uint64_t{inLumaStride} * r.inY;
        dma->offsetX = 0;
        dma->Enable(true);
    } else {
        CISPLogicalDMAFennel* luma = manager->GetDma(kInLuma, 0);
        CISPLogicalDMAFennel* chroma = manager->GetDma(kInChroma, 0);
        PlaneDma(luma, in, inLuma + in.bytes * r.inX + uint64_t{inLumaStride} * r.inY, inLumaStride,
                 r.inWidth, r.inHeight, false);
        // Chroma goes down half as many lines but just as many bytes across, as its two components
        // share a line: x 100, y 10 at one byte a sample and stride 1920 start 100 + 9600 bytes
        // in.
        PlaneDma(chroma, in, inChroma + in.bytes * r.inX + (uint64_t{inChromaStride} * r.inY) / 2,
                 inChromaStride, r.inWidth, r.inHeight, true);
        luma->Enable(true);
        chroma->Enable(true);
    }
}

// The tile's output; a compressed output goes on from where the previous tile's ended.
void OutputDmasSet(CISPLogicalDMAManagerFennel* manager,
                   const sCIspCmdChGeneralProcessCompressConfig& compression, const sFormat& out,
                   const CBuffer* output, const sCBesWarpTile& r, bool continuing,
                   uint32_t lumaOffset, uint32_t chromaOffset) {
    const bool outCompressed = compression.outputCompressed != 0;
    const uint64_t outLuma = PlaneBase(output, 0);
    const uint64_t outChroma = out.twoPlane ? PlaneBase(output, 1) : 0;
    const uint8_t continued = continuing ? 1 : 0;
    if (outCompressed) {
        const sPlaneRecord luma = PlaneRecord(compression.output, kLumaRecord);
        const sPlaneRecord chroma = PlaneRecord(compression.output, kChromaRecord);
        // The offset is where the previous tile's compressed data ended, and `continued` tells the
        // DMA that there was such a tile. For the first tile both are 0.
        CompressedDma(manager->GetDma(kOutCompLuma, 1), out, luma, outLuma, output->PlaneSize(0),
                      r.outX, r.outY, r.outWidth, r.outHeight, 2, continued, lumaOffset);
        if (out.twoPlane) {  // nor one to write
            CompressedDma(manager->GetDma(kOutCompChroma, 1), out, chroma, outChroma,
                          output->PlaneSize(1), r.outX / 2u, r.outY / 2u, r.outWidth, r.outHeight,
                          2, continued, chromaOffset);
        }
    } else {
        const uint32_t lumaStride = output->Stride(0);
        const uint32_t chromaStride = out.twoPlane ? output->Stride(1) : 0;
        CISPLogicalDMAFennel* luma = manager->GetDma(kOutLuma, 0);
        CISPLogicalDMAFennel* chroma = manager->GetDma(kOutChroma, 0);
        PlaneDma(luma, out, outLuma + out.bytes * r.outX + uint64_t{lumaStride} * r.outY,
                 lumaStride, r.outWidth, r.outHeight, false);
        PlaneDma(chroma, out,
                 outChroma + out.bytes * r.outX + (uint64_t{chromaStride} * r.outY) / 2,
                 chromaStride, r.outWidth, r.outHeight, true);
        luma->Enable(true);
        // For a one-plane output the chroma DMA has been filled in from a zero base and stride, so
        // it must stay off.
        chroma->Enable(out.twoPlane);
    }
}

// The warper's coefficients, read by the block from the agent's buffer.
void M3DmaSet(CISPLogicalDMAManagerFennel* manager, const uint32_t* buffer, uint32_t words) {
    CISPLogicalDMAFennel* m3 = manager->GetDma(kM3Dma, 0);
    // The coefficients are a run of words and not a picture: the size fields are zero and the
    // length in bytes describes the transfer, 400 for 100 words.
    m3->width = 0;
    m3->height = 0;
    m3->stride = 0;
    m3->length = words * 4;
    m3->format = static_cast<uint32_t>(eDMAPixelFormat::Argb8888);
    m3->packType = 1;
    m3->offsetX = 0;
    m3->offsetY = 0;
    m3->layoutNibble = 0;
    m3->layoutValue = 0;
    m3->baseAddress = reinterpret_cast<uintptr_t>(buffer);
    m3->layoutFlag = 1;
    m3->Enable(true);
}

}  // namespace

// Takes everything that the tile loop needs once, for the agent's whole life. A missing request,
// register slot or coefficient buffer does not stop construction; PicWarpTileProcess tests for
// them and fails the job instead.
CIspEngineAgentBesFennel::CIspEngineAgentBesFennel(const char* name, CObject* parent, int priority,
                                                   uint32_t, uint32_t channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 0) {
    char client[CObject::kNameLength];
    m_client = new CIspEngineClientFennel(NameAppend(client, "IspEngClient", 0), this, 2, false);
    m_client->Unmask(68);
    m_key = m_client->InterruptRegister(68, &ISRBesProcDone, nullptr);
    {
        // Requests and slots are handed out under the client's lock, and the destructor returns
        // them under it too.
        CScopedLock lock(m_client->ClientLock());
        m_request = CIspEngineClientFennel::RequestGet();
        m_image =
            m_request == kIspNoRequest ? nullptr : CIspEngineClientFennel::ppReqList[m_request];
        m_slot = m_client->SlotGet();
        m_manager = m_client->Manager(m_slot);
    }
    // The driver writes into the request's image, so without a request there is no driver either.
    if (m_image) {
        char driver[CObject::kNameLength];
        m_driver = new CISPBESProcDrvFennel(NameAppend(driver, "IspBesProcDrv", 0), this, m_image,
                                            m_manager);
    }
    m_done = IspTaskSignal();
    KFX_ASSERT(m_done && Spawn(kStackBytes, 1, &m_done) == 0);
    Setup();
    // The warper reads the coefficients by DMA: they live in memory that the ISP reaches.
    m_m3Memory =
        static_cast<uint8_t*>(IspSharedMalloc(kM3Bytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
    if (m_m3Memory) {
        // The pointer from the allocator is kept beside the aligned one, because the free needs
        // the former.
        m_m3 = reinterpret_cast<uint32_t*>(
            platform::AlignUp<uintptr_t>(reinterpret_cast<uintptr_t>(m_m3Memory), 64));
    }
    m_built = true;
}

CIspEngineAgentBesFennel::~CIspEngineAgentBesFennel() {
    if (!m_built) {
        return;
    }
    // The driver goes first, since it was built on the image and the manager that are given up
    // below.
    delete m_driver;
    {
        CScopedLock lock(m_client->ClientLock());
        CIspEngineClientFennel::RequestReturn(m_request);
        if (m_manager) {
            // Done before the slot goes back, so that its next user does not find this agent's
            // DMAs still enabled.
            m_manager->DisableAll();
        }
        m_client->SlotReturn(m_slot);
    }
    // The callback is taken out before the client that calls it is deleted.
    m_client->InterruptUnregister(m_key);
    m_client->Mask(68);
    delete m_client;
    IspSharedFree(m_m3Memory);
}

// The last argument is the tag that SourceGo was given, and the tile loop passes its semaphore
// there, so the callback needs no pointer to the agent.
int CIspEngineAgentBesFennel::ISRBesProcDone(void*, uint32_t status, uint32_t, uint32_t,
                                             uint32_t semaphore) {
    // A job that fails reports its source's done bit as well, so the tile loop wakes in that case
    // too. A status without these bits is ignored.
    if (status & kDone) {
        kfx::os::SemaphoreSignal(static_cast<long>(semaphore));
    }
    return 1;
}

void CIspEngineAgentBesFennel::CompressConfigSet(
    const sCIspCmdChGeneralProcessCompressConfig* config) {
    // Null leaves the present configuration in force. One that is set here applies to later jobs
    // until a job brings its own compression block.
    if (config) {
        std::memcpy(&m_compression, config, sizeof m_compression);
    }
}

// Decides whether the tile loop can run the list without leaving a buffer. `bytes` counts from the
// start of `info` to the end of the payload, and the caller must have made sure that the fixed
// record itself lies within it.
bool CIspEngineAgentBesFennel::TilesFit(const sCBesWarpPicTileInfo& info, uint32_t bytes,
                                        CBuffer* input, CBuffer* output) const {
    // These two come first, because the count bounds the loop over the tile array and the format
    // indexes a table of four.
    if (info.tileCount > sCBesWarpPicTileInfo::kMaxTiles || info.inputFormat > 3) {
        return false;
    }
    const sFormat in = kInputFormats[info.inputFormat];
    const sFormat out = OutputFormat(info.outputType);
    uint64_t matrices = 0;
    for (uint32_t n = 0; n < info.tileCount; n++) {
        const sCBesWarpTile& t = info.tiles[n];
        // The tile loop copies this many matrices into a member array with no check of its own.
        if (t.matrixCount > kMaxMatrices || !Fits(input, in, t.inX, t.inY, t.inWidth, t.inHeight) ||
            !Fits(output, out, t.outX, t.outY, t.outWidth, t.outHeight)) {
            return false;
        }
        matrices += t.matrixCount;
    }
    // The matrices of all tiles lie packed behind the fixed record: tiles with 4 and 6 matrices
    // need room for ten there.
    return sizeof(sCBesWarpPicTileInfo) + matrices * kMatrixBytes <= bytes;
}

// Returns true when there are no tiles or all have run. It stops at the first tile that cannot be
// programmed or started and returns false; the tiles before it have then been run, and
// `compressed` is not written.
bool CIspEngineAgentBesFennel::PicWarpTileProcess(
    CBuffer* input, CBuffer* output, const sCBesWarpPicTileInfo* tiles,
    sCIspGeneralProcessOutputCompressedSize* compressed, uint8_t option) {
    if (!tiles || tiles->tileCount == 0) {
        return true;  // nothing to program
    }
    if (!m_driver || !m_manager || !m_m3 || m_request == kIspNoRequest) {
        KFX_ERROR("BES: %u tiles, and no request, register slot or M3 buffer to run them",
                  tiles->tileCount);
        return false;
    }
    const sFormat in = kInputFormats[tiles->inputFormat];
    const sFormat out = OutputFormat(tiles->outputType);
    const bool inCompressed = m_compression.inputCompressed != 0;
    const bool outCompressed = m_compression.outputCompressed != 0;
    // A compressed input is always run on the single-scaler source, 33. For others the job
    // decides, and 0 in its field selects source 32 with both scalers.
    const bool twoScalers = !inCompressed && tiles->singleScaler == 0;
    const uint32_t source = twoScalers ? kTwoScalerSource : kSingleScalerSource;
    // The matrices begin right behind the fixed record, in the order of the tiles.
    const auto* matrices = reinterpret_cast<const uint8_t*>(tiles + 1);
    uint32_t lumaOffset = 0, chromaOffset = 0;
    uint32_t used = 0;  // matrices of the tiles before
    for (uint32_t n = 0; n < tiles->tileCount; n++) {
        const sCBesWarpTile& r = tiles->tiles[n];
        // If the first tile has 4 matrices, the second tile's start at index 4. The copy also
        // gives the driver an aligned array, whatever the offset in the job's buffer.
        std::memcpy(m_matrices, matrices + used * kMatrixBytes, r.matrixCount * kMatrixBytes);
        used += r.matrixCount;
        uint32_t m3Words = 0;
        // Turns the matrices into the warper's coefficients in the shared buffer. The buffer can
        // be overwritten for each tile because the loop has waited for the one before.
        if (m_driver->SetWarperM3DmaBuffer(m_matrices, r.matrixCount, r.gridSize, r.inWidth,
                                           r.inHeight, r.outWidth, r.outHeight, 0, 1, 1, m_m3,
                                           kM3Words * 4, &m3Words) != 0) {
            KFX_ERROR("BES: tile %u's warp matrices do not fit the M3 buffer", n);
            return false;
        }
        const uint32_t grid = GridCode(r.gridSize);
        const uint32_t filter = FilterCode(r.inWidth);
        const auto format = static_cast<eBESProcOutputFormat>(out.besFormat);
        const auto pixel = static_cast<eDMAPixelFormat>(out.dmaFormat);
        m_driver->SetOutputPictureSizeFormat(r.inWidth, r.inHeight, r.outWidth, r.outHeight, 0,
                                             format, true, option != 0, 0, true, pixel, false, 0);
        // With no coefficient words the warper is told so, and further down its DMA is left off.
        const uint32_t noM3 = m3Words == 0 ? 1 : 0;
        if (twoScalers) {
            // The second scaler gets the same picture sizes and format as the first; only its
            // index differs.
            m_driver->SetOutputPictureSizeFormat(r.inWidth, r.inHeight, r.outWidth, r.outHeight, 0,
                                                 format, true, option != 0, 1, true, pixel, false,
                                                 0);
            m_driver->SetSrcSize(r.inWidth, r.inHeight, 0);
            m_driver->SetSrcSize(r.inWidth, r.inHeight, 1);
            for (uint32_t scaler = 0; scaler < 2; scaler++) {
                m_driver->SetupWarpConfig(grid, 1, 1, 7, filter, 0, 0, scaler, noM3, 0, 0, 0);
            }
            m_driver->ConfigInputSource(0, 4);
        } else {
            // Fixed point in sixteenths, rounded to the nearest: 1.5 becomes 24 and 0.3 becomes 5.
            const auto a = static_cast<uint32_t>(std::floor(16.0f * m_warpA + 0.5f));
            const auto b = static_cast<uint32_t>(std::floor(16.0f * m_warpB + 0.5f));
            m_driver->SetSrcSize(r.inWidth, r.inHeight, 0);
            m_driver->SetupWarpConfig(grid, 1, 1, 7, filter, a, b, 0, noM3, 0, 0, 0);
            m_driver->ConfigInputSource(0, 3);
        }
        m_driver->EnableScaler(true, 0);
        // A tile may use other DMAs than the job before it, such as 166 instead of 176, and one
        // left enabled would take part in this tile. This has to come before the set-up calls
        // below, which enable the ones in use.
        for (uint32_t section : kBlockSections) {
            m_manager->DisableAllDMABySection(section);
        }
        InputDmasSet(m_manager, m_compression, in, input, r);
        m_driver->SetBesProcTileConfig(0, out.twoPlane, in.twoPlane, outCompressed);
        // From the second tile on, a compressed output continues at the offsets read back after
        // the previous tile.
        OutputDmasSet(m_manager, m_compression, out, output, r, n > 0 && tiles->tileCount >= 2,
                      lumaOffset, chromaOffset);
        if (m3Words != 0) {
            M3DmaSet(m_manager, m_m3, m3Words);
        }
        m_client->DataDestinationConfig(source, kDestination, m_request);
        // Cleared before the start. A leftover signal would end the wait before the tile is done,
        // and clearing after the start could wipe out the tile's own completion.
        kfx::os::SemaphoreReset(m_done);
        // The semaphore travels as the job's tag and comes back to ISRBesProcDone.
        if (m_client->SourceGo(source, m_request, m_slot, static_cast<uint32_t>(m_done), 0,
                               twoScalers ? 2 : 0, false) != 0) {
            KFX_ERROR("BES: tile %u did not start", n);
            return false;
        }
        // The wait keeps the tiles in sequence: the next pass rewrites the coefficient buffer, the
        // DMAs and the image that this tile uses.
        kfx::os::SemaphoreWait(m_done, kfx::os::kWaitForever);
        m_tilesRun++;
        // Readable only now that the tile has run. The low 28 bits are kept, so 0x30001000 becomes
        // 0x1000; they start the next tile, and the last pair is what the job reports.
        if (outCompressed) {
            lumaOffset = m_driver->GetBesProcCompDmaDstLumaTileOffset() & kTileOffsetMask;
            chromaOffset = m_driver->GetBesProcCompDmaDstChromaTileOffset() & kTileOffsetMask;
        }
    }
    // For an uncompressed output both offsets are still 0 and are written as such.
    if (compressed) {  // the holder places the record at any byte
        const sCIspGeneralProcessOutputCompressedSize last{lumaOffset, chromaOffset};
        std::memcpy(static_cast<void*>(compressed), &last, sizeof last);
    }
    return true;
}

// Reads a job out of its buffers, runs it, posts the result if the job's payload asks for it and
// releases the buffers. A bad description only sets a flag and does not return early, so that the
// posting and the releases at the end take place for every job.
void CIspEngineAgentBesFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                               size_t extraBytes, void* extra) {
    CBuffer* job[5] = {};
    // Buffers after the fifth have no role here, but they are released with the rest. A shorter
    // list leaves its missing entries null.
    for (size_t i = 0; i < 5 && i < count; i++) {
        job[i] = buffers[i];
    }
    bool malformed = false;
    uint8_t option = 0;
    CBuffer* books[6] = {};
    if (CBuffer* b = job[kBookkeeping]) {
        // Too short a buffer makes the job malformed and none of its pointers is read. No
        // bookkeeping buffer at all is accepted, with option 0.
        if (b->Payload(0) >= kBookkeepingBytes) {
            using B = sBesBookkeeping;
            option = FieldAt<uint8_t>(b, offsetof(B, option));
            m_stripFrames = FieldAt<uint32_t>(b, offsetof(B, stripFrames));
            books[0] = FieldAt<CBuffer*>(b, offsetof(B, first));
            for (size_t i = 0; i < sizeof(B::kept) / sizeof(B::sKept); i++) {
                // The entries are 40 bytes apart, so the third pointer is read at 7744 + 80 =
                // 7824.
                books[1 + i] = FieldAt<CBuffer*>(
                    b, offsetof(B, kept) + i * sizeof(B::sKept) + offsetof(B::sKept, buffer));
            }
            books[5] = FieldAt<CBuffer*>(b, offsetof(B, last));
        } else {
            malformed = true;
        }
    }
    const sCBesWarpPicTileInfo* tiles = nullptr;
    sCIspGeneralProcessOutputCompressedSize* compressed = nullptr;
    if (CBuffer* d = job[kDescription]; d && !malformed) {
        const uint32_t bytes = d->Payload(0);
        auto* p = static_cast<uint8_t*>(d->PlaneAddress(0));
        // A description shorter than the head is read as zeros and marked malformed below, so none
        // of its offsets is followed.
        const sBesJobHead head =
            bytes >= sizeof(sBesJobHead) ? FieldAt<sBesJobHead>(d, 0) : sBesJobHead{};
        const uint32_t version = head.version;
        const uint32_t tilesAt = head.tilesAt;
        const uint32_t compressionAt = head.compressionAt;
        if (bytes < sizeof(sBesJobHead)) {
            malformed = true;
        }
        // An older version or a zero offset leaves the configuration as an earlier job or
        // CompressConfigSet made it.
        if (!malformed && version >= kCompressionVersion && compressionAt) {
            // Added in 64 bits: an offset close to 2^32 would wrap in 32 bits and pass as small.
            if (uint64_t{compressionAt} + kCompressionBlockBytes > bytes) {
                malformed = true;
            } else {
                // The job's block starts at the `value` field, so whatever lies before it is
                // cleared and does not keep an older setting.
                m_compression = {};
                std::memcpy(reinterpret_cast<uint8_t*>(&m_compression) + kCompressionBlockAt,
                            p + compressionAt, kCompressionBlockBytes);
            }
        }
        if (!malformed && tilesAt) {
            // The order matters: TilesFit reads the fixed record, so that record must be known to
            // lie in the payload first. With a payload of 5000 bytes and the tiles at 28, it is
            // told 4972.
            if (uint64_t{tilesAt} + sizeof(sCBesWarpPicTileInfo) > bytes ||
                !TilesFit(*reinterpret_cast<const sCBesWarpPicTileInfo*>(p + tilesAt),
                          bytes - tilesAt, job[kInput], job[kOutput])) {
                malformed = true;
            } else {
                tiles = reinterpret_cast<const sCBesWarpPicTileInfo*>(p + tilesAt);
            }
        }
    }
    // The holder is optional. One that is too short, or whose position is 0, means that the
    // offsets are not reported, while a position whose record would pass the end makes the whole
    // job malformed.
    if (CBuffer* h = job[kCompressedSize];
        h && !malformed && h->Payload(0) >= sizeof(sBesCompressedSizeHolder)) {
        const uint32_t at = FieldAt<sBesCompressedSizeHolder>(h, 0).recordAt;
        if (at && uint64_t{at} + sizeof(sCIspGeneralProcessOutputCompressedSize) <= h->Payload(0)) {
            compressed = reinterpret_cast<sCIspGeneralProcessOutputCompressedSize*>(
                static_cast<uint8_t*>(h->PlaneAddress(0)) + at);
        } else if (at) {
            malformed = true;
        }
    }
    if (malformed) {
        KFX_ERROR("BES: a warp job whose description does not fit its buffers");
        m_malformed++;
    } else if (!PicWarpTileProcess(job[kInput], job[kOutput], tiles, compressed, option)) {
        m_unprogrammed++;
    }
    sBesJobPayload payload{};
    // A shorter payload leaves the remaining fields zero.
    if (extra)
        std::memcpy(&payload, extra, std::min(extraBytes, sizeof payload));
    // The length is tested as well, so that a stage that was never sent is not taken from the
    // zeroed copy.
    if (extra && extraBytes > offsetof(sBesJobPayload, stage) && payload.stage == kResultStage) {
        // Posted whether or not the job ran, so the next stage gets its buffers for a failed job
        // too.
        if (CPipe* pipe = Output(OutputIndex(InputChannel(input), 0, 0))) {
            kfxMsg message{};
            message.header = KfxHeaderWord(kKfxMsgBuffers, m_sequence++, kKfxMsgBufferListSize);
            message.body.list.count = 8;
            // The receiver goes by position, so a buffer that the job lacks stays in the list as
            // null. The output picture and the description are not passed on.
            CBuffer* const out[8] = {job[kInput], books[0], job[kCompressedSize],
                                     books[1],    books[2], books[3],
                                     books[4],    books[5]};
            std::memcpy(message.body.list.buffers, out, sizeof out);
            // Sent before the releases below, while this job still holds its references, and
            // without waiting for room in the pipe.
            pipe->Post(&message, kfx::os::kNoWait);
        }
    }
    // The bookkeeping record brings a reference for each buffer it names, and these are given up
    // here, apart from the job's own list.
    for (CBuffer* b : books) {
        if (b) {
            b->Release();
        }
    }
    for (size_t i = 0; i < count; i++) {
        if (buffers[i]) {
            buffers[i]->Release();
        }
    }
}
