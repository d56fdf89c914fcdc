/*
 * Keeps two records per channel, the descriptor from the base class and the block record in
 * chRegConfig, and turns channel-level requests into calls on the image processor's block drivers.
 * CreateHWDriver builds those drivers over the register image of the channel's engine client;
 * ProcessingPipeInit and ChannelInit then program tables, gains, white balance and the lens model
 * through them. Component enables and regions are routed by a numeric id, and a small table
 * decides what is also noted in the records. Calls on a missing driver are skipped without an
 * error, so the drivers have to exist before the init methods can reach the hardware image.
 * Stopping a stream gives back buffers and clears per-stream state but keeps the drivers.
 */
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <cstdio>
#include "camera/IspDrivers/CISPAHFDDrv.h"
#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"
#include "camera/IspDrivers/Fennel/face/CISPAHFD1p4Drv.h"
#include "camera/IspDrivers/Fennel/fusion/CISPFuseProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/noise/CISPNOIProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawScaleDrvFennel.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspDrivers/Fennel/vision/CISPVisionDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/lens_shading.h"
#include "camera/algocontrol/Fennel/setup_math.h"
#include "camera/algocontrol/algocontrol_services.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/statistics/DpcSettings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"
#include "kfx/rtxc/CEnvironment.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

constexpr uint8_t kHrdParamDefault = 128;
constexpr uint8_t kCtfPixFmtDefault = 3;
constexpr uint16_t kUnityRadialGain = 4096;
constexpr uint32_t kPdeSlot = 16;

// The default colour conversion of a front-end statistics set: luma weights 0.299, 0.587 and
// 0.114 in units of 1/16384, then the chroma rows.
constexpr int16_t kStatCscDefault[19] = {4899, 9617,  1868,  -871,  -1149, -1358, 6757,
                                         -871, -1149, -1358, 6757,  -871,  -1149, -1358,
                                         6757, -871,  -1149, -1358, 6757};

// The camera-specific HDR-score coefficients of channels 0, 1, 2 and 4.
struct sHdrCameraRow {
    // Compared with the channel index in FillHdrScoreParam. A channel with no row here, such as 3,
    // keeps the score parameters it already has.
    uint8_t channel;
    float lead;
    float coeff[6];
};
constexpr sHdrCameraRow kHdrCameraRows[] = {
    {0, -0.026717f, {0.33108f, 0.80251f, 0.31457f, -0.57379f, -0.13387f, 0.94319f}},
    {1, -0.048678f, {0.32438f, 0.65992f, 0.46398f, -0.13259f, -0.32816f, 0.84938f}},
    {2, -0.060599f, {-0.28077f, 0.64928f, 1.3836f, -0.83486f, -0.3645f, 1.3932f}},
    {4, -0.041616f, {-0.68934f, 0.86702f, 1.0205f, -0.4331f, 0.036145f, 0.86803f}},
};

// The components whose enable is mirrored in a channel flag, and how.
enum class eMirror : uint8_t { None, Same, Inverse };
// Links a component id to its side effects outside the drivers: the mirror says whether a flag
// follows the enable, and regionStored whether SetComponentRegion keeps the rectangle for
// GetComponentRegion to return.
struct sComponentRow {
    uint8_t id;
    eMirror mirror;
    bool regionStored;
};
// An id without a row can still be switched on a driver, but leaves no flag and takes no region:
// id 13 is one. Id 23 has a row with neither property, because SetComponentRegion passes its
// region to the driver without keeping it. A new id that needs a flag must get both a row here and
// a case in MirrorComponent.
constexpr sComponentRow kComponentRows[] = {
    {3, eMirror::Same, false},     {4, eMirror::Same, true},      {5, eMirror::Same, true},
    {8, eMirror::Same, true},      {9, eMirror::Same, false},     {10, eMirror::Same, false},
    {11, eMirror::Same, true},     {12, eMirror::None, true},     {21, eMirror::Inverse, false},
    {23, eMirror::None, false},    {24, eMirror::None, true},     {26, eMirror::Inverse, false},
    {28, eMirror::None, true},     {29, eMirror::Inverse, false}, {32, eMirror::None, true},
    {34, eMirror::Inverse, false}, {37, eMirror::Same, true},     {39, eMirror::None, true},
    {40, eMirror::Same, true},     {41, eMirror::Same, true},     {44, eMirror::Same, false},
};

// Linear search by id. A null result is the normal answer for an id without a row, and the callers
// take it as nothing to do.
const sComponentRow* ComponentRow(uint32_t id) {
    for (const sComponentRow& row : kComponentRows)
        if (row.id == id)
            return &row;
    return nullptr;
}

}  // namespace

CAlgoControlFennel::CAlgoControlFennel(const char* name, CObject* parent, int priority,
                                       size_t depth, size_t channelCount)
    : CAlgoControl(name, parent, priority, depth, channelCount) {
    // The records are raw memory: no constructors run on them, so a field that must start at
    // something other than the allocator's content has to be set in SetDefaults. The count is
    // raised to one so that a filter without channels still asks for a block of non-zero size.
    chRegConfig = static_cast<sFennelChannel*>(
        _kfxCalloc(channelCount ? channelCount : 1, sizeof(sFennelChannel)));
    for (size_t c = 0; chRegConfig && c < channelCount; c++)
        SetDefaults(c);
    // One curve for the whole object, not one per channel. The copy length is that of the
    // destination, so BaseGamma must supply at least as many bytes.
    std::memcpy(groupToneCurve, BaseGamma(), sizeof(groupToneCurve));
}

// What the records hold has to be let go before the records themselves are freed, since no
// destructors run on that memory. The block drivers are not deleted here: they were created with
// this filter as their parent.
CAlgoControlFennel::~CAlgoControlFennel() {
    for (size_t c = 0; chRegConfig && c < ChannelCount(); c++) {
        if (chRegConfig[c].hppGridBuf)
            chRegConfig[c].hppGridBuf->Release();
        DestroyLensShading(chRegConfig[c]);
        for (size_t s = 0; s < 2; s++)
            StaticDpcRelease(chRegConfig[c], s);
    }
    _kfxFree(chRegConfig);
}

