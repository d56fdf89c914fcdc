#include "camera/algorithms/tone/ltm/CLTM.h"

#include <cmath>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/abi/layout.h"
#include "camera/algorithms/filter/trace_mark.h"
#include "camera/algorithms/tone/ltm/CLTMDrvLTM52.h"
#include "camera/common/util/face_region_source.h"
#include "camera/common/util/proc_windows.h"
#include "camera/common/util/system_config.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/shading_records.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"
#include "kfx/os/kernel.h"

namespace {

// A region of the older statistics block: its address, or (when that is 0) its offset in the
// block, and its size.
struct sOlderStatsRegion {
    uint64_t address;
    uint32_t offset;
    uint32_t size;
};
static_assert(sizeof(sOlderStatsRegion) == 16);

// The statistics block of the older layout, at the place its header keeps it. The block can lie
// at any byte of the host's buffer, so its fields are copied out, never read in place.
struct sOlderStats {
    uint8_t reserved0[228];
    uint32_t driverWord;  // handed to the driver's processing as it stands
    uint32_t tiles;       // the tiled area as width << 16 | height
    uint8_t reserved236[2];
    uint16_t binsPerTile;  // 64: folded to 32
    uint16_t tileWidth;
    uint16_t tileHeight;
    uint8_t reserved244[16296 - 244];
    sOlderStatsRegion regionA;
    sOlderStatsRegion regionB;
};
static_assert(sizeof(sOlderStats) == 16328);
ASSERT_OFFSET(sOlderStats, driverWord, 228);
ASSERT_OFFSET(sOlderStats, tiles, 232);
ASSERT_OFFSET(sOlderStats, binsPerTile, 238);
ASSERT_OFFSET(sOlderStats, tileWidth, 240);
ASSERT_OFFSET(sOlderStats, tileHeight, 242);
ASSERT_OFFSET(sOlderStats, regionA, 16296);
ASSERT_OFFSET(sOlderStats, regionB, 16312);

// Where the statistics lie in a host block: the header's word for its statistics section (0 for
// none).
constexpr size_t kHostStatisticsWord =
    offsetof(sCIspMetaDataShared, sectionOffset) +
    sizeof(uint32_t) * static_cast<size_t>(eCISPMetaDataField::Statistics);
// The lens-shading record's setting counter, which becomes the frame's history word.
constexpr size_t kLensShadingCounter = offsetof(sLensShadingMeta, settingCounter);
// The delivery mode (the output-mode byte of the frame's extra information, `flowType`) that
// drops the oldest waiting message when the output is full.
constexpr uint8_t kDeliveryDropOldest = 2;

// A field at `offset` (a record's `offsetof`) of a block at any byte.
template <typename T>
T Read(const uint8_t* base, size_t offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof(T));
    return v;
}

// A region of the older statistics: its address, or else its offset in the block; null when it
// would leave the block.
struct sRegion {
    uint8_t* data;
    uint32_t size;
};
sRegion RegionOf(uint8_t* block, size_t blockBytes, size_t at) {
    const auto r = Read<sOlderStatsRegion>(block, at);
    const uint64_t address = r.address;
    const uint32_t offset = r.offset;
    const uint32_t size = r.size;
    if (address != 0)
        return {reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)), size};
    if (offset > blockBytes || size > blockBytes - offset)
        return {nullptr, 0};
    return {block + offset, size};
}

