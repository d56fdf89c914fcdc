#include "camera/backend/Vision/CKeypoint.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/abi/host_metadata_isp.h"
#include "camera/backend/Vision/roi_display.h"
#include "camera/common/util/proc_windows.h"
#include "camera/records/roi.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

constexpr size_t kStackBytes = 2048;
constexpr size_t kPropertyAt = 16;
constexpr size_t kValueAt = 20;
constexpr uint32_t kNoOutputMax = 0xFFFFFFFF;
constexpr int kTraceLevel = 30;

// The detector's output (also `sVisionKeypointOutput`).
constexpr size_t kClipCountAt = 4;
constexpr size_t kKeyCountAt = 8;
constexpr size_t kKeysPerBlockAt = 12;
constexpr size_t kThresholdsAt = 62;
constexpr size_t kWindowAt = 112;
constexpr size_t kResponseShiftAt = 120;
constexpr size_t kKeyOutShiftAt = 121;
constexpr size_t kSequenceAt = 124;
constexpr size_t kKeySizeShiftAt = 122;
constexpr size_t kKeyListOffsetAt = 128;
constexpr size_t kKeyListAt = 132;

// The key points' display, and the processing-window domains and output sizes they are mapped
// between: the detector's frame, and the shown output (the still's or the preview's).
constexpr size_t kKeyDisplay = 3;
constexpr uint32_t kKeyDomain = 17;
constexpr uint32_t kStillDomain = 8;
constexpr uint32_t kPreviewDomain = 6;
constexpr size_t kStillSize = 4;
constexpr size_t kPreviewSize = 2;
constexpr uint32_t kKeyBaseSize = 16;
// Crops and output sizes of the stages the diagnostics print.
constexpr size_t kKeypointCrop = 13, kKeypointSize = 12;
constexpr size_t kVisPipeCrop = 12, kVisPipeSize = 11;
constexpr size_t kSensorCrop = 0, kSensorSize = 0;
constexpr size_t kPreviewCrop = 3;

// The parameter buffer.
constexpr size_t kNewThresholdsAt = 4;
constexpr size_t kOldThresholdsAt = 54;
constexpr size_t kShiftsAt = 104;

// The host metadata's key section: its offset in the block's header, and its fields.
constexpr size_t kHostSectionWordAt =
    offsetof(sCIspMetaDataShared, sectionOffset) +
    sizeof(uint32_t) * static_cast<size_t>(sCIspMetaDataSharedKeypoints::kField);
constexpr size_t kHostKeysPerBlockAt = offsetof(sCIspMetaDataSharedKeypoints, keysPerBlock);
constexpr size_t kHostClipCountAt = offsetof(sCIspMetaDataSharedKeypoints, clippedCount);
constexpr size_t kHostKeyCountAt = offsetof(sCIspMetaDataSharedKeypoints, keyCount);
constexpr size_t kHostKeysAt = offsetof(sCIspMetaDataSharedKeypoints, keys);
constexpr size_t kHostKeyBytes = sizeof(sCIspKeypoint);

constexpr uint32_t kShiftLimit = 15;
constexpr uint32_t kKeyOutLimit = 7;
constexpr uint32_t kFewKeys = 200;
constexpr uint32_t kManyKeys = 500;
constexpr uint32_t kStep = 100;
constexpr uint32_t kQuiet = 100;
constexpr uint16_t kDefaultThreshold = 400;
constexpr uint8_t kResetResponseShift = 9;
constexpr uint8_t kResetKeyOutShift = 5;

uint32_t Word(const uint8_t* at) {
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void PutWord(uint8_t* at, uint32_t v) {
    std::memcpy(at, &v, sizeof v);
}

struct sKey {
    uint16_t x, y;
    bool negative;
    uint32_t magnitude;
};
sKey Unpack(uint32_t w) {
    return {static_cast<uint16_t>(w & 0x7FF), static_cast<uint16_t>((w >> 11) & 0x7FF),
            ((w >> 22) & 1) != 0, w >> 23};
}

}  // namespace

CKeypoint::CKeypoint(const char* name, CObject* parent, int priority, size_t poolBlocks,
                     size_t channels, size_t sources, size_t consumers, size_t pools)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, sources, consumers, pools),
      channelCount(channels) {
    entryPool = new CPool(static_cast<int>(poolBlocks), kEntryBytes, 8);
}

CKeypoint::~CKeypoint() {
    ReleaseOutputBuffer();
    delete entryPool;
}

