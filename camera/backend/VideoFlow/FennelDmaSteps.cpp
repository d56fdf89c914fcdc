#include "camera/backend/VideoFlow/FennelDmaSteps.h"

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CBuffer.h"

namespace fennel_dma {

namespace {

// The raw input is part of its source's own sections: no destination to declare. It is
// programmed before the raw scaler's mask check, as a change of that mask switches off the
// scaler's destinations.
constexpr sRow kRawInputRows[] = {
    {kSourceInputDma, eBuffer::kImage, 0, eGeometry::kInput, 0},
};

// The raw scaler's output streams and second outputs are not configured by this flow's set-up:
// they stay off.
constexpr sDestination kRsclDestinations[] = {
    {560, kDstRscl0},
    {561, kDstRscl1},
};
constexpr sRow kRsclRows[] = {
    {70, eBuffer::kNone, 0, eGeometry::kInput, kDstRscl0},
    {71, eBuffer::kNone, 0, eGeometry::kInput, kDstRscl0},
    {75, eBuffer::kNone, 0, eGeometry::kInput, kDstRscl1},
    {76, eBuffer::kNone, 0, eGeometry::kInput, kDstRscl1},
};

constexpr sDestination kRawDispatchDestinations[] = {
    {564, kDstRawDispatch},
};

constexpr sDestination kBesDestinations[] = {
    {572, kDstBes},
    {573, kDstBesAux},
};
constexpr sRow kBesMainRows[] = {
    {183, eBuffer::kMainOut, 0, eGeometry::kOutStream},
    {184, eBuffer::kMainOut, 1, eGeometry::kOutStreamChroma},
};

CBuffer* BufferOf(const sJob& job, eBuffer which) {
    switch (which) {
    case eBuffer::kImage:
        return job.image;
    case eBuffer::kMainOut:
        return job.mainOut;
    case eBuffer::kNone:
        break;
    }
    return nullptr;
}

// The statistics DMAs in programming order: the STAT bit and DMA for statistics buffers 0 and
// 1, and the region they write (-1: the pixel output).
struct sStatsRow {
    uint8_t bit[2];
    uint16_t dma[2];
    int8_t region;
};
constexpr sStatsRow kStatsRows[] = {
    {{1, 16}, {36, 44}, -1}, {{9, 24}, {52, 59}, 0},  {{10, 25}, {53, 60}, 1},
    {{4, 19}, {38, 46}, 4},  {{12, 27}, {55, 62}, 2}, {{13, 28}, {56, 63}, 3},
    {{11, 26}, {54, 61}, 5},
};
constexpr uint16_t kStatsDestinations[2][2] = {{546, 548}, {547, 549}};
constexpr uint16_t kVisDestinations[] = {552, 553, 554, 555};
constexpr uint16_t kBesVisionDestination = 572;
constexpr uint16_t kHueDestination = 575;
constexpr uint32_t kHueSource = 35;
constexpr uint32_t kVisPipeBit = 1u << 6;
constexpr uint32_t kVisKeyBit = 1u << 8;
constexpr uint32_t kVisAuxBit = 1u << 9;
constexpr uint32_t kBesVisionBit = 1u << 5;
constexpr uint32_t kBesMeshBit = 1u << 4;
constexpr uint32_t kKeyLength = 4096;
constexpr uint32_t kMeshFormat = 9;

uint64_t Address(const CBuffer* buffer, size_t plane = 0) {
    return reinterpret_cast<uintptr_t>(buffer->PlaneAddress(plane));
}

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
    dma->stride = static_cast<uint16_t>(stride);
    dma->format = format;
    dma->packType = packType;
    dma->offsetX = 0;
    dma->offsetY = 0;
    dma->Enable(true);
}

void Declare(const sJob& job, uint32_t source, uint16_t destination) {
    if (job.client)
        job.client->DataDestinationConfig(source, destination, job.requestIndex);
}

}  // namespace