// Tiles of 64 bins become tiles of 32, each bin the sum of two, packed 64 bytes apart.
void FoldTiles(const uint8_t* block, sRegion tiles) {
    if (!tiles.data || Read<uint16_t>(block, offsetof(sOlderStats, binsPerTile)) != 64)
        return;
    const auto extent = Read<uint32_t>(block, offsetof(sOlderStats, tiles));
    const uint16_t tileWidth = Read<uint16_t>(block, offsetof(sOlderStats, tileWidth));
    const uint16_t tileHeight = Read<uint16_t>(block, offsetof(sOlderStats, tileHeight));
    const uint32_t across = tileWidth == 0 ? 0 : (extent >> 16) / tileWidth;
    const uint32_t down = tileHeight == 0 ? 0 : (extent & 0xFFFF) / tileHeight;
    const size_t count = size_t{across} * down;
    if (count * 64 * sizeof(uint16_t) > tiles.size)
        return;
    auto* bins = reinterpret_cast<uint16_t*>(tiles.data);
    for (size_t t = 0; t < count; t++)
        for (size_t k = 0; k < 32; k++)
            bins[t * 32 + k] =
                static_cast<uint16_t>(bins[t * 64 + 2 * k] + bins[t * 64 + 2 * k + 1]);
}

}  // namespace

constexpr kfx::CommandTable<CLTM, 22> CLTM::kCommands{{
    kfx::Handle<&CLTM::CmdReset>(algo_cmd::kReset),
    kfx::Handle<&CLTM::CmdUpdateSuspend>(algo_cmd::kUpdateSuspend),
    kfx::Handle<&CLTM::CmdUpdateResume>(algo_cmd::kUpdateResume),
    kfx::Handle<&CLTM::CmdPropertyWrite>(algo_cmd::kPropertyWrite),
    kfx::Handle<&CLTM::CmdPropertyRead>(algo_cmd::kPropertyRead),
    kfx::Handle<&CLTM::CmdInitParamsSet>(ltm_cmd::kInitParamsSet),
    kfx::Handle<&CLTM::CmdModeSet>(ltm_cmd::kModeSet),
    kfx::Handle<&CLTM::CmdParamsConfigure>(ltm_cmd::kParamsConfigure),
    kfx::Handle<&CLTM::CmdParamsReset>(ltm_cmd::kParamsReset),
    kfx::Handle<&CLTM::CmdDeInit>(ltm_cmd::kDeInit),
    kfx::Handle<&CLTM::CmdFilterStrengthSet>(ltm_cmd::kFilterStrengthSet),
    kfx::Handle<&CLTM::CmdFilterStrengthGet>(ltm_cmd::kFilterStrengthGet),
    kfx::Handle<&CLTM::CmdMSControlEnable>(ltm_cmd::kMSControlEnable),
    kfx::Handle<&CLTM::CmdEnableRGBToneCurve>(ltm_cmd::kEnableRGBToneCurve),
    kfx::Handle<&CLTM::CmdStartRGBToneCurve>(ltm_cmd::kStartRGBToneCurve),
    kfx::Handle<&CLTM::CmdStopRGBToneCurve>(ltm_cmd::kStopRGBToneCurve),
    kfx::Handle<&CLTM::CmdEnableHLGGammaCurve>(ltm_cmd::kEnableHLGGammaCurve),
    kfx::Handle<&CLTM::CmdLtmUpdateSuspend>(ltm_cmd::kUpdateSuspend),
    kfx::Handle<&CLTM::CmdLtmUpdateResume>(ltm_cmd::kUpdateResume),
    kfx::Handle<&CLTM::CmdLtmUpdateStart>(ltm_cmd::kUpdateStart),
    kfx::Handle<&CLTM::CmdLtmUpdateStop>(ltm_cmd::kUpdateStop),
    kfx::Handle<&CLTM::CmdLtmNShotUpdate>(ltm_cmd::kNShotUpdate),
}};

CLTM::CLTM(const char* name, CObject* parent, int priority, size_t sources, size_t consumers,
           size_t pools)
    : CAFilterBase(name, parent, priority, sources, consumers, pools) {}

CLTM::~CLTM() = default;

int CLTM::DbgLevelSet(int level) {
    const int old = CAFilterBase::DbgLevelSet(level);
    if (pDriver)
        pDriver->DbgLevelSet(level);
    return old;
}