// Runs from the constructor and again on each ParamReset, so it may only write plain settings.
// Driver pointers and held buffers must stay out of it, because overwriting them on a reset would
// lose what a running channel owns. It fills fields in both the descriptor and the block record.
void CAlgoControlFennel::SetDefaults(size_t ch) {
    sDescr& d = *Descr(ch);
    sFennelChannel& f = chRegConfig[ch];
    f.hrdParam = kHrdParamDefault;
    d.ctfCfgFlag = 0;
    f.sizeSetupFlag = 1;
    d.CTFPixFmt = kCtfPixFmtDefault;
    for (uint16_t& gain : f.rnfRadialGainOut)
        gain = kUnityRadialGain;
    f.destMask[0] = f.destMask[1] = kDestMaskReset;
    std::memcpy(d.rawResizeTarget, kRawResizeTarget, sizeof(d.rawResizeTarget));
    std::memcpy(d.rawResizeLuma, kRawResizeLuma, sizeof(d.rawResizeLuma));
    f.ltmGain88 = 256;
    f.goc2Gain = 4096;
    f.outScalerQ12 = 4096;
    f.lceEn = 1;
    d.lceStrength = 128;
    f.fuseParam = {0, 1, 0, 1};
    std::memset(f.lastSclRatioX, 0, sizeof(f.lastSclRatioX));
    std::memset(f.lastSclRatioY, 0, sizeof(f.lastSclRatioY));
    f.fuseInitDone = 0;
    f.nfBlockEn[0] = f.nfBlockEn[1] = f.nfBlockEn[2] = 1;
    // The limit counts 32-bit words, not bytes: a statistics area of 4096 bytes would give 1024
    // entries.
    f.dpcMaxCount = kDpcStatisticsBytes / sizeof(uint32_t);
    // The depth output's limits and the vision output start at the channel's own sizes.
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    // The limits depend on both the channel and the platform; without an environment object the
    // platform counts as 0.
    const sPdeLimits l = PdeResetLimitsOf(ch, platform);
    d.pdeMaxWidth = l.width;
    d.pdeMaxHeight43 = l.height43;
    d.pdeMaxHeightWide = l.heightWide;
    // Channel 0 starts its vision output at the depth limits just read, the other channels at 640
    // by 480.
    d.OutVisPipe0[0] = ch == 0 ? l.width : 640;
    d.OutVisPipe0[1] = ch == 0 ? l.height43 : 480;
}

void CAlgoControlFennel::ParamReset(size_t ch) {
    // The base reset goes first so that the values SetDefaults writes into the shared descriptor
    // are the ones that remain.
    CAlgoControl::ParamReset(ch);
    // The base constructor resets before this class has its records.
    if (chRegConfig)
        SetDefaults(ch);
}

// Narrower than ParamReset: it drops per-stream state and buffers, while settings such as the
// radial gains and the score parameters survive into the next stream. It needs the channel records
// to exist, and it can run twice in a row because each released pointer is cleared.
void CAlgoControlFennel::StreamStopParamReset(size_t ch) {
    CAlgoControl::StreamStopParamReset(ch);
    sFennelChannel& f = chRegConfig[ch];
    f.destMaskSent[0] = f.destMaskSent[1] = 0;
    std::memset(f.cfgPassMode, 0, sizeof(f.cfgPassMode));
    std::memset(f.cfgStepMode, 0, sizeof(f.cfgStepMode));
    std::memset(f.dmaEnSent, 0, sizeof(f.dmaEnSent));
    std::memset(f.statDmaEnSent, 0, sizeof(f.statDmaEnSent));
    std::memset(f.tileGDCSent, 0, sizeof(f.tileGDCSent));
    std::memset(f.tileStreamSent, 0, sizeof(f.tileStreamSent));
    f.besRectSent = {};
    f.clrOutSentWidth = f.clrOutSentHeight = 0;
    // The back-end scaler starts the next stream from its reset settings, and a raw resize that
    // a frame read back from memory asked for ends with the stream.
    if (f.hBESProcDrv)
        f.hBESProcDrv->Reset();
    f.rawResize = 0;
    Descr(ch)->outSizeChanged = 0;
    Descr(ch)->vioReplayChanged = 0;
    // The next stream starts its temporal filter anew.
    Descr(ch)->ctfStopped = 1;
    syncOutputSent[0] = syncOutputSent[1] = 0;
    f.destMask[0] = f.destMask[1] = kDestMaskReset;
    // The first frame after a start always writes its tone curve and loads the fusion's
    // defaults.
    f.toneCurveLoaded = 0;
    f.fuseInitDone = 0;
    // The static defect lists go back to their pool; the next stream builds them again.
    for (size_t s = 0; s < 2; s++)
        StaticDpcRelease(f, s);
    f.staticDpcWindow = {};
    // The high-pass grid's tables go back to their pool; the next stream's first update
    // computes them again.
    if (f.hppGridBuf)
        f.hppGridBuf->Release();
    // The destructor also releases this buffer when the pointer is set, so leaving the old value
    // here would release it a second time.
    f.hppGridBuf = nullptr;
    f.hppOut = 0;
    // The correction meshes go back to their pool; the next stream builds its own, even for the
    // same geometry.
    MeshesRelease(ch);
    // The next stream's tone mapping starts from no curve, at unit output scale.
    sDescr& d = *Descr(ch);
    d.ltmCurveApplied = 0;
    d.ltmCountdown = 0;
    d.groupExposure = 0;
    d.ltmHoldFlag = 0;
    d.ltmAutoCurve = 1;
    d.refExposure = 0;
    d.ltmOutScale = d.lastOutScale = 1.0f;
    d.lastLtmSeq = 0;
    // Only forgotten, not released, in contrast to the manual and held buffers below, for which
    // this method gives back a reference.
    d.ltmSelBuf = nullptr;
    // Walks over the addresses of the two pointers, not their values, so that the descriptor's own
    // fields can be set to null after the release.
    for (CBuffer** b : {&d.ltmManualBuf, &d.ltmHeldBuf}) {
        if (*b)
            (*b)->Release();
        *b = nullptr;
    }
    d.ltmFrozen = 0;
    f.ltcTable = f.hostLtcTable = 0;
}

