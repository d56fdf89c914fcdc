/*
 * Turns one job's enable masks, rectangles and buffers into programmed logical DMAs, and tells the
 * job's client which destinations take part. Simple blocks are described by tables of rows and
 * destinations that Run walks; statistics, vision, hue map, pyramid and multi-scale outputs have
 * functions of their own. The steps share job.cachedEn, the last mask seen per word: when a word
 * changes, a step first switches off the DMAs of its destinations and only then programs the
 * wanted ones, so that order must stay. Buffers taken from pools are held in sAlgoOutputs until
 * ReleaseAlgoOutputs. A missing buffer generally leaves its DMA off instead of making the job
 * wait.
 */
#include "camera/backend/VideoFlow/FennelDmaSteps.h"

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/backend/VideoFlow/SideDmaSteps.h"
#include "camera/common/util/compressed_layout.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace fennel_dma {

namespace {

// The raw input is part of its source's own sections: no destination to declare. It is
// programmed before the raw scaler's mask check, as a change of that mask switches off the
// scaler's destinations.
constexpr sRow kRawInputRows[] = {
    {kSourceInputDma, eBuffer::kImage, 0, eGeometry::kInput, 0},
};

// The raw scalers' output streams, written when the pass takes their buffers; their second
// outputs stay off.
constexpr sDestination kRsclDestinations[] = {
    {560, kDstRscl0},
    {561, kDstRscl1},
};
// The kNone rows find no buffer in BufferOf, so Run switches DMAs 71 and 76 off whenever the
// scaler output they belong to is requested.
constexpr sRow kRsclRows[] = {
    {70, eBuffer::kRsclOut, 0, eGeometry::kRsclWindow, kDstRscl0},
    {71, eBuffer::kNone, 0, eGeometry::kInput, kDstRscl0},
    {75, eBuffer::kRscl2Out, 0, eGeometry::kRscl2Stream, kDstRscl1},
    {76, eBuffer::kNone, 0, eGeometry::kInput, kDstRscl1},
};
// The Bayer output stream, and the colour block's output: luma, and chroma for the formats that
// carry it.
constexpr sRow kBayerRows[] = {
    {80, eBuffer::kBayerOut, 0, eGeometry::kBayerWindow, 0},
};
// The last number is the DMA that replaces the first when the stream is compressed. Compressed
// luma goes through 154 and Run switches 164 off; uncompressed luma goes through 164 and 154 is
// switched off.
constexpr sRow kClrRows[] = {
    {164, eBuffer::kClrOut, 0, eGeometry::kClrStream, kDstClrBe, 154},
    {165, eBuffer::kClrOut, 1, eGeometry::kClrStreamChroma, kDstClrBe, 159},
};

constexpr sDestination kRawDispatchDestinations[] = {
    {564, kDstRawDispatch},
};

// The Bayer and colour blocks' own outputs are not configured by this flow's set-up: the
// blocks run on the picture on its way to the back end, their DMAs stay off.
constexpr sDestination kBayerDestinations[] = {
    {563, kDstBayer},
};
constexpr sDestination kClrDestinations[] = {
    {570, kDstClrFe},
    {571, kDstClrBe},
};

// A null result is a normal answer, for kNone as well as for a buffer the job does not carry: Run
// switches the row's DMA off and goes on with the next row.
CBuffer* BufferOf(const sJob& job, eBuffer which) {
    switch (which) {
    case eBuffer::kImage:
        return job.image;
    case eBuffer::kClrOut:
        return job.clrOut;
    case eBuffer::kBayerOut:
        return job.bayerOut;
    case eBuffer::kRsclOut:
        return job.rsclOut;
    case eBuffer::kRscl2Out:
        return job.rscl2Out;
    case eBuffer::kNone:
        break;
    }
    return nullptr;
}

// The statistics DMAs in programming order: the STAT bit and DMA for statistics buffers 0 and
// 1, and the region they write (-1: the pixel output).
struct sStatsRow {
    // Both arrays are indexed by the statistics buffer. The bit is a position in the kEnStat mask,
    // not a mask value.
    uint8_t bit[2];
    uint16_t dma[2];
    // Index into the buffer's info.regions. It must be signed, as -1 marks the row that takes its
    // address from the pixel fields instead.
    int8_t region;
};
// For example, the row with bits 9 and 24 writes regions[0]: for buffer 0 through DMA 52 when bit
// 9 is set, for buffer 1 through DMA 59 when bit 24 is set.
constexpr sStatsRow kStatsRows[] = {
    {{1, 16}, {36, 44}, -1}, {{9, 24}, {52, 59}, 0},  {{10, 25}, {53, 60}, 1},
    {{4, 19}, {38, 46}, 4},  {{12, 27}, {55, 62}, 2}, {{13, 28}, {56, 63}, 3},
    {{11, 26}, {54, 61}, 5},
};
// First index is the statistics buffer: buffer 0 feeds destinations 546 and 548, buffer 1 feeds
// 547 and 549.
constexpr uint16_t kStatsDestinations[2][2] = {{546, 548}, {547, 549}};
// The position matters: PrepareDmaVisProc declares entry 0 for kDstVisPipe, 1 for kDstVisPipe1, 2
// for kDstVisKey and 3 for kDstVisPipe3.
constexpr uint16_t kVisDestinations[] = {552, 553, 554, 555};
constexpr uint16_t kBesVisionDestination = 572;
constexpr uint16_t kHueDestination = 575;
constexpr uint32_t kHueSource = 35;
constexpr uint32_t kVisPipeBit = 1u << 6;
constexpr uint32_t kVisKeyBit = 1u << 8;
constexpr uint32_t kVisAuxBit = 1u << 9;
// In bytes; used both for the check against the key buffer's size and as the length given to the
// DMA.
constexpr uint32_t kKeyLength = 4096;
constexpr uint32_t kMeshFormat = 9;

uint64_t Address(const CBuffer* buffer, size_t plane = 0) {
    return reinterpret_cast<uintptr_t>(buffer->PlaneAddress(plane));
}

// Sizes arrive packed in one word, width in the low 16 bits and height in the high 16: 0x04380780
// is 1920 wide (0x0780) and 1080 high (0x0438).
uint16_t Width(uint32_t size) {
    return static_cast<uint16_t>(size & 0xFFFF);
}
uint16_t Height(uint32_t size) {
    return static_cast<uint16_t>(size >> 16);
}

// Takes a buffer from a pool slot without waiting; null when the pool is absent or empty.
CBuffer* Take(const sAlgoOutputs& out, size_t slot) {
    CBufferPool* pool = out.pools && slot < kPoolSlots ? out.pools[slot] : nullptr;
    return pool ? pool->Get(0) : nullptr;
}

// A frame DMA onto a buffer's first plane, enabled.
void Frame(CISPLogicalDMAFennel* dma, uint64_t address, uint16_t width, uint16_t height,
           uint32_t stride, uint32_t format, uint32_t packType) {
    dma->baseAddress = address;
    dma->width = width;
    dma->height = height;
    // The field holds 16 bits, so the stride a caller passes has to stay below 65536.
    dma->stride = static_cast<uint16_t>(stride);
    dma->format = format;
    dma->packType = packType;
    dma->offsetX = 0;
    dma->offsetY = 0;
    dma->Enable(true);
}

// Without a client nothing is declared, but the DMAs are still programmed.
void Declare(const sJob& job, uint32_t source, uint16_t destination) {
    if (job.client)
        job.client->DataDestinationConfig(source, destination, job.requestIndex);
}

}  // namespace