void CLTM::Info() const {
    CAFilterBase::Info();
    if (InfoOutputter out = InfoOut()) {
        out("  driver = %p [%s]\n", static_cast<const void*>(pDriver),
            pDriver ? pDriver->Name() : "");
        out("\t RgbToneCurveEnabled=%d\n", RgbToneCurveEnabledFlag);
    }
}

bool CLTM::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes);
}

unsigned long CLTM::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                           void* params) {
    return kCommands.Dispatch(*this, id, bytes, capacity, params);
}

void CLTM::ResetInternalState() {
    bMSControlEnabled = 0;
    RgbToneCurveEnabledFlag = 0;
    fdDescr = {};
    for (auto& f : fdFaces)
        f = {};
    if (pDriver)
        pDriver->Reset();
}

// The setters.

int CLTM::InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode) {
    return kfx::Call(*this, ltm_cmd::kInitParamsSet, sLtmInitParamsCmd{1, width, height, mode});
}
int CLTM::ModeSet(eLTMMode mode) {
    return kfx::Call(*this, ltm_cmd::kModeSet, sLtmModeCmd{1, mode});
}
int CLTM::ParamsConfigure(const sLTMConfigureParams& params) {
    return kfx::Call(*this, ltm_cmd::kParamsConfigure, sLtmConfigureCmd{1, params});
}
int CLTM::ParamsReset(uint16_t width, uint16_t height) {
    return kfx::Call(*this, ltm_cmd::kParamsReset, sLtmSizeCmd{1, width, height});
}
int CLTM::DeInit() {
    return kfx::Call(*this, ltm_cmd::kDeInit, sAlgoCmd{1});
}
int CLTM::FilterStrengthSet(uint32_t strength, bool immediate) {
    return kfx::Post(*this, ltm_cmd::kFilterStrengthSet, sLtmStrengthCmd{immediate, strength});
}
int CLTM::FilterStrengthGet(uint32_t* strength) {
    sLtmStrengthCmd reply{};
    const int status = kfx::Call(*this, ltm_cmd::kFilterStrengthGet, sAlgoCmd{1}, &reply);
    if (status == 0 && strength)
        *strength = reply.strength;
    return status;
}
int CLTM::MSControlEnable(bool on) {
    return kfx::Call(*this, ltm_cmd::kMSControlEnable, sLtmFlagCmd{1, on});
}
int CLTM::EnableRGBToneCurve(bool on) {
    return kfx::Call(*this, ltm_cmd::kEnableRGBToneCurve, sLtmFlagCmd{1, on});
}
int CLTM::StartRGBToneCurve() {
    return kfx::Call(*this, ltm_cmd::kStartRGBToneCurve, sAlgoCmd{1});
}
int CLTM::StopRGBToneCurve() {
    return kfx::Call(*this, ltm_cmd::kStopRGBToneCurve, sAlgoCmd{1});
}
int CLTM::EnableHLGGammaCurve(bool on) {
    return kfx::Call(*this, ltm_cmd::kEnableHLGGammaCurve, sLtmFlagCmd{1, on});
}
int CLTM::ltmUpdateSuspend() {
    return kfx::Call(*this, ltm_cmd::kUpdateSuspend, sAlgoCmd{1});
}
int CLTM::ltmUpdateResume() {
    return kfx::Call(*this, ltm_cmd::kUpdateResume, sAlgoCmd{1});
}
int CLTM::ltmUpdateStart() {
    return kfx::Call(*this, ltm_cmd::kUpdateStart, sAlgoCmd{1});
}
int CLTM::ltmUpdateStop() {
    return kfx::Call(*this, ltm_cmd::kUpdateStop, sAlgoCmd{1});
}
int CLTM::ltmNShotUpdate(uint16_t count) {
    return kfx::Call(*this, ltm_cmd::kNShotUpdate, sLtmCountCmd{1, count});
}

// The handlers, in the filter's task. Without a driver the driver's commands are refused.