// Releases the two output meshes and forgets whatever described them. The sizes and ready flags
// are cleared together with the pointers, so no size or flag outlives the mesh it belonged to.
void CAlgoControlFennel::MeshesRelease(size_t ch) {
    sDescr& d = *Descr(ch);
    for (CBuffer** mesh : {&d.gdcOutBuf, &d.gdcOutBuf2}) {
        if (*mesh)
            (*mesh)->Release();
        *mesh = nullptr;
    }
    // Cleared without a release: only the two output meshes are given back here.
    d.stripGdcBuf = nullptr;
    d.gdcOutSize = d.gdcOutSize2 = d.stripGdcSize = 0;
    d.meshReady = 0;
    sFennelChannel& f = chRegConfig[ch];
    f.pdeGdcReady = 0;
    f.gdcMetaValid = 1;
}

// ---- Drivers ------------------------------------------------------------------------------------

void CAlgoControlFennel::CreateHWDriver(uint64_t ch) {
    // Can be called repeatedly. With the same register image the existing block drivers are kept
    // and only empty slots are filled; with another image they are deleted and made anew. Without
    // an engine client the image is null, so old drivers go and no image-based ones are made. The
    // sub-driver pointers are borrowed from their owning drivers and fetched again on each call.
    sDescr* d = Descr(ch);
    if (!d)
        return;
    sFennelChannel& f = chRegConfig[ch];
    // This generation's flows are always given this generation's engine client.
    auto* client = static_cast<CIspEngineClientFennel*>(d->pIspEngClient);
    CIspHWRegConfigFennel* own = client ? client->OwnImage() : nullptr;
    // Drivers write the image they were made over: a channel given another engine client (its
    // flow set up again) gets drivers over the new client's image.
    if (own != f.pHWRegConfig)
        DestroyHWDriver(f);
    // Stored only after the comparison above, which needs the previous image to tell whether the
    // drivers still match.
    f.pHWRegConfig = own;
    f.pFDRegConfig = nullptr;
    CIspHWRegConfigFennel* image = f.pHWRegConfig;
    // Each driver is made once, named after its block and the channel, and owned by the filter.
    char name[CObject::kNameLength];
    // Builds the base name followed by the channel number, so channel 2 gets "RawProcDrv2". The
    // result points into the one local buffer: the next call overwrites it and it ends with this
    // method, so it may only be used for the constructor call it is written in. A name that is too
    // long is cut off, not overrun.
    auto named = [&](const char* base) {
        std::snprintf(name, sizeof(name), "%s%llu", base, static_cast<unsigned long long>(ch));
        return name;
    };
    if (image) {
        if (!f.hRawProcDrv)
            f.hRawProcDrv = new CISPRawProcDrvFennel(named("RawProcDrv"), this, image);
        if (!f.hMsProcDrv)
            f.hMsProcDrv = new CISPMSProcDrvFennel(named("MsProcDrv"), this, image);
        if (!f.hClrProcDrv)
            f.hClrProcDrv = new CISPCLRProcDrvFennel(named("ClrProcDrv"), this, image);
        // The back-end scaler's logical DMAs belong to the flow: it gets no manager here.
        if (!f.hBESProcDrv)
            f.hBESProcDrv = new CISPBESProcDrvFennel(named("BESProcDrv"), this, image, nullptr);
        if (!f.hNoiProcDrv)
            f.hNoiProcDrv = new CISPNOIProcDrvFennel(named("NoiProcDrv"), this, image);
        if (!f.hFuseProcDrv)
            f.hFuseProcDrv = new CISPFuseProcDrvFennel(named("FuseProcDrv"), this, image);
    }
    // The engine's own front-end statistics, set 0 and set 1, both under one name.
    constexpr uint32_t kStatBase[kFEStatSets] = {CISPFEStatsDrvFennel::kFirstBase,
                                                 CISPFEStatsDrvFennel::kSecondBase};
    // The image test sits in the loop condition, so without an image neither the statistics
    // drivers nor the pointers taken from them are touched.
    for (size_t s = 0; image && s < kFEStatSets; s++) {
        if (!f.hFEStatsDrv[s])
            f.hFEStatsDrv[s] =
                new CISPFEStatsDrvFennel(named("FEStatsProcDrv"), this, image, kStatBase[s]);
        // These belong to the statistics driver and must not be deleted on their own.
        // DestroyHWDriver clears them along with their owner.
        f.hFEBLCDrv[s] = f.hFEStatsDrv[s]->BLCGet();
        f.hFEIBLCDrv[s] = f.hFEStatsDrv[s]->IBLCGet();
        f.hFEAFIBLCDrv[s] = f.hFEStatsDrv[s]->AFIBLCGet();
        f.hFELSCDrv[s] = f.hFEStatsDrv[s]->LSCGet();
        f.hFEPDPDrv[s] = f.hFEStatsDrv[s]->PDPGet();
    }
    // The face-detection driver is made anew each time, over the face-detection image when the
    // chip has the block.
    CSystemConfigurator* config = CSystemConfigurator::instance;
    // Deleting a null pointer does nothing, so the first call needs no test. Since the driver is
    // replaced on each call, DestroyHWDriver leaves it alone, and a pointer to it obtained earlier
    // is stale after this line.
    delete f.hFDDrv;
    if (config && config->IsHWBlockSupported(ISP_HW_BLOCK_FACE_DETECTION))
        f.hFDDrv = new CISPAHFD1p4Drv(named("FDDrv"), this, f.pFDRegConfig);
    else
        f.hFDDrv = new CISPAHFDDrv(named("FDDrv"), this);
    if (f.hRawProcDrv) {
        for (uint32_t s = 0; s < 2; s++) {
            f.hRawBLCDrv[s] = f.hRawProcDrv->BLCGet(s);
            f.hRawScaleDrv[s] = f.hRawProcDrv->RawScaleGet(s);
        }
        f.hLSCDrv = f.hRawProcDrv->LSCGet();
        f.hWBGDrv = f.hRawProcDrv->WBGGet();
    }
    if (image && !f.hVisStatsDrv)
        f.hVisStatsDrv = new CISPVisionStatsDrvFennel(named("VisStatsDrv"), this, image);
    if (f.hVisStatsDrv) {
        f.hVisPipe0ResDrv = f.hVisStatsDrv->pipe0Res;
        f.hVisKeyResDrv = f.hVisStatsDrv->keyRes;
        f.hDetKeyDrv = f.hVisStatsDrv->detKey;
        // Taken only when the slot is empty. DestroyHWDriver empties it, so after a change of
        // image it follows the new statistics driver.
        if (!f.hHueMapDrv)
            f.hHueMapDrv = f.hVisStatsDrv->hueMap;
    }
    // Comes last, when the driver pointers in the record it is given are in place.
    CreateLensShading(f);
}

