// The depth output: a small picture of the frame for the depth and vision consumers, made by the
// vision block's pipe-0 resizer or by back-end scaler 0, and on channel 0 corrected for the
// lens's distortion.

#include <cmath>
#include <cstring>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/IspDrivers/Fennel/distortion/CDistMultiDrv.h"
#include "camera/IspDrivers/Fennel/vision/CISPVisionDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

using namespace algocontrol;
using namespace algocontrol::fennel;

namespace {

// Processing-window domains.
constexpr uint32_t kSensorDomain = 0;
constexpr uint32_t kBackEndInputDomain = 5;
constexpr uint32_t kMainOutputDomain = 6;

// Entries of the window request the depth output fills, and the masks that store them.
constexpr size_t kPdeCrop = 10;
constexpr size_t kPipe0Crop = 11;
constexpr size_t kPipe0Rect = 12;
constexpr size_t kPdeSize = 9;
constexpr size_t kPipe0Size = 10;
constexpr size_t kKeySize = 11;
// Bits 10 to 13 select the crop entries and bits 9 to 12 the size entries, one bit per index, so
// an entry added outside these ranges needs a wider mask to be stored.
constexpr uint32_t kPdeCropMask = 0x3C00;
constexpr uint32_t kPdeSizeMask = 0x1E00;

constexpr size_t kDmaPipe0 = 12;
constexpr size_t kDmaDpm = 13;
constexpr size_t kDmaPdeOnScaler = 17;
constexpr size_t kWordPdeRoute = 23;
constexpr uint32_t kPdeRouteCode = 28;
constexpr size_t kSuperWide = 4;
constexpr float kSuperWideGdcStrength = 0.5f;

// The warp word's bits that the super-wide camera's tiled correction sets and clears.
constexpr uint32_t kWarpTiledOn = 1u << 2;
// The tiled correction changes both bits in one read-modify-write of the warp word: bit 2 is set,
// bit 13 is cleared and the other bits keep their values.
constexpr uint32_t kWarpTiledOff = 1u << 13;

constexpr uint32_t kOutputFormatPde = 4;
constexpr uint32_t kPdeDmaFormat = 16;
constexpr uint32_t kVertTaps = 8;

// Returns an all-zero rectangle when there is no window service, not the input unchanged, so a
// caller then sees a width and height of 0.
sBTRect MapRect(const sMetaData& m, uint32_t from, uint32_t to, const sBTRect& in) {
    sBTRect out{};
    if (const CProcWindowService* pw = CProcWindowService::instance)
        pw->MapAbsoluteRect(m.channel, from, to, in, &out, m.frameNumber, false);
    return out;
}

// The window request's back-end source rectangle and pyramid source size.
constexpr size_t kBackEndSourceCrop = 9;
constexpr size_t kPyramidSourceSize = 8;

// The zoom that raw resize mode 1 sets up by fixed values.
constexpr uint16_t kFixedVisionWidth = 1104, kFixedVisionHeight = 1312;

}  // namespace