int CLTM::CmdReset(const sAlgoCmd&) {
    ResetInternalState();
    return 0;
}
int CLTM::CmdUpdateSuspend(const sAlgoCmd&) {
    SuspendedSet(true);
    return 0;
}
int CLTM::CmdUpdateResume(const sAlgoCmd&) {
    SuspendedSet(false);
    return 0;
}

int CLTM::CmdPropertyWrite(const sAlgoPropertyCmd& p) {
    if (p.property == kLtmVariant) {
        if (CSysConfigSource* config = CSysConfigSource::Provider())
            config->SysConfigGet()->toneMappingAlgorithm = p.value;
        ltmVariant = p.value;
        // A variant without a driver keeps the one in use.
        if (CLTMDrv* variant = pDriverVariant[p.value == 0 ? 0 : 1])
            pDriver = variant;
        return 0;
    }
    if (!pDriver)
        return kAlgoCmdRefused;
    pDriver->PropertyWrite(p.property, p.value);
    return 0;
}

int CLTM::CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply) {
    *reply = p;
    if (p.property == kLtmVariant) {
        CSysConfigSource* config = CSysConfigSource::Provider();
        reply->value = config ? config->SysConfigGet()->toneMappingAlgorithm : ltmVariant;
        return 0;
    }
    if (!pDriver)
        return kAlgoCmdRefused;
    pDriver->PropertyRead(p.property, &reply->value);
    return 0;
}

int CLTM::CmdInitParamsSet(const sLtmInitParamsCmd& p) {
    return pDriver ? pDriver->InitParamsSet(p.width, p.height, p.mode) : kAlgoCmdRefused;
}
int CLTM::CmdModeSet(const sLtmModeCmd& p) {
    if (!pDriver)
        return kAlgoCmdRefused;
    pDriver->SetMode(p.mode);
    return 0;
}
int CLTM::CmdParamsConfigure(const sLtmConfigureCmd& p) {
    return pDriver ? pDriver->Configure(&p.params) : kAlgoCmdRefused;
}
int CLTM::CmdParamsReset(const sLtmSizeCmd& p) {
    return pDriver ? pDriver->ResetParams(p.width, p.height) : kAlgoCmdRefused;
}
int CLTM::CmdDeInit(const sAlgoCmd&) {
    return pDriver ? pDriver->DeInit() : kAlgoCmdRefused;
}
int CLTM::CmdFilterStrengthSet(const sLtmStrengthCmd& p) {
    if (!pDriver)
        return kAlgoCmdRefused;
    pDriver->SetIIRStrength(static_cast<uint16_t>(p.strength > 0xFFFF ? 0xFFFF : p.strength));
    return 0;
}
int CLTM::CmdFilterStrengthGet(const sAlgoCmd&, sLtmStrengthCmd* reply) {
    if (!pDriver)
        return kAlgoCmdRefused;
    reply->strength = pDriver->GetIIRStrength();
    return 0;
}
int CLTM::CmdMSControlEnable(const sLtmFlagCmd& p) {
    bMSControlEnabled = p.on;
    return 0;
}
int CLTM::CmdEnableRGBToneCurve(const sLtmFlagCmd& p) {
    RgbToneCurveEnabledFlag = p.on;
    if (pDriver)
        pDriver->RgbToneCurveSet(p.on != 0);
    return 0;
}
int CLTM::CmdStartRGBToneCurve(const sAlgoCmd&) {
    if (!pDriver)
        return kAlgoCmdRefused;
    pDriver->RgbToneCurveStateSet(1);
    return 0;
}
int CLTM::CmdStopRGBToneCurve(const sAlgoCmd&) {
    if (!pDriver)
        return kAlgoCmdRefused;
    pDriver->RgbToneCurveStateSet(0);
    return 0;
}
int CLTM::CmdEnableHLGGammaCurve(const sLtmFlagCmd& p) {
    return CmdPropertyWrite({1, kLtmHlg, p.on});
}
int CLTM::CmdLtmUpdateSuspend(const sAlgoCmd&) {
    return CmdPropertyWrite({1, kLtmUpdateSuspend, 0});
}
int CLTM::CmdLtmUpdateResume(const sAlgoCmd&) {
    return CmdPropertyWrite({1, kLtmUpdateResume, 0});
}
int CLTM::CmdLtmUpdateStart(const sAlgoCmd&) {
    return CmdPropertyWrite({1, kLtmUpdateStart, 0});
}
int CLTM::CmdLtmUpdateStop(const sAlgoCmd&) {
    return CmdPropertyWrite({1, kLtmUpdateStop, 0});
}
int CLTM::CmdLtmNShotUpdate(const sLtmCountCmd& p) {
    return CmdPropertyWrite({1, kLtmNShot, p.count});
}