// Deletes the drivers that are tied to a register image and clears their pointers. The null
// matters: CreateHWDriver makes a driver only where it finds one, so a pointer left behind would
// keep a deleted driver in use. The image pointer itself is left for the caller to replace.
void CAlgoControlFennel::DestroyHWDriver(sFennelChannel& f) {
    delete f.hRawProcDrv;
    delete f.hMsProcDrv;
    delete f.hClrProcDrv;
    delete f.hBESProcDrv;
    delete f.hNoiProcDrv;
    delete f.hFuseProcDrv;
    delete f.hVisStatsDrv;
    f.hRawProcDrv = nullptr;
    f.hMsProcDrv = nullptr;
    f.hClrProcDrv = nullptr;
    f.hBESProcDrv = nullptr;
    f.hNoiProcDrv = nullptr;
    f.hFuseProcDrv = nullptr;
    f.hVisStatsDrv = nullptr;
    for (size_t s = 0; s < kFEStatSets; s++) {
        delete f.hFEStatsDrv[s];
        f.hFEStatsDrv[s] = nullptr;
        f.hFEBLCDrv[s] = f.hFEIBLCDrv[s] = f.hFEAFIBLCDrv[s] = nullptr;
        f.hFELSCDrv[s] = nullptr;
        f.hFEPDPDrv[s] = nullptr;
    }
    // The sub-drivers went with their owners.
    f.hRawBLCDrv[0] = f.hRawBLCDrv[1] = nullptr;
    f.hRawScaleDrv[0] = f.hRawScaleDrv[1] = nullptr;
    f.hLSCDrv = nullptr;
    f.hWBGDrv = nullptr;
    f.hVisPipe0ResDrv = f.hVisKeyResDrv = nullptr;
    f.hDetKeyDrv = nullptr;
    f.hHueMapDrv = nullptr;
}

// Sets the noise driver's starting configuration and seeds the statistics conversions in the
// descriptor. It has to follow CreateHWDriver, as with a null driver pointer the matching part is
// skipped.
void CAlgoControlFennel::ProcessingPipeInit(uint64_t ch) {
    if (ch >= ChannelCount())
        return;
    sFennelChannel& f = chRegConfig[ch];
    sDescr& d = *Descr(ch);
    if (CISPNOIProcDrvFennel* noi = f.hNoiProcDrv) {
        noi->CTFConfig(d.ctfCfgA, d.ctfCfgB, d.ctfCfgFlag, false, static_cast<eNoiProcMLUTMode>(0));
        // Bit 1 of the configuration word bypasses the temporal filter. A value of 6 (binary 110)
        // gives 3 after the shift and then 1, so the filter is bypassed; 5 (binary 101) gives 2
        // and then 0, so it runs.
        noi->CTFBypass((d.config >> 1 & 1) != 0);
        constexpr int8_t kChromaIn[3] = {18, -2, 0};
        constexpr int8_t kChromaOut[5] = {16, 9, 0, -1, 0};
        noi->CTFChromaCoeffInOutSet(kChromaIn, kChromaOut);
    }
    // Each statistics set starts from its driver's colour conversions and the default one; the
    // statistics commands replace them in the descriptor.
    for (size_t s = 0; s < kFEStatSets; s++) {
        if (CISPFEStatsDrvFennel* stats = f.hFEStatsDrv[s]) {
            // This reads from the driver into the descriptor, not the other way round. Running it
            // later would overwrite conversions that a statistics command had put there.
            stats->csc2CoefficientsGet(d.statSet[s].statCsc2Coeff);
            stats->CCMCoefficientsGet(d.statSet[s].statCscCoeff);
        }
        // Done even when the set has no driver, so the default conversion is always present after
        // this method.
        std::memcpy(f.statCscDefault[s], kStatCscDefault, sizeof(f.statCscDefault[s]));
    }
}

// ---- Channel start ------------------------------------------------------------------------------

void CAlgoControlFennel::WriteDefaultTables(size_t ch) {
    // Loads the start-up contents of the curve, lattice, scaler and reciprocal tables into the
    // channel's register image. A channel without an image gets none of them.
    CIspHWRegConfigFennel* image = chRegConfig[ch].pHWRegConfig;
    if (!image)
        return;
    // The tables are written from copies: the image takes them by non-const pointer.
    uint32_t curve[kCurveEntries];
    std::memcpy(curve, kDefaultOutputCurve.data(), sizeof(curve));
    image->AccessTable(kTableOutputCurve, curve, kCurveEntries, 0, 0, true);
    // The same local array now carries the second curve, so each table access must be finished
    // with its data when it returns.
    std::memcpy(curve, kDefaultToneCurve.data(), sizeof(curve));
    image->AccessTable(kTableToneCurve, curve, kCurveEntries, 0, 0, true);

    // Static storage keeps the lattice off the stack. All channels share this one array and it is
    // refilled for each component, so calls to this method must not overlap.
    static uint16_t lattice[kLatticeEntries];
    for (uint32_t c = 0; c < 3; c++) {
        std::memcpy(lattice, kDefaultColourLattice[c].data(), sizeof(lattice));
        // The component selector starts at 1: the passes with c = 0, 1 and 2 write selectors 1, 2
        // and 3.
        image->AccessTable(kTableColourLattice, lattice, kLatticeEntries, 0, c + 1, true);
    }
    uint16_t coeff[kScalerCoefficients];
    std::memcpy(coeff, kDefaultScalerCoefficients.data(), sizeof(coeff));
    // Both scaler tables start from the same coefficients.
    image->AccessTable(kTableScalerCoeffA, coeff, kScalerCoefficients, 0, 0, true);
    image->AccessTable(kTableScalerCoeffB, coeff, kScalerCoefficients, 0, 0, true);
    uint32_t reciprocals[kReciprocalEntries];
    std::memcpy(reciprocals, kDefaultReciprocals.data(), sizeof(reciprocals));
    image->AccessTable(kTableReciprocal, reciprocals, kReciprocalEntries, 0, 0, true);
}