// A 1104 x 1312 zoom under raw resize mode 1 takes a fixed set-up: the input pre-scaled by 4 on
// both axes, then resized from 276 x 328 to 216 x 256.
void CAlgoControlFennel::FixedVisionSetup(uint64_t ch) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    CISPVisionStatsDrvFennel* vis = fc.hVisStatsDrv;
    // Both drivers are needed. If either is absent, the method returns before it touches the
    // descriptor or the DMA enables.
    CISPVisionResDrvFennel* res = fc.hVisPipe0ResDrv;
    if (!vis || !res)
        return;
    const sVisionDrvIOConfig io{kFixedVisionWidth, kFixedVisionHeight, 0};
    vis->InputConfig(&io);
    vis->PDPEnable(false);
    vis->GlobalLutConfig(false);
    vis->VNFEnable(false);
    vis->MMSEnable(false);
    vis->PreProcessingConfig(static_cast<eVisionDrvPreInputPixType>(2),
                             static_cast<eVisionDrvPreDownSize>(2), false);
    vis->PreProcessingLumaCoeffSet(0, 0, 0);
    // The factors act as shifts: 1104 >> 2 is 276 and 1312 >> 2 is 328, which is the source size
    // given to the resizer below. The factors, that size and the SetupRes values have to change
    // together.
    vis->PreProcessingScaleFactorSet(2, 2);
    res->Enable(true);
    res->SetResMode(static_cast<CISPVisionResDrv::_eVisionResMode>(0),
                    static_cast<CISPVisionResDrv::_eVisionResMode>(0));
    res->SetSrcSize(276, 328);
    res->SetupRes(0u, 0u, 0x14800u, 0x14800u, 0xC7CEu, 0xC7CEu, 216u, 256u);
    // Each output has an enable in the DMA list and one in visionParam, and the two must agree:
    // pipe 0 is on in both, and the output at index 13 is off in both.
    fc.dmaEn[kDmaPipe0] = 1;
    d.visionParam.pipe0En = 1;
    d.visionParam.dpmOutEn = 0;
    d.OutVisPipe0[0] = 216;
    d.OutVisPipe0[1] = 256;
    fc.dmaEn[kDmaDpm] = 0;
}

// Picks the source of the depth output and the block that makes it, lets PDESetup program the
// hardware and fill the window request, then stores that request for the frame. Raw resize takes
// over the vision block completely and returns before any of this.
void CAlgoControlFennel::VisionSetup(uint64_t ch, const sFrame& f) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    // The plane has to hold a whole sMetaData before it is cast. A missing or short plane gives
    // null, which raw resize accepts but the depth path does not.
    const sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(f.meta->PlaneAddress(0))
                             : nullptr;
    if (d.rawResize || fc.rawResize) {
        // The fixed set-up needs an exact match of both width and height. Any other region, or a
        // frame without metadata, goes to the general raw resize.
        if (d.rawResizeMode == 1 && m && m->sensorRegion.width == kFixedVisionWidth &&
            m->sensorRegion.height == kFixedVisionHeight)
            FixedVisionSetup(ch);
        else
            VisionRawResize(ch, f);
        return;
    }
    // Pipe 0 is switched off before the early returns below, so a frame that makes no depth output
    // does not inherit the previous frame's enable.
    d.visionParam.pipe0En = 0;
    fc.dmaEn[kDmaPipe0] = 0;
    if (!m)
        return;
    // Channels 0 and 2 size their depth output by the platform and the frame's role.
    const uint32_t platform = CEnvironment::instance ? CEnvironment::instance->PlatformId() : 0;
    // When the limits are not known for this channel, platform and role, the descriptor keeps the
    // ones it already has.
    if (const sPdeLimits l = PdeLimitsOf(ch, platform, m->isMaster); l.known) {
        d.pdeMaxWidth = l.width;
        d.pdeMaxHeight43 = l.height43;
        d.pdeMaxHeightWide = l.heightWide;
    }
    if (ch == 0)
        d.visGdcBufferPath = !m->isMaster;

    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    // Stills and previews have separate enables. A frame that comes from the frame history makes
    // no depth output, whatever the enables say.
    if (!(still ? d.pdeEnStill : d.pdeEnPreview) || m->history.fromFrameHistory)
        return;
    // The depth output's input: the colour output of a still, else the output that the back end
    // makes, quartered.
    const bool c = d.visGdcBufferPath != 0;
    // The size w x h is the source offered to the depth output. The flag v chooses the maker: true
    // for back-end scaler 0, false for the pipe-0 resizer. It starts from the buffer path, and the
    // branches below may override it.
    uint32_t w = 0, h = 0;
    bool v = c;
    if (d.inMultiPass) {
        w = d.clrOutWidth;
        h = d.clrOutHeight;
        v = false;
        // PDESetup reads this flag to crop from the colour output and to leave scaler 0 alone, and
        // the window request below reports it as visionConfig 0.
        fc.visFromClrOut = 1;
    } else if (d.out[0].En) {
        w = d.out[0].outW;
        // The extra lines are part of the picture that the back end writes, so the resizer's
        // source height has to include them.
        h = d.out[0].outH + d.out[0].besExtraLines;
    } else if (d.out[1].En) {
        w = d.besCrop[1].width >> 2;
        h = d.besCrop[1].height >> 2;
        // With a limit of 640, a crop 2048 wide gives 512, which fits, so scaler 0 makes the
        // output directly. A crop 4000 wide gives 1000, and v keeps its starting value. The
        // super-wide camera stays on the resizer when the quarter fits, and then takes the whole
        // back-end input as its source size.
        if (w <= d.pdeMaxWidth) {
            v = ch != kSuperWide;
            if (ch == kSuperWide) {
                w = d.besInWidth;
                h = d.besInHeight;
            }
        }
    } else if (d.YCCEn) {
        w = d.clrCrop[2].width >> 2;
        h = d.clrCrop[2].height >> 2;
        v = c || w <= d.pdeMaxWidth;
    } else {
        // With no output enabled there is no crop to start from, so the sensor window is mapped to
        // the back end's input and quartered there.
        const sBTRect src = MapRect(*m, kSensorDomain, kBackEndInputDomain, m->alignedWindow);
        w = src.width >> 2;
        h = src.height >> 2;
        v = c || w <= d.pdeMaxWidth;
    }
    // PDESetup overwrites this value: it clears it on the resizer path and replaces it with the
    // output's enable on the scaler path.
    d.pdeOnBES = v;
    sProcWindowRect rect{};
    sProcWindowSize size{};
    PDESetup(ch, f, static_cast<uint16_t>(w), static_cast<uint16_t>(h), v, rect, size);
    if (CProcWindowService* pw = CProcWindowService::instance) {
        CProcWindowService::sSetArgs args;
        args.history = true;
        args.cropMask = kPdeCropMask;
        args.sizeMask = kPdeSizeMask;
        args.visionConfig = fc.visFromClrOut ? 0 : 1;
        args.depthConfig = v ? 1 : 0;
        args.bypass = d.halfResPass != 0;
        args.binning = d.dualRsclEn != 0;
        // The request is stored whatever PDESetup returned. If it stopped early because the output
        // is disabled, the entries are still the zeros they were initialised with.
        pw->ProcWindowSet(ch, m->frameNumber, rect, size, args);
    }
}