bool CKeypoint::RequestOutputBuffer(size_t channel) {
    if (CBufferPool* pool = Pool(PoolIndex(channel, 0, 0))) {
        ReleaseOutputBuffer();
        outBuffer = pool->Get(kfx::os::kNoWait);
    }
    // The parameters must fit in the buffer.
    if (!outBuffer || outBuffer->PlaneSize(0) < kParamBytes) {
        ReleaseOutputBuffer();
        return false;
    }
    outPayload = static_cast<uint8_t*>(outBuffer->PlaneAddress(0));
    outBuffer->PayloadSet(0, kParamBytes);
    return true;
}

void CKeypoint::ReleaseOutputBuffer() {
    if (outBuffer)
        outBuffer->Release();
    outBuffer = nullptr;
    outPayload = nullptr;
}

CKeypointFennel::CKeypointFennel(const char* name, CObject* parent, int priority, size_t poolBlocks,
                                 size_t channels)
    : CKeypoint(name, parent, priority, poolBlocks, channels, 1, 1, 1) {
    keyState = new sKeyState[channels]();
    keyNode = new sROIDisplayNode();
    m_valid =
        entryPool && entryPool->Valid() && Spawn(kStackBytes, 0, nullptr) == 0 && Setup() == 0;
}

CKeypointFennel::~CKeypointFennel() {
    delete[] keyState;
    delete keyNode;
}

void CKeypointFennel::Started() {
    for (size_t c = 0; c < channelCount; ++c)
        keyState[c] = sKeyState{};
    ReleaseOutputBuffer();
}

CKeypointFennel::sParams CKeypointFennel::Compute(const sKeyState& s, const sDetection& d) {
    sParams p{};
    const uint32_t v = d.responseShift;
    const uint32_t u = d.keyOutShift;
    uint32_t r = v;
    if (s.adaptiveThresholds) {
        int f = 0;
        if (d.clipCount != 0 && v < kShiftLimit)
            f = 1;
        else if (d.clipCount == 0 && d.maxMagnitude < kQuiet && v != 0 && u != 0)
            f = -1;
        r = static_cast<uint32_t>(static_cast<int>(v) + f);
        for (size_t b = 0; b < kBlocks; ++b) {
            uint32_t t = d.thresholds[b];
            t = f > 0 ? (t << 1) & 0xFFFF : f < 0 ? t >> 1 : t;
            if (d.keysPerBlock[b] < kFewKeys)
                t = t > kStep ? t - kStep : 0;
            else if (d.keysPerBlock[b] > kManyKeys)
                t = t + kStep >= 0xFFFF ? 0xFFFF : t + kStep;
            p.thresholds[b] = static_cast<uint16_t>(t);
        }
    } else {
        for (uint16_t& t : p.thresholds)
            t = kDefaultThreshold;
    }
    if (s.useFixedThreshold)
        for (uint16_t& t : p.thresholds)
            t = static_cast<uint16_t>(s.fixedThreshold);
    uint32_t k = u;
    if (r == v && s.adaptiveKeyOutShift) {
        if (d.maxMagnitude < s.magLow)
            k = u > 0 ? u - 1 : 0;
        else if (d.maxMagnitude > s.magHigh && u < kKeyOutLimit)
            k = u + 1;
    }
    p.responseShift = static_cast<uint8_t>(r);
    p.keyOutShift = static_cast<uint8_t>(k);
    return p;
}

bool CKeypointFennel::Read(const CBuffer* output, sDetection* d, const uint8_t** keys) {
    if (!output || !output->PlaneAddress(0) || output->PlaneSize(0) < kKeyListAt)
        return false;
    const auto* b = static_cast<const uint8_t*>(output->PlaneAddress(0));
    *d = {};
    d->clipCount = Word(b + kClipCountAt);
    d->keyCount = Word(b + kKeyCountAt);
    const uint32_t offset = Word(b + kKeyListOffsetAt);
    // The detector's counts and offset are bounded, and the list must lie in the buffer.
    if (d->keyCount > kMaxKeys || offset > kMaxKeyListOffset ||
        kKeyListAt + offset + uint64_t{d->keyCount} * 4 > output->PlaneSize(0))
        return false;
    std::memcpy(d->keysPerBlock, b + kKeysPerBlockAt, sizeof d->keysPerBlock);
    std::memcpy(d->thresholds, b + kThresholdsAt, sizeof d->thresholds);
    d->responseShift = b[kResponseShiftAt];
    d->keyOutShift = b[kKeyOutShiftAt];
    std::memcpy(d->window, b + kWindowAt, sizeof d->window);
    *keys = b + kKeyListAt + offset;
    for (uint32_t i = 0; i < d->keyCount; ++i) {
        const uint32_t m = Unpack(Word(*keys + 4 * i)).magnitude;
        d->maxMagnitude = m > d->maxMagnitude ? m : d->maxMagnitude;
    }
    return true;
}

