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

}  // namespace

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
