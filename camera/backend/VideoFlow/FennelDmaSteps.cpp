#include "camera/backend/VideoFlow/FennelDmaSteps.h"

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/abi/isp_register_map.h"
#include "kfx/core/CBuffer.h"

namespace fennel_dma {

namespace {

// The raw input is part of its source's own sections: no destination to declare.
constexpr sRow kRawInputRows[] = {
    {kSourceInputDma, eBuffer::kImage, 0, eGeometry::kInput},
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
    return which == eBuffer::kImage ? job.image : job.mainOut;
}

}  // namespace

const sStep kRawInputStep = {"raw input", kEnRscl, {}, kRawInputRows};
const sStep kBesMainStep = {"back-end scaler", kEnBes, kBesDestinations, kBesMainRows};

uint32_t SourceInputDma(uint32_t source) {
    uint8_t sections[kIspSectionCount];
    const uint32_t n = CISPLogicalDMAManagerFennel::SourceSections(source, sections);
    for (uint32_t i = 0; i < n; ++i) {
        uint16_t ids[kIspDmaIdCount];
        const uint32_t m = CISPLogicalDMAManagerFennel::SectionDmas(sections[i], ids);
        for (uint32_t j = 0; j < m; ++j)
            if (IspDmaBlock(ids[j]).readsMemory)
                return ids[j];
    }
    return kIspDmaIdCount;
}

size_t Run(const sStep& step, sJob& job) {
    const uint32_t mask = job.dmaEnInfo[step.enWord];
    if (mask != job.cachedEn[step.enWord]) {
        job.cachedEn[step.enWord] = mask;
        for (const sDestination& dst : step.destinations)
            job.manager->DisableAllDMAByDestination(dst.destination);
    }
    size_t enabled = 0;
    for (const sRow& row : step.rows) {
        const sRect& rect = row.geometry == eGeometry::kInput ? job.input : job.outStream;
        if (row.geometry == eGeometry::kOutStreamChroma && !HasChromaPlane(rect.format))
            continue;
        const uint32_t id =
            row.dma == kSourceInputDma ? SourceInputDma(job.dataSource) : uint32_t{row.dma};
        if (id >= kIspDmaIdCount)
            continue;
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
