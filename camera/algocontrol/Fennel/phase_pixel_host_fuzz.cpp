// The host's metadata block is outside input to the raw block's phase-pixel set-up: whatever its
// sections hold, and however short the block, the set-up stays inside the block, a frame whose
// values the host stored leaves the host's sections as they were (but for the phase-pixel
// description it is told), and what it tells and programs stays in range.
//
// The input is one byte of frame flags, then the block itself (at most 8192 bytes; none at all
// means a frame without one). The block's buffer holds exactly its bytes: what lies around it is
// poisoned, so any read or write past either end traps.

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algocontrol/Fennel/frame_bench_test.h"
#include "camera/common/util/lens_positions.h"
#include "camera/focus/pdaf/engine/pdaf_isp_fixture.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

namespace {

using namespace algocontrol;
using namespace algocontrol::fennel;
using sDescr = sAlgoControlChDescr;

constexpr size_t kMaxBlock = 8192;

// The frame flags, the input's first byte.
enum : uint8_t {
    kSentBack = 1,     // capture type 5: the host sends the frame back with its values
    kSecondFrame = 2,  // the second exposure's frame
    kHasSecond = 4,    // the frame has a second exposure
    kStill = 8,        // a still rather than a preview frame
    kNoReadout = 16,   // no read-out time, so no second offset is averaged
};

// The generation with the phase-pixel set-up and the scalers' windows in reach.
class CPhasePixelFennel : public CAlgoControlFennel {
public:
    CPhasePixelFennel() : CAlgoControlFennel("AlgoCtrlPdp", nullptr, 60, 8, 2) {}
    void Create(size_t ch) {
        CreateHWDriver(ch);
        ProcessingPipeInit(ch);
    }
    void Scalers(size_t ch, sEntry* e) {
        RsclCropMergeSetup(ch, FrameOf(e));
        DemosaicSetup(ch, FrameOf(e));
        FSCLSetup(ch, FrameOf(e));
    }
    void PDP(size_t ch, sEntry* e) { PDPSetup(ch, FrameOf(e)); }
    sDescr& D(size_t ch) { return *Descr(ch); }
};

// A stabiliser that stood still at one offset the whole time.
class StillLens : public CLensPositions {
public:
    bool LatestLensXY(size_t, float* x, float* y) const override {
        *x = kX;
        *y = kY;
        return true;
    }
    float LatestLensZ(size_t) const override { return 0; }
    bool LatestFocusPosition(size_t, uint64_t, uint16_t*) const override { return false; }
    uint32_t FocusRunMode(size_t) const override { return 0; }
    bool AverageLensXY(size_t c, uint64_t, uint64_t, float* x, float* y) const override {
        return LatestLensXY(c, x, y);
    }
    static constexpr float kX = 1.5f, kY = -2.0f;
    static constexpr sBTPoint kQ8 = {384, -512};
};

// The bench of the filter tests, once for the process: channel 0 made, its scalers' windows set
// for a 1920x1080 frame, the wide camera's phase-pixel sensor described.
struct Ground : bench::FrameBench {
    void TestBody() override {}
    using FrameBench::meta;
    Ground() {
        SetUpFrame(kMaxBlock);
        client = std::make_unique<CIspEngineClientFennel>("client", nullptr, 0, true);
        filter = std::make_unique<CPhasePixelFennel>();
        sDescr& d = filter->D(0);
        d.pIspEngClient = client.get();
        filter->Create(0);
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        frame.Fill({nullptr, meta, host}, &extra, sizeof(extra));
        std::memset(host->PlaneAddress(0), 0, kMaxBlock);
        d.inputWidth = d.rawSrcWidth = 1920;
        d.inputHeight = d.rawSrcHeight = 1080;
        filter->Scalers(0, frame.entry());
        const PDAF::Sensor sensor = wide.sensor();
        std::memcpy(d.pdafSensor, &sensor, sizeof(sensor));
        d.rawPDPEn = 1;
        d.blockUpdateEn = 1;
    }
    std::unique_ptr<CIspEngineClientFennel> client;
    std::unique_ptr<CPhasePixelFennel> filter;
    PDAF::testing::WideSensor wide;
    StillLens lens;
    bench::sTestEntry frame;
};

// One buffer of exactly `size` bytes, in memory of our own whose rest is poisoned.
class ExactBlock {
public:
    explicit ExactBlock(size_t size) : m_size(size) {
        const size_t sizes[1] = {size};
        const size_t alignments[1] = {64};
        const size_t strides[1] = {0};
        const size_t length = CBufferPoolStatic::PoolSizeGet(1, 1, sizes, alignments);
        m_memory.resize(length);
        m_pool = std::make_unique<CBufferPoolStatic>("hostExact", nullptr, m_memory.data(), length,
                                                     1, 1, sizes, alignments, strides);
        m_buffer = m_pool->Get(kfx::os::kNoWait);
        if (!m_buffer || m_buffer->PlaneSize(0) != size)
            __builtin_trap();
        uint8_t* at = bytes().data();
        ASAN_POISON_MEMORY_REGION(m_memory.data(), at - m_memory.data());
        ASAN_POISON_MEMORY_REGION(at + size, m_memory.data() + length - (at + size));
    }
    ~ExactBlock() {
        ASAN_UNPOISON_MEMORY_REGION(m_memory.data(), m_memory.size());
        m_buffer->Release();
    }
    CBuffer* buffer() const { return m_buffer; }
    std::span<uint8_t> bytes() const {
        return {static_cast<uint8_t*>(m_buffer->PlaneAddress(0)), m_size};
    }

private:
    size_t m_size;
    std::vector<uint8_t> m_memory;
    std::unique_ptr<CBufferPoolStatic> m_pool;
    CBuffer* m_buffer = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Ground ground;
    if (size == 0)
        return 0;
    const uint8_t flags = data[0];
    const std::span<const uint8_t> told(data + 1, std::min(size - 1, kMaxBlock));