void CAlgoControlFennel::FillHdrScoreParam(size_t ch) {
    // Each channel appears in at most one row, so the body below runs once or not at all.
    for (const sHdrCameraRow& row : kHdrCameraRows) {
        if (row.channel != ch)
            continue;
        sHdrScoreParam& p = chRegConfig[ch].hdrScoreParam;
        constexpr uint16_t kBins[7] = {6, 1, 1, 2, 2, 3, 3};
        // The length is that of the source, seven 16-bit values or 14 bytes, so binEdges has to be
        // at least that large.
        std::memcpy(p.binEdges, kBins, sizeof(kBins));
        p.lead = row.lead;
        std::memcpy(p.coeff, row.coeff, sizeof(p.coeff));
        for (auto& pair : p.clipPairs) {
            pair[0] = 254;
            pair[1] = 255;
        }
        p.weight = 0.25f;
        p.minCount = 3;
        p.shift = 16;
        p.bias = -4.8929f;
        p.epsilon = 0.0001f;
        p.scale = 9.5199f;
    }
}

void CAlgoControlFennel::ComputeRNFRadialGain(uint64_t ch) {
    // The host's radial gains span the half diagonal of its lens record's image; the filter
    // reads them by its radius scale. Without the record the table stays as it was.
    sDescr& d = *Descr(ch);
    // Turns the host's gain curve into the one the filter uses and hands it to the raw driver.
    // Until a lens record has been seen, the output table holds the flat 4096 from SetDefaults,
    // and that is what gets programmed.
    sFennelChannel& f = chRegConfig[ch];
    if (d.pLSCConfig) {
        sCIspCmdTovraChLSCConfigure header;
        // Only the fields in front of the per-channel data are copied, so the rest of the local
        // header stays unset and must not be read. Copying the bytes also avoids relying on the
        // alignment of the host's record.
        std::memcpy(&header, d.pLSCConfig, offsetof(sCIspCmdTovraChLSCConfigure, channels));
        RnfRadialGainResample(d.rnfRadialGain, header.width, header.height, d.rnfRadiusScale,
                              f.rnfRadialGainOut);
    }
    if (f.hRawProcDrv)
        f.hRawProcDrv->RNFRadialGainsInit(f.rnfRadialGainOut);
}

void CAlgoControlFennel::LensDataInit(size_t ch) {
    // Fills the channel's lens-correction configuration and, where nobody has chosen one, the
    // correction strength. ChannelInit calls it at each channel start.
    sDescr& d = *Descr(ch);
    const CDistMultiDrv* multi = CDistMultiDrv::ms_distMultiDrv;
    if (!multi) {
        // Without the lens pairs there is no lens model: both strengths are full.
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "No CDistMultiDrv found!");
        d.GDCStrength[0] = d.GDCStrength[1] = 1.0f;
        return;
    }
    // Only the wide and super-wide channels correct their lens.
    if (ch != 0 && ch != 4)
        return;
    // The record lives on the heap and not on the stack. If it can't be allocated, the method
    // returns and the configuration from before stays in force.
    HeapArray<sDistStatic> record(1);
    if (record.empty())
        return;
    if (GetDistortionStaticByCam(*multi, CDistMultiDrv::ChannelToDistCamIdx(ch), &record[0]) != 0) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Distortion static get fail on ch %zu", Name(), "ChannelInit",
                           ch);
        // A failed read may have left part of a record behind. It is blanked so that GdcConfigOf
        // below judges an empty record and not a mixture.
        record[0] = {};
    }
    sFennelChannel& f = chRegConfig[ch];
    f.gdcCfgValid = lensdist::GdcConfigOf(record[0], f.gdcCfg) ? 1 : 0;
    // A strength of -1 means not chosen yet; any other value, 0 included, is kept. The exact
    // comparison works because -1 has an exact float representation. Both entries are set on the
    // evidence of the first.
    if (d.GDCStrength[0] == -1.0f)
        d.GDCStrength[0] = d.GDCStrength[1] = f.gdcCfg.strength;
}

// Replaces the lens model of channel 4 with one built from the sensor's own calibration. Any
// failure on the way returns early and leaves the present model in place.
void CAlgoControlFennel::SetSWideDistCalFromSensor(CImageSensor* sensor) {
    constexpr size_t kSuperWide = 4;
    if (!sensor) {
        CLogger::Log("%s: %s: SWIDE sensor handle missing!\n", Name(), "SetSWideDistCalFromSensor");
        return;
    }
    // The channel count is tested first, so with four channels or fewer the sensor is not read at
    // all. A non-zero result from the sensor counts as a failure.
    if (kSuperWide >= ChannelCount() || sensor->DistCalDataGet(&m_swideCal) != 0)
        return;
    HeapArray<sDistStatic> record(1);
    if (record.empty() ||
        !CDistDrv::InitalizeDistortionData(&m_swideCal, &record[0], nullptr, nullptr, nullptr))
        return;
    // The same lens model as the channel's start takes from the lens pairs' static record.
    sFennelChannel& f = chRegConfig[kSuperWide];
    f.gdcCfgValid = lensdist::GdcConfigOf(record[0], f.gdcCfg) ? 1 : 0;
    sDescr& d = *Descr(kSuperWide);
    // Stricter than LensDataInit: the strength is taken over only from a valid configuration, and
    // remains at -1 otherwise, so that a later start can still fill it.
    if (f.gdcCfgValid && d.GDCStrength[0] == -1.0f)
        d.GDCStrength[0] = d.GDCStrength[1] = f.gdcCfg.strength;
    // The depth side scales the exported table by the lens's focal length in pixels.
    if (f.gdcCfgValid)
        f.swDistValue = record[0].focalPix;
}

