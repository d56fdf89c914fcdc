// The colour histogram to the tone filter: a channel whose global tone curve comes from the tone
// filter sends it the engine's RGB histogram of the frames the master's slot runs for, with what
// the filter needs of the frame to build the next curve.

#include <cstring>

#include "camera/IspEngine/CIspHWRegConfig.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algorithms/tone/tone_records.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// Bits of the processed-frame record's last byte: the histogram goes on the frames of the first
// master slot, and with the host's block on those of the second.
constexpr uint8_t kRunRGBHist = 1 << 4;
constexpr uint8_t kRunRGBHistHost = 1 << 5;

constexpr uint32_t kTableRGBHistogram = 117;
constexpr uint32_t kRGBHistEntries = 4 * 256;  // Red, green, blue and their sum.
constexpr size_t kRGBHistBytes = kRGBHistEntries * sizeof(uint32_t);
constexpr uint32_t kRGBHistMessageBytes = 0xA0;
static_assert(kRGBHistMessageBytes >= kKfxMsgBufferListSize + sizeof(sCurveHistRequest));

// Of a regenerated frame only a single still's second pass carries a histogram worth a curve.
constexpr uint32_t kRegeneratedKind = 3;
constexpr uint32_t kSingleStill = 2;

CBuffer* FrameBuffer(CMsgQueue::sEntry* entry, size_t k) {
    return k < entry->count ? CMsgQueue::Buffers(entry)[k] : nullptr;
}

}  // namespace

void CAlgoControlFennel::RGBHistPost(uint64_t ch, sEntry* entry) {
    if (!entry || CMsgQueue::ExtraLength(entry) < sizeof(sAlgoControlProcessedFrame))
        return;
    sAlgoControlProcessedFrame frame;
    std::memcpy(&frame, CMsgQueue::Extra(entry), sizeof(frame));
    CPipe* pipe = CIOObject::Output(OutputPin(ch, CALGOCONTROL_OUTPUT_RGBHIST));
    if (!(frame.decimRun & kRunRGBHist) || !pipe)
        return;
    const uint32_t word = uint32_t{frame.requestWord[0]} | uint32_t{frame.requestWord[1]} << 8 |
                          uint32_t{frame.requestWord[2]} << 16;
    const uint32_t kind = word >> kReqFlowTypeShift & 7;
    const uint32_t mpMode = word >> kReqMpModeShift & 0xF;
    const uint32_t pass = word >> kReqPassShift & 0xF;
    if (kind == kRegeneratedKind && !(mpMode == kSingleStill && pass == 2))
        return;
    CIspHWRegConfig* image = RequestImageOf(entry);
    CBufferPool* pool = Pool(PoolIndex(ch, 0, 0));
    if (!image || !pool)
        return;
    CBuffer* hist = pool->Get(kfx::os::kNoWait);
    if (!hist)
        return;
    if (hist->PlaneCount() == 0 || hist->PlaneSize(0) < kRGBHistBytes) {
        hist->Release();
        return;
    }
    hist->PayloadSet(kRGBHistBytes);
    image->AccessTable(kTableRGBHistogram, static_cast<uint32_t*>(hist->PlaneAddress(0)),
                       kRGBHistEntries, 0, 0, false);

    CBuffer* meta = FrameBuffer(entry, kFrameBufferMetaData);
    const sMetaData* m = meta && meta->PlaneCount() && meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(meta->PlaneAddress(0))
                             : nullptr;
    const uint32_t frameKind = m ? m->captureType : 0;
    // A frame the host sent back brings its own curve parameters in its host block.
    const bool withHost = (frame.decimRun & kRunRGBHistHost) ||
                          frameKind == kToneFrameKindReprocessed ||
                          frameKind == kToneFrameKindReplayed;
    sCurveHistRequest request{};
    request.frameKind = frameKind;
    request.histogramSource = eHistSelSrc::Rggb;
    // The tone filter answers each curve with its next sequence; the histogram carries the last.
    request.sequence = Descr(ch)->toneCurveCount;
    if (m) {
        request.lux = m->ae.luxEstimate;
        request.ratio = m->ae.hdrRatio;
        request.exposureRatio = m->ae.hdrRatio;
    }

    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, msgNumber++, kRGBHistMessageBytes);
    msg.body.list.count = 3;
    msg.body.list.buffers[0] = hist;
    msg.body.list.buffers[1] = withHost ? FrameBuffer(entry, kFrameBufferHostMetaData) : nullptr;
    msg.body.list.buffers[2] = meta;
    std::memcpy(msg.body.list.extra, &request, sizeof(request));
    pipe->Post(&msg, kfx::os::kNoWait);
    hist->Release();
}