void CKeypointFennel::FillHostMetaData(CBuffer* host, const sDetection& d,
                                       const uint8_t* keys) const {
    if (!host || !host->PlaneAddress(0) || host->PlaneSize(0) < kHostSectionWordAt + 4)
        return;
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    const uint32_t section = Word(bytes + kHostSectionWordAt);
    constexpr size_t kSectionBytes = kHostKeysAt + size_t{kMaxKeys} * kHostKeyBytes;
    if (section == 0 || section > host->PlaneSize(0) ||
        host->PlaneSize(0) - section < kSectionBytes) {
        if (section != 0)
            KFX_ERROR("ch: host metadata key section at %u does not fit its buffer", section);
        return;
    }
    uint8_t* s = bytes + section;
    std::memcpy(s + kHostKeysPerBlockAt, d.keysPerBlock, sizeof d.keysPerBlock);
    PutWord(s + kHostClipCountAt, d.clipCount);
    PutWord(s + kHostKeyCountAt, d.keyCount);
    for (uint32_t i = 0; i < kMaxKeys; ++i) {
        uint8_t* r = s + kHostKeysAt + size_t{i} * kHostKeyBytes;
        if (i >= d.keyCount) {
            std::memset(r, 0, size_t{kMaxKeys - i} * kHostKeyBytes);
            break;
        }
        const sKey k = Unpack(Word(keys + 4 * i));
        sCIspKeypoint out;
        out.x = k.x;
        out.y = k.y;
        out.magnitude =
            k.negative ? -static_cast<int32_t>(k.magnitude) : static_cast<int32_t>(k.magnitude);
        std::memcpy(r, &out, sizeof out);
    }
}

namespace {

// A stage's crop and output size in the processing window, for the diagnostic lines; zeros when
// the window holds none.
struct sStageRect {
    int x, y, width, height, outWidth, outHeight;
};
sStageRect StageRect(size_t channel, size_t crop, size_t size, uint32_t frame) {
    const IProcWindows* windows = IProcWindows::instance;
    const sBTRect* r = windows ? windows->ProcWindowAbsoluteCropGet(channel, crop, frame) : nullptr;
    const sProcWindowSizeEntry* o =
        windows ? windows->ProcWindowOutputSizeGet(channel, size, frame) : nullptr;
    const sBTRect rect = r ? *r : sBTRect{};
    const sProcWindowSizeEntry out = o ? *o : sProcWindowSizeEntry{};
    return {static_cast<int>(rect.x),     static_cast<int>(rect.y),
            static_cast<int>(rect.width), static_cast<int>(rect.height),
            static_cast<int>(out.width),  static_cast<int>(out.height)};
}

}  // namespace

void CKeypointFennel::RectLines(size_t channel, uint32_t frame) const {
    const sStageRect k = StageRect(channel, kKeypointCrop, kKeypointSize, frame);
    KFX_LINE_IF(DbgLevelGet(), 0, "", "Keypoint Rect  %4d %4d %4d %4d  %4d %4d\n", k.x, k.y,
                k.width, k.height, k.outWidth, k.outHeight);
    const sStageRect v = StageRect(channel, kVisPipeCrop, kVisPipeSize, frame);
    KFX_LINE_IF(DbgLevelGet(), 0, "", "VisPipe0Res Rect  %4d %4d %4d %4d  %4d %4d\n", v.x, v.y,
                v.width, v.height, v.outWidth, v.outHeight);
}