// Faces.

void CLTM::FaceDataMake(const _sROIInfoNode& record, uint32_t width0, uint32_t height0,
                        uint32_t width1, uint32_t height1, const ILtmWindowMap* windows,
                        uint8_t channel, uint32_t frame, sCIspFDProcDescr* summary,
                        sCIspFDProcFaceDescr* faces) {
    *summary = {};
    summary->sequence = record.frameNumber;
    summary->timestamp = record.timestamp;
    summary->width = width1;
    summary->height = height1;
    summary->largest = -1;
    const uint32_t available = record.faceCount < kROIMaxFaces ? record.faceCount : kROIMaxFaces;
    uint32_t kept = 0;
    float largest = 0;
    for (uint32_t i = 0; i < available && kept < kLtmMaxFaces; i++) {
        const _sROIItem& face = record.faces[i];
        if (!face.engd)
            continue;
        const float area = face.rect.width * face.rect.height;
        if (area > largest) {
            largest = area;
            summary->largest = static_cast<int32_t>(kept);
        }
        sBTRect rect{static_cast<int32_t>(face.rect.x * static_cast<float>(width0)),
                     static_cast<int32_t>(face.rect.y * static_cast<float>(height0)),
                     static_cast<uint32_t>(face.rect.width * static_cast<float>(width0)),
                     static_cast<uint32_t>(face.rect.height * static_cast<float>(height0))};
        if (windows) {
            sBTRect mapped{};
            if (windows->Map(channel, frame, 0, 4, rect, &mapped))
                rect = mapped;
        }
        sCIspFDProcFaceDescr& out = faces[kept];
        out = {};
        out.rect[0] = static_cast<uint32_t>(rect.x);
        out.rect[1] = static_cast<uint32_t>(rect.y);
        out.rect[2] = rect.width;
        out.rect[3] = rect.height;
        out.valid = face.engd;
        out.attribute = static_cast<uint32_t>(face.confid < 0 ? 0 : face.confid);
        out.word = face.Id;
        kept++;
    }
    summary->count = kept;
}

// The newest face record of the frame's channel, in the tone mapping's stage of the frame's
// processing windows, becomes the driver's face data; without one the driver keeps what it has.
void CLTM::ProcessFDInput(const sMetaData* meta) {
    CFaceRegionSource* regions = CFaceRegionSource::Provider();
    if (!regions || !meta || !pDriver)
        return;
    if (regions->NewestRegions(static_cast<uint32_t>(_eROIIndex::Faces), meta->channel,
                               &fdRecord) != 0)
        return;
    const auto sizeOf = [&](size_t stage, uint32_t* width, uint32_t* height) {
        const IProcWindows* windows = IProcWindows::instance;
        const sProcWindowSizeEntry* size =
            windows ? windows->ProcWindowOutputSizeGet(meta->channel, stage, meta->frameNumber)
                    : nullptr;
        *width = size ? size->width : 0;
        *height = size ? size->height : 0;
    };
    uint32_t width0 = 0, height0 = 0, width1 = 0, height1 = 0;
    sizeOf(0, &width0, &height0);
    sizeOf(1, &width1, &height1);
    FaceDataMake(fdRecord, width0, height0, width1, height1, &LtmProcessingWindows(), meta->channel,
                 meta->frameNumber, &fdDescr, fdFaces);
    pDriver->SetFaceData(&fdDescr, fdFaces);
}