// Stores the back-end source rectangle and the pyramid source size for the frame, taken from the
// first enabled output in the order 1, 0, YCC. Multi-pass frames are left out.
void CAlgoControlFennel::UpdateProcWindow(uint64_t ch, const sFrame& f) {
    CProcWindowService* pw = CProcWindowService::instance;
    const sDescr& d = *Descr(ch);
    const sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<const sMetaData*>(f.meta->PlaneAddress(0))
                             : nullptr;
    if (!pw || !m || d.inMultiPass)
        return;
    const sFennelChannel& fc = chRegConfig[ch];
    sProcWindowRect rect{};
    sProcWindowSize size{};
    // This is a reference into the request, so each assignment to it below fills the crop entry
    // directly.
    sBTRect& source = rect.crop[kBackEndSourceCrop];
    size.size[kPyramidSourceSize] = {fc.auxPyrCfg.width, fc.auxPyrCfg.height};
    if (d.out[1].En) {
        source = d.besCrop[1];
    } else if (d.out[0].En) {
        source = d.besCrop[0];
        // Stabilisation keeps a margin of a tenth around the picture it shows.
        if (d.visOn) {
            // A crop 1100 wide becomes 1000 and its x moves right by 50, half of the 100 removed,
            // so the reduced rectangle keeps the same centre. The differences must be taken before
            // width and height are overwritten.
            const uint32_t w = static_cast<uint32_t>(std::lround(source.width / 1.1f));
            const uint32_t h = static_cast<uint32_t>(std::lround(source.height / 1.1f));
            source.x += static_cast<int32_t>((source.width - w) / 2);
            source.y += static_cast<int32_t>((source.height - h) / 2);
            source.width = w;
            source.height = h;
        }
    } else if (d.YCCEn) {
        source = d.clrCrop[2];
    } else {
        // No output is enabled, so the pyramid size is cleared too, and both selected entries are
        // stored as zero.
        size.size[kPyramidSourceSize] = {};
    }
    CProcWindowService::sSetArgs args;
    args.history = true;
    // One bit in each mask, crop 9 and size 8. Neither lies in the masks that VisionSetup uses, so
    // the two requests for a frame select different entries.
    args.cropMask = 1u << kBackEndSourceCrop;
    args.sizeMask = 1u << kPyramidSourceSize;
    args.bypass = d.halfResPass != 0;
    args.binning = d.dualRsclEn != 0;
    args.storeVision = false;
    args.storeDepth = false;
    pw->ProcWindowSet(ch, m->frameNumber, rect, size, args);
}