// Handles the two statistics buffers independently, each only when its bit in dstEn is set. Rows
// whose mask bit is clear are passed over without touching their DMA. The destinations of a
// requested buffer are declared even when no buffer could be had and its region DMAs are off.
void PrepareDmaStats(sJob& job, sAlgoOutputs& out) {
    // A channel that brings its own enable words overrides those of the job; the cache then holds
    // the word that was really used.
    const uint32_t mask = out.channelEn ? out.channelEn[kEnStat] : job.dmaEnInfo[kEnStat];
    if (mask != job.cachedEn[kEnStat]) {
        job.cachedEn[kEnStat] = mask;
        // One mask word covers both buffers, so a change switches off the destinations of both.
        // This is what stops a DMA whose bit has just been cleared, since the row loop below skips
        // it.
        for (const auto& pair : kStatsDestinations)
            for (uint16_t d : pair)
                job.manager->DisableAllDMAByDestination(d);
    }
    for (size_t b = 0; b < 2; ++b) {
        if (!(job.dstEn & (b == 0 ? kDstStats0 : kDstStats1)))
            continue;
        // A buffer already held is used again, so preparing twice before ReleaseAlgoOutputs does
        // not draw a second one from the pool. If the pool was empty the slot stays null and the
        // next call tries again.
        CBuffer* buffer = out.statsBuffer[b] ? out.statsBuffer[b] : Take(out, kPoolStats);
        out.statsBuffer[b] = buffer;
        const sFlowBaseStatsBufferInfo& info = out.statsBuf[b];
        for (const sStatsRow& row : kStatsRows) {
            if (!(mask & (1u << row.bit[b])))
                continue;
            CISPLogicalDMAFennel* dma = job.manager->GetDma(row.dma[b], 0);
            if (row.region < 0) {
                if (!info.pixBuffer)
                    continue;
                // The pixel output takes address, stride, offsets and length as given in the info;
                // it does not lie in the statistics buffer.
                dma->format = 4;
                dma->packType = 1;
                dma->width = info.pixWidth;
                dma->height = info.pixHeight;
                dma->baseAddress = info.pixAddress;
                dma->stride = static_cast<uint16_t>(info.pixStride);
                dma->offsetX = info.pixX;
                dma->offsetY = info.pixY;
                dma->length = info.pixLength;
                dma->Enable(true);
                continue;
            }
            // The offset is widened to 64 bits before the length is added: 0xFFFFFFF0 plus 0x20
            // gives 0x100000010 and is refused, where a 32-bit sum would wrap to 0x10 and pass.
            const auto& region = info.regions[row.region];
            // A region outside the buffer would be written over someone else's memory.
            if (!buffer || uint64_t{region.offset} + region.length > buffer->PlaneSize(0)) {
                dma->Enable(false);
                continue;
            }
            dma->stride = 0;
            dma->offsetX = 0;
            dma->offsetY = 0;
            dma->baseAddress = Address(buffer) + region.offset;
            dma->length = region.length;
            dma->Enable(true);
        }
        for (uint16_t d : kStatsDestinations[b])
            Declare(job, job.dataSource, d);
    }
}

// Programs the source's two planes on DMAs 261 and 260 and the map on 264. With an empty mask word
// or no source it returns before touching a DMA. With a source but no target the two plane DMAs
// stay on, while the map is off and its destination is not declared.
void PrepareDmaHueMap(sJob& job, sAlgoOutputs& out) {
    CBuffer* a = out.hueSource;
    CBuffer* b = out.hueTarget;
    if (job.dmaEnInfo[kEnHueMap] == 0 || !a)
        return;
    const sRect& in = job.input;
    // This stride serves both planes and also fixes where the second one starts: with the source
    // at address 0, a stride of 1000 and 30 lines end at 30000, and the second plane begins at
    // 30016.
    const uint32_t stride = a->Stride(0);
    CISPLogicalDMAFennel* second = job.manager->GetDma(260, 0);
    CISPLogicalDMAFennel* first = job.manager->GetDma(261, 0);
    for (CISPLogicalDMAFennel* dma : {second, first}) {
        dma->width = in.width;
        dma->height = in.height;
        dma->format = in.format;
        dma->packType = in.packType;
        dma->stride = static_cast<uint16_t>(stride);
        dma->offsetX = in.x;
        dma->offsetY = in.y;
    }
    // The second plane is stored after the first, from the next 64-byte boundary.
    second->baseAddress = (Address(a) + uint64_t{stride} * in.height + 63) & ~uint64_t{63};
    first->baseAddress = Address(a);
    second->Enable(true);
    first->Enable(true);
    job.manager->GetDma(262, 0)->Enable(false);
    job.manager->GetDma(263, 0)->Enable(false);
    CISPLogicalDMAFennel* map = job.manager->GetDma(264, 0);
    if (!b) {
        // No target for the map: it is not written.
        map->Enable(false);
        return;
    }
    Frame(map, Address(b), Width(out.hue.hueSize), Height(out.hue.hueSize), b->Stride(0),
          out.hue.hueFormat, out.hue.huePackType);
    // Only noted here, without taking a reference, which is why ReleaseAlgoOutputs clears this
    // pointer and does not release it.
    out.hueMapBuffer = b;
    Declare(job, kHueSource, kHueDestination);
}