void CKeypointFennel::Dump(const sDetection& d, const sParams& p, const uint8_t* keys,
                           size_t channel, uint32_t frame) const {
    constexpr size_t kListed = 25;
    constexpr uint32_t kMaxMagnitude = 511;
    RectLines(channel, frame);
    const sStageRect c = StageRect(channel, kSensorCrop, kSensorSize, frame);
    KFX_LINE_IF(DbgLevelGet(), 0, "", "sensor crop Rect  %4d %4d %4d %4d  %4d %4d\n", c.x, c.y,
                c.width, c.height, c.outWidth, c.outHeight);
    KFX_LINE_IF(DbgLevelGet(), 0, "",
                "CKeypointFennel::%s keyCount = %d clipCount = %d keyOut %p keyOutOffset %d "
                "maxMag %d\n",
                "BufferProcessor", static_cast<int>(d.keyCount), static_cast<int>(d.clipCount),
                static_cast<const void*>(keys), 0, static_cast<int>(d.maxMagnitude));
    KFX_LINE_IF(DbgLevelGet(), 0, "",
                "responseShift %d keyOutShift %d startX %d startY %d blkX %d blkY %d\n",
                d.responseShift, d.keyOutShift, d.window[0], d.window[1], d.window[2], d.window[3]);
    KFX_LINE_IF(DbgLevelGet(), 0, "", "keyCountTotal = %d dmaCount = %d\n", 0,
                static_cast<int>(d.keyCount));
    for (size_t b = 0; b < kBlocks; ++b)
        KFX_LINE_IF(DbgLevelGet(), 0, "", "thresh[%2d %2d] = %d\n", static_cast<int>(b / 5),
                    static_cast<int>(b % 5), static_cast<int>(p.thresholds[b]));
    uint32_t zero = 0;
    uint32_t full = 0;
    for (uint32_t i = 0; i < d.keyCount; ++i) {
        const uint32_t w = Word(keys + 4 * i);
        const sKey k = Unpack(w);
        zero += k.magnitude == 0 ? 1 : 0;
        full += k.magnitude == kMaxMagnitude ? 1 : 0;
        if (i < kListed)
            KFX_LINE_IF(DbgLevelGet(), 0, "", "%5d %08x (%5d, %5d) = %8d sign = %1d\n",
                        static_cast<int>(i), w, k.x, k.y, static_cast<int>(k.magnitude),
                        k.negative ? 1 : 0);
    }
    KFX_LINE_IF(DbgLevelGet(), 0, "", "mag zero count %d out of %d\n", static_cast<int>(zero),
                static_cast<int>(d.keyCount));
    KFX_LINE_IF(DbgLevelGet(), 0, "", "mag max  count %d out of %d\n", static_cast<int>(full),
                static_cast<int>(d.keyCount));
}

void CKeypointFennel::KeyNode(const sKeyState& state, const sMetaData& meta,
                              const sFrameExtraInfo* extra, const sDetection& d, uint8_t* keys,
                              uint8_t keySizeShift, sROIDisplayNode& node) const {
    node = {};
    node.timestamp = meta.timestamp;
    node.frameNumber = meta.frameNumber;
    const uint32_t count = keys ? std::min<uint32_t>(d.keyCount, kDisplayKeys) : 0;
    node.count = count;
    if (!state.roiDisplay || count == 0)
        return;
    // The strongest keys to the front of the list: as many as the node shows.
    const auto magnitude = [keys](uint32_t i) { return Unpack(Word(keys + 4 * i)).magnitude; };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t best = i;
        for (uint32_t j = i + 1; j < d.keyCount; ++j)
            if (magnitude(j) > magnitude(best))
                best = j;
        if (best != i) {
            const uint32_t a = Word(keys + 4 * i);
            PutWord(keys + 4 * i, Word(keys + 4 * best));
            PutWord(keys + 4 * best, a);
        }
    }
    if (state.dumpOnce) {
        const sStageRect v = StageRect(meta.channel, kPreviewCrop, kPreviewSize, meta.frameNumber);
        KFX_LINE_IF(DbgLevelGet(), 0, "", "Preview Rect %4d %4d %4d %4d  %4d %4d\n", v.x, v.y,
                    v.width, v.height, v.outWidth, v.outHeight);
        RectLines(meta.channel, meta.frameNumber);
    }
    const bool still =
        meta.cropSelector != 0 || (extra && extra->flowType == eImageCaptureType::Still);
    const uint32_t target = still ? kStillDomain : kPreviewDomain;
    const IProcWindows* windows = IProcWindows::instance;
    const sProcWindowSizeEntry* shown =
        windows ? windows->ProcWindowOutputSizeGet(meta.channel, still ? kStillSize : kPreviewSize,
                                                   meta.frameNumber)
                : nullptr;
    const float size = static_cast<float>(kKeyBaseSize >> (keySizeShift & 31));
    for (uint32_t i = 0; i < count; ++i) {
        const sKey k = Unpack(Word(keys + 4 * i));
        const sBTRect region{static_cast<int32_t>(std::max(k.x - size / 2, 0.0f)),
                             static_cast<int32_t>(std::max(k.y - size / 2, 0.0f)),
                             static_cast<uint32_t>(size), static_cast<uint32_t>(size)};
        sBTRect mapped{};
        sROIDisplayRect& entry = node.rects[i];
        entry.colour = kKeyDisplayType;
        // A key the window cannot map, or an output of no size, shows as an empty entry.
        if (!windows || !shown || shown->width == 0 || shown->height == 0 ||
            windows->MapAbsoluteRect(meta.channel, kKeyDomain, target, region, &mapped,
                                     meta.frameNumber, false) != 0 ||
            mapped.width == 0 || mapped.height == 0)
            continue;
        const float w = static_cast<float>(shown->width), h = static_cast<float>(shown->height);
        entry.rect = {static_cast<float>(mapped.x) / w, static_cast<float>(mapped.y) / h,
                      static_cast<float>(mapped.width) / w, static_cast<float>(mapped.height) / h};
    }
}