// Sets up one of two paths, chosen by v, from a source of w x h. The result is 1 only when the
// pipe-0 resizer was set up; the scaler path returns 0 even on success, so 0 does not mean
// failure.
int CAlgoControlFennel::PDESetup(uint64_t ch, const sFrame& f, uint16_t w, uint16_t h, bool v,
                                 sProcWindowRect& rect, sProcWindowSize& size) {
    sDescr& d = *Descr(ch);
    sFennelChannel& fc = chRegConfig[ch];
    const sMetaData* m = f.meta && f.meta->PlaneCount() && f.meta->PlaneSize(0) >= sizeof(sMetaData)
                             ? static_cast<sMetaData*>(f.meta->PlaneAddress(0))
                             : nullptr;
    if (!m)
        return 0;
    sMetaData& meta = *static_cast<sMetaData*>(f.meta->PlaneAddress(0));
    const bool still = f.extra && f.extra->flowType == eImageCaptureType::Still;
    // This is a reference to the descriptor's own enable for the flow type, so clearing it below
    // also turns the output off for later frames of that type until something sets it again.
    uint8_t& pdeEn = still ? d.pdeEnStill : d.pdeEnPreview;
    CISPVisionStatsDrvFennel* vis = fc.hVisStatsDrv;
    CISPVisionResDrvFennel* res = fc.hVisPipe0ResDrv;
    CISPBESProcDrvFennel* bes = fc.hBESProcDrv;

    // The lens pair whose distortion the channel's output takes.
    const bool secondPair = ch == kSuperWide || (ch == 0 && m->isMaster);
    // The driver is a member shared by all channels, so it has to be chosen again on each call.
    // Without the multi driver, the current one stays in use.
    if (CDistMultiDrv* multi = CDistMultiDrv::ms_distMultiDrv)
        pDistDrv = multi->PairDriver(secondPair ? 1 : 0);
    if (ch == kSuperWide)
        fc.maxGDCStrength = kSuperWideGdcStrength;

    // The output's size follows the aspect of the picture it stands for.
    uint32_t refW = d.clrCrop[2].width, refH = d.clrCrop[2].height;
    if (d.out[1].En) {
        refW = d.out[1].outW;
        refH = d.out[1].outH;
    } else if (d.out[0].En) {
        refW = d.out[0].outW;
        refH = d.out[0].outH;
    }
    const uint32_t maxW = d.pdeMaxWidth;
    // The width is the platform limit as it stands; only the height depends on the reference
    // picture, through a choice between the 4:3 and the wide limit.
    const uint32_t maxH = PdeHeightFor({true, 0, d.pdeMaxHeight43, d.pdeMaxHeightWide}, refW, refH);

    const bool mainCamera = ch == 0 || ch == 1 || ch == kSuperWide;
    sBTRect crop{};
    if (!v) {
        if (vis)
            vis->SetPipe0SrcFrame(w, h);
        d.visionParam.pipe0En = pdeEn;
        d.pdeOnBES = 0;
        crop = fc.visFromClrOut ? d.clrCrop[2] : sBTRect{0, 0, w, h};
        if (mainCamera) {
            const bool onOutput = d.out[0].En || (ch == kSuperWide && d.out[1].En);
            // The target domain has to match the picture that the resizer reads: the main output
            // when that output feeds it, otherwise the back end's input.
            const uint32_t to =
                !fc.visFromClrOut && onOutput ? kMainOutputDomain : kBackEndInputDomain;
            crop = MapRect(*m, kSensorDomain, to, m->alignedWindow);
        }
    } else {
        if (d.clrOutWidth < maxW || d.clrOutHeight < maxH) {
            if (DbgLevelGet() >= kDbgLevelError)
                CLogger::Error("ALGO ERR: ", __FILE_NAME__, __LINE__,
                               "input size %dx%d is smaller than output size %dx%d, not enable PDE",
                               static_cast<int>(d.clrOutWidth), static_cast<int>(d.clrOutHeight),
                               static_cast<int>(maxW), static_cast<int>(maxH));
            // The scaler path does not enlarge. With limits of 640 x 480, a colour output of 640 x
            // 400 is too low and disables the depth output, although its width fits.
            pdeEn = 0;
        }
        d.visionParam.pipe0En = 0;
        crop = d.out[1].En ? d.besCrop[1] : d.clrCrop[2];
        d.pdeOnBES = pdeEn;
        if (mainCamera)
            crop = MapRect(*m, kSensorDomain, kBackEndInputDomain, m->alignedWindow);
    }
    // Both DMA enables are cleared before the test of the enable below, so a disabled output
    // leaves neither running. The chosen path sets its own again.
    fc.dmaEn[kDmaPipe0] = 0;
    fc.dmaEn[kDmaPdeOnScaler] = 0;
    const std::span<uint8_t> block =
        f.hostMeta && f.hostMeta->PlaneCount()
            ? std::span<uint8_t>(static_cast<uint8_t*>(f.hostMeta->PlaneAddress(0)),
                                 f.hostMeta->PlaneSize(0))
            : std::span<uint8_t>();
    auto* pdeSection = HostSectionGet<sCIspMetaDataSharedPDE>(block);
    if (!pdeEn)
        return 0;

    // What the output shows, and where it comes from on the sensor.
    sBTRect roi = crop;
    // For a master frame, the reported region is the crop of the picture actually shown, which can
    // differ from the crop that the hardware is given.
    if (m->isMaster)
        roi = d.out[0].En ? d.besCrop[0] : d.out[1].En ? d.besCrop[1] : d.clrCrop[2];
    const sBTRect& src = m->alignedWindow;
    meta.pdeOutInfo[0] = {static_cast<uint16_t>(roi.x), static_cast<uint16_t>(roi.y),
                          static_cast<uint16_t>(roi.width), static_cast<uint16_t>(roi.height)};
    meta.pdeOutInfo[1] = {static_cast<uint16_t>(src.x), static_cast<uint16_t>(src.y),
                          static_cast<uint16_t>(src.width), static_cast<uint16_t>(src.height)};

    // The correction the depth side applies to the output, exported with the frame.
    if ((ch == 0 && m->isMaster) || ch == kSuperWide) {
        const sBTRect mapped =
            MapRect(*m, kBackEndInputDomain, kSensorDomain, {0, 0, d.besInWidth, d.besInHeight});
        sGdcMetaInfo& g = fc.pdeGdcMetaInfo;
        // The table is computed again only when the geometry has changed, or on every multi-pass
        // frame. The copies below run in either case, because each frame's metadata needs its own
        // table.
        if (!SameGdcGeometry(g, mapped, roi, maxW, maxH) || d.inMultiPass) {
            SetGdcGeometry(g, mapped, roi, d.besInWidth, d.besInHeight, maxW, maxH, *m);
            if (bes)
                bes->GetGDCTable(&fc.gdcCfg, &g, fc.pdeGdcTableX, fc.pdeGdcTableY);
        }
        std::memcpy(meta.pdeGdcExport.table[0], fc.pdeGdcTableX, sizeof(fc.pdeGdcTableX));
        std::memcpy(meta.pdeGdcExport.table[1], fc.pdeGdcTableY, sizeof(fc.pdeGdcTableY));
        meta.pdeGdcExport.strength = fc.maxGDCStrength;
        std::memcpy(&meta.pdeGdcExport.value, &fc.swDistValue, sizeof(meta.pdeGdcExport.value));
    }
    if (pdeSection) {
        pdeSection->crop = meta.pdeOutInfo[0];
        pdeSection->alignedWindow = meta.pdeOutInfo[1];
        pdeSection->flags |= 1;
    }
    // Stored before the resizer path replaces the crop with the scaled picture's own frame, so
    // this entry keeps the region in the source's coordinates.
    rect.crop[kPdeCrop] = crop;
    size.size[kPdeSize] = {maxW, maxH};

    if (!v) {
        // Scaler 0 is used as a first stage only when the resizer does not read the colour output
        // and output 0 is off.
        if (!fc.visFromClrOut && !d.out[0].En && bes) {
            // Back-end scaler 0 first brings the crop down to the resizer's source.
            sBTRect source = crop;
            if (ch == kSuperWide && d.out[1].En) {
                // The tiled correction covers the whole back-end input, so the source is widened
                // to it, and the correction data is updated for the same source and the w x h
                // result.
                source = {0, 0, d.besInWidth, d.besInHeight};
                if (CIspHWRegConfigFennel* image = fc.pHWRegConfig)
                    image->WriteRegValue(PipeSelectRegister(kWordPdeRoute), kPdeRouteCode);
                UpdateGDCMetaInfo(ch, *m, source, w, h);
            }
            bes->EnableScaler(true, 0);
            bes->SetScalerVertNumTap(static_cast<eBESProcScl_Config_VertNumTap>(kVertTaps), 0);
            bes->SetScalerCropStart(static_cast<uint32_t>(source.x),
                                    static_cast<uint32_t>(source.y), 0);
            bes->SetOutputPictureSizeFormat(
                static_cast<uint16_t>(source.width), static_cast<uint16_t>(source.height), w, h, 0,
                static_cast<eBESProcOutputFormat>(kOutputFormatPde), false, false, 0, true,
                static_cast<eDMAPixelFormat>(kPdeDmaFormat), false, 0);
            d.pdeScl0Set = 1;
            if (ch == kSuperWide && d.tileGDCNow)
                bes->SetWarpConfig((bes->GetWarpConfig() | kWarpTiledOn) & ~kWarpTiledOff);
            // The resizer now reads scaler 0's result, so its crop starts at the origin and spans
            // that whole picture.
            crop = {0, 0, w, h};
        }
        const sPdePrescale p = PdePrescaleOf(w, h, maxW, maxH);
        fc.dmaEn[kDmaPipe0] = 1;
        d.OutVisPipe0[0] = maxW;
        d.OutVisPipe0[1] = maxH;
        // The crop must be in pre-scaled pixels, since the resizer reads after the pre-scaler.
        // With both shifts at 1, a crop at (100, 60) of 1200 x 900 becomes one at (50, 30) of 600
        // x 450.
        const sBTRect shifted{crop.x >> p.hShift, crop.y >> p.vShift, crop.width >> p.hShift,
                              crop.height >> p.vShift};
        if (vis) {
            vis->PDPEnable(false);
            vis->PreProcessingScaleFactorSet(p.hShift, p.vShift);
            vis->PreProcessingConfig(static_cast<eVisionDrvPreInputPixType>(2),
                                     static_cast<eVisionDrvPreDownSize>(p.hShift || p.vShift),
                                     false);
            vis->GlobalLutConfig(false);
        }
        rect.crop[kPipe0Crop] = shifted;
        size.size[kPipe0Size] = {maxW, maxH};
        rect.crop[kPipe0Rect] = {0, 0, maxW, maxH};
        // The factor is a shift, not a divisor: with k = 1, an output of 640 x 480 gives a key
        // size of 320 x 240.
        const uint32_t k = GetKeySubsampleFactor({0, 0, maxW, maxH}, d.visionParam.keyTargetWidth,
                                                 d.visionParam.keyTargetHeight);
        size.size[kKeySize] = {maxW >> k, maxH >> k};
        d.keySubsample = static_cast<uint8_t>(k);
        if (res) {
            res->Enable(true);
            res->SetResMode(static_cast<CISPVisionResDrv::_eVisionResMode>(1),
                            static_cast<CISPVisionResDrv::_eVisionResMode>(1));
            // The source size takes the same shifts as the crop above, so that the two describe
            // the same pre-scaled picture.
            res->SetSrcSize(static_cast<uint32_t>(w) >> p.hShift,
                            static_cast<uint16_t>(h >> p.vShift));
            res->SetupRes(static_cast<float>(shifted.x), static_cast<float>(shifted.y),
                          static_cast<float>(shifted.width), static_cast<float>(shifted.height),
                          maxW, maxH);
        }
        return 1;
    }

    // Back-end scaler 0 makes the output.
    fc.dmaEn[kDmaPdeOnScaler] = 1;
    d.OutVisPipe0[0] = maxW;
    d.OutVisPipe0[1] = maxH;
    if (!bes)
        return 0;
    bes->EnableScaler(true, 0);
    bes->SetScalerVertNumTap(static_cast<eBESProcScl_Config_VertNumTap>(kVertTaps), 0);
    bes->SetScalerCropStart(static_cast<uint32_t>(crop.x), static_cast<uint32_t>(crop.y), 0);
    bes->SetOutputPictureSizeFormat(
        static_cast<uint16_t>(crop.width), static_cast<uint16_t>(crop.height),
        static_cast<uint16_t>(maxW), static_cast<uint16_t>(maxH), 0,
        static_cast<eBESProcOutputFormat>(kOutputFormatPde), false, false, 0, true,
        static_cast<eDMAPixelFormat>(kPdeDmaFormat), false, 0);
    // Only channel 0 with a distortion driver goes on to build a mesh. The super-wide camera may
    // use the tiled correction instead, provided output 0 is off; the rest get a plain scaled
    // picture with the correction disabled.
    if (ch != 0 || !pDistDrv) {
        if (ch == kSuperWide && d.tileGDCNow && !d.out[0].En) {
            bes->SetWarpConfig((bes->GetWarpConfig() | kWarpTiledOn) & ~kWarpTiledOff);
            if (CIspHWRegConfigFennel* image = chRegConfig[kSuperWide].pHWRegConfig)
                image->WriteRegValue(PipeSelectRegister(kWordPdeRoute), kPdeRouteCode);
            UpdateGDCMetaInfo(kSuperWide, *m, crop, maxW, maxH);
        } else {
            bes->EnableGDC(false, 0);
        }
        return 0;
    }

    // Channel 0: the mesh from the lens's distortion table.
    const uint32_t lens = m->isMaster ? 0 : 1;
    // A frame that is not the master's gets no table when its window starts at a coordinate below
    // 1 on either axis.
    bool table = !(!m->isMaster && (m->alignedWindow.x < 1 || m->alignedWindow.y < 1));
    if (table) {
        int rc = 0;
        // The dynamic table follows the lens position and is fetched for every frame. The static
        // one is fetched on first use or when the driver reports a new one; otherwise rc stays 0
        // and the table held in the channel is used again.
        if (d.visDynamicGdcTable) {
            rc = pDistDrv->GetGDCMemTable(fc.pdeGdcTable, lens, m->af.lensPos, &fc.pdeGdcRadius,
                                          true);
        } else if (pDistDrv->NewStaticGDCTable(lens) || !fc.pdeStaticTableLoaded) {
            rc = pDistDrv->GetStaticGDCMemTable(fc.pdeGdcTable, lens, &fc.pdeGdcRadius);
            pDistDrv->StaticGDCTableDone(lens);
            fc.pdeStaticTableLoaded = 1;
        }
        // On channel 0, VisionSetup sets the buffer path only for frames that are not the
        // master's, so a master frame that comes from there ends with the correction off.
        table = rc == 0 && d.visGdcBufferPath;
    }
    uint32_t scaleCode = 0;
    if (table) {
        // The radius is rescaled to the second output size: 4000 with widths of 4000 and 1000
        // gives 1000. The product is taken in 64 bits before the division. A missing entry or a
        // zero first width gives 0, while a missing window service leaves the radius unscaled.
        uint64_t q = fc.pdeGdcRadius;
        if (const CProcWindowService* pw = CProcWindowService::instance) {
            const sProcWindowSizeEntry* s0 = pw->ProcWindowOutputSizeGet(ch, 0, m->frameNumber);
            const sProcWindowSizeEntry* s1 = pw->ProcWindowOutputSizeGet(ch, 1, m->frameNumber);
            q = s0 && s1 && s0->width ? q * s1->width / s0->width : 0;
        }
        scaleCode = bes->radScaleCedarToDogwood(PdeRadialScaleCode(static_cast<uint32_t>(q)));
    }
    if (table) {
        // The descriptor holds a reference to the mesh buffer from its last use, which is given
        // back before another is requested.
        if (d.gdcOutBuf)
            d.gdcOutBuf->Release();
        // The request does not wait. An empty pool gives null, and the frame goes on without
        // correction rather than stalling the set-up.
        d.gdcOutBuf = pWarperM3BufPool ? pWarperM3BufPool->Get(kfx::os::kNoWait) : nullptr;
        if (d.gdcOutBuf && d.gdcOutBuf->PlaneCount()) {
            bes->EnableGDC(true, 0);
            // Only the position matters here, so the optical centre is mapped as a rectangle of
            // zero size. Both coordinates are then passed multiplied by 16, for example 1000 as
            // 16000.
            const sBTRect centre =
                MapRect(*m, kSensorDomain, kBackEndInputDomain,
                        {static_cast<int32_t>(std::lround(m->distortion.opticalCentre.x)),
                         static_cast<int32_t>(std::lround(m->distortion.opticalCentre.y)), 0, 0});
            uint32_t out = 0;
            const sGdcRect gdcCrop{crop.x, crop.y, static_cast<uint32_t>(crop.width),
                                   static_cast<uint32_t>(crop.height)};
            bes->SetGDCM3Buffer(static_cast<uint32_t*>(d.gdcOutBuf->PlaneAddress(0)),
                                static_cast<uint32_t>(d.gdcOutBuf->PlaneSize(0)), &out,
                                centre.x << 4, centre.y << 4, static_cast<uint8_t>(scaleCode),
                                fc.pdeGdcTable, gdcCrop, maxW, maxH);
            bes->SetupWarpConfig(0, 0, 0, 7, 0, 0, 0, 0, 1, 0, 3, 0);
            // A size of 0 means that no mesh was produced, so the readiness flags stay unset and
            // control falls through to the clean-up.
            if (out != 0) {
                d.gdcOutSize = out;
                d.meshReady = 1;
                fc.pdeGdcReady = 1;
                return 0;
            }
        }
        if (d.gdcOutBuf)
            d.gdcOutBuf->Release();
        // The pointer is cleared after the release so that the next frame does not release the
        // same reference twice.
        d.gdcOutBuf = nullptr;
        d.meshReady = 0;
        d.gdcOutSize = 0;
    }
    // Every case without a usable mesh ends here. Scaler 0 is already programmed, so the output is
    // still made, only without the correction.
    bes->EnableGDC(false, 0);
    return 0;
}