// Frames.

void CLTM::OutputPost(CBuffer* buffer, uint8_t deliveryMode) {
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = buffer;
    const auto* record = static_cast<const sLTMMetaDataBuffer*>(buffer->PlaneAddress(0));
    if (Deliver(kLtmOutput, &message, kfx::os::kNoWait) == 0)
        return;
    if (deliveryMode != kDeliveryDropOldest) {
        KFX_ERROR("failed to send LTM buffer for frame=%d\n",
                  static_cast<int>(record->frameNumber));
        return;
    }
    kfxMsg oldest{};
    if (CPipe* pipe = Output(kLtmOutput); pipe && pipe->Pend(&oldest, kfx::os::kNoWait) == 0) {
        const size_t slots = oldest.Kind() == kKfxMsgBuffers ? oldest.BufferSlots() : 0;
        if (slots > 0 && oldest.body.list.buffers[0])
            KFX_ERROR("drop ltm buf from frame=%d\n",
                      static_cast<int>(static_cast<const sLTMMetaDataBuffer*>(
                                           oldest.body.list.buffers[0]->PlaneAddress(0))
                                           ->frameNumber));
        for (size_t i = 0; i < slots; i++)
            if (oldest.body.list.buffers[i])
                oldest.body.list.buffers[i]->Release();
    }
    Deliver(kLtmOutput, &message, kfx::os::kNoWait);
}

void CLTM::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                           void* extra) {
    // The older generation's statistics: the drivers of this system have no processing for
    // them, so the frame goes out with whatever the driver made of it.
    if (input == 0 && Output(kLtmOutput) && count > 3 && buffers[0] && buffers[1] && buffers[3] &&
        buffers[3]->PlaneSize(0) >= kLensShadingCounter + 4) {
        uint8_t* block = static_cast<uint8_t*>(buffers[0]->PlaneAddress(0));
        size_t blockBytes = buffers[0]->PlaneSize(0);
        if (buffers[2] && buffers[2]->PlaneSize(0) >= kHostStatisticsWord + 4) {
            auto* host = static_cast<uint8_t*>(buffers[2]->PlaneAddress(0));
            const auto offset = Read<uint32_t>(host, kHostStatisticsWord);
            if (offset != 0 && offset < buffers[2]->PlaneSize(0)) {
                block = host + offset;
                blockBytes = buffers[2]->PlaneSize(0) - offset;
            }
        }
        sRegion a{nullptr, 0};
        sRegion b{nullptr, 0};
        if (blockBytes >= sizeof(sOlderStats)) {
            a = RegionOf(block, blockBytes, offsetof(sOlderStats, regionA));
            b = RegionOf(block, blockBytes, offsetof(sOlderStats, regionB));
            if (block == buffers[0]->PlaneAddress(0)) {
                kfx::memory::CacheInvalidate(a.data, a.size);
                kfx::memory::CacheInvalidate(b.data, b.size);
            }
            FoldTiles(block, b);
        }
        CBufferPool* pool = Pool(0);
        CBuffer* out =
            pool && blockBytes >= sizeof(sOlderStats) ? pool->Get(kfx::os::kNoWait) : nullptr;
        if (out && out->PlaneSize(0) >= sizeof(sLTMMetaDataBuffer) && pDriver) {
            AlgoTraceMark(FWMARK_EVENT_B_LTM, "B_LTM");
            pDriver->ProcessOlderStats(buffers[1]->PlaneAddress(0), a.data, b.data, 0,
                                       Read<uint32_t>(block, offsetof(sOlderStats, driverWord)),
                                       buffers[3]->PlaneAddress(0),
                                       buffers[2] ? buffers[2]->PlaneAddress(0) : nullptr,
                                       out->PlaneAddress(0));
            auto* record = static_cast<sLTMMetaDataBuffer*>(out->PlaneAddress(0));
            record->historyWord = Read<uint32_t>(
                static_cast<const uint8_t*>(buffers[3]->PlaneAddress(0)), kLensShadingCounter);
            out->PayloadSet(out->PlaneSize(0));
            out->WriteBack();
            if (!bUpdateSuspended)
                OutputPost(out, 0);
            AlgoTraceMark(FWMARK_EVENT_E_LTM, "E_LTM");
        }
        if (out)
            out->Release();
    }
    CAFilterBase::BufferProcessor(input, count, buffers, extraBytes, extra);
    kfx::os::TaskYield();
}