// Returns 0 on success and a non-zero status otherwise. The camera's data comes from the first
// lens pair it belongs to, or from its own calibration when it is in no pair.
int CAlgoControlFennel::GetDistortionStaticByCam(const CDistMultiDrv& multi, uint32_t camera,
                                                 sDistStatic* out) const {
    if (camera >= kDistCamCount || !out) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Invalid param cam %u data %p", Name(),
                           "GetDistortionStaticByCam", camera, static_cast<void*>(out));
        return 1;
    }
    // Cleared before the lookup, so the paths that fail without writing to the record leave it
    // marked invalid.
    out->valid = 0;
    // Lens role 1 is tried first and role 0 only if no pair matches. The role that matched is also
    // needed below, where it tells the pair's driver which of its two lenses to report.
    uint32_t lens = 1;
    uint32_t pair = multi.GetFirstPairByCamLensType(camera, lens, false);
    if (pair == kDistInvalid) {
        lens = 0;
        pair = multi.GetFirstPairByCamLensType(camera, lens, false);
    }
    if (pair == kDistInvalid) {
        // A camera of no pair: its own calibration alone.
        return CDistDrv::InitalizeDistortionData(multi.Calibration(camera), out, nullptr, nullptr,
                                                 nullptr)
                   ? 0
                   : 1;
    }
    CDistDrv* driver = multi.PairDriver(pair);
    // A pair whose driver was never created counts as a failure with status 1. In that case two
    // messages are logged, one naming the pair and then the general one.
    const int status = driver ? driver->GetDistortionStatic(lens, out) : 1;
    if (status != 0 && DbgLevelGet() >= kDbgLevelError) {
        if (!driver)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: Pair %u %s not instantiated Type %u", Name(),
                           "GetDistortionStatic", pair, CDistMultiDrv::PairName(pair), lens);
        CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__, "Get param failed");
    }
    return status;
}

namespace {

// ChannelInit fills the tuning white balance with this only when all its gains are zero. One
// non-zero gain is enough to keep the whole set as it stands, zeros included.
constexpr uint16_t kWbUnityGain = 4096;

}  // namespace

// Programs a channel's starting state. The drivers from CreateHWDriver must already be there, or
// the scaler, raw and gain steps are skipped. The lens model is loaded last and depends on none of
// the steps before it.
void CAlgoControlFennel::ChannelInit(uint64_t ch) {
    if (ch >= ChannelCount())
        return;
    sDescr& d = *Descr(ch);
    sFennelChannel& f = chRegConfig[ch];
    WriteDefaultTables(ch);
    if (f.hBESProcDrv) {
        for (uint32_t scaler = 0; scaler < 2; scaler++) {
            f.hBESProcDrv->EnableScaler(true, scaler);
            f.hBESProcDrv->EnableScalerOutput();
        }
    }
    if (f.hRawProcDrv) {
        f.hRawProcDrv->HRBlockInit();
        // Set only when the raw driver was there to be initialised, so it does not claim work that
        // was skipped.
        f.hrBlockInitDone = 1;
    }
    ComputeRNFRadialGain(ch);
    // Preview depth output on every second frame when it is enabled.
    if (CPipelineDecimationService* decimation = CPipelineDecimationService::instance) {
        int unused = 0, table = -1;
        // The slot is written in both cases, so a start with the preview off replaces a factor of
        // 2 left from an earlier start with a factor of 1.
        decimation->AddOrModifyOneConfig(kPdeSlot, ch, 1, d.pdeEnPreview ? 2 : 1, unused, table);
    }

    // Lowered before the curve and its three describing values are rewritten and raised again
    // after the copy, so the flag does not vouch for a table that is only half replaced.
    f.toneCurveDefaultValid = 0;
    f.toneCurveDefaultInfo[0] = 8;
    f.toneCurveDefaultInfo[1] = 6;
    f.toneCurveDefaultInfo[2] = 0;
    std::memcpy(f.toneCurveDefault, kDefaultToneCurve.data(), sizeof(f.toneCurveDefault));
    f.toneCurveDefaultValid = 1;

    // Until the first white-balance result the white balance is neutral.
    if (std::all_of(std::begin(d.tuningWb), std::end(d.tuningWb), [](uint16_t g) { return !g; }))
        std::fill(std::begin(d.tuningWb), std::end(d.tuningWb), kWbUnityGain);
    // The output's colour range is programmed on every frame, from the full-range matrices that
    // a parameter reset leaves until the host gives its own.
    d.colorRangeUpdate = 1;

    // The conditional applies to the whole "or" expression: the flag is 1 when either entry is
    // set.
    f.tileGDCAnyEn = d.tileGDC[0] || d.tileGDC[1] ? 1 : 0;
    // The temporal filter reads packed frames, and the raw resize writes format 3, until told
    // otherwise.
    f.ctfPackFlag = 1;
    f.rawResizeFormat = 3;
    FillHdrScoreParam(ch);
    LensDataInit(ch);
}

// ---- Requests -----------------------------------------------------------------------------------

void CAlgoControlFennel::GetResource(uint64_t ch) {
    sDescr* d = Descr(ch);
    if (!d)
        return;
    // The pool takes its own lock; every channel and flow shares it.
    const uint32_t index = CIspEngineClientFennel::RequestGet();
    if (index == kIspNoRequest || index >= CIspEngineClientFennel::nbrOfReq ||
        !CIspEngineClientFennel::ppReqList) {
        // An index that was handed out but can't be looked up goes straight back; dropping it here
        // would leave the pool one request short.
        if (index != kIspNoRequest)
            CIspEngineClientFennel::RequestReturn(index);
        d->curReq = {nullptr, kNoRequest};
    } else {
        d->curReq = {CIspEngineClientFennel::ppReqList[index], static_cast<int32_t>(index)};
    }
    d->firstReq = d->curReq;
}

// The channel is not needed, because all channels draw from the same pool.
void CAlgoControlFennel::ReturnIspClientReq(uint64_t, uint32_t index) {
    // Only an index the pool handed out goes back; the stand-in index of a frame that had none
    // is refused by the pool.
    CIspEngineClientFennel::RequestReturn(index);
}

// ---- Components ---------------------------------------------------------------------------------