// Reached from PrepareDmaVisProc when kBesMeshBit is set on the scaler path. The size is given by
// meshLength, with width and height left at zero. meshMissing is written on both outcomes, so a
// value from an earlier frame does not linger.
void PrepareDmaMesh(sJob& job, sAlgoOutputs& out) {
    CISPLogicalDMAFennel* mesh = job.manager->GetDma(178, 0);
    mesh->width = 0;
    mesh->height = 0;
    mesh->format = kMeshFormat;
    mesh->packType = 1;
    out.meshMissing = !out.meshBuffer;
    if (out.meshBuffer) {
        mesh->baseAddress = Address(out.meshBuffer);
        mesh->stride = 0;
        mesh->offsetX = 0;
        mesh->offsetY = 0;
        mesh->length = out.meshLength;
        mesh->layoutNibble = 0;
        mesh->layoutValue = 0;
        mesh->layoutFlag = 1;
        mesh->Enable(true);
    } else {
        mesh->Enable(false);
        KFX_LINE_IF(out.debugLevel, kDbgLevelError,
                    "FLOW ERR: ", "Mesh buffer for GDC is missing ch=%d",
                    static_cast<int>(out.channel));
    }
}

// Each vision output follows one pattern: use the held buffer or take one from its pool, program
// the DMA or switch it off when there is none, then declare the destination regardless. The dstEn
// bit decides whether an output is declared; the bit in the kEnVis word decides whether its DMA is
// programmed.
void PrepareDmaVisProc(sJob& job, sAlgoOutputs& out) {
    const uint32_t vis = job.dmaEnInfo[kEnVis];
    const uint32_t bes = job.dmaEnInfo[kEnBes];
    const sFlowBaseVisProcDmaDstConfigInfo& c = out.vis;
    // Only the kEnVis word is compared and cached here; a change of the kEnBes word does not
    // switch anything off in this function.
    if (vis != job.cachedEn[kEnVis]) {
        job.cachedEn[kEnVis] = vis;
        for (uint16_t d : kVisDestinations)
            job.manager->DisableAllDMAByDestination(d);
    }
    // The scaler path needs both the bit and visViaScaler. If either is missing, visBesOnly still
    // declares the destination, but DMA 183 and the mesh are left alone.
    if ((bes & kBesVisionBit) && c.visViaScaler) {
        CBuffer* image = out.visionBuffer ? out.visionBuffer : Take(out, kPoolVision);
        out.visionBuffer = image;
        CISPLogicalDMAFennel* dma = job.manager->GetDma(183, 0);
        if (image)
            Frame(dma, Address(image), Width(c.visSize), Height(c.visSize), image->Stride(0),
                  c.visFormat, 0);
        else
            dma->Enable(false);
        if (bes & kBesMeshBit)
            PrepareDmaMesh(job, out);
        Declare(job, job.dataSource, kBesVisionDestination);
    } else if (c.visBesOnly) {
        Declare(job, job.dataSource, kBesVisionDestination);
    }
    if (job.dstEn & kDstVisPipe) {
        if (vis & kVisPipeBit) {
            // A reference to the slot, so that a buffer taken from a pool is stored where
            // ReleaseAlgoOutputs finds it. Without visAltPool this is the slot the scaler path
            // above uses as well: a buffer it took is reused here.
            CBuffer*& held = c.visAltPool ? out.visionAltBuffer : out.visionBuffer;
            held = held ? held : Take(out, c.visAltPool ? kPoolVisionAlt : kPoolVision);
            CISPLogicalDMAFennel* dma = job.manager->GetDma(234, 0);
            if (held)
                Frame(dma, Address(held), Width(c.visSize), Height(c.visSize), held->Stride(0),
                      c.visFormat, c.visAltPool ? 1 : 0);
            else
                dma->Enable(false);
        }
        Declare(job, job.dataSource, kVisDestinations[0]);
    }
    if (job.dstEn & kDstVisPipe1)
        Declare(job, job.dataSource, kVisDestinations[1]);
    if (job.dstEn & kDstVisKey) {
        if (vis & kVisKeyBit) {
            out.visionKeyBuffer =
                out.visionKeyBuffer ? out.visionKeyBuffer : Take(out, kPoolVisionKey);
            CISPLogicalDMAFennel* dma = job.manager->GetDma(239, 0);
            CBuffer* key = out.visionKeyBuffer;
            // The key list starts at the first 64-byte boundary past the buffer's 195-byte
            // header room; it must fit in the buffer.
            const uint64_t at = key ? (Address(key) + 195) & ~uint64_t{63} : 0;
            // The whole list must end inside plane 0. A null key fails the first test, so the zero
            // address chosen for it is never programmed.
            if (key && at + kKeyLength <= Address(key) + key->PlaneSize(0)) {
                Frame(dma, at, Width(c.visKeySize), Height(c.visKeySize), 0, c.visKeyFormat, 1);
                // Frame sets no length, so the key list's is added separately.
                dma->length = kKeyLength;
            } else {
                dma->Enable(false);
            }
        }
        if (vis & kVisAuxBit) {
            out.visionAuxBuffer =
                out.visionAuxBuffer ? out.visionAuxBuffer : Take(out, kPoolVisionAux);
            CISPLogicalDMAFennel* dma = job.manager->GetDma(240, 0);
            if (CBuffer* aux = out.visionAuxBuffer)
                Frame(dma, Address(aux), Width(c.visAuxSize), Height(c.visAuxSize), aux->Stride(0),
                      c.visAuxFormat, 1);
            else
                dma->Enable(false);
        }
        Declare(job, job.dataSource, kVisDestinations[2]);
    }
    if (job.dstEn & kDstVisPipe3)
        Declare(job, job.dataSource, kVisDestinations[3]);
}

