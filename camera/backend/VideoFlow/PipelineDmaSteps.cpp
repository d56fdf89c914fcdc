#include "camera/backend/VideoFlow/PipelineDmaSteps.h"

#include <algorithm>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "camera/backend/VideoFlow/DmaStepBuffers.h"
#include "kfx/core/CBuffer.h"

namespace fennel_dma {

namespace {

constexpr uint16_t kYuvInputDma = 166;
constexpr uint16_t kYuvInputChromaDma = 171;
constexpr uint16_t kReplayDma = 176;
constexpr uint16_t kReplayChromaDma = 177;
constexpr uint16_t kMainLumaDma = 183;
constexpr uint16_t kMainChromaDma = 184;
constexpr uint16_t kSecondLumaDma = 189;
constexpr uint16_t kSecondChromaDma = 190;
constexpr uint16_t kBayerPixDma = 77;
constexpr uint16_t kBayerPix2Dma = 78;
constexpr uint16_t kClrPixDma = 145;
constexpr uint16_t kVisPipeDma = 234;
constexpr uint16_t kVisKeyDma = 239;
constexpr uint16_t kVisAuxDma = 240;
constexpr uint16_t kBesDestination = 572;
constexpr uint16_t kAuxDestination = 573;
constexpr uint16_t kVisDestinations[] = {552, 553, 554, 555};
// What the bit-exact job declares: the raw scaler's, Bayer, RSM, noise and scaler destinations.
constexpr uint16_t kBitExactDestinations[] = {560, 563, 565, 569, 572};
constexpr uint32_t kVisPipeBit = 1u << 6;
constexpr uint32_t kVisKeyBit = 1u << 8;
constexpr uint32_t kVisAuxBit = 1u << 9;
constexpr uint32_t kKeyLength = 4096;
// The raw side outputs are written as 16-bit Bayer samples, packed.
constexpr uint32_t kSideFormat = 4;

// A picture DMA on plane `plane` of `b`: `r`'s size, format and position (x and y in the
// plane's own pixels and lines), with the plane's line stride. Off when the buffer has no such
// plane or the picture would reach past it; false then.
bool Picture(CISPLogicalDMAFennel* dma, const CBuffer* b, size_t plane, const sRect& r, uint32_t x,
             uint32_t y, uint16_t height) {
    if (!HasPlane(b, plane)) {
        dma->Enable(false);
        return false;
    }
    const uint32_t stride = b->Stride(plane) ? b->Stride(plane) : r.stride;
    if (uint64_t{stride} * (y + height) > b->PlaneSize(plane)) {
        dma->Enable(false);
        return false;
    }
    dma->baseAddress = PlaneAddressOf(b, plane);
    dma->stride = static_cast<uint16_t>(stride);
    dma->width = r.width;
    dma->height = height;
    dma->format = r.format;
    dma->packType = r.packType;
    dma->offsetX = x;
    dma->offsetY = y;
    dma->Enable(true);
    return true;
}

// The chroma plane of a two-plane picture: the same rectangle, of half the lines for the
// formats whose chroma is vertically halved (the plane holds no more).
bool ChromaPicture(CISPLogicalDMAFennel* dma, const CBuffer* b, const sRect& r, uint32_t x,
                   uint32_t y) {
    const bool half = HalfHeightChroma(r.format);
    return Picture(dma, b, 1, r, x, half ? y / 2 : y,
                   static_cast<uint16_t>(half ? r.height / 2 : r.height));
}

void Declare(const sJob& job, uint32_t source, uint16_t destination) {
    if (job.client)
        job.client->DataDestinationConfig(source, destination, job.requestIndex);
}

// A vision output of `size` (width in bits 0-15, height in bits 16-31) onto the first plane of
// `b`, taken from pool `slot` when the job holds none yet.
void VisionOutput(CISPLogicalDMAFennel* dma, CBuffer*& b, const sAlgoOutputs& out, size_t slot,
                  uint32_t size, uint32_t format) {
    b = b ? b : TakeFromPool(out.pools, kPoolSlots, slot);
    const sRect r{0,
                  0,
                  static_cast<uint16_t>(size & 0xFFFF),
                  static_cast<uint16_t>(size >> 16),
                  0,
                  static_cast<uint8_t>(format),
                  1};
    Picture(dma, b, 0, r, 0, 0, r.height);
}

// The vision outputs of a job that starts from a YUV picture: the vision pipe's output always
// goes into a buffer of the vision pool.
void YuvVisionOutputs(sJob& job, sAlgoOutputs& out) {
    const uint32_t vis = job.dmaEnInfo[kEnVis];
    const sFlowBaseVisProcDmaDstConfigInfo& c = out.vis;
    if (vis != job.cachedEn[kEnVis]) {
        job.cachedEn[kEnVis] = vis;
        for (uint16_t d : kVisDestinations)
            job.manager->DisableAllDMAByDestination(d);
    }
    if (vis & kVisPipeBit)
        VisionOutput(job.manager->GetDma(kVisPipeDma, 0), out.visionBuffer, out, kPoolVision,
                     c.visSize, c.visFormat);
    if (vis & kVisKeyBit) {
        out.visionKeyBuffer = out.visionKeyBuffer
                                  ? out.visionKeyBuffer
                                  : TakeFromPool(out.pools, kPoolSlots, kPoolVisionKey);
        CISPLogicalDMAFennel* dma = job.manager->GetDma(kVisKeyDma, 0);
        const CBuffer* key = out.visionKeyBuffer;
        // The key list starts at the first 64-byte boundary past the buffer's 195-byte header
        // room, and must fit in the buffer.
        const uint64_t at = HasPlane(key, 0) ? (PlaneAddressOf(key, 0) + 195) & ~uint64_t{63} : 0;
        if (at && at + kKeyLength <= PlaneAddressOf(key, 0) + key->PlaneSize(0)) {
            dma->baseAddress = at;
            dma->stride = 0;
            dma->width = static_cast<uint16_t>(c.visKeySize & 0xFFFF);
            dma->height = static_cast<uint16_t>(c.visKeySize >> 16);
            dma->format = c.visKeyFormat;
            dma->packType = 1;
            dma->offsetX = 0;
            dma->offsetY = 0;
            dma->length = kKeyLength;
            dma->Enable(true);
        } else {
            dma->Enable(false);
        }
    }
    if (vis & kVisAuxBit)
        VisionOutput(job.manager->GetDma(kVisAuxDma, 0), out.visionAuxBuffer, out, kPoolVisionAux,
                     c.visAuxSize, c.visAuxFormat);
    const uint32_t bits[] = {kDstVisPipe, kDstVisPipe1, kDstVisKey, kDstVisPipe3};
    for (size_t i = 0; i < std::size(bits); ++i)
        if (job.dstEn & bits[i])
            Declare(job, job.dataSource, kVisDestinations[i]);
}

// Switches the scaler's destinations off when the job's bes word differs from the slot's cache.
void BesMaskCheck(sJob& job) {
    const uint32_t bes = job.dmaEnInfo[kEnBes];
    if (bes == job.cachedEn[kEnBes])
        return;
    job.cachedEn[kEnBes] = bes;
    job.manager->DisableAllDMAByDestination(kAuxDestination);
    job.manager->DisableAllDMAByDestination(kBesDestination);
}

}  // namespace

void PrepareDmaYuv2Yuv(sJob& job, const sYuvJob& yuv, sAlgoOutputs& out) {
    BesMaskCheck(job);
    const uint32_t bes = job.dmaEnInfo[kEnBes];
    const sRect& in = job.input;
    Picture(job.manager->GetDma(kYuvInputDma, 0), job.image, 0, in, in.x, in.y, in.height);
    if (bes & kBesYuvChromaBit)
        ChromaPicture(job.manager->GetDma(kYuvInputChromaDma, 0), job.image, in, in.x, in.y);
    const uint32_t streams = std::min<uint32_t>(yuv.streamCount, sYuvJob::kMaxStreams);
    for (uint32_t i = 0; i < streams; ++i) {
        const sScalerStream& s = yuv.streams[i];
        const CBuffer* b = i == 0 ? job.mainOut : job.secondOut;
        const bool main = s.scaler == 0;
        CISPLogicalDMAFennel* luma = job.manager->GetDma(main ? kMainLumaDma : kSecondLumaDma, 0);
        CISPLogicalDMAFennel* chroma =
            job.manager->GetDma(main ? kMainChromaDma : kSecondChromaDma, 0);
        if (!b) {
            luma->Enable(false);
            chroma->Enable(false);
            continue;
        }
        bool fits = Picture(luma, b, 0, s.rect, s.rect.x, s.rect.y, s.rect.height);
        if (HasChromaPlane(s.rect.format))
            fits = ChromaPicture(chroma, b, s.rect, s.rect.x, s.rect.y) && fits;
        if (!fits) {
            // A stream whose buffer cannot hold it is not written at all.
            luma->Enable(false);
            chroma->Enable(false);
            job.outputRefused = true;
        }
    }
    if (job.dstEn & kDstBes)
        Declare(job, yuv.channelSource, kBesDestination);
    if (job.dstEn & kDstBesAux)
        Declare(job, job.dataSource, kAuxDestination);
    YuvVisionOutputs(job, out);
}

void PrepareDmaYuvReplayInput(sJob& job, const CBuffer* replay) {
    BesMaskCheck(job);
    const sRect& in = job.input;
    // The replayed picture is read where it lies: its plane's address and stride, the input's
    // geometry.
    Picture(job.manager->GetDma(kReplayDma, 0), replay, 0, in, in.x, in.y, in.height);
    if (job.dmaEnInfo[kEnBes] & kBesReplayChromaBit)
        ChromaPicture(job.manager->GetDma(kReplayChromaDma, 0), replay, in, in.x, in.y);
}

void PrepareDmaSif2BesBitPerfect(sJob& job, const sBitExactJob& side) {
    const sRect& in = job.input;
    Picture(job.manager->GetDma(SourceInputDma(job.dataSource), 0), job.image, 0, in, in.x, in.y,
            in.height);
    const sRect& s = job.outStream;
    bool fits = Picture(job.manager->GetDma(kMainLumaDma, 0), job.mainOut, 0, s, 0, 0, s.height);
    fits = Picture(job.manager->GetDma(kMainChromaDma, 0), job.mainOut, 1, s, 0, 0,
                   static_cast<uint16_t>(s.height / 2)) &&
           fits;
    if (!fits) {
        job.manager->GetDma(kMainLumaDma, 0)->Enable(false);
        job.manager->GetDma(kMainChromaDma, 0)->Enable(false);
        job.outputRefused = true;
    }
    // The picture is written plainly: a layout word that a scaler stream left on the slot would
    // change where its lines go.
    for (uint16_t id : {kMainLumaDma, kMainChromaDma}) {
        CISPLogicalDMAFennel* dma = job.manager->GetDma(id, 0);
        dma->layoutFlag = 0;
        dma->layoutNibble = 0;
        dma->layoutValue = 0;
    }
    // The side outputs carry the input picture as packed samples, each on its buffer's first
    // plane; the Bayer block's outputs write it as one run of the plane's length.
    const auto sideOutput = [&](uint16_t id, const CBuffer* b, uint8_t packType) {
        const sRect r{0, 0, in.width, in.height, in.stride, kSideFormat, packType};
        CISPLogicalDMAFennel* dma = job.manager->GetDma(id, 0);
        if (Picture(dma, b, 0, r, 0, 0, r.height))
            dma->length = static_cast<uint32_t>(b->PlaneSize(0));
    };
    if ((job.dmaEnInfo[kEnBayer] & kBayerPixBit) && side.bayerPix)
        sideOutput(kBayerPixDma, side.bayerPix, 1);
    if ((job.dmaEnInfo[kEnClr] & kClrPixBit) && side.clrPix)
        sideOutput(kClrPixDma, side.clrPix, 1);
    if ((job.dmaEnInfo[kEnBayer] & kBayerPix2Bit) && side.bayerPix2)
        sideOutput(kBayerPix2Dma, side.bayerPix2, 0);
    for (uint16_t d : kBitExactDestinations)
        Declare(job, job.dataSource, d);
}

void PrepareDmaCopy(sJob& job) {
    CISPLogicalDMAFennel* in = job.manager->GetDma(kYuvInputDma, 0);
    CISPLogicalDMAFennel* outDma = job.manager->GetDma(kMainLumaDma, 0);
    const bool read = Picture(in, job.image, 0, job.input, 0, 0, job.input.height);
    const bool written = Picture(outDma, job.mainOut, 0, job.outStream, 0, 0, job.outStream.height);
    if (read)
        in->length = job.image->PlaneSize(0);
    if (!read || !written) {
        // Half a copy would send a picture that was never written.
        in->Enable(false);
        outDma->Enable(false);
        job.outputRefused = true;
        return;
    }
    Declare(job, job.dataSource, kBesDestination);
}

}  // namespace fennel_dma