void CAlgoControlFennel::EnableComponent(size_t ch, uint32_t id, bool enable) {
    // Each id is handled by at most one of the groups below: scaler and sub-drivers, raw, colour,
    // or noise. Enabling id 9, for instance, calls RVFBypass(false) and then sets RVFEn to 1. Some
    // ids reach no driver at all; id 3 only changes its flag.
    sDescr* d = Descr(ch);
    if (!d || id < kComponentMin || id > kComponentMax)
        return;
    sFennelChannel& f = chRegConfig[ch];
    // Part of the drivers take an enable and part a bypass. Both forms are derived from the one
    // argument, and each case must pass the form its driver expects.
    const bool bypass = !enable;
    // Both scalers: the first, and the second while it is in use for the frame.
    const size_t scalers = d->dualRsclActive ? 2 : 1;
    auto onScalers = [&](auto op) {
        for (size_t s = 0; s < scalers; s++)
            if (f.hRawScaleDrv[s])
                op(*f.hRawScaleDrv[s]);
    };
    CISPRawProcDrvFennel* raw = f.hRawProcDrv;
    CISPCLRProcDrvFennel* clr = f.hClrProcDrv;
    switch (id) {
    case 1:
        onScalers([&](CISPRawScaleDrv& s) { s.SLINBypass(bypass); });
        break;
    case 2:
        onScalers([&](CISPRawScaleDrv& s) { s.FPNRBypass(bypass); });
        break;
    case 4:
        for (size_t s = 0; s < scalers; s++)
            if (f.hRawBLCDrv[s])
                f.hRawBLCDrv[s]->Enable(enable);
        break;
    case 5:
        onScalers([&](CISPRawScaleDrv& s) { s.PDCBypass(bypass); });
        break;
    case 11:
        if (f.hLSCDrv)
            f.hLSCDrv->Enable(enable);
        break;
    case 12:
        if (f.hWBGDrv)
            f.hWBGDrv->Enable(enable);
        break;
    default:
        break;
    }
    if (raw) {
        switch (id) {
        case 8:
            raw->RNFBypass(bypass);
            break;
        case 9:
            raw->RVFBypass(bypass);
            break;
        case 10:
            raw->HRDBypass(bypass);
            break;
        case 13:
            raw->HRBypass(bypass);
            break;
        case 14:
            raw->CSCBypass(bypass);
            break;
        case 15:
            raw->DemosaicBypass(bypass);
            break;
        case 17:
            raw->GammaBypass(bypass);
            break;
        case 18:
            raw->CSC2Bypass(bypass);
            break;
        case 19:
            raw->FSCLBypass(bypass);
            break;
        case 44:
            raw->MBNRBypass(bypass);
            break;
        default:
            break;
        }
    }
    if (clr) {
        switch (id) {
        case 28:
            clr->LTMBypass(bypass);
            break;
        case 29:
            clr->GOC1Bypass(bypass);
            break;
        case 30:
            clr->CCMBypass(bypass);
            break;
        case 31:
            clr->CLUTBypass(bypass);
            break;
        case 32:
            clr->HistBypass(bypass);
            break;
        case 33:
            clr->GOC2Bypass(bypass);
            break;
        case 34:
            clr->GammaBypass(bypass);
            break;
        case 35:
            clr->CSCBypass(bypass);
            break;
        case 36:
            clr->CPPBypass(bypass);
            break;
        case 37:
            clr->BHistBypass(bypass);
            break;
        case 38:
            clr->HDECBypass(bypass);
            break;
        case 40:
            clr->LocalHistogramEnable(enable);
            break;
        case 41:
            clr->GlobalHistogramEnable(enable);
            break;
        case 43:
            clr->CPPHueSatLutEnable(enable);
            break;
        default:
            break;
        }
    }
    if (CISPNOIProcDrvFennel* noi = f.hNoiProcDrv) {
        // The noise driver numbers these components from 0, which is the id less 20: id 22 becomes
        // 2 and id 27 becomes 7.
        const auto component = [](uint32_t c) { return static_cast<eCNoiClrProcComponent>(c); };
        switch (id) {
        case 20:
            noi->CSCBypass(component(0), bypass);
            break;
        case 22:
            noi->CSCBypass(component(2), bypass);
            break;
        case 25:
            noi->CSCBypass(component(5), bypass);
            break;
        case 27:
            noi->CSCBypass(component(7), bypass);
            break;
        case 21:
            noi->GammaBypass(component(1), bypass);
            break;
        case 26:
            noi->GammaBypass(component(6), bypass);
            break;
        case 23:
            noi->CTFBypass(bypass);
            break;
        case 24:
            noi->NFBypass(bypass);
            break;
        default:
            break;
        }
    }
    // Runs even when the driver was missing, so the flags record what was asked for and not what
    // reached the hardware.
    MirrorComponent(ch, id, enable);
}

void CAlgoControlFennel::MirrorComponent(size_t ch, uint32_t id, bool enable) {
    // Notes an enable in the flag that belongs to the component. The descriptor is used without a
    // test because EnableComponent has already checked it.
    sDescr* d = Descr(ch);
    sFennelChannel& f = chRegConfig[ch];
    const sComponentRow* row = ComponentRow(id);
    if (!row || row->mirror == eMirror::None)
        return;
    // Inverse flags say that a block is off: enabling id 29 writes 0 to goc1Off, disabling it
    // writes 1.
    const uint8_t on = row->mirror == eMirror::Same ? enable : !enable;
    switch (id) {
    case 3:
        f.comp3En = on;
        break;
    case 4:
        f.BLCEn = on;
        break;
    case 5:
        d->DPCEn = on;
        break;
    case 8:
        d->RNFEn = on;
        break;
    case 9:
        f.RVFEn = on;
        break;
    case 10:
        f.HRDEn = on;
        break;
    case 11:
        f.LSCEn = on;
        break;
    case 21:
        f.noiGamma1Off = on;
        break;
    case 26:
        f.noiGamma6Off = on;
        break;
    case 29:
        f.goc1Off = on;
        break;
    case 34:
        f.clrGammaOff = on;
        break;
    case 37:
        f.BHistEn = on;
        break;
    case 40:
        d->localHistEn = on;
        break;
    case 41:
        d->globalHistEn = on;
        break;
    case 44:
        // One request switches every entry of this array; they can't be set separately through the
        // component id.
        for (uint8_t& hw : d->MBNRHWEn)
            hw = on;
        break;
    default:
        break;
    }
}