void CKeypointFennel::UpdateKeyROI(const sMetaData& meta, CBuffer* output,
                                   const sFrameExtraInfo* extra) {
    if (meta.channel >= channelCount || !keyNode)
        return;
    sDetection d{};
    const uint8_t* list = nullptr;
    const bool valid = Read(output, &d, &list);
    uint8_t* keys = valid ? const_cast<uint8_t*>(list) : nullptr;
    const uint8_t shift =
        valid ? static_cast<const uint8_t*>(output->PlaneAddress(0))[kKeySizeShiftAt] : 0;
    KeyNode(keyState[meta.channel], meta, extra, d, keys, shift, *keyNode);
    if (CRoiDisplay* roi = CRoiDisplay::Provider())
        roi->DisplaySetNode(meta.channel, kKeyDisplay, *keyNode);
}

void CKeypointFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                      size_t extraBytes, void* extra) {
    const size_t channel = input;
    CBuffer* metaBuffer = count > 1 && buffers ? buffers[1] : nullptr;
    const sMetaData* meta =
        metaBuffer && metaBuffer->PlaneAddress(0) && metaBuffer->PlaneSize(0) >= sizeof(sMetaData)
            ? static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0))
            : nullptr;
    const auto* info = extra && extraBytes >= sizeof(sFrameExtraInfo)
                           ? static_cast<sFrameExtraInfo*>(extra)
                           : nullptr;
    CBuffer* host = count > 2 && buffers ? buffers[2] : nullptr;
    CBuffer* output = count > 3 && buffers ? buffers[3] : nullptr;
    const size_t consumer = OutputIndex(channel, 0, 0);
    if (channel < channelCount && Output(consumer) && RequestOutputBuffer(channel)) {
        sKeyState& s = keyState[channel];
        sDetection d{};
        const uint8_t* keys = nullptr;
        const bool valid = Read(output, &d, &keys);
        if (valid && Word(static_cast<const uint8_t*>(output->PlaneAddress(0)) + kSequenceAt) ==
                         s.frameCount) {
            sParams p = Compute(s, d);
            if (s.dumpOnce) {
                s.dumpOnce = 0;
                Dump(d, p, keys, meta ? meta->channel : channel, meta ? meta->frameNumber : 0);
            }
            if (s.resetThresh) {
                KFX_LINE_IF(DbgLevelGet(), 0, "", "resetThresh %d\n", 1);
                s.resetThresh = 0;
                p.responseShift = kResetResponseShift;
                p.keyOutShift = kResetKeyOutShift;
            }
            std::memcpy(outPayload + kNewThresholdsAt, p.thresholds, sizeof p.thresholds);
            std::memcpy(outPayload + kOldThresholdsAt, d.thresholds, sizeof d.thresholds);
            outPayload[kShiftsAt] = static_cast<uint8_t>(
                s.forcedResponseShift != kNotForced ? s.forcedResponseShift : p.responseShift);
            outPayload[kShiftsAt + 1] = static_cast<uint8_t>(
                s.forcedKeyOutShift != kNotForced ? s.forcedKeyOutShift : p.keyOutShift);
            outPayload[kShiftsAt + 2] = d.responseShift;
            outPayload[kShiftsAt + 3] = d.keyOutShift;
            FillHostMetaData(host, d, keys);
            ++s.frameCount;
            PutWord(outPayload, s.frameCount);
            kfxMsg msg{};
            msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
            msg.body.list.count = 1;
            msg.body.list.buffers[0] = outBuffer;
            Deliver(consumer, &msg, 0);
        } else if (output && !valid) {
            KFX_ERROR("ch=%zu: key-point output breaks its limits, not used", channel);
        }
        if (meta)
            UpdateKeyROI(*meta, output, info);
        ReleaseOutputBuffer();
    }
    for (size_t i = 0; buffers && i < count; ++i)
        if (buffers[i])
            buffers[i]->Release();
}