    std::unique_ptr<ExactBlock> block;
    if (!told.empty()) {
        block = std::make_unique<ExactBlock>(told.size());
        std::memcpy(block->bytes().data(), told.data(), told.size());
    }

    sMetaData& m = *static_cast<sMetaData*>(ground.meta->PlaneAddress(0));
    std::memset(&m, 0, sizeof(m));
    m.frameNumber = 7;
    m.isMaster = true;
    m.channel = 0;
    m.timestamp = 1'000'000;
    m.ae.exposureUs = 10;
    m.readoutTimeUs = flags & kNoReadout ? 0 : 10;
    m.sifrPresent = (flags & kHasSecond) != 0;
    m.captureType = flags & kSentBack ? 5 : 0;
    m.processing.captureFrameType =
        flags & kSecondFrame ? eCaptureFrameType::Sifr : eCaptureFrameType::Main;
    m.ispCrop = {8, 4, 1920, 1080};
    m.zoomCrop = {16, 8, 1920, 1080};
    m.sensorRegion = {100, 50, 2000, 1200};
    // The extraction wrote the frame's phase pixels to memory, in two regions.
    m.afe.phasePixelRef = 0x1'2345'6789;
    m.afe.dma.regions[0] = {0, 10, 4, 137, 164, 8, 8};
    m.afe.dma.regions[2] = {3, 5, 9, 69, 82, 16, 16};
    sFrameExtraInfo extra{};
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    extra.flowType = flags & kStill ? eImageCaptureType::Still : eImageCaptureType{};
    ground.frame.Fill({nullptr, ground.meta, block ? block->buffer() : nullptr}, &extra,
                      sizeof(extra));

    const auto* input =
        block ? HostSectionGet<const sCIspMetaDataSharedInput>(
                    std::span<const uint8_t>(block->bytes().data(), block->bytes().size()))
              : nullptr;
    const bool stored =
        m.captureType == 5 || (input && input->frameSource == eHostFrameSource::Replayed);

    ground.filter->PDP(0, ground.frame.entry());

    const sDescr& d = ground.filter->D(0);
    if (d.pdpEn[0] > 1 || d.pdpEn[1] > 1)
        __builtin_trap();
    // A frame with its values from the sensor has the stabiliser's offset, whatever the host
    // wrote into its block.
    if (!stored && !(m.afe.pdpLensOffset == StillLens::kQ8))
        __builtin_trap();
    if (!block)
        return 0;
    const std::span<uint8_t> after = block->bytes();
    const std::span<uint8_t> described =
        HostSectionBytesGet(after, eCISPMetaDataField::PhasePixels);
    // Scaler 0's unit ran, so the host hears of the frame's phase pixels.
    if (!described.empty() && d.pdpEn[0]) {
        const auto& out =
            *reinterpret_cast<const sCIspMetaDataSharedPhasePixelDescriptor*>(described.data());
        if (out.valid != 1 || out.regionCount != 2)
            __builtin_trap();
        for (const sCIspPhasePixelRegion& r : out.regions) {
            if (r.paired > 1 || r.patternKind > 4)
                __builtin_trap();
        }
    }
    // What the host stored stays as it stored it.
    if (stored) {
        const size_t at = described.empty() ? after.size() : described.data() - after.data();
        const size_t end =
            described.empty() ? after.size() : at + sizeof(sCIspMetaDataSharedPhasePixelDescriptor);
        if (!std::equal(after.begin(), after.begin() + at, told.begin()) ||
            !std::equal(after.begin() + end, after.end(), told.begin() + end))
            __builtin_trap();
    }
    return 0;
}

// The bench stays for the life of the process, and so does what it holds.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