void CAlgoControlFennel::SetComponentRegion(size_t ch, uint32_t id, const sBTRect& rect) {
    sDescr* d = Descr(ch);
    // The range is narrower than for enables and also bounds the index into componentRegion. Id 44
    // can be switched but takes no region.
    if (!d || id < 4 || id > 41)
        return;
    const sComponentRow* row = ComponentRow(id);
    if (!row || (!row->regionStored && id != 23))
        return;
    sFennelChannel& f = chRegConfig[ch];
    // The rectangle is turned into a start and an exclusive end: x = 16 with width 640 gives 16
    // and 656. The results are cut to 16 bits, so the caller must keep the ends at or below 65535;
    // x = 65000 with width 1000 would come out as 464.
    const auto sx = static_cast<uint16_t>(rect.x), sy = static_cast<uint16_t>(rect.y);
    const auto ex = static_cast<uint16_t>(rect.x + static_cast<int32_t>(rect.width));
    const auto ey = static_cast<uint16_t>(rect.y + static_cast<int32_t>(rect.height));
    // The stored region is written before the driver is told, that of component 37 after.
    if (row->regionStored && id != 37)
        f.componentRegion[id] = {sx, sy, ex, ey};
    CISPCLRProcDrvFennel* clr = f.hClrProcDrv;
    switch (id) {
    case 4:
        // The second scaler's block gets the region only while it is in use. A region set before
        // that does not reach it.
        for (size_t s = 0; s < (d->dualRsclActive ? 2u : 1u); s++)
            if (f.hRawBLCDrv[s])
                f.hRawBLCDrv[s]->RegionSet(sx, sy, ex, ey);
        break;
    case 5:
        if (f.hRawProcDrv)
            f.hRawProcDrv->DPCRegionSet(sx, sy, ex, ey);
        break;
    case 8:
        if (f.hRawProcDrv)
            f.hRawProcDrv->RNFRegionSet(sx, sy, ex, ey);
        break;
    case 11:
        if (f.hLSCDrv)
            f.hLSCDrv->RegionSet(sx, sy, ex, ey);
        break;
    case 12:
        if (f.hWBGDrv)
            f.hWBGDrv->RegionSet(sx, sy, ex, ey);
        break;
    case 23:
        if (f.hNoiProcDrv)
            f.hNoiProcDrv->CTFRegionSet(sx, sy, ex, ey);
        break;
    case 24:
        if (f.hNoiProcDrv)
            f.hNoiProcDrv->NFRegionSet(sx, sy, ex, ey);
        break;
    case 28:
        if (clr)
            clr->LTMRegionSet(sx, sy, ex, ey);
        break;
    case 32:
        if (clr)
            clr->HistRegionSet(sx, sy, ex, ey);
        break;
    case 37:
        if (clr)
            clr->BHistRegionSet(sx, sy, ex, ey);
        break;
    case 39:
        if (clr)
            clr->ThumbnailRegionSet(sx, sy, ex, ey);
        break;
    case 40:
        if (clr)
            clr->LocalHistRegionSet(sx, sy, ex, ey);
        break;
    case 41:
        if (clr)
            clr->GlobalHistRegionSet(sx, sy, ex, ey);
        break;
    default:
        break;
    }
    // Stored whether or not the colour driver was there to take it.
    if (id == 37)
        f.componentRegion[id] = {sx, sy, ex, ey};
}

void CAlgoControlFennel::GetComponentRegion(size_t ch, uint32_t id, sBTRect* rect) const {
    // A refused call leaves the caller's rectangle untouched and reports nothing, so the caller
    // should give it a known value first.
    if (ch >= ChannelCount() || id < 4 || id > 41 || !rect)
        return;
    const sComponentRow* row = ComponentRow(id);
    // Id 23 is turned away here although its region can be set, since no copy of it is kept.
    if (!row || !row->regionStored)
        return;
    const sFennelChannel& f = chRegConfig[ch];
    // What was set, unless the block's driver reads it back.
    const sComponentRegion& r = f.componentRegion[id];
    *rect = {static_cast<int32_t>(r.sx), static_cast<int32_t>(r.sy), r.ex - r.sx, r.ey - r.sy};
    switch (id) {
    case 4:
        // With both scalers in use each call writes the same rectangle, so the second block's
        // region is the one returned. With neither driver present the stored region remains.
        for (size_t s = 0; s < (Descr(ch)->dualRsclActive ? 2u : 1u); s++)
            if (f.hRawBLCDrv[s])
                f.hRawBLCDrv[s]->RegionGet(rect);
        break;
    case 11:
        if (f.hLSCDrv)
            f.hLSCDrv->RegionGet(rect);
        break;
    case 12:
        if (f.hWBGDrv)
            f.hWBGDrv->RegionGet(rect);
        break;
    case 24:
        if (f.hNoiProcDrv)
            f.hNoiProcDrv->NFRegionGet(rect);
        break;
    case 37:
        if (f.hClrProcDrv)
            f.hClrProcDrv->BHistRegionGet(rect);
        break;
    default:
        break;
    }
}

algocontrol::sAlgoControlDrivers CAlgoControlFennel::DriversOf(uint64_t ch) const {
    // Hands out the channel's driver pointers without passing on ownership. They go stale when
    // CreateHWDriver runs again: the face-detection driver is replaced each time, the others when
    // the image changes. Single entries can be null. The list is filled by position, so its order
    // must match the fields of the structure.
    const sFennelChannel* f = Fennel(ch);
    if (!f)
        return {};
    return {f->hRawProcDrv,
            f->hClrProcDrv,
            {f->hRawBLCDrv[0], f->hRawBLCDrv[1]},
            {f->hRawScaleDrv[0], f->hRawScaleDrv[1]},
            f->hLensShading,
            f->hAdaptiveLS2,
            f->hBESProcDrv,
            {f->hFEStatsDrv[0], f->hFEStatsDrv[1]},
            f->hFDDrv,
            f->hNoiProcDrv};
}

int CAlgoControlFennel::GetGDCConfig(size_t ch, void* cfg) const {
    // Returns 1 when a configuration was written and 0 otherwise. The untyped pointer must refer
    // to an sGdcCfg.
    const CDistMultiDrv* multi = CDistMultiDrv::ms_distMultiDrv;
    if (!multi || !cfg)
        return 0;
    const uint32_t camera = CDistMultiDrv::ChannelToDistCamIdx(ch);
    // A camera counts as paired in either lens role. This is stricter than
    // GetDistortionStaticByCam, which would also serve an unpaired camera from its own
    // calibration.
    const bool inPair = multi->GetFirstPairByCamLensType(camera, 1, false) != kDistInvalid ||
                        multi->GetFirstPairByCamLensType(camera, 0, false) != kDistInvalid;
    if (!inPair) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                           "%s: %s: No pair with source or destination vc %zu", Name(),
                           "GetGDCConfig", ch);
        return 0;
    }
    // Only a lens model that was really read counts as a configuration.
    HeapArray<sDistStatic> record(1);
    if (record.empty() || GetDistortionStaticByCam(*multi, camera, &record[0]) != 0)
        return 0;
    return lensdist::GdcConfigOf(record[0], *static_cast<sGdcCfg*>(cfg)) ? 1 : 0;
}