void PrepareDmaStats(sJob& job, sAlgoOutputs& out) {
    const uint32_t mask = out.channelEn ? out.channelEn[kEnStat] : job.dmaEnInfo[kEnStat];
    if (mask != job.cachedEn[kEnStat]) {
        job.cachedEn[kEnStat] = mask;
        for (const auto& pair : kStatsDestinations)
            for (uint16_t d : pair)
                job.manager->DisableAllDMAByDestination(d);
    }
    for (size_t b = 0; b < 2; ++b) {
        if (!(job.dstEn & (b == 0 ? kDstStats0 : kDstStats1)))
            continue;
        CBuffer* buffer = out.statsBuffer[b] ? out.statsBuffer[b] : Take(out, kPoolStats);
        out.statsBuffer[b] = buffer;
        const sFlowBaseStatsBufferInfo& info = out.stats[b];
        for (const sStatsRow& row : kStatsRows) {
            if (!(mask & (1u << row.bit[b])))
                continue;
            CISPLogicalDMAFennel* dma = job.manager->GetDma(row.dma[b], 0);
            if (row.region < 0) {
                if (!info.pixBuffer)
                    continue;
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

void PrepareDmaHueMap(sJob& job, sAlgoOutputs& out) {
    CBuffer* a = out.hueSource;
    CBuffer* b = out.hueTarget;
    if (job.dmaEnInfo[kEnHueMap] == 0 || !a)
        return;
    const sRect& in = job.input;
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
    out.hueMapBuffer = b;
    Declare(job, kHueSource, kHueDestination);
}

void PrepareDmaVisProc(sJob& job, sAlgoOutputs& out) {
    const uint32_t vis = job.dmaEnInfo[kEnVis];
    const uint32_t bes = job.dmaEnInfo[kEnBes];
    const sFlowBaseVisProcDmaDstConfigInfo& c = out.vis;
    if (vis != job.cachedEn[kEnVis]) {
        job.cachedEn[kEnVis] = vis;
        for (uint16_t d : kVisDestinations)
            job.manager->DisableAllDMAByDestination(d);
    }
    if ((bes & kBesVisionBit) && c.visViaScaler) {
        CBuffer* image = out.visionBuffer ? out.visionBuffer : Take(out, kPoolVision);
        out.visionBuffer = image;
        CISPLogicalDMAFennel* dma = job.manager->GetDma(183, 0);
        if (image)
            Frame(dma, Address(image), Width(c.visSize), Height(c.visSize), image->Stride(0),
                  c.visFormat, 0);
        else
            dma->Enable(false);
        if (bes & kBesMeshBit) {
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
                mesh->Enable(true);
            } else {
                mesh->Enable(false);
            }
        }
        Declare(job, job.dataSource, kBesVisionDestination);
    } else if (c.visBesOnly) {
        Declare(job, job.dataSource, kBesVisionDestination);
    }
    if (job.dstEn & kDstVisPipe) {
        if (vis & kVisPipeBit) {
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
            if (key && at + kKeyLength <= Address(key) + key->PlaneSize(0)) {
                Frame(dma, at, Width(c.visKeySize), Height(c.visKeySize), 0, c.visKeyFormat, 1);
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

const sStep kRawInputStep = {"raw input", kEnRscl, {}, kRawInputRows, false};
const sStep kRsclStep = {"raw scaler", kEnRscl, kRsclDestinations, kRsclRows, false};
const sStep kRawDispatchStep = {"raw dispatch", kEnRscl, kRawDispatchDestinations, {}, true};
const sStep kBesMainStep = {"back-end scaler", kEnBes, kBesDestinations, kBesMainRows, false};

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

size_t Run(const sStep& step, sJob& job) {
    const uint32_t mask = job.dmaEnInfo[step.enWord];
    if (step.disableEachJob) {
        for (const sDestination& dst : step.destinations)
            job.manager->DisableAllDMAByDestination(dst.destination);
    } else if (mask != job.cachedEn[step.enWord]) {
        job.cachedEn[step.enWord] = mask;
        for (const sDestination& dst : step.destinations)
            job.manager->DisableAllDMAByDestination(dst.destination);
    }
    size_t enabled = 0;
    for (const sRow& row : step.rows) {
        if (row.dstEnMask && !(job.dstEn & row.dstEnMask))
            continue;
        const sRect& rect = row.geometry == eGeometry::kInput ? job.input : job.outStream;
        if (row.geometry == eGeometry::kOutStreamChroma && !HasChromaPlane(rect.format))
            continue;
        const uint32_t id =
            row.dma == kSourceInputDma ? SourceInputDma(job.dataSource) : uint32_t{row.dma};
        CISPLogicalDMAFennel* dma = job.manager->GetDma(id, 0);
        CBuffer* buffer = BufferOf(job, row.buffer);
        if (!buffer || row.plane >= buffer->PlaneCount()) {
            dma->Enable(false);
            continue;
        }
        dma->baseAddress = reinterpret_cast<uintptr_t>(buffer->PlaneAddress(row.plane));
        dma->width = rect.width;
        dma->height = rect.height;
        dma->stride = rect.stride;
        dma->format = rect.format;
        dma->packType = rect.packType;
        dma->offsetX = rect.x;
        dma->offsetY = rect.y;
        if (row.geometry == eGeometry::kOutStreamChroma) {
            dma->offsetX = rect.x / 2u;
            if (HalfHeightChroma(rect.format)) {
                dma->offsetY = rect.y / 2u;
                dma->height = static_cast<uint16_t>(rect.height / 2);
            }
        }
        dma->Enable(true);
        ++enabled;
    }
    if (job.client)
        for (const sDestination& dst : step.destinations)
            if (job.dstEn & dst.dstEnMask)
                job.client->DataDestinationConfig(job.dataSource, dst.destination,
                                                  job.requestIndex);
    return enabled;
}

}  // namespace fennel_dma