// The current generation.

CLTMFennel::CLTMFennel(const char* name, CObject* parent, int priority)
    : CLTM(name, parent, priority, 2, 1, 1) {
    if (CSysConfigSource* config = CSysConfigSource::Provider())
        config->SysConfigGet()->toneMappingAlgorithm = 1;
    ltmVariant = 1;
    char driverName[kNameLength];
    pDriver = new CLTMDrvLTM52(NameAppend(driverName, "Dev"), this);
    Spawn(kStackBytes, 0, nullptr);
    ResetInternalState();
    AlgoTraceMark(FWMARK_EVENT_LTM_CREATED, "LTM_CREATED");
}

CLTMFennel::~CLTMFennel() {
    delete pDriver;
}

void CLTMFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                 void* extra) {
    if (input != kStatisticsInput) {
        CLTM::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    CBuffer* stats = count > 0 ? buffers[0] : nullptr;
    CBuffer* metaBuffer = count > 1 ? buffers[1] : nullptr;
    if (Output(kLtmOutput) && pDriver && stats && metaBuffer &&
        stats->PlaneSize(0) >= sizeof(sCLRProcHITHStat) &&
        metaBuffer->PlaneSize(0) >= sizeof(sMetaData)) {
        const auto& stat = *static_cast<const sCLRProcHITHStat*>(stats->PlaneAddress(0));
        const auto* meta = static_cast<const sMetaData*>(metaBuffer->PlaneAddress(0));
        kfx::memory::CacheInvalidate(reinterpret_cast<const void*>(stat.thumbnailAddress),
                                     stat.thumbnailBytes);
        kfx::memory::CacheInvalidate(reinterpret_cast<const void*>(stat.localAddress),
                                     stat.localBytes);
        ProcessFDInput(meta);
        CBufferPool* pool = Pool(0);
        CBuffer* out = pool ? pool->Get(kfx::os::kNoWait) : nullptr;
        if (out && out->PlaneSize(0) < sizeof(sLTMMetaDataBuffer)) {
            out->Release();
            out = nullptr;
        }
        if (!out) {
            KFX_ERROR("Unable to get LTM buffer!\n");
        } else {
            AlgoTraceMark(FWMARK_EVENT_B_LTM, "B_LTM");
            auto* record = static_cast<sLTMMetaDataBuffer*>(out->PlaneAddress(0));
            pDriver->Process(&stat, meta, record);
            record->historyWord = 0;
            out->PayloadSet(out->PlaneSize(0));
            out->WriteBack();
            const auto* bytes = static_cast<const uint8_t*>(extra);
            const uint8_t mode = extraBytes > offsetof(sFrameExtraInfo, flowType)
                                     ? Read<uint8_t>(bytes, offsetof(sFrameExtraInfo, flowType))
                                     : 0;
            if (!bUpdateSuspended)
                OutputPost(out, mode);
            out->Release();
            AlgoTraceMark(FWMARK_EVENT_E_LTM, "E_LTM");
        }
    }
    CAFilterBase::BufferProcessor(input, count, buffers, extraBytes, extra);
    kfx::os::TaskYield();
}