// Gives back the buffers the preparation functions hold. Each slot is set to null, so a second
// call releases nothing and the next preparation takes new buffers. The mesh buffer and the hue
// source and target are not touched.
void ReleaseAlgoOutputs(sAlgoOutputs& out) {
    for (CBuffer** b : {&out.statsBuffer[0], &out.statsBuffer[1], &out.visionBuffer,
                        &out.visionAltBuffer, &out.visionKeyBuffer, &out.visionAuxBuffer}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
    // The hue map is written into the frame's own buffer: the frame holds it.
    out.hueMapBuffer = nullptr;
}

// Formats 18 and 20 lead to level format 22 and full format 5; any other value leads to 23 and 6.
bool Pyramid8Bit(const sFlowBasePyramidConfig& c) {
    return c.pyrFormat == 18 || c.pyrFormat == 20;
}

uint32_t PyramidLevelFormat(const sFlowBasePyramidConfig& c) {
    return Pyramid8Bit(c) ? 22 : 23;
}

uint32_t PyramidFullFormat(const sFlowBasePyramidConfig& c) {
    return Pyramid8Bit(c) ? 5 : 6;
}

// Plane -1 stands for the full-size level, hence the shift by one: -1 gives 224, 0 gives 112 and 4
// gives 7, halving at each step. Outside -1 to 4 the result is 0, which makes Level leave the
// compander parameter alone.
uint32_t PyramidSpan(int plane) {
    constexpr uint32_t kSpans[] = {224, 112, 56, 28, 14, 7};
    const int at = plane + 1;
    return at >= 0 && at < 6 ? kSpans[at] : 0;
}

// Fills sizes with the halved pictures, starting at half the input, and returns how many entries
// it wrote. The array needs room for kMaxLevels entries; a larger configured count is cut to that,
// and entries past the returned count are not written.
size_t PyramidLevels(const sFlowBasePyramidConfig& c, sLevelSize* sizes) {
    const size_t n = c.Levels < sFlowBasePyramidConfig::kMaxLevels
                         ? c.Levels
                         : sFlowBasePyramidConfig::kMaxLevels;
    uint32_t w = c.inWidth;
    uint32_t h = c.inHeight;
    for (size_t k = 0; k < n; ++k) {
        // Halving rounds up so that an odd last column or line is kept: 1921 x 1081 becomes 961 x
        // 541, then 481 x 271. A side of 1 stays 1.
        w = (w + 1) / 2;
        h = (h + 1) / 2;
        sizes[k] = {static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
    }
    return n;
}

namespace {

// A pyramid level onto a plane, with its frame-compander parameter; off without the plane.
bool Level(CISPLogicalDMAFennel* dma, const CBuffer* buffer, size_t plane, sLevelSize size,
           uint32_t format, uint32_t packType, uint32_t span, uint32_t cmpnFlags) {
    // The result is not just a status: PrepareDmaAuxPyrLevels moves on to the next plane only
    // after a true, so a level that could not be written must return false.
    if (!buffer || plane >= buffer->PlaneCount() || !buffer->PlaneAddress(plane)) {
        dma->Enable(false);
        return false;
    }
    Frame(dma, Address(buffer, plane), size.width, size.height, buffer->Stride(plane), format,
          packType);
    // A span of zero leaves the compander parameter as it was; the reference pictures in
    // PrepareDmaFuseLevels are passed that way.
    if (span) {
        _sCmpnDmaParameterFrmCmpn cmpn{};
        // Shifting binds tighter than the or, so the masked span is moved into place before the
        // flags are joined to it. The other words stay zero from the initialisation.
        cmpn.words[0] = cmpnFlags | (span & kCmpnSpanMask) << kCmpnSpanShift;
        dma->DMAFrmCmpnConfig(&cmpn);
    }
    return true;
}

// A multi-scale level: `length` bytes from the plane at `stride`, in compander form.
void MsLevel(CISPLogicalDMAFennel* dma, const CBuffer* buffer, size_t plane, uint32_t stride,
             uint32_t length, const _sCmpnDmaParameterCmpn& cmpn) {
    // The level is switched off when it does not fit; it is not shortened. The comparison is
    // against the size of this one plane, not of the buffer.
    if (!buffer || plane >= buffer->PlaneCount() || uint64_t{length} > buffer->PlaneSize(plane)) {
        dma->Enable(false);
        return;
    }
    dma->baseAddress = Address(buffer, plane);
    dma->offsetX = 0;
    dma->offsetY = 0;
    dma->stride = static_cast<uint16_t>(stride);
    dma->length = length;
    dma->DMACmpnConfig(&cmpn, nullptr);
    dma->DMASetStreamId(kCmpnStreamId);
    dma->Enable(true);
}

}  // namespace

// Programs the optional full-size level, the luma levels, the chroma levels and the RSM plane.
// Written levels are packed into consecutive planes: with luma bits 4 and 8 set and bit 6 clear,
// DMA 202 gets plane 0 and DMA 214 gets plane 1 with the size of level 1.
void PrepareDmaAuxPyrLevels(sJob& job, const sPyramidJob& p) {
    const sFlowBasePyramidConfig& c = p.config;
    const uint32_t aux = job.dmaEnInfo[kEnAux];
    if (aux != job.cachedEn[kEnAux]) {
        job.cachedEn[kEnAux] = aux;
        job.manager->DisableAllDMAByDestination(574);
    }
    const uint32_t format = PyramidLevelFormat(c);
    if (c.fullLevel)
        Level(job.manager->GetDma(199, 0), p.pyrExtraBuf, 0, {c.inWidth, c.inHeight}, format,
              c.pyrPackType, PyramidSpan(-1), p.cmpnFlags);
    sLevelSize sizes[sFlowBasePyramidConfig::kMaxLevels] = {};
    const size_t levels = PyramidLevels(c, sizes);
    // The plane counter can run past the configured levels; such a plane gets a size of 0 x 0.
    const auto size = [&](size_t k) { return k < levels ? sizes[k] : sLevelSize{}; };
    // A level that is not written uses up no plane.
    constexpr uint16_t kLuma[] = {202, 208, 214, 220, 226};
    // Bit i of this list in the kEnAux word enables the DMA at the same position in kLuma, so the
    // two lists must be changed together.
    constexpr uint8_t kLumaBit[] = {4, 6, 8, 10, 12};
    // A level whose bit is set but for which no plane is left is switched off.
    const auto noPlane = [&](uint16_t id) { job.manager->GetDma(id, 0)->Enable(false); };
    size_t k = 0;
    for (size_t i = 0; i < 5; ++i) {
        if (!(aux & (1u << kLumaBit[i])))
            continue;
        if (k >= sFlowBasePyramidConfig::kPlanes)
            noPlane(kLuma[i]);
        else if (Level(job.manager->GetDma(kLuma[i], 0), p.pyrYBuf, k, size(k), format,
                       c.pyrPackType, PyramidSpan(static_cast<int>(k)), p.cmpnFlags))
            ++k;
    }
    if (c.bChromaEn) {
        constexpr uint16_t kChroma[] = {205, 211, 217, 223, 229};
        constexpr uint8_t kChromaBit[] = {5, 7, 9, 11, 13};
        // A chroma level counts Cb/Cr pairs, so plane k, which holds the chroma of a picture of
        // level k - 1 (of the frame for plane 0), takes the size of level k: the first two
        // levels have planes 0 and 1 and the sizes of levels 0 and 1.
        k = 1;
        for (size_t i = 0; i < 5; ++i) {
            if (!(aux & (1u << kChromaBit[i])))
                continue;
            if (i >= 2 && k >= sFlowBasePyramidConfig::kPlanes) {
                noPlane(kChroma[i]);
                continue;
            }
            // With bits 5, 7 and 9 set, DMAs 205, 211 and 217 take planes 0, 1 and 2. If bit 7 is
            // clear, k is still 1 when DMA 217 is reached, so it takes plane 1 with the size of
            // level 1.
            const size_t plane = i < 2 ? i : k;
            const bool written = Level(job.manager->GetDma(kChroma[i], 0), p.pyrUVBuf, plane,
                                       i < 2 ? size(i) : size(k), format, c.pyrPackType,
                                       PyramidSpan(static_cast<int>(plane)), p.cmpnFlags);
            if (i == 1 && written)
                k = 2;
            else if (i >= 2 && written)
                ++k;
        }
    }
    if (aux & (1u << 2)) {
        // The pyramid's input on the RSM plane: the plane whole, or under the reserve its part of
        // the multi-scale layout in compander form.
        CISPLogicalDMAFennel* dma = job.manager->GetDma(195, 0);
        const CBuffer* rsm = p.rsmBuffer;
        const uint64_t length = !rsm || rsm->PlaneCount() < 2 ? 0
                                : p.reserveCheck ? uint64_t{p.rsmLineBytes} * p.rsmLines
                                                 : rsm->PlaneSize(1);
        // The plane count is tested again because the length chosen for a missing second plane is
        // 0, which would pass the size comparison.
        if (rsm && rsm->PlaneCount() > 1 && length <= rsm->PlaneSize(1)) {
            dma->baseAddress = Address(rsm, 1);
            dma->stride = static_cast<uint16_t>(rsm->Stride(1));
            dma->length = static_cast<uint32_t>(length);
            dma->offsetX = 0;
            dma->offsetY = 0;
            if (p.reserveCheck) {
                _sCmpnDmaParameterCmpn cmpn;
                RsmCompander(cmpn, p.flowIndex, kCmpnModeClr, p.rsmLineBytes, p.rsmCmpnLines);
                dma->DMACmpnConfig(&cmpn, nullptr);
                dma->DMASetStreamId(kCmpnStreamId);
            }
            dma->Enable(true);
        } else {
            dma->Enable(false);
        }
    }
}

// The same rectangle, offsets included, is set for both planes. A picture with a single plane
// leaves DMA 194 off, and no picture leaves both off.
void PrepareDmaPyrReplayInput(sJob& job, const CBuffer* picture, const sRect& rect,
                              const sFlowBasePyramidConfig& config) {
    constexpr uint16_t kReads[] = {193, 194};
    for (size_t plane = 0; plane < 2; ++plane) {
        CISPLogicalDMAFennel* dma = job.manager->GetDma(kReads[plane], 0);
        if (!picture || plane >= picture->PlaneCount() || !picture->PlaneAddress(plane)) {
            dma->Enable(false);
            continue;
        }
        dma->baseAddress = Address(picture, plane);
        dma->stride = static_cast<uint16_t>(picture->Stride(plane));
        dma->width = rect.width;
        dma->height = rect.height;
        dma->offsetX = rect.x;
        dma->offsetY = rect.y;
        dma->format = config.pyrFormat;
        dma->packType = config.pyrPackType;
        dma->Enable(true);
    }
}

// Each level goes to two DMAs over the same memory, with the same stride, length and compander
// setup: the first of each pair belongs to the job's manager, the second to readBack. A null
// manager is skipped, so one side can be prepared alone.
void PrepareDmaMsLevels(sJob& job, CISPLogicalDMAManagerFennel* readBack,
                        const sMultiScaleJob& ms) {
    CISPLogicalDMAManagerFennel* managers[] = {job.manager, readBack};
    constexpr uint16_t kPairs[5][2] = {{100, 116}, {103, 119}, {107, 123}, {110, 126}, {113, 129}};
    // Level 0 lies in the RSM buffer's first plane at whole 64-byte lines; levels 1 to 4 on the
    // planes of the multi-scale buffer at those planes' strides.
    _sCmpnDmaParameterCmpn cmpn;
    // Level 0 keeps its line bytes and compander lines at index 5, not 0, and is programmed
    // without looking at levelEn. Its stride is rounded up to 64 bytes: 2400 becomes 2432.
    RsmCompander(cmpn, ms.flowIndex, kCmpnModeMs, ms.lineBytes[5], ms.cmpnLines[5]);
    for (size_t m = 0; m < 2; ++m)
        if (managers[m])
            MsLevel(managers[m]->GetDma(kPairs[0][m], 0), ms.rsmBuffer, 0,
                    (ms.lineBytes[5] + 63) & ~63u, ms.lineBytes[5] * ms.msLevel0Lines, cmpn);
    for (size_t level = 1; level < sMultiScaleJob::kLevels; ++level) {
        RsmCompander(cmpn, ms.flowIndex, kCmpnModeMs, ms.lineBytes[level], ms.cmpnLines[level]);
        const size_t plane = level - 1;
        // The zero chosen for a missing plane is never programmed: MsLevel finds the same plane
        // missing and switches the DMA off.
        const uint32_t stride =
            ms.msBuffer && plane < ms.msBuffer->PlaneCount() ? ms.msBuffer->Stride(plane) : 0;
        for (size_t m = 0; m < 2; ++m) {
            if (!managers[m])
                continue;
            CISPLogicalDMAFennel* dma = managers[m]->GetDma(kPairs[level][m], 0);
            if (ms.levelEn[level])
                MsLevel(dma, ms.msBuffer, plane, stride, ms.lineBytes[level] * ms.lines[level],
                        cmpn);
            else
                dma->Enable(false);
        }
    }
}

// Pairs the levels of the job's own pyramid with those of a reference. Format, pack type and sizes
// come from the own configuration for both, so the reference buffers must have been laid out for
// the same picture. Only the own levels get a span and flags.
void PrepareDmaFuseLevels(sJob& job, const sPyramidJob& own, const sPyramidJob& reference) {
    const sFlowBasePyramidConfig& c = own.config;
    const uint32_t fuse = job.dmaEnInfo[kEnFuse];
    if (fuse != job.cachedEn[kEnFuse]) {
        job.cachedEn[kEnFuse] = fuse;
        job.manager->DisableAllDMAByDestination(568);
    }
    // From 265 on the DMAs are used in groups of four. The inner two of each group, 266 and 267 up
    // to 306 and 307, are switched off here; the code below programs the outer ones.
    for (uint32_t i = 0; i <= 10; ++i) {
        job.manager->GetDma(266 + 4 * i, 0)->Enable(false);
        job.manager->GetDma(267 + 4 * i, 0)->Enable(false);
    }
    const uint32_t format = PyramidLevelFormat(c);
    const uint32_t full = PyramidFullFormat(c);
    const sLevelSize input{c.inWidth, c.inHeight};
    Level(job.manager->GetDma(265, 0), own.pyrExtraBuf, 0, input, full, c.pyrPackType,
          PyramidSpan(-1), own.cmpnFlags);
    Level(job.manager->GetDma(268, 0), reference.pyrExtraBuf, 0, input, full, c.pyrPackType, 0, 0);
    sLevelSize sizes[sFlowBasePyramidConfig::kMaxLevels] = {};
    const size_t levels = PyramidLevels(c, sizes);
    for (uint32_t k = 0; k < sFlowBasePyramidConfig::kMaxLevels; ++k) {
        // In order: own luma, reference luma, own chroma, reference chroma. Level 0 uses 269, 272,
        // 273 and 276, and level 1 uses 277, 280, 281 and 284.
        CISPLogicalDMAFennel* dmas[] = {
            job.manager->GetDma(269 + 8 * k, 0), job.manager->GetDma(272 + 8 * k, 0),
            job.manager->GetDma(273 + 8 * k, 0), job.manager->GetDma(276 + 8 * k, 0)};
        // A pyramid buffer has planes for four levels.
        if (k >= levels || k >= sFlowBasePyramidConfig::kPlanes) {
            for (CISPLogicalDMAFennel* d : dmas)
                d->Enable(false);
            continue;
        }
        const uint32_t span = PyramidSpan(static_cast<int>(k));
        Level(dmas[0], own.pyrYBuf, k, sizes[k], format, c.pyrPackType, span, own.cmpnFlags);
        Level(dmas[1], reference.pyrYBuf, k, sizes[k], format, c.pyrPackType, 0, 0);
        Level(dmas[2], own.pyrUVBuf, k, sizes[k], format, c.pyrPackType, span, own.cmpnFlags);
        Level(dmas[3], reference.pyrUVBuf, k, sizes[k], format, c.pyrPackType, 0, 0);
    }
}

namespace {

// Subtracts instead of adding, so huge values cannot wrap: offset 100 with a size of 2^64 - 50
// would add up to 50, but here the size is compared with 4096 - 100 = 3996 and refused. The first
// test keeps the subtraction from going below zero.
bool WithinPlane(uint64_t offset, uint64_t size, uint64_t planeSize) {
    return offset <= planeSize && size <= planeSize - offset;
}

void CompressedModes(CISPLogicalDMAFennel* dma, const sCompressBufferConfig& r) {
    dma->DMACompTileModeConfig(static_cast<uint8_t>(r.tileMode));
    dma->DMACompHdrModeConfig(static_cast<uint8_t>(r.headerMode), 0,
                              static_cast<uint8_t>(r.headerMode2), 0);
}

}  // namespace

// The buffer must not be null and must have the plane; Run checks both first. The layout is
// verified before the DMA is touched, so on false nothing has been changed here and the caller has
// to switch the DMA off. The length is set only on request, which Run makes for the colour block.
bool CompressedOutput(CISPLogicalDMAFennel* dma, const CBuffer* buffer, size_t plane,
                      bool wholeLength, int debugLevel) {
    const sCompressBufferConfig r = CompressedLayoutGet(buffer->Pool(), plane, debugLevel);
    const uint64_t planeSize = buffer->PlaneSize(plane);
    // The host describes the layout: a region past the plane would be written over what follows.
    if (!WithinPlane(r.dataOffset, r.dataSize, planeSize) ||
        !WithinPlane(r.headerOffset, r.headerSize, planeSize))
        return false;
    const uint64_t address = Address(buffer, plane);
    dma->baseAddress = address + r.dataOffset;
    CompressedModes(dma, r);
    dma->DMACompBfrConfig(r.pitch, r.dataSize, address + r.headerOffset, r.headerSize, 0);
    if (wholeLength)
        dma->length = static_cast<uint32_t>(r.dataSize + r.headerSize);
    return true;
}

// The shift scales down the data size, header offset and header size, and the skip then moves the
// start. With a pitch of 256, 16 skipped lines and 65536 data bytes at shift 1, reading starts
// 4096 bytes in and 28672 of 32768 bytes remain. The header is not moved by the skip.
bool CompressedInput(CISPLogicalDMAFennel* dma, const CBuffer* image, uint8_t shift,
                     uint32_t skipLines, int debugLevel) {
    const sCompressBufferConfig r = CompressedLayoutGet(image->Pool(), 0, debugLevel);
    const uint64_t planeSize = image->PlaneSize(0);
    // Shifting a 64-bit value by 64 or more is undefined in C++, and the argument can go up to
    // 255, so it is capped.
    const unsigned s = shift < 64 ? shift : 63;
    const uint64_t skip = r.pitch * skipLines;
    const uint64_t data = r.dataSize >> s;
    // A skip beyond the data, or regions past the plane, would read memory that is not the frame.
    if (skip > data || !WithinPlane(skip, data - skip, planeSize) ||
        !WithinPlane(r.headerOffset >> s, r.headerSize >> s, planeSize))
        return false;
    const uint64_t address = Address(image, 0);
    // Needs dma->width to be set already, and replaces the stride Run took from the rectangle. It
    // is four for each started 128 pixels: 1920 gives 15 units and 60, 1921 gives 16 units and 64.
    dma->stride = static_cast<uint16_t>(4 * platform::DivideRoundUp<uint32_t>(dma->width, 128));
    dma->baseAddress = address + skip;
    dma->length = static_cast<uint32_t>(planeSize);
    CompressedModes(dma, r);
    dma->DMACompBfrConfig(r.pitch, data - skip, address + (r.headerOffset >> s), r.headerSize >> s,
                          0);
    return true;
}

const sStep kRawInputStep = {"raw input", kEnRscl, {}, kRawInputRows, false};
const sStep kRsclStep = {"raw scaler", kEnRscl, kRsclDestinations, kRsclRows, false};
// Has no rows, so Run only switches destination 564 off and declares it. It does so for each job
// because it shares the kEnRscl word with the raw scaler: with a mask check, whichever step ran
// first would update the cache and hide the change from the other.
const sStep kRawDispatchStep = {"raw dispatch", kEnRscl, kRawDispatchDestinations, {}, true};
const sStep kBayerStep = {"Bayer", kEnBayer, kBayerDestinations, kBayerRows, false};
const sStep kClrStep = {"colour", kEnClr, kClrDestinations, kClrRows, false};

// A source that is not listed reads through DMA 23. Run asks for this only for rows marked
// kSourceInputDma.
uint32_t SourceInputDma(uint32_t source) {
    switch (source) {
    case 6:
        return 25;
    case 7:
        return 27;
    case 8:
        return 29;
    case 9:
        return 31;
    case 24:
        return 86;
    case 28:
        return 133;
    default:
        return 23;
    }
}

// Works through a step in three stages: switch off old DMAs, program the rows, declare the
// destinations. The mask word serves only to detect a change; which rows are programmed depends on
// dstEn. Returns how many DMAs were enabled, which can be less than the number of rows requested.
size_t Run(const sStep& step, sJob& job) {
    const uint32_t mask = job.dmaEnInfo[step.enWord];
    if (step.disableEachJob) {
        for (const sDestination& dst : step.destinations)
            job.manager->DisableAllDMAByDestination(dst.destination);
    } else if (!step.destinations.empty() && mask != job.cachedEn[step.enWord]) {
        // A step without destinations of its own (the raw input) leaves the word's cache to the
        // block's step, whose mask check would otherwise never see the change.
        job.cachedEn[step.enWord] = mask;
        for (const sDestination& dst : step.destinations)
            job.manager->DisableAllDMAByDestination(dst.destination);
    }
    size_t enabled = 0;
    for (const sRow& row : step.rows) {
        if (row.dstEnMask && !(job.dstEn & row.dstEnMask))
            continue;
        const eGeometry g = row.geometry;
        const bool chroma = g == eGeometry::kClrStreamChroma;
        const bool colour = g == eGeometry::kClrStream || g == eGeometry::kClrStreamChroma;
        // For these two geometries the DMA covers the whole input picture and the stream's
        // rectangle becomes the crop. The colour streams are cropped as well, but keep the size of
        // their own rectangle.
        const sRect* windowed = g == eGeometry::kBayerWindow  ? &job.bayerStream
                                : g == eGeometry::kRsclWindow ? &job.rsclStream
                                                              : nullptr;
        const sRect& rect = g == eGeometry::kInput         ? job.input
                            : windowed                     ? *windowed
                            : g == eGeometry::kRscl2Stream ? job.rscl2Stream
                                                           : job.clrStream;
        if (chroma && !HasChromaPlane(rect.format))
            continue;
        if (g == eGeometry::kClrStreamChroma && !HalfHeightChroma(rect.format))
            continue;  // the colour block writes a chroma plane of half height only
        const uint32_t plainId =
            row.dma == kSourceInputDma ? SourceInputDma(job.dataSource) : uint32_t{row.dma};
        const bool input = g == eGeometry::kInput;
        // A compressed stream is written by the DMA of its compressed form, the other left off;
        // a compressed input is read by the same DMA with its compression on.
        const bool compressed = rect.compressed && (input || row.compressedDma != 0);
        const uint32_t id = compressed && !input ? uint32_t{row.compressedDma} : plainId;
        // Without a compressed form this is 0 and there is no second DMA to switch off. Otherwise
        // it is the one of the pair not in use, which may still be on from a job with the other
        // setting.
        const uint32_t otherId = compressed ? plainId : row.compressedDma;
        if (!input && otherId != 0)
            if (CISPLogicalDMAFennel* other = job.manager->Existing(otherId))
                other->Enable(false);
        CISPLogicalDMAFennel* dma = job.manager->GetDma(id, compressed ? 1 : 0);
        CBuffer* buffer = BufferOf(job, row.buffer);
        if (!buffer || row.plane >= buffer->PlaneCount()) {
            dma->Enable(false);
            continue;
        }
        dma->baseAddress = reinterpret_cast<uintptr_t>(buffer->PlaneAddress(row.plane));
        dma->width = rect.width;
        dma->height = rect.height;
        dma->stride = rect.stride;
        // An output stream is written with the line stride of the plane it is written into: the
        // stream's record carries none.
        if (g != eGeometry::kInput && buffer->Stride(row.plane) != 0)
            dma->stride = static_cast<uint16_t>(buffer->Stride(row.plane));
        dma->format = rect.format;
        dma->packType = rect.packType;
        dma->offsetX = rect.x;
        dma->offsetY = rect.y;
        if (!input) {
            dma->layoutFlag = 0;
            dma->layoutNibble = 0;
            dma->layoutValue = g == eGeometry::kRsclWindow ? job.rsclOutLayout : 0;
        }
        uint32_t lines = rect.height;
        if (windowed || colour) {
            // Written from the start of the buffer, cut to the rectangle.
            dma->offsetX = 0;
            dma->offsetY = 0;
            if (windowed) {
                dma->width = job.input.width;
                dma->height = job.input.height;
            }
            const bool half = g == eGeometry::kClrStreamChroma;
            // The crop ends are exclusive. A rectangle at x 64 and 1280 wide gives 64 to 1344 for
            // luma, and 32 to 672 for chroma, where position and size are both halved.
            dma->cropX0 = static_cast<uint16_t>(half ? rect.x / 2u : rect.x);
            dma->cropY0 = static_cast<uint16_t>(half ? rect.y / 2u : rect.y);
            dma->cropX1 =
                static_cast<uint16_t>(dma->cropX0 + (half ? rect.width / 2u : rect.width));
            dma->cropY1 =
                static_cast<uint16_t>(dma->cropY0 + (half ? rect.height / 2u : rect.height));
            lines = dma->cropY1;
        } else {
            lines = dma->offsetY + dma->height;
        }
        if (compressed && colour) {
            // The colour block writes whole compressed blocks: 32 x 4 for luma, 16 x 4 chroma.
            const uint16_t w = static_cast<uint16_t>(dma->cropX1 - dma->cropX0);
            const uint16_t h = static_cast<uint16_t>(dma->cropY1 - dma->cropY0);
            // A luma crop of 1000 x 270 grows to 1024 x 272, a chroma crop of 500 x 135 to 512 x
            // 136. Only the ends move, the start stays. The line count was taken before this
            // rounding, but only uncompressed streams use it.
            const uint16_t wAlign = g == eGeometry::kClrStreamChroma ? 16 : 32;
            dma->cropX1 = static_cast<uint16_t>(dma->cropX0 + (w + wAlign - 1) / wAlign * wAlign);
            dma->cropY1 = static_cast<uint16_t>(dma->cropY0 + (h + 3) / 4 * 4);
        }
        if (compressed) {
            // Must come after the general fields are set: the input helper reads the width, and
            // both helpers replace the base address written above.
            const bool programmed =
                input ? CompressedInput(dma, buffer, job.inputOffsetShift, job.inputSkipLines,
                                        job.debugLevel)
                      : CompressedOutput(dma, buffer, row.plane, colour, job.debugLevel);
            if (!programmed) {
                dma->Enable(false);
                // Also set when it was the compressed input that was refused. The loop carries on,
                // so the step's other rows are still programmed.
                job.outputRefused = true;
                continue;
            }
        } else if (g != eGeometry::kInput &&
                   uint64_t{dma->stride} * lines > buffer->PlaneSize(row.plane)) {
            // A picture larger than the buffer it goes into would be written over what follows.
            dma->Enable(false);
            job.outputRefused = true;
            continue;
        }
        dma->Enable(true);
        ++enabled;
    }
    // Requested destinations are declared even if their DMA was switched off above. A caller sees
    // a refused layout or size in outputRefused, while a missing buffer shows only in the returned
    // count.
    if (job.client)
        for (const sDestination& dst : step.destinations)
            if (job.dstEn & dst.dstEnMask)
                job.client->DataDestinationConfig(job.dataSource, dst.destination,
                                                  job.requestIndex);
    return enabled;
}

}  // namespace fennel_dma
