/*
 * Programs logical DMAs for the extra outputs of the raw scaler, Bayer, colour and noise blocks.
 * Each Prepare step reads its block's enable word from the job, picks buffers from the algorithm
 * data, a pool or its caller, fills in the DMA objects of the job's manager and ends by enabling
 * or disabling them. Those objects persist between calls, so an output that a step passes over
 * keeps its earlier state, while one whose buffer does not fit is switched off explicitly. Buffers
 * taken from pools are kept in sSideOutputs and reused by later calls until ReleaseSideOutputs
 * gives them back.
 */
#include "camera/backend/VideoFlow/SideDmaSteps.h"

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/backend/VideoFlow/DmaStepBuffers.h"
#include "kfx/core/CBuffer.h"

namespace fennel_dma {

namespace {

// Paired tables: index 0 is the first raw scaler's DMA, index 1 the second's.
constexpr uint16_t kRsclAuxDma[2] = {68, 73};
constexpr uint16_t kRsclSideDma[2] = {69, 74};
constexpr uint16_t kBayerPixDma = 77;
constexpr uint16_t kBayerPix2Dma = 78;
constexpr uint16_t kBayerOutDma = 80;
constexpr uint16_t kClrPixDma = 145;
constexpr uint16_t kClrStatsADma = 146;
constexpr uint16_t kClrStatsBDma = 147;
constexpr uint16_t kClrRsmDma = 149;
constexpr uint16_t kClrAuxDma = 153;
// The pixel and statistics outputs are 16-bit samples, packed.
constexpr uint32_t kSampleFormat = 4;

// A linear output of `length` bytes from `offset` into the first plane of `b`; off when it
// would reach past the plane.
void Linear(CISPLogicalDMAFennel* dma, const CBuffer* b, uint64_t offset, uint32_t length,
            uint32_t stride) {
    // The sum is 64-bit through `offset`, so a large length cannot wrap past the test. Ending
    // exactly at the plane's end is accepted: in a 4096-byte plane, offset 2048 with length 512
    // fits, while offset 3996 with length 512 ends at 4508 and switches the DMA off.
    if (!HasPlane(b, 0) || offset + length > b->PlaneSize(0)) {
        dma->Enable(false);
        return;
    }
    dma->baseAddress = PlaneAddressOf(b, 0) + offset;
    dma->stride = static_cast<uint16_t>(stride);
    // The position is already in the base address; offsets left by an earlier job would shift the
    // output a second time.
    dma->offsetX = 0;
    dma->offsetY = 0;
    dma->length = length;
    dma->Enable(true);
}

// A pixel output that the algorithm data describes in full: its address, stride, size and
// position are the algorithm's.
void PixelOutput(CISPLogicalDMAFennel* dma, uint64_t address, uint16_t stride, uint16_t width,
                 uint16_t height, uint16_t x, uint16_t y, uint32_t length, uint32_t packType) {
    dma->format = kSampleFormat;
    dma->packType = packType;
    dma->width = width;
    dma->height = height;
    // The address comes from the algorithm data rather than from a plane's start, so an output may
    // begin inside its buffer.
    dma->baseAddress = address;
    dma->stride = stride;
    dma->offsetX = x;
    dma->offsetY = y;
    dma->length = length;
    dma->Enable(true);
}

}  // namespace

void RsmCompander(_sCmpnDmaParameterCmpn& p, uint8_t flowIndex, uint8_t mode, uint32_t lineBytes,
                  uint32_t cmpnLines) {
    // Clears the whole parameter first, so callers may pass an uninitialised one.
    p = _sCmpnDmaParameterCmpn{};
    p.contextSelect = flowIndex;
    p.mode = mode;
    // Rounds up to whole 64-byte units, with a 64-bit product so that it cannot overflow before
    // the division: 200 bytes by 3 lines is 600, and 663 / 64 gives 10.
    p.cmpnLength = static_cast<uint32_t>((uint64_t{lineBytes} * cmpnLines + 63) / 64);
}

// Handles both raw scalers in one loop through tables indexed by scaler. A scaler that the job's
// destinations do not select is skipped entirely, so its DMAs are not even looked up and no pool
// buffer is taken for it.
void PrepareDmaRsclSide(sJob& job, sSideOutputs& side) {
    const uint32_t rscl = job.dmaEnInfo[kEnRscl];
    const sFlowBaseAlgDataInfo& alg = *side.alg;
    CBuffer* const aux[2] = {alg.rsclAuxBuffer0, alg.rsclAuxBuffer1};
    const uint32_t auxLength[2] = {alg.rsclAuxLength0, alg.rsclAuxLength1};
    const uint32_t auxBit[2] = {kRsclAux0Bit, kRsclAux1Bit};
    const uint32_t sideBit[2] = {kRsclSide0Bit, kRsclSide1Bit};
    CBuffer** const taken[2] = {&side.rsclSideBuffer0, &side.rsclSideBuffer1};
    for (size_t s = 0; s < 2; ++s) {
        if (!(job.dstEn & (s == 0 ? kDstRscl0 : kDstRscl1)))
            continue;
        if ((rscl & auxBit[s]) && aux[s]) {
            // The engine moves the auxiliary data in pairs of bytes.
            const uint32_t even = auxLength[s] + (auxLength[s] & 1);
            // The rounded length is the one checked against the plane: 1001 becomes 1002, which a
            // plane of 1001 bytes would refuse.
            Linear(job.manager->GetDma(kRsclAuxDma[s], 0), aux[s], 0, even, 0);
        }
        if (rscl & sideBit[s]) {
            CBuffer*& b = *taken[s];
            // A buffer from an earlier call is kept, so repeated calls hold just one reference per
            // scaler. If there is still no plane, the stride passed below is 0 and Linear switches
            // the DMA off.
            b = b ? b : TakeFromPool(side.pools, kSidePoolSlots, kPoolRsclSide);
            Linear(job.manager->GetDma(kRsclSideDma[s], 0), b, 0, alg.rsclSideLength,
                   HasPlane(b, 0) ? b->Stride(0) : 0);
        }
    }
}

void PrepareDmaBayerSide(sJob& job, sSideOutputs& side) {
    const uint32_t bayer = job.dmaEnInfo[kEnBayer];
    const sFlowBaseAlgDataInfo& alg = *side.alg;
    if ((bayer & (1u << 1)) && alg.bayerPixBuffer)
        PixelOutput(job.manager->GetDma(kBayerPixDma, 0), alg.bayerPixAddress, alg.bayerPixStride,
                    alg.bayerPixWidth, alg.bayerPixHeight, alg.bayerPixX, alg.bayerPixY,
                    alg.bayerPixLength, 1);
    if ((bayer & (1u << 2)) && alg.bayerPix2Buffer)
        PixelOutput(job.manager->GetDma(kBayerPix2Dma, 0), alg.bayerPix2Address,
                    alg.bayerPix2Stride, alg.bayerPix2Width, alg.bayerPix2Height, alg.bayerPix2X,
                    alg.bayerPix2Y, alg.bayerPix2Length, 0);
    // Pool 18 serves the Bayer output unless the pass's second raw-scaler stream takes it.
    CBufferPool* pool = side.pools ? side.pools[kPoolBayer] : nullptr;
    // Returning here leaves DMA 80 untouched on purpose of the selector: the second raw scaler's
    // stream may already have programmed it, and disabling it would drop that stream.
    if (!pool || (side.outSel & kSelRscl2Stream) || pool->BufferInPoolGet() == 0)
        return;
    side.bayerBuffer = side.bayerBuffer ? side.bayerBuffer : pool->Get(0);
    CISPLogicalDMAFennel* dma = job.manager->GetDma(kBayerOutDma, 0);
    const CBuffer* b = side.bayerBuffer;
    const sRect& in = job.input;
    const uint32_t stride = HasPlane(b, 0) && b->Stride(0) ? b->Stride(0) : in.stride;
    // The input picture at its place in the frame; a picture larger than the plane is not written.
    if (!HasPlane(b, 0) || b->PlaneSize(0) == 0 ||
        uint64_t{stride} * (uint32_t{in.y} + in.height) > b->PlaneSize(0)) {
        // The lines above the picture count as well, because offsetY moves it down: stride 128, y
        // 2 and height 16 need 128 * 18 = 2304 bytes.
        dma->Enable(false);
        return;
    }
    dma->baseAddress = PlaneAddressOf(b, 0);
    dma->stride = static_cast<uint16_t>(stride);
    dma->offsetX = in.x;
    dma->offsetY = in.y;
    dma->width = in.width;
    dma->height = in.height;
    dma->format = in.format;
    dma->packType = in.packType;
    // Another user of this DMA may have left a crop, which would otherwise still apply to this
    // picture.
    dma->cropX0 = dma->cropY0 = dma->cropX1 = dma->cropY1 = 0;
    dma->Enable(true);
}

// The front-end destination bit gates the pixel output and both statistics, the back-end bit the
// auxiliary and RSM outputs; each also needs its own bit in the enable word.
void PrepareDmaClrSide(sJob& job, sSideOutputs& side) {
    const uint32_t clr = job.dmaEnInfo[kEnClr];
    const sFlowBaseAlgDataInfo& alg = *side.alg;
    const bool fe = (job.dstEn & kDstClrFe) != 0;
    const bool be = (job.dstEn & kDstClrBe) != 0;
    if ((clr & kClrPixOutBit) && alg.clrPixBuffer && fe)
        PixelOutput(job.manager->GetDma(kClrPixDma, 0), alg.clrPixAddress, alg.clrPixStride,
                    alg.clrPixWidth, alg.clrPixHeight, alg.clrPixX, alg.clrPixY, alg.clrPixLength,
                    1);
    if ((clr & kClrAuxBit) && alg.clrAuxBuffer && be) {
        CISPLogicalDMAFennel* dma = job.manager->GetDma(kClrAuxDma, 0);
        if (HasPlane(alg.clrAuxBuffer, 0)) {
            dma->format = kSampleFormat;
            dma->packType = 1;
            // Width is in the low half and height in the high half: 0x00100040 is 64 by 16.
            dma->width = static_cast<uint16_t>(alg.clrAuxSize & 0xFFFF);
            dma->height = static_cast<uint16_t>(alg.clrAuxSize >> 16);
            dma->baseAddress = PlaneAddressOf(alg.clrAuxBuffer, 0);
            dma->stride = static_cast<uint16_t>(alg.clrAuxBuffer->Stride(0));
            dma->offsetX = alg.clrAuxX;
            dma->offsetY = alg.clrAuxY;
            dma->Enable(true);
        } else {
            dma->Enable(false);
        }
    }
    // The statistics of the two halves of the input, each into its part of one buffer.
    const auto stats = [&](uint16_t id, uint32_t offset, uint16_t length) {
        // The first statistics output to run takes the buffer and the other reuses it, so the
        // offsets must keep the two ranges apart: 256 to 1280 and 2048 to 2560, for example.
        side.clrStatsBuffer = side.clrStatsBuffer
                                  ? side.clrStatsBuffer
                                  : TakeFromPool(side.pools, kSidePoolSlots, kPoolClrStats);
        CISPLogicalDMAFennel* dma = job.manager->GetDma(id, 0);
        dma->format = kSampleFormat;
        dma->packType = 1;
        dma->width = job.input.width;
        dma->height = job.input.height;
        Linear(dma, side.clrStatsBuffer, offset, length, 0);
    };
    if ((clr & kClrStatsBBit) && fe)
        stats(kClrStatsBDma, alg.clrStatsOffsetB, alg.clrStatsLengthB);
    if ((clr & kClrStatsABit) && fe)
        stats(kClrStatsADma, alg.clrStatsOffsetA, alg.clrStatsLengthA);
    if ((clr & kClrRsmBit) && be) {
        CISPLogicalDMAFennel* dma = job.manager->GetDma(kClrRsmDma, 0);
        CBuffer* rsm = side.rsmBuffer;
        // This output goes to the second plane, so a buffer with a single plane switches it off.
        // The buffer belongs to the caller and is not given back by ReleaseSideOutputs.
        if (!HasPlane(rsm, 1)) {
            dma->Enable(false);
            return;
        }
        // The whole plane by default; under a reserve check, the first multi-scale layout's size
        // instead, such as 200 bytes by 10 lines = 2000.
        uint32_t length = rsm->PlaneSize(1);
        if (side.reserveCheck && side.msMbnr)
            length = side.msMbnr->lineBytes[0] * side.msMbnr->lines[0];
        if (length > rsm->PlaneSize(1)) {
            dma->Enable(false);
            return;
        }
        dma->baseAddress = PlaneAddressOf(rsm, 1);
        dma->stride = static_cast<uint16_t>(rsm->Stride(1));
        dma->offsetX = 0;
        dma->offsetY = 0;
        dma->length = length;
        if (side.reserveCheck && side.msMbnr) {
            _sCmpnDmaParameterCmpn cmpn;
            // The compander size uses cmpnLines, not the `lines` count that gave the DMA length
            // above.
            RsmCompander(cmpn, side.flowIndex, kCmpnModeClr, side.msMbnr->lineBytes[0],
                         side.msMbnr->cmpnLines[0]);
            dma->DMACmpnConfig(&cmpn, nullptr);
            dma->DMASetStreamId(kCmpnStreamId);
        }
        dma->Enable(true);
    }
}

void PrepareDmaNoiProc(sJob& job, const sCtfJob& ctf) {
    constexpr uint16_t kNoiDestination = 569;
    constexpr uint16_t kNoiInputDma = 133;
    constexpr uint16_t kRefLuma = 134, kRefChroma = 136, kOutLuma = 138, kOutChroma = 140;
    const uint32_t noi = job.dmaEnInfo[kEnNoi];
    // The switch-off must come before the planes are programmed below, or it would undo them.
    // While the word is unchanged, planes that this call does not select stay as they were.
    if (noi != job.cachedEn[kEnNoi]) {
        job.cachedEn[kEnNoi] = noi;
        job.manager->DisableAllDMAByDestination(kNoiDestination);
        // The switch-off covers the raw input of the source that reads through this block.
        if (job.dataSource == kNoiInputSource) {
            CISPLogicalDMAFennel* in = job.manager->GetDma(kNoiInputDma, 0);
            if (HasPlane(job.image, 0)) {
                in->baseAddress = PlaneAddressOf(job.image, 0);
                in->width = job.input.width;
                in->height = job.input.height;
                in->stride = job.input.stride;
                in->format = job.input.format;
                in->packType = job.input.packType;
                in->offsetX = job.input.x;
                in->offsetY = job.input.y;
                in->Enable(true);
            } else {
                in->Enable(false);
            }
        }
    }
    const uint16_t width = static_cast<uint16_t>(ctf.ctfSize & 0xFFFF);
    const uint16_t height = static_cast<uint16_t>(ctf.ctfSize >> 16);
    // One plane of the reference picture; off where the buffer cannot hold it.
    const auto plane = [&](uint16_t id, const CBuffer* b, size_t p, bool on) {
        CISPLogicalDMAFennel* dma = job.manager->GetDma(id, 0);
        const uint32_t stride = HasPlane(b, p) ? b->Stride(p) : 0;
        // For 128-byte lines, 16 lines need 2048 bytes and fit a 4096-byte plane; 64 lines need
        // 8192 and do not.
        if (!on || !HasPlane(b, p) || uint64_t{stride} * height > b->PlaneSize(p)) {
            dma->Enable(false);
            return;
        }
        dma->baseAddress = PlaneAddressOf(b, p);
        dma->stride = static_cast<uint16_t>(stride);
        dma->width = width;
        dma->height = height;
        dma->format = ctf.ctfFormat;
        dma->packType = ctf.ctfPackType;
        dma->offsetX = 0;
        dma->offsetY = 0;
        dma->Enable(true);
    };
    if (ctf.ctfLumaEn) {
        // Without a reference only the read goes off; the output picture is still written.
        plane(kRefLuma, ctf.ctfRefBuffer, 0, !ctf.ctfNoReference);
        plane(kOutLuma, ctf.ctfOutBuffer, 0, true);
    }
    if (ctf.ctfChromaEn) {
        plane(kRefChroma, ctf.ctfRefBuffer, 1, !ctf.ctfNoReference);
        plane(kOutChroma, ctf.ctfOutBuffer, 1, true);
    }
    // Runs on every call, not just when the enable word changes; a job without a client skips it.
    if (job.client)
        job.client->DataDestinationConfig(job.dataSource, kNoiDestination, job.requestIndex);
}

// Drops the one reference held on each pool buffer and clears the pointer, so a second call does
// nothing and the next Prepare step takes a fresh buffer. Buffers named by the algorithm data are
// not touched.
void ReleaseSideOutputs(sSideOutputs& side) {
    for (CBuffer** b :
         {&side.clrStatsBuffer, &side.rsclSideBuffer0, &side.rsclSideBuffer1, &side.bayerBuffer}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
}

}  // namespace fennel_dma