int CKeypointFennel::PropertyWrite(size_t channel, uint32_t property, uint32_t value) {
    uint8_t p[24] = {};
    const uint64_t ch = channel;
    std::memcpy(p, &ch, sizeof ch);
    PutWord(p + kPropertyAt, property);
    PutWord(p + kValueAt, value);
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof p);
    frame.id = 0;
    std::memcpy(frame.params, p, sizeof p);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    return rc != 0 ? rc : static_cast<int>(frame.status);
}

int CKeypointFennel::PropertyRead(size_t channel, uint32_t property, uint32_t* value) {
    uint8_t p[24] = {};
    const uint64_t ch = channel;
    std::memcpy(p, &ch, sizeof ch);
    PutWord(p + kPropertyAt, property);
    sCIOObjectCmd frame{};
    frame.header = NextHeader(sizeof p);
    frame.id = 1;
    std::memcpy(frame.params, p, sizeof p);
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (rc == 0 && value)
        *value = Word(reinterpret_cast<const uint8_t*>(frame.params) + kValueAt);
    return rc != 0 ? rc : static_cast<int>(frame.status);
}

unsigned long CKeypointFennel::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                            unsigned long, void* params) {
    auto* p = static_cast<uint8_t*>(params);
    if (id > 1)
        return kNoOutputMax;
    if (!p || paramBytes < kValueAt + 4)
        return kNoOutputMax;
    uint64_t channel = 0;
    std::memcpy(&channel, p, sizeof channel);
    if (channel >= channelCount)
        return kNoOutputMax;
    sKeyState& s = keyState[channel];
    const uint32_t property = Word(p + kPropertyAt);
    const uint32_t value = Word(p + kValueAt);
    if (id == 1) {
        uint32_t out = value;
        switch (property) {
        case kPropDumpOnce:
            out = s.dumpOnce;
            break;
        case kPropResetThresh:
            out = s.resetThresh;
            break;
        case kPropForcedResponseShift:
            out = static_cast<uint32_t>(s.forcedResponseShift);
            break;
        case kPropForcedKeyOutShift:
            out = static_cast<uint32_t>(s.forcedKeyOutShift);
            break;
        case kPropFixedThreshold:
            out = s.fixedThreshold;
            break;
        case kPropRoiDisplay:
            out = s.roiDisplay;
            break;
        case kPropMagLow:
            out = s.magLow;
            break;
        case kPropMagHigh:
            out = s.magHigh;
            break;
        case kPropAdaptiveThresholds:
            out = s.adaptiveThresholds;
            break;
        case kPropAdaptiveKeyOutShift:
            out = s.adaptiveKeyOutShift;
            break;
        default:
            break;
        }
        PutWord(p + kValueAt, out);
        return 0;
    }
    switch (property) {
    case kPropDumpOnce:
        s.dumpOnce = value;
        break;
    case kPropResetThresh:
        s.resetThresh = 1;
        KFX_LINE_IF(DbgLevelGet(), kTraceLevel, "", "ISP_PROPERTY_KEYPOINT_RESET_THRESH\n");
        break;
    case kPropForcedResponseShift:
        s.forcedResponseShift = static_cast<int32_t>(value);
        break;
    case kPropForcedKeyOutShift:
        s.forcedKeyOutShift = static_cast<int32_t>(value);
        break;
    case kPropFixedThreshold:
        s.fixedThreshold = value;
        s.useFixedThreshold = 1;
        break;
    case kPropRoiDisplay:
        s.roiDisplay = value != 0;
        if (CRoiDisplay* roi = CRoiDisplay::Provider())
            roi->DisplayEnable(kKeyDisplay, value != 0);
        break;
    case kPropMagLow:
        s.magLow = value;
        break;
    case kPropMagHigh:
        s.magHigh = value;
        break;
    case kPropAdaptiveThresholds:
        s.adaptiveThresholds = value != 0;
        break;
    case kPropAdaptiveKeyOutShift:
        s.adaptiveKeyOutShift = value != 0;
        break;
    default:
        break;
    }
    return 0;
}
